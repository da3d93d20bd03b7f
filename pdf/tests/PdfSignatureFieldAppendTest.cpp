// The signature field append and the prepared signature over documents of every
// cross-reference form: what the new revision holds, every refusal, and the checks of the
// filled and embedded bytes.

#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"
#include "support/FileByteSource.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace tesk {
namespace {

using testing::invisible;
using testing::describe;
using testing::outcome;
using testing::simpleDocument;
using testing::sourceOf;

// These tests append a signature field to generated documents, fill in the placeholders of the new
// revision and embed signature values. PdfSignatureFieldAppend::init builds the revision as an
// update, PdfPreparedSignature::init turns that update and the same source into prepared bytes,
// and PdfPreparedSignature::prepare goes from request and source to the prepared result in one
// call. Tests that inspect or alter the update use the two separate steps. Refusals are compared
// as short names returned by outcome, with "ok" for a call that succeeds. The temporary files and
// small backends let a source change between two steps.
constexpr std::int64_t capacity = 64;

// Opens a new resolver over the prepared bytes on each call, so the object is looked up through
// the appended revision and nothing cached from the source document can answer instead.
PdfResolvedObject objectOf(const PdfPreparedSignature& prepared, const PdfReference& reference) {
    PdfObjectResolver resolver(prepared.preparedByteSource());
    return resolver.resolve(reference);
}

// Generation 0 is assumed, which fits the builder's objects and the new ones that these tests look
// up.
std::string describeObject(const PdfPreparedSignature& prepared, std::int64_t number) {
    return describe(objectOf(prepared, {number, 0}).object.object);
}

TEST(PdfSignatureFieldNameTest, RandomNamesCarryTwoDrawsAsHexadecimal) {
    // Each 64-bit draw becomes 16 hexadecimal digits, the first draw first, so the order of these
    // two values shows in the expected name.
    testing::SequenceGenerator generator({0x0123456789abcdefULL, 0xfedcba9876543210ULL});
    const auto name = PdfSignatureFieldName::random(generator);
    EXPECT_EQ(name.partialName.name(), "ZudeDoz_0123456789abcdeffedcba9876543210");
    ASSERT_EQ(name.qualifiedName().size(), 1u);
    EXPECT_EQ(name.qualifiedName()[0], name.partialName);
    // Draws of zero show that leading zeros are kept: the suffix has 32 digits whatever the values
    // are, so the name's length is constant.
    testing::SequenceGenerator zeros({0, 0});
    EXPECT_EQ(PdfSignatureFieldName::random(zeros).partialName.name(), "ZudeDoz_" + std::string(32, '0'));
}

TEST(PdfSignatureFieldAppendTest, InvisibleSignatureOnADocumentWithoutForm) {
    const auto document = sourceOf(simpleDocument(2).build());
    const auto prepared = PdfPreparedSignature::prepare(invisible(testing::fieldName(), 1, capacity), document);
    // The document had objects 1 to 4: the field is 5, the dictionary 6, the new form 7.
    EXPECT_EQ(prepared.field, (PdfReference{5, 0}));
    // New numbers follow the highest one in use, in the order field, dictionary, form. Page index
    // 1 is the second page, object 4, because the catalog and the page tree root take 1 and 2.
    EXPECT_EQ(prepared.signatureDictionary, (PdfReference{6, 0}));
    EXPECT_EQ(prepared.page, (PdfReference{4, 0}));
    // The whole dictionary is compared, so an additional or missing key fails the test. The empty
    // rectangle makes the widget invisible, /P leads back to the page and /V to the signature
    // dictionary.
    EXPECT_EQ(describeObject(prepared, 5),
              "<</F 132 /FT /Sig /P 4 0 R /Rect [0 0 0 0] /Subtype /Widget /T (" + testing::fieldName().partialName.name() +
                  ") /Type /Annot /V 6 0 R>>");
    EXPECT_EQ(describeObject(prepared, 7), "<</Fields [5 0 R] /SigFlags 3>>");
    // The catalog and the page are written anew to point at the form and the field. Without the
    // page's /Annots entry the widget would belong to no page.
    EXPECT_NE(describeObject(prepared, 1).find("/AcroForm 7 0 R"), std::string::npos);
    EXPECT_NE(describeObject(prepared, 4).find("/Annots [5 0 R]"), std::string::npos);
    // The complete set is compared, so an unexpected change fails as well. No appearance stream is
    // listed, since an invisible signature has none.
    const std::set<PdfApprovalChange> expected{
        PdfApprovalChange::acroFormFieldsExtended,      PdfApprovalChange::pageAnnotsExtended,
        PdfApprovalChange::signatureFieldWidgetAdded,   PdfApprovalChange::signatureDictionaryAdded,
        PdfApprovalChange::crossReferenceSectionAppended, PdfApprovalChange::trailerAppended};
    EXPECT_EQ(prepared.changes, expected);

    // The placeholders as filled.
    const auto bytes = prepared.preparedBytes->copy();
    const auto& br = prepared.byteRange;
    EXPECT_EQ(br[0], 0);
    // The gap between the covered ranges is the /Contents string with its angle brackets: 64
    // reserved bytes take 128 digits, and 2 delimiters make 130.
    EXPECT_EQ(br[2] - br[1], 2 * capacity + 2);
    // The second range must run to the last byte of the output, otherwise bytes at the end would
    // stay outside the signature.
    EXPECT_EQ(br[2] + br[3], prepared.byteCount.rawValue());
    EXPECT_EQ(prepared.coveredRanges[0], testing::rangeOf(0, br[1]));
    EXPECT_EQ(prepared.coveredRanges[1], testing::rangeOf(br[2], br[3]));
    // The reservation must lie in the appended revision, at or after the end of the source bytes.
    EXPECT_GE(prepared.contents.start().rawValue(), prepared.sourceByteCount.rawValue());
    const std::string text(bytes.begin(), bytes.end());
    char expectedByteRange[64];
    // Each slot is zero-padded to nine digits, the width for the standard limits, so filling in
    // the numbers moves no byte. The text takes 52 characters and its terminator, which fits the
    // buffer of 64.
    std::snprintf(expectedByteRange, sizeof expectedByteRange, "/ByteRange [000000000 %09lld %09lld %09lld]",
                  static_cast<long long>(br[1]), static_cast<long long>(br[2]), static_cast<long long>(br[3]));
    EXPECT_NE(text.find(expectedByteRange), std::string::npos);
    // The uncovered gap starts exactly at the opening bracket and still holds only zeros, since no
    // signature value has been embedded yet.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(br[1]), 2 * capacity + 2), "<" + std::string(2 * capacity, '0') + ">");
    // The digest is computed again here over the filled bytes, so it must have been taken after
    // the /ByteRange numbers were written.
    EXPECT_EQ(prepared.bytesToSignSha256, testing::sha256Over(bytes, prepared.coveredRanges));
    // The source is untouched at the start of the output.
    EXPECT_EQ(text.substr(0, static_cast<std::size_t>(document.byteCount().rawValue())),
              testing::textOf(document.read(document.fullRange())));
}

TEST(PdfSignatureFieldAppendTest, FormAndAnnotationsAreExtendedWhereTheyLie) {
    struct Case {
        const char* name;
        std::string pdf;
        // Object number and a text its new version must hold; "#" stands for the new field.
        std::vector<std::pair<std::int64_t, std::string>> expected;
        // Objects the revision must not contain. An array that is an object of its own is extended
        // there, and the dictionary that refers to it stays as it was.
        std::vector<std::int64_t> unchanged;
    };
    // The second argument goes into the catalog and the third into the page. Here the page, object
    // 3, only refers to array 9, so the array is rewritten and the page is not, while the direct
    // form forces a new catalog.
    auto indirectAnnots = simpleDocument(1, "/AcroForm << /Fields [] /SigFlags 1 >>", "/Annots 9 0 R");
    indirectAnnots.object(9, "[]");
    // One array serves as both /Fields and /Annots. The expected "[# 0 R]" holds the field once:
    // adding it for each role would list it twice.
    auto sharedFields = simpleDocument(1, "/AcroForm << /Fields 9 0 R /SigFlags 3 >>", "/Annots 9 0 R");
    sharedFields.object(9, "[]");
    auto indirectForm = simpleDocument(1, "/AcroForm 9 0 R");
    // Flags of 7 already include both bits of 3, so form object 9 needs no new version and only
    // its /Fields array, object 10, is extended.
    indirectForm.object(9, "<< /Fields 10 0 R /SigFlags 7 >>").object(10, "[]");
    auto indirectFlags = simpleDocument(1, "/AcroForm 9 0 R");
    // The flags are an object of their own here. Completing 2 to 3 rewrites object 11 and leaves
    // form 9, which merely refers to it, untouched.
    indirectFlags.object(9, "<< /Fields 10 0 R /SigFlags 11 0 R >>").object(10, "[]").object(11, "2");
    auto streamForm = simpleDocument(1, "/AcroForm << /Fields [] >>");
    streamForm.form(testing::PdfDocumentBuilder::Form::crossReferenceStream);
    const std::vector<Case> cases = {
        {"indirect /Annots array and direct form",
         indirectAnnots.build(),
         {{9, "[# 0 R]"}, {1, "/AcroForm <</Fields [# 0 R] /SigFlags 3>>"}},
         {3}},
        {"/Fields is the page's /Annots", sharedFields.build(), {{9, "[# 0 R]"}}, {1, 3}},
        {"indirect form with indirect /Fields and /SigFlags 7",
         indirectForm.build(),
         {{10, "[# 0 R]"}, {3, "/Annots [# 0 R]"}},
         {1, 9}},
        {"indirect /SigFlags integer 2", indirectFlags.build(), {{11, "3"}, {10, "[# 0 R]"}}, {1, 9}},
        {"cross-reference stream", streamForm.build(), {{1, "/AcroForm <</Fields [# 0 R] /SigFlags 3>>"}}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = sourceOf(c.pdf);
        // The append is kept apart from the prepared result because its update can tell which
        // objects were written, which the resolved objects alone would not show.
        const auto append = PdfSignatureFieldAppend::init(invisible(testing::fieldName(), 0, capacity), document);
        for (const auto number : c.unchanged) {
            EXPECT_FALSE(append.update.writtenRange({number, 0})) << number;
        }
        const auto field = std::to_string(append.field.number);
        const auto prepared = PdfPreparedSignature::init(append, document);
        // The pair is taken by value on purpose: the cases are const, and the "#" in the text is
        // replaced by the real field number below.
        for (auto [number, text] : c.expected) {
            ASSERT_TRUE(append.update.writtenRange({number, 0})) << number;
            if (const auto at = text.find('#'); at != std::string::npos) {
                text.replace(at, 1, field);
            }
            EXPECT_NE(describeObject(prepared, number).find(text), std::string::npos)
                << number << ": " << describeObject(prepared, number);
        }
    }
}

// Reading a prepared revision back takes the preflight's pages instead of walking the tree
// again. They must be what a fresh walk of the prepared document finds, on every page of a
// nested tree with inherited attributes and annotations; a catalog with another root, a
// revision that replaces a node of the tree, or another page than the signed one, must leave
// the tree to be walked.
TEST(PdfPreparedSignatureTest, ReadBackReusesThePagesOnlyWhileTheTreeIsUntouched) {
    // Two intermediate nodes, 3 and 4, hold two pages each. /Rotate comes from node 3, /CropBox
    // from node 4 and /MediaBox from the root, while page 7 overrides /MediaBox, so a reused page
    // with a lost or wrong inherited value would differ from a fresh walk.
    testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 12 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 612 792] /Resources << >> >>")
        .object(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 >>")
        .object(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 /CropBox [10 10 600 780] >>")
        .object(5, "<< /Type /Page /Parent 3 0 R >>")
        .object(6, "<< /Type /Page /Parent 3 0 R /Annots 9 0 R >>")
        .object(7, "<< /Type /Page /Parent 4 0 R /Annots [10 0 R] /MediaBox [0 0 700 800] >>")
        .object(8, "<< /Type /Page /Parent 4 0 R /Resources << >> >>")
        .object(9, "[11 0 R]")
        .object(10, "<< /Type /Annot /Subtype /Text /Rect [20 20 30 30] /P 7 0 R >>")
        .object(11, "<< /Type /Annot /Subtype /Text /Rect [20 20 30 30] >>")
        .object(12, "<< /Fields 13 0 R >>")
        .object(13, "[]");
    const auto document = sourceOf(builder.build());
    const std::vector<PdfReference> pages{{5, 0}, {6, 0}, {7, 0}, {8, 0}};
    for (std::int64_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const auto append = PdfSignatureFieldAppend::init(invisible(testing::fieldName(), index, capacity), document);
        // Source and appended revision are joined without filling the placeholders, which is
        // enough here because the page tree does not depend on the signature's /ByteRange.
        const PdfPreparedDocument prepared(document, std::make_shared<const PdfBytes>(append.update.appendedBytes));
        PdfObjectResolver resolver(prepared.byteSource(TeskInputLimits::standard));
        const auto& page = append.page;
        ASSERT_EQ(page, pages[static_cast<std::size_t>(index)]);
        // The result is empty when the pages cannot be reused. The arguments are those of an
        // untouched tree: the root and pages read from the source, the signed page and the objects
        // this revision wrote.
        const auto reused = PdfPreparedSignature::pagesAsPrepared(resolver, append.sourcePages,
                                                                   append.sourcePageTreeRoot, page, append.update.objects);
        ASSERT_TRUE(reused);
        // Reuse must be indistinguishable from walking the tree, including the signed page's
        // extended annotations.
        EXPECT_EQ(*reused, PdfPageTree::read(resolver));
        EXPECT_NO_THROW(PdfPreparedSignature::init(append, document));

        auto nodeReplaced = append.update.objects;
        // Adds the node above the signed page to the list of written objects: 3 for the indexes 0
        // and 1, 4 for 2 and 3. Only the list changes, which shows that the decision rests on it
        // and not on the bytes.
        nodeReplaced.push_back({{index < 2 ? 3 : 4, 0}, ByteRange(), true});
        // The next page, wrapping round at the end: for index 3 this is (3 + 1) % 4 = 0, object 5.
        // The revision rewrote the signed page and not this one, so treating this one as the
        // signed page must fail.
        const PdfReference otherPage = pages[static_cast<std::size_t>((index + 1) % 4)];
        // Object 3 is a node of this tree but not its root, so pages collected from the source
        // root must not be taken over for it.
        EXPECT_FALSE(PdfPreparedSignature::pagesAsPrepared(resolver, append.sourcePages, PdfReference{3, 0}, page,
                                                           append.update.objects));
        EXPECT_FALSE(PdfPreparedSignature::pagesAsPrepared(resolver, append.sourcePages, append.sourcePageTreeRoot,
                                                           page, nodeReplaced));
        EXPECT_FALSE(PdfPreparedSignature::pagesAsPrepared(resolver, append.sourcePages, append.sourcePageTreeRoot,
                                                           otherPage, append.update.objects));
    }
}

TEST(PdfSignatureFieldAppendTest, SignatureFlagsAreCompleted) {
    // The two low bits are added and the others kept: 1 becomes 3, while 3 and 7 stay as they are.
    // A null or missing entry counts as no flags and gives 3.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/SigFlags 1", "/SigFlags 3"}, {"/SigFlags 3", "/SigFlags 3"}, {"/SigFlags 7", "/SigFlags 7"},
        {"/SigFlags null", "/SigFlags 3"}, {"", "/SigFlags 3"},
    };
    for (const auto& [flags, expected] : cases) {
        SCOPED_TRACE(flags);
        const auto document = sourceOf(simpleDocument(1, "/AcroForm << /Fields [] " + flags + " >>").build());
        const auto prepared = PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, capacity), document);
        EXPECT_NE(describeObject(prepared, 1).find(expected), std::string::npos) << describeObject(prepared, 1);
    }
}

