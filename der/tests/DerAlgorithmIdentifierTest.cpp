/*
 * Checks how algorithm identifiers are decoded, rebuilt and compared. The first test runs a table
 * whose rows expect a value or one of two error kinds, and an accepted input must write back byte
 * for byte. The second compares the encodings built for signature algorithms with fixed bytes and
 * decodes them again. The last reads identifiers out of certificates generated by a script.
 * Helpers assemble the RSASSA-PSS inputs, while outcome() gives nullopt on success and an error
 * code otherwise.
 */
#include "der/DerAlgorithmIdentifier.hpp"
#include "der/tests/DerTestSupport.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using A = DerAlgorithmIdentifier;
using P = DerAlgorithmError::Reason;
using R = DerCanonicalError::Reason;
using S = DerSignatureAlgorithm;
using D = DerDigestAlgorithm;
using Nested = RsaSsaPssParameters::NestedHashParameters;

const char* const sha256Id = "30 0B 06 09 60 86 48 01 65 03 04 02 01";
// Absent parameters and an explicit NULL are different encodings of one algorithm: length 0x0B
// covers just the 11-byte OID element, and 0x0D adds 05 00.
const char* const sha256NullId = "30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00";
const char* const sha384Id = "30 0B 06 09 60 86 48 01 65 03 04 02 02";

