#pragma once

// The RFC 3161 time-stamp token (section 2.4.2): a CMS ContentInfo holding a SignedData whose
// encapsulated content is a TSTInfo, read strictly to the profile Tesk accepts. Nothing is
// verified here; the exact bytes the later checks need are kept.

#include "der/cms/CmsSignerInfo.hpp"
#include "der/x509/DerEncodedCertificate.hpp"
#include "der/tsp/TspTstInfo.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace tesk {

class TspTimeStampToken {
public:
    // Throws DerCanonicalError, CmsProfileError or TspError.
    TspTimeStampToken(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    // The token's bytes as received.
    const std::vector<std::uint8_t>& derBytes() const { return derBytes_; }
    // In encoded order; may be empty.
    const std::vector<DerAlgorithmIdentifier>& digestAlgorithms() const { return digestAlgorithms_; }
    // In encoded order; never empty.
    const std::vector<DerEncodedCertificate>& certificates() const { return certificates_; }
    // Its signed attributes are always present.
    const CmsSignerInfo& signerInfo() const { return signerInfo_; }
    // The eContent octets: the DER of the TSTInfo that the signer's message digest covers.
    const std::vector<std::uint8_t>& tstInfoDerBytes() const { return tstInfoDerBytes_; }
    const TspTstInfo& tstInfo() const { return tstInfo_; }

    friend bool operator==(const TspTimeStampToken&, const TspTimeStampToken&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    struct Fields;
    explicit TspTimeStampToken(Fields fields);
    static Fields decodeFields(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    std::vector<std::uint8_t> derBytes_;
    std::vector<DerAlgorithmIdentifier> digestAlgorithms_;
    std::vector<DerEncodedCertificate> certificates_;
    CmsSignerInfo signerInfo_;
    std::vector<std::uint8_t> tstInfoDerBytes_;
    TspTstInfo tstInfo_;
};

// The children of a constructed node with this tag, at most `maximumMemberCount` of them, in
// encoded order (the SET OF order is not checked). Another identifier or the primitive form is
// DerCanonicalError unexpectedTag; too many members CmsProfileError tooManySetMembers.
DerElementList decodeBoundedMembers(const DerNode& node, std::uint64_t tagNumber, DerTagClass tagClass,
                                    std::int64_t maximumMemberCount);

// "TspTimeStampToken(3512 bytes, certificates: 1, TspTstInfo(...))"
std::ostream& operator<<(std::ostream& out, const TspTimeStampToken& token);

} // namespace tesk