// Preparing reads the document again to assemble the prepared bytes: a file that changed or
// got shorter since the append read it is refused.
TEST(PdfSignatureFieldAppendTest, PreparingAChangedSourceIsRefused) {
    // The original bytes are kept so that one case can write back a file of equal size with a
    // single byte changed.
    const auto original = simpleDocument(3).build();
    const struct {
        const char* label;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"appended to", [](const std::string& path) { std::ofstream(path, std::ios::app) << "%%EOF\n"; }},
        {"truncated", [](const std::string& path) { ::truncate(path.c_str(), 100); }},
        {"rewritten at the same size", [&](const std::string& path) {
             std::string other = original;
             // The replacement is chosen from two letters by what is there now, so the byte surely
             // differs. The size stays equal, which means a comparison of sizes alone would miss
             // this case.
             other[20] = other[20] == 'x' ? 'y' : 'x';
             std::ofstream(path, std::ios::trunc) << other;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // mkstemp writes the chosen name over the X characters, so the path must be a writable
        // array and not a pointer to a literal.
        char path[] = "/tmp/tesk-prepare-source-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, original.data(), original.size()), static_cast<ssize_t>(original.size()));
        ::close(fd);
        // The source is opened before the change, so it has the file's original state to compare
        // with when it is read again.
        const FileByteSource source(path, TeskInputLimits::standard);
        // The append has to succeed on the unchanged file. Only then does the refusal below come
        // from the second reading.
        auto append = PdfSignatureFieldAppend::init(invisible(testing::fieldName(), 0, capacity), source);
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a visible change of mtime
        c.change(path);
        // Stays empty if nothing is thrown, and an empty optional equals no reason, so a change
        // that goes unnoticed fails the comparison.
        std::optional<ByteSourceError::Reason> reason;
        try {
            PdfPreparedSignature::init(std::move(append), source);
        } catch (const ByteSourceError& error) {
            reason = error.reason;
        }
        // All three changes are expected to give the same reason, so truncation must be reported
        // as a changed source and not as a read error.
        EXPECT_EQ(reason, ByteSourceError::Reason::sourceChangedAfterOpen);
        ::unlink(path);
    }
}

// The prepared document reads its source again: a file changed after the preparation is
// refused before anything is published, whether or not the file's times show the change.
TEST(PdfPreparedSignatureTest, ASourceChangedAfterPreparationIsNeverPublished) {
    const auto original = simpleDocument(3).build();
    const struct {
        const char* label;
        // The changes go through the descriptor that is still open, and pwrite takes its own
        // offset, so the position left by the first write does not matter.
        std::function<void(int descriptor)> change;
    } cases[] = {
        {"one byte outside /Contents, same length",
         [&](int descriptor) {
             const char other = original[20] == 'x' ? 'y' : 'x';
             // ASSERT_EQ leaves only this lambda, which must return void for it to compile. The
             // outer test goes on even if the write fails.
             ASSERT_EQ(::pwrite(descriptor, &other, 1, 20), 1);
         }},
        {"appended to", [&](int descriptor) { ASSERT_EQ(::pwrite(descriptor, "\n", 1, static_cast<off_t>(original.size())), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char path[] = "/tmp/tesk-prepared-source-XXXXXX";
        const int descriptor = ::mkstemp(path);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, original.data(), original.size()), static_cast<ssize_t>(original.size()));
        const FileByteSource source(path, TeskInputLimits::standard);
        const auto prepared = PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, capacity), source);
        // A check before the change proves that the prepared bytes are accepted as they are, so
        // the refusals below can only come from the change.
        EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(*prepared.preparedBytes); }), "ok");
        c.change(descriptor);
        ::close(descriptor);
        // Three bytes fit the reservation of 64, so the size of the value cannot be the cause of
        // this refusal.
        EXPECT_EQ(outcome([&] { prepared.embedSignatureValue(std::vector<std::uint8_t>{1, 2, 3}); }),
                  "prepared-bytes-changed-outside-contents");
        EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(*prepared.preparedBytes); }),
                  "prepared-bytes-changed-outside-contents");
        ::unlink(path);
    }
    // A source that changes without any sign of it: only the digest can tell.
    class Changeable final : public ByteSourceBackend {
    public:
        explicit Changeable(std::string bytes) : bytes_(std::move(bytes)) {}
        ByteLength byteCount() const noexcept override { return ByteLength(static_cast<std::int64_t>(bytes_.size())); }
        const TeskInputLimits& limits() const noexcept override { return TeskInputLimits::standard; }
        // The offsets are added to the iterator without a check here, so the range must lie inside
        // the string.
        std::vector<std::uint8_t> readChecked(ByteRange range) const override {
            const auto start = bytes_.begin() + range.start().rawValue();
            return {start, start + range.length().rawValue()};
        }
        // Inverts one bit, so a second call for the same position restores the byte. The test uses
        // this to go back to the original content.
        void flip(std::size_t at) { bytes_[at] ^= 0x01; }

    private:
        std::string bytes_;
    };
    // The test keeps its own pointer to the backend so that it can alter the bytes while the
    // prepared signature reads the same object.
    const auto changeable = std::make_shared<Changeable>(original);
    const auto prepared =
        PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, capacity), ByteSource(changeable));
    // The position is 30 bytes before the end of the source. It therefore lies before the appended
    // revision and inside the first covered range, where the digest must notice it.
    changeable->flip(original.size() - 30);
    EXPECT_EQ(outcome([&] { prepared.embedSignatureValue(std::vector<std::uint8_t>{1, 2, 3}); }),
              "prepared-bytes-changed-outside-contents");
    EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(*prepared.preparedBytes); }),
              "prepared-bytes-changed-outside-contents");
    // With the byte restored, embedding works again: the earlier refusals left no mark on the
    // prepared signature, and its digest still matches.
    changeable->flip(original.size() - 30);
    EXPECT_EQ(outcome([&] { prepared.embedSignatureValue(std::vector<std::uint8_t>{1, 2, 3}); }), "ok");
}

