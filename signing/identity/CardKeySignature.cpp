/*
 * Signs messages with a card's private key and reports, per signature algorithm, whether the card
 * can sign and whether the certificate's key fits. Both paths translate a DerSignatureAlgorithm
 * into the card layer's scheme and digest through schemeOf and digestOf. createKeySignature sends
 * a card failure through translateKeySignatureError and a returned value through
 * checkedSignatureValue, so its caller gets bounded bytes or an exception. Nothing is kept between
 * calls.
 */
#include "signing/identity/CardKeySignature.hpp"

#include "signing/identity/SignatureValueProviderError.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tesk {

namespace {

// A new family needs a case here and in verifies: here a value without a case ends in teskFatal,
// while there it quietly counts as not verifiable.
PlatformTokenSignatureScheme schemeOf(DerSignatureAlgorithm algorithm) {
    switch (derFamily(algorithm)) {
    case DerSignatureAlgorithmFamily::ecdsa:
        return PlatformTokenSignatureScheme::ecdsa;
    case DerSignatureAlgorithmFamily::rsaPkcs1v15:
        return PlatformTokenSignatureScheme::rsaPkcs1v15;
    case DerSignatureAlgorithmFamily::rsaPss:
        return PlatformTokenSignatureScheme::rsaPss;
    }
    teskFatal("unknown signature algorithm family");
}

PlatformDigestAlgorithm digestOf(DerSignatureAlgorithm algorithm) {
    switch (derDigestAlgorithm(algorithm)) {
    case DerDigestAlgorithm::sha256:
        return PlatformDigestAlgorithm::sha256;
    case DerDigestAlgorithm::sha384:
        return PlatformDigestAlgorithm::sha384;
    case DerDigestAlgorithm::sha512:
        return PlatformDigestAlgorithm::sha512;
    }
    teskFatal("unknown digest");
}

// The OpenSSL key type of a SubjectPublicKeyInfo, or EVP_PKEY_NONE when it cannot be read.
int publicKeyType(std::span<const std::uint8_t> der) {
    // d2i_PUBKEY advances the pointer it is given past the bytes it consumed, so it gets a copy
    // and the end position can be checked afterwards.
    const unsigned char* cursor = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
    if (key == nullptr) {
        return EVP_PKEY_NONE;
    }
    // Bytes after the key make the input unreadable: 295 bytes holding a 294-byte key leave the
    // cursor one short of the end, and the result is EVP_PKEY_NONE.
    const bool whole = cursor == der.data() + der.size();
    // The type has to be read before the key is freed.
    const int type = EVP_PKEY_get_base_id(key);
    EVP_PKEY_free(key);
    return whole ? type : EVP_PKEY_NONE;
}

// EVP_PKEY_NONE equals none of the types compared here, so an unreadable key yields false for each
// family.
bool verifies(int keyType, DerSignatureAlgorithmFamily family) {
    switch (family) {
    case DerSignatureAlgorithmFamily::ecdsa:
        return keyType == EVP_PKEY_EC;
    case DerSignatureAlgorithmFamily::rsaPkcs1v15:
        return keyType == EVP_PKEY_RSA;
    case DerSignatureAlgorithmFamily::rsaPss:
        // A plain RSA key can verify PSS signatures too, but an RSA-PSS key is restricted to PSS
        // and is therefore not accepted for PKCS #1 v1.5 above.
        return keyType == EVP_PKEY_RSA || keyType == EVP_PKEY_RSA_PSS;
    }
    return false;
}

} // namespace

