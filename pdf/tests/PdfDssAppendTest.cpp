// The document security store append: a new store, merging with an existing one, the
// refusals, and the bounded reading of a hostile store.

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "pdf/write/PdfDssAppend.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

namespace tesk {
namespace {

using testing::describe;
using testing::outcome;
using testing::simpleDocument;
using testing::sourceOf;

// The store accepts a VRI key only as 40 upper-case hex digits. This one fits, and the refusal
// cases derive keys of 39 and 41 characters from it.
const std::string vriKey = "0123456789ABCDEF0123456789ABCDEF01234567";
const PdfBytes certificate = testing::bytesOf("certificate DER");
const PdfBytes otherCertificate = testing::bytesOf("other certificate DER");
const PdfBytes crl = testing::bytesOf("CRL DER");

// compressBound gives the worst-case size for the buffer. compress then overwrites length with the
// size really used, so both /Length and the copied range stop there and leave out the unused tail.
std::string flateStream(std::string_view body) {
    std::vector<Bytef> compressed(compressBound(body.size()));
    uLongf length = compressed.size();
    compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return "<< /Filter /FlateDecode /Length " + std::to_string(length) + " >>\nstream\n" +
           std::string(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(length)) +
           "\nendstream";
}

// /Length counts only the body. The line breaks after "stream" and before "endstream" lie outside
// it.
std::string plainStream(std::string_view body) {
    return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + std::string(body) + "\nendstream";
}

// Parses the finished output from scratch, so the expectations see what a reader of the written
// file would find.
std::string describeObject(const PdfDssAppend& dss, const PdfReference& reference) {
    PdfObjectResolver resolver(DataByteSource(dss.update.outputBytes(), TeskInputLimits::standard));
    return describe(resolver.resolve(reference).object.object);
}

// Returns the raw bytes between the stream's body offsets without applying any filter. A match
// with plain certificate text therefore also shows that the new stream was written uncompressed.
std::string bodyOf(const PdfDssAppend& dss, std::int64_t number) {
    const auto output = dss.update.outputBytes();
    PdfObjectResolver resolver(DataByteSource(output, TeskInputLimits::standard));
    const auto object = resolver.resolve({number, 0});
    const auto* stream = object.object.object.stream();
    // A wrong object number gives this text instead of a null dereference, so the caller's
    // comparison fails readably.
    if (stream == nullptr) {
        return "not a stream";
    }
    return std::string(output.begin() + stream->body.start().rawValue(), output.begin() + stream->body.end().rawValue());
}

TEST(PdfDssAppendTest, NewStoreWithVriEntry) {
    const auto document = sourceOf(simpleDocument(1).build());
    // New objects are numbered in the order certificates, CRLs, store, which gives 4, 5 and 6. The
    // empty OCSP list adds neither a stream nor a key to the store.
    const auto dss = PdfDssAppend::init({certificate}, {}, {crl}, vriKey, document);
    // The document had objects 1 to 3.
    EXPECT_EQ(bodyOf(dss, 4), "certificate DER");
    EXPECT_EQ(bodyOf(dss, 5), "CRL DER");
    // The description lists keys in byte order, so /CRLs comes before /Certs because 'R' sorts
    // below 'e'.
    EXPECT_EQ(describeObject(dss, {6, 0}),
              "<</CRLs [5 0 R] /Certs [4 0 R] /VRI <</" + vriKey + " <</CRL [5 0 R] /Cert [4 0 R]>>>>>>");
    // The store takes effect only through the catalog, so object 1 has to be rewritten in the same
    // update to point at it.
    EXPECT_NE(describeObject(dss, {1, 0}).find("/DSS 6 0 R"), std::string::npos);
    EXPECT_EQ(dss.certificateStreamCount, 1);
    EXPECT_EQ(dss.ocspStreamCount, 0);
    EXPECT_EQ(dss.crlStreamCount, 1);
}

TEST(PdfDssAppendTest, RepeatedBytesAreWrittenOnce) {
    const auto document = sourceOf(simpleDocument(1).build());
    // The third certificate equals the first, so it reuses stream 4. Both the store's array and
    // the VRI entry then list 4 and 5 once each.
    const auto dss = PdfDssAppend::init({certificate, otherCertificate, certificate}, {}, {}, vriKey, document);
    EXPECT_EQ(describeObject(dss, {6, 0}), "<</Certs [4 0 R 5 0 R] /VRI <</" + vriKey + " <</Cert [4 0 R 5 0 R]>>>>>>");
    EXPECT_EQ(dss.certificateStreamCount, 2);
}

TEST(PdfDssAppendTest, ExistingStoreIsMerged) {
    // Certificates 10 (compressed) and 11, an OCSP response 12, another signature's VRI entry
    // and a /Type, all carried into the new store.
    auto builder = simpleDocument(1, "/DSS 9 0 R");
    // The store mixes a direct /Certs array with an /OCSPs array held in object 13, and the merged
    // store is expected to write both as direct arrays. Because object 10 is compressed, it can
    // match the given certificate only by its decoded bytes.
    builder.object(9, "<< /Type /DSS /Certs [10 0 R 11 0 R] /OCSPs 13 0 R /VRI << /AAAA << /Cert [10 0 R] >> >> >>")
        .object(10, flateStream("certificate DER"))
        .object(11, plainStream("old certificate"))
        .object(12, plainStream("ocsp"))
        .object(13, "[12 0 R]");
    const auto document = sourceOf(builder.build());
    // The first certificate is found again as 10 and the OCSP response as 12. The new VRI entry
    // lists just what this call passed, 10 and 14, and leaves out the old certificate 11.
    const auto dss = PdfDssAppend::init({certificate, otherCertificate}, {testing::bytesOf("ocsp")}, {}, vriKey, document);
    // Only the other certificate is new (14); the store is 15.
    EXPECT_EQ(bodyOf(dss, 14), "other certificate DER");
    EXPECT_EQ(describeObject(dss, {15, 0}), "<</Certs [10 0 R 11 0 R 14 0 R] /OCSPs [12 0 R] /Type /DSS /VRI <</" +
                                                 vriKey + " <</Cert [10 0 R 14 0 R] /OCSP [12 0 R]>> /AAAA <</Cert [10 0 R]>>>>>>");
    // The counts cover the whole merged store, not the streams added by this call: 10, 11 and 14
    // make three certificates though only one was written.
    EXPECT_EQ(dss.certificateStreamCount, 3);
    EXPECT_EQ(dss.ocspStreamCount, 1);
    EXPECT_EQ(dss.crlStreamCount, 0);

    // Nothing new and no key: still a revision with a new store equal to the old one.
    const auto again = PdfDssAppend::init({certificate}, {}, {}, std::nullopt, document);
    EXPECT_EQ(describeObject(again, {14, 0}),
              "<</Certs [10 0 R 11 0 R] /OCSPs [12 0 R] /Type /DSS /VRI <</AAAA <</Cert [10 0 R]>>>>>>");
    EXPECT_NE(describeObject(again, {1, 0}).find("/DSS 14 0 R"), std::string::npos);
}

TEST(PdfDssAppendTest, Refusals) {
    const auto plain = simpleDocument(1).build();
    // Puts the store text into the catalog. Object 10 is a valid stream to refer to, and object 11
    // exists only for cases that need a target of the wrong kind.
    const auto withStore = [](const std::string& store, const std::string& extra = "") {
        auto builder = simpleDocument(1, "/DSS " + store);
        builder.object(10, plainStream("x"));
        if (!extra.empty()) {
            builder.object(11, extra);
        }
        return builder.build();
    };
    const auto head = std::string("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached");
    // The level ends up as /P in the DocMDP transform parameters. Level 1 must stop the append,
    // while 2 and 3 let it through.
    const auto certified = [&](int level) {
        return testing::signedDocument(
                   testing::signatureDictionary(head + " /Reference [<< /TransformMethod /DocMDP /TransformParams << /P " +
                                                std::to_string(level) + " >> >>]"),
                   "", "/Perms << /DocMDP 11 0 R >>")
            .build();
    };
    // An empty key asks for no VRI entry, so those cases get past the key check and fail, or
    // succeed, on the document alone.
    struct Case {
        const char* name;
        std::vector<PdfBytes> certificates;
        std::optional<std::string> key;
        std::string pdf;
        std::string expected;
    };
    // The cases with "garbage" as the document fix the order of the checks: empty input and a bad
    // key are reported before the document is parsed. The lower-case key still has 40 characters,
    // so only its case can cause the refusal.
    const std::vector<Case> cases = {
        {"nothing to embed, even for garbage", {}, vriKey, "garbage", "dss-nothing-to-embed"},
        {"key of 39 characters", {certificate}, vriKey.substr(1), "garbage", "dss-vri-key-not-sha1-hex"},
        {"key of 41 characters", {certificate}, vriKey + "0", "garbage", "dss-vri-key-not-sha1-hex"},
        {"lower-case key", {certificate}, "0123456789abcdef0123456789ABCDEF01234567", "garbage",
         "dss-vri-key-not-sha1-hex"},
        {"/DSS not a dictionary", {certificate}, {}, withStore("5"), "dss-existing-store-unreadable"},
        {"/Certs not an array", {certificate}, {}, withStore("<< /Certs 5 >>"), "dss-existing-store-unreadable"},
        {"/Certs holds an integer", {certificate}, {}, withStore("<< /Certs [5] >>"), "dss-existing-store-unreadable"},
        {"/Certs refers to a dictionary", {certificate}, {}, withStore("<< /Certs [11 0 R] >>", "<< >>"),
         "dss-existing-store-unreadable"},
        {"/VRI not a dictionary", {certificate}, {}, withStore("<< /Certs [10 0 R] /VRI [] >>"),
         "dss-existing-store-unreadable"},
        {"indirect /VRI not a dictionary", {certificate}, {}, withStore("<< /VRI 11 0 R >>", "[]"),
         "dss-existing-store-unreadable"},
        {"certified with /P 1", {certificate}, {}, certified(1), "docmdp-forbids-further-change"},
        {"certified with /P 2", {certificate}, {}, certified(2), "ok"},
        {"certified with /P 3", {certificate}, {}, certified(3), "ok"},
        {"plain document", {certificate}, {}, plain, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // OCSP responses and CRLs stay empty here, so an empty certificate list means there is
        // nothing at all to embed.
        EXPECT_EQ(outcome([&] { PdfDssAppend::init(c.certificates, {}, {}, c.key, sourceOf(c.pdf)); }), c.expected);
    }
}

TEST(PdfDssAppendTest, HostileStoreIsDecodedWithinOneBudget) {
    // One compressed stream of 20000 bytes listed 3000 times: decoded once it fits the budget
    // of 60000 bytes; decoding every listing would need 60 MB.
    const std::string body(20000, 'z');
    // A run of one letter compresses extremely well. The high ratio limit keeps that from being
    // refused first, so the total byte budget is what gets tested.
    TeskInputLimits limits{.maximumTotalBytes = 60000, .maximumDecompressionRatio = 100000};
    std::string listing;
    for (int i = 0; i < 3000; ++i) {
        listing += "10 0 R ";
    }
    auto repeated = simpleDocument(1, "/DSS << /Certs [" + listing + "] >>");
    repeated.object(10, flateStream(body));
    const auto dss = PdfDssAppend::init({certificate}, {}, {}, std::nullopt, sourceOf(repeated.build(), limits));
    // The 3000 old listings are kept as they stand, repeats included, and the new certificate
    // makes 3001. Repeats are dropped among the given certificates, not in the existing array.
    EXPECT_EQ(dss.certificateStreamCount, 3001);

    // Three distinct streams of 20000 bytes each overrun it together.
    auto distinct = simpleDocument(1, "/DSS << /Certs [10 0 R 11 0 R 12 0 R] >>");
    // The extra last letter makes the bodies differ. Together they decode to 20000 + 20001 + 20001
    // = 60002 bytes, two more than the budget, though each one alone would fit.
    distinct.object(10, flateStream(body)).object(11, flateStream(body + "a")).object(12, flateStream(body + "b"));
    EXPECT_EQ(outcome([&] { PdfDssAppend::init({certificate}, {}, {}, std::nullopt, sourceOf(distinct.build(), limits)); }),
              "decoded-size-limit-exceeded");
}

} // namespace
} // namespace tesk