TEST(PdfSignatureFieldAppendTest, NamesInUseAreComparedAsText) {
    // An existing field "e" + U+0301 (UTF-16BE) and a new field U+00E9: one name.
    auto document = simpleDocument(1, "/AcroForm << /Fields [9 0 R] >>");
    // FEFF marks UTF-16BE, 0065 is "e" and 0301 the combining acute accent. Compared as bytes or
    // code units this would differ from the single character U+00E9.
    document.object(9, "<< /FT /Tx /T <FEFF00650301> >>");
    const auto source = sourceOf(document.build());
    // The names are UTF-8: C3 A9 is U+00E9 and equals the existing name once composed, while C3 A8
    // is U+00E8 with the other accent. The plain "e" shows that the accent is not dropped in the
    // comparison.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {{"\xC3\xA9", "document-refused-by-preflight"}, {"e", "ok"}, {"\xC3\xA8", "ok"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The identifier is dereferenced without a check, so each name in the table must be one
        // that fromName accepts.
        const PdfSignatureFieldName name{*SignatureFieldIdentifier::fromName(c.name)};
        EXPECT_EQ(outcome([&] {
                      PdfPreparedSignature::prepare(invisible(name, 0, capacity), source);
                  }),
                  c.expected);
        // The preflight receives the same name and must agree with prepare: one finding for the
        // name in use and none for the others. The finding gives the precise reason, where prepare
        // reports only that the document was refused.
        const auto preflight = PdfPreflight::init(source, name.qualifiedName());
        EXPECT_EQ(preflight.findings.size(), c.expected == "ok" ? 0u : 1u);
        for (const auto& finding : preflight.findings) {
            EXPECT_EQ(finding.refusal->name(), "signature-field-name-already-in-use");
        }
    }
}

