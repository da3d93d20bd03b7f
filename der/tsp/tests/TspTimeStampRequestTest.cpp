/*
 * Pins down how a time-stamp request is built and written as DER, from digest and nonce up to the
 * finished bytes. Tables first run the imprint and nonce rules through tspOutcome, where an empty
 * result means accepted and a string names the error. The request tests then join the same parts
 * and compare the output with hand-written hex. Where nonce bytes must be predictable, a scripted
 * generator takes the place of the system source.
 */
#include "der/tsp/TspTimeStampRequest.hpp"
#include "der/tsp/tests/TspTestParts.hpp"
#include "der/tsp/TspTstInfo.hpp"

#include <unordered_set>

namespace tesk {
namespace {

using namespace tesk::test;
using D = DerDigestAlgorithm;
using T = TspError::Reason;

// Replays fixed draws, then counts on from the last one.
class ScriptedGenerator final : public TeskRandomNumberGenerator {
public:
    explicit ScriptedGenerator(std::vector<std::uint64_t> draws) : draws_(std::move(draws)) {}
    // The script doesn't touch last_, so the first value after it runs out is 0x1001, whatever the
    // last scripted draw was. Scripted or not, each call raises count, which lets a test assert
    // how many draws were used.
    std::uint64_t nextUInt64() override {
        ++count;
        return index_ < draws_.size() ? draws_[index_++] : ++last_;
    }
    std::size_t count = 0;

private:
    std::vector<std::uint64_t> draws_;
    std::size_t index_ = 0;
    std::uint64_t last_ = 0x1000;
};

// Consecutive bytes A0, A1, A2 and so on make a shifted, swapped or cut digest show up in a byte
// comparison.
Bytes digestOf(std::size_t length) {
    Bytes digest(length);
    for (std::size_t i = 0; i < length; ++i) {
        digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return digest;
}

TEST(TspError, CodesAndMessage) {
    const auto cases = allCases<TspError::Reason>();
    ASSERT_EQ(cases.size(), 10u);
    EXPECT_EQ(cases.front(), T::invalidNonce);
    EXPECT_EQ(cases.back(), T::limitExceeded);
    EXPECT_EQ(std::string(TspError(T::invalidNonce).what()), "timestamp.tsp-invalid-nonce");
    EXPECT_EQ(fromRawValue<TspError::Reason>("tsp-malformed-tst-info"), T::malformedTstInfo);
    EXPECT_EQ(fromRawValue<TspError::Reason>("TSP-MALFORMED-TST-INFO"), std::nullopt);
    EXPECT_EQ(fromRawValue<TspError::Reason>(""), std::nullopt);
    EXPECT_EQ(TspError(T::tokenMissing).userMessage(),
              "A time-stamp answer could not be used. The signature stays without trusted time.");
    EXPECT_EQ(TspError(T::tokenMissing), TspError(T::tokenMissing));
    EXPECT_TRUE(TspError(T::tokenMissing).diagnosticFields().empty());
}

TEST(TspMessageImprint, DigestLengthMustMatchTheAlgorithm) {
    struct Case {
        D digest;
        std::size_t length;
        bool accepted;
    };
    // 31 and 33 sit on both sides of the 32 that SHA-256 needs. The 32 under SHA-384 and 48 under
    // SHA-512 fit another algorithm, so a check against a plain list of lengths would let them
    // through.
    for (const Case& c : std::initializer_list<Case>{{D::sha256, 32, true},  {D::sha256, 31, false},
                                                     {D::sha256, 33, false}, {D::sha384, 32, false},
                                                     {D::sha384, 48, true},  {D::sha512, 64, true},
                                                     {D::sha512, 48, false}, {D::sha256, 0, false}}) {
        SCOPED_TRACE(std::string(rawValue(c.digest)) + " " + std::to_string(c.length));
        EXPECT_EQ(tspOutcome([&] { TspMessageImprint(c.digest, digestOf(c.length)); }),
                  c.accepted ? std::nullopt : std::optional(code(T::invalidImprint)));
    }
}

TEST(TspMessageImprint, ReaderTable) {
    const Bytes digest = tlv(0x04, Bytes(32, 0x11));
    struct Case {
        const char* name;
        Bytes input;
        std::optional<std::string> expected;
    };
    // A wrong outer tag keeps the DER reader's own code, while a wrong element count, type or
    // digest length inside becomes invalidImprint. The SHA-1 row carries a proper 20-byte digest,
    // so its refusal can only come from the algorithm.
    const std::vector<Case> cases = {
        {"sha-256", tlv(0x30, concat({sha256Identifier(), digest})), std::nullopt},
        {"sha-256 with NULL parameters", tlv(0x30, concat({hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"), digest})),
         std::nullopt},
        {"not a SEQUENCE", tlv(0x31, concat({sha256Identifier(), digest})), code(DerCanonicalError::Reason::unexpectedTag)},
        {"third element", tlv(0x30, concat({sha256Identifier(), digest, hex("05 00")})), code(T::invalidImprint)},
        {"one element", tlv(0x30, sha256Identifier()), code(T::invalidImprint)},
        {"sha-1", tlv(0x30, concat({hex("30 07 06 05 2B 0E 03 02 1A"), tlv(0x04, Bytes(20, 1))})),
         code(DerAlgorithmError::Reason::unsupportedAlgorithm)},
        {"signature algorithm", tlv(0x30, concat({ecdsaSha256Identifier(), digest})), code(T::invalidImprint)},
        {"bare RSA", tlv(0x30, concat({rsaEncryptionIdentifier(), digest})), code(T::invalidImprint)},
        {"INTEGER instead of OCTET STRING", tlv(0x30, concat({sha256Identifier(), tlv(0x02, Bytes(32, 0x11))})),
         code(T::invalidImprint)},
        {"constructed OCTET STRING", tlv(0x30, concat({sha256Identifier(), tlv(0x24, digest)})), code(T::invalidImprint)},
        {"48 bytes under sha-256", tlv(0x30, concat({sha256Identifier(), tlv(0x04, Bytes(48, 0x11))})),
         code(T::invalidImprint)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tspOutcome([&] { TspMessageImprint::decode(derParseRoot(c.input)); }), c.expected);
    }
}

TEST(TspMessageImprint, MatchesIgnoresParametersWhileEqualityDoesNot) {
    const Bytes digest = tlv(0x04, Bytes(32, 0x11));
    const Bytes absent = tlv(0x30, concat({sha256Identifier(), digest}));
    // Same algorithm with an explicit NULL: the identifier grows from 30 0B to 30 0D by the bytes
    // 05 00. The two spellings must stay distinct for re-encoding, yet count as one imprint for
    // matches.
    const Bytes null = tlv(0x30, concat({hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"), digest}));
    const auto a = TspMessageImprint::decode(derParseRoot(absent));
    const auto b = TspMessageImprint::decode(derParseRoot(null));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.matches(b));
    EXPECT_EQ(a, TspMessageImprint(D::sha256, Bytes(32, 0x11)));
    EXPECT_FALSE(a.matches(TspMessageImprint(D::sha256, Bytes(32, 0x12))));
    // What is read back writes the same bytes.
    EXPECT_EQ(derEncoded([&](DerWriter& w) { b.serialize(w); }), null);
    EXPECT_EQ(textOf(a), "TspMessageImprint(algorithm: sha-256, hashedMessage: redacted)");
}

TEST(TspNonce, ValidationTable) {
    struct Case {
        std::size_t length;
        std::uint8_t first;
        bool accepted;
    };
    // The lower bound is 128 significant bits, not 16 bytes: 16 bytes starting with 7F hold 127
    // bits and fail, starting with 80 they hold 128 and pass. The upper bound is 32 bytes, and a
    // leading 00 is refused even where the length fits.
    for (const Case& c : std::initializer_list<Case>{{15, 0xFF, false}, {16, 0x7F, false}, {16, 0x80, true},
                                                     {17, 0x01, true},  {20, 0x00, false}, {32, 0x01, true},
                                                     {32, 0x00, false}, {33, 0x01, false}, {0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, first " + std::to_string(c.first));
        Bytes magnitude(c.length, 0x33);
        if (!magnitude.empty()) {
            magnitude[0] = c.first;
        }
        // Braces matter here: TspNonce(magnitude); would be parsed as the declaration of a new
        // variable called magnitude, and the bytes would not reach the constructor.
        EXPECT_EQ(tspOutcome([&] { TspNonce{magnitude}; }),
                  c.accepted ? std::nullopt : std::optional(code(T::invalidNonce)));
    }
    EXPECT_EQ(textOf(TspNonce(Bytes(20, 0x44))), "TspNonce(20 octets, redacted)");
}

TEST(TspNonce, GenerationTakesLowBytesAndRedrawsALeadingZero) {
    // Draws whose low bytes are 00, 00, then 0x9C..: the first two are replaced by later draws.
    std::vector<std::uint64_t> draws;
    // Only the low byte is 00 while the other seven are set, so a zero test on the whole draw
    // would leave a leading zero in the nonce.
    draws.push_back(0xFFFFFFFFFFFFFF00ull);
    for (std::uint64_t i = 1; i < 20; ++i) {
        draws.push_back(0xABCD000000000000ull | i);
    }
    draws.push_back(0x1200); // redraw: low byte still 00
    draws.push_back(0x77);   // redraw: accepted
    ScriptedGenerator generator(draws);
    const auto nonce = TspNonce::generate(generator);
    // The first 20 draws give 00 01 02 up to 13. Only the first byte is then drawn again, 0x1200
    // giving 00 and 0x77 giving 77, which makes 22 draws; starting the whole nonce over would take
    // at least 40.
    Bytes expected{0x77};
    for (std::uint8_t i = 1; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(nonce.magnitude(), expected);
    EXPECT_EQ(generator.count, 22u);

    // The system source: always 20 bytes, non-zero first, and never the same twice.
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto n = TspNonce::generate();
        ASSERT_EQ(n.magnitude().size(), 20u);
        ASSERT_NE(n.magnitude()[0], 0);
        EXPECT_TRUE(seen.insert(toHex(n.magnitude())).second);
    }
}

// The lengths, traced: the imprint holds 13 bytes of algorithm and 34 of digest, 47 or 2F. The
// request holds 3 for the version, 49 for the imprint with its header, 22 for the nonce and 3 for
// the closing TRUE, 77 or 4D.
TEST(TspTimeStampRequest, WorkedExampleByteForByte) {
    const Bytes digest = digestOf(32);
    Bytes nonce(20);
    for (std::size_t i = 0; i < nonce.size(); ++i) {
        nonce[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    const TspTimeStampRequest request{TspMessageImprint(D::sha256, digest), std::nullopt, TspNonce(nonce)};
    const Bytes bytes = request.encode();
    EXPECT_EQ(bytes.size(), 79u);
    EXPECT_EQ(bytes, concat({hex("30 4D 02 01 01 30 2F 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 20"), digest,
                             hex("02 14"), nonce, hex("01 01 FF")}));

    // A first nonce byte with its top bit set gains a sign octet.
    Bytes high = nonce;
    // A DER INTEGER that starts with 80 or more would read as negative; the extra 00 raises its
    // length to 15 and the outer length to 4E.
    high[0] = 0x80;
    const Bytes withSign = TspTimeStampRequest{request.messageImprint, std::nullopt, TspNonce(high)}.encode();
    EXPECT_EQ(withSign, concat({hex("30 4E 02 01 01 30 2F 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 20"), digest,
                                hex("02 15 00"), high, hex("01 01 FF")}));

    // SHA-384 and SHA-512 grow the imprint by 16 and 32; a policy sits between imprint and nonce.
    const Bytes d384 = digestOf(48);
    EXPECT_EQ(TspTimeStampRequest({D::sha384, d384}, std::nullopt, TspNonce(nonce)).encode(),
              concat({hex("30 5D 02 01 01 30 3F 30 0B 06 09 60 86 48 01 65 03 04 02 02 04 30"), d384, hex("02 14"),
                      nonce, hex("01 01 FF")}));
    const Bytes d512 = digestOf(64);
    // The first two arcs share one byte, 1 * 40 + 2 = 2A, so the policy takes 7 bytes with its
    // header. The content comes to 3 + 81 + 7 + 22 + 3 = 116 or 74, still short enough for a
    // one-byte length.
    EXPECT_EQ(TspTimeStampRequest({D::sha512, d512}, DerOid::fromArcs({1, 2, 3, 4, 5, 6}), TspNonce(nonce)).encode(),
              concat({hex("30 74 02 01 01 30 4F 30 0B 06 09 60 86 48 01 65 03 04 02 03 04 40"), d512,
                      hex("06 05 2A 03 04 05 06 02 14"), nonce, hex("01 01 FF")}));
}

TEST(TspTimeStampRequest, GeneratedNonceInTheEncoding) {
    // Injected draws: the low bytes are 0x81, 0x82, ...: the nonce needs a sign octet.
    std::vector<std::uint64_t> draws;
    // The low bytes run from 81 to 94, none of them 00, so no redraw takes place.
    for (std::uint64_t i = 0; i < 20; ++i) {
        draws.push_back(0x5500 + 0x81 + i);
    }
    ScriptedGenerator generator(draws);
    const TspTimeStampRequest request{{D::sha256, digestOf(32)}, std::nullopt, TspNonce::generate(generator)};
    const Bytes bytes = request.encode();
    ASSERT_EQ(bytes.size(), 80u);
    // The nonce starts at offset 54: outer header 2, version 3, imprint 49. The size check above
    // is an ASSERT because a short encoding would let these iterators run past the end.
    EXPECT_EQ(Bytes(bytes.begin() + 54, bytes.begin() + 58), hex("02 15 00 81"));
}

TEST(TspTimeStampRequest, ValueSemanticsAndText) {
    const TspTimeStampRequest a{{D::sha384, digestOf(48)}, std::nullopt, TspNonce(Bytes(20, 0x44))};
    TspTimeStampRequest b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(derHashValue(a), derHashValue(b));
    b.requestPolicy = DerOid::fromArcs({1, 2, 3, 4, 1});
    EXPECT_NE(a, b);
    // A hash function doesn't promise this for unequal values in general; here it shows that the
    // policy goes into the hash.
    EXPECT_NE(derHashValue(a), derHashValue(b));
    EXPECT_EQ(textOf(a), "TspTimeStampRequest(imprint: sha-384, policy: tsa-default, nonce: redacted)");
    EXPECT_EQ(textOf(b), "TspTimeStampRequest(imprint: sha-384, policy: 1.2.3.4.1, nonce: redacted)");
}

TEST(TspTimeStampRequest, MagnitudeIntegerContent) {
    struct Case {
        const char* magnitude;
        const char* content;
    };
    // Leading zeros are dropped first, then a single 00 goes back in if the top bit is set: 00 00
    // 80 becomes 80 and then 00 80. Empty and all-zero input both end as one 00, since an INTEGER
    // needs at least one content byte.
    for (const Case& c : std::initializer_list<Case>{{"", "00"}, {"05", "05"}, {"00 00 05", "05"}, {"00 00 80", "00 80"},
                                                     {"00 00", "00"}, {"80", "00 80"}, {"7F FF", "7F FF"},
                                                     {"00 7F", "7F"}, {"FF 01", "00 FF 01"}}) {
        SCOPED_TRACE(c.magnitude);
        DerWriter writer;
        serializeMagnitudeInteger(writer, hex(c.magnitude));
        EXPECT_EQ(writer.bytes(), hex(c.content));
    }
}

} // namespace
} // namespace tesk
