/*
 * Tests the unsigned attribute that carries a signature timestamp. The first test needs only plain
 * DER, because making the attribute checks encoding and size but not whether the bytes are a
 * token. The fixture then sets up a local timestamp authority with openssl and fetches a real
 * token, which must survive being wrapped and read back. Reading is the stricter side: it refuses
 * further attributes and further values.
 */
#include "der/pades/PadesSignatureTimestamp.hpp"
#include "der/pades/tests/PadesTestParts.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using P = PadesAttributeError::Reason;

// A canonical DER element of about `size` bytes (not a token: the attribute maker only checks DER).
Bytes canonicalElement(std::size_t size) { return sequence({tlv(0x04, Bytes(size - 8, 0x5A))}); }

TEST(PadesSignatureTimestamp, MakingTheAttribute) {
    // 292 bytes of content plus two 4-byte headers give exactly 300.
    const Bytes element = canonicalElement(300);
    const auto attribute = PadesSignatureTimestamp::makeUnsignedAttributes(element, CmsLimits::standard);
    // The content bytes of 1.2.840.113549.1.9.16.2.14; the last three are the arcs 16, 2 and 14.
    EXPECT_EQ(attribute.type().content(), hex("2A 86 48 86 F7 0D 01 09 10 02 0E"));
    EXPECT_EQ(attribute.values(), std::vector<Bytes>{element});

    // The outer length in a longer form than needed.
    const Bytes longForm = concat({hex("30 82 00 03 04 01 00")});
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::makeUnsignedAttributes(longForm, CmsLimits::standard); }),
              code(P::malformedAttributeValue));
    // The header announces three bytes of content, but only two follow.
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::makeUnsignedAttributes(hex("30 03 04 01"), CmsLimits::standard); }),
              code(P::malformedAttributeValue));

    const Bytes big = canonicalElement(20000);
    // Valid DER that is merely too long fails with the size limit's own reason; the same element
    // passes below once the limit is raised to 32768.
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::makeUnsignedAttributes(big, CmsLimits::standard); }),
              code(CmsProfileError::Reason::elementTooLarge));
    CmsLimits wide;
    wide.maximumElementBytes = 32768;
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::makeUnsignedAttributes(big, wide); }), std::nullopt);
}

class PadesSignatureTimestampPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string fixtures = TESK_SOURCE_DIR "/der/tsp/tests/fixtures/";
        // A fatal failure in SetUp keeps the test body from running, so no test sees an empty
        // token.
        ASSERT_EQ(runCommand(fixtures + "make-tsa.sh " + folder_.path().string()), 0);
        // The digest is given directly as 64 hex digits, the 32 bytes of a SHA-256, so no signed
        // data is needed.
        ASSERT_EQ(runCommand("openssl ts -query -digest " + std::string(64, 'b') + " -sha256 -cert -out " +
                             file("query.der") + " 2>/dev/null"),
                  0);
        // With -token_out openssl writes the bare token; otherwise the file would hold a whole
        // response with its status around it.
        ASSERT_EQ(runCommand("openssl ts -reply -config " + file("tsa.cnf") + " -section tsa_full -queryfile " +
                             file("query.der") + " -token_out -out " + file("token.der") + " 2>/dev/null"),
                  0);
        token_ = readFile(file("token.der"));
    }
    std::string file(const char* name) const { return (folder_.path() / name).string(); }

    TemporaryFolder folder_;
    Bytes token_;
};

TEST_F(PadesSignatureTimestampPeer, TokenOfOpensslRoundTrips) {
    const auto attribute = PadesSignatureTimestamp::makeUnsignedAttributes(token_, CmsLimits::standard);
    const CmsAttributeSet set({attribute}, CmsLimits::standard);
    EXPECT_EQ(PadesSignatureTimestamp::readToken(set, CmsLimits::standard), TspTimeStampToken(token_, CmsLimits::standard));

    // The timestamp beside it is valid, so the refusal comes from the second attribute type alone.
    const auto counterSignature = CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 6}), {hex("30 00")}, CmsLimits::standard);
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::readToken(CmsAttributeSet({attribute, counterSignature}, CmsLimits::standard),
                                                               CmsLimits::standard); }),
              code(P::unapprovedSignedAttribute));
    // Built directly, because makeUnsignedAttributes takes a single token. The second value is no
    // token, yet the reported reason is the number of values.
    const CmsAttribute twoTokens(PadesSignatureTimestamp::attributeType(), {token_, canonicalElement(100)}, CmsLimits::standard);
    EXPECT_EQ(outcome([&] { PadesSignatureTimestamp::readToken(CmsAttributeSet({twoTokens}, CmsLimits::standard), CmsLimits::standard); }),
              code(P::attributeWithMultipleValues));
}

} // namespace
} // namespace tesk
