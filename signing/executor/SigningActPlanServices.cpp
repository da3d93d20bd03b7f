#include "signing/executor/SigningActPlanServices.hpp"

namespace tesk {

SignaturePlanRequest signaturePlanRequest(const SigningRequest& request) {
    return SignaturePlanRequest{
        .jobIdentifier = request.jobIdentifier,
        .profile = request.profile,
        .timestampAuthority = request.timestampAuthority,
        .claimedCapacity = request.claimedCapacity,
        .claimedSigningTime = request.claimedSigningTime,
        .signingCertificateFingerprint = request.signingCertificateFingerprint(),
        .documentSnapshotDigest = request.documentSnapshotDigest,
        .reviewFingerprint = request.reviewFingerprint,
    };
}

namespace {

SignaturePlanPreparedSignature preparedFacts(const PdfPreparedSignature& prepared) {
    return SignaturePlanPreparedSignature{
        .sourceByteCount = prepared.sourceByteCount.rawValue(),
        .coveredByteRanges = {prepared.coveredRanges.begin(), prepared.coveredRanges.end()},
        .contentsRange = prepared.contents,
        .limits = prepared.limits,
    };
}

} // namespace

SigningActCompletion::SigningActCompletion(CompletedSigningAct completedAct)
    : SignaturePlanCompletedAct(signaturePlanRequest(completedAct.request)), completed(std::move(completedAct)) {
    signatureValue = completed.signatureValue;
    prepared = preparedFacts(completed.preparedSignature);
}

SigningActPlanAct::SigningActPlanAct(std::unique_ptr<SigningAct> act)
    : act_(std::move(act)), request_(signaturePlanRequest(act_->request())) {}

std::shared_ptr<const SignaturePlanCompletedAct> SigningActPlanAct::consentAndSign(const SignaturePlanRequest& reviewed) {
    if (!(reviewed == request_)) throw SigningActError(SigningActErrorReason::reviewedSettingsChanged);
    const auto consent = act_->consent(act_->request());
    return std::make_shared<SigningActCompletion>(act_->sign(consent));
}

void SigningActPlanAct::cancel() noexcept { act_->cancel(); }

SigningActPreparation::SigningActPreparation(const SignatureValueProviding& provider,
                                             const CertificateCandidateProviding& candidates,
                                             const SignatureAlgorithmSelector& selector, const UtcClock& clock,
                                             std::optional<AppearanceFont> appearanceFont)
    : provider_(provider), candidates_(candidates), selector_(selector), clock_(clock),
      appearanceFont_(std::move(appearanceFont)) {}

std::shared_ptr<SignaturePlanAct> SigningActPreparation::prepare(
    const SignatureJob& job, const ByteSource& document, const CmsLimits& limits,
    TeskRandomNumberGenerator& generator, SigningProgressReporter* progress, TeskDiagnosticSink* diagnostics,
    const std::optional<TeskCorrelationIdentifier>& correlation) {
    const SigningActSettings settings{job.jobIdentifier, job.claimedCapacity, job.profile,           job.timestampAuthority,
                                      job.pageIndex,     job.appearance,      job.contentsCapacityBytes};
    const SigningAct::Services services{provider_, candidates_, selector_,   limits,      clock_, generator,
                                        appearanceFont_, progress,    diagnostics, correlation};
    return std::make_shared<SigningActPlanAct>(SigningAct::prepare(settings, document, services));
}

} // namespace tesk
