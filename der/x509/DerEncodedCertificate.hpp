#pragma once

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/CmsLimits.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace tesk {

// A certificate held as its exact DER bytes after a size and outer-shape check.
class DerEncodedCertificate {
public:
    // Throws CmsProfileError (elementTooLarge, notACertificate) or DerCanonicalError.
    DerEncodedCertificate(std::span<const std::uint8_t> bytes, const CmsLimits& limits);

    // The outer shape of an X.509 Certificate: a SEQUENCE of SEQUENCE, SEQUENCE and a primitive
    // BIT STRING; anything else is CmsProfileError notACertificate.
    static void validateStructure(const DerNode& node);

    // For readers that have checked the element themselves.
    static DerEncodedCertificate fromCheckedElement(const DerNode& node);

    const std::vector<std::uint8_t>& derBytes() const { return derBytes_; }
    void serialize(DerWriter& writer) const { writer.appendEncoded(derBytes_); }

    friend bool operator==(const DerEncodedCertificate&, const DerEncodedCertificate&) = default;
    void hashInto(DerHasher& hasher) const { hasher.addBytes(derBytes_); }

private:
    struct Checked {};
    DerEncodedCertificate(Checked, std::vector<std::uint8_t> bytes) : derBytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> derBytes_;
};

// "DerEncodedCertificate(redacted)"
std::ostream& operator<<(std::ostream& out, const DerEncodedCertificate& certificate);

} // namespace tesk
