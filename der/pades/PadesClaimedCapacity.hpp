#pragma once

// The capacity a signer claims (a role), normalised and bounded, and the ETSI EN 319 122
// signer-attributes-v2 value that carries it as one claimed id-at-role attribute.

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/x509/CmsLimits.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tesk {

class PadesClaimedCapacity {
public:
    static constexpr std::int64_t maximumScalarCount = 256;
    static constexpr std::int64_t maximumInputScalarCount = 1024;

    // From what a user typed (UTF-8): bounded, brought into Normalization Form C, validated.
    // Throws PadesAttributeError.
    explicit PadesClaimedCapacity(std::string_view text);
    // For text that must already be in Form C: only validateNormalized runs.
    static PadesClaimedCapacity fromNormalized(std::string_view text);
    static PadesClaimedCapacity validateNormalized(std::string_view text);

    // Unicode scalars of UTF-8 text; nullopt when the bytes are not UTF-8.
    static std::optional<std::int64_t> unicodeScalarCount(std::string_view text);
    static bool isProhibitedScalar(char32_t scalar);
    // The same scalars in the same order (no canonical equivalence).
    static bool hasSameScalars(std::string_view a, std::string_view b) { return a == b; }

    const std::string& normalizedValue() const { return normalizedValue_; }

    friend bool operator==(const PadesClaimedCapacity&, const PadesClaimedCapacity&) = default;
    void hashInto(DerHasher& hasher) const { hasher.addText(normalizedValue_); }

private:
    struct Validated {};
    PadesClaimedCapacity(Validated, std::string text) : normalizedValue_(std::move(text)) {}
    std::string normalizedValue_;
};

// "PadesClaimedCapacity(scalars: 8, value: redacted)"
std::ostream& operator<<(std::ostream& out, const PadesClaimedCapacity& capacity);

struct PadesSignerAttributesV2 {
    PadesClaimedCapacity claimedCapacity;

    // SignerAttributeV2 { claimedAttributes [0] { SEQUENCE OF one id-at-role Attribute } }
    void serialize(DerWriter& writer) const;
    static std::vector<std::uint8_t> derEncoded(const PadesClaimedCapacity& capacity);
    // The whole signer-attributes-v2 attribute. Throws CmsProfileError.
    static CmsAttribute makeAttribute(const PadesClaimedCapacity& capacity, const CmsLimits& limits);

    // Read a re-read signer-attributes-v2 attribute, or a parsed SignerAttributeV2 node.
    // Throw PadesAttributeError, CmsProfileError or DerCanonicalError.
    static PadesClaimedCapacity readClaimedCapacity(const CmsAttribute& attribute, std::int64_t maximumEncodedBytes,
                                                    std::int64_t maximumSetMemberCount, std::int64_t maximumElementBytes);
    static PadesClaimedCapacity decode(const DerNode& node, std::int64_t maximumSetMemberCount,
                                       std::int64_t maximumElementBytes);

    friend bool operator==(const PadesSignerAttributesV2&, const PadesSignerAttributesV2&) = default;
    void hashInto(DerHasher& hasher) const { claimedCapacity.hashInto(hasher); }
};

// "PadesSignerAttributesV2(PadesClaimedCapacity(scalars: 8, value: redacted))"
std::ostream& operator<<(std::ostream& out, const PadesSignerAttributesV2& value);

// 2.5.4.72 (id-at-role) and 0.4.0.19122.1.1 (signer-attributes-v2, ETSI EN 319 122-1)
const DerOid& padesRoleAttributeType();
const DerOid& padesSignerAttributesV2Type();

} // namespace tesk
