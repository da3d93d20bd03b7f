#pragma once

// SignedData and ContentInfo (RFC 5652, 3 and 5.1): the detached CMS of a signature.

#include "der/cms/CmsSignerInfo.hpp"
#include "der/x509/DerEncodedCertificate.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace tesk {

class CmsSignedData {
public:
    // The builder for the signer: the certificates to embed (signing certificate first, in any
    // order: the writer sorts them), one SignerInfo, detached id-data.
    CmsSignedData(std::vector<DerEncodedCertificate> certificates, CmsSignerInfo signerInfo, const CmsLimits& limits);

    // 3 when a SignerInfo has version 3; else 1 for id-data, 3 otherwise (RFC 5652, 5.1).
    static std::int64_t computeVersion(const DerOid& contentType, const std::vector<CmsSignerInfo>& signerInfos);

    void serialize(DerWriter& writer) const;
    // Reads the elements of a SignedData SEQUENCE (unmapped: run inside derDecodeSequence).
    static CmsSignedData decode(DerElementCursor& in, const CmsLimits& limits);

    // The PAdES profile of a signature read back: one SignerInfo, detached id-data, one digest
    // algorithm equal to the signer's, certificates, issuer and serial, signed attributes.
    const CmsSignerInfo& validatePadesProfile() const;

    std::int64_t version() const { return version_; }
    const std::vector<DerAlgorithmIdentifier>& digestAlgorithms() const { return digestAlgorithms_; }
    const CmsEncapsulatedContentInfo& encapsulatedContent() const { return encapsulatedContent_; }
    const std::vector<DerEncodedCertificate>& certificates() const { return certificates_; }
    const std::vector<CmsSignerInfo>& signerInfos() const { return signerInfos_; }

    friend bool operator==(const CmsSignedData&, const CmsSignedData&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    CmsSignedData(std::int64_t version, std::vector<DerAlgorithmIdentifier> digestAlgorithms,
                  CmsEncapsulatedContentInfo encapsulatedContent, std::vector<DerEncodedCertificate> certificates,
                  std::vector<CmsSignerInfo> signerInfos);

    std::int64_t version_;
    std::vector<DerAlgorithmIdentifier> digestAlgorithms_;
    CmsEncapsulatedContentInfo encapsulatedContent_;
    std::vector<DerEncodedCertificate> certificates_;
    std::vector<CmsSignerInfo> signerInfos_;
};

// "CmsSignedData(version: 1, certificates: 2, signers: 1, detached: true)"
std::ostream& operator<<(std::ostream& out, const CmsSignedData& signedData);

class CmsContentInfo {
public:
    explicit CmsContentInfo(CmsSignedData signedData) : signedData(std::move(signedData)) {}

    struct DecodedPrefix;

    // SEQUENCE { id-signedData, [0] EXPLICIT SignedData }
    std::vector<std::uint8_t> derEncodedBytes() const;

    // Exactly one canonical DER ContentInfo: size cap, strict parse, read, then the re-encoding
    // must equal the input byte for byte.
    static CmsContentInfo decode(std::span<const std::uint8_t> bytes, const CmsLimits& limits);
    // The ContentInfo at the start of a buffer whose remaining bytes are filler (a /Contents
    // reservation); the filler is not examined.
    static DecodedPrefix decodePrefix(std::span<const std::uint8_t> bytes, const CmsLimits& limits);
    // The length of the SEQUENCE at the start of `bytes`, from its header alone.
    static std::int64_t measureDerPrefix(std::span<const std::uint8_t> bytes, std::int64_t maximumEncodedBytes);

    friend bool operator==(const CmsContentInfo&, const CmsContentInfo&) = default;
    void hashInto(DerHasher& hasher) const { signedData.hashInto(hasher); }

    CmsSignedData signedData;
};

struct CmsContentInfo::DecodedPrefix {
    CmsContentInfo contentInfo;
    std::int64_t encodedByteCount;

    friend bool operator==(const DecodedPrefix&, const DecodedPrefix&) = default;
    void hashInto(DerHasher& hasher) const {
        contentInfo.hashInto(hasher);
        hasher.add(static_cast<std::uint64_t>(encodedByteCount));
    }
};

// "CmsContentInfo(CmsSignedData(...))"
std::ostream& operator<<(std::ostream& out, const CmsContentInfo& contentInfo);

} // namespace tesk
