#pragma once

// The plan of one open document as the window holds it: the card identities of the document and
// the plan model over them. The window's model reaches it through its narrow planning interface;
// the plan editor reaches both models.

#include "app/model/DocumentShellModel.hpp"
#include "app/model/SignaturePlanModel.hpp"
#include "app/model/SigningIdentityModel.hpp"

#include <memory>

namespace tesk::app {

class DocumentPlan final : public SignaturePlanEditing {
public:
    // The plan model is made with `identities` as its card identities.
    DocumentPlan(std::shared_ptr<SigningIdentityModel> identities, SignaturePlanModel::Parts parts);

    SignaturePlanModel& plan() noexcept { return *plan_; }
    SigningIdentityModel& identities() noexcept { return *identities_; }

    std::vector<SignatureJob> makeJobs() override { return plan_->makeJobs(); }
    void setRefusal(std::optional<std::string> refusal) override { plan_->refusal.set(std::move(refusal)); }
    bool unfreeze() override { return plan_->unfreeze(); }
    bool resetAndUnfreeze() override { return plan_->resetAndUnfreeze(); }
    void showFirstSignature() override;
    void stopIdentityObservation() override { identities_->stopObserving(); }

private:
    std::shared_ptr<SigningIdentityModel> identities_;
    std::unique_ptr<SignaturePlanModel> plan_;
};

} // namespace tesk::app
