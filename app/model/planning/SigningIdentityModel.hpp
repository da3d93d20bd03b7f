#pragma once

// The signing certificates on the inserted cards for one open document. Each listing of the
// cards becomes the chooser's options in two passes: first without revocation checks, at once,
// then with them (which may wait on the network). The user's choice is kept by fingerprint and
// dropped, with one sentence why, when the certificate goes or can no longer be used; a choice
// becomes the card signer through the resolution hints of the last successful listing.
//
// Listening starts only when asked (the first certificate chooser of the plan). Listings are
// applied one at a time on the main thread; the card listing, the environment, the device facts
// and both option passes run off it. A new listing does not wait for the previous listing's
// revocation pass: that pass is dropped and the new listing (a removed card) shows at once.

#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/model/planning/SigningSessionServices.hpp"
#include "signing/act/SignatureValueProviders.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "signing/evidence/SigningIdentityRevocation.hpp"
#include "signing/identity/SigningIdentityCatalog.hpp"
#include "support/BoundedStream.hpp"
#include "support/TaskRunner.hpp"
#include "support/token/TokenIdentityMonitor.hpp"
#include "support/token/TokenIdentityResolver.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

enum class IdentityRefreshReason { initial, manual, insertion, removal };

constexpr auto teskRawValueTable(IdentityRefreshReason) {
    using R = IdentityRefreshReason;
    return std::to_array<RawValueEntry<R>>({
        {R::initial, "initial"},
        {R::manual, "manual"},
        {R::insertion, "insertion"},
        {R::removal, "removal"},
    });
}

struct TokenIdentityListing {
    // Empty when the listing failed.
    std::vector<TokenIdentityMetadata> identities;
    // One sentence for the user; absent on success.
    std::optional<std::string> failure;
    IdentityRefreshReason reason = IdentityRefreshReason::initial;

    friend bool operator==(const TokenIdentityListing&, const TokenIdentityListing&) = default;
};

enum class SigningIdentityResolutionFailureReason { noSelection, identityUnavailable, certificateChanged };

// Support codes are kebab-case: identity.no-selection, identity.identity-unavailable,
// identity.certificate-changed.
constexpr auto teskRawValueTable(SigningIdentityResolutionFailureReason) {
    using R = SigningIdentityResolutionFailureReason;
    return std::to_array<RawValueEntry<R>>({
        {R::noSelection, "no-selection"},
        {R::identityUnavailable, "identity-unavailable"},
        {R::certificateChanged, "certificate-changed"},
    });
}

class SigningIdentityResolutionFailure final
    : public TeskReasonError<SigningIdentityResolutionFailureReason, TeskErrorDomain::identity> {
public:
    using Reason = SigningIdentityResolutionFailureReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// Where listings come from.
class TokenIdentitySource {
public:
    virtual ~TokenIdentitySource() = default;
    // A new subscription: its listings in arrival order, kept without bound until read. Ending the
    // stream ends the subscription. May block while the cards are listed.
    virtual BoundedStream<TokenIdentityListing> identityListings() = 0;
    // Lists the cards now; the listing reaches every subscription with the reason manual. Blocks
    // while the cards are listed.
    virtual void refreshIdentityListings() = 0;
};

// The card-watching monitor as a source: one forwarding thread per subscription turns its
// updates into listings.
class MonitorTokenIdentitySource final : public TokenIdentitySource {
public:
    explicit MonitorTokenIdentitySource(std::shared_ptr<TokenIdentityMonitor> monitor);
    ~MonitorTokenIdentitySource() override;
    BoundedStream<TokenIdentityListing> identityListings() override;
    void refreshIdentityListings() override;

    static TokenIdentityListing listing(const TokenIdentityMonitorUpdate& update);

private:
    std::shared_ptr<TokenIdentityMonitor> monitor_;
    TaskRunner forwarding_;
};

class SigningDeviceProbing {
public:
    virtual ~SigningDeviceProbing() = default;
    // Never throws: what cannot be found out is unknown.
    virtual SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata& identity) const = 0;
};

// Resolves the identity afresh on its card and reads its key's capabilities.
class ResolvingSigningDeviceProbe final : public SigningDeviceProbing {
public:
    explicit ResolvingSigningDeviceProbe(TokenIdentityResolver resolver) : resolver_(std::move(resolver)) {}
    SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata& identity) const override;

private:
    TokenIdentityResolver resolver_;
};

