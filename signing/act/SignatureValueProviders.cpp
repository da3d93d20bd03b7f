/*
 * Produces signature values from either a token identity or a private key held by OpenSSL. Both
 * providers follow one order: establish the identity, hand it to approve, then sign, so an
 * exception from approve stops the act before the key is used. The token provider looks its
 * identity up again on each call and signs with the key of the identity it has just shown. The
 * software provider reads its key and certificate once, at construction, and refuses a pair that
 * does not match.
 */
#include "signing/act/SignatureValueProviders.hpp"

#include "signing/identity/CardKeySignature.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"

#include <map>
#include <optional>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tesk {

namespace {

using ProviderReason = SignatureValueProviderErrorReason;

[[noreturn]] void fail(ProviderReason reason) { throw SignatureValueProviderError(reason); }

// Maps the resolver's reasons onto the provider's smaller set. A security failure and a
// disappeared token become the same reason, so the difference is lost to callers from here on.
SignatureValueProviderErrorReason translated(TokenIdentityResolutionErrorReason reason) {
    using R = TokenIdentityResolutionErrorReason;
    switch (reason) {
    case R::securityFailure:
    case R::disappearedToken:
        return ProviderReason::signingIdentityUnavailable;
    case R::changedIdentity:
        return ProviderReason::signingIdentityChanged;
    case R::duplicateMatch:
        return ProviderReason::ambiguousSigningIdentity;
    case R::accessDenied:
        return ProviderReason::tokenAccessDenied;
    case R::unavailableMiddleware:
        return ProviderReason::middlewareUnavailable;
    case R::malformedIdentity:
        return ProviderReason::signingIdentityUnreadable;
    }
    return ProviderReason::signingIdentityUnavailable;
}

// Runs the body on the identity found afresh. Only the resolution's own failures are
// translated; the body's errors (approval, card) pass through unchanged.
template <typename Body>
auto withFreshIdentity(const TokenIdentityResolver& resolver, const TokenIdentityResolutionHints& hints, Body&& body) {
    // Carries the identity out of the try block. Running body inside the resolver's callback would
    // put it under the catch, and a resolution error thrown by body would then be translated as
    // well.
    std::optional<FreshlyResolvedTokenIdentity> identity;
    try {
        identity = resolver.resolve(hints, [](const FreshlyResolvedTokenIdentity& found) { return found; });
    } catch (const TokenIdentityResolutionError& error) {
        fail(translated(error.reason));
    }
    // The optional is filled here: resolve either returned an identity or threw, and fail does not
    // return.
    return body(*identity);
}

// Builds what approve and resolveIdentity callers see. An identity without certificate bytes is
// refused first, before its keys are dereferenced and probed.
ResolvedSigningIdentity tokenIdentity(const FreshlyResolvedTokenIdentity& identity) {
    if (identity.certificateDerBytes.empty()) {
        fail(ProviderReason::signingIdentityUnreadable);
    }
    const auto capabilities = probeSigningDeviceCapabilities(identity.privateKey->platformKey(),
                                                             identity.certificatePublicKey->subjectPublicKeyInfo());
    return ResolvedSigningIdentity(identity.certificateDerBytes, capabilities, identity.metadata.isTokenBacked);
}

} // namespace

// Looks nothing up; a missing card therefore shows only when resolveIdentity or signatureValue is
// called.
TokenSignatureValueProvider::TokenSignatureValueProvider(TokenIdentityResolutionHints hints,
                                                         TokenIdentityResolver resolver, const CmsLimits& limits)
    : hints_(std::move(hints)), resolver_(std::move(resolver)), maximumSignatureBytes_(limits.maximumSignatureBytes) {}

ResolvedSigningIdentity TokenSignatureValueProvider::resolveIdentity() const {
    return withFreshIdentity(resolver_, hints_, [](const FreshlyResolvedTokenIdentity& identity) {
        return tokenIdentity(identity);
    });
}