// RSASSA-PSS-params around the given [0], [1], [2] and [3] parts.
Bytes pssIdentifier(const Bytes& parameters) {
    return tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 01 0A"), parameters}));
}
Bytes mgf1(const Bytes& hashIdentifier) {
    return tlv(0xA1, tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 01 08"), hashIdentifier})));
}
// The salt length is written as a one-octet INTEGER, so values from 0x80 up would read as
// negative. The trailer is empty by default because DER omits a field that holds its default
// value, here 1.
Bytes pssParameters(const Bytes& hash, const Bytes& mgfHash, std::uint8_t salt, const Bytes& trailer = {}) {
    return tlv(0x30, concat({tlv(0xA0, hash), mgf1(mgfHash), tlv(0xA2, Bytes{0x02, 0x01, salt}), trailer}));
}

// The PSS rows separate encoding faults from refused choices. An explicit trailer 1 spells out a
// default and is malformed DER, while trailer 2 is well formed and fails as a parameter mismatch.
// Empty parameters, 30 00, stand for the defaults, which are SHA-1 based, and so end as an
// unsupported algorithm. With SHA-256 a salt of 32 is accepted, but 20 is inconsistent.
TEST(DerAlgorithmIdentifier, DecodeTable) {
    const struct {
        const char* name;
        Bytes input;
        // The alternative held here selects the check in the loop: A means decoding must succeed
        // with that value, P expects an algorithm error and R an encoding error.
        std::variant<A, P, R> expected;
    } cases[] = {
        {"sha-256 with NULL", hex(sha256NullId), A(D::sha256, A::Null{})},
        {"sha-256 without parameters", hex(sha256Id), A(D::sha256)},
        {"sha-256 with an INTEGER", hex("30 0E 06 09 60 86 48 01 65 03 04 02 01 02 01 00"), P::algorithmParametersMismatch},
        {"sha-256 with a NULL holding content", hex("30 0E 06 09 60 86 48 01 65 03 04 02 01 05 01 00"), R::malformedValue},
        {"sha-256 with a constructed NULL", hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 25 00"), R::unexpectedTag},
        {"sha-1", hex("30 07 06 05 2B 0E 03 02 1A"), P::unsupportedAlgorithm},
        {"ecdsa-with-SHA256", hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"), A(S::ecdsaWithSha256)},
        {"ecdsa-with-SHA256 with NULL", hex("30 0C 06 08 2A 86 48 CE 3D 04 03 02 05 00"), P::algorithmParametersMismatch},
        {"sha256WithRSA without parameters", hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B"), A(S::rsaPkcs1WithSha256)},
        {"sha256WithRSA with NULL", hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"), A(S::rsaPkcs1WithSha256, A::Null{})},
        {"sha256WithRSA with an INTEGER", hex("30 0E 06 09 2A 86 48 86 F7 0D 01 01 0B 02 01 00"), P::algorithmParametersMismatch},
        {"rsaEncryption with NULL", hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"), A(A::BareRsaEncryption{}, A::Null{})},
        {"rsaEncryption with an OID", hex("30 0E 06 09 2A 86 48 86 F7 0D 01 01 01 06 01 2A"), P::algorithmParametersMismatch},
        {"pss without parameters", pssIdentifier({}), P::algorithmParametersMismatch},
        {"pss with empty parameters", pssIdentifier(hex("30 00")), P::unsupportedAlgorithm},
        {"pss sha-256, mgf sha-384", pssIdentifier(pssParameters(hex(sha256Id), hex(sha384Id), 32)), P::inconsistentPssParameters},
        {"pss salt 20", pssIdentifier(pssParameters(hex(sha256Id), hex(sha256Id), 20)), P::inconsistentPssParameters},
        {"pss trailer 2", pssIdentifier(pssParameters(hex(sha256Id), hex(sha256Id), 32, hex("A3 03 02 01 02"))), P::algorithmParametersMismatch},
        {"pss explicit trailer 1", pssIdentifier(pssParameters(hex(sha256Id), hex(sha256Id), 32, hex("A3 03 02 01 01"))), R::malformedValue},
        {"pss mgf not mgf1", pssIdentifier(tlv(0x30, concat({tlv(0xA0, hex(sha256Id)), tlv(0xA1, tlv(0x30, concat({hex("06 01 2A"), hex(sha256Id)}))), hex("A2 03 02 01 20")}))), P::unsupportedAlgorithm},
        {"pss mgf1 without its hash", pssIdentifier(tlv(0x30, concat({tlv(0xA0, hex(sha256Id)), tlv(0xA1, hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 08")), hex("A2 03 02 01 20")}))), P::unsupportedAlgorithm},
        {"pss mgf1 with two further elements", pssIdentifier(tlv(0x30, concat({tlv(0xA0, hex(sha256Id)), tlv(0xA1, tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 01 08"), hex(sha256Id), hex("05 00")}))), hex("A2 03 02 01 20")}))), R::malformedValue},
        {"pss hash is a signature algorithm", pssIdentifier(pssParameters(hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02"), hex(sha256Id), 32)), P::unsupportedAlgorithm},
        {"pss [1] before [0]", pssIdentifier(tlv(0x30, concat({mgf1(hex(sha256Id)), tlv(0xA0, hex(sha256Id)), hex("A2 03 02 01 20")}))), R::malformedValue},
        {"pss without salt", pssIdentifier(tlv(0x30, concat({tlv(0xA0, hex(sha256Id)), mgf1(hex(sha256Id))}))), P::unsupportedAlgorithm},
        {"pss hash NULL, mgf hash absent", pssIdentifier(pssParameters(hex(sha256NullId), hex(sha256Id), 32)),
         A(S::rsaPssWithSha256, RsaSsaPssParameters{D::sha256, D::sha256, 32, Nested::null, Nested::absent})},
        {"third element", hex("30 0F 06 09 60 86 48 01 65 03 04 02 01 05 00 05 00"), R::malformedValue},
        {"no identifier", hex("30 00"), R::malformedValue},
        {"a SET", hex("31 0B 06 09 60 86 48 01 65 03 04 02 01"), R::unexpectedTag},
        {"identifier not an OID", hex("30 03 02 01 00"), R::unexpectedTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<A> read;
        const auto result = outcome([&] { read = A::decode(derParseRoot(c.input)); });
        if (const auto* value = std::get_if<A>(&c.expected)) {
            // A failed decode leaves `read` empty, so this has to stop the test before the
            // optional is dereferenced.
            ASSERT_EQ(result, std::nullopt);
            EXPECT_EQ(*read, *value);
            EXPECT_EQ(read->derEncodedBytes(), c.input); // what was read writes back as it was
        } else if (const auto* profile = std::get_if<P>(&c.expected)) {
            EXPECT_EQ(result, code(*profile));
        } else {
            EXPECT_EQ(result, code(std::get<R>(c.expected)));
        }
    }
    // Both values name SHA-256 but encode differently. If they compared equal, a value could not
    // stand for its exact bytes. The hash check is stricter than the hash contract, which lets
    // unequal values collide.
    EXPECT_NE(A(D::sha256, A::Null{}), A(D::sha256));
    EXPECT_NE(std::hash<A>{}(A(D::sha256, A::Null{})), std::hash<A>{}(A(D::sha256)));
}

// Where decoding accepts several forms, building has to settle on one: PKCS#1 identifiers carry
// NULL, ECDSA identifiers carry no parameters, and the hashes nested in PSS omit theirs. The last
// octet of the PSS rows is the salt length, 0x20, 0x30 or 0x40, equal to the digest size.
TEST(DerAlgorithmIdentifier, CanonicalSignatureIdentifiers) {
    const struct {
        S algorithm;
        Bytes encoding;
    } cases[] = {
        {S::ecdsaWithSha256, hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02")},
        {S::ecdsaWithSha512, hex("30 0A 06 08 2A 86 48 CE 3D 04 03 04")},
        {S::rsaPkcs1WithSha256, hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00")},
        {S::rsaPkcs1WithSha384, hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0C 05 00")},
        {S::rsaPssWithSha256,
         hex("30 3D 06 09 2A 86 48 86 F7 0D 01 01 0A 30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 1A 30 18 "
             "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 01 A2 03 02 01 20")},
        {S::rsaPssWithSha384,
         hex("30 3D 06 09 2A 86 48 86 F7 0D 01 01 0A 30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 02 A1 1A 30 18 "
             "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 02 A2 03 02 01 30")},
        {S::rsaPssWithSha512,
         hex("30 3D 06 09 2A 86 48 86 F7 0D 01 01 0A 30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 03 A1 1A 30 18 "
             "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 03 A2 03 02 01 40")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.algorithm));
        const auto identifier = A::forSignatureAlgorithm(c.algorithm);
        EXPECT_EQ(identifier.derEncodedBytes(), c.encoding);
        EXPECT_EQ(A::decode(derParseRoot(c.encoding)), identifier);
        EXPECT_EQ(identifier.signatureAlgorithm(), c.algorithm);
    }
    // The PSS parts [0], [1] and [2] take 15 + 28 + 5 = 48 bytes. Their SEQUENCE header makes 50,
    // the 11-byte OID 61, and the outer header 63.
    EXPECT_EQ(A::forSignatureAlgorithm(S::rsaPssWithSha256).derEncodedBytes().size(), 63u);
    // From the digest alone follow the mask generation hash, which is the same, and the salt
    // length, 64 bytes for SHA-512.
    EXPECT_EQ(RsaSsaPssParameters::forDigest(D::sha512),
              (RsaSsaPssParameters{D::sha512, D::sha512, 64, Nested::absent, Nested::absent}));
}

// Identifiers written by openssl itself in certificates it made.
TEST(DerAlgorithmIdentifier, ReadsWhatOpensslWrites) {
    TemporaryFolder folder;
    // The certificates read below come from this script, so a failed run has to end the test here.
    ASSERT_EQ(runCommand(std::string(TESK_SOURCE_DIR "/der/tests/fixtures/make-test-pki.sh ") + folder.path().string()), 0);
    const struct {
        const char* certificate;
        // This follows the issuer's key, while keyAlgorithm follows the subject's: p256.der is
        // signed with RSA but holds an elliptic curve key. In pss.der both nested hashes carry
        // NULL, unlike the form that forSignatureAlgorithm() builds, so decoding has to keep that
        // difference.
        A signatureAlgorithm;
        std::optional<A> keyAlgorithm; // nullopt: the key's algorithm is outside the vocabulary
    } cases[] = {
        {"ca.der", A(S::rsaPkcs1WithSha256, A::Null{}), A(A::BareRsaEncryption{}, A::Null{})},
        {"rsa.der", A(S::rsaPkcs1WithSha384, A::Null{}), A(A::BareRsaEncryption{}, A::Null{})},
        {"pss.der", A(S::rsaPssWithSha256, RsaSsaPssParameters{D::sha256, D::sha256, 32, Nested::null, Nested::null}),
         A(A::BareRsaEncryption{}, A::Null{})},
        {"p256.der", A(S::rsaPkcs1WithSha512, A::Null{}), std::nullopt},
        {"ec-self.der", A(S::ecdsaWithSha384), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        const Bytes der = readFile(folder.path() / c.certificate);
        const DerNode certificate = derParseRoot(der);
        // A certificate consists of the TBS part, the signature algorithm and the signature value.
        // Asserting the count protects the indexing that follows.
        ASSERT_EQ(certificate.children.size(), 3u);
        const auto outer = A::decode(certificate.children[1]);
        EXPECT_EQ(outer, c.signatureAlgorithm);
        // Compares against the span the parser recorded for this element, so header and parameters
        // must be reproduced exactly.
        EXPECT_EQ(outer.derEncodedBytes(), Bytes(certificate.children[1].encoded.begin(), certificate.children[1].encoded.end()));
        const auto& tbs = certificate.children[0].children;
        // X.509 repeats the signature algorithm inside the TBS part. Index 2 follows the explicit
        // version and the serial number; a version 1 certificate omits the version, and the fields
        // would sit one place lower.
        EXPECT_EQ(A::decode(tbs[2]), outer);
        // Index 6 is the subject public key info, after version, serial number, signature, issuer,
        // validity and subject. Its first child is the key's algorithm identifier.
        const DerNode& keyAlgorithm = tbs[6].children[0];
        if (c.keyAlgorithm) {
            EXPECT_EQ(A::decode(keyAlgorithm), *c.keyAlgorithm);
        } else {
            EXPECT_EQ(outcome([&] { A::decode(keyAlgorithm); }), code(P::unsupportedAlgorithm)); // id-ecPublicKey
        }
    }
}

} // namespace
} // namespace tesk
