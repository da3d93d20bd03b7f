/*
 * Joins the signed-document assembly to the plan's interface. Both operations cast the plan's
 * abstract records down to the concrete ones that carry the act, time stamp and material, call
 * SignedDocument, and wrap what it returns in a new SignedDocumentRecord. That record copies out
 * the facts the plan reads and keeps the full document, which the validation-data step later takes
 * back out. The assembly class holds no state: whatever one call must hand to the next travels in
 * the records.
 */
#include "signing/executor/SignedDocumentPlanAssembly.hpp"


namespace tesk {

namespace {

// The signed bytes replace the prepared ones: once a document is assembled nothing reads the
// prepared document or the snapshot it was prepared over again, so the record keeps the act's
// facts without them (the revision, and the holds on the previous document).
SignedDocument withoutPreparedBytes(SignedDocument document) {
    // The act is shared and const, so an altered copy takes its place and other holders of the old
    // act see no change.
    if (document.act) {
        auto act = *document.act;
        act.preparedSignature.preparedBytes.reset();
        // A source of zero bytes keeps the old limits; from here on the act's snapshot no longer
        // tells the length or content of the document that was signed.
        act.documentSnapshot = DataByteSource(std::vector<std::uint8_t>{}, act.documentSnapshot.limits());
        document.act = std::make_shared<const CompletedSigningAct>(std::move(act));
    }
    return document;
}

// Builds a plain base record. Sharing the pointer instead would keep the derived completion, and
// the prepared bytes in its act, alive as long as the document record.
std::shared_ptr<const SignaturePlanCompletedAct> planFacts(const SignaturePlanCompletedAct& completed) {
    auto facts = std::make_shared<SignaturePlanCompletedAct>(completed.request);
    facts->signatureValue = completed.signatureValue;
    facts->prepared = completed.prepared;
    return facts;
}

} // namespace

SignedDocumentRecord::SignedDocumentRecord(SignedDocument signedDocument,
                                           std::shared_ptr<const SignaturePlanCompletedAct> completedAct)
    : document(withoutPreparedBytes(std::move(signedDocument))) {
    bytes = document.bytes;
    completed = std::move(completedAct);
    signedRevisionByteCount = document.signedRevisionByteCount;
    signedRevisionNumber = document.verification.revisionCount;
    usedContentsBytes = document.usedContentsBytes;
    reservedContentsBytes = document.reservedContentsBytes;
    signerInfoCount = static_cast<std::int64_t>(document.contentInfo.signedData.signerInfos().size());
    verifiedProfile = document.verification.profile;
    verifiedSourcePrefixSha256 = document.verification.basePrefixSha256;
    // Stays empty when verification reported no time stamp, so the plan learns what was
    // established and not what was requested.
    if (const auto& timestamp = document.verification.signatureTimestamp) {
        signatureTimestamp = SignatureJobTimestamp{timestamp->genTime, timestamp->trustLevel};
    }
}

std::shared_ptr<const SignaturePlanSignedDocument>
SignedDocumentPlanAssembly::assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
                                     std::shared_ptr<const SignaturePlanTimestampEvidence> evidence,
                                     bool lowerToBaselineB, const CmsLimits& limits, TeskDiagnosticSink* diagnostics,
                                     const std::optional<TeskCorrelationIdentifier>& correlation) {
    // A completion of another type makes this reference cast throw std::bad_cast. The act lives
    // inside the completion, which the parameter keeps alive during the call.
    const auto& act = dynamic_cast<const SigningActCompletion&>(*completed).completed;
    // Evidence passed along with this flag is not looked at.
    if (lowerToBaselineB) {
        return std::make_shared<SignedDocumentRecord>(
            SignedDocument::assembleAtBaselineB(act, limits, diagnostics, correlation), planFacts(*completed));
    }
    std::optional<SignatureTimestampEvidence> timestamp;
    if (evidence) timestamp = dynamic_cast<const SignatureTimestampEvidenceRecord&>(*evidence).evidence;
    return std::make_shared<SignedDocumentRecord>(
        SignedDocument::assemble(act, timestamp, limits, diagnostics, correlation), planFacts(*completed));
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
    // The job's material is the one merged into, which puts it first; without evidence the
    // argument is an empty optional.
    const auto merged =
        dynamic_cast<const SignatureValidationMaterialRecord&>(material).material.merging(timestampMaterial);
    // The earlier record stays as it was. Its completed facts are already the reduced ones, so
    // they are shared and not rebuilt.
    return std::make_shared<SignedDocumentRecord>(
        signedDocument.document.addingValidationData(merged, limits, diagnostics, correlation),
        signedDocument.completed);
}

} // namespace tesk
