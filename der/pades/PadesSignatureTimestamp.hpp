#pragma once

// The signature time-stamp of a PAdES B-T signature: the one unsigned attribute,
// id-aa-signatureTimeStampToken (RFC 3161, appendix A), holding the token's DER.

#include "der/cms/CmsAttribute.hpp"
#include "der/tsp/TspTimeStampToken.hpp"

#include <cstdint>
#include <span>

namespace tesk {

namespace PadesSignatureTimestamp {

// 1.2.840.113549.1.9.16.2.14
const DerOid& attributeType();

// The attribute for a token already in canonical DER. Throws PadesAttributeError or
// CmsProfileError.
CmsAttribute makeUnsignedAttributes(std::span<const std::uint8_t> tokenDerBytes, const CmsLimits& limits);

// The token of a SignerInfo's unsigned attributes, which hold nothing else. Throws
// PadesAttributeError and the errors of the token reader.
TspTimeStampToken readToken(const CmsAttributeSet& unsignedAttributes, const CmsLimits& limits);

} // namespace PadesSignatureTimestamp

} // namespace tesk
