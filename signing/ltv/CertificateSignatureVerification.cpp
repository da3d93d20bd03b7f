/*
 * Answers whether a signature over a message was made with a certificate's key, as a status or as
 * an exception. The algorithm's position selects a scheme and digest from a table, the platform
 * does the cryptography, and its result is translated into the status. The throwing form calls the
 * other one, so both give the same verdict.
 */
#include "signing/ltv/CertificateSignatureVerification.hpp"

#include "platform/SignatureVerification.hpp"
#include "signing/SigningActError.hpp"

namespace tesk {

namespace {

struct PlatformAlgorithm {
    PlatformSignatureScheme scheme;
    PlatformDigestAlgorithm digest;
};

// Indexed by the position of the case in DerSignatureAlgorithm.
constexpr PlatformAlgorithm algorithmTable[] = {
    {PlatformSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256},
    {PlatformSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha384},
    {PlatformSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha512},
    {PlatformSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha256},
    {PlatformSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha384},
    {PlatformSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha512},
    {PlatformSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha256},
    {PlatformSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha384},
    {PlatformSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha512},
};

// Adding an algorithm without a table row stops the build. Only the counts are compared, so the
// order of the rows must be kept by hand: position 6, for example, selects RSA-PSS with SHA-256.
static_assert(std::size(algorithmTable) == std::size(teskRawValueTable(DerSignatureAlgorithm{})));

} // namespace

SignatureVerificationStatus signatureVerificationStatus(std::span<const std::uint8_t> signature,
                                                        std::span<const std::uint8_t> message,
                                                        DerSignatureAlgorithm algorithm,
                                                        std::span<const std::uint8_t> certificateDer) noexcept {
    const auto position = static_cast<std::size_t>(algorithm);
    // A value outside the enumerators must not index the table. A negative one becomes a huge
    // size_t, so this single comparison covers both ends.
    if (position >= std::size(algorithmTable)) {
        return SignatureVerificationStatus::signatureNotVerified;
    }
    const PlatformAlgorithm entry = algorithmTable[position];
    switch (platformVerifyCertificateSignature(certificateDer, entry.scheme, entry.digest, message, signature)) {
    case PlatformSignatureCheck::verified:
        return SignatureVerificationStatus::verified;
    case PlatformSignatureCheck::keyUnavailable:
        return SignatureVerificationStatus::publicKeyUnavailable;
    // Leaves the switch for the final return, so a result other than the two above counts as not
    // verified.
    case PlatformSignatureCheck::notVerified:
        break;
    }
    return SignatureVerificationStatus::signatureNotVerified;
}

void verifySignatureWithCertificate(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                                    DerSignatureAlgorithm algorithm, std::span<const std::uint8_t> certificateDer) {
    switch (signatureVerificationStatus(signature, message, algorithm, certificateDer)) {
    case SignatureVerificationStatus::verified:
        return;
    case SignatureVerificationStatus::publicKeyUnavailable:
        throw SigningActError(SigningActErrorReason::leafPublicKeyUnavailable);
    case SignatureVerificationStatus::signatureNotVerified:
        // Success is the explicit return alone; whatever else leaves the switch reaches the throw
        // below.
        break;
    }
    throw SigningActError(SigningActErrorReason::signatureValueNotVerified);
}

} // namespace tesk
