/*
 * Checks the reader for time-stamp tokens, a CMS ContentInfo around SignedData that carries a
 * TSTInfo. TokenParts supplies a valid token whose pieces can be swapped before encoding, so a
 * case departs from a good token in a known way. The tests cover the values read from a good
 * token, the error for a malformed one, the size cap and the helper that reads bounded sets. Since
 * a token can be wrong in several places at once, some cases also fix the order of the checks.
 */
#include "der/tsp/TspTimeStampToken.hpp"
#include "der/tsp/tests/TspTestParts.hpp"

#include <functional>

namespace tesk {
namespace {

using namespace tesk::test;
using T = TspError::Reason;
using R = DerCanonicalError::Reason;
using P = CmsProfileError::Reason;

std::optional<std::string> readOutcome(const Bytes& bytes, const CmsLimits& limits = CmsLimits::standard) {
    return tspOutcome([&] { TspTimeStampToken(bytes, limits); });
}

// Seeds count up from 1, so the certificates differ and their order can be checked; past 255 the
// cast would repeat values. A0 is the constructed [0] around the members, and a count of 0 gives
// A0 00.
Bytes certificates(std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, testCertificate(static_cast<std::uint8_t>(i + 1))});
    }
    return tlv(0xA0, all);
}

// Gives bare members without an enclosing tag or length; the caller wraps them.
Bytes repeated(const Bytes& element, std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, element});
    }
    return all;
}

TEST(TspTimeStampToken, ReadsTheProfile) {
    TokenParts parts;
    parts.certificates = certificates(2);
    const Bytes bytes = parts.encode();
    const TspTimeStampToken token(bytes, CmsLimits::standard);
    EXPECT_EQ(token.derBytes(), bytes);
    EXPECT_EQ(token.digestAlgorithms(), std::vector{DerAlgorithmIdentifier(DerDigestAlgorithm::sha256)});
    ASSERT_EQ(token.certificates().size(), 2u);
    EXPECT_EQ(token.certificates()[0].derBytes(), testCertificate(1));
    EXPECT_EQ(token.certificates()[1].derBytes(), testCertificate(2));
    EXPECT_TRUE(token.signerInfo().signedAttributes().has_value());
    // These are the bytes inside the OCTET STRING, without its header; parsing them separately
    // must give the same TSTInfo.
    EXPECT_EQ(token.tstInfoDerBytes(), TstInfoParts{}.encode());
    EXPECT_EQ(token.tstInfo(), TspTstInfo(TstInfoParts{}.encode(), CmsLimits::standard));

    const TspTimeStampToken again(bytes, CmsLimits::standard);
    EXPECT_EQ(token, again);
    EXPECT_EQ(derHashValue(token), derHashValue(again));
    // Only the certificates were changed in parts, so this shows that they take part in equality.
    EXPECT_NE(token, TspTimeStampToken(TokenParts{}.encode(), CmsLimits::standard));

    const std::string text = textOf(token);
    EXPECT_EQ(text, "TspTimeStampToken(" + std::to_string(bytes.size()) +
                        " bytes, certificates: 2, TspTstInfo(policy: 1.2.3.4, imprint: sha-256, "
                        "genTime: 2026-12-12T21:37:05Z, ordering: false))");
}

