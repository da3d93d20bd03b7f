/*
 * Builds the signed attributes of a signature and checks those of an existing one. Both routes end
 * in validate, which admits only the enumerated types, demands the three mandatory ones and
 * decodes their values. The building constructor first encodes its arguments into a set and then
 * takes its state from what validate read back, so a built object obeys the same rules as a
 * decoded one. The finished object keeps the attribute set beside the decoded values, for encoding
 * and for comparison with what a caller expects.
 */
#include "der/pades/PadesSignedAttributes.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/cms/PadesAttributeError.hpp"

#include <ostream>

namespace tesk {

namespace {

using R = PadesAttributeError::Reason;
using T = PadesSignedAttributeType;

[[noreturn]] void refuse(R reason) { throw PadesAttributeError(reason); }

// The body stores its result in a captured variable. When this returns normally that variable has
// been assigned; a DerCanonicalError becomes a refusal, and other exceptions pass through
// unchanged.
template <typename Body>
void mustRead(Body&& body) {
    try {
        runDerMapped(std::forward<Body>(body));
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue); // the parser's own reason is dropped
    }
}

// The value must already be a complete DER encoding, since it is stored as it stands.
CmsAttribute singleValued(T type, std::vector<std::uint8_t> value, const CmsLimits& limits) {
    return CmsAttribute(derObjectIdentifier(type), {std::move(value)}, limits);
}

} // namespace

const DerOid& derObjectIdentifier(PadesSignedAttributeType type) {
    static const DerOid contentType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 3});
    static const DerOid messageDigest = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 4});
    static const DerOid signingCertificateV2 = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 47});
    // There is no default case, so compilers can warn when a new enumerator lacks an identifier; a
    // value outside the enumeration reaches the fatal call below.
    switch (type) {
    case T::contentType: return contentType;
    case T::messageDigest: return messageDigest;
    case T::signingCertificateV2: return signingCertificateV2;
    case T::signerAttributesV2: return padesSignerAttributesV2Type();
    }
    teskFatal("signed attribute type outside the enumeration");
}

// Searches through derObjectIdentifier, so the two directions cannot disagree. The result also
// serves as the list of admitted attributes in validate, so adding an enumerator admits its type
// there.
std::optional<PadesSignedAttributeType> padesSignedAttributeType(const DerOid& oid) {
    for (const auto type : allCases<T>()) {
        if (derObjectIdentifier(type) == oid) {
            return type;
        }
    }
    return std::nullopt;
}

// Kept out of the enumeration on purpose of the rules in validate: a type listed there would be
// admitted, while this one is refused with its own reason.
const DerOid& padesSigningTimeAttributeType() {
    static const DerOid value = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 5});
    return value;
}

PadesSignedAttributes::PadesSignedAttributes(CmsAttributeSet attributes, DerDigestAlgorithm digestAlgorithm,
                                             std::vector<std::uint8_t> messageDigest, EssCertIdV2 signingCertificate,
                                             std::optional<PadesClaimedCapacity> claimedCapacity)
    : attributes_(std::move(attributes)), digestAlgorithm_(digestAlgorithm), messageDigest_(std::move(messageDigest)),
      signingCertificate_(std::move(signingCertificate)), claimedCapacity_(std::move(claimedCapacity)) {}

