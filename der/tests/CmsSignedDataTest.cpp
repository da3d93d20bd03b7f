/*
 * Tests the CMS SignedData value, its writer, its strict DER reader and the PAdES profile check
 * that runs after reading. Inputs come from default part structs with selected fields replaced, so
 * a case states only how it departs from a message that is accepted. The reader enforces encoding,
 * size and version rules, and the profile check then adds rules on signer count, certificates,
 * digests and detached content. The last test covers finding a message's length at the front of a
 * longer buffer.
 */
#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsSignedData.hpp"
#include "der/tests/CmsTestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = CmsProfileError::Reason;
using R = DerCanonicalError::Reason;

// The signature is 64 filler bytes. The result has to encode to the same bytes as the default
// SignerInfoParts, because the Builder test compares the whole message.
CmsSignerInfo testSignerInfo() {
    return CmsSignerInfo(testIssuerAndSerial(), testSignedAttributes(), DerSignatureAlgorithm::ecdsaWithSha256,
                         Bytes(64, 0x22), std::nullopt, CmsLimits::standard);
}

// Numbers the certificates downwards, so a count of 2 gives certificate 2 and then certificate 1.
// That is the reverse of their DER set order, which lets the Builder test tell the order kept from
// the order written.
std::vector<DerEncodedCertificate> certificates(std::size_t count) {
    std::vector<DerEncodedCertificate> list;
    for (std::size_t i = 0; i < count; ++i) {
        list.emplace_back(testCertificate(static_cast<std::uint8_t>(count - i)), CmsLimits::standard);
    }
    return list;
}

TEST(CmsSignedData, Builder) {
    // An empty chain and one of 33 are refused for different reasons, and 32 passes, so the limit
    // is inclusive. Both checks happen while the value is built.
    EXPECT_EQ(outcome([] { CmsSignedData({}, testSignerInfo(), CmsLimits::standard); }), code(P::missingCertificates));
    EXPECT_EQ(outcome([] { CmsSignedData(certificates(33), testSignerInfo(), CmsLimits::standard); }), code(P::tooManySetMembers));
    EXPECT_EQ(outcome([] { CmsSignedData(certificates(32), testSignerInfo(), CmsLimits::standard); }), std::nullopt);

    // The chain order is kept in the value; the writer sorts the certificates.
    const CmsSignedData signedData(certificates(2), testSignerInfo(), CmsLimits::standard);
    EXPECT_EQ(signedData.version(), 1);
    EXPECT_EQ(signedData.encapsulatedContent(), CmsEncapsulatedContentInfo::detachedData());
    EXPECT_EQ(signedData.digestAlgorithms(), std::vector{DerAlgorithmIdentifier(DerDigestAlgorithm::sha256)});
    const CmsContentInfo contentInfo(signedData);
    const Bytes bytes = contentInfo.derEncodedBytes();
    EXPECT_EQ(bytes, SignedDataParts{}.contentInfo()); // certificates 1 then 2
    const auto read = CmsContentInfo::decode(bytes, CmsLimits::standard);
    // The value built here holds certificates 2, 1 and the one read back holds 1, 2. Certificate
    // order counts in equality, so they differ although their bytes agree.
    EXPECT_NE(read, contentInfo);
    EXPECT_EQ(read.signedData.certificates()[0], signedData.certificates()[1]);
    EXPECT_EQ(read.signedData.certificates()[1], signedData.certificates()[0]);
    EXPECT_EQ(read.signedData.signerInfos(), signedData.signerInfos());
    EXPECT_EQ(read.derEncodedBytes(), bytes);
    // Comparing addresses shows that the profile check returns a reference to the signer stored in
    // the value. The signed data must stay alive while that result is used.
    EXPECT_EQ(&read.signedData.validatePadesProfile(), &read.signedData.signerInfos()[0]);

    std::ostringstream text;
    text << read;
    EXPECT_EQ(text.str(), "CmsContentInfo(CmsSignedData(version: 1, certificates: 2, signers: 1, detached: true))");
}

TEST(CmsSignedData, VersionRule) {
    // The identifier 80 01 07 is a one-byte subject key identifier, which requires version 3.
    // Changing only one of the two fields would make decodeSequence refuse the signer.
    const auto v3 = CmsSignerInfo::decodeSequence(
        derParseRoot([] {
            SignerInfoParts p;
            p.version = hex("02 01 03");
            p.sid = hex("80 01 07");
            return p.encode();
        }()),
        CmsLimits::standard);
    const auto v1 = testSignerInfo();
    const auto& data = DerObjectIdentifier::ContentType::data();
    const auto& tstInfo = DerObjectIdentifier::ContentType::tstInfo();
    // The result is 3 when a signer has version 3 or the content type is not id-data, and 1
    // otherwise. One version-3 signer is enough, and an empty signer list gives 1.
    EXPECT_EQ(CmsSignedData::computeVersion(data, {v1}), 1);
    EXPECT_EQ(CmsSignedData::computeVersion(data, {v1, v3}), 3);
    EXPECT_EQ(CmsSignedData::computeVersion(tstInfo, {v1}), 3);
    EXPECT_EQ(CmsSignedData::computeVersion(data, {}), 1);
}

