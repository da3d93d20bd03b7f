#pragma once

// The one check that a signature over given bytes was made with the key of a given DER
// certificate. Nothing else about the certificate is judged.

#include "der/DerObjectIdentifier.hpp"

#include <cstdint>
#include <span>

namespace tesk {

enum class SignatureVerificationStatus { verified, signatureNotVerified, publicKeyUnavailable };

constexpr auto teskRawValueTable(SignatureVerificationStatus) {
    using S = SignatureVerificationStatus;
    return std::to_array<RawValueEntry<S>>({
        {S::verified, "verified"},
        {S::signatureNotVerified, "signature-not-verified"},
        {S::publicKeyUnavailable, "public-key-unavailable"},
    });
}

// `message` is the whole signed content (never a digest). Never throws.
SignatureVerificationStatus signatureVerificationStatus(std::span<const std::uint8_t> signature,
                                                        std::span<const std::uint8_t> message,
                                                        DerSignatureAlgorithm algorithm,
                                                        std::span<const std::uint8_t> certificateDer) noexcept;

// The same check; throws SigningActError leafPublicKeyUnavailable or signatureValueNotVerified.
void verifySignatureWithCertificate(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                                    DerSignatureAlgorithm algorithm, std::span<const std::uint8_t> certificateDer);

} // namespace tesk
