/*
 * Builds, reads, writes and hashes a CMS attribute and a set of such attributes. Decoding caps the
 * member count, copies out the parts and then runs the same validation as direct construction, so
 * both routes keep the same rules. Broken profile rules throw CmsProfileError, while a wrong field
 * type goes through derFail. Members are sorted only when written; equality and hashing follow the
 * stored order.
 */
#include "der/cms/CmsAttribute.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

} // namespace

// The cap is tested before derReadSetOf, so an oversized set is refused without its members being
// read or their order checked.
DerElementList cmsReadCappedSetOf(DerTag identifier, const DerNode& node, std::int64_t maximumSetMemberCount) {
    if (!node.is(identifier, true)) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
    if (cmsExceeds(node.children.size(), maximumSetMemberCount)) {
        refuse(CmsProfileError::Reason::tooManySetMembers);
    }
    return derReadSetOf(identifier, node);
}

// Delegates to the private constructor, which takes the two limits as plain numbers because decode
// has no CmsLimits to pass.
CmsAttribute::CmsAttribute(DerOid type, std::vector<std::vector<std::uint8_t>> values, const CmsLimits& limits)
    : CmsAttribute(std::move(type), std::move(values), limits.maximumSetMemberCount, limits.maximumElementBytes) {}

CmsAttribute::CmsAttribute(DerOid type, std::vector<std::vector<std::uint8_t>> values,
                           std::int64_t maximumSetMemberCount, std::int64_t maximumElementBytes)
    : type_(std::move(type)), values_(std::move(values)) {
    using R = CmsProfileError::Reason;
    // From here on only values_ may be used, since the parameter has been moved from.
    if (values_.empty()) {
        refuse(R::attributeWithoutValue);
    }
    if (cmsExceeds(values_.size(), maximumSetMemberCount)) {
        refuse(R::tooManySetMembers);
    }
    // Compares each pair, so ten values cost 45 comparisons; the cap tested just above is what
    // bounds this.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        for (std::size_t j = i + 1; j < values_.size(); ++j) {
            if (values_[i] == values_[j]) {
                refuse(R::duplicateAttributeValue);
            }
        }
    }
    for (const auto& value : values_) {
        if (cmsExceeds(value.size(), maximumElementBytes)) {
            refuse(R::elementTooLarge);
        }
    }
}

// appendSetOf sorts its own copy, so values_ keeps its order and this method can be const.
void CmsAttribute::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendOid(type_);
        writer.appendSetOf(DerTags::set, values_);
    });
}

CmsAttribute CmsAttribute::decode(const DerNode& node, std::int64_t maximumSetMemberCount,
                                  std::int64_t maximumElementBytes) {
    const auto fields = derDecodeAttributeSequence(node);
    const DerElementList members =
        runDerMapped([&] { return cmsReadCappedSetOf(DerTags::set, *fields.values, maximumSetMemberCount); });
    std::vector<std::vector<std::uint8_t>> values;
    for (const auto& member : members) {
        // Tested before the copy is made. As a result an oversized value is reported ahead of a
        // duplicate when decoding, whereas the constructor looks for duplicates first.
        if (cmsExceeds(member.encoded.size(), maximumElementBytes)) {
            refuse(CmsProfileError::Reason::elementTooLarge);
        }
        // Copies the octets, so the attribute owns its values and does not depend on the parsed
        // node.
        values.emplace_back(member.encoded.begin(), member.encoded.end());
    }
    return CmsAttribute(fields.type, std::move(values), maximumSetMemberCount, maximumElementBytes);
}

// The count goes in ahead of the values. The same values in another order are fed differently,
// which agrees with operator== comparing them in order.
void CmsAttribute::hashInto(DerHasher& hasher) const {
    type_.hashInto(hasher);
    hasher.add(values_.size());
    for (const auto& value : values_) {
        hasher.addBytes(value);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsAttribute& attribute) {
    return out << "CmsAttribute(type: " << attribute.type().dottedDecimal() << ", values: redacted)";
}

CmsAttributeSet::CmsAttributeSet(std::vector<CmsAttribute> attributes, const CmsLimits& limits)
    : attributes_(validatedAttributes(std::move(attributes), limits.maximumSetMemberCount)) {}

// Shared by the public constructor and decode. The private constructor stores its argument
// unchecked, so a new caller of it must pass the attributes through here first.
std::vector<CmsAttribute> CmsAttributeSet::validatedAttributes(std::vector<CmsAttribute> attributes,
                                                               std::int64_t maximumSetMemberCount) {
    using R = CmsProfileError::Reason;
    if (attributes.empty()) {
        refuse(R::emptyAttributeSet);
    }
    if (cmsExceeds(attributes.size(), maximumSetMemberCount)) {
        refuse(R::tooManySetMembers);
    }
    // Only the types are compared: two attributes of one type are refused even when their values
    // differ.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        for (std::size_t j = i + 1; j < attributes.size(); ++j) {
            if (attributes[i].type() == attributes[j].type()) {
                refuse(R::duplicateAttributeType);
            }
        }
    }
    return attributes;
}

// Types are distinct within a set, so the first match is the only one. The pointer refers into
// attributes_ and must not outlive this object.
const CmsAttribute* CmsAttributeSet::attribute(const DerOid& type) const {
    for (const auto& a : attributes_) {
        if (a.type() == type) {
            return &a;
        }
    }
    return nullptr;
}

// Differs from serialize() under another tag only in the identifier, as both sort and write the
// same members. Under [0] the first octet would be 0xA0 instead of 0x31.
std::vector<std::uint8_t> CmsAttributeSet::derEncodedForSignature() const {
    DerWriter writer;
    serializeDerSetOfMapped(writer, attributes_);
    return writer.take();
}

void CmsAttributeSet::serialize(DerWriter& writer, DerTag identifier) const {
    serializeDerSetOf(writer, identifier, attributes_);
}

// One maximumSetMemberCount serves twice: for the number of attributes here and for the number of
// values inside each attribute.
CmsAttributeSet CmsAttributeSet::decode(const DerNode& node, DerTag expectedIdentifier,
                                        std::int64_t maximumSetMemberCount, std::int64_t maximumElementBytes) {
    const DerElementList members =
        runDerMapped([&] { return cmsReadCappedSetOf(expectedIdentifier, node, maximumSetMemberCount); });
    std::vector<CmsAttribute> attributes;
    for (const auto& member : members) {
        attributes.push_back(CmsAttribute::decode(member, maximumSetMemberCount, maximumElementBytes));
    }
    return CmsAttributeSet(validatedAttributes(std::move(attributes), maximumSetMemberCount));
}

void CmsAttributeSet::hashInto(DerHasher& hasher) const {
    hasher.add(attributes_.size());
    for (const auto& a : attributes_) {
        a.hashInto(hasher);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsAttributeSet& set) {
    out << "CmsAttributeSet(types: [";
    const char* separator = "";
    for (const auto& a : set.attributes()) {
        out << separator << a.type().dottedDecimal();
        separator = ", ";
    }
    return out << "])";
}

// The cursor hands out fields in order, so the type must be read before the values. The result
// holds a pointer, not a copy, and is meant for use while `node` is alive.
DerAttributeFields derDecodeAttributeSequence(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) {
        DerOid type = derReadOid(in.nextRequired());
        const DerNode* values = &in.nextRequired();
        return DerAttributeFields{std::move(type), values};
    });
}

} // namespace tesk
