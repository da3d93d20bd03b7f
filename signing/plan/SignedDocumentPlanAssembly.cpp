/*
 * Turns a finished signing act into a signed document and wraps it, with that act, in a record the
 * plan can hold through its interface types. Each entry point casts the interface objects down to
 * their concrete records, hands the contents to SignedDocument and puts the result in a new
 * record. Validation data is added to a record that already exists, and that record stays
 * unchanged.
 */
#include "signing/plan/SignedDocumentPlanAssembly.hpp"


namespace tesk {

SignedDocumentRecord::SignedDocumentRecord(SignedDocument signedDocument,
                                           std::shared_ptr<const SignaturePlanCompletedAct> completedAct)
    : document(std::move(signedDocument)) {
    // These fields come from the base type, so the initializer list cannot set them. They are read
    // from the document member because signedDocument has already been moved from.
    bytes = document.bytes;
    completed = std::move(completedAct);
    signedRevisionByteCount = document.signedRevisionByteCount;
    usedContentsBytes = document.usedContentsBytes;
    reservedContentsBytes = document.reservedContentsBytes;
    signerInfoCount = static_cast<std::int64_t>(document.contentInfo.signedData.signerInfos().size());
    verifiedProfile = document.verification.profile;
    if (const auto& timestamp = document.verification.signatureTimestamp) {
        signatureTimestamp = SignatureJobTimestamp{timestamp->genTime, timestamp->trustLevel};
    }
}

std::shared_ptr<const SignaturePlanSignedDocument>
SignedDocumentPlanAssembly::assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
                                     std::shared_ptr<const SignaturePlanTimestampEvidence> evidence,
                                     bool lowerToBaselineB, const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
                                     const std::optional<TeskCorrelationIdentifier>& correlation) {
    // The reference cast throws std::bad_cast for any other concrete type. act points into the
    // object that completed owns; completed can still be moved in the calls below because
    // make_shared starts only after its SignedDocument argument has been built from act.
    const auto& act = dynamic_cast<const SigningActCompletion&>(*completed).completed;
    // Lowering ignores the evidence, even when it is given.
    if (lowerToBaselineB) {
        return std::make_shared<SignedDocumentRecord>(
            SignedDocument::assembleAtBaselineB(act, limits, diagnostics, correlation), std::move(completed));
    }
    std::optional<SignatureTimestampEvidence> timestamp;
    if (evidence) timestamp = dynamic_cast<const SignatureTimestampEvidenceRecord&>(*evidence).evidence;
    return std::make_shared<SignedDocumentRecord>(
        SignedDocument::assemble(act, timestamp, limits, diagnostics, correlation), std::move(completed));
}

std::shared_ptr<const SignaturePlanSignedDocument>
SignedDocumentPlanAssembly::addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document,
                                              const SignaturePlanValidationMaterial& material,
                                              std::shared_ptr<const SignaturePlanTimestampEvidence> evidence,
                                              const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
                                              const std::optional<TeskCorrelationIdentifier>& correlation) {
    const auto& signedDocument = dynamic_cast<const SignedDocumentRecord&>(*document);
    std::optional<SignatureValidationMaterial> timestampMaterial;
    if (evidence) {
        timestampMaterial = dynamic_cast<const SignatureTimestampEvidenceRecord&>(*evidence).evidence.validationMaterial;
    }
    // Joins the time stamp's own validation material to the signature's, so that one call adds
    // both.
    const auto merged =
        dynamic_cast<const SignatureValidationMaterialRecord&>(material).material.merging(timestampMaterial);
    return std::make_shared<SignedDocumentRecord>(
        signedDocument.document.addingValidationData(merged, limits, diagnostics, correlation),
        signedDocument.completed);
}

} // namespace tesk
