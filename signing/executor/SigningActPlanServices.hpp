#pragma once

// The signing act behind the plan's interfaces: the preparation of a real act, the act's
// consent and card signature, and the facts the plan reads of its request and its prepared
// revision.

#include "signing/act/SigningAct.hpp"
#include "signing/executor/SignaturePlanServices.hpp"

#include <memory>
#include <optional>

namespace tesk {

// The plan's view of a signing request.
SignaturePlanRequest signaturePlanRequest(const SigningRequest& request);

// A card signature made by a signing act, with everything the assembly needs.
struct SigningActCompletion final : SignaturePlanCompletedAct {
    explicit SigningActCompletion(CompletedSigningAct completedAct);

    CompletedSigningAct completed;
};

class SigningActPlanAct final : public SignaturePlanAct {
public:
    explicit SigningActPlanAct(std::unique_ptr<SigningAct> act);

    // The full request, as the review shows it.
    const SigningRequest& signingRequest() const noexcept { return act_->request(); }
    const SigningAct& act() const noexcept { return *act_; }

    const SignaturePlanRequest& request() const override { return request_; }
    // The act compares the reviewed request with its own (its review fingerprint covers every
    // fact shown) and refuses, recording the refusal, when they differ.
    std::shared_ptr<const SignaturePlanCompletedAct> consentAndSign(const SignaturePlanRequest& reviewed) override;
    void cancel() noexcept override;

private:
    std::unique_ptr<SigningAct> act_;
    SignaturePlanRequest request_;
};

// The signer, certificate candidates, algorithm selector, clock and appearance font the
// caller chose; they must outlive the preparation and every act it makes.
class SigningActPreparation final : public SignaturePlanPreparing {
public:
    SigningActPreparation(const SignatureValueProviding& provider, const CertificateCandidateProviding& candidates,
                          const SignatureAlgorithmSelector& selector, const UtcClock& clock,
                          std::optional<AppearanceFont> appearanceFont);

    std::shared_ptr<SignaturePlanAct> prepare(const SignatureJob& job, const ByteSource& document,
                                              const CmsLimits& limits, TeskRandomNumberGenerator& generator,
                                              SigningProgressReporter* progress, TeskDiagnosticSink* diagnostics,
                                              const std::optional<TeskCorrelationIdentifier>& correlation) override;

private:
    const SignatureValueProviding& provider_;
    const CertificateCandidateProviding& candidates_;
    const SignatureAlgorithmSelector& selector_;
    const UtcClock& clock_;
    std::optional<AppearanceFont> appearanceFont_;
};

} // namespace tesk
