#pragma once

// IssuerAndSerialNumber (RFC 5652, 10.2.4): how a certificate names itself to CMS, and so shared
// by the certificate reader and the CMS structures above it.

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/CmsLimits.hpp"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace tesk {

class CmsIssuerAndSerialNumber {
public:
    // `issuerDerBytes`: one strict-DER constructed SEQUENCE (the Name as encoded in the
    // certificate); `serialNumberMagnitude`: the positive serial without sign octet.
    CmsIssuerAndSerialNumber(std::vector<std::uint8_t> issuerDerBytes, std::vector<std::uint8_t> serialNumberMagnitude,
                             const CmsLimits& limits);

    // The two elements of an IssuerAndSerialNumber SEQUENCE.
    static CmsIssuerAndSerialNumber decode(const DerNode& issuer, const DerNode& serialNumber,
                                           std::int64_t maximumEncodedBytes, std::int64_t maximumElementBytes,
                                           std::int64_t maximumSerialNumberBytes);

    const std::vector<std::uint8_t>& issuerDerBytes() const { return issuerDerBytes_; }
    const std::vector<std::uint8_t>& serialNumberMagnitude() const { return serialNumberMagnitude_; }

    void serialize(DerWriter& writer) const;

    friend bool operator==(const CmsIssuerAndSerialNumber&, const CmsIssuerAndSerialNumber&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    std::vector<std::uint8_t> issuerDerBytes_;
    std::vector<std::uint8_t> serialNumberMagnitude_;
};

// "CmsIssuerAndSerialNumber(redacted)"
std::ostream& operator<<(std::ostream& out, const CmsIssuerAndSerialNumber& value);

} // namespace tesk