SigningDeviceCapabilities probeSigningDeviceCapabilities(const PlatformTokenPrivateKey& privateKey,
                                                         std::span<const std::uint8_t> subjectPublicKeyInfoDer) {
    const int keyType = publicKeyType(subjectPublicKeyInfoDer);
    std::vector<std::pair<PlatformTokenSignatureScheme, PlatformDigestAlgorithm>> methods;
    for (const auto algorithm : allCases<DerSignatureAlgorithm>()) {
        methods.emplace_back(schemeOf(algorithm), digestOf(algorithm));
    }
    // Asks about all pairs in one call. The answers are matched by position, so signs[i] must
    // belong to methods[i].
    const std::vector<bool> signs = privateKey.canSignEach(methods);
    std::map<DerSignatureAlgorithm, SigningDeviceCapabilities::AlgorithmSupport> support;
    std::size_t index = 0;
    for (const auto algorithm : allCases<DerSignatureAlgorithm>()) {
        // This loop walks the same algorithm list as the one that filled methods, which keeps
        // index in step: the third algorithm takes signs[2]. Changing the order or skipping an
        // entry in just one loop would assign answers to the wrong algorithm.
        support.emplace(algorithm, SigningDeviceCapabilities::AlgorithmSupport{signs[index++], verifies(keyType, derFamily(algorithm))});
    }
    return SigningDeviceCapabilities(std::move(support));
}

std::vector<std::uint8_t> checkedSignatureValue(std::vector<std::uint8_t> value, std::int64_t maximumSignatureBytes) {
    // The size is cast to the signed type of the limit, so a negative limit is compared as such
    // and refuses each value. With a limit of 512, 512 bytes pass and 513 throw.
    if (value.empty() || static_cast<std::int64_t>(value.size()) > maximumSignatureBytes) {
        throw SignatureValueProviderError(SignatureValueProviderErrorReason::signatureValueOutOfBounds);
    }
    return value;
}

std::vector<std::uint8_t> createKeySignature(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const PlatformTokenPrivateKey& privateKey,
                                             std::int64_t maximumSignatureBytes,
                                             const PlatformTokenPrivateKey::SigningBegins& begins) {
    std::vector<std::uint8_t> value;
    try {
        value = privateKey.signMessage(schemeOf(algorithm), digestOf(algorithm), message, begins);
    } catch (const PlatformTokenError& error) {
        // The pointer refers to the exception being handled and is used only inside this handler.
        // Exceptions of other types leave signMessage untranslated.
        std::rethrow_exception(translateKeySignatureError(&error));
    }
    return checkedSignatureValue(std::move(value), maximumSignatureBytes);
}

// Returns the exception instead of throwing it, so a caller can rethrow it at once, as
// createKeySignature does, or store it.
std::exception_ptr translateKeySignatureError(const PlatformTokenError* error) {
    using R = SignatureValueProviderErrorReason;
    if (error == nullptr) {
        return std::make_exception_ptr(SignatureValueProviderError(R::keyOperationFailed));
    }
    switch (error->reason) {
    case PlatformTokenErrorReason::pinEntryCancelled:
        return std::make_exception_ptr(TeskCancellationError(TeskCancellationError::Origin::cardAuthorization));
    case PlatformTokenErrorReason::signatureOutOfBounds:
        return std::make_exception_ptr(SignatureValueProviderError(R::signatureValueOutOfBounds));
    case PlatformTokenErrorReason::authenticationFailed:
        // Any triesLeft other than notSaid selects the few-tries reason, whatever the count is.
        return std::make_exception_ptr(SignatureValueProviderError(
            error->triesLeft == PlatformTokenPinTries::notSaid ? R::pinNotAccepted : R::pinNotAcceptedFewTriesLeft, *error));
    case PlatformTokenErrorReason::pinLocked:
        return std::make_exception_ptr(SignatureValueProviderError(R::pinLocked, *error));
    case PlatformTokenErrorReason::pinEntryMissing:
        return std::make_exception_ptr(SignatureValueProviderError(R::pinEntryMissing, *error));
    case PlatformTokenErrorReason::pinEntryEmpty:
        return std::make_exception_ptr(SignatureValueProviderError(R::pinNotEntered, *error));
    case PlatformTokenErrorReason::pinEntryNotShown:
        return std::make_exception_ptr(SignatureValueProviderError(R::pinEntryNotShown, *error));
    // Reasons without a case of their own end here, tokenAbsent among them, and the card layer's
    // error is not passed on.
    default:
        return std::make_exception_ptr(SignatureValueProviderError(R::keyOperationFailed));
    }
}

} // namespace tesk
