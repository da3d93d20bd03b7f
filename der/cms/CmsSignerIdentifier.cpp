#include "der/cms/CmsSignerIdentifier.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsProfileError.hpp"

#include <ostream>

namespace tesk {

namespace {

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

} // namespace

CmsIssuerAndSerialNumber::CmsIssuerAndSerialNumber(std::vector<std::uint8_t> issuerDerBytes,
                                                   std::vector<std::uint8_t> serialNumberMagnitude,
                                                   const CmsLimits& limits)
    : issuerDerBytes_(std::move(issuerDerBytes)), serialNumberMagnitude_(std::move(serialNumberMagnitude)) {
    using R = CmsProfileError::Reason;
    if (cmsExceeds(issuerDerBytes_.size(), limits.maximumElementBytes)) {
        refuse(R::elementTooLarge);
    }
    if (cmsExceeds(issuerDerBytes_.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    if (!derParseRoot(issuerDerBytes_).is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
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
        writer.appendEncoded(issuerDerBytes_);
        appendMagnitudeInteger(writer, serialNumberMagnitude_);
    });
}

void CmsIssuerAndSerialNumber::hashInto(DerHasher& hasher) const {
    hasher.addBytes(issuerDerBytes_);
    hasher.addBytes(serialNumberMagnitude_);
}

std::ostream& operator<<(std::ostream& out, const CmsIssuerAndSerialNumber&) {
    return out << "CmsIssuerAndSerialNumber(redacted)";
}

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
    if (const auto* issuerAndSerial = issuerAndSerialNumber()) {
        issuerAndSerial->serialize(writer);
    } else {
        writer.appendPrimitive(DerTag::context(0), subjectKeyIdentifier()->bytes);
    }
}

void CmsSignerIdentifier::hashInto(DerHasher& hasher) const {
    hasher.add(value_.index());
    if (const auto* issuerAndSerial = issuerAndSerialNumber()) {
        issuerAndSerial->hashInto(hasher);
    } else {
        hasher.addBytes(subjectKeyIdentifier()->bytes);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsSignerIdentifier&) { return out << "CmsSignerIdentifier(redacted)"; }

const CmsEncapsulatedContentInfo& CmsEncapsulatedContentInfo::detachedData() {
    static const CmsEncapsulatedContentInfo value{DerObjectIdentifier::ContentType::data(), std::nullopt};
    return value;
}

bool CmsEncapsulatedContentInfo::isDetachedData() const {
    return !content.has_value() && contentType == DerObjectIdentifier::ContentType::data();
}

void CmsEncapsulatedContentInfo::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendOid(contentType);
        if (content) {
            writer.appendConstructed(DerTag::context(0), [&] { writer.appendOctetString(*content); });
        }
    });
}

CmsEncapsulatedContentInfo CmsEncapsulatedContentInfo::decode(const DerNode& node, std::int64_t maximumElementBytes) {
    auto fields = derDecodeEncapsulatedContentSequence(node);
    if (fields.content && cmsExceeds(fields.content->size(), maximumElementBytes)) {
        refuse(CmsProfileError::Reason::elementTooLarge);
    }
    return {std::move(fields.contentType), std::move(fields.content)};
}

void CmsEncapsulatedContentInfo::hashInto(DerHasher& hasher) const {
    contentType.hashInto(hasher);
    hasher.add(content ? 1 : 0);
    if (content) {
        hasher.addBytes(*content);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsEncapsulatedContentInfo& value) {
    return out << "CmsEncapsulatedContentInfo(contentType: " << value.contentType.dottedDecimal()
               << ", content: " << (value.content ? "redacted" : "absent") << ")";
}

} // namespace tesk
