/*
 * Checks a candidate certificate's size and outer shape, then keeps an owned copy of its exact
 * bytes.
 */
#include "der/x509/DerEncodedCertificate.hpp"

#include "der/x509/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

DerEncodedCertificate::DerEncodedCertificate(std::span<const std::uint8_t> bytes, const CmsLimits& limits) {
    // Both caps are tested before parsing, so oversized input is never parsed. With the standard
    // limits 20000 bytes fails here, since 16384 is the smaller cap; the next check matters only
    // when the encoded cap is set lower.
    if (cmsExceeds(bytes.size(), limits.maximumElementBytes)) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
    if (cmsExceeds(bytes.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    validateStructure(derParseRoot(bytes));
    derBytes_.assign(bytes.begin(), bytes.end());
}

void DerEncodedCertificate::validateStructure(const DerNode& node) {
    const auto& c = node.children;
    // The count is tested before any child is indexed, so a short node gives false and is not read
    // past its end.
    const bool shaped = node.is(DerTags::sequence, true) && c.size() == 3 && c[0].is(DerTags::sequence, true) &&
                        c[1].is(DerTags::sequence, true) && c[2].is(DerTags::bitString, false);
    if (!shaped) {
        throw CmsProfileError(CmsProfileError::Reason::notACertificate);
    }
}

// Checks nothing itself: the caller must already have applied validateStructure and its size caps.
// The bytes are copied, so the result does not depend on the node's buffer.
DerEncodedCertificate DerEncodedCertificate::fromCheckedElement(const DerNode& node) {
    return DerEncodedCertificate(Checked{}, std::vector<std::uint8_t>(node.encoded.begin(), node.encoded.end()));
}

std::ostream& operator<<(std::ostream& out, const DerEncodedCertificate&) { return out << "DerEncodedCertificate(redacted)"; }

} // namespace tesk
