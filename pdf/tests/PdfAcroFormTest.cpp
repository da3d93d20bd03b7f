/*
 * Checks how an interactive form is read from a PDF: the field tree, the page annotations and the
 * links between them. Documents are composed as text by formDocument, from a fixed catalog and two
 * pages plus the objects a test hands in, and go through readForm, which reads the page tree and
 * then the form. Accepted documents are compared value by value, refused ones by the name of their
 * failure. Object numbers tie the strings together: 1 to 4 belong to the fixed frame, and 10 is
 * the usual top-level field.
 */
#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::PdfDocumentBuilder;
using Objects = std::vector<std::pair<std::int64_t, std::string>>;

// A two-page document (pages 3 and 4) with the catalog's extra entries and further objects.
std::string formDocument(const std::string& catalogExtras, const std::string& page3Extras, const Objects& objects,
                         const std::string& page4Extras = "") {
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtras + " >>");
    // Both pages inherit the 600 by 800 media box from this node, and the visible-box and
    // display-space expectations rely on it.
    builder.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 600 800] /Resources << >> >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R " + page3Extras + " >>");
    builder.object(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 " + page4Extras + " >>");
    for (const auto& [number, body] : objects) {
        builder.object(number, body);
    }
    return builder.build();
}

PdfAcroForm readForm(const std::string& pdf, const TeskInputLimits& limits = TeskInputLimits::standard) {
    PdfObjectResolver document(testing::sourceOf(pdf, limits));
    // The page tree comes first because reading the form needs it. Resolver and tree end with this
    // function, so the returned form has to stand on its own.
    const auto tree = PdfPageTree::read(document);
    return PdfAcroForm::read(tree, document);
}

std::vector<std::string> namesOf(const PdfFormField& field) {
    std::vector<std::string> names;
    for (const auto& component : *field.qualifiedName) {
        names.push_back(component.name());
    }
    return names;
}

// A document using this must define object 10, its only top-level field.
const std::string withForm = "/AcroForm << /Fields [10 0 R] >>";

