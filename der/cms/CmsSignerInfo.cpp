/*
 * Builds, reads and writes one signer's entry in a CMS signature. The signing constructor derives
 * both algorithm identifiers from a single signature algorithm, while decode keeps the identifiers
 * as read next to the enum values worked out from them. Both paths end in the private constructor,
 * which checks nothing, so each calls checkSignatureValue itself. serialize works from the stored
 * version and identifiers and does not consult the enums.
 */
#include "der/cms/CmsSignerInfo.hpp"

#include "der/x509/CmsProfileError.hpp"

#include <ostream>
#include <string>

namespace tesk {

namespace {

[[noreturn]] void refuse(CmsProfileError::Reason reason) { throw CmsProfileError(reason); }

void checkSignatureValue(const std::vector<std::uint8_t>& value, const CmsLimits& limits) {
    if (value.empty()) {
        refuse(CmsProfileError::Reason::emptySignatureValue);
    }
    if (cmsExceeds(value.size(), limits.maximumSignatureBytes)) {
        refuse(CmsProfileError::Reason::signatureTooLarge);
    }
}

} // namespace

// Takes the parts as given: the caller must already have matched the version to the signer
// identifier and each algorithm enum to its identifier.
CmsSignerInfo::CmsSignerInfo(std::int64_t version, CmsSignerIdentifier signerIdentifier,
                             DerDigestAlgorithm digestAlgorithm, DerAlgorithmIdentifier digestAlgorithmIdentifier,
                             std::optional<CmsAttributeSet> signedAttributes, DerSignatureAlgorithm signatureAlgorithm,
                             DerAlgorithmIdentifier signatureAlgorithmIdentifier,
                             std::vector<std::uint8_t> signatureValue,
                             std::optional<CmsAttributeSet> unsignedAttributes)
    : version_(version),
      signerIdentifier_(std::move(signerIdentifier)),
      digestAlgorithm_(digestAlgorithm),
      digestAlgorithmIdentifier_(std::move(digestAlgorithmIdentifier)),
      signedAttributes_(std::move(signedAttributes)),
      signatureAlgorithm_(signatureAlgorithm),
      signatureAlgorithmIdentifier_(std::move(signatureAlgorithmIdentifier)),
      signatureValue_(std::move(signatureValue)),
      unsignedAttributes_(std::move(unsignedAttributes)) {}

// Version 1 is what signerInfoVersion() gives for an issuer and serial number, the only signer
// form accepted here, so the entry meets the version check in decode. The digest follows from the
// signature algorithm and cannot disagree with it: ecdsa-sha-256 gives sha-256.
CmsSignerInfo::CmsSignerInfo(CmsIssuerAndSerialNumber issuerAndSerialNumber, CmsAttributeSet signedAttributes,
                             DerSignatureAlgorithm signatureAlgorithm, std::vector<std::uint8_t> signatureValue,
                             std::optional<CmsAttributeSet> unsignedAttributes, const CmsLimits& limits)
    : CmsSignerInfo(1, std::move(issuerAndSerialNumber), derDigestAlgorithm(signatureAlgorithm),
                    DerAlgorithmIdentifier(derDigestAlgorithm(signatureAlgorithm)), std::move(signedAttributes),
                    signatureAlgorithm, DerAlgorithmIdentifier::forSignatureAlgorithm(signatureAlgorithm),
                    std::move(signatureValue), std::move(unsignedAttributes)) {
    // Must test the member: the parameter has been moved from and is empty by now, so testing it
    // would refuse every signature.
    checkSignatureValue(signatureValue_, limits);
}

CmsSignerInfo CmsSignerInfo::decode(DerElementCursor& in, const CmsLimits& limits) {
    using R = CmsProfileError::Reason;
    // version CMSVersion
    const std::int64_t version = derReadInt64(in.nextRequired());
    // sid SignerIdentifier: read whole, limits included, before the version is judged
    CmsSignerIdentifier signerIdentifier = CmsSignerIdentifier::decode(in.nextRequired(), limits);
    // Issuer and serial number go with version 1, a key identifier with version 3. A version 3
    // entry that names its signer by issuer is refused.
    if (version != signerIdentifier.signerInfoVersion()) {
        refuse(R::unexpectedCmsVersion);
    }
    // digestAlgorithm DigestAlgorithmIdentifier
    DerAlgorithmIdentifier digestIdentifier = DerAlgorithmIdentifier::decode(in.nextRequired());
    const auto digest = digestIdentifier.digestAlgorithm();
    if (!digest) {
        refuse(R::unsupportedAlgorithm);
    }
    // signedAttrs [0] IMPLICIT SignedAttributes OPTIONAL
    std::optional<CmsAttributeSet> signedAttributes;
    // The field is optional, so the tag is looked at before the element is taken. If it is not
    // [0], the element is the signature algorithm and must stay in the cursor for the next read.
    if (in.nextHasTag(DerTag::context(0))) {
        signedAttributes = CmsAttributeSet::decode(*in.next(), DerTag::context(0), limits.maximumSetMemberCount,
                                                   limits.maximumElementBytes);
    }
    // signatureAlgorithm SignatureAlgorithmIdentifier
    DerAlgorithmIdentifier signatureIdentifier = DerAlgorithmIdentifier::decode(in.nextRequired());
    // Needs no initial value: each branch below assigns it or leaves through refuse, which does
    // not return.
    DerSignatureAlgorithm signatureAlgorithm;
    // Bare rsaEncryption names no digest, so there is nothing to compare: with a sha-256
    // digestAlgorithm the result is RSA PKCS #1 v1.5 with SHA-256.
    if (signatureIdentifier.isBareRsaEncryption()) {
        // RFC 5754, 3.2 allows rsaEncryption here; the digest comes from digestAlgorithm.
        signatureAlgorithm = derSignatureAlgorithm(DerSignatureAlgorithmFamily::rsaPkcs1v15, *digest);
    } else if (const auto named = signatureIdentifier.signatureAlgorithm()) {
        // A named algorithm brings its own digest, and neither field wins over the other:
        // ecdsa-sha-256 beside any digestAlgorithm but sha-256 is refused.
        if (derDigestAlgorithm(*named) != *digest) {
            refuse(R::digestAlgorithmMismatch);
        }
        signatureAlgorithm = *named;
    } else {
        refuse(R::unsupportedAlgorithm);
    }
    // signature SignatureValue
    std::vector<std::uint8_t> signatureValue = derReadOctetString(in.nextRequired());
    // unsignedAttrs [1] IMPLICIT UnsignedAttributes OPTIONAL
    std::optional<CmsAttributeSet> unsignedAttributes;
    // Whatever still follows, such as a second [1], is left in the cursor for derDecodeSequence to
    // refuse.
    if (in.nextHasTag(DerTag::context(1))) {
        unsignedAttributes = CmsAttributeSet::decode(*in.next(), DerTag::context(1), limits.maximumSetMemberCount,
                                                     limits.maximumElementBytes);
    }
    // Runs after the unsigned attributes are read, so an error in those is reported before an
    // empty or oversized signature.
    checkSignatureValue(signatureValue, limits);
    return CmsSignerInfo(version, std::move(signerIdentifier), *digest, std::move(digestIdentifier),
                         std::move(signedAttributes), signatureAlgorithm, std::move(signatureIdentifier),
                         std::move(signatureValue), std::move(unsignedAttributes));
}

CmsSignerInfo CmsSignerInfo::decodeSequence(const DerNode& node, const CmsLimits& limits) {
    return derDecodeSequence(node, [&](DerElementCursor& in) { return decode(in, limits); });
}

void CmsSignerInfo::serialize(DerWriter& writer) const {
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendInteger(version_);
        signerIdentifier_.serialize(writer);
        digestAlgorithmIdentifier_.serialize(writer);
        if (signedAttributes_) {
            signedAttributes_->serialize(writer, DerTag::context(0));
        }
        // A signer read with bare rsaEncryption gets that identifier back here, although
        // signatureAlgorithm_ names RSA with a digest. Rebuilding it from the enum would change
        // the bytes and break the byte-for-byte comparison of CmsContentInfo::decode.
        signatureAlgorithmIdentifier_.serialize(writer);
        writer.appendOctetString(signatureValue_);
        if (unsignedAttributes_) {
            unsignedAttributes_->serialize(writer, DerTag::context(1));
        }
    });
}

