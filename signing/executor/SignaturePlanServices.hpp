#pragma once

// What the signature plan needs of the signing act, the assembly of the signed document, the
// time-stamp provider and the long-term evidence gatherer. The plan reads only the facts below;
// each implementation derives from the records to carry its own values through the plan
// (the prepared act, the validated time stamp, the gathered material) untouched.

#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"
#include "signing/act/SigningProgress.hpp"
#include "signing/plan/SignatureJob.hpp"
#include "signing/executor/SignatureJobResult.hpp"
#include "der/x509/CmsLimits.hpp"
#include "support/ByteRange.hpp"
#include "support/ByteSource.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "support/TeskInputLimits.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// The reviewed description of a prepared signature, as far as the plan reads it. The caller
// shows it and hands it back to confirm.
struct SignaturePlanRequest {
    SigningJobIdentifier jobIdentifier;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<TimestampAuthorityHint> timestampAuthority;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    std::chrono::system_clock::time_point claimedSigningTime;
    Sha256Fingerprint signingCertificateFingerprint;
    // SHA-256 of the document the signature was prepared over.
    Sha256Fingerprint documentSnapshotDigest;
    Sha256Fingerprint reviewFingerprint;

    friend bool operator==(const SignaturePlanRequest&, const SignaturePlanRequest&) = default;
};

// Where the prepared revision put the signature: the source it was appended to, the ranges
// the signature covers, the reserved contents and the limits the preparation ran under.
struct SignaturePlanPreparedSignature {
    std::int64_t sourceByteCount = 0;
    std::vector<ByteRange> coveredByteRanges;
    ByteRange contentsRange;
    TeskInputLimits limits = TeskInputLimits::standard;
};

// A card signature that was made and verified against its certificate.
struct SignaturePlanCompletedAct {
    explicit SignaturePlanCompletedAct(SignaturePlanRequest completedRequest) : request(std::move(completedRequest)) {}
    virtual ~SignaturePlanCompletedAct() = default;

    SignaturePlanRequest request;
    std::vector<std::uint8_t> signatureValue;
    SignaturePlanPreparedSignature prepared;
};

// A validated signature time stamp, as the provider returned it.
struct SignaturePlanTimestampEvidence {
    virtual ~SignaturePlanTimestampEvidence() = default;
};

// The certificate-validity evidence gathered for a long-term signature.
struct SignaturePlanValidationMaterial {
    virtual ~SignaturePlanValidationMaterial() = default;
};

// An assembled, self-verified signed document.
struct SignaturePlanSignedDocument {
    virtual ~SignaturePlanSignedDocument() = default;

    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::shared_ptr<const SignaturePlanCompletedAct> completed;
    // The length of the revision that holds the signature (a validation-data revision may follow).
    std::int64_t signedRevisionByteCount = 0;
    // That revision's number in the file, the oldest revision being 1.
    std::int64_t signedRevisionNumber = 0;
    std::int64_t usedContentsBytes = 0;
    std::int64_t reservedContentsBytes = 0;
    // Signer informations in the embedded CMS signed data.
    std::int64_t signerInfoCount = 0;
    // What the self-verifier established.
    PadesSignatureProfile verifiedProfile = PadesSignatureProfile::baselineB;
    std::optional<SignatureJobTimestamp> signatureTimestamp;
    // The SHA-256 of bytes' first prepared-source-length bytes, where the self-verifier made it
    // over these very bytes (or over the signed revision a validation-data revision extends);
    // absent, the plan digests them itself.
    std::optional<Sha256Fingerprint> verifiedSourcePrefixSha256;
};

// One prepared signing act, awaiting its consent.
class SignaturePlanAct {
public:
    virtual ~SignaturePlanAct() = default;
    virtual const SignaturePlanRequest& request() const = 0;
    // Takes the one-use consent for the reviewed request and has the card sign; blocks until
    // the card answers. The act's own errors (a cancellation among them) pass through.
    virtual std::shared_ptr<const SignaturePlanCompletedAct> consentAndSign(const SignaturePlanRequest& reviewed) = 0;
    // Ends the act before its card operation; harmless when it already ended.
    virtual void cancel() noexcept = 0;
};

// The preparation of a signing act: it holds the signer, the certificate candidates, the
// algorithm selector, the clock and the appearance font the caller chose.
class SignaturePlanPreparing {
public:
    virtual ~SignaturePlanPreparing() = default;
    // `job` carries no certificate hint; the nonce of the act's consent is drawn from `generator`.
    virtual std::shared_ptr<SignaturePlanAct> prepare(const SignatureJob& job, const ByteSource& document,
                                                      const CmsLimits& limits, TeskRandomNumberGenerator& generator,
                                                      SigningProgressReporter* progress,
                                                      TeskDiagnosticSink* diagnostics,
                                                      const std::optional<TeskCorrelationIdentifier>& correlation) = 0;
};

// Assembly and self-verification of signed documents.
class SignaturePlanAssembling {
public:
    virtual ~SignaturePlanAssembling() = default;
    // Writes the CMS into the reserved contents, reads it back and self-verifies the whole
    // file. Without evidence the signature is B-B; `lowerToBaselineB` makes the self-verifier
    // expect B-B whatever the request asked for.
    virtual std::shared_ptr<const SignaturePlanSignedDocument>
    assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
             std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, bool lowerToBaselineB,
             const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
             const std::optional<TeskCorrelationIdentifier>& correlation) = 0;
    // Appends the validation-data revision: the job's material merged with the time stamp's
    // own (the job's first), checked again after writing.
    virtual std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document,
                      const SignaturePlanValidationMaterial& material,
                      std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, const CmsLimits& limits,
                      TeskDiagnosticSink* diagnostics, const std::optional<TeskCorrelationIdentifier>& correlation) = 0;
};

class SignaturePlanTimestampProviding {
public:
    virtual ~SignaturePlanTimestampProviding() = default;
    // Throws when the authority preset is unknown; what it finds is not kept.
    virtual void lookUpAuthority(const std::string& presetIdentifier) = 0;
    // A validated RFC 3161 time stamp over the signature value.
    virtual std::shared_ptr<const SignaturePlanTimestampEvidence>
    timestamp(std::span<const std::uint8_t> signatureValue, const TimestampAuthorityHint& authority,
              const CmsLimits& limits) = 0;
};

class SignaturePlanValidationMaterialProviding {
public:
    virtual ~SignaturePlanValidationMaterialProviding() = default;
    // The material for the certificate chain of the act's request.
    virtual std::shared_ptr<const SignaturePlanValidationMaterial> material(const SignaturePlanAct& act) = 0;
};

} // namespace tesk