std::vector<std::uint8_t> TokenSignatureValueProvider::signatureValue(std::span<const std::uint8_t> message,
                                                                      DerSignatureAlgorithm algorithm,
                                                                      const Approve& approve, const Begins& begins) const {
    return withFreshIdentity(resolver_, hints_, [&](const FreshlyResolvedTokenIdentity& identity) {
        // Any result of approve is ignored, so only an exception refuses. The approved identity
        // and the signing key come from the same lookup, which leaves no gap in which another card
        // could take its place.
        approve(tokenIdentity(identity));
        return createKeySignature(message, algorithm, identity.privateKey->platformKey(), maximumSignatureBytes_, begins);
    });
}

// The software key, held by OpenSSL.
struct SoftwareKeySignatureValueProvider::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

namespace {

using Key = SoftwareKeySignatureValueProvider::Key;

// Tries PEM first and falls back to DER. The Key exists before any parsing, so whatever OpenSSL
// returns has an owner at once.
std::shared_ptr<const Key> readPrivateKey(std::span<const std::uint8_t> bytes) {
    auto key = std::make_shared<Key>();
    // The memory BIO reads the caller's bytes in place, so they must stay valid until BIO_free.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (bio != nullptr) {
        // OpenSSL's own pass-phrase callback would ask on the terminal; an encrypted key is
        // refused as unreadable instead.
        key->key = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return -1; }, nullptr);
        BIO_free(bio);
    }
    if (key->key == nullptr) {
        // d2i functions advance the pointer they are given, hence the separate cursor.
        const unsigned char* cursor = bytes.data();
        key->key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.size()));
    }
    if (key->key == nullptr) {
        fail(ProviderReason::signingIdentityUnreadable);
    }
    return key;
}

std::shared_ptr<const Key> readCertificateKey(std::span<const std::uint8_t> der) {
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // The parser leaves cursor just after the certificate, so this also refuses trailing bytes: a
    // 1000-byte certificate in a 1001-byte input stops one short of the end. X509_free accepts the
    // null of the first case.
    if (certificate == nullptr || cursor != der.data() + der.size()) {
        X509_free(certificate);
        fail(ProviderReason::signingIdentityUnreadable);
    }
    auto key = std::make_shared<Key>();
    // Returns a reference of its own, so the key outlives the certificate freed on the next line.
    key->key = X509_get_pubkey(certificate);
    X509_free(certificate);
    if (key->key == nullptr) {
        fail(ProviderReason::signingIdentityUnreadable);
    }
    return key;
}

// The DER SubjectPublicKeyInfo of a key (public part only).
std::vector<std::uint8_t> publicKeyInfo(const Key& key) {
    // A null out makes i2d_PUBKEY allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key.key, &out);
    if (length <= 0) {
        fail(ProviderReason::signingIdentityUnreadable);
    }
    std::vector<std::uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// Compares key type and algorithm family only, not key size or curve. A plain RSA key fits both
// RSA families, while a key marked RSA-PSS fits only rsaPss.
bool fits(const Key& key, DerSignatureAlgorithmFamily family) {
    const int type = EVP_PKEY_get_base_id(key.key);
    switch (family) {
    case DerSignatureAlgorithmFamily::ecdsa:
        return type == EVP_PKEY_EC;
    case DerSignatureAlgorithmFamily::rsaPkcs1v15:
        return type == EVP_PKEY_RSA;
    case DerSignatureAlgorithmFamily::rsaPss:
        return type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
    }
    return false;
}

const EVP_MD* digestOf(DerSignatureAlgorithm algorithm) {
    switch (derDigestAlgorithm(algorithm)) {
    case DerDigestAlgorithm::sha256:
        return EVP_sha256();
    case DerDigestAlgorithm::sha384:
        return EVP_sha384();
    case DerDigestAlgorithm::sha512:
        return EVP_sha512();
    }
    return nullptr;
}

// ECDSA values are DER Ecdsa-Sig-Value; RSASSA-PSS uses MGF1 with the same digest and a salt of
// the digest's length, as the card signer does.
std::vector<std::uint8_t> softwareSignature(const Key& key, std::span<const std::uint8_t> message,
                                            DerSignatureAlgorithm algorithm) {
    // Refuses a mismatched key before any context is allocated, so this early throw has nothing to
    // release.
    if (!fits(key, derFamily(algorithm))) {
        fail(ProviderReason::keyOperationFailed);
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = nullptr;
    std::vector<std::uint8_t> value;
    // From here each step runs only if ok still holds, and failures are reported at one place
    // after the context is freed.
    bool ok = context != nullptr &&
              EVP_DigestSignInit(context, &keyContext, digestOf(algorithm), nullptr, key.key) == 1;
    // Must follow EVP_DigestSignInit, which sets keyContext. That pointer belongs to context and
    // is not freed separately.
    if (ok && derFamily(algorithm) == DerSignatureAlgorithmFamily::rsaPss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, digestOf(algorithm)) == 1;
    }
    std::size_t length = 0;
    // With a null buffer this call only asks for the largest possible length.
    ok = ok && EVP_DigestSign(context, nullptr, &length, message.data(), message.size()) == 1;
    if (ok) {
        value.resize(length);
        ok = EVP_DigestSign(context, value.data(), &length, message.data(), message.size()) == 1;
        // The real length can be shorter, since DER integers vary in size. For a P-256 key the
        // query gives 72; if 71 bytes are written, the vector shrinks to 71, so no stray byte
        // follows the signature.
        value.resize(ok ? length : 0);
    }
    EVP_MD_CTX_free(context);
    if (!ok) {
        fail(ProviderReason::keyOperationFailed);
    }
    return value;
}

} // namespace

