#include "app/model/document/DocumentPlan.hpp"

namespace tesk::app {

DocumentPlan::DocumentPlan(std::shared_ptr<SigningIdentityModel> identities, SignaturePlanModel::Parts parts)
    : identities_(std::move(identities)) {
    parts.identities = identities_;
    plan_ = std::make_shared<SignaturePlanModel>(std::move(parts));
}

void DocumentPlan::showFirstSignature() {
    const auto& rows = plan_->draft->rows;
    if (!rows.empty() && !rows.front().placement) {
        plan_->setRowVisible(true, rows.front().id);
    }
}

} // namespace tesk::app
