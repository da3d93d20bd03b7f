#pragma once

// What the document window needs of the plan being edited, and what a new plan is made of.

#include "app/model/kit/OpenDocument.hpp"
#include "signing/plan/SignatureJob.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

// What the shell needs of the plan being edited.
class SignaturePlanEditing {
public:
    virtual ~SignaturePlanEditing() = default;
    // The jobs of the plan; the plan is frozen for signing. Throws when it cannot be signed.
    virtual std::vector<SignatureJob> makeJobs() = 0;
    // The one line the plan editor shows.
    virtual void setRefusal(std::optional<std::string> refusal) = 0;
    // Unfreezes the plan when every row is still pending; whether it did.
    virtual bool unfreeze() = 0;
    // Back from a signing session, whose signatures went with it: every row becomes pending
    // again, then the plan unfreezes; whether it did.
    virtual bool resetAndUnfreeze() = 0;
    // Makes the first signature of a new plan visible (the default-visibility preference).
    virtual void showFirstSignature() = 0;
    // Stops following card insertions and removals: the plan is being dropped.
    virtual void stopIdentityObservation() = 0;
    // The plan holds the person's work (not a new plan left as it was made): dropping it throws
    // that work away.
    virtual bool hasWorkToLose() const = 0;
};

// What a new plan is made of; the plan model's factory adds the identities and credentials.
struct SignaturePlanMaterial {
    std::shared_ptr<OpenDocument> document;
    std::shared_ptr<const SigningAppearanceFont> appearanceFont;
    std::optional<SigningSignatureImage> signatureImage;
};

} // namespace tesk::app