// The codes tell which layer refuses: R for the DER form, P for general CMS rules, T for what a
// time-stamp token adds. The id-data OID thus gives P::unsupportedContentType as the outer type,
// but T::unexpectedTokenContent as the type of the encapsulated content.
TEST(TspTimeStampToken, ReaderTable) {
    // Here the second argument plus 32 gives the encoded size. The two rows at the certificate
    // limit depend on this, so it is checked before the table is built.
    ASSERT_EQ(testCertificate(1, 16384 - 32).size(), 16384u);
    const Bytes signerInfo = SignerInfoParts{}.encode();
    const Bytes encapsulatedTstInfo = TokenParts{}.encapsulated;
    struct Case {
        const char* name;
        // Called only when the row runs, so the large tokens don't all exist at once.
        std::function<Bytes()> input;
        std::optional<std::string> expected;
    };
    // Each call of the returned closure starts from fresh TokenParts, so rows can't affect each
    // other. The change is captured by value because the parameter is gone by the time the row
    // runs; signerInfo may be captured by reference, as it outlives the loop.
    auto with = [](std::function<void(TokenParts&)> change) {
        return [change] {
            TokenParts parts;
            change(parts);
            return parts.encode();
        };
    };
    // Rows with two faults fix the order of checks. Seven elements with a bad version give
    // unexpectedTokenContent, so the count comes before the version. Missing certificates win over
    // crls that are present. A malformed second signerInfo gives malformedValue, so both are
    // decoded before their number is judged. A detached TSTInfo with an empty signerInfos set
    // fails on the signerInfos first.
    const std::vector<Case> cases = {
        {"root a SET", [] { auto b = TokenParts{}.encode(); b[0] = 0x31; return b; }, code(R::unexpectedTag)},
        {"ContentInfo with a third element",
         [] { TokenParts p; return tlv(0x30, concat({p.contentType, tlv(0xA0, p.signedData()), hex("05 00")})); },
         code(T::unexpectedTokenContent)},
        {"id-data content type", with([](TokenParts& p) { p.contentType = hex("06 09 2A 86 48 86 F7 0D 01 07 01"); }),
         code(P::unsupportedContentType)},
        {"content type not an OID", with([](TokenParts& p) { p.contentType = hex("05 00"); }), code(R::unexpectedTag)},
        {"content under [1]", [] { TokenParts p; return tlv(0x30, concat({p.contentType, tlv(0xA1, p.signedData())})); },
         code(T::unexpectedTokenContent)},
        {"primitive [0]", [] { TokenParts p; return tlv(0x30, concat({p.contentType, tlv(0x80, p.signedData())})); },
         code(T::unexpectedTokenContent)},
        {"[0] with two elements",
         [] { TokenParts p; return tlv(0x30, concat({p.contentType, tlv(0xA0, concat({p.signedData(), hex("05 00")}))})); },
         code(T::unexpectedTokenContent)},
        {"SignedData a SET", [] { TokenParts p; auto s = p.signedData(); s[0] = 0x31; return tlv(0x30, concat({p.contentType, tlv(0xA0, s)})); },
         code(R::unexpectedTag)},
        {"SignedData version 1", with([](TokenParts& p) { p.version = hex("02 01 01"); }), code(P::unexpectedCmsVersion)},
        {"three elements", [] { TokenParts p; return tlv(0x30, concat({p.contentType, tlv(0xA0, tlv(0x30, concat({p.version, p.digestAlgorithms, p.encapsulated})))})); },
         code(T::unexpectedTokenContent)},
        {"seven elements, bad version too",
         with([](TokenParts& p) { p.version = hex("02 01 01"); p.crls = hex("A1 00"); p.extra = hex("05 00"); }),
         code(T::unexpectedTokenContent)},
        {"empty digestAlgorithms", with([](TokenParts& p) { p.digestAlgorithms = hex("31 00"); }), std::nullopt},
        {"32 digestAlgorithms", with([](TokenParts& p) { p.digestAlgorithms = tlv(0x31, repeated(sha256Identifier(), 32)); }), std::nullopt},
        {"33 digestAlgorithms", with([](TokenParts& p) { p.digestAlgorithms = tlv(0x31, repeated(sha256Identifier(), 33)); }),
         code(P::tooManySetMembers)},
        {"digestAlgorithms a SEQUENCE", with([](TokenParts& p) { p.digestAlgorithms = tlv(0x30, sha256Identifier()); }), code(R::unexpectedTag)},
        {"digest algorithm SHA-1", with([](TokenParts& p) { p.digestAlgorithms = tlv(0x31, hex("30 07 06 05 2B 0E 03 02 1A")); }),
         code(DerAlgorithmError::Reason::unsupportedAlgorithm)},
        {"no certificates", with([](TokenParts& p) { p.certificates = {}; }), code(T::tokenWithoutCertificates)},
        {"empty certificates", with([](TokenParts& p) { p.certificates = hex("A0 00"); }), code(T::tokenWithoutCertificates)},
        {"no certificates, then crls", with([](TokenParts& p) { p.certificates = {}; p.crls = hex("A1 00"); }),
         code(T::tokenWithoutCertificates)},
        {"certificates then constructed crls", with([](TokenParts& p) { p.crls = hex("A1 00"); }), code(P::revocationMaterialPresent)},
        {"certificates then primitive crls", with([](TokenParts& p) { p.crls = hex("81 00"); }), code(P::revocationMaterialPresent)},
        {"two more elements after certificates", with([](TokenParts& p) { p.crls = hex("05 00"); }), code(T::unexpectedTokenContent)},
        {"certificates without signerInfos", with([](TokenParts& p) { p.signerInfos = {}; p.extra = {}; }), code(T::unexpectedTokenContent)},
        {"primitive certificates", with([](TokenParts& p) { p.certificates = hex("80 00"); }), code(R::unexpectedTag)},
        {"32 certificates", with([](TokenParts& p) { p.certificates = certificates(32); }), std::nullopt},
        {"33 certificates", with([](TokenParts& p) { p.certificates = certificates(33); }), code(P::tooManySetMembers)},
        {"member not a certificate", with([](TokenParts& p) { p.certificates = tlv(0xA0, hex("30 03 02 01 01")); }), code(P::notACertificate)},
        {"16384-byte certificate", with([](TokenParts& p) { p.certificates = tlv(0xA0, testCertificate(1, 16384 - 32)); }), std::nullopt},
        {"16385-byte certificate", with([](TokenParts& p) { p.certificates = tlv(0xA0, testCertificate(1, 16385 - 32)); }), code(P::elementTooLarge)},
        {"empty signerInfos", with([](TokenParts& p) { p.signerInfos = hex("31 00"); }), code(P::notExactlyOneSignerInfo)},
        {"two signerInfos", with([&](TokenParts& p) { p.signerInfos = tlv(0x31, repeated(signerInfo, 2)); }), code(P::notExactlyOneSignerInfo)},
        {"two signerInfos, the second malformed",
         with([&](TokenParts& p) { SignerInfoParts bad; bad.extra = hex("05 00"); p.signerInfos = tlv(0x31, concat({signerInfo, bad.encode()})); }),
         code(R::malformedValue)},
        {"signerInfo a SET", with([&](TokenParts& p) { auto s = signerInfo; s[0] = 0x31; p.signerInfos = tlv(0x31, s); }), code(R::unexpectedTag)},
        {"signerInfo too short", with([](TokenParts& p) { p.signerInfos = tlv(0x31, tlv(0x30, hex("02 01 01"))); }), code(R::malformedValue)},
        {"signerInfos a SEQUENCE", with([&](TokenParts& p) { p.signerInfos = tlv(0x30, signerInfo); }), code(R::unexpectedTag)},
        {"signerInfo without signed attributes",
         with([](TokenParts& p) { SignerInfoParts s; s.signedAttributes = {}; p.signerInfos = tlv(0x31, s.encode()); }),
         code(P::missingSignedAttributes)},
        {"signer by key identifier",
         with([](TokenParts& p) { SignerInfoParts s; s.version = hex("02 01 03"); s.sid = hex("80 04 01 02 03 04"); p.signerInfos = tlv(0x31, s.encode()); }),
         std::nullopt},
        {"id-data with content",
         with([](TokenParts& p) { p.encapsulated = tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 01"), tlv(0xA0, tlv(0x04, TstInfoParts{}.encode()))})); }),
         code(T::unexpectedTokenContent)},
        {"detached TSTInfo", with([](TokenParts& p) { p.encapsulated = tlv(0x30, tstInfoOid()); }), code(T::unexpectedTokenContent)},
        {"detached TSTInfo, no signerInfo either",
         with([](TokenParts& p) { p.encapsulated = tlv(0x30, tstInfoOid()); p.signerInfos = hex("31 00"); }),
         code(P::notExactlyOneSignerInfo)},
        {"bad TSTInfo", with([](TokenParts& p) { TstInfoParts t; t.version = hex("02 01 02"); p.encapsulated = tlv(0x30, concat({tstInfoOid(), tlv(0xA0, tlv(0x04, t.encode()))})); }),
         code(T::malformedTstInfo)},
        {"eContent over maximumElementBytes",
         with([](TokenParts& p) { TstInfoParts t; t.tsa = tlv(0xA0, tlv(0x86, Bytes(16400, 0x41))); p.encapsulated = tlv(0x30, concat({tstInfoOid(), tlv(0xA0, tlv(0x04, t.encode()))})); }),
         code(P::elementTooLarge)},
        {"trailing byte", [] { return concat({TokenParts{}.encode(), hex("00")}); }, code(R::malformedValue)},
    };
    // Limits come in pairs: 32 members pass and 33 fail, for digest algorithms and certificates
    // alike, and a certificate passes at 16384 bytes and fails at 16385. An empty digestAlgorithms
    // set is accepted, whereas empty certificates or signerInfos are not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With six elements, a fifth one tagged [1] is reported as revocation material whether
        // constructed or primitive, while the NULL in that place gives unexpectedTokenContent.
        EXPECT_EQ(readOutcome(c.input()), c.expected);
    }
}

TEST(TspTimeStampToken, SizeCapBeforeParsing) {
    const Bytes bytes = TokenParts{}.encode();
    const auto size = static_cast<std::int64_t>(bytes.size());
    // The cap is inclusive: a token of exactly the allowed size is read, and lowering the limit by
    // one byte refuses it.
    EXPECT_EQ(readOutcome(bytes, CmsLimits{.maximumEncodedBytes = size}), std::nullopt);
    EXPECT_EQ(readOutcome(bytes, CmsLimits{.maximumEncodedBytes = size - 1}), code(R::inputTooLarge));
    // Not parsed: garbage of the same size gives the same answer.
    EXPECT_EQ(readOutcome(Bytes(bytes.size(), 0xFF), CmsLimits{.maximumEncodedBytes = size - 1}), code(R::inputTooLarge));
}

TEST(TspTimeStampToken, DecodeBoundedMembers) {
    // 31 is the universal SET, number 17, here holding the INTEGERs 1 and 2.
    const DerNode set = derParseRoot(hex("31 06 02 01 01 02 01 02"));
    // After the node come the tag number, the tag class and the highest member count, which is
    // inclusive: two members pass with 2 and fail with 1.
    EXPECT_EQ(decodeBoundedMembers(set, 17, DerTagClass::universal, 2).size(), 2u);
    EXPECT_EQ(tspOutcome([&] { decodeBoundedMembers(set, 17, DerTagClass::universal, 1); }), code(P::tooManySetMembers));
    // Number and class are both compared: 16 would be a SEQUENCE, and 17 in the context-specific
    // class is a different tag despite the equal number.
    EXPECT_EQ(tspOutcome([&] { decodeBoundedMembers(set, 16, DerTagClass::universal, 2); }), code(R::unexpectedTag));
    EXPECT_EQ(tspOutcome([&] { decodeBoundedMembers(set, 17, DerTagClass::contextSpecific, 2); }), code(R::unexpectedTag));
    // Members out of SET OF order are taken as they come.
    const Bytes unsorted = hex("31 06 02 01 02 02 01 01");
    const DerNode unsortedNode = derParseRoot(unsorted);
    // The first member still holds 02, so the set is neither sorted nor refused; a caller that
    // relies on DER order has to check it separately.
    EXPECT_EQ(decodeBoundedMembers(unsortedNode, 17, DerTagClass::universal, 2)[0].content[0], 0x02);
    // 80 is [0] with the right number and class but primitive, and only a constructed element can
    // hold members.
    EXPECT_EQ(tspOutcome([] { decodeBoundedMembers(derParseRoot(hex("80 00")), 0, DerTagClass::contextSpecific, 2); }),
              code(R::unexpectedTag));
    // An empty set is no error at this level. The reader table expects tokenWithoutCertificates
    // for the same A0 00, so that rule belongs to the token reader.
    EXPECT_TRUE(decodeBoundedMembers(derParseRoot(hex("A0 00")), 0, DerTagClass::contextSpecific, 2).empty());
}

} // namespace
} // namespace tesk