// A decode outcome, then the profile check's, as one string: "read: <code>" or "profile: <code>".
std::string readAndCheck(const Bytes& contentInfo) {
    // Starts empty because the value is assigned inside the lambda. If decoding fails, the
    // function returns at once, so the profile check below dereferences it only after a successful
    // read.
    std::optional<CmsContentInfo> read;
    if (const auto failure = outcome([&] { read = CmsContentInfo::decode(contentInfo, CmsLimits::standard); })) {
        return "read: " + *failure;
    }
    if (const auto failure = outcome([&] { read->signedData.validatePadesProfile(); })) {
        return "profile: " + *failure;
    }
    return "accepted";
}

// The expected text fixes the stage as well as the reason. Absent certificates pass the reader and
// fail the profile, while a present but empty [0] is refused by the reader, both with
// missingCertificates.
TEST(CmsSignedData, ReaderAndProfileTable) {
    const Bytes baseSigner = SignerInfoParts{}.encode();
    const Bytes baseSignedData = SignedDataParts{}.encode();
    const Bytes baseContentInfo = SignedDataParts{}.contentInfo();
    const auto with = [](auto change) {
        SignedDataParts parts;
        change(parts);
        return parts.contentInfo();
    };
    const auto signerWith = [](auto change) {
        SignerInfoParts parts;
        change(parts);
        return parts.encode();
    };
    // The version and identifier change together so that the signer is valid by itself. With outer
    // version 1 the reader refuses the message; with 3 it reads, and the profile refuses the key
    // identifier.
    const Bytes v3Signer = signerWith([](auto& p) { p.version = hex("02 01 03"); p.sid = hex("80 01 07"); });
    // Differs from baseSigner only in the signature bytes, 0x33 against 0x22, so it sorts later in
    // a DER SET. The out-of-order row writes it first.
    const Bytes otherSigner = signerWith([](auto& p) { p.signature = tlv(0x04, Bytes(64, 0x33)); });
    const auto read = [](P r) { return "read: " + code(r); };
    const auto der = [](R r) { return "read: " + code(r); };
    const auto profile = [](P r) { return "profile: " + code(r); };
    // Two signers without certificates report the signer count, which fixes the order of those
    // checks. The TSTInfo row sets version 3 because version 1 would already fail in the reader.
    // An OCTET STRING that is present but empty still counts as attached content. The
    // indefinite-length row drops the four header bytes of the valid message, then puts 30 80 in
    // front and the end marker 00 00 behind.
    const struct {
        const char* name;
        Bytes input;
        std::string expected;
    } cases[] = {
        {"valid", baseContentInfo, "accepted"},
        {"id-data ContentInfo", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 01"), tlv(0xA0, baseSignedData)})), read(P::unsupportedContentType)},
        {"content not [0]", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), tlv(0xA1, baseSignedData)})), der(R::unexpectedTag)},
        {"primitive [0] content", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), hex("80 00")})), der(R::malformedValue)},
        {"[0] with two elements", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), tlv(0xA0, concat({baseSignedData, hex("05 00")}))})), der(R::malformedValue)},
        {"element after [0]", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), tlv(0xA0, baseSignedData), hex("05 00")})), der(R::malformedValue)},
        {"no content", tlv(0x30, hex("06 09 2A 86 48 86 F7 0D 01 07 02")), der(R::malformedValue)},
        {"version 1 with a version-3 signer", with([&](auto& p) { p.signerInfos = tlv(0x31, v3Signer); }), read(P::unexpectedCmsVersion)},
        {"version 3 with version-1 signers only", with([](auto& p) { p.version = hex("02 01 03"); }), read(P::unexpectedCmsVersion)},
        {"version 3 with a version-3 signer", with([&](auto& p) { p.version = hex("02 01 03"); p.signerInfos = tlv(0x31, v3Signer); }), profile(P::unsupportedSignerIdentifier)},
        {"empty crls", with([](auto& p) { p.crls = hex("A1 00"); }), read(P::revocationMaterialPresent)},
        {"empty certificates", with([](auto& p) { p.certificates = hex("A0 00"); }), read(P::missingCertificates)},
        {"primitive certificates", with([](auto& p) { p.certificates = hex("80 00"); }), der(R::unexpectedTag)},
        {"certificates out of order", with([](auto& p) { p.certificates = tlv(0xA0, concat({testCertificate(2), testCertificate(1)})); }), der(R::malformedValue)},
        {"a certificate that is not one", with([](auto& p) { p.certificates = tlv(0xA0, concat({hex("30 00"), testCertificate(1)})); }), read(P::notACertificate)},
        {"a certificate of 16385 bytes", with([](auto& p) { p.certificates = tlv(0xA0, testCertificate(1, 16385 - 30)); }), read(P::elementTooLarge)},
        {"no certificates", with([](auto& p) { p.certificates = {}; }), profile(P::missingCertificates)},
        {"two signers", with([&](auto& p) { p.signerInfos = tlv(0x31, concat({baseSigner, otherSigner})); }), profile(P::notExactlyOneSignerInfo)},
        {"two signers and no certificates", with([&](auto& p) { p.certificates = {}; p.signerInfos = tlv(0x31, concat({baseSigner, otherSigner})); }), profile(P::notExactlyOneSignerInfo)},
        {"no signers", with([](auto& p) { p.signerInfos = hex("31 00"); }), profile(P::notExactlyOneSignerInfo)},
        {"signers out of order", with([&](auto& p) { p.signerInfos = tlv(0x31, concat({otherSigner, baseSigner})); }), der(R::malformedValue)},
        {"signerInfos a SEQUENCE", with([&](auto& p) { p.signerInfos = tlv(0x30, baseSigner); }), der(R::unexpectedTag)},
        {"no signerInfos", with([](auto& p) { p.signerInfos = {}; }), der(R::malformedValue)},
        {"digestAlgorithms SHA-256 and SHA-384", with([](auto& p) { p.digestAlgorithms = tlv(0x31, concat({sha256Identifier(), sha384Identifier()})); }), profile(P::digestAlgorithmMismatch)},
        {"digestAlgorithms SHA-384", with([](auto& p) { p.digestAlgorithms = tlv(0x31, sha384Identifier()); }), profile(P::digestAlgorithmMismatch)},
        {"digestAlgorithms empty", with([](auto& p) { p.digestAlgorithms = hex("31 00"); }), profile(P::digestAlgorithmMismatch)},
        {"digestAlgorithms SHA-256 with NULL", with([](auto& p) { p.digestAlgorithms = tlv(0x31, hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00")); }), "accepted"},
        {"digestAlgorithms out of order", with([](auto& p) { p.digestAlgorithms = tlv(0x31, concat({sha384Identifier(), sha256Identifier()})); }), der(R::malformedValue)},
        {"digestAlgorithms a SEQUENCE", with([](auto& p) { p.digestAlgorithms = tlv(0x30, sha256Identifier()); }), der(R::unexpectedTag)},
        {"digestAlgorithms with SHA-1", with([](auto& p) { p.digestAlgorithms = tlv(0x31, hex("30 07 06 05 2B 0E 03 02 1A")); }), read(P::unsupportedAlgorithm)},
        {"encapsulated TSTInfo", with([](auto& p) { p.version = hex("02 01 03"); p.encapsulated = hex("30 0D 06 0B 2A 86 48 86 F7 0D 01 09 10 01 04"); }), profile(P::unexpectedEncapsulatedContentType)},
        {"encapsulated content present", with([](auto& p) { p.encapsulated = hex("30 10 06 09 2A 86 48 86 F7 0D 01 07 01 A0 03 04 01 00"); }), profile(P::contentNotDetached)},
        {"encapsulated content present but empty", with([](auto& p) { p.encapsulated = hex("30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00"); }), profile(P::contentNotDetached)},
        {"signer without signed attributes", with([&](auto& p) { p.signerInfos = tlv(0x31, signerWith([](auto& s) { s.signedAttributes = {}; })); }), profile(P::missingSignedAttributes)},
        {"element after signerInfos", with([](auto& p) { p.extra = hex("05 00"); }), der(R::malformedValue)},
        {"version missing", tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 02"), tlv(0xA0, hex("30 00"))})), der(R::malformedValue)},
        {"one extra byte", concat({baseContentInfo, hex("00")}), der(R::malformedValue)},
        {"indefinite length", concat({hex("30 80"), Bytes(baseContentInfo.begin() + 4, baseContentInfo.end()), hex("00 00")}), der(R::unsupportedLengthForm)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAndCheck(c.input), c.expected);
    }
}

TEST(CmsSignedData, SetMemberLimits) {
    // Each buffer receives 33 copies of one complete element, one over the 32 certificates that
    // the Builder test accepts. Equal neighbours are not in descending order.
    Bytes manyDigests;
    Bytes manySigners;
    Bytes manyCertificates;
    for (int i = 0; i < 33; ++i) {
        manyDigests = concat({manyDigests, sha256Identifier()});
        manySigners = concat({manySigners, SignerInfoParts{}.encode()});
        manyCertificates = concat({manyCertificates, testCertificate(1)});
    }
    SignedDataParts digests;
    digests.digestAlgorithms = tlv(0x31, manyDigests);
    SignedDataParts signers;
    signers.signerInfos = tlv(0x31, manySigners);
    SignedDataParts certificates;
    certificates.certificates = tlv(0xA0, manyCertificates);
    for (const auto& parts : {digests, signers, certificates}) {
        EXPECT_EQ(readAndCheck(parts.contentInfo()), "read: " + code(P::tooManySetMembers));
    }
}

TEST(CmsContentInfo, PrefixInAZeroPaddedBuffer) {
    const Bytes contentInfo = SignedDataParts{}.contentInfo();
    // The prefix reader takes the length from the outer header and decodes just those bytes, so
    // the zeros are ignored. Plain decode refuses even one extra byte.
    const Bytes padded = concat({contentInfo, Bytes(4000, 0)});
    const auto decoded = CmsContentInfo::decodePrefix(padded, CmsLimits::standard);
    EXPECT_EQ(decoded.encodedByteCount, static_cast<std::int64_t>(contentInfo.size()));
    EXPECT_EQ(decoded.contentInfo, CmsContentInfo::decode(contentInfo, CmsLimits::standard));

    const auto longForm = [](std::initializer_list<std::uint8_t> header) {
        return concat({Bytes(header), Bytes(300, 0)});
    };
    // The total is the header plus the declared length: 30 05 gives 2 + 5 = 7 and 30 81 80 gives 3
    // + 128 = 131. Length 320 needs 324 bytes but the buffer has 304. FF FC declares 65532, and 4
    // header bytes make that 65536, exactly the cap, so only truncation is reported. 01 00 00
    // declares 65536, and 5 header bytes take it to 65541, over the cap.
    const struct {
        const char* name;
        Bytes input;
        std::optional<R> reason;
        std::int64_t length;
    } cases[] = {
        {"empty", {}, R::truncatedValue, 0},
        {"not a SEQUENCE", hex("31 00"), R::unexpectedTag, 0},
        {"no length", hex("30"), R::truncatedValue, 0},
        {"indefinite", longForm({0x30, 0x80}), R::unsupportedLengthForm, 0},
        {"length octet FF", longForm({0x30, 0xFF}), R::unsupportedLengthForm, 0},
        {"leading zero length octet", longForm({0x30, 0x82, 0x00, 0xFF}), R::unsupportedLengthForm, 0},
        {"long form below 128", longForm({0x30, 0x81, 0x7F}), R::unsupportedLengthForm, 0},
        {"five length octets", longForm({0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}), R::unsupportedLengthForm, 0},
        {"first length octet missing", hex("30 82"), R::truncatedValue, 0},
        {"second length octet missing", hex("30 82 01"), R::truncatedValue, 0},
        {"longer than the buffer", longForm({0x30, 0x82, 0x01, 0x40}), R::truncatedValue, 0},
        {"over the encoded cap", longForm({0x30, 0x83, 0x01, 0x00, 0x00}), R::inputTooLarge, 0},
        {"65536 in total, longer than the buffer", longForm({0x30, 0x82, 0xFF, 0xFC}), R::truncatedValue, 0},
        {"short form", longForm({0x30, 0x05}), std::nullopt, 7},
        {"one length octet", longForm({0x30, 0x81, 0x80}), std::nullopt, 131},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays 0 when the call fails, because the assignment never happens. That is why the
        // failing rows expect a length of 0.
        std::int64_t length = 0;
        EXPECT_EQ(outcome([&] { length = CmsContentInfo::measureDerPrefix(c.input, CmsLimits::standard.maximumEncodedBytes); }),
                  c.reason ? std::optional(code(*c.reason)) : std::nullopt);
        EXPECT_EQ(length, c.length);
    }
    // One byte over the 65536 cap. The size is checked before parsing, as these bytes are not
    // valid DER either.
    EXPECT_EQ(outcome([&] { CmsContentInfo::decode(Bytes(65537, 0x30), CmsLimits::standard); }), code(R::inputTooLarge));
    // Only the five header bytes are present, yet the reason is not truncation: the declared total
    // is compared with the cap first.
    EXPECT_EQ(outcome([&] { CmsContentInfo::decodePrefix(hex("30 83 01 00 00"), CmsLimits::standard); }), code(R::inputTooLarge));
}

} // namespace
} // namespace tesk
