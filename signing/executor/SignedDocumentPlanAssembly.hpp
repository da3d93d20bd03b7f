#pragma once

// The signed-document assembly and self-verifier behind the plan's interface.

#include "signing/assembly/SignedDocument.hpp"
#include "signing/executor/SigningActPlanServices.hpp"

namespace tesk {

// A validated time stamp on its way from the provider to the assembly.
struct SignatureTimestampEvidenceRecord final : SignaturePlanTimestampEvidence {
    explicit SignatureTimestampEvidenceRecord(SignatureTimestampEvidence timestampEvidence)
        : evidence(std::move(timestampEvidence)) {}

    SignatureTimestampEvidence evidence;
};

// The evidence gathered for a long-term signature's chain.
struct SignatureValidationMaterialRecord final : SignaturePlanValidationMaterial {
    explicit SignatureValidationMaterialRecord(SignatureValidationMaterial gathered) : material(std::move(gathered)) {}

    SignatureValidationMaterial material;
};

// Keeps no prepared revision: its act's prepared document is dropped and `completed` holds only the
// plan's facts of the completed act, so the assembled document is the one whole-file buffer it holds.
struct SignedDocumentRecord final : SignaturePlanSignedDocument {
    SignedDocumentRecord(SignedDocument signedDocument, std::shared_ptr<const SignaturePlanCompletedAct> completedAct);

    SignedDocument document;
};

class SignedDocumentPlanAssembly final : public SignaturePlanAssembling {
public:
    // Takes completions of SigningActPlanAct and evidence records of this header only.
    std::shared_ptr<const SignaturePlanSignedDocument>
    assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
             std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, bool lowerToBaselineB,
             const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
             const std::optional<TeskCorrelationIdentifier>& correlation) override;
    // Adds the document security store of the job's material merged with the time stamp's own
    // (the job's first).
    std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document,
                      const SignaturePlanValidationMaterial& material,
                      std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, const CmsLimits& limits,
                      TeskDiagnosticSink* diagnostics,
                      const std::optional<TeskCorrelationIdentifier>& correlation) override;
};

} // namespace tesk
