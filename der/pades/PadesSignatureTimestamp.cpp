#include "der/pades/PadesSignatureTimestamp.hpp"

#include "der/cms/PadesAttributeError.hpp"

#include <algorithm>

namespace tesk::PadesSignatureTimestamp {

namespace {

using R = PadesAttributeError::Reason;

[[noreturn]] void refuse(R reason) { throw PadesAttributeError(reason); }

} // namespace

const DerOid& attributeType() {
    static const DerOid value = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 14});
    return value;
}

CmsAttribute makeUnsignedAttributes(std::span<const std::uint8_t> tokenDerBytes, const CmsLimits& limits) {
    // Only a token already in canonical DER is carried: it is parsed and must write back
    // byte for byte.
    std::vector<std::uint8_t> written;
    try {
        const DerNode root = derParseRoot(tokenDerBytes);
        written = derEncoded([&](DerWriter& writer) { writer.appendNode(root); });
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
    if (!std::equal(written.begin(), written.end(), tokenDerBytes.begin(), tokenDerBytes.end())) {
        refuse(R::malformedAttributeValue);
    }
    return CmsAttribute(attributeType(), {std::move(written)}, limits);
}

TspTimeStampToken readToken(const CmsAttributeSet& unsignedAttributes, const CmsLimits& limits) {
    for (const auto& attribute : unsignedAttributes.attributes()) {
        if (attribute.type() != attributeType()) {
            refuse(R::unapprovedSignedAttribute);
        }
    }
    const CmsAttribute* attribute = unsignedAttributes.attribute(attributeType());
    if (attribute == nullptr) {
        refuse(R::missingMandatoryAttribute);
    }
    if (attribute->values().size() != 1) {
        refuse(R::attributeWithMultipleValues);
    }
    // A value is held as its DER encoding already; nothing is written out again.
    return TspTimeStampToken(attribute->values().front(), limits);
}

} // namespace tesk::PadesSignatureTimestamp
