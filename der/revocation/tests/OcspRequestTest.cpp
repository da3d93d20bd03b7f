// The OCSP request writer and the certificate identifier; `openssl ocsp` reads what we write.

#include "der/DerNode.hpp"
#include "der/revocation/OcspRequest.hpp"
#include "der/revocation/tests/RevocationTestSupport.hpp"
#include "platform/Digest.hpp"

#include <algorithm>
#include <unordered_set>

namespace tesk {
namespace {

using namespace tesk::test;
using Hash = OcspCertId::HashAlgorithm;

// Pins the whole encoding, so that a change in any nested length or optional field shows. The
// outer length checks by hand: 0x67 is 103 content bytes, plus 2 of header makes 105.
TEST(OcspRequest, WorkedExamplesAreWrittenByteForByte) {
    const OcspCertId sha1Id(Hash::sha1, filled(20, 0x11), filled(20, 0x22), hex("01"));
    const Bytes withNonce = OcspRequest::encode(sha1Id, filled(16, 0x33));
    EXPECT_EQ(withNonce.size(), 105u);
    // The nonce is wrapped twice: 04 10 is the nonce's own OCTET STRING of 16 bytes and 04 12 the
    // extension value around it, 18 bytes. Comparing hex text instead of bytes makes a failure
    // readable.
    EXPECT_EQ(toHex(withNonce), toHex(concat({hex("30 67 30 65 30 3E 30 3C 30 3A 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"),
                                              filled(20, 0x11), hex("04 14"), filled(20, 0x22),
                                              hex("02 01 01 A2 23 30 21 30 1F 06 09 2B 06 01 05 05 07 30 01 02 04 12 04 10"),
                                              filled(16, 0x33)})));

    // Serial 80 01 has its top bit set, so the expected INTEGER is 02 03 00 80 01. Without a nonce
    // the whole [2] extension block disappears, and 0x60 is 96 plus 2 bytes of header, 98.
    const OcspCertId sha256Id(Hash::sha256, filled(32, 0x44), filled(32, 0x55), hex("80 01"));
    const Bytes withoutNonce = OcspRequest::encode(sha256Id, std::nullopt);
    EXPECT_EQ(withoutNonce.size(), 98u);
    EXPECT_EQ(toHex(withoutNonce),
              toHex(concat({hex("30 60 30 5E 30 5C 30 5A 30 58 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"),
                            filled(32, 0x44), hex("04 20"), filled(32, 0x55), hex("02 03 00 80 01")})));
    // No clock and no randomness: the same question gives the same bytes.
    EXPECT_EQ(OcspRequest::encode(sha256Id, std::nullopt), withoutNonce);
}

TEST(OcspRequest, SerialNumbersAreWrittenAsPositiveIntegers) {
    // DER integers are signed, so a magnitude starting at 0x80 or above needs a zero byte in
    // front, while 7F must not get one. The 200-byte serial becomes 201 bytes with its zero, 0xC9,
    // which no longer fits the short length form and is written 81 C9.
    const struct {
        Bytes magnitude;
        Bytes integer;
    } cases[] = {
        {hex("80"), hex("02 02 00 80")},
        {hex("7F"), hex("02 01 7F")},
        {concat({hex("C1"), filled(199, 0x07)}), concat({hex("02 81 C9 00 C1"), filled(199, 0x07)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toHex(c.magnitude));
        const Bytes request = OcspRequest::encode(OcspCertId(Hash::sha1, filled(20, 1), filled(20, 2), c.magnitude), std::nullopt);
        // Searched for, not compared at an offset, because the position moves with the length of
        // the headers before it.
        EXPECT_TRUE(std::search(request.begin(), request.end(), c.integer.begin(), c.integer.end()) != request.end());
        // The parsed root must span the whole request, which shows that the enclosing lengths grew
        // along with the long serial.
        EXPECT_EQ(derParseRoot(request).encoded.size(), request.size());
    }
}

TEST(OcspRequest, CertIdInvariantsAndNonceLengths) {
    // The constructor enforces the rules, so no invalid OcspCertId can reach encode(): both hashes
    // have the length of the algorithm (20 or 32 bytes), and the serial is a non-empty magnitude
    // without a leading zero byte.
    const struct {
        const char* name;
        Hash algorithm;
        std::size_t nameHash;
        std::size_t keyHash;
        Bytes serial;
        bool accepted;
    } ids[] = {
        {"sha1", Hash::sha1, 20, 20, hex("01"), true},
        {"sha256", Hash::sha256, 32, 32, hex("0102"), true},
        {"20-byte hash under sha256", Hash::sha256, 20, 20, hex("01"), false},
        {"32-byte hash under sha1", Hash::sha1, 32, 32, hex("01"), false},
        {"key hash of another length", Hash::sha1, 20, 32, hex("01"), false},
        {"empty serial", Hash::sha1, 20, 20, {}, false},
        // One rule for every reader of serials: a lone zero byte is no positive magnitude.
        {"serial 00", Hash::sha1, 20, 20, hex("00"), false},
        {"serial 00 01", Hash::sha1, 20, 20, hex("00 01"), false},
        {"serial 80 with no length bound", Hash::sha1, 20, 20, filled(300, 0x80), true},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.name);
        // anyOutcome gives an empty optional when nothing is thrown and the error's code
        // otherwise, so accepted and refused rows share one comparison.
        const auto result = anyOutcome([&] { OcspCertId(c.algorithm, filled(c.nameHash, 1), filled(c.keyHash, 2), c.serial); });
        EXPECT_EQ(result, c.accepted ? std::nullopt : std::optional(code(OcspError::Reason::malformedCertId)));
    }

    const OcspCertId id(Hash::sha1, filled(20, 1), filled(20, 2), hex("05"));
    // 1 and 32 are the ends of the accepted nonce range; 0 and 33 below are the first lengths
    // outside it.
    for (const std::size_t length : {1u, 32u}) {
        const Bytes request = OcspRequest::encode(id, filled(length, 0x77));
        // The nonce ends the request, so the last bytes are known: a nonce of one byte gives 04 03
        // 04 01 77, and one of 32 bytes starts its tail with 04 22 04 20. The reverse iterators
        // below compare from the end.
        const Bytes tail = concat({Bytes{0x04, static_cast<std::uint8_t>(length + 2), 0x04, static_cast<std::uint8_t>(length)},
                                   filled(length, 0x77)});
        EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), request.rbegin()));
    }
    for (const std::size_t length : {0u, 33u}) {
        // A bad nonce length is refused with the same reason as a bad identifier; callers cannot
        // tell the two apart by the code.
        EXPECT_EQ(anyOutcome([&] { OcspRequest::encode(id, filled(length, 0x77)); }), code(OcspError::Reason::malformedCertId));
    }
    EXPECT_NE(id, OcspCertId(Hash::sha256, filled(32, 1), filled(32, 2), hex("05")));
    EXPECT_NE(OcspCertId(Hash::sha1, filled(20, 1), filled(20, 2), hex("05")), OcspCertId(Hash::sha1, filled(20, 1), filled(20, 2), hex("06")));
    // Two equal identifiers must collapse to one entry, which holds only if std::hash agrees with
    // operator==.
    std::unordered_set<OcspCertId> set{id, id};
    EXPECT_EQ(set.size(), 1u);
}

