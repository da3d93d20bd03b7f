/*
 * Puts a real signing act behind the plan's interfaces. Preparation joins the job's settings with
 * the caller's services, has SigningAct prepare over the document, and wraps the act together with
 * the plan's reduced view of its request. At consent the reviewed view is written over a copy of
 * the act's full request; the act judges that copy, and the consent it gives is used for the card
 * signature. The resulting completion carries the whole completed act for the assembly, with the
 * plan's facts beside it.
 */
#include "signing/executor/SigningActPlanServices.hpp"

namespace tesk {

// Works one way only: the certificate shrinks to its fingerprint, so a full request cannot be
// rebuilt from this view alone. The prepared act and its completion both use it, which keeps their
// views alike.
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

// Takes over positions, lengths and limits but no document bytes, so these facts do not keep the
// prepared file in memory.
SignaturePlanPreparedSignature preparedFacts(const PdfPreparedSignature& prepared) {
    return SignaturePlanPreparedSignature{
        .sourceByteCount = prepared.sourceByteCount.rawValue(),
        .coveredByteRanges = {prepared.coveredRanges.begin(), prepared.coveredRanges.end()},
        .contentsRange = prepared.contents,
        .limits = prepared.limits,
    };
}

// The request as the plan's review showed it: the act's own, with every fact the plan's request
// carries put in, so that the act itself compares it with its own and records any refusal.
SigningRequest reviewedSigningRequest(const SigningRequest& own, const SignaturePlanRequest& reviewed) {
    // Starting from the act's own request leaves facts the plan does not carry equal on both
    // sides. If the view comes back unaltered, each assignment writes the value already there and
    // the copy matches the original.
    SigningRequest shown = own;
    shown.jobIdentifier = reviewed.jobIdentifier;
    shown.profile = reviewed.profile;
    shown.timestampAuthority = reviewed.timestampAuthority;
    shown.claimedCapacity = reviewed.claimedCapacity;
    shown.claimedSigningTime = reviewed.claimedSigningTime;
    shown.documentSnapshotDigest = reviewed.documentSnapshotDigest;
    shown.reviewFingerprint = reviewed.reviewFingerprint;
    // The plan names the certificate by its fingerprint alone, which the act's chain cannot take:
    // a review of another certificate is a review with another fingerprint.
    if (!(reviewed.signingCertificateFingerprint == own.signingCertificateFingerprint())) {
        // Derives a fingerprint from both values: with review fingerprint R and a differing
        // certificate fingerprint C, the digest runs over 64 bytes, R then C. The result does not
        // match R, so the act sees a changed review.
        std::vector<std::uint8_t> facts(reviewed.reviewFingerprint.rawBytes().begin(),
                                        reviewed.reviewFingerprint.rawBytes().end());
        const auto certificate = reviewed.signingCertificateFingerprint.rawBytes();
        facts.insert(facts.end(), certificate.begin(), certificate.end());
        shown.reviewFingerprint = Sha256Fingerprint::digest(facts);
    }
    return shown;
}

} // namespace

// The base is initialised before the member, so the request is read while completedAct is still
// whole; the move follows. The body then reads the member, because the parameter has been moved
// from.
SigningActCompletion::SigningActCompletion(CompletedSigningAct completedAct)
    : SignaturePlanCompletedAct(signaturePlanRequest(completedAct.request)), completed(std::move(completedAct)) {
    signatureValue = completed.signatureValue;
    prepared = preparedFacts(completed.preparedSignature);
}

// Relies on act_ being declared before request_: the parameter is null after the move, so the
// request is read through act_. A null act is not accepted, as it is dereferenced at once.
SigningActPlanAct::SigningActPlanAct(std::unique_ptr<SigningAct> act)
    : act_(std::move(act)), request_(signaturePlanRequest(act_->request())) {}

std::shared_ptr<const SignaturePlanCompletedAct> SigningActPlanAct::consentAndSign(const SignaturePlanRequest& reviewed) {
    // Compares against the act's full request and not the reduced request_. A refusal leaves as
    // the act's own error, so sign is not reached and the card is not asked.
    const auto consent = act_->consent(reviewedSigningRequest(act_->request(), reviewed));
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
    // The values are matched by position, so their order must follow the members of
    // SigningActSettings; the same holds for the services below.
    const SigningActSettings settings{job.jobIdentifier, job.claimedCapacity, job.profile,           job.timestampAuthority,
                                      job.pageIndex,     job.appearance,      job.contentsCapacityBytes};
    const SigningAct::Services services{provider_, candidates_, selector_,   limits,      clock_, generator,
                                        appearanceFont_, progress,    diagnostics, correlation};
    // Nothing about the job is stored in this object, so one preparation can serve several jobs.
    // If SigningAct::prepare throws, no wrapper is made and the error goes to the caller.
    return std::make_shared<SigningActPlanAct>(SigningAct::prepare(settings, document, services));
}

} // namespace tesk