void CmsSignerInfo::hashInto(DerHasher& hasher) const {
    // The version is 1 or 3 on both construction paths, so the cast loses nothing.
    hasher.add(static_cast<std::uint64_t>(version_));
    signerIdentifier_.hashInto(hasher);
    hasher.addText(rawValue(digestAlgorithm_));
    digestAlgorithmIdentifier_.hashInto(hasher);
    // The flag keeps an absent set apart from a present one that might add nothing to the hash
    // itself.
    hasher.add(signedAttributes_ ? 1 : 0);
    if (signedAttributes_) {
        signedAttributes_->hashInto(hasher);
    }
    hasher.addText(rawValue(signatureAlgorithm_));
    signatureAlgorithmIdentifier_.hashInto(hasher);
    hasher.addBytes(signatureValue_);
    hasher.add(unsignedAttributes_ ? 1 : 0);
    if (unsignedAttributes_) {
        unsignedAttributes_->hashInto(hasher);
    }
}

std::ostream& operator<<(std::ostream& out, const CmsSignerInfo& signerInfo) {
    // std::to_string keeps the version decimal even if the stream is set to hex.
    return out << "CmsSignerInfo(version: " << std::to_string(signerInfo.version()) << ", digest: " << rawValue(signerInfo.digestAlgorithm())
               << ", signature: " << rawValue(signerInfo.signatureAlgorithm()) << ", signer: redacted, value: redacted)";
}

} // namespace tesk