// Members are initialized in the order the class declares them, whatever the order written here.
// certificatePublicKey_ has to come before certificateDerBytes_, because the latter moves the
// bytes that readCertificateKey parses.
SoftwareKeySignatureValueProvider::SoftwareKeySignatureValueProvider(std::span<const std::uint8_t> privateKey,
                                                                     std::vector<std::uint8_t> certificateDerBytes,
                                                                     const CmsLimits& limits)
    : privateKey_(readPrivateKey(privateKey)),
      certificatePublicKey_(readCertificateKey(certificateDerBytes)),
      certificateDerBytes_(std::move(certificateDerBytes)),
      maximumSignatureBytes_(limits.maximumSignatureBytes) {
    // Compares the encoded public halves, including the algorithm identifier. An RSA key and a
    // certificate with the same modulus still differ if only one of them is marked RSA-PSS.
    if (publicKeyInfo(*privateKey_) != publicKeyInfo(*certificatePublicKey_)) {
        fail(ProviderReason::signingIdentityUnreadable);
    }
}

ResolvedSigningIdentity SoftwareKeySignatureValueProvider::resolveIdentity() const {
    std::map<DerSignatureAlgorithm, SigningDeviceCapabilities::AlgorithmSupport> support;
    // Gives each algorithm an entry, even an unsupported one. With a plain RSA pair, the ECDSA
    // entries hold false for both private and public key, and the RSA entries hold true for both.
    for (const auto algorithm : allCases<DerSignatureAlgorithm>()) {
        support.emplace(algorithm, SigningDeviceCapabilities::AlgorithmSupport{
                                       fits(*privateKey_, derFamily(algorithm)),
                                       fits(*certificatePublicKey_, derFamily(algorithm))});
    }
    // The last argument is the one tokenIdentity fills from isTokenBacked; a software key passes
    // false.
    return ResolvedSigningIdentity(certificateDerBytes_, SigningDeviceCapabilities(std::move(support)), false);
}

std::vector<std::uint8_t> SoftwareKeySignatureValueProvider::signatureValue(std::span<const std::uint8_t> message,
                                                                            DerSignatureAlgorithm algorithm,
                                                                            const Approve& approve,
                                                                            const Begins& begins) const {
    approve(resolveIdentity());
    // begins may be empty and is then skipped, whereas approve is called without such a test. It
    // runs after approval and before the key is used, so a refused act does not trigger it, but a
    // signing failure can still follow it.
    if (begins) {
        begins();
    }
    // The value passes checkedSignatureValue with the configured maximum before it reaches the
    // caller.
    return checkedSignatureValue(softwareSignature(*privateKey_, message, algorithm), maximumSignatureBytes_);
}

} // namespace tesk
