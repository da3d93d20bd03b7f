/*
 * Holds a certificate issuer as its DER bytes together with the serial number as an unsigned
 * magnitude, and writes both back as one SEQUENCE. decode() takes parsed nodes and ends in the
 * public constructor, so values from either route pass the same checks.
 */
#include "der/x509/CmsIssuerAndSerialNumber.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

} // namespace

// The checks read the members because the arguments have already been moved from. A failed check
// throws, so no object with invalid fields comes into being.
CmsIssuerAndSerialNumber::CmsIssuerAndSerialNumber(std::vector<std::uint8_t> issuerDerBytes,
                                                   std::vector<std::uint8_t> serialNumberMagnitude,
                                                   const CmsLimits& limits)
    : issuerDerBytes_(std::move(issuerDerBytes)), serialNumberMagnitude_(std::move(serialNumberMagnitude)) {
    using R = CmsProfileError::Reason;
    // Both size limits come before the parse, so oversized input is never parsed. If both are
    // exceeded, elementTooLarge is reported.
    if (cmsExceeds(issuerDerBytes_.size(), limits.maximumElementBytes)) {
        refuse(R::elementTooLarge);
    }
    if (cmsExceeds(issuerDerBytes_.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    if (!derParseRoot(issuerDerBytes_).is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    // The empty test must come first, as front() on an empty vector is undefined. A leading zero
    // would be a sign octet or the number 0.
    if (serialNumberMagnitude_.empty() || serialNumberMagnitude_.front() == 0) {
        refuse(R::nonPositiveSerialNumber);
    }
    if (cmsExceeds(serialNumberMagnitude_.size(), limits.maximumSerialNumberBytes)) {
        refuse(R::serialNumberTooLarge);
    }
}

CmsIssuerAndSerialNumber CmsIssuerAndSerialNumber::decode(const DerNode& issuer, const DerNode& serialNumber,
                                                           std::int64_t maximumEncodedBytes,
                                                           std::int64_t maximumElementBytes,
                                                           std::int64_t maximumSerialNumberBytes) {
    if (!issuer.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    // RFC 5280, 4.1.2.2: a serial number is positive; a negative one is a profile fault, not a DER one.
    if (!serialNumber.constructed && !serialNumber.content.empty() && serialNumber.content[0] >= 0x80) {
        refuse(CmsProfileError::Reason::nonPositiveSerialNumber);
    }
    auto magnitude = derDecodeIntegerBytes(serialNumber);
    // Repeated from the constructor so that an oversized issuer is refused before its bytes are
    // copied.
    if (cmsExceeds(issuer.encoded.size(), maximumElementBytes)) {
        refuse(CmsProfileError::Reason::elementTooLarge);
    }
    return CmsIssuerAndSerialNumber(std::vector<std::uint8_t>(issuer.encoded.begin(), issuer.encoded.end()),
                                    std::move(magnitude),
                                    CmsLimits{.maximumEncodedBytes = maximumEncodedBytes,
                                              .maximumElementBytes = maximumElementBytes,
                                              .maximumSerialNumberBytes = maximumSerialNumberBytes});
}

void CmsIssuerAndSerialNumber::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        // The issuer goes out byte for byte as it was stored, so its encoding survives unchanged.
        writer.appendEncoded(issuerDerBytes_);
        appendMagnitudeInteger(writer, serialNumberMagnitude_);
    });
}

void CmsIssuerAndSerialNumber::hashInto(DerHasher& hasher) const {
    hasher.addBytes(issuerDerBytes_);
    hasher.addBytes(serialNumberMagnitude_);
}

std::ostream& operator<<(std::ostream& out, const CmsIssuerAndSerialNumber&) {
    // Keeps issuer and serial out of logs and test output.
    return out << "CmsIssuerAndSerialNumber(redacted)";
}

} // namespace tesk