TEST(PdfSignatureFieldAppendTest, RefusalsOfTheAppend) {
    // Both pages refer to the same array, so adding the widget for one page would make it appear
    // on the other as well.
    auto sharedAnnots = simpleDocument(2, "", "/Annots 9 0 R");
    sharedAnnots.object(9, "[]");
    auto fieldsOfOtherPage = simpleDocument(2, "/AcroForm << /Fields 9 0 R >>");
    // A second revision gives the second page, object 4, the form's /Fields array as its
    // annotations. Signing the first page would extend that array and so put the widget on the
    // second page too.
    fieldsOfOtherPage.object(9, "[]").update().object(
        4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots 9 0 R >>");
    const auto taken = testing::fieldName().partialName.name();
    auto nameTaken = simpleDocument(1, "/AcroForm << /Fields [9 0 R] >>");
    nameTaken.object(9, "<< /FT /Tx /T (" + taken + ") >>");
    auto childNamed = simpleDocument(1, "/AcroForm << /Fields [9 0 R] >>");
    // The existing field's full name has "parent" in front of the taken part, so it does not
    // collide with a new top-level field and the case is expected to succeed.
    childNamed.object(9, "<< /T (parent) /Kids [10 0 R] >>").object(10, "<< /FT /Tx /Parent 9 0 R /T (" + taken + ") >>");
    // `byPreflight`: a refusal of the document itself, which the preflight's own run of the
    // append's checks already finds (its finding carries the reason), so the append refuses
    // the document as blocked before it writes anything.
    struct Case {
        const char* name;
        std::string pdf;
        std::int64_t page = 0;
        std::int64_t capacity = 64;
        TeskInputLimits limits = TeskInputLimits::standard;
        std::string expected;
        bool byPreflight = false;
    };
    // The capacity rule counts two digits per byte and two brackets. 33,554,431 bytes need
    // 67,108,864 characters and pass, while 33,554,432 need 67,108,866 and do not. In the same way
    // 499 bytes fill a 1000-byte allocation exactly, 2 * 499 + 2 = 1000, and leave no room for the
    // rest of the update.
    const std::vector<Case> cases = {
        {"page index -1", simpleDocument(2).build(), -1, 64, {}, "page-not-in-document"},
        {"page index equal to the count", simpleDocument(2).build(), 2, 64, {}, "page-not-in-document"},
        {"capacity 0", simpleDocument(1).build(), 0, 0, {}, "contents-reservation-not-usable"},
        {"capacity above the allocation", simpleDocument(1).build(), 0, 33554432, {}, "contents-reservation-not-usable"},
        // The largest reservation passes its own check; the writer then finds the update too large.
        {"largest capacity", simpleDocument(1).build(), 0, 33554431, {}, "staged-output-limit-exceeded"},
        // No signature fits a 1000-byte update: the preflight's own append finds it too large.
        {"largest capacity of a small allocation", simpleDocument(1).build(), 0, 499, {.maximumAllocationBytes = 1000},
         "staged-output-limit-exceeded", true},
        {"annotations shared by two pages", sharedAnnots.build(), 1, 64, {}, "annotations-array-shared-by-two-pages",
         true},
        {"/Fields is another page's /Annots", fieldsOfOtherPage.build(), 0, 64, {},
         "fields-array-is-also-page-annotations", true},
        {"top-level field of the same name", nameTaken.build(), 0, 64, {}, "signature-field-name-already-in-use",
         true},
        {"child field of the same name", childNamed.build(), 0, 64, {}, "ok"},
        {"/SigFlags -1", simpleDocument(1, "/AcroForm << /Fields [] /SigFlags -1 >>").build(), 0, 64, {},
         "invalid-value", true},
        {"/SigFlags of the wrong kind", simpleDocument(1, "/AcroForm << /Fields [] /SigFlags (3) >>").build(), 0, 64,
         {}, "wrong-object-type", true},
        {"direct /Info in the trailer", simpleDocument(1).trailerExtras("/Info << /Title (x) >>").build(), 0, 64, {},
         "unsupported-trailer-entry", true},
        {"encrypted document", simpleDocument(1).trailerExtras("/Encrypt << /Filter /Standard >>").build(), 0, 64, {},
         "document-refused-by-preflight"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits belong to the source, so prepare and the separate preflight below both work
        // under the limits of the case.
        const auto document = sourceOf(c.pdf, c.limits);
        const auto refusal = outcome([&] {
            PdfPreparedSignature::prepare(invisible(testing::fieldName(), c.page, c.capacity), document);
        });
        // The preflight is given the document and the name but neither page nor capacity, so a
        // wrong page index or an unusable reservation cannot show up in it.
        const auto preflight = PdfPreflight::init(document, testing::fieldName().qualifiedName());
        std::vector<std::string> preflightRefusals;
        for (const auto& finding : preflight.findings) {
            // A finding need not carry a refusal. Those without one are left out, as only the
            // names of refusals are compared.
            if (finding.refusal) preflightRefusals.push_back(finding.refusal->name());
        }
        if (c.byPreflight) {
            EXPECT_EQ(refusal, "document-refused-by-preflight");
            EXPECT_EQ(preflight.outcome(), PdfPreflightOutcome::block);
            // Exactly one refusal is expected, so a document that is blocked for a second reason
            // as well would fail here.
            EXPECT_EQ(preflightRefusals, std::vector<std::string>{c.expected});
        } else {
            EXPECT_EQ(refusal, c.expected);
            // The encrypted document is blocked by the preflight although its case is not marked
            // byPreflight, so it has to be exempt. For the other cases the preflight must not
            // block, which shows that the refusal came from the request or the writing.
            if (c.expected != "document-refused-by-preflight") {
                EXPECT_NE(preflight.outcome(), PdfPreflightOutcome::block);
            }
        }
    }
}

TEST(PdfSignatureFieldAppendTest, VisibleRectangleMustLieOnThePage) {
    // The crop box has a different limit on each side, so a check that mixed up the sides or used
    // another box would give wrong answers for the cases below.
    const auto document = sourceOf(simpleDocument(1, "", "/CropBox [10 20 600 780]").build());
    struct Case {
        PdfRectangle rectangle;
        std::string expected;
    };
    // With the lower x limit at 10, 9.999 is 0.001 outside and accepted, and 9.998 is 0.002
    // outside and refused. Each refused rectangle fails through one coordinate only, so every side
    // is tested by itself. The NaN case matters because comparisons with NaN are false: a test for
    // being outside would let it pass.
    const std::vector<Case> cases = {
        {{10, 20, 600, 780}, "ok"},
        {{100, 100, 300, 200}, "ok"},
        // Containment allows 0.001 points, the same rule as the placement checks.
        {{9.999, 100, 300, 200}, "ok"},
        {{100, 100, 600.001, 200}, "ok"},
        {{9.998, 100, 300, 200}, "appearance-rectangle-outside-page"},
        {{100, 19.998, 300, 200}, "appearance-rectangle-outside-page"},
        {{100, 100, 600.002, 200}, "appearance-rectangle-outside-page"},
        {{100, 100, 300, 780.002}, "appearance-rectangle-outside-page"},
        {{std::nan(""), 100, 300, 200}, "appearance-rectangle-outside-page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rectangle.minX);
        EXPECT_EQ(outcome([&] {
                      const auto prepared = PdfPreparedSignature::prepare({.name = testing::fieldName(),
                                                     .appearance = testing::boxAppearance(c.rectangle),
                                                     .claimedSigningInstant = testing::claimedInstant(),
                                                     .contentsCapacityBytes = capacity},
                                                    document);
                      // The checks in this lambda run only if prepare returned. For a refused
                      // rectangle the exception leaves the lambda first, and outcome turns it into
                      // the name compared at the end.
                      EXPECT_TRUE(prepared.changes.contains(PdfApprovalChange::appearanceStreamAdded));
                      // The appearance was reserved after the field and the dictionary.
                      const auto widget = describeObject(prepared, prepared.field.number);
                      // The field has number n and the dictionary n + 1, so the appearance stream
                      // must be n + 2.
                      EXPECT_NE(widget.find("/AP <</N " + std::to_string(prepared.field.number + 2) + " 0 R>>"),
                                std::string::npos)
                          << widget;
                      // The widget is expected to carry the requested rectangle, so one that uses
                      // the tolerance is not clipped to the page box.
                      EXPECT_NE(widget.find("/Rect [" + testing::describeRectangle(c.rectangle) + "]"),
                                std::string::npos)
                          << widget;
                  }),
                  c.expected);
    }
}

TEST(PdfPreparedDocumentTest, ReadsTheSourceThenTheRevision) {
    // Ten source bytes and six revision bytes meet at offset 10. No character occurs twice, so a
    // wrong offset on either side shows in the text.
    const std::string sourceText = "0123456789";
    const std::string revisionText = "abcdef";
    const auto whole = sourceText + revisionText;
    char path[] = "/tmp/tesk-prepared-document-XXXXXX";
    const int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, sourceText.data(), sourceText.size()), static_cast<ssize_t>(sourceText.size()));
    ::close(descriptor);
    const auto revision = std::make_shared<const PdfBytes>(revisionText.begin(), revisionText.end());
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "buffer" : "file");
        // Both branches are converted to ByteSource because the conditional operator needs one
        // common type. The same cases then run over a source in memory and one read from a file.
        const PdfPreparedDocument document(inMemory ? ByteSource(sourceOf(sourceText))
                                                    : ByteSource(FileByteSource(path, TeskInputLimits::standard)),
                                           revision);
        EXPECT_EQ(document.byteCount(), ByteLength(16));
        const auto source = document.byteSource(TeskInputLimits::standard);
        // The flag says whether view can lend the bytes without a copy. A range inside the source
        // is lent only if the source is in memory, one inside the revision is lent in both runs,
        // and one that crosses offset 10 is not lent, as its parts lie in two places. The range
        // 10..16 begins on the border and belongs to the revision alone.
        const struct {
            std::int64_t start, end;
            bool lent;
        } cases[] = {{0, 10, inMemory}, {3, 7, inMemory}, {8, 12, false}, {0, 16, false}, {10, 16, true}, {12, 16, true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
            const auto range = testing::rangeOf(c.start, c.end - c.start);
            const auto expected = whole.substr(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.end - c.start));
            EXPECT_EQ(testing::textOf(source.read(range)), expected);
            const auto view = source.view(range);
            // A range that cannot be lent gives an empty view and no error, while read above still
            // returns its bytes.
            EXPECT_EQ(view.has_value(), c.lent);
            if (view) {
                EXPECT_EQ(std::string(view->begin(), view->end()), expected);
            }
        }
        std::string seen;
        const auto copy = document.copy([&](ByteOffset at, std::span<const std::uint8_t> written) {
            // Each piece must start where the previous one ended, so the callback sees the
            // document in order, with no gap and no overlap. That is what a digest taken during
            // the copy depends on.
            EXPECT_EQ(at.rawValue(), static_cast<std::int64_t>(seen.size()));
            seen.append(written.begin(), written.end());
        });
        EXPECT_EQ(testing::textOf(copy), whole);
        EXPECT_EQ(seen, whole);
        // Source and revision together have 16 bytes, one more than allowed. The limit is enforced
        // when the source is made, before anything is read from it.
        EXPECT_EQ(outcome([&] { document.byteSource({.maximumTotalBytes = 15}); }), "total-size-limit-exceeded");
    }
    ::unlink(path);
}