class SigningIdentityModel final : public SignaturePlanIdentities, public SigningSessionIdentities {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Parts {
        std::shared_ptr<const DocumentReview> review;
        std::shared_ptr<TokenIdentitySource> source;
        std::shared_ptr<const SigningIdentityCatalog> catalog;
        std::shared_ptr<const SigningEnvironmentLoader> environmentLoader;
        std::shared_ptr<const SigningDeviceProbing> probe;
        std::shared_ptr<const SigningIdentityRevocationChecking> revocation;
        Clock clock;
        // Finds a chosen identity again when its key is used.
        std::optional<TokenIdentityResolver> resolver;
    };

    // Starts nothing.
    SigningIdentityModel(Parts parts, MainExecutor& executor);
    ~SigningIdentityModel() override;
    SigningIdentityModel(const SigningIdentityModel&) = delete;
    SigningIdentityModel& operator=(const SigningIdentityModel&) = delete;

    ChangeGroup group;
    Property<std::vector<SigningIdentityOption>> options{group, {}};
    Property<std::optional<std::string>> enumerationFailure{group, std::nullopt};
    Property<std::optional<IdentityRefreshReason>> lastRefreshReason{group, std::nullopt};
    Property<bool> isRefreshing{group, false};
    Property<std::string> trustDataSummary{group, {}};
    // Told on every successful listing.
    Property<std::shared_ptr<const SigningIdentityEnvironment>> environment{group, nullptr, Notify::always};
    Property<std::optional<std::string>> selectedFingerprint{group, std::nullopt};
    Property<std::optional<std::string>> selectionLostReason{group, std::nullopt};
    // Told on every increment.
    Property<std::int64_t> appliedListingCount{group, 0, Notify::always};

    SigningIdentityMode mode() const noexcept override { return *mode_; }
    // A different mode revalidates the choice.
    void setMode(SigningIdentityMode mode);
    Subscription observeMode(std::function<void()> observer) { return mode_.observe(std::move(observer)); }

    const DocumentReview& review() const noexcept { return *review_; }
    // The certificates chains are looked for among, as the catalog has them; null without one.
    std::shared_ptr<const CertificateCandidateProviding> certificateCandidates() const;

    void startObserving() override;
    // Cancels the listening; a listing being applied is applied to its end.
    void stopObserving();
    bool isObserving() const noexcept { return !observation_.done(); }
    // Asks the source for a listing now (it arrives through the listening like any other).
    MainTask<> refresh();

    // Exactly by fingerprint.
    std::optional<SigningIdentityOption> selectedOption() const override;
    // By fingerprint in either case.
    std::optional<SigningIdentityOption> findOption(std::string_view fingerprint) const override;
    Subscription observeOptions(std::function<void()> observer) override { return group.observe(std::move(observer)); }
    // The card signer of a certificate of the last successful listing; throws
    // SigningIdentityResolutionFailure identityUnavailable for any other.
    std::unique_ptr<SignatureValueProviding> makeSignatureValueProvider(std::string_view fingerprint) const override;
    std::shared_ptr<const SigningIdentityEnvironment> signingEnvironment() const override { return environment.get(); }
    bool timestampServicesAvailable() const override {
        const auto& loaded = environment.get();
        return !loaded || (loaded->cryptoPolicy.has_value() && isUsableTrustState(loaded->cryptoPolicyState));
    }

private:
    MainTask<> listen();
    MainTask<> apply(TokenIdentityListing listing);
    MainTask<> revocationPass(std::uint64_t generation, std::vector<TokenIdentityMetadata> identities,
                              std::shared_ptr<const SigningIdentityEnvironment> environment,
                              std::map<std::string, SigningIdentityDeviceFacts> facts,
                              std::chrono::system_clock::time_point now, std::vector<SigningIdentityOption> unchecked);
    void finishListing();
    void revalidate(const std::string& reason);

    std::shared_ptr<const DocumentReview> review_;
    std::shared_ptr<TokenIdentitySource> source_;
    std::shared_ptr<const SigningIdentityCatalog> catalog_;
    std::shared_ptr<const SigningEnvironmentLoader> environmentLoader_;
    std::shared_ptr<const SigningDeviceProbing> probe_;
    std::shared_ptr<const SigningIdentityRevocationChecking> revocation_;
    Clock clock_;
    std::optional<TokenIdentityResolver> resolver_;
    MainExecutor& executor_;
    // In the group: the screens that read the mode follow the group.
    Property<SigningIdentityMode> mode_{group, SigningIdentityMode::qualified};
    // By the upper-cased certificate SHA-256.
    std::map<std::string, TokenIdentityResolutionHints> hints_;
    std::uint64_t generation_ = 0;

    TaskRunner runner_; // before the tasks: they go first, then the runner joins their work
    MainTask<> observation_;
    std::vector<MainTask<>> stopped_; // cancelled listenings finishing the listing they apply
    MainTask<> revocationTask_;
};

} // namespace tesk::app
