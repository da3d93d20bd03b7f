/*
 * Reads, writes, hashes and prints the CMS parts that name the signer and hold the signed content.
 * Decoding turns a DerNode into a value and throws CmsProfileError when a size passes its
 * CmsLimits bound. serialize puts the same fields in the same order into a DerWriter. The stream
 * operators show no identifier or content bytes.
 */
#include "der/cms/CmsSignerIdentifier.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/x509/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

} // namespace

CmsSignerIdentifier CmsSignerIdentifier::decode(const DerNode& node, const CmsLimits& limits) {
    if (node.tag == DerTag::context(0)) {
        auto keyIdentifier = derDecodeImplicitOctetString(node);
        if (cmsExceeds(keyIdentifier.size(), limits.maximumKeyIdentifierBytes)) {
            refuse(CmsProfileError::Reason::keyIdentifierTooLarge);
        }
        return CmsSubjectKeyIdentifier{std::move(keyIdentifier)};
    }
    const auto [issuer, serialNumber] = derDecodePairSequence(node);
    return CmsIssuerAndSerialNumber::decode(*issuer, *serialNumber, limits.maximumEncodedBytes,
                                            limits.maximumElementBytes, limits.maximumSerialNumberBytes);
}

void CmsSignerIdentifier::serialize(DerWriter& writer) const {
    // Null here means the variant holds its other alternative, so the else branch dereferences
    // without a test; a third alternative would need its own branch here and in hashInto.
    if (const auto* issuerAndSerial = issuerAndSerialNumber()) {
        issuerAndSerial->serialize(writer);
    } else {
        // The tag is IMPLICIT: [0] replaces the OCTET STRING tag, as decode expects.
        writer.appendPrimitive(DerTag::context(0), subjectKeyIdentifier()->bytes);
    }
}

void CmsSignerIdentifier::hashInto(DerHasher& hasher) const {
    // The index (0 or 1) goes in first so that the two kinds differ even if the following bytes
    // coincide.
    hasher.add(value_.index());
    if (const auto* issuerAndSerial = issuerAndSerialNumber()) {
        issuerAndSerial->hashInto(hasher);
    } else {
        hasher.addBytes(subjectKeyIdentifier()->bytes);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsSignerIdentifier&) { return out << "CmsSignerIdentifier(redacted)"; }

const CmsEncapsulatedContentInfo& CmsEncapsulatedContentInfo::detachedData() {
    // Built once on the first call, even when threads race; the reference stays valid until
    // program exit.
    static const CmsEncapsulatedContentInfo value{DerObjectIdentifier::ContentType::data(), std::nullopt};
    return value;
}

bool CmsEncapsulatedContentInfo::isDetachedData() const {
    // Content that is present but empty is not detached.
    return !content.has_value() && contentType == DerObjectIdentifier::ContentType::data();
}

void CmsEncapsulatedContentInfo::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendOid(contentType);
        // The tag is EXPLICIT, so the octet string keeps its own header: three content bytes
        // become A0 05 04 03 and the bytes. Absent content writes nothing, not an empty [0].
        if (content) {
            writer.appendConstructed(DerTag::context(0), [&] { writer.appendOctetString(*content); });
        }
    });
}

CmsEncapsulatedContentInfo CmsEncapsulatedContentInfo::decode(const DerNode& node, std::int64_t maximumElementBytes) {
    auto fields = derDecodeEncapsulatedContentSequence(node);
    // The limit applies to the unwrapped octets.
    if (fields.content && cmsExceeds(fields.content->size(), maximumElementBytes)) {
        refuse(CmsProfileError::Reason::elementTooLarge);
    }
    return {std::move(fields.contentType), std::move(fields.content)};
}

void CmsEncapsulatedContentInfo::hashInto(DerHasher& hasher) const {
    contentType.hashInto(hasher);
    // The flag keeps absent content apart from empty content, which operator== also treats as
    // unequal.
    hasher.add(content ? 1 : 0);
    if (content) {
        hasher.addBytes(*content);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsEncapsulatedContentInfo& value) {
    return out << "CmsEncapsulatedContentInfo(contentType: " << value.contentType.dottedDecimal()
               << ", content: " << (value.content ? "redacted" : "absent") << ")";
}

DerEncapsulatedContentFields derDecodeEncapsulatedContentSequence(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) {
        DerEncapsulatedContentFields fields{derReadOid(in.nextRequired()), std::nullopt};
        // Null means no [0] follows, and content stays nullopt.
        if (const DerNode* content = derTakeOptionalExplicit(in, 0)) {
            fields.content = derReadOctetString(*content);
        }
        return fields;
    });
}

} // namespace tesk
