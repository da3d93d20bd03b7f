#pragma once

// What the self-verifier established about one signature in the file it re-read.

#include "der/cms/CmsSignedData.hpp"
#include "der/pades/PadesSignedAttributes.hpp"
#include "pdf/model/PdfAcroForm.hpp"
#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct SelfVerifiedSignature {
    struct SignatureTimestamp {
        std::chrono::system_clock::time_point genTime;
        TimestampTrustLevel trustLevel = TimestampTrustLevel::cryptographicallyValidUnqualified;

        friend bool operator==(const SignatureTimestamp&, const SignatureTimestamp&) = default;
    };

    PdfQualifiedFieldName fieldName;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    // The signature dictionary's /M, whole seconds.
    std::chrono::system_clock::time_point claimedSigningTime;
    DerSignatureAlgorithm signatureAlgorithm = DerSignatureAlgorithm::ecdsaWithSha256;
    X509CertificateSummary signingCertificate;
    CmsContentInfo contentInfo;
    CmsSignerInfo signerInfo;
    PadesSignedAttributes signedAttributes;
    std::vector<ByteRange> coveredRanges;
    std::int64_t revisionCount = 0;
    std::int64_t existingSignatureCount = 0;
    std::int64_t reservedContentsBytes = 0;
    std::int64_t usedContentsBytes = 0;
    std::optional<SignatureTimestamp> signatureTimestamp;
    // SHA-256 of the file's first bytes, as many as the base document has, which the
    // self-verifier found equal to the base's digest.
    std::optional<Sha256Fingerprint> basePrefixSha256;

    std::int64_t spareContentsBytes() const { return reservedContentsBytes - usedContentsBytes; }
    // Nine fields: codes, counts, flags and size buckets only.
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "SelfVerifiedSignature(pades-b-t, ecdsa-sha-256, cms: 6012/16384, revisions: 3)".
    std::string description() const;

    friend bool operator==(const SelfVerifiedSignature&, const SelfVerifiedSignature&) = default;
};

} // namespace tesk
