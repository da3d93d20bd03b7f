#pragma once

// SignerInfo (RFC 5652, 5.3).

#include "der/DerAlgorithmIdentifier.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/cms/CmsSignerIdentifier.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace tesk {

class CmsSignerInfo {
public:
    // The builder used when signing: version 1, the signer by issuer and serial number, the
    // digest of the signature algorithm without parameters, the canonical signature identifier.
    // Refuses an empty or oversized signature value.
    CmsSignerInfo(CmsIssuerAndSerialNumber issuerAndSerialNumber, CmsAttributeSet signedAttributes,
                  DerSignatureAlgorithm signatureAlgorithm, std::vector<std::uint8_t> signatureValue,
                  std::optional<CmsAttributeSet> unsignedAttributes, const CmsLimits& limits);

    // Reads the elements of a SignerInfo SEQUENCE from the cursor (unmapped: run it inside
    // derDecodeSequence, which also refuses elements left over).
    static CmsSignerInfo decode(DerElementCursor& in, const CmsLimits& limits);
    // The same over the SEQUENCE node itself.
    static CmsSignerInfo decodeSequence(const DerNode& node, const CmsLimits& limits);

    void serialize(DerWriter& writer) const;

    std::int64_t version() const { return version_; }
    const CmsSignerIdentifier& signerIdentifier() const { return signerIdentifier_; }
    DerDigestAlgorithm digestAlgorithm() const { return digestAlgorithm_; }
    const DerAlgorithmIdentifier& digestAlgorithmIdentifier() const { return digestAlgorithmIdentifier_; }
    const std::optional<CmsAttributeSet>& signedAttributes() const { return signedAttributes_; }
    DerSignatureAlgorithm signatureAlgorithm() const { return signatureAlgorithm_; }
    const DerAlgorithmIdentifier& signatureAlgorithmIdentifier() const { return signatureAlgorithmIdentifier_; }
    const std::vector<std::uint8_t>& signatureValue() const { return signatureValue_; }
    const std::optional<CmsAttributeSet>& unsignedAttributes() const { return unsignedAttributes_; }

    friend bool operator==(const CmsSignerInfo&, const CmsSignerInfo&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    CmsSignerInfo(std::int64_t version, CmsSignerIdentifier signerIdentifier, DerDigestAlgorithm digestAlgorithm,
                  DerAlgorithmIdentifier digestAlgorithmIdentifier, std::optional<CmsAttributeSet> signedAttributes,
                  DerSignatureAlgorithm signatureAlgorithm, DerAlgorithmIdentifier signatureAlgorithmIdentifier,
                  std::vector<std::uint8_t> signatureValue, std::optional<CmsAttributeSet> unsignedAttributes);

    std::int64_t version_;
    CmsSignerIdentifier signerIdentifier_;
    DerDigestAlgorithm digestAlgorithm_;
    DerAlgorithmIdentifier digestAlgorithmIdentifier_;
    std::optional<CmsAttributeSet> signedAttributes_;
    DerSignatureAlgorithm signatureAlgorithm_;
    DerAlgorithmIdentifier signatureAlgorithmIdentifier_;
    std::vector<std::uint8_t> signatureValue_;
    std::optional<CmsAttributeSet> unsignedAttributes_;
};

// "CmsSignerInfo(version: 1, digest: sha-256, signature: ecdsa-sha-256, signer: redacted, value: redacted)"
std::ostream& operator<<(std::ostream& out, const CmsSignerInfo& signerInfo);

} // namespace tesk
