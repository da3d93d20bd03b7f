#pragma once

// The plan of one open document as the window holds it: the card identities of the document and
// the plan model over them. The window's model reaches it through its narrow planning interface;
// the plan editor reaches both models.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"

#include <memory>

namespace tesk::app {

class DocumentPlan final : public SignaturePlanEditing {
public:
    // The plan model is made with `identities` as its card identities.
    DocumentPlan(std::shared_ptr<SigningIdentityModel> identities, SignaturePlanModel::Parts parts);

    SignaturePlanModel& plan() noexcept { return *plan_; }
    SigningIdentityModel& identities() noexcept { return *identities_; }
    // Shared with a signing session, which may outlive the window's hold on the plan while it
    // winds down.
    const std::shared_ptr<SigningIdentityModel>& sharedIdentities() const noexcept { return identities_; }
    const std::shared_ptr<SignaturePlanModel>& sharedPlan() const noexcept { return plan_; }

    std::vector<SignatureJob> makeJobs() override { return plan_->makeJobs(); }
    void setRefusal(std::optional<std::string> refusal) override { plan_->refusal.set(std::move(refusal)); }
    bool unfreeze() override { return plan_->unfreeze(); }
    bool resetAndUnfreeze() override { return plan_->resetAndUnfreeze(); }
    void showFirstSignature() override { plan_->showFirstSignature(); }
    void stopIdentityObservation() override { identities_->stopObserving(); }
    bool hasWorkToLose() const override { return plan_->hasWorkToLose(); }

private:
    std::shared_ptr<SigningIdentityModel> identities_;
    std::shared_ptr<SignaturePlanModel> plan_;
};

} // namespace tesk::app
