/*
 * Turns the listings of a token monitor into selectable signing certificates.
 * MonitorTokenIdentitySource forwards monitor updates as a stream of listings; the model's
 * listening task takes them one at a time and applies each in two passes, first with revocation
 * unknown, then with revocation checked. Slow work runs off the main thread on copies, and the
 * model's fields are written back on the main thread in batches. After each change of the options
 * or the mode, the selection is revalidated and dropped with a reason if it no longer holds. A
 * generation number keeps a superseded revocation pass from overwriting a newer listing.
 */
#include "app/model/planning/SigningIdentityModel.hpp"

#include "app/model/kit/UiText.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tesk::app {
namespace {

// Used for keys and comparisons, so "ab3f" and "AB3F" name the same certificate.
std::string upperCased(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        // The cast to unsigned char matters: toupper has undefined behaviour for a negative char
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

IdentityRefreshReason reasonOf(TokenIdentityMonitorUpdate::Reason reason) {
    switch (reason) {
    case TokenIdentityMonitorUpdate::Reason::initial: return IdentityRefreshReason::initial;
    case TokenIdentityMonitorUpdate::Reason::manual: return IdentityRefreshReason::manual;
    case TokenIdentityMonitorUpdate::Reason::insertion: return IdentityRefreshReason::insertion;
    case TokenIdentityMonitorUpdate::Reason::removal: return IdentityRefreshReason::removal;
    }
    // Reached only by a value outside the enumerators; it then counts as a manual refresh.
    return IdentityRefreshReason::manual;
}

// The returned function shares ownership of the table, so it stays valid after the caller's own
// pointer is gone. The lookup uses the hash exactly as the metadata spells it, and an identity
// without an entry gets unknown facts.
SigningIdentityCatalog::DeviceFacts factsFunction(std::shared_ptr<const std::map<std::string, SigningIdentityDeviceFacts>> facts) {
    return [facts](const TokenIdentityMetadata& identity) {
        const auto it = facts->find(identity.certificateSHA256);
        return it == facts->end() ? SigningIdentityDeviceFacts::unknown : it->second;
    };
}

} // namespace

std::string SigningIdentityResolutionFailure::userMessage() const {
    switch (reason) {
    case Reason::noSelection: return uiText("Choose a certificate first.");
    case Reason::identityUnavailable:
        return uiText("The certificate you chose could not be reached. Check that the card is in the reader.");
    case Reason::certificateChanged: return uiText("The certificate on this card is not the one you chose. Choose again.");
    }
    return {};
}

// The monitor as a source.

MonitorTokenIdentitySource::MonitorTokenIdentitySource(std::shared_ptr<TokenIdentityMonitor> monitor)
    : monitor_(std::move(monitor)) {
    // The member is checked because the parameter has already been moved from.
    teskPrecondition(monitor_ != nullptr, "a source needs a monitor");
}

// The forwarding is shut down in the body, while the members still exist.
MonitorTokenIdentitySource::~MonitorTokenIdentitySource() { forwarding_.shutdown(); }

// A listing carries either identities or a failure, not both. An error with an empty message gets
// a general sentence, so the person always has something to read.
TokenIdentityListing MonitorTokenIdentitySource::listing(const TokenIdentityMonitorUpdate& update) {
    TokenIdentityListing listing;
    listing.reason = reasonOf(update.reason);
    if (update.error) {
        auto sentence = update.error->userMessage();
        listing.failure = sentence.empty() ? uiText("The certificates on this card could not be read.") : std::move(sentence);
    } else {
        listing.identities = update.identities;
    }
    return listing;
}

BoundedStream<TokenIdentityListing> MonitorTokenIdentitySource::identityListings() {
    auto updates = std::make_shared<BoundedStream<TokenIdentityMonitorUpdate>>(monitor_->updates());
    // The buffer has no practical bound, so a slow reader does not cost a listing.
    auto [listings, continuation] = makeBoundedStream<TokenIdentityListing>(std::numeric_limits<std::size_t>::max());
    auto stop = std::make_shared<std::stop_source>();
    // Ending the listing stream stops the forwarding, which ends the monitor's subscription.
    continuation.setOnTermination([stop] { stop->request_stop(); });
    const auto started = forwarding_.start([updates, continuation, stop](std::stop_token runnerStop) {
        // Two things can end the wait below: the reader dropping the listing stream, and the
        // runner shutting down. Both are funnelled into the one stop source that next() watches.
        std::stop_callback alsoStop(runnerStop, [stop] { stop->request_stop(); });
        // next() comes back empty on a stop or at the end of the monitor's stream; in both cases
        // the subscription is terminated and the listings are finished.
        while (auto update = updates->next(stop->get_token())) {
            continuation.yield(listing(*update));
        }
        updates->terminate();
        continuation.finish();
    });
    // Without a running forwarder nobody would finish the stream, and a reader would wait on it
    // forever.
    if (!started) {
        continuation.finish();
    }
    return std::move(listings);
}

void MonitorTokenIdentitySource::refreshIdentityListings() { monitor_->refresh(); }

// Any exception during resolution becomes unknown facts, so one unreadable identity does not end
// the probing of the others.
SigningIdentityDeviceFacts ResolvingSigningDeviceProbe::probeSigningDevice(const TokenIdentityMetadata& identity) const {
    try {
        const TokenSignatureValueProvider provider(TokenIdentityResolutionHints::from(identity), resolver_, CmsLimits::standard);
        return SigningIdentityDeviceFacts{provider.resolveIdentity().capabilities()};
    } catch (...) {
        return SigningIdentityDeviceFacts::unknown;
    }
}

// The model.

SigningIdentityModel::SigningIdentityModel(Parts parts, MainExecutor& executor)
    : review_(std::move(parts.review)),
      source_(std::move(parts.source)),
      catalog_(std::move(parts.catalog)),
      environmentLoader_(std::move(parts.environmentLoader)),
      probe_(std::move(parts.probe)),
      revocation_(std::move(parts.revocation)),
      clock_(std::move(parts.clock)),
      resolver_(std::move(parts.resolver)),
      executor_(executor) {
    // resolver_ is left out of this check on purpose: it may be absent, and
    // makeSignatureValueProvider then refuses with identityUnavailable.
    teskPrecondition(review_ && source_ && catalog_ && environmentLoader_ && probe_ && revocation_ && clock_,
                     "an identity model needs all its parts");
}

SigningIdentityModel::~SigningIdentityModel() {
    // The tasks go first (their work is cancelled), then the runner joins it.
    revocationTask_ = {};
    observation_ = {};
    stopped_.clear();
    runner_.shutdown();
}

void SigningIdentityModel::setMode(SigningIdentityMode mode) {
    if (mode == *mode_) {
        return;
    }
    // One batch, so observers see the new mode together with a selection it may have cost.
    group.batch([&] {
        mode_.set(mode);
        revalidate(uiText("The certificate you chose cannot be used for this kind of signature."));
    });
}

// Calling this again while a listening is running does nothing; one that has ended by itself is
// replaced.
void SigningIdentityModel::startObserving() {
    std::erase_if(stopped_, [](const auto& task) { return task.done(); });
    if (observation_.done()) {
        observation_ = listen();
    }
}

// The cancelled task may still be suspended, so it is parked in stopped_ until it reports done.
// Emptying observation_ lets startObserving begin a new listening at once.
void SigningIdentityModel::stopObserving() {
    std::erase_if(stopped_, [](const auto& task) { return task.done(); });
    if (!observation_.done()) {
        observation_.cancel();
        stopped_.push_back(std::move(observation_));
    }
    observation_ = {};
}

// Only asks for a refresh. The result comes back through the listing stream, so it is seen only
// while the model is listening.
MainTask<> SigningIdentityModel::refresh() {
    auto source = source_;
    auto ask = [source](std::stop_token) { source->refreshIdentityListings(); };
    try {
        co_await offMain(executor_, runner_, ask);
    } catch (...) {
        // A failed listing arrives as a listing; nothing else to tell.
    }
}

// Subscribing and waiting both block, so both run off the main thread. The next listing is taken
// only once apply has returned, which is after the first pass but not after the revocation pass;
// that is how a new listing can overtake a running one.
MainTask<> SigningIdentityModel::listen() {
    try {
        auto source = source_;
        auto subscribe = [source](std::stop_token) {
            return std::make_shared<BoundedStream<TokenIdentityListing>>(source->identityListings());
        };
        const auto stream = co_await offMain(executor_, runner_, subscribe);
        for (;;) {
            auto take = [stream](std::stop_token stop) { return stream->next(stop); };
            auto listing = co_await offMain(executor_, runner_, take);
            // An empty result means the stream has ended.
            if (!listing) {
                break;
            }
            co_await apply(std::move(*listing));
        }
        stream->terminate();
    } catch (...) {
        // Cancelled, or the source failed: the listening ends and raises nothing.
    }
}

// Runs once for each listing applied, however it ends: failed, superseded, interrupted or fully
// checked. The count and the flag change together, so whoever sees the new count also sees the
// refresh over.
void SigningIdentityModel::finishListing() {
    group.batch([&] {
        isRefreshing.set(false);
        appliedListingCount.set(*appliedListingCount + 1);
    });
}

// Publishes the environment and hints first, then the options of the first pass, and leaves the
// revocation pass running when it returns.
MainTask<> SigningIdentityModel::apply(TokenIdentityListing listing) {
    if (!revocationTask_.done()) {
        // The previous listing's revocation pass is dropped; that listing ends with its first pass.
        revocationTask_ = {};
        finishListing();
    }
    // Marks this listing as the current one; revocationPass compares its own number with it before
    // writing.
    const auto generation = ++generation_;
    group.batch([&] {
        isRefreshing.set(true);
        lastRefreshReason.set(listing.reason);
    });
    // A failed listing empties options and hints, so no certificate of an earlier listing can be
    // selected or signed with. A reason for the loss is given only if something was selected.
    if (listing.failure) {
        group.batch([&] {
            options.set({});
            hints_.clear();
            enumerationFailure.set(listing.failure);
            if (*selectedFingerprint) {
                selectedFingerprint.set(std::nullopt);
                selectionLostReason.set(uiText("The certificate you chose is gone."));
            }
        });
        finishListing();
        co_return;
    }
    enumerationFailure.set(std::nullopt);

    // Each step's work gets its own copies and touches no field; only this main-thread code writes.
    const auto identities = std::make_shared<const std::vector<TokenIdentityMetadata>>(std::move(listing.identities));
    auto loader = environmentLoader_;
    auto review = review_;
    auto load = [loader, review](std::stop_token) {
        return std::make_shared<const SigningIdentityEnvironment>(loader->load(review->preflight.outcome()));
    };
    std::shared_ptr<const SigningIdentityEnvironment> loaded;
    std::map<std::string, SigningIdentityDeviceFacts> facts;
    std::vector<SigningIdentityOption> unchecked;
    try {
        loaded = co_await offMain(executor_, runner_, load);
        auto probe = probe_;
        auto probeAll = [probe, identities](std::stop_token) {
            std::map<std::string, SigningIdentityDeviceFacts> table;
            for (const auto& identity : *identities) {
                // Each probe waits on the card: a model going away does not wait for the rest.
                teskCheckCancellation();
                table.insert_or_assign(identity.certificateSHA256, probe->probeSigningDevice(identity)); // the later one wins
            }
            return table;
        };
        facts = co_await offMain(executor_, runner_, probeAll);
        // Taken once and handed to both passes, so validity is judged at the same instant in each.
        const auto now = clock_();
        std::map<std::string, TokenIdentityResolutionHints> hints;
        for (const auto& identity : *identities) {
            // Upper-cased keys let makeSignatureValueProvider find an identity whatever the case
            // of the fingerprint it is given.
            hints.emplace(upperCased(identity.certificateSHA256), TokenIdentityResolutionHints::from(identity)); // the first wins
        }
        group.batch([&] {
            hints_ = std::move(hints);
            environment.set(loaded);
            trustDataSummary.set(loaded->trustDataSummary());
        });

        auto catalog = catalog_;
        auto factsTable = std::make_shared<const std::map<std::string, SigningIdentityDeviceFacts>>(facts);
        // Revocation counts as unknown here, so the options can be shown before any revocation
        // answer has arrived.
        auto firstPass = [catalog, identities, loaded, factsTable, now](std::stop_token) {
            return catalog->options(*identities, *loaded, factsFunction(factsTable),
                                    [](const TokenIdentityMetadata&) { return RevocationCombination::Combined::unknown; }, now);
        };
        unchecked = co_await offMain(executor_, runner_, firstPass);
        // The options are set first because revalidate reads them.
        group.batch([&] {
            options.set(unchecked);
            revalidate(uiText("The certificate you chose is gone. If you swapped cards, choose again."));
        });
        // Not awaited: isRefreshing stays true until this pass calls finishListing, while listen
        // is free to take the next listing.
        revocationTask_ = revocationPass(generation, *identities, loaded, std::move(facts), now, std::move(unchecked));
    } catch (...) {
        // Cancelled while the model goes: nothing more to show.
        finishListing();
    }
}

// The parameters are taken by value because the coroutine outlives the apply call that started it,
// and references to that call's locals would dangle.
MainTask<> SigningIdentityModel::revocationPass(std::uint64_t generation, std::vector<TokenIdentityMetadata> identities,
                                                std::shared_ptr<const SigningIdentityEnvironment> loaded,
                                                std::map<std::string, SigningIdentityDeviceFacts> facts,
                                                std::chrono::system_clock::time_point now,
                                                std::vector<SigningIdentityOption> unchecked) {
    std::vector<SigningIdentityOption> checked;
    try {
        auto catalog = catalog_;
        auto revocation = revocation_;
        auto factsTable = std::make_shared<const std::map<std::string, SigningIdentityDeviceFacts>>(std::move(facts));
        auto secondPass = [catalog, revocation, identities, loaded, factsTable, now](std::stop_token) {
            // The exchange under way ends through the thread's cancellation scope; no further
            // certificate is asked about once the model no longer wants the answers.
            return catalog->loadOptions(identities, *loaded, factsFunction(factsTable), now,
                                        [&](const TokenIdentityMetadata& identity) {
                                            teskCheckCancellation();
                                            return revocation->revocationStatus(identity.certificateDerBytes, now);
                                        });
        };
        checked = co_await offMain(executor_, runner_, secondPass);
    } catch (...) {
        // Without the checks the options are those of the first pass; nothing is shown.
        checked = std::move(unchecked);
    }
    // A newer listing has taken over, and apply has already finished this one. If listing 4 is
    // overtaken by listing 5, finishing here too would count 4 twice and clear isRefreshing while
    // 5 is still at work.
    if (generation != generation_) {
        co_return;
    }
    group.batch([&] {
        options.set(std::move(checked));
        revalidate(uiText("The certificate you chose can no longer be used."));
    });
    finishListing();
}

// Keeps the selection only if its fingerprint is still among the options and selectable in the
// current mode. With nothing selected it returns early, leaving an earlier selectionLostReason in
// place.
void SigningIdentityModel::revalidate(const std::string& reason) {
    if (!*selectedFingerprint) {
        return;
    }
    const auto& all = *options;
    const auto chosen = std::find_if(all.begin(), all.end(), [&](const auto& o) { return o.fingerprint == **selectedFingerprint; });
    if (chosen != all.end() && chosen->isSelectable(*mode_)) {
        return;
    }
    group.batch([&] {
        selectedFingerprint.set(std::nullopt);
        selectionLostReason.set(reason);
    });
}

std::shared_ptr<const CertificateCandidateProviding> SigningIdentityModel::certificateCandidates() const {
    return catalog_ ? catalog_->candidateProvider() : nullptr;
}

// Looks the fingerprint up in the current options, so the answer reflects the latest pass rather
// than the moment of choosing.
std::optional<SigningIdentityOption> SigningIdentityModel::selectedOption() const {
    if (!*selectedFingerprint) {
        return std::nullopt;
    }
    for (const auto& option : *options) {
        if (option.fingerprint == **selectedFingerprint) {
            return option;
        }
    }
    return std::nullopt;
}

// Ignores letter case on both sides, unlike selectedOption, which compares exactly.
std::optional<SigningIdentityOption> SigningIdentityModel::findOption(std::string_view fingerprint) const {
    const auto wanted = upperCased(fingerprint);
    for (const auto& option : *options) {
        if (upperCased(option.fingerprint) == wanted) {
            return option;
        }
    }
    return std::nullopt;
}

// Works from the hints of the last applied listing, not from the selection. It throws
// identityUnavailable when the fingerprint is not among them, as after a failed listing, or when
// there is no resolver.
std::unique_ptr<SignatureValueProviding> SigningIdentityModel::makeSignatureValueProvider(std::string_view fingerprint) const {
    const auto found = hints_.find(upperCased(fingerprint));
    if (found == hints_.end() || !resolver_) {
        throw SigningIdentityResolutionFailure(SigningIdentityResolutionFailure::Reason::identityUnavailable);
    }
    return std::make_unique<TokenSignatureValueProvider>(found->second, *resolver_, CmsLimits::standard);
}

} // namespace tesk::app