TEST(PdfPreparedSignatureTest, SlotWidthFollowsTheLimits) {
    // A slot must hold the largest offset the limits allow, since the numbers are filled in later
    // without moving other bytes.
    EXPECT_EQ(PdfPreparedSignature::slotDigitsForLimits(TeskInputLimits::standard), 9);
    // The value is capped at 2147483647, which has ten digits, so even an unlimited size does not
    // give wider slots.
    EXPECT_EQ(PdfPreparedSignature::slotDigitsForLimits({.maximumTotalBytes = UINT64_MAX}), 10);
    EXPECT_EQ(PdfPreparedSignature::maximumByteRangeValue({.maximumTotalBytes = UINT64_MAX}), 2147483647u);
    // A limit of zero still needs one digit, because the number 0 has to be written.
    EXPECT_EQ(PdfPreparedSignature::slotDigitsForLimits({.maximumTotalBytes = 0}), 1);
}

TEST(PdfPreparedSignatureTest, EmbeddingFillsTheReservation) {
    const auto document = sourceOf(simpleDocument(1).build());
    const auto prepared = PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, 4), document);
    // The contents range includes both angle brackets, so a reservation of 4 bytes gives a text of
    // 10 characters.
    const auto contentsText = [&](const PdfBytes& bytes) {
        return std::string(bytes.begin() + prepared.contents.start().rawValue(),
                           bytes.begin() + prepared.contents.end().rawValue());
    };
    EXPECT_EQ(contentsText(prepared.preparedBytes->copy()), "<00000000>");
    // Three bytes take six of the eight digits and the rest stays zero. The next value fills the
    // reservation completely, and five bytes are refused rather than cut off.
    EXPECT_EQ(contentsText(prepared.embedSignatureValue(std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF})), "<ABCDEF00>");
    EXPECT_EQ(contentsText(prepared.embedSignatureValue(std::vector<std::uint8_t>{1, 2, 3, 0xFF})), "<010203FF>");
    EXPECT_EQ(outcome([&] { prepared.embedSignatureValue(std::vector<std::uint8_t>(5, 1)); }),
              "signature-value-larger-than-reservation");
    // The record is unchanged and the shared source gives the same bytes as the copy.
    EXPECT_EQ(contentsText(prepared.preparedBytes->copy()), "<00000000>");
    const std::vector<std::uint8_t> value{0xAB, 0xCD, 0xEF};
    // The source with the embedded value and the complete copy are two ways to the same document,
    // so reading the whole source must give the copy byte for byte.
    const auto source = prepared.signedDocumentSource(value);
    const auto copy = prepared.embedSignatureValue(value);
    EXPECT_EQ(source.read(source.fullRange()), copy);
    // The buffer has the document's full size before the call, as readInto fills a given span and
    // cannot enlarge it.
    std::vector<std::uint8_t> buffer(copy.size());
    source.readInto(source.fullRange(), buffer);
    EXPECT_EQ(buffer, copy);
    // The covered ranges are lent straight from the prepared buffer and digest as signed.
    EXPECT_EQ(Sha256Fingerprint::fromRawBytes(source.sha256Digest(prepared.coveredRanges)), prepared.bytesToSignSha256);
    EXPECT_EQ(outcome([&] { prepared.signedDocumentSource(std::vector<std::uint8_t>(5, 1)); }),
              "signature-value-larger-than-reservation");
}

