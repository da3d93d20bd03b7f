#pragma once

// The CMS signed attributes of a Tesk signature (ETSI EN 319 142-1 PAdES baseline): content-type,
// message-digest, signing-certificate-v2 and optionally signer-attributes-v2; nothing else.

#include "der/DerHash.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/pades/EssSigningCertificateV2.hpp"
#include "der/pades/PadesClaimedCapacity.hpp"
#include "der/x509/X509CertificateSummary.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace tesk {

enum class PadesSignedAttributeType { contentType, messageDigest, signingCertificateV2, signerAttributesV2 };

constexpr auto teskRawValueTable(PadesSignedAttributeType) {
    using T = PadesSignedAttributeType;
    return std::to_array<RawValueEntry<T>>({
        {T::contentType, "content-type"},
        {T::messageDigest, "message-digest"},
        {T::signingCertificateV2, "signing-certificate-v2"},
        {T::signerAttributesV2, "signer-attributes-v2"},
    });
}

// 1.2.840.113549.1.9.3, 1.2.840.113549.1.9.4, 1.2.840.113549.1.9.16.2.47, 0.4.0.19122.1.1
const DerOid& derObjectIdentifier(PadesSignedAttributeType type);
// The first type whose identifier equals `oid`.
std::optional<PadesSignedAttributeType> padesSignedAttributeType(const DerOid& oid);
// 1.2.840.113549.1.9.5: known only to be refused.
const DerOid& padesSigningTimeAttributeType();

class PadesSignedAttributes {
public:
    // The builder for signing; every attribute it writes is read back by validate before it
    // returns. Throws PadesAttributeError, CmsProfileError or DerCanonicalError.
    PadesSignedAttributes(std::vector<std::uint8_t> messageDigest, DerDigestAlgorithm digestAlgorithm,
                          const X509CertificateSummary& signingCertificate,
                          std::optional<PadesClaimedCapacity> claimedCapacity,
                          std::vector<CmsAttribute> additionalAttributes, const CmsLimits& limits);

    // The reader of a re-read signature's signed attributes.
    static PadesSignedAttributes decode(const CmsAttributeSet& attributes, DerDigestAlgorithm expectedDigestAlgorithm,
                                        const CmsLimits& limits);
    static PadesSignedAttributes validate(const CmsAttributeSet& attributes, DerDigestAlgorithm digestAlgorithm,
                                          std::int64_t maximumEncodedBytes, std::int64_t maximumSetMemberCount,
                                          std::int64_t maximumElementBytes, std::int64_t maximumSerialNumberBytes);
    // The value of an attribute that must have exactly one.
    static const std::vector<std::uint8_t>& singleValue(const CmsAttributeSet& attributes, PadesSignedAttributeType type);

    void requireSigningCertificate(const X509CertificateSummary& certificate) const;
    void requireClaimedCapacity(const std::optional<PadesClaimedCapacity>& expected) const;

    // The set under SET (the bytes signed) and under [0] IMPLICIT (inside SignerInfo).
    std::vector<std::uint8_t> derEncodedSet() const;
    std::vector<std::uint8_t> derEncodedImplicit() const;

    const CmsAttributeSet& attributes() const { return attributes_; }
    DerDigestAlgorithm digestAlgorithm() const { return digestAlgorithm_; }
    const std::vector<std::uint8_t>& messageDigest() const { return messageDigest_; }
    const EssCertIdV2& signingCertificate() const { return signingCertificate_; }
    const std::optional<PadesClaimedCapacity>& claimedCapacity() const { return claimedCapacity_; }

    friend bool operator==(const PadesSignedAttributes&, const PadesSignedAttributes&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    PadesSignedAttributes(CmsAttributeSet attributes, DerDigestAlgorithm digestAlgorithm,
                          std::vector<std::uint8_t> messageDigest, EssCertIdV2 signingCertificate,
                          std::optional<PadesClaimedCapacity> claimedCapacity);

    CmsAttributeSet attributes_;
    DerDigestAlgorithm digestAlgorithm_;
    std::vector<std::uint8_t> messageDigest_;
    EssCertIdV2 signingCertificate_;
    std::optional<PadesClaimedCapacity> claimedCapacity_;
};

// "PadesSignedAttributes(digest: sha-256, CmsAttributeSet(...), value: redacted, certificate:
// redacted, capacity: redacted)"
std::ostream& operator<<(std::ostream& out, const PadesSignedAttributes& value);

} // namespace tesk
