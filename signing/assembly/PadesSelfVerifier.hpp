#pragma once

// Re-reads a produced signed file as a stranger would: through the ordinary PDF and CMS
// readers, never through what the writer knows. Proves that exactly one revision was appended
// and that it carries exactly the approved PAdES signature over the whole file.

#include "signing/act/SigningAct.hpp"
#include "signing/assembly/PadesSelfVerificationError.hpp"
#include "signing/assembly/SelfVerifiedSignature.hpp"
#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "signing/ltv/SignatureTimestampEvidence.hpp"

namespace tesk {

struct ReadDocument;

namespace PadesSelfVerifier {

// `signedBytes` is the whole produced file; `baseDocument` the document the revision was
// prepared over (its limits bound the reading of both). Throws PadesSelfVerificationError at the
// first failed check, and the readers' own errors unchanged.
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, const ByteSource& baseDocument,
                             const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits);

// The same, reporting its outcome to the sink in "signing.signature-self-verified".
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, const ByteSource& baseDocument,
                             const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits,
                             TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation);

// The same over `read`, the ordinary readers' reading of exactly `signedBytes` (under the base's
// limits) that the caller made for its own checks, so the file's objects are read once.
SelfVerifiedSignature verify(const std::shared_ptr<const std::vector<std::uint8_t>>& signedBytes, ReadDocument* read,
                             const ByteSource& baseDocument, const SignedRevisionExpectation& expectation,
                             const std::optional<SignatureTimestampEvidence>& evidence, const CmsLimits& limits,
                             TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation);

// The store revision appended to `base`: only appended, signatures untouched, every certificate,
// OCSP response and CRL of the material stored, and every evidence entry still showing its
// decided status at its own instant.
void verifyValidationData(const std::shared_ptr<const std::vector<std::uint8_t>>& produced,
                          const std::shared_ptr<const std::vector<std::uint8_t>>& base,
                          const std::vector<std::vector<std::uint8_t>>& certificates,
                          const std::vector<CertificateRevocationEvidence>& revocationEvidence, const CmsLimits& limits);

const TeskDiagnosticCategory& signatureSelfVerifiedCategory();

} // namespace PadesSelfVerifier

} // namespace tesk
