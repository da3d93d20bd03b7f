/*
 * Lets the signing plan obtain time-stamps and validation material through its own interfaces.
 * Each adapter shares ownership of a provider, forwards the call and wraps the result in a shared
 * record that the plan reads through its evidence or material type. Errors thrown by the providers
 * pass through unchanged.
 */
#pragma once

// The time-stamp provider and the long-term evidence gatherer behind the plan's interfaces.

#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/evidence/ValidationMaterialProvider.hpp"
#include "signing/executor/SignedDocumentPlanAssembly.hpp"

#include <memory>

namespace tesk {

class TimestampProviderPlanAdapter final : public SignaturePlanTimestampProviding {
public:
    explicit TimestampProviderPlanAdapter(std::shared_ptr<SignatureTimestampProviding> provider)
        : provider_(std::move(provider)) {}

    // The preset it finds is not kept; an unknown one throws TimestampAcquisitionError.
    void lookUpAuthority(const std::string& presetIdentifier) override { provider_->authorityPreset(presetIdentifier); }
    // Only the preset identifier of the hint is used. The limits come with each call, whereas the
    // other adapter is given its own at construction.
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t> signatureValue,
                                                                    const TimestampAuthorityHint& authority,
                                                                    const CmsLimits& limits) override {
        return std::make_shared<SignatureTimestampEvidenceRecord>(
            provider_->requestTimestamp(signatureValue, authority.presetIdentifier, limits));
    }

private:
    std::shared_ptr<SignatureTimestampProviding> provider_;
};

// The interface passes no limits with an act, so they are fixed at construction and apply to every
// act handled by this adapter.
class ValidationMaterialPlanAdapter final : public SignaturePlanValidationMaterialProviding {
public:
    // `limits` are the plan's.
    ValidationMaterialPlanAdapter(std::shared_ptr<const SignatureValidationMaterialProviding> provider, CmsLimits limits)
        : provider_(std::move(provider)), limits_(limits) {}

    // For the certificate chain of a SigningActPlanAct's request.
    std::shared_ptr<const SignaturePlanValidationMaterial> material(const SignaturePlanAct& act) override {
        // The act must be a SigningActPlanAct: a reference cast cannot yield null, so another kind
        // throws std::bad_cast before the provider is called.
        const auto& request = dynamic_cast<const SigningActPlanAct&>(act).signingRequest();
        return std::make_shared<SignatureValidationMaterialRecord>(
            provider_->validationMaterial(request.certificateChain, limits_));
    }

private:
    std::shared_ptr<const SignatureValidationMaterialProviding> provider_;
    CmsLimits limits_;
};

} // namespace tesk
