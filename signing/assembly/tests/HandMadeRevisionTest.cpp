// The self-verifier over small hand-made files: a base document and one appended revision
// written as text. The appended signature carries no real CMS, so a file whose structure passes
// every check stops at the container; each spoiled structure stops earlier, at its own reason
// (or at the reader's, where the reader refuses it first).

#include "signing/assembly/PadesSelfVerifier.hpp"

#include "signing/assembly/NewSignatureField.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tesk {
namespace {

using testing::PdfDocumentBuilder;
using Bytes = std::vector<std::uint8_t>;

// Gives the diagnostic code of a thrown error, or "" when nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const TeskDiagnosableError& error) {
        return error.diagnosticCode().description();
    }
    return "";
}

// The space keeps the last token of the head apart from the first of the tail. With an empty tail
// it is left at the end, where PDF syntax ignores it.
std::string withTail(std::string_view head, std::string_view tail) {
    std::string text(head);
    text.append(" ");
    text.append(tail);
    return text;
}

// The entries signatureDictionary() writes by default, with `more`.
std::string signatureWith(std::string_view more) {
    // The /M value is noon UTC on 31 January 2024, the same instant that the test below sets as
    // the claimed signing time.
    return testing::signatureDictionary(
        withTail("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20240131120000Z)", more));
}

// In DocMDP, /P 1 permits no change to the document after the certification.
const std::string docMdpNoChanges =
    "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>]";
// /P 2 still permits filling in forms and signing, so this one is refused for being a
// certification, not for what it forbids.
const std::string docMdpFormFilling =
    "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 2 /V /1.2 >> >>]";
// The action /All covers every field of the form, those added later included.
const std::string lockAll = "/Lock << /Type /SigFieldLock /Action /All >>";

// Field 10 (S1) signed in the base; the update adds field 20 (S2) signed by dictionary 21.
// `firstField` replaces field 10 in the update when not empty.
void appendSecondSignature(PdfDocumentBuilder& builder, const std::string& signature, const std::string& fieldExtras,
                           const std::string& catalogExtras, const std::string& fields = "[10 0 R 20 0 R]",
                           const std::string& firstField = "") {
    // Objects written after update() belong to the appended revision and replace older ones of the
    // same number. The catalog and the page are therefore written again in full: whatever the
    // base's catalog held and the new revision should keep, such as /Perms, has to come in through
    // catalogExtras.
    builder.update();
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields ";
    catalog.append(fields).append(" /SigFlags 3 >> ").append(catalogExtras).append(" >>");
    builder.object(1, catalog);
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [10 0 R 20 0 R] >>");
    if (!firstField.empty()) {
        builder.object(10, firstField);
    }
    // The extras go inside the field dictionary, which is why the closing brackets are joined to
    // them here and not to the head.
    builder.object(20, withTail("<< /FT /Sig /T (S2) /V 21 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R", fieldExtras + " >>"));
    builder.object(21, signature);
}

