// openssl as the independent peer: what we build must verify with `openssl cms -verify`, and
// what `openssl cms -sign` makes outside our profile must be refused with its reason.

#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsSignedData.hpp"
#include "der/tests/DerTestSupport.hpp"
#include "platform/Digest.hpp"
#include "TeskBuildPaths.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace tesk {
namespace {

using namespace tesk::test;
using S = DerSignatureAlgorithm;
namespace fs = std::filesystem;

// Holds one folder of generated keys and certificates for the whole suite, reached through file().
// The tests write their own output there as well, so new output names must not clash with the
// inputs another test reads.
class CmsOpensslPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to exist before the script runs, because its path is the script's
        // argument.
        pki_ = new TemporaryFolder;
        const std::string command =
            std::string(TESK_SOURCE_DIR "/der/tests/fixtures/make-test-pki.sh ") + pki_->path().string();
        ASSERT_EQ(runCommand(command), 0);
        // These bytes serve twice: they are hashed into the message-digest attribute, and openssl
        // reads them from data.bin as the detached content. If the two differed, no signature
        // would verify.
        writeFile(pki_->path() / "data.bin", content());
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    static fs::path file(const std::string& name) { return pki_->path() / name; }
    static Bytes content() {
        const std::string text = "%PDF-1.7 stand-in for the signed byte ranges of a document\n";
        return Bytes(text.begin(), text.end());
    }

    static int verify(const fs::path& signature) {
        // A detached message carries no data, so -content supplies it. The signer's certificate
        // comes from the message itself, and -CAfile names the root it must chain to. Only the
        // exit status is used: 0 means that openssl accepted the signature.
        return runCommand("openssl cms -verify -binary -inform DER -in " + signature.string() + " -content " +
                          file("data.bin").string() + " -CAfile " + file("ca.pem").string() + " -out /dev/null 2>/dev/null");
    }

    // Null except between suite set-up and tear-down, so file() may be called only within that
    // span.
    static inline TemporaryFolder* pki_ = nullptr;
};

PlatformDigestAlgorithm platformDigest(DerDigestAlgorithm digest) {
    // Without a default label a compiler can warn when an enumerator is added and not mapped here.
    switch (digest) {
    case DerDigestAlgorithm::sha256: return PlatformDigestAlgorithm::sha256;
    case DerDigestAlgorithm::sha384: return PlatformDigestAlgorithm::sha384;
    case DerDigestAlgorithm::sha512: return PlatformDigestAlgorithm::sha512;
    }
    return PlatformDigestAlgorithm::sha256;
}

// The software key signs as a card would: over the DER of the signed attributes.
Bytes signWithOpenssl(const fs::path& keyFile, const Bytes& message, S algorithm) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(keyFile.c_str(), "r"), fclose);
    EXPECT_NE(in, nullptr);
    // The key file must be unencrypted: with neither callback nor passphrase given, OpenSSL would
    // prompt for one at the terminal.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    EXPECT_NE(key, nullptr);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // OpenSSL's digest names have no separator, so the character at index 3 of the raw value is
    // removed to get a name such as sha256.
    const EVP_MD* md = EVP_get_digestbyname(std::string(rawValue(derDigestAlgorithm(algorithm))).erase(3, 1).c_str());
    // Filled in by EVP_DigestSignInit and owned by the digest context, so it must not be freed
    // here.
    EVP_PKEY_CTX* keyContext = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(context.get(), &keyContext, md, nullptr, key.get()), 1);
    // PKCS #1 v1.5 is OpenSSL's default for a plain RSA key and ECDSA has no padding, so only PSS
    // needs settings. The padding comes first because OpenSSL refuses a salt length in any other
    // mode. The salt is as long as the digest, 32 bytes for SHA-256 and 48 for SHA-384.
    if (derFamily(algorithm) == DerSignatureAlgorithmFamily::rsaPss) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, derDigestByteCount(derDigestAlgorithm(algorithm))), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, md), 1);
    }
    std::size_t length = 0;
    // With a null buffer this call only reports the largest possible signature size.
    EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()), 1);
    // The second call sets length to the bytes really written. An ECDSA signature is DER and
    // varies in size: for P-256 the maximum is 72 bytes, but 70 or 71 are common, and the spare
    // bytes must not stay in the signature.
    signature.resize(length);
    return signature;
}

