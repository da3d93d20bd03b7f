#pragma once

// The frozen description of one signature after its preparation, the job settings the
// preparation works from, and the review fingerprint over what the user is shown.

#include "der/pades/PadesSignedAttributes.hpp"
#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"
#include "signing/identity/SignatureAlgorithmSelector.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"
#include "signing/plan/SignatureJob.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct SigningRequest {
    SigningJobIdentifier jobIdentifier;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<TimestampAuthorityHint> timestampAuthority;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    std::chrono::system_clock::time_point claimedSigningTime;
    SelectedSignatureAlgorithm algorithm;
    SigningCertificateChain certificateChain;
    bool isTokenBackedIdentity = false;
    Sha256Fingerprint documentSnapshotDigest;
    Sha256Fingerprint preparedRevisionDigest;
    PadesSignedAttributes signedAttributes;
    Sha256Fingerprint reviewFingerprint;

    const X509CertificateSummary& signingCertificate() const { return certificateChain.signingCertificate(); }
    const Sha256Fingerprint& signingCertificateFingerprint() const { return signingCertificate().fingerprint(); }
    // The signed attributes under SET OF, as the card signs them.
    std::vector<std::uint8_t> messageToSign() const { return signedAttributes.derEncodedSet(); }

    // "profile", the algorithm's fields, the chain's fields, "token-backed-identity",
    // "claimed-capacity-present": codes, counts and flags only.
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "SigningRequest(pades-b-t, rsa-pss-sha-256, capacity: present)"; nothing identifying.
    std::string description() const;

    // Every field in declaration order; the fingerprints compare all their bytes.
    friend bool operator==(const SigningRequest&, const SigningRequest&) = default;
    void hashInto(DerHasher& hasher) const;
};

std::ostream& operator<<(std::ostream& out, const SigningRequest& request);

// What the preparation of one signing act takes from its job.
struct SigningActSettings {
    SigningJobIdentifier jobIdentifier;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<TimestampAuthorityHint> timestampAuthority;
    std::int64_t pageIndex = 0;
    std::optional<SigningAppearancePlan> appearance;
    std::int64_t contentsCapacityBytes = 0;

    friend bool operator==(const SigningActSettings&, const SigningActSettings&) = default;
    void hashInto(DerHasher& hasher) const;
};

// The facts the review fingerprint is computed over: every field of a request but the
// fingerprint itself.
struct ReviewedFacts {
    const SigningJobIdentifier& jobIdentifier;
    PadesSignatureProfile profile;
    const std::optional<TimestampAuthorityHint>& timestampAuthority;
    const std::optional<SigningClaimedCapacity>& claimedCapacity;
    std::chrono::system_clock::time_point claimedSigningTime;
    const SelectedSignatureAlgorithm& algorithm;
    const SigningCertificateChain& certificateChain;
    bool isTokenBackedIdentity;
    const Sha256Fingerprint& documentSnapshotDigest;
    const Sha256Fingerprint& preparedRevisionDigest;
    const PadesSignedAttributes& signedAttributes;
};

// Version byte 0x02, then each fact length-prefixed (texts as UTF-8, numbers as 8 big-endian
// bytes, instants as the big-endian IEEE 754 double of their seconds since 1970).
std::vector<std::uint8_t> reviewFingerprintPreimage(const ReviewedFacts& facts);
Sha256Fingerprint reviewFingerprint(const ReviewedFacts& facts);

} // namespace tesk