TEST(PdfAcroForm, ReadsFieldsAnnotationsAndTheirLinks) {
    // Object 10 is a field with two kids: 11 has a name and is a field of its own, 12 has none and
    // is just a widget. Widget 13 hangs under 11, widget 14 belongs to no field, and 15 is field
    // and widget in one. Page 4 reaches its annotations through the array in object 16, page 3
    // through a direct one.
    const auto pdf = formDocument("/AcroForm 9 0 R", "/Annots [12 0 R 13 0 R 14 0 R]",
                                  {
                                      {9, "<< /Fields [10 0 R 15 0 R] /SigFlags 3 >>"},
                                      {10, "<< /T <FEFF0041> /FT /Sig /Ff 4 /V 20 0 R /Kids [11 0 R 12 0 R] >>"},
                                      {11, "<< /Parent 10 0 R /T (\\351t\\351) /Kids [13 0 R] /Lock << /Action /All >> >>"},
                                      {12, "<< /Parent 10 0 R /Subtype /Widget /Rect [10 10 50 30] /F 4 /AP << /N 21 0 R >> >>"},
                                      {13, "<< /Parent 11 0 R /Subtype /Widget /Rect [0 0 600 800] /P 3 0 R >>"},
                                      {14, "<< /Type /Annot /Subtype /Widget /Rect [590 10 600.5 20] >>"},
                                      {15, "<< /T (text) /FT /Tx /V (hello) /Subtype /Widget /Rect [10 20 110 70] >>"},
                                      {16, "[15 0 R]"},
                                      {20, "<< /Type /Sig >>"},
                                      {21, "<< /Length 0 >>\nstream\n\nendstream"},
                                  },
                                  "/Annots 16 0 R");
    const auto form = readForm(pdf);
    ASSERT_TRUE(form.dictionary.has_value());
    EXPECT_EQ(form.reference, (PdfReference{9, 0}));

    // Fields come parent first: 10, its kid 11, then 15. The pure widgets 12 and 13 do not appear
    // here.
    ASSERT_EQ(form.fields.size(), 3u);
    const auto& a = form.fields[0];
    const auto& ete = form.fields[1];
    const auto& text = form.fields[2];
    EXPECT_EQ(namesOf(a), std::vector<std::string>{"A"});
    // A qualified name starts with the names of the ancestors. The byte written as octal 351 is é
    // in PDFDocEncoding and comes out as UTF-8.
    EXPECT_EQ(namesOf(ete), (std::vector<std::string>{"A", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(namesOf(text), std::vector<std::string>{"text"});
    EXPECT_EQ(a.parent, std::nullopt);
    EXPECT_EQ(ete.parent, 0);
    // The kid inherits the type, flags and value of its parent; the value stays a reference.
    EXPECT_EQ(ete.type, PdfFormFieldType::signature);
    EXPECT_EQ(ete.flags, 4);
    ASSERT_TRUE(ete.value.has_value());
    EXPECT_EQ(testing::describe(*ete.value), "20 0 R");
    EXPECT_TRUE(ete.isSignature() && ete.hasValue());
    EXPECT_TRUE(ete.lock.has_value());
    EXPECT_FALSE(a.lock.has_value());
    EXPECT_EQ(text.type, PdfFormFieldType::text);
    EXPECT_EQ(text.flags, 0);

    // Annotations run page by page in array order: 12, 13 and 14 from the first page, 15 from the
    // second.
    ASSERT_EQ(form.annotations.size(), 4u);
    const auto& pureWidget = form.annotations[0];
    const auto& fullPage = form.annotations[1];
    const auto& unclaimed = form.annotations[2];
    const auto& ownWidget = form.annotations[3];
    // The members widgets and field are the two directions of one link, both by index: field 0
    // lists annotation 0, and annotation 0 names field 0.
    EXPECT_EQ(a.widgets, std::vector<std::int64_t>{0});
    EXPECT_EQ(ete.widgets, std::vector<std::int64_t>{1});
    EXPECT_EQ(text.widgets, std::vector<std::int64_t>{3});
    EXPECT_EQ(pureWidget.field, 0);
    EXPECT_EQ(fullPage.field, 1);
    EXPECT_EQ(unclaimed.field, std::nullopt);
    EXPECT_EQ(ownWidget.field, 2);
    EXPECT_EQ(pureWidget.flags, 4);
    EXPECT_TRUE(pureWidget.appearance.has_value());
    EXPECT_TRUE(pureWidget.isWidget());
    EXPECT_EQ(ownWidget.pageIndex, 1);
    // Touching the visible box's edges is inside; half a unit beyond is not.
    EXPECT_TRUE(fullPage.liesInsideVisibleBox);
    // Its right edge is at 600.5, past the box's 600.
    EXPECT_FALSE(unclaimed.liesInsideVisibleBox);
    // Display space of a page turned a quarter clockwise.
    EXPECT_EQ(ownWidget.rectangle, (PdfRectangle{10, 20, 110, 70}));
    // Display space has its origin at the top left. After a quarter turn clockwise the page's
    // bottom left corner lands there, so x and y just swap: 10, 20, 110, 70 becomes 20, 10, 70,
    // 110.
    EXPECT_EQ(ownWidget.uiRectangle, (PdfRectangle{20, 10, 70, 110}));
    // Without rotation only y is flipped against the height: 800 - 30 = 770 and 800 - 10 = 790.
    EXPECT_EQ(pureWidget.uiRectangle, (PdfRectangle{10, 770, 50, 790}));
}

TEST(PdfAcroForm, DocumentsWithoutAFormStillListAnnotations) {
    // A null entry counts as an absent one.
    for (const std::string catalogExtras : {"", "/AcroForm null"}) {
        SCOPED_TRACE(catalogExtras);
        const auto form = readForm(formDocument(catalogExtras, "/Annots [12 0 R]", {{12, "<< /Subtype /Link /Rect [1 1 2 2] >>"}}));
        EXPECT_FALSE(form.dictionary.has_value());
        EXPECT_FALSE(form.reference.has_value());
        EXPECT_TRUE(form.fields.empty());
        EXPECT_EQ(form.annotations.size(), 1u);
    }
    // An empty field array is accepted, whereas the table below refuses a missing one. The form is
    // written straight into the catalog, so there is no reference to report.
    const auto empty = readForm(formDocument("/AcroForm << /Fields [] >>", "", {}));
    EXPECT_TRUE(empty.dictionary.has_value());
    EXPECT_FALSE(empty.reference.has_value());
    EXPECT_TRUE(empty.fields.empty());
}

TEST(PdfAcroForm, RefusesWhatItDoesNotAccept) {
    const std::string widget = "/Subtype /Widget /Rect [1 1 2 2]";
    // Each row is a document and the failure it must give. A second visit to a field is
    // cyclic-field-tree even when it is merely listed twice. A nameless field adds no name of its
    // own, so it collides with its parent or with another nameless top-level field as
    // duplicate-field-name. Names are compared by canonical equivalence, so U+00E9 equals e with
    // U+0301. An appearance that refers to a null object is a wrong type, while null for Fields
    // counts as missing.
    const struct {
        const char* name;
        std::string catalogExtras;
        std::string pageExtras;
        Objects objects;
        const char* outcome;
        // Defaulted so that a row may stop after the outcome; the rows that put an annotation on
        // both pages set it.
        std::string page4Extras = "";
    } cases[] = {
        {"no fields", "/AcroForm << >>", "", {}, "missing-form-fields"},
        {"fields null", "/AcroForm << /Fields null >>", "", {}, "missing-form-fields"},
        {"fields not an array", "/AcroForm << /Fields 10 >>", "", {}, "wrong-object-type"},
        {"form not a dictionary", "/AcroForm [10 0 R]", "", {}, "wrong-object-type"},
        {"field not a dictionary", withForm, "", {{10, "(x)"}}, "not-a-form-field"},
        {"field listed twice", "/AcroForm << /Fields [10 0 R 10 0 R] >>", "", {{10, "<< /T (a) >>"}}, "cyclic-field-tree"},
        {"kid leads back to an ancestor", withForm, "",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Parent 10 0 R /Kids [10 0 R] >>"}}, "cyclic-field-tree"},
        {"kid without parent", withForm, "", {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) >>"}}, "invalid-field-parent"},
        {"kid with another parent", withForm, "",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Parent 1 0 R >>"}}, "invalid-field-parent"},
        {"top-level field with a parent", withForm, "", {{10, "<< /T (a) /Parent 1 0 R >>"}}, "invalid-field-parent"},
        {"pure widget without parent", withForm, "/Annots [11 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< " + widget + " >>"}}, "invalid-field-parent"},
        {"two top-level fields without names", "/AcroForm << /Fields [10 0 R 11 0 R] >>", "",
         {{10, "<< /FT /Tx >>"}, {11, "<< /FT /Tx >>"}}, "duplicate-field-name"},
        {"non-widget kid without a name", withForm, "",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /Parent 10 0 R /FT /Tx >>"}}, "duplicate-field-name"},
        {"kids with the same name", withForm, "",
         {{10, "<< /T (a) /Kids [11 0 R 12 0 R] >>"}, {11, "<< /Parent 10 0 R /T (b) >>"}, {12, "<< /Parent 10 0 R /T (b) >>"}},
         "duplicate-field-name"},
        {"names equal under canonical equivalence", "/AcroForm << /Fields [10 0 R 11 0 R] >>", "",
         {{10, "<< /T <FEFF00E9> >>"}, {11, "<< /T <FEFF00650301> >>"}}, "duplicate-field-name"},
        {"name with a full stop", withForm, "", {{10, "<< /T (a.b) >>"}}, "unusable-field-name"},
        {"empty name", withForm, "", {{10, "<< /T () >>"}}, "unusable-field-name"},
        {"name with a control character", withForm, "", {{10, "<< /T (a\\nb) >>"}}, "unusable-field-name"},
        {"name of broken UTF-16", withForm, "", {{10, "<< /T <FEFFD800> >>"}}, "unusable-field-name"},
        {"name of odd UTF-16", withForm, "", {{10, "<< /T <FEFF0041 00> >>"}}, "unusable-field-name"},
        {"name that is a name", withForm, "", {{10, "<< /T /a >>"}}, "wrong-object-type"},
        {"unknown field type", withForm, "", {{10, "<< /T (a) /FT /Foo >>"}}, "unknown-field-type"},
        {"negative flags", withForm, "", {{10, "<< /T (a) /Ff -1 >>"}}, "invalid-value"},
        {"widget on no page", withForm, "", {{10, "<< /T (a) " + widget + " >>"}}, "widget-not-on-any-page"},
        {"annotation listed twice", "", "/Annots [12 0 R 12 0 R]", {{12, "<< " + widget + " >>"}}, "ambiguous-annotation-page"},
        {"annotation on two pages", "", "/Annots [12 0 R]", {{12, "<< " + widget + " >>"}}, "ambiguous-annotation-page",
         "/Annots [12 0 R]"},
        {"one annots array shared by two pages", "", "/Annots 16 0 R", {{12, "<< " + widget + " >>"}, {16, "[12 0 R]"}},
         "ambiguous-annotation-page", "/Annots 16 0 R"},
        {"annotation naming another page", "", "/Annots [12 0 R]", {{12, "<< " + widget + " /P 4 0 R >>"}},
         "ambiguous-annotation-page"},
        {"annotation without subtype", "", "/Annots [12 0 R]", {{12, "<< /Rect [1 1 2 2] >>"}}, "not-an-annotation"},
        {"annotation not a dictionary", "", "/Annots [12 0 R]", {{12, "[1 1 2 2]"}}, "not-an-annotation"},
        {"annotation written directly", "", "/Annots [<< /Subtype /Link /Rect [1 1 2 2] >>]", {}, "wrong-object-type"},
        {"annotation without rect", "", "/Annots [12 0 R]", {{12, "<< /Subtype /Link >>"}}, "missing-annotation-rectangle"},
        {"rect of three numbers", "", "/Annots [12 0 R]", {{12, "<< /Subtype /Link /Rect [0 0 10] >>"}}, "wrong-object-type"},
        {"negative annotation flags", "", "/Annots [12 0 R]", {{12, "<< /Subtype /Link /Rect [1 1 2 2] /F -4 >>"}},
         "invalid-value"},
        {"appearance not a dictionary", "", "/Annots [12 0 R]", {{12, "<< /Subtype /Link /Rect [1 1 2 2] /AP 13 0 R >>"}, {13, "null"}},
         "wrong-object-type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::outcome([&] { readForm(formDocument(c.catalogExtras, c.pageExtras, c.objects, c.page4Extras)); }),
                  c.outcome);
    }
}

// A chain of fields `levels` deep, each the only kid of the one before.
std::string deepFields(int levels) {
    Objects objects;
    for (int level = 1; level <= levels; ++level) {
        // Level 1 is object 10, the field that withForm lists. Two levels give 10 with name f1 and
        // kid 11, and 11 with name f2 and parent 10.
        const int number = 9 + level;
        std::string body = "<< /T (f" + std::to_string(level) + ")";
        // The top level must not name a parent, or it would be refused as invalid-field-parent
        // before depth matters.
        if (level > 1) body += " /Parent " + std::to_string(number - 1) + " 0 R";
        if (level < levels) body += " /Kids [" + std::to_string(number + 1) + " 0 R]";
        objects.emplace_back(number, body + " >>");
    }
    return formDocument(withForm, "", objects);
}

TEST(PdfAcroForm, FieldTreeDepthLimit) {
    const auto form = readForm(deepFields(64));
    ASSERT_EQ(form.fields.size(), 64u);
    // The last field read is the deepest, and its name has one component for each level.
    EXPECT_EQ(form.fields.back().qualifiedName->size(), 64u);
    EXPECT_EQ(testing::outcome([&] { readForm(deepFields(65)); }), "field-tree-depth-exceeded");
    EXPECT_EQ(PdfAcroFormError(PdfAcroFormError::Reason::fieldTreeDepthExceeded).userMessage(),
              PdfObjectError(PdfObjectError::Reason::nestingLimitExceeded).userMessage());
}

TEST(PdfAcroForm, FieldNamePaths) {
    const auto path = [](std::string_view text) -> std::optional<std::vector<std::string>> {
        const auto parsed = PdfAcroForm::fieldNamePath(testing::bytesOf(text));
        if (!parsed) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& component : *parsed) names.push_back(component.name());
        return names;
    };
    EXPECT_EQ(path("sig.sub"), (std::vector<std::string>{"sig", "sub"}));
    EXPECT_EQ(path("a"), std::vector<std::string>{"a"});
    // The length is given because the bytes contain zeros: built from the pointer alone, the view
    // would end after FE FF. The dot is recognized as the UTF-16 unit 00 2E, not as a single byte.
    EXPECT_EQ(path(std::string_view("\xFE\xFF\x00\x61\x00.\x00\x62", 8)), (std::vector<std::string>{"a", "b"}));
    // Without a byte order mark the text is taken as PDFDocEncoding, where the byte E9 is é.
    EXPECT_EQ(path("\xE9"), std::vector<std::string>{"\xC3\xA9"});
    // An empty component at the start, middle or end, or a control character, refuses the entire
    // path; no part of it is returned.
    for (const std::string_view refused : {"a..b", ".a", "a.", "", "a\tb"}) {
        EXPECT_EQ(path(refused), std::nullopt) << refused;
    }
    EXPECT_EQ(allCases<PdfFormFieldType>().size(), 4u);
    EXPECT_EQ(fromRawValue<PdfFormFieldType>("Sig"), PdfFormFieldType::signature);
    EXPECT_EQ(fromRawValue<PdfFormFieldType>("sig"), std::nullopt);
    // Pins the number of reasons, so adding one must come with a change here.
    EXPECT_EQ(allCases<PdfAcroFormError::Reason>().size(), 12u);
}

} // namespace
} // namespace tesk