PadesSignedAttributes::PadesSignedAttributes(std::vector<std::uint8_t> messageDigest, DerDigestAlgorithm digestAlgorithm,
                                             const X509CertificateSummary& signingCertificate,
                                             std::optional<PadesClaimedCapacity> claimedCapacity,
                                             std::vector<CmsAttribute> additionalAttributes, const CmsLimits& limits)
    : PadesSignedAttributes([&] {
          // Checked before anything is encoded. For SHA-256 the digest must have exactly 32 bytes.
          if (messageDigest.size() != static_cast<std::size_t>(derDigestByteCount(digestAlgorithm))) {
              refuse(R::messageDigestLengthMismatch);
          }
          std::vector<CmsAttribute> list;
          list.push_back(singleValued(T::contentType, derEncoded([](DerWriter& w) {
                                          w.appendOid(DerObjectIdentifier::ContentType::data());
                                      }),
                                      limits));
          list.push_back(singleValued(T::messageDigest,
                                      derEncoded([&](DerWriter& w) { w.appendOctetString(messageDigest); }), limits));
          const EssSigningCertificateV2 reference{EssCertIdV2(signingCertificate)};
          list.push_back(singleValued(T::signingCertificateV2,
                                      derEncoded([&](DerWriter& w) { reference.serialize(w); }), limits));
          if (claimedCapacity) {
              list.push_back(PadesSignerAttributesV2::makeAttribute(*claimedCapacity, limits));
          }
          // Extra attributes get no exemption: they join the set before validation, so one of a
          // type outside the enumeration is refused there.
          for (auto& attribute : additionalAttributes) {
              list.push_back(std::move(attribute));
          }
          const CmsAttributeSet set(std::move(list), limits);
          auto read = validate(set, digestAlgorithm, limits.maximumEncodedBytes, limits.maximumSetMemberCount,
                               limits.maximumElementBytes, limits.maximumSerialNumberBytes);
          // An extra attribute could itself be a signer-attributes-v2. If the caller passed no
          // capacity, the one read back would differ from the argument, and the mismatch is
          // refused here.
          if (read.claimedCapacity_ != claimedCapacity) {
              refuse(R::claimedCapacityMismatch);
          }
          return read;
      }()) {}

// The returned reference points into the given set, so the set has to outlive its use. An
// attribute can hold several values; none or more than one is refused instead of picking the
// first.
const std::vector<std::uint8_t>& PadesSignedAttributes::singleValue(const CmsAttributeSet& attributes,
                                                                    PadesSignedAttributeType type) {
    const CmsAttribute* attribute = attributes.attribute(derObjectIdentifier(type));
    if (attribute == nullptr) {
        refuse(R::missingMandatoryAttribute);
    }
    if (attribute->values().size() != 1) {
        refuse(R::attributeWithMultipleValues);
    }
    return attribute->values().front();
}

PadesSignedAttributes PadesSignedAttributes::decode(const CmsAttributeSet& attributes,
                                                    DerDigestAlgorithm expectedDigestAlgorithm, const CmsLimits& limits) {
    return validate(attributes, expectedDigestAlgorithm, limits.maximumEncodedBytes, limits.maximumSetMemberCount,
                    limits.maximumElementBytes, limits.maximumSerialNumberBytes);
}

