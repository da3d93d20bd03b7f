#pragma once

#include "platform/Digest.hpp"

#include <cstdint>
#include <span>

namespace tesk {

enum class PlatformSignatureScheme { ecdsa, rsaPkcs1v15, rsaPss };

enum class PlatformSignatureCheck { verified, notVerified, keyUnavailable };

// Verifies `signature` over the whole `message` with the public key of the DER certificate,
// through OpenSSL's EVP_DigestVerify. ECDSA takes the DER ECDSA-Sig-Value; RSA-PSS uses MGF1
// with the same digest and a salt exactly as long as the digest (never OpenSSL's "auto").
// A scheme of the other key family is not verified. keyUnavailable: the bytes are not exactly
// one certificate, or its key is neither RSA nor EC. Leaves no OpenSSL error queued.
PlatformSignatureCheck platformVerifyCertificateSignature(std::span<const std::uint8_t> certificateDer,
                                                          PlatformSignatureScheme scheme,
                                                          PlatformDigestAlgorithm digest,
                                                          std::span<const std::uint8_t> message,
                                                          std::span<const std::uint8_t> signature) noexcept;

} // namespace tesk
