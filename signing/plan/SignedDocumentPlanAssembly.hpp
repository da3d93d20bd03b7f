#pragma once

// The signed-document assembly and self-verifier behind the plan's interface.

#include "signing/assembly/SignedDocument.hpp"
#include "signing/plan/SigningActPlanServices.hpp"

namespace tesk {

// A validated time stamp on its way from the provider to the assembly.
struct SignatureTimestampEvidenceRecord final : SignaturePlanTimestampEvidence {
    explicit SignatureTimestampEvidenceRecord(SignatureTimestampEvidence timestampEvidence)
        : evidence(std::move(timestampEvidence)) {}

    SignatureTimestampEvidence evidence;
};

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
    // This build writes no validation-data revision: refuses with validationMaterialNotAvailable.
    std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document,
                      const SignaturePlanValidationMaterial& material,
                      std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, const CmsLimits& limits,
                      TeskDiagnosticSink* diagnostics,
                      const std::optional<TeskCorrelationIdentifier>& correlation) override;
};

} // namespace tesk
