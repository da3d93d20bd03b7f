/*
 * Checks one signature against the public key of a DER certificate. The public function wraps
 * check(), which parses the certificate, takes its key, matches the key's family to the requested
 * scheme, sets the RSA padding and runs the one-call verification. An unusable certificate or key
 * type gives keyUnavailable; a failure after that gives notVerified. The deleters let unique_ptr
 * free the OpenSSL objects on each early return.
 */
#include "platform/SignatureVerification.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace tesk {

namespace {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

const EVP_MD* messageDigest(PlatformDigestAlgorithm digest) noexcept {
    switch (digest) {
    case PlatformDigestAlgorithm::sha1:
        return EVP_sha1();
    case PlatformDigestAlgorithm::sha256:
        return EVP_sha256();
    case PlatformDigestAlgorithm::sha384:
        return EVP_sha384();
    case PlatformDigestAlgorithm::sha512:
        return EVP_sha512();
    }
    return nullptr;
}

PlatformSignatureCheck check(std::span<const std::uint8_t> certificateDer, PlatformSignatureScheme scheme,
                             PlatformDigestAlgorithm digest, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature) {
    if (certificateDer.empty()) {
        return PlatformSignatureCheck::keyUnavailable;
    }
    // d2i_X509 moves the cursor past what it parsed: a 900-byte certificate in a 905-byte span
    // leaves it 5 short of the end, which is refused.
    const unsigned char* cursor = certificateDer.data();
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())));
    // Trailing bytes mean the input was not one certificate.
    if (!certificate || cursor != certificateDer.data() + certificateDer.size()) {
        return PlatformSignatureCheck::keyUnavailable;
    }
    // X509_get_pubkey returns its own reference, which must be freed separately from the
    // certificate.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(certificate.get()));
    if (!key) {
        return PlatformSignatureCheck::keyUnavailable;
    }
    const int keyType = EVP_PKEY_get_base_id(key.get());
    if (keyType != EVP_PKEY_RSA && keyType != EVP_PKEY_EC) {
        return PlatformSignatureCheck::keyUnavailable;
    }
    // The family check: OpenSSL would otherwise pick the scheme from the key alone.
    const bool wantsEc = scheme == PlatformSignatureScheme::ecdsa;
    // An EC key with rsaPss gives false != true and stops here; the key itself is usable, so the
    // answer is notVerified rather than keyUnavailable.
    if (wantsEc != (keyType == EVP_PKEY_EC)) {
        return PlatformSignatureCheck::notVerified;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context) {
        return PlatformSignatureCheck::notVerified;
    }
    const EVP_MD* md = messageDigest(digest);
    // Set by EVP_DigestVerifyInit and owned by the digest context, so it is not freed here. The
    // padding can be set only after that call.
    EVP_PKEY_CTX* keyContext = nullptr;
    if (EVP_DigestVerifyInit(context.get(), &keyContext, md, nullptr, key.get()) != 1) {
        return PlatformSignatureCheck::notVerified;
    }
    if (scheme == PlatformSignatureScheme::rsaPkcs1v15) {
        if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
            return PlatformSignatureCheck::notVerified;
        }
    } else if (scheme == PlatformSignatureScheme::rsaPss) {
        if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, md) != 1) {
            return PlatformSignatureCheck::notVerified;
        }
    }
    // Gives OpenSSL a non-null pointer for an empty span; the length passed stays 0.
    static const unsigned char nothing = 0;
    const unsigned char* signatureBytes = signature.empty() ? &nothing : signature.data();
    const unsigned char* messageBytes = message.empty() ? &nothing : message.data();
    const int result = EVP_DigestVerify(context.get(), signatureBytes, signature.size(), messageBytes, message.size());
    // Only 1 is success: 0 means the signature does not match, and a negative value is another
    // error.
    return result == 1 ? PlatformSignatureCheck::verified : PlatformSignatureCheck::notVerified;
}

} // namespace

PlatformSignatureCheck platformVerifyCertificateSignature(std::span<const std::uint8_t> certificateDer,
                                                          PlatformSignatureScheme scheme,
                                                          PlatformDigestAlgorithm digest,
                                                          std::span<const std::uint8_t> message,
                                                          std::span<const std::uint8_t> signature) noexcept {
    PlatformSignatureCheck result = PlatformSignatureCheck::notVerified;
    try {
        result = check(certificateDer, scheme, digest, message, signature);
    } catch (...) {
        result = PlatformSignatureCheck::notVerified;
    }
    // Runs after check() has ended and its OpenSSL objects are freed, on success and failure
    // alike. It empties the calling thread's whole queue, including errors queued before this
    // call.
    ERR_clear_error();
    return result;
}

} // namespace tesk