TEST(OcspRequest, SubjectPublicKeyBits) {
    // The algorithm has no parameters and still passes: the function takes the key bits without
    // interpreting the algorithm.
    const Bytes algorithm = seq({oid({1, 2, 840, 10045, 2, 1})});
    const Bytes key = hex("04 0A 0B");
    // The first content byte of a BIT STRING counts unused bits, so 00 04 0A 0B yields the key 04
    // 0A 0B. CertID key hashes are taken over exactly these bytes.
    EXPECT_EQ(OcspCertId::subjectPublicKeyBits(seq({algorithm, tlv(0x03, concat({hex("00"), key}))})), key);
    // The reasons show which layer refuses: a wrong element count or unused bits is
    // malformedCertId, while a wrong tag or bytes after the root carry the DER reader's own codes.
    const struct {
        const char* name;
        Bytes input;
        std::string reason;
    } refused[] = {
        {"three elements", seq({algorithm, tlv(0x03, hex("00 01")), hex("05 00")}), code(OcspError::Reason::malformedCertId)},
        {"one element", seq({algorithm}), code(OcspError::Reason::malformedCertId)},
        {"unused bits", seq({algorithm, tlv(0x03, hex("01 02"))}), code(OcspError::Reason::malformedCertId)},
        {"a SET", tlv(0x31, concat({algorithm, tlv(0x03, hex("00 01"))})), code(DerCanonicalError::Reason::unexpectedTag)},
        {"key not a BIT STRING", seq({algorithm, octets(hex("01"))}), code(DerCanonicalError::Reason::unexpectedTag)},
        {"trailing byte", concat({seq({algorithm, tlv(0x03, hex("00 01"))}), hex("00")}), code(DerCanonicalError::Reason::malformedValue)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anyOutcome([&] { OcspCertId::subjectPublicKeyBits(c.input); }), c.reason);
    }
}