// The certificate's issuer Name and serial, read with our own reader.
CmsIssuerAndSerialNumber issuerAndSerial(const Bytes& certificate) {
    const DerNode root = derParseRoot(certificate);
    // The fields of a certificate with an explicit version are version, serial, algorithm and
    // issuer, so the serial is at 1 and the issuer at 3. A version 1 certificate omits the first
    // field and would shift both down by one.
    const auto& tbs = root.children.at(0).children;
    return CmsIssuerAndSerialNumber::decode(tbs.at(3), tbs.at(1), 65536, 16384, 64);
}

TEST_F(CmsOpensslPeer, OurDetachedSignedDataVerifies) {
    // Certificate and key are named separately because the "pss" certificate is used with the
    // "rsa" key. The last row pairs a P-384 key with SHA-512, so the digest size need not match
    // the curve.
    const struct {
        const char* certificate;
        const char* key;
        S algorithm;
    } cases[] = {
        {"rsa", "rsa", S::rsaPkcs1WithSha256}, {"rsa", "rsa", S::rsaPkcs1WithSha512}, {"pss", "rsa", S::rsaPssWithSha256},
        {"rsa", "rsa", S::rsaPssWithSha384},   {"p256", "p256", S::ecdsaWithSha256},  {"p384", "p384", S::ecdsaWithSha384},
        {"p384", "p384", S::ecdsaWithSha512},
    };
    const Bytes caCertificate = readFile(file("ca.der"));
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.algorithm));
        const Bytes signerCertificate = readFile(file(std::string(c.certificate) + ".der"));
        // The digest inside the signature algorithm is also used for the content, so the
        // message-digest attribute and the signer info agree.
        const auto digest = derDigestAlgorithm(c.algorithm);
        const auto messageDigest = PlatformDigest::digest(platformDigest(digest), content());
        // Given in DER order, so that the value read back equals the value built.
        const CmsAttributeSet signedAttributes(
            {
                CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 3}),
                             {tlv(0x06, DerObjectIdentifier::ContentType::data().content())}, CmsLimits::standard),
                CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 4}), {tlv(0x04, messageDigest)}, CmsLimits::standard),
            },
            CmsLimits::standard);
        // The document bytes are not signed directly; they are bound only through the digest
        // attribute. The attributes must therefore be complete before this call, and the signer
        // info takes the same set unchanged.
        const Bytes signature =
            signWithOpenssl(file(std::string(c.key) + ".key"), signedAttributes.derEncodedForSignature(), c.algorithm);
        const CmsSignerInfo signerInfo(issuerAndSerial(signerCertificate), signedAttributes, c.algorithm, signature,
                                       std::nullopt, CmsLimits::standard);
        const CmsContentInfo contentInfo(CmsSignedData(
            {DerEncodedCertificate(signerCertificate, CmsLimits::standard), DerEncodedCertificate(caCertificate, CmsLimits::standard)},
            signerInfo, CmsLimits::standard));
        const Bytes bytes = contentInfo.derEncodedBytes();
        const fs::path out = file(std::string("ours-") + std::string(rawValue(c.algorithm)) + ".der");
        writeFile(out, bytes);
        EXPECT_EQ(verify(out), 0);

        const auto read = CmsContentInfo::decode(bytes, CmsLimits::standard);
        EXPECT_EQ(read.signedData.validatePadesProfile(), signerInfo);
        EXPECT_EQ(read.signedData.digestAlgorithms(), contentInfo.signedData.digestAlgorithms());
        EXPECT_EQ(read.signedData.certificates().size(), 2u);
        // Re-encoding what was read must reproduce the input byte for byte.
        EXPECT_EQ(read.derEncodedBytes(), bytes);

        // A changed signed attribute no longer verifies: openssl checks what we say we signed.
        Bytes tampered = bytes;
        // Looks for the raw digest bytes in the finished message. The check below must precede the
        // write, since the end iterator cannot be dereferenced. Flipping one bit leaves all
        // lengths intact, so the structure still parses and the refusal comes from the digest and
        // signature checks.
        const auto at = std::search(tampered.begin(), tampered.end(), messageDigest.begin(), messageDigest.end());
        ASSERT_NE(at, tampered.end());
        *at ^= 1;
        writeFile(out, tampered);
        EXPECT_NE(verify(out), 0);
    }
}

