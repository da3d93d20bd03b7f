/*
 * Builds the plan model over the same identities object kept beside it.
 */
#include "app/model/document/DocumentPlan.hpp"

namespace tesk::app {

DocumentPlan::DocumentPlan(std::shared_ptr<SigningIdentityModel> identities, SignaturePlanModel::Parts parts)
    : identities_(std::move(identities)) {
    // Overwrites any identities the caller put in the parts.
    parts.identities = identities_;
    plan_ = std::make_shared<SignaturePlanModel>(std::move(parts));
}

} // namespace tesk::app