PadesSignedAttributes PadesSignedAttributes::validate(const CmsAttributeSet& attributes,
                                                      DerDigestAlgorithm digestAlgorithm,
                                                      std::int64_t maximumEncodedBytes,
                                                      std::int64_t maximumSetMemberCount,
                                                      std::int64_t maximumElementBytes,
                                                      std::int64_t maximumSerialNumberBytes) {
    // Types are screened before presence, so a set with a foreign attribute and no messageDigest
    // is reported for the foreign one. Signing time is tested first because it would otherwise get
    // the general reason.
    for (const auto& attribute : attributes.attributes()) {
        if (attribute.type() == padesSigningTimeAttributeType()) {
            refuse(R::signingTimeAttributePresent); // the claimed time lives in the PDF only
        }
        if (!padesSignedAttributeType(attribute.type())) {
            refuse(R::unapprovedSignedAttribute);
        }
    }
    // All three are looked up before any value is decoded, so a missing certificate reference is
    // reported ahead of a malformed content type. The signer attribute is optional and not listed.
    for (const auto type : {T::contentType, T::messageDigest, T::signingCertificateV2}) {
        if (attributes.attribute(derObjectIdentifier(type)) == nullptr) {
            refuse(R::missingMandatoryAttribute);
        }
    }

    const auto& contentTypeValue = singleValue(attributes, T::contentType);
    // This starting value never decides the comparison below: mustRead either overwrites it or
    // throws.
    DerOid contentType = DerObjectIdentifier::ContentType::data();
    mustRead([&] { contentType = derReadOid(derParseRoot(contentTypeValue)); });
    if (contentType != DerObjectIdentifier::ContentType::data()) {
        refuse(R::unexpectedContentType);
    }

    const auto& digestValue = singleValue(attributes, T::messageDigest);
    std::vector<std::uint8_t> messageDigest;
    mustRead([&] { messageDigest = derReadOctetString(derParseRoot(digestValue)); });
    // Repeats the constructor's length rule because decode comes straight here with a digest taken
    // from the attribute.
    if (messageDigest.size() != static_cast<std::size_t>(derDigestByteCount(digestAlgorithm))) {
        refuse(R::messageDigestLengthMismatch);
    }

    const auto& certificateValue = singleValue(attributes, T::signingCertificateV2);
    if (cmsExceeds(certificateValue.size(), maximumEncodedBytes)) {
        refuse(R::malformedAttributeValue);
    }
    DerNode certificateRoot;
    mustRead([&] { certificateRoot = derParseRoot(certificateValue); });
    // Without this test a wrong outer tag would surface from EssSigningCertificateV2::decode as
    // DerCanonicalError rather than as a malformed attribute.
    if (!certificateRoot.is(DerTags::sequence, true)) {
        refuse(R::malformedAttributeValue);
    }

    // Stays empty only when the attribute is absent, since a present but empty capacity is
    // refused. It is read before the certificate reference is decoded, so its errors come first.
    std::optional<PadesClaimedCapacity> claimedCapacity;
    if (const CmsAttribute* signer = attributes.attribute(derObjectIdentifier(T::signerAttributesV2))) {
        claimedCapacity = PadesSignerAttributesV2::readClaimedCapacity(*signer, maximumEncodedBytes,
                                                                       maximumSetMemberCount, maximumElementBytes);
    }
    auto reference = EssSigningCertificateV2::decode(certificateRoot, maximumEncodedBytes, maximumElementBytes,
                                                     maximumSerialNumberBytes);
    // The set is copied into the result, which therefore does not depend on the caller's object.
    return PadesSignedAttributes(attributes, digestAlgorithm, std::move(messageDigest), std::move(reference),
                                 std::move(claimedCapacity));
}

void PadesSignedAttributes::requireSigningCertificate(const X509CertificateSummary& certificate) const {
    signingCertificate_.requireMatch(certificate);
}

// Absence counts as a value: expecting none while the attributes carry a capacity is a mismatch,
// just like the reverse or a different text.
void PadesSignedAttributes::requireClaimedCapacity(const std::optional<PadesClaimedCapacity>& expected) const {
    if (claimedCapacity_ != expected) {
        refuse(R::claimedCapacityMismatch);
    }
}

// CMS computes the signature over the attributes encoded with the SET OF tag, 31 hex, although
// SignerInfo carries them under [0]. The two encodings are not interchangeable.
std::vector<std::uint8_t> PadesSignedAttributes::derEncodedSet() const { return attributes_.derEncodedForSignature(); }

// The form embedded in SignerInfo: the context tag [0] replaces the SET tag instead of wrapping
// it, so the encoding starts with A0 hex.
std::vector<std::uint8_t> PadesSignedAttributes::derEncodedImplicit() const {
    return derEncoded([&](DerWriter& writer) { attributes_.serialize(writer, DerTag::context(0)); });
}

void PadesSignedAttributes::hashInto(DerHasher& hasher) const {
    attributes_.hashInto(hasher);
    hasher.addText(rawValue(digestAlgorithm_));
    hasher.addBytes(messageDigest_);
    signingCertificate_.hashInto(hasher);
    // The marker records whether a capacity follows, so its absence is hashed explicitly rather
    // than by leaving the text out.
    hasher.add(claimedCapacity_ ? 1 : 0);
    if (claimedCapacity_) {
        hasher.addText(claimedCapacity_->normalizedValue());
    }
}

std::ostream& operator<<(std::ostream& out, const PadesSignedAttributes& value) {
    return out << "PadesSignedAttributes(digest: " << rawValue(value.digestAlgorithm()) << ", " << value.attributes()
               << ", value: redacted, certificate: redacted, capacity: redacted)";
}

} // namespace tesk
