#pragma once

// What the signing session needs of the document's card identities and of the plan model; the
// identity model and the plan model provide them.

#include "app/model/kit/Observable.hpp"
#include "signing/act/SignatureValueProviders.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/identity/SigningIdentityEnvironment.hpp"
#include "signing/identity/SigningIdentityOption.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

// What the session needs of the card identities (the identity model).
class SigningSessionIdentities {
public:
    virtual ~SigningSessionIdentities() = default;
    // By fingerprint in either case.
    virtual std::optional<SigningIdentityOption> findOption(std::string_view fingerprint) const = 0;
    virtual SigningIdentityMode mode() const noexcept = 0;
    // Told when what `findOption` finds or `mode` gives may have changed (a card put in or taken
    // out, a listing checked again, another mode), so that a shown review or result is read again.
    [[nodiscard]] virtual Subscription observeOptions(std::function<void()> observer) = 0;
    // Throws when the certificate cannot be reached.
    virtual std::unique_ptr<SignatureValueProviding> makeSignatureValueProvider(std::string_view fingerprint) const = 0;
    // The last loaded signing environment; none before the first listing.
    virtual std::shared_ptr<const SigningIdentityEnvironment> signingEnvironment() const = 0;
};

// What the session needs of the plan model.
class SigningSessionPlanModel {
public:
    virtual ~SigningSessionPlanModel() = default;
    virtual void applyJobStates(const std::vector<SignaturePlanEntry>& entries) = 0;
    // The summaries of the draft's repeated-identity warnings, then of its capacity conflicts.
    virtual std::vector<std::string> warningSentences() const = 0;
    virtual const std::shared_ptr<const SigningAppearanceFont>& appearanceFont() const noexcept = 0;
    // The name a person knows the time-stamp authority by (its operator); the identifier itself
    // where the plan knows no such authority.
    virtual std::string timestampAuthorityName(const std::string& identifier) const { return identifier; }
};

} // namespace tesk::app
