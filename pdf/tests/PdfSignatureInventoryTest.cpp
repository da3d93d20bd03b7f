/*
 * Builds small PDFs in memory, runs them through the resolver, page tree, form and signature
 * inventory, and checks either the records listed or the code of the error raised. Tests of good
 * input compare the records from inventoryOf; tests of refusals compare the string from outcomeOf,
 * which is "ok" when nothing is thrown. Expected offsets are taken from the bytes just built, so
 * each test calls build() before it asks the builder where an object lies. In the fixtures the
 * signature dictionary is object 11, and object 12 is used when a case needs one more object.
 */
#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::PdfDocumentBuilder;
using testing::signatureDictionary;
using testing::signedDocument;
using V = PdfSignatureValidation;

// An error from any of the four steps passes to the caller, so a code expected by a test may come
// from the resolver, the page tree or the form as well as from the inventory. The resolver, tree
// and form are locals and are gone once the records are returned.
std::vector<PdfExistingSignature> inventoryOf(const std::string& pdf) {
    PdfObjectResolver document(testing::sourceOf(pdf));
    const auto tree = PdfPageTree::read(document);
    const auto form = PdfAcroForm::read(tree, document);
    return PdfSignatureInventory(form, document).signatures;
}

// The list itself is dropped; what counts is whether the run threw and with which code.
std::string outcomeOf(const std::string& pdf) {
    return testing::outcome([&] { inventoryOf(pdf); });
}

TEST(PdfSignatureInventory, ReadsTheStructureOfASignature) {
    auto builder = signedDocument();
    const auto pdf = builder.build();
    const auto signatures = inventoryOf(pdf);
    ASSERT_EQ(signatures.size(), 1u);
    const auto& s = signatures[0];
    const auto [contentsStart, contentsEnd] = testing::contentsSpan(pdf, builder.offsetOf(11));
    // A position among the form's fields, counted from 0, not an object number; the object number
    // of the dictionary is in reference.
    EXPECT_EQ(s.field, 0);
    EXPECT_EQ(s.reference, (PdfReference{11, 0}));
    EXPECT_EQ(s.range.start().rawValue(), builder.offsetOf(11));
    EXPECT_EQ(testing::textOf(s.filter), "Adobe.PPKLite");
    EXPECT_EQ(testing::textOf(*s.subFilter), "ETSI.CAdES.detached");
    EXPECT_EQ(testing::textOf(*s.claimedTime), "D:20240131120000Z");
    EXPECT_EQ(s.contents, testing::rangeOf(contentsStart, contentsEnd - contentsStart));
    // The two ranges must leave out exactly the span of the contents. With contents from 500 to
    // 600 in a file of 1000 bytes they are start 0, length 500 and start 600, length 400. The
    // second argument of rangeOf is a length, hence the subtractions.
    const std::vector<ByteRange> covered = {
        testing::rangeOf(0, contentsStart),
        testing::rangeOf(contentsEnd, static_cast<std::int64_t>(pdf.size()) - contentsEnd)};
    EXPECT_EQ(s.coveredRanges, covered);
    // Revisions are counted back from the newest, so a file with a single revision gives 0.
    EXPECT_EQ(s.coveredRevision, 0);
    EXPECT_TRUE(s.transforms.empty());
    EXPECT_EQ(s.validation, V::notValidatedStructureRead);
    // The Z in the date means UTC, so 20240131120000 is twelve hours after the start of 31 January
    // 2024 in system clock time.
    EXPECT_EQ(s.claimedInstant(), std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::hours{12});
}

