#pragma once

// The OCSP request (RFC 6960, 4.1.1) for one certificate with an optional nonce: unsigned,
// version 1 left implicit, no requestorName.

#include "der/revocation/OcspCertId.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tesk {

namespace OcspRequest {

inline constexpr std::size_t minimumNonceBytes = 1;
inline constexpr std::size_t maximumNonceBytes = 32;

// The DER of an OCSPRequest; a present nonce of other than 1 to 32 bytes is OcspError
// malformedCertId.
std::vector<std::uint8_t> encode(const OcspCertId& certId, const std::optional<std::vector<std::uint8_t>>& nonce);

// The OCSPRequest SEQUENCE and everything in it.
void writeRequest(DerWriter& writer, const OcspCertId& certId, const std::optional<std::vector<std::uint8_t>>& nonce);

} // namespace OcspRequest

// id-pkix-ocsp-nonce, 1.3.6.1.5.5.7.48.1.2
const DerOid& ocspNonceOid();

} // namespace tesk