// The first embedding publishes the source's bytes read and digested at preparation, so it
// reads nothing of a source that vouches for them; a later one reads the source again, and a
// source that cannot vouch is always read again, digested as it is copied. Every way gives
// the same document.
TEST(PdfPreparedSignatureTest, TheFirstEmbeddingPublishesTheBytesDigestedAtPreparation) {
    // Counts the bytes requested from it and lets the test choose whether it vouches for being
    // unchanged, so the number of reading passes becomes visible.
    class Counted final : public ByteSourceBackend {
    public:
        Counted(std::string bytes, bool vouches) : bytes_(std::move(bytes)), vouches_(vouches) {}
        ByteLength byteCount() const noexcept override { return ByteLength(static_cast<std::int64_t>(bytes_.size())); }
        const TeskInputLimits& limits() const noexcept override { return TeskInputLimits::standard; }
        std::vector<std::uint8_t> readChecked(ByteRange range) const override {
            read += static_cast<std::size_t>(range.length().rawValue());
            const auto start = bytes_.begin() + range.start().rawValue();
            return {start, start + range.length().rawValue()};
        }
        bool vouchesUnchanged() const noexcept override { return vouches_; }
        // Mutable because readChecked is const and still has to count, and atomic so that the
        // count stays right if reads come from several threads.
        mutable std::atomic<std::size_t> read{0};

    private:
        std::string bytes_;
        bool vouches_;
    };
    const auto original = simpleDocument(3).build();
    const std::vector<std::uint8_t> value{0xAB, 0xCD, 0xEF};
    // Keeps the result of the first round for the second. In the first round value_or falls back
    // to the new result, so the comparison only says something from the second round on.
    std::optional<PdfBytes> published;
    for (const bool vouches : {true, false}) {
        SCOPED_TRACE(vouches ? "vouches" : "cannot vouch");
        const auto counted = std::make_shared<Counted>(original, vouches);
        const auto prepared =
            PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, capacity), ByteSource(counted));
        // Preparing has read the source already, so the counter is reset to measure the embedding
        // alone.
        counted->read = 0;
        const auto first = prepared.embedSignatureValue(value);
        // A source that cannot vouch is read exactly once in full. Checking the digest in a pass
        // of its own before copying would count twice the size.
        EXPECT_EQ(counted->read, vouches ? 0 : original.size());
        counted->read = 0;
        // The copy is made after the first embedding, so it has no retained source bytes to
        // publish. It reads the source once in full, even where the source vouches, and must give
        // the same document.
        const auto copy = prepared;
        EXPECT_EQ(copy.embedSignatureValue(value), first);
        EXPECT_EQ(counted->read, original.size());
        const auto source = prepared.signedDocumentSource(value);
        EXPECT_EQ(source.read(source.fullRange()), first);
        EXPECT_EQ(published.value_or(first), first);
        published = first;
    }
}