// What `openssl cms -sign` writes, read by our reader and profile check.
TEST_F(CmsOpensslPeer, OpensslSignaturesOutsideTheProfileAreRefused) {
    const struct {
        const char* name;
        const char* options;
        // "read:" means decoding itself failed, while "profile:" means the message decoded and
        // validatePadesProfile then refused it.
        std::string expected;
    } cases[] = {
        {"BER from -stream", "-stream", "read: " + code(DerCanonicalError::Reason::unsupportedLengthForm)},
        {"SHA-1 digest", "-md sha1", "read: " + code(DerAlgorithmError::Reason::unsupportedAlgorithm)},
        {"content attached", "-nodetach", "profile: " + code(CmsProfileError::Reason::contentNotDetached)},
        {"subject key identifier", "-keyid", "profile: " + code(CmsProfileError::Reason::unsupportedSignerIdentifier)},
        {"no signed attributes", "-noattr", "profile: " + code(CmsProfileError::Reason::missingSignedAttributes)},
        {"no certificates", "-nocerts", "profile: " + code(CmsProfileError::Reason::missingCertificates)},
        {"plain detached", "", "accepted"},
        {"with the CA certificate", "-certfile CA", "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string options = c.options;
        // The path of the CA certificate is known only at run time, so it replaces the letters CA
        // here. The search is case-sensitive, and no other row contains them.
        if (const auto at = options.find("CA"); at != std::string::npos) {
            options.replace(at, 2, file("ca.pem").string());
        }
        const fs::path out = file("openssl.der");
        // With -binary openssl signs the data as it is instead of first turning line ends into
        // CRLF. All rows share one output name, so ASSERT also keeps a failed command from leaving
        // the previous row's message to be read.
        ASSERT_EQ(runCommand("openssl cms -sign -binary -outform DER -in " + file("data.bin").string() + " -signer " +
                             file("rsa.pem").string() + " -inkey " + file("rsa.key").string() + " " + options + " -out " +
                             out.string() + " 2>/dev/null"),
                  0);
        const Bytes bytes = readFile(out);
        std::string result = "accepted";
        std::optional<CmsContentInfo> read;
        // The second branch runs only when decoding succeeded, so read holds a value there and
        // also wherever the result is "accepted".
        if (const auto failure = outcome([&] { read = CmsContentInfo::decode(bytes, CmsLimits::standard); })) {
            result = "read: " + *failure;
        } else if (const auto profileFailure = outcome([&] { read->signedData.validatePadesProfile(); })) {
            result = "profile: " + *profileFailure;
        }
        EXPECT_EQ(result, c.expected);
        if (result == "accepted") {
            // openssl adds signing-time, which the PAdES signed-attribute check refuses; the
            // CMS layer itself carries it as any other attribute.
            const auto& attributes = read->signedData.signerInfos()[0].signedAttributes();
            ASSERT_TRUE(attributes.has_value());
            EXPECT_NE(attributes->attribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 5})), nullptr);
        }
    }
}

} // namespace
} // namespace tesk