TEST(PdfSignatureInventory, SignatureFormsAndWhatIsNotASignature) {
    // An unsupported form is not an error: the signature is still listed, only with another
    // validation value. A missing /Type is accepted, while a missing or different /SubFilter, or a
    // /Filter that differs even in case, gives the unsupported value. The first string becomes
    // object 11, and fieldExtras, when given, sets the entries of the field that points to it.
    const struct {
        const char* name;
        std::string signature;
        std::string fieldExtras;
        std::optional<V> validation; // absent: nothing listed
    } cases[] = {
        {"document time stamp", signatureDictionary("/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161"), "",
         V::notValidatedUnsupportedForm},
        {"no type", signatureDictionary("/Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"), "", V::notValidatedStructureRead},
        {"no subfilter", signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite"), "", V::notValidatedUnsupportedForm},
        {"legacy subfilter", signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.sha1"), "",
         V::notValidatedUnsupportedForm},
        {"other handler", signatureDictionary("/Type /Sig /Filter /Other.Handler /SubFilter /ETSI.CAdES.detached"), "",
         V::notValidatedUnsupportedForm},
        {"filter case matters", signatureDictionary("/Type /Sig /Filter /adobe.ppklite /SubFilter /ETSI.CAdES.detached"), "",
         V::notValidatedUnsupportedForm},
        // /V null: an unsigned signature field.
        {"unsigned field", signatureDictionary(), "/FT /Sig /V null", std::nullopt},
        // A text field whose value happens to be a reference is not looked at.
        {"text field", "(not a signature)", "/FT /Tx /V 11 0 R", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The short call leaves the field entries to the default argument. Passing the empty
        // string on would replace that default instead of selecting it.
        const auto signatures = inventoryOf(
            (c.fieldExtras.empty() ? signedDocument(c.signature) : signedDocument(c.signature, "", "", c.fieldExtras)).build());
        // Must come before the indexing below, because the list is empty in these cases.
        if (!c.validation) {
            EXPECT_TRUE(signatures.empty());
            continue;
        }
        // ASSERT leaves the whole test, not just this round, so signatures[0] is never read from
        // an empty list.
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(signatures[0].validation, *c.validation);
    }
    EXPECT_TRUE(inventoryOf(testing::simpleDocument().build()).empty());
}

TEST(PdfSignatureInventory, RefusesUnusableSignatureDictionaries) {
    // 64 hex digits, which a PDF hex string reads as 32 zero bytes.
    const std::string zeros(64, '0');
    // Supplies the /ByteRange entry, so the cases with bad contents do not also lack a byte range.
    const std::string placeholder(PdfDocumentBuilder::byteRangePlaceholder);
    const std::string head = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
    // Each row breaks one thing, so that one code can be expected. The two large numbers differ on
    // purpose: 20 + 99999999 fits in 64 bits but lies past the end of the file, while
    // 9223372036854775800 is only 7 below the largest signed 64-bit value, so adding 100 overflows
    // before any comparison with the file size could make sense. An empty array counts as
    // malformed, not missing, and 10.0 is refused by its type although its value is whole.
    const struct {
        const char* name;
        std::string signature;
        std::string fieldExtras;
        const char* outcome;
    } cases[] = {
        {"value written directly", "null", "/FT /Sig /V << /Type /Sig >>", "signature-value-not-an-object"},
        {"value not a dictionary", "[1 2]", "", "not-a-signature-dictionary"},
        {"type annot", signatureDictionary("/Type /Annot /Filter /Adobe.PPKLite"), "", "not-a-signature-dictionary"},
        {"type a string", signatureDictionary("/Type (Sig) /Filter /Adobe.PPKLite"), "", "wrong-object-type"},
        {"no filter", signatureDictionary("/Type /Sig /SubFilter /ETSI.CAdES.detached"), "", "missing-signature-filter"},
        {"filter a reference", signatureDictionary("/Type /Sig /Filter 3 0 R"), "", "wrong-object-type"},
        {"contents literal", "<< " + head + " " + placeholder + " /Contents (abc) >>", "", "unusable-signature-contents"},
        {"contents indirect", "<< " + head + " " + placeholder + " /Contents 3 0 R >>", "", "unusable-signature-contents"},
        {"contents missing", "<< " + head + " " + placeholder + " >>", "", "unusable-signature-contents"},
        {"no byte range", "<< " + head + " /Contents <" + zeros + "> >>", "", "missing-signature-byte-range"},
        {"empty byte range", "<< " + head + " /ByteRange [] /Contents <" + zeros + "> >>", "", "malformed-signature-byte-range"},
        {"three integers", "<< " + head + " /ByteRange [0 1 2] /Contents <" + zeros + "> >>", "",
         "malformed-signature-byte-range"},
        {"negative length", "<< " + head + " /ByteRange [0 -5 10 10] /Contents <" + zeros + "> >>", "", "invalid-value"},
        {"real length", "<< " + head + " /ByteRange [0 10.0 20 10] /Contents <" + zeros + "> >>", "", "wrong-object-type"},
        {"byte range a dictionary", "<< " + head + " /ByteRange << >> /Contents <" + zeros + "> >>", "", "wrong-object-type"},
        {"beyond the file", "<< " + head + " /ByteRange [0 10 20 99999999] /Contents <" + zeros + "> >>", "",
         "range-out-of-bounds"},
        {"sum overflows", "<< " + head + " /ByteRange [0 10 9223372036854775800 100] /Contents <" + zeros + "> >>", "",
         "offset-overflow"},
        {"subfilter a string", signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /SubFilter (x)"), "", "wrong-object-type"},
        {"time a name", signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /M /D:2024"), "", "wrong-object-type"},
        {"reference a dictionary",
         signatureDictionary(head + " /Reference << /TransformMethod /DocMDP >>"), "", "wrong-object-type"},
        {"transform without method", signatureDictionary(head + " /Reference [<< /TransformParams << >> >>]"), "",
         "missing-transform-method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf((c.fieldExtras.empty() ? signedDocument(c.signature)
                                                   : signedDocument(c.signature, "", "", c.fieldExtras))
                                .build()),
                  c.outcome);
    }
    // Transform parameters must be a dictionary, also behind a reference.
    auto parameters = signedDocument(signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP /TransformParams 12 0 R >>]"));
    // Added before build(), so the reference in object 11 leads to this array and not to an object
    // that does not exist.
    parameters.object(12, "[1 2]");
    EXPECT_EQ(outcomeOf(parameters.build()), "wrong-object-type");
}

// The cases share one built file and differ only in the array written into it. All numbers are
// worked out from that base file, so they describe a patched copy only as long as its length and
// the place of the contents stay the same.
TEST(PdfSignatureInventory, ByteRangeCoverage) {
    auto builder = signedDocument();
    const auto base = builder.build();
    const auto offset = builder.offsetOf(11);
    const auto [cs, ce] = testing::contentsSpan(base, offset);
    const auto end = static_cast<std::int64_t>(base.size());
    // Each number is followed by a space, and the last space is then overwritten by the bracket: 0
    // and 10 give "[0 10 " and then "[0 10]". It needs at least one number, since with none the
    // opening bracket would be overwritten.
    const auto array = [](std::initializer_list<std::int64_t> numbers) {
        std::string text = "[";
        for (const auto n : numbers) text += std::to_string(n) + " ";
        text.back() = ']';
        return text;
    };
    // Take cs 500, ce 600 and end 1000. The split case is [0 500 600 10 610 390]: its last two
    // ranges touch, so there is still one gap. The second gap case is [0 500 600 10 620 380],
    // which also leaves out 610 to 620. A gap at the start, [500 500], leaves out 0 to 500, which
    // is not the contents. The overlap case starts its second range at 50, inside the first, and
    // so relies on cs being above 50.
    const struct {
        const char* name;
        std::string array;
        const char* outcome;
    } cases[] = {
        {"exact", array({0, cs, ce, end - ce}), "ok"},
        {"split after the gap", array({0, cs, ce, 10, ce + 10, end - ce - 10}), "ok"},
        {"short of the end", array({0, cs, ce, end - ce - 10}), "signature-byte-range-not-covering"},
        {"gap smaller than contents", array({0, cs, cs + 10, end - cs - 10}), "excluded-span-is-not-signature-contents"},
        {"no gap", array({0, cs, cs, end - cs}), "excluded-span-is-not-signature-contents"},
        {"gap at the start", array({cs, end - cs}), "excluded-span-is-not-signature-contents"},
        {"second gap", array({0, cs, ce, 10, ce + 20, end - ce - 20}), "multiple-excluded-signature-spans"},
        {"overlapping pairs", array({0, cs, 50, end - 50}), "overlapping-signature-byte-range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no array is written over the one before it.
        auto pdf = base;
        testing::replaceByteRange(pdf, offset, c.array);
        EXPECT_EQ(outcomeOf(pdf), c.outcome);
    }
}

TEST(PdfSignatureInventory, IndirectByteRangeAndCompressedDictionaries) {
    // The byte range in an object of its own: filled by hand from the built file.
    PdfDocumentBuilder builder = signedDocument(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange 12 0 R /Contents <" +
        std::string(64, '0') + "> >>");
    // The text is 45 characters long: four groups of ten digits, three spaces and two brackets.
    // The padding below relies on that length.
    builder.object(12, "[0000000000 0000000000 0000000000 0000000000]");
    auto pdf = builder.build();
    const auto [cs, ce] = testing::contentsSpan(pdf, builder.offsetOf(11));
    // The search starts at object 12, so similar digits earlier in the file cannot match.
    const auto at = pdf.find("[0000000000", static_cast<std::size_t>(builder.offsetOf(12)));
    std::string array = "[0 " + std::to_string(cs) + " " + std::to_string(ce) + " " +
                        std::to_string(static_cast<std::int64_t>(pdf.size()) - ce) + "]";
    // Pads with spaces before the closing bracket up to 45 characters; "[0 500 600 400]" has 15
    // and gets 30. The file then keeps its length, so cs, ce and the offsets in its
    // cross-reference data stay right.
    array.insert(array.size() - 1, 45 - array.size(), ' ');
    pdf.replace(at, array.size(), array);
    EXPECT_EQ(outcomeOf(pdf), "ok");

    PdfDocumentBuilder compressed;
    compressed.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>");
    compressed.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    compressed.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    compressed.object(10, "<< /FT /Sig /T (S1) /V 11 0 R >>");
    // Only the signature dictionary goes into an object stream. There it has no byte position of
    // its own in the file, so its contents cannot be matched with the gap of a byte range.
    compressed.compressedObject(11, signatureDictionary());
    EXPECT_EQ(outcomeOf(compressed.build()), "compressed-signature-dictionary");
}

TEST(PdfSignatureInventory, RevisionsOfSignatures) {
    // Two signatures, each covering its own revision.
    auto twice = signedDocument();
    testing::addSecondSignature(twice);
    const auto pdf = twice.build();
    const auto signatures = inventoryOf(pdf);
    ASSERT_EQ(signatures.size(), 2u);
    // The two numberings run in opposite directions: coveredRevision counts back from the newest,
    // revisionEnd counts up from the oldest. In this file of two revisions the first signature
    // therefore has coveredRevision 1 and ends at revisionEnd(0).
    EXPECT_EQ(signatures[0].coveredRevision, 1);
    EXPECT_EQ(signatures[0].coveredRanges.back().end().rawValue(), twice.revisionEnd(0));
    EXPECT_EQ(signatures[1].coveredRevision, 0);
    EXPECT_EQ(signatures[1].field, 1);

    // Two signature dictionaries in one revision.
    auto same = signedDocument(signatureDictionary(), "", "");
    // Objects 20 and 21 are added before update(), so they share the first revision with object
    // 11.
    same.object(20, "<< /FT /Sig /T (S2) /V 21 0 R >>");
    same.object(21, signatureDictionary());
    same.update();
    // The newer catalog lists both fields, which is how the form reaches the second signature.
    same.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 20 0 R] >> >>");
    EXPECT_EQ(outcomeOf(same.build()), "ambiguous-signature-revision");

    // A dictionary replaced in a later update is measured against the revision that now holds it.
    auto replaced = signedDocument();
    // Objects added after this call belong to a new revision, so the next object 11 takes the
    // place of the first one for readers of the file.
    replaced.update();
    replaced.object(11, signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"));
    const auto replacedPdf = replaced.build();
    const auto replacedSignatures = inventoryOf(replacedPdf);
    // The older dictionary is not listed as well: one field gives one record, read from the object
    // now in force.
    ASSERT_EQ(replacedSignatures.size(), 1u);
    // The newest revision, where object 11 now lies; measured against the first revision it would
    // be 1.
    EXPECT_EQ(replacedSignatures[0].coveredRevision, 0);
    EXPECT_EQ(replacedSignatures[0].validation, V::notValidatedStructureRead);
}

// Both a missing time and text that is not a date give no instant and no error, so a caller has to
// handle the empty result.
TEST(PdfSignatureInventory, ClaimedInstantOnlyForDates) {
    PdfExistingSignature record;
    EXPECT_EQ(record.claimedInstant(), std::nullopt);
    record.claimedTime = testing::bytesOf("yesterday");
    EXPECT_EQ(record.claimedInstant(), std::nullopt);
    // A newly added validation value makes this count fail, a prompt to extend the tests.
    EXPECT_EQ(allCases<PdfSignatureValidation>().size(), 2u);
    EXPECT_EQ(fromRawValue<PdfSignatureValidation>("not-validated-structure-read"), V::notValidatedStructureRead);
}

} // namespace
} // namespace tesk
