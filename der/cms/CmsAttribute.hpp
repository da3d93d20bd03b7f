#pragma once

// CMS Attribute and the SET OF Attribute of a SignerInfo (RFC 5652, 5.3).

#include "der/DerFieldReaders.hpp"
#include "der/DerOid.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/CmsLimits.hpp"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace tesk {

// The two elements of an Attribute SEQUENCE: its type and its (still unread) SET OF values.
struct DerAttributeFields {
    DerOid type;
    const DerNode* values;
};
DerAttributeFields derDecodeAttributeSequence(const DerNode& node);

class CmsAttribute {
public:
    // Validates: at least one value, at most maximumSetMemberCount, no two equal encodings, each
    // value at most maximumElementBytes. Values keep the given order; they are sorted on writing.
    CmsAttribute(DerOid type, std::vector<std::vector<std::uint8_t>> values, const CmsLimits& limits);

    const DerOid& type() const { return type_; }
    // Each value as its complete DER encoding.
    const std::vector<std::vector<std::uint8_t>>& values() const { return values_; }

    // SEQUENCE { type, SET OF values in DER order }
    void serialize(DerWriter& writer) const;
    static CmsAttribute decode(const DerNode& node, std::int64_t maximumSetMemberCount, std::int64_t maximumElementBytes);

    friend bool operator==(const CmsAttribute&, const CmsAttribute&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    CmsAttribute(DerOid type, std::vector<std::vector<std::uint8_t>> values, std::int64_t maximumSetMemberCount,
                 std::int64_t maximumElementBytes);

    DerOid type_;
    std::vector<std::vector<std::uint8_t>> values_;
};

// "CmsAttribute(type: 1.2.840.113549.1.9.4, values: redacted)"
std::ostream& operator<<(std::ostream& out, const CmsAttribute& attribute);

class CmsAttributeSet {
public:
    // Validates: at least one attribute, at most maximumSetMemberCount, distinct types. The
    // attributes keep the given order.
    CmsAttributeSet(std::vector<CmsAttribute> attributes, const CmsLimits& limits);

    static std::vector<CmsAttribute> validatedAttributes(std::vector<CmsAttribute> attributes,
                                                         std::int64_t maximumSetMemberCount);

    const std::vector<CmsAttribute>& attributes() const { return attributes_; }
    // The first attribute of this type, or nullptr.
    const CmsAttribute* attribute(const DerOid& type) const;

    // The set under the universal SET tag, members in DER order: the bytes a signer hashes
    // (RFC 5652, 5.4).
    std::vector<std::uint8_t> derEncodedForSignature() const;
    // The same members under another identifier ([0] or [1] IMPLICIT in a SignerInfo).
    void serialize(DerWriter& writer, DerTag identifier) const;

    static CmsAttributeSet decode(const DerNode& node, DerTag expectedIdentifier, std::int64_t maximumSetMemberCount,
                                  std::int64_t maximumElementBytes);

    friend bool operator==(const CmsAttributeSet&, const CmsAttributeSet&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    explicit CmsAttributeSet(std::vector<CmsAttribute> validated) : attributes_(std::move(validated)) {}
    std::vector<CmsAttribute> attributes_;
};

// "CmsAttributeSet(types: [1.2.840.113549.1.9.3, 1.2.840.113549.1.9.4])"
std::ostream& operator<<(std::ostream& out, const CmsAttributeSet& set);

// The members of a SET OF under `identifier`: the identifier and form first (unexpectedTag),
// then the member count (tooManySetMembers), then the DER order (malformedValue). Unmapped.
DerElementList cmsReadCappedSetOf(DerTag identifier, const DerNode& node, std::int64_t maximumSetMemberCount);

} // namespace tesk