TEST(OcspRequest, OpensslReadsOurRequestsAsItsOwn) {
    TemporaryFolder folder;
    const auto dir = folder.path();
    // The CA is written twice: the PEM file goes to openssl's -issuer option below, the DER file
    // to our own reader. The && keeps the conversion from running on a certificate that was not
    // made.
    ASSERT_EQ(runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + (dir / "ca.key").string() + " -out " +
                         (dir / "ca.pem").string() + " -subj /CN=Peer -days 2 -outform PEM 2>/dev/null && openssl x509 -in " +
                         (dir / "ca.pem").string() + " -outform DER -out " + (dir / "ca.der").string()),
              0);
    const X509CertificateSummary issuer = certificateFile(dir / "ca.der");
    const Bytes keyBits = OcspCertId::subjectPublicKeyBits(issuer.subjectPublicKeyInfoDerBytes());

    for (const Hash algorithm : {Hash::sha1, Hash::sha256}) {
        // The name hash and the key hash of one CertID use the same algorithm, so a single digest
        // choice serves both.
        const auto digest = algorithm == Hash::sha1 ? PlatformDigestAlgorithm::sha1 : PlatformDigestAlgorithm::sha256;
        // There is no leaf certificate here, so the identifier is built directly from the issuer's
        // subject and key bits with a chosen serial.
        const OcspCertId id(algorithm, PlatformDigest::digest(digest, issuer.subjectDerBytes()), PlatformDigest::digest(digest, keyBits),
                            hex("01 23 45 89 AB"));
        writeFile(dir / "ours.der", OcspRequest::encode(id, filled(16, 0xC4)));
        std::string ours;
        ASSERT_EQ(runCommand("openssl ocsp -reqin " + (dir / "ours.der").string() + " -req_text 2>&1", &ours), 0);

        // openssl's own request for the same certificate names the same hashes and serial.
        const std::string md = algorithm == Hash::sha1 ? "-sha1" : "-sha256";
        std::string theirs;
        // The digest option stands before -issuer and -serial because openssl applies it to the
        // identifiers that follow it. The request is only printed, and /dev/null takes the encoded
        // form.
        ASSERT_EQ(runCommand("openssl ocsp " + md + " -issuer " + (dir / "ca.pem").string() +
                                 " -serial 0x012345" "89AB -no_nonce -req_text -reqout /dev/null 2>&1",
                             &theirs),
                  0);
        for (const auto& expected : {upperHex(id.issuerNameHash()), upperHex(id.issuerKeyHash()), std::string("Serial Number: 012345" "89AB")}) {
            EXPECT_NE(ours.find(expected), std::string::npos) << ours;
            EXPECT_NE(theirs.find(expected), std::string::npos) << theirs;
        }
        EXPECT_NE(ours.find("OCSP Nonce"), std::string::npos) << ours;
        // The text is expected to show the nonce extension's value with its inner header, hence 04
        // 10 before the sixteen C4 bytes.
        EXPECT_NE(ours.find(upperHex(concat({hex("04 10"), filled(16, 0xC4)}))), std::string::npos) << ours;
    }
}

} // namespace
} // namespace tesk