TEST(HandMadeRevisionTest, EachSpoiledStructureGivesItsReason) {
    // Each row builds its own document when the loop reaches it. The code is the whole
    // expectation: the first check that fails decides it, so a row also fixes the order of the
    // checks before its own.
    struct Case {
        std::string name;
        std::function<PdfDocumentBuilder()> document;
        // The name the expectation gives the new field.
        std::string field;
        // Applied to the built file, bytes that the base does not hold.
        std::function<void(std::string&, const PdfDocumentBuilder&)> after;
        std::string code;
    };
    // The shared base: page 3, field 10 named S1 and its signature dictionary 11.
    const auto plain = [] { return testing::signedDocument(); };
    // Returns a function that builds the document later. It captures by value because the
    // arguments are gone by the time the loop calls it.
    const auto second = [plain](std::string signature, std::string fieldExtras = "", std::string catalogExtras = "") {
        return [=] {
            auto builder = plain();
            appendSecondSignature(builder, signature, fieldExtras, catalogExtras);
            return builder;
        };
    };
    const auto defaultSignature = testing::signatureDictionary();
    const std::vector<Case> cases{
        // Every structural check passes; the zero bytes of /Contents are no ContentInfo.
        {"an approval signature over an unrestricted document", second(defaultSignature), "S2", nullptr,
         "asn1.unexpected-der-tag"},
        // The form reader refuses a second field of one name before the verifier could count them.
        {"a field of the new name already in the base",
         [] {
             // Here field 10 is an unsigned text field already named S2. The update lists it
             // beside the new field 20, also S2, so the form has the name twice.
             PdfDocumentBuilder builder;
             builder.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>");
             builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
             builder.object(10, "<< /FT /Tx /T (S2) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
             appendSecondSignature(builder, testing::signatureDictionary(), "", "");
             return builder;
         },
         "S2", nullptr, "pdf.duplicate-field-name"},
        {"a revision appended after the signature",
         [plain] {
             // The update only rewrites the page and adds no signature, so S1, the field looked
             // up, is signed in the older of the two revisions.
             auto builder = plain();
             builder.update();
             builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [10 0 R] >>");
             return builder;
         },
         "S1", nullptr, "signing.self-check-signature-not-in-the-newest-revision"},
        // The reader accepts adjacent ranges on either side of /Contents; we want exactly two.
        {"the first covered range split in two", second(defaultSignature), "S2",
         [](std::string& pdf, const PdfDocumentBuilder& builder) {
             // Splits the first range at byte 10 and leaves the covered bytes the same. With
             // /Contents from 900 to 1900 in a file of 2500 bytes the array is [0 10 10 890 1900
             // 600]: 10 + 890 ends at 900, and 1900 + 600 at the end of the file.
             const auto [open, close] = testing::contentsSpan(pdf, builder.offsetOf(21));
             std::string array = "[0 10 10 ";
             array.append(std::to_string(open - 10)).append(" ").append(std::to_string(close)).append(" ");
             array.append(std::to_string(static_cast<std::int64_t>(pdf.size()) - close)).append("]");
             testing::replaceByteRange(pdf, builder.offsetOf(21), array);
         },
         "signing.self-check-byte-range-not-the-whole-file"},
        {"the earlier signature field dropped from the form",
         [plain] {
             // Object 10 is still in the file, but the new /Fields no longer lists it, so S1 has
             // left the form.
             auto builder = plain();
             appendSecondSignature(builder, testing::signatureDictionary(), "", "", "[20 0 R]");
             return builder;
         },
         "S2", nullptr, "signing.self-check-existing-signature-changed"},
        {"the earlier signature field pointed at another dictionary",
         [plain] {
             // Dictionary 12 is written before the update and so belongs to the base. The update
             // changes nothing in dictionary 11; it only makes the /V of field 10 name 12 instead.
             auto builder = plain();
             builder.object(12, testing::signatureDictionary());
             appendSecondSignature(builder, testing::signatureDictionary(), "", "", "[10 0 R 20 0 R]",
                                   "<< /FT /Sig /V 12 0 R /T (S1) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
             return builder;
         },
         "S2", nullptr, "signing.self-check-existing-signature-changed"},
        {"the earlier signature field renamed",
         [plain] {
             // The field keeps its number and its signature dictionary; only /T changes from S1 to
             // S3, so a search for the old name finds nothing.
             auto builder = plain();
             appendSecondSignature(builder, testing::signatureDictionary(), "", "", "[10 0 R 20 0 R]",
                                   "<< /FT /Sig /V 11 0 R /T (S3) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
             return builder;
         },
         "S2", nullptr, "signing.self-check-existing-signature-changed"},
        {"a certification by the new signature", second(signatureWith(docMdpFormFilling)), "S2", nullptr,
         "signing.self-check-not-an-approval-signature"},
        {"a lock on the new field", second(defaultSignature, lockAll), "S2", nullptr,
         "signing.self-check-not-an-approval-signature"},
        {"a base certified with no changes allowed",
         [] {
             // Both revisions name dictionary 11 under /Perms, so the certification stands before
             // and after the update. The fault lies in appending at all, not in the new signature.
             auto builder = testing::signedDocument(signatureWith(docMdpNoChanges), "", "/Perms << /DocMDP 11 0 R >>");
             appendSecondSignature(builder, testing::signatureDictionary(), "", "/Perms << /DocMDP 11 0 R >>");
             return builder;
         },
         "S2", nullptr, "signing.self-check-append-was-not-permitted"},
        {"a base whose signature locks every field",
         [] {
             // The lock is in the base, on field 10, and the update leaves that field alone. The
             // base itself therefore rules out a further signature.
             auto builder = testing::signedDocument(testing::signatureDictionary(), lockAll);
             appendSecondSignature(builder, testing::signatureDictionary(), "", "");
             return builder;
         },
         "S2", nullptr, "signing.self-check-append-was-not-permitted"},
        {"the new revision locks every field through the earlier field",
         [plain] {
             // The reverse of the case before: the base has no lock, so the append is permitted,
             // and the restriction first appears in the copy of field 10 that the new revision
             // writes.
             auto builder = plain();
             appendSecondSignature(builder, testing::signatureDictionary(), "", "", "[10 0 R 20 0 R]",
                                   withTail("<< /FT /Sig /V 11 0 R /T (S1) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R",
                                            lockAll + " >>"));
             return builder;
         },
         "S2", nullptr, "signing.self-check-signature-restricts-later-changes"},
        {"the new revision names a certification the earlier signature does not make",
         second(defaultSignature, "", "/Perms << /DocMDP 11 0 R >>"), "S2", nullptr,
         "signing.self-check-signature-restricts-later-changes"},
    };
    // Common to the rows; the loop copies it and fills in the field name.
    SignedRevisionExpectation expectation;
    expectation.claimedSigningTime = std::chrono::sys_days(std::chrono::year(2024) / 1 / 31) + std::chrono::hours(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = c.document();
        auto pdf = builder.build();
        // The base is the start of the same built file, up to the end of its first revision, so it
        // is an exact prefix of the produced bytes without being built separately.
        const auto baseEnd = static_cast<std::size_t>(builder.revisionEnd(0));
        const Bytes baseBytes(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(baseEnd));
        if (c.after) {
            c.after(pdf, builder);
        }
        // Guards the table itself: an `after` that touched the base would be answered by the
        // prefix check, and its row would no longer test what it names.
        ASSERT_EQ(std::string(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(baseEnd)),
                  std::string(baseBytes.begin(), baseBytes.end()));
        const auto produced = std::make_shared<const Bytes>(pdf.begin(), pdf.end());
        const ByteSource base = DataByteSource(baseBytes, TeskInputLimits::standard);
        auto expecting = expectation;
        const Bytes name(c.field.begin(), c.field.end());
        expecting.fieldName = *PdfAcroForm::fieldNamePath(name);
        EXPECT_EQ(outcome([&] { PadesSelfVerifier::verify(produced, base, expecting, std::nullopt, CmsLimits::standard); }),
                  c.code);
    }
}

// The form reader refuses a second field of one name (canonically equivalent names included)
// before the self-verifier could see it, so the lookup is given hand-built forms here.
TEST(NewSignatureFieldLookup, NeedsOneSignatureFieldOfTheNameWithItsSignature) {
    // One-component names, given as UTF-8.
    const auto named = [](std::string_view text) {
        // A bad name in the table is a mistake in the test. std::logic_error is not caught by
        // outcome(), so it cannot pass for a verifier's answer.
        auto identifier = SignatureFieldIdentifier::fromName(std::string(text));
        if (!identifier) {
            throw std::logic_error("not a field name");
        }
        return PdfQualifiedFieldName{std::move(*identifier)};
    };
    const auto field = [&](std::string_view text, std::optional<PdfFormFieldType> type) {
        PdfFormField f;
        f.qualifiedName = named(text);
        f.type = type;
        return f;
    };
    // The index is the position of the signed field in the same row's list of fields, counted from
    // zero.
    const auto signatureOf = [](std::int64_t index) {
        PdfExistingSignature s;
        s.field = index;
        return s;
    };
    const auto sig = PdfFormFieldType::signature;
    const auto text = PdfFormFieldType::text;
    // "S\xc3\xa9" is S with a composed e-acute; "Se\xcc\x81" the same text decomposed.
    struct Case {
        const char* name;
        std::vector<PdfFormField> fields;
        std::vector<PdfExistingSignature> signatures;
        std::string lookedUp;
        std::string code;  // empty: found at index 1
    };
    // The name is counted over fields of all types: a text field named S2 is enough to make a
    // signed S2 ambiguous. A single field of the name must then be a signature field and have an
    // entry among the signatures; missing either gives the same code as a missing name.
    const std::vector<Case> cases = {
        {"one signature field of the name", {field("A", text), field("S2", sig)}, {signatureOf(1)}, "S2", ""},
        {"a text field of the same name", {field("S2", text), field("S2", sig)}, {signatureOf(1)}, "S2",
         "signing.self-check-signature-field-name-not-unique"},
        {"a canonically equivalent name", {field("Se\xcc\x81", sig), field("S\xc3\xa9", sig)},
         {signatureOf(0), signatureOf(1)}, "S\xc3\xa9", "signing.self-check-signature-field-name-not-unique"},
        {"no field of the name", {field("A", sig)}, {signatureOf(0)}, "S2",
         "signing.self-check-signature-field-not-found"},
        {"the field is not a signature field", {field("A", sig), field("S2", text)}, {signatureOf(0)}, "S2",
         "signing.self-check-signature-field-not-found"},
        {"the field has no signature", {field("A", sig), field("S2", sig)}, {signatureOf(0)}, "S2",
         "signing.self-check-signature-field-not-found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAcroForm form;
        form.fields = c.fields;
        NewSignatureField found;
        EXPECT_EQ(outcome([&] { found = findNewSignatureField(form, c.signatures, named(c.lookedUp)); }), c.code);
        if (c.code.empty()) {
            // The result points into the form and the list of signatures and copies neither, so
            // both have to outlive it.
            EXPECT_EQ(found.index, 1);
            EXPECT_EQ(found.field, &form.fields[1]);
            EXPECT_EQ(found.signature, &c.signatures[0]);
        }
    }
}

} // namespace
} // namespace tesk