TEST(PdfPreparedSignatureTest, AnyChangeOutsideContentsIsCaught) {
    const auto document = sourceOf(simpleDocument(1).build());
    const auto prepared = PdfPreparedSignature::prepare(invisible(testing::fieldName(), 0, 8), document);
    const auto prepared_bytes = prepared.preparedBytes->copy();
    EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(prepared_bytes); }), "ok");
    auto lowerCase = prepared_bytes;
    // The first digit after the bracket becomes a lower-case "a". Any hexadecimal digit is
    // accepted inside the reservation, although embedding itself writes upper case.
    lowerCase[static_cast<std::size_t>(prepared.contents.start().rawValue()) + 1] = 'a';
    EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(lowerCase); }), "ok");

    // One changed byte anywhere outside the hexadecimal digits.
    const auto first = static_cast<std::size_t>(prepared.contents.start().rawValue());
    // The range's end is exclusive, so one less is the index of the closing bracket, as first is
    // that of the opening one.
    const auto last = static_cast<std::size_t>(prepared.contents.end().rawValue()) - 1;
    std::size_t caught = 0;
    for (std::size_t i = 0; i < prepared_bytes.size(); ++i) {
        // Only positions strictly between the brackets are skipped. The brackets themselves are
        // covered by the check and must be caught when changed.
        if (i > first && i < last) {
            continue;
        }
        auto changed = prepared_bytes;
        // Inverting one bit guarantees a different byte at every position, whatever its value was.
        changed[i] ^= 0x01;
        caught += outcome([&] { prepared.verifyUnchangedOutsideContents(changed); }) ==
                  "prepared-bytes-changed-outside-contents";
    }
    // A reservation of 8 bytes has 16 digits, which is last - first - 1, and every other position
    // must have been caught. Counting instead of checking in the loop gives one failure message at
    // most.
    EXPECT_EQ(caught, prepared_bytes.size() - (last - first - 1));

    auto notHex = prepared_bytes;
    // Replaces a digit by a letter that is not hexadecimal. The place is free to change, but not
    // to a character that would break the string.
    notHex[first + 3] = 'G';
    auto appended = prepared_bytes;
    appended.push_back('\n');
    auto shortened = prepared_bytes;
    shortened.pop_back();
    // The other two cases change the length by one byte in each direction. All bytes they have in
    // common with the prepared document are equal, so the length itself must be checked.
    for (const auto* bytes : {&notHex, &appended, &shortened}) {
        EXPECT_EQ(outcome([&] { prepared.verifyUnchangedOutsideContents(*bytes); }),
                  "prepared-bytes-changed-outside-contents");
    }
}

