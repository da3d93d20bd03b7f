// A detached SignedData carrying our PAdES signed attributes, signed with a software key, is
// verified by `openssl cms -verify` (also with -cades, which checks signing-certificate-v2),
// and python3-asn1crypto reads each attribute with the values we wrote.

#include "der/cms/CmsSignedData.hpp"
#include "der/pades/PadesSignedAttributes.hpp"
#include "der/pades/tests/PadesTestParts.hpp"
#include "platform/Digest.hpp"
#include "TeskBuildPaths.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace tesk {
namespace {

using namespace tesk::test;
namespace fs = std::filesystem;

// Hashes and signs in one step, so the caller passes the message itself and not its digest.
Bytes signSha256(const fs::path& keyFile, const Bytes& message) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(keyFile.c_str(), "r"), fclose);
    // Without a callback OpenSSL would ask for a pass phrase on the terminal, so the key file has
    // to be unencrypted.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    std::size_t length = 0;
    // With no output buffer this call only asks for the largest possible size. An ECDSA signature
    // is DER with two INTEGERs of varying length, at most 72 bytes for P-256, so the second call
    // may write fewer and the buffer is cut to fit.
    EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()), 1);
    signature.resize(length);
    return signature;
}

TEST(PadesOpensslPeer, SignedAttributesVerifyAndReadBack) {
    TemporaryFolder pki;
    // The script has to leave the keys and certificates read below in this folder, so a failure
    // ends the test here.
    ASSERT_EQ(runCommand(std::string(TESK_SOURCE_DIR "/der/tests/fixtures/make-test-pki.sh ") + pki.path().string()), 0);
    const std::string text = "%PDF-1.7 stand-in for the signed byte ranges\n";
    const Bytes content(text.begin(), text.end());
    writeFile(pki.path() / "data.bin", content);
    const Bytes certificate = readFile(pki.path() / "p256.der");
    const X509CertificateSummary summary(certificate, CmsLimits::standard);
    // This goes into message-digest, and openssl computes it again from data.bin, so both must
    // come from the same bytes.
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, content);
    // The literal is split because e is a hexadecimal digit and would otherwise be read as part of
    // the \x98 escape.
    const PadesClaimedCapacity capacity("\xC5\x98" "editel"); // "Ředitel"
    const PadesSignedAttributes attributes(digest, DerDigestAlgorithm::sha256, summary, capacity, {}, CmsLimits::standard);

    // The signature covers the attributes under the SET tag, although SignerInfo stores them under
    // [0]; signing the stored form would make openssl refuse the signature.
    const Bytes signature = signSha256(pki.path() / "p256.key", attributes.derEncodedSet());
    const CmsSignerInfo signerInfo(summary.issuerAndSerialNumber(), attributes.attributes(),
                                   DerSignatureAlgorithm::ecdsaWithSha256, signature, std::nullopt, CmsLimits::standard);
    const CmsContentInfo contentInfo(CmsSignedData(
        {summary.certificate(), DerEncodedCertificate(readFile(pki.path() / "ca.der"), CmsLimits::standard)}, signerInfo,
        CmsLimits::standard));
    const fs::path out = pki.path() / "signature.der";
    writeFile(out, contentInfo.derEncodedBytes());
    // Without -binary openssl would convert the line feed in the content to CR LF, and the digest
    // would no longer match.
    const std::string verify = "openssl cms -verify -binary -inform DER -in " + out.string() + " -content " +
                               (pki.path() / "data.bin").string() + " -CAfile " + (pki.path() / "ca.pem").string() +
                               " -out /dev/null 2>/dev/null";
    EXPECT_EQ(runCommand(verify), 0);
    // "openssl cms -verify" is 19 characters long, so the option goes in right after it; changing
    // the start of the command means changing both numbers.
    EXPECT_EQ(runCommand(verify.substr(0, 19) + " -cades" + verify.substr(19)), 0);

    std::string read;
    ASSERT_EQ(runCommand("/usr/bin/python3 " TESK_SOURCE_DIR "/der/pades/tests/pades-attributes.py " + out.string(), &read), 0);
    const auto& issuer = summary.issuerAndSerialNumber();
    // The values come from the summary and the digest, not from the attributes object, so an error
    // in building the attributes shows up here.
    const std::string expected =
        "content-type 1.2.840.113549.1.7.1\n"
        "message-digest " + toHex(digest) + "\n"
        "signer-attributes-v2 2.5.4.72 \xC5\x98" "editel\n"
        "signing-certificate-v2 sha256 " + toHex(Bytes(summary.fingerprint().rawBytes().begin(), summary.fingerprint().rawBytes().end())) +
        " " + toHex(issuer.issuerDerBytes()) + " " + toHex(issuer.serialNumberMagnitude()) + " 1 None\n";
    EXPECT_EQ(read, expected);

    // The signature read back gives the same attributes (stored in DER order, so the set is
    // compared by its signed bytes).
    const auto readBack = CmsContentInfo::decode(contentInfo.derEncodedBytes(), CmsLimits::standard);
    const auto& signedAttributes = *readBack.signedData.validatePadesProfile().signedAttributes();
    const auto decoded = PadesSignedAttributes::decode(signedAttributes, DerDigestAlgorithm::sha256, CmsLimits::standard);
    EXPECT_EQ(decoded.derEncodedSet(), attributes.derEncodedSet());
    EXPECT_EQ(decoded.messageDigest(), attributes.messageDigest());
    EXPECT_EQ(decoded.signingCertificate(), attributes.signingCertificate());
    EXPECT_EQ(decoded.claimedCapacity(), capacity);
    // This returns nothing: a certificate that does not match would fail the test by throwing.
    decoded.requireSigningCertificate(summary);
}

} // namespace
} // namespace tesk