TEST(PdfPreparedSignatureTest, UpdateOfAnotherDocumentIsRefused) {
    const auto document = sourceOf(simpleDocument(1).build());
    // The update was computed for the one-page document, and its offsets and object numbers hold
    // only after exactly those bytes. Joined to another source they would point to wrong places.
    const auto append = PdfSignatureFieldAppend::init(invisible(testing::fieldName(), 0, capacity), document);
    EXPECT_EQ(outcome([&] { PdfPreparedSignature::init(append, sourceOf(simpleDocument(2).build())); }),
              "pdf-prepared-source");
}

TEST(PdfPreparedSignatureTest, PlaceholdersNotAsWrittenAreRefused) {
    const auto document = sourceOf(simpleDocument(1).build());
    const auto append = PdfSignatureFieldAppend::init(invisible(testing::fieldName(), 0, capacity), document);
    // Replaces the first occurrence of `from` in the appended revision by `to`, of the same length.
    const auto tampered = [&](std::string_view from, std::string_view to) {
        auto copy = append;
        auto& bytes = copy.update.appendedBytes;
        // The search covers only the appended bytes, not the source, and stops at the first match,
        // so the text given must first occur at the intended place.
        const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        EXPECT_NE(at, bytes.end()) << from;
        // Overwrites in place. With texts of equal length the offsets recorded in the update still
        // hold, and the check under test is the one that refuses.
        std::copy(to.begin(), to.end(), at);
        return copy;
    };
    struct Case {
        const char* name;
        PdfSignatureFieldAppend append;
        std::string expected;
    };
    auto otherDigits = append;
    // Here the record is altered and not the bytes: it claims eight digits where nine were
    // written, so the expected placeholder is not found in the revision.
    otherDigits.byteRangeSlotDigits = 8;
    auto otherCapacity = append;
    // The record claims 63 reserved bytes where 64 were written, so the closing bracket is two
    // characters later than it says.
    otherCapacity.contentsCapacityBytes = capacity - 1;
    auto notTheDictionary = append;
    // The field is an object of the revision, but its dictionary has no /ByteRange, so there is no
    // placeholder to fill.
    notTheDictionary.signatureDictionary = append.field;
    // The unaltered append comes first to show that the later refusals are due to the alterations.
    // In the last case both placeholders are still intact, so the changed /SubFilter gets past
    // their checks and is found only as a revision that is not as written.
    const std::vector<Case> cases = {
        {"as written", append, "ok"},
        {"slot width not as written", otherDigits, "byte-range-placeholder-not-as-written"},
        {"a slot that is not 0", tampered("[000000000", "[000000001"), "byte-range-placeholder-not-as-written"},
        {"dictionary without /ByteRange", notTheDictionary, "byte-range-placeholder-not-as-written"},
        {"capacity not as written", otherCapacity, "contents-placeholder-not-as-written"},
        {"contents that are not zero", tampered("<0000", "<0100"), "contents-placeholder-not-as-written"},
        {"an unknown /SubFilter", tampered("/ETSI.CAdES.detached", "/ETSI.CAdES.detacheX"),
         "prepared-revision-not-as-written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { PdfPreparedSignature::init(c.append, document); }), c.expected);
    }
}

} // namespace
} // namespace tesk
