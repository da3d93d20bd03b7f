/*
 * Feeds scripted token listings to a SigningIdentityModel and checks what its observable
 * properties say afterwards. The fixture wires the model to a scripted source, a scripted
 * revocation checker, a device probe with fixed answers and a catalog over local CA certificates.
 * Work that the background threads hand back waits in a ManualExecutor until a test drains it, so
 * a test sends a listing, settles, and then looks. The revocation script is shared between fixture
 * and model, which lets a test hold, fail or revoke between two listings.
 */
#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/planning/tests/IdentityTestSupport.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;
using Combined = RevocationCombination::Combined;
using S = DerSignatureAlgorithm;

// A file that cannot be opened gives an empty vector rather than an error, so a misspelt name
// shows up only in later expectations.
std::vector<std::uint8_t> pkiBytes(const std::string& name) {
    std::ifstream in(std::string(TESK_TRUST_PKI) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the high half of each byte first: 0x3f becomes "3F". The upper case matters, because the
// choice in the model is compared letter for letter.
std::string upperHex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::string lowerCased(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The fingerprint is computed from the certificate's bytes, so two identities of the same name
// share it whatever their `reference`. That is how the duplicate test gets one certificate behind
// two references.
TokenIdentityMetadata identity(const std::string& name, const std::string& reference = "pkcs11:id=1") {
    TokenIdentityMetadata metadata;
    metadata.isTokenBacked = true;
    metadata.certificateDerBytes = pkiBytes(name + ".der");
    metadata.certificateSHA256 = upperHex(Sha256Fingerprint::digest(metadata.certificateDerBytes).rawBytes());
    metadata.subjectSummary = name;
    metadata.issuerSummary = "Test Qualified CA";
    metadata.publicKeyType = TokenIdentityMetadata::PublicKeyType::ellipticCurve;
    metadata.publicKeySizeInBits = 256;
    metadata.persistentReferenceHint = PersistentIdentityHint::make(std::vector<std::uint8_t>(reference.begin(), reference.end()));
    return metadata;
}

// A listing that succeeded: the middle field, the failure message, stays empty. The one failed
// listing is written out in its test.
TokenIdentityListing listing(std::vector<TokenIdentityMetadata> identities, IdentityRefreshReason reason) {
    return {std::move(identities), std::nullopt, reason};
}

using testing_support::ScriptedSource;

// Every key signs everything, except the one whose reference says it is the first of two.
struct AllCapabilities final : SigningDeviceProbing {
    SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata& identity) const override {
        const std::string first = "pkcs11:id=first";
        if (identity.persistentReferenceHint &&
            identity.persistentReferenceHint->rawValue() == std::vector<std::uint8_t>(first.begin(), first.end())) {
            // The differing answer lets the duplicate test tell whose device facts the model ended
            // up with.
            return SigningIdentityDeviceFacts::unknown;
        }
        return {SigningDeviceCapabilities::fullySupporting({S::ecdsaWithSha256, S::ecdsaWithSha384, S::ecdsaWithSha512})};
    }
};

// Good for everything but the revoked certificates; may hold every answer until let go.
struct ScriptedRevocation final : SigningIdentityRevocationChecking {
    // Guards `revoked`, which a test may extend while a check reads it on another thread; mutable
    // because the check is const. The switches and the counter are atomic and need no lock.
    mutable std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> revoked;
    std::atomic<bool> hold{false};
    std::atomic<bool> fail{false};
    mutable std::atomic<int> asked{0};
    // The order of the steps counts: a call is counted before it waits, so a held request already
    // shows in `asked`, and `fail` is read only after the hold ends, so its value at that moment
    // decides.
    Combined revocationStatus(std::span<const std::uint8_t> der, std::chrono::system_clock::time_point) const override {
        ++asked;
        while (hold.load()) std::this_thread::sleep_for(1ms);
        if (fail.load()) throw TeskCancellationError(TeskCancellationError::Origin::system);
        std::lock_guard lock(mutex);
        for (const auto& r : revoked) {
            // Both ranges are given with their ends, so a certificate that merely starts with the
            // same bytes does not match.
            if (std::equal(r.begin(), r.end(), der.begin(), der.end())) return Combined::revoked;
        }
        return Combined::good;
    }
};

// Gives the resolver no candidates, so the tests do not depend on a card being present.
struct NoCards final : TokenIdentitySecurityAdapter {
    std::vector<SecurityIdentityCandidate> copyCandidates() const override { return {}; }
};

// The executor, source and revocation script belong to the fixture and so outlive the model, which
// each test holds as a local variable.
class SigningIdentityModelTest : public testing::Test {
protected:
    // Whole English sentences are compared below, so the language is fixed for each test and the
    // preference is emptied again afterwards.
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }

    // The caller owns the model; `current` only points at it so that settle() can ask whether a
    // refresh is running. A second call would make settle() follow the newer model alone.
    std::unique_ptr<SigningIdentityModel> model() {
        SigningIdentityModel::Parts parts;
        parts.review = testing_support::unreadReview();
        parts.source = source;
        parts.catalog = std::make_shared<const SigningIdentityCatalog>(
            std::make_shared<LocalCertificateCandidateProvider>(
                std::vector<CertificateDer>{pkiBytes("qualified-ca.der"), pkiBytes("root.der")}, CmsLimits::standard,
                [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; }),
            CmsLimits::standard);
        parts.environmentLoader =
            std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
        parts.probe = std::make_shared<AllCapabilities>();
        parts.revocation = revocation;
        parts.clock = [] { return std::chrono::system_clock::now(); };
        parts.resolver = TokenIdentityResolver(std::make_shared<const NoCards>());
        auto made = std::make_unique<SigningIdentityModel>(std::move(parts), executor);
        current = made.get();
        return made;
    }

    // Runs what the background work hands back until nothing more comes for a while and no
    // refresh is still at work (unless the test holds its revocation pass): on a loaded machine
    // loading the environment off the main thread outlasts any quiet period.
    void settle() {
        // Each round drains until 300 ms pass without new work, then decides whether that quiet
        // was the end or just a slow background step.
        for (;;) {
            while (executor.waitForPending(1, 300ms)) executor.drain();
            // A held revocation pass keeps isRefreshing true, so without the last condition this
            // would wait the full minute and fail.
            if (current == nullptr || !*current->isRefreshing || revocation->hold.load()) return;
            // A failed ASSERT leaves this function only; the test goes on after it with the
            // failure recorded.
            ASSERT_TRUE(executor.waitForPending(1, 60s)) << "a refresh never finished";
        }
    }
    SigningIdentityModel* current = nullptr;

    // While the revocation pass is held nothing settles: runs what comes back until `done` holds,
    // for at most a minute (the environment load alone can outlast any quiet period under load).
    template <class Done>
    void settleUntil(Done done) {
        // A steady clock, so a change of the system time cannot stretch or cut the minute.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (executor.waitForPending(1, 100ms)) executor.drain();
        }
        // Runs whatever still follows the condition. Running out of time is not reported here; the
        // expectations after the call have to show it.
        settle();
    }

    // Writes the name of each property into `told` when it notifies, so the order of notifications
    // across properties can be compared as one list. The subscriptions are kept in the fixture so
    // that they last beyond this call.
    void record(SigningIdentityModel& m) {
        // The parameter is generic because the properties hold different types.
        const auto watch = [&](auto& property, const char* name) {
            subscriptions.push_back(property.observe([this, name] { told.emplace_back(name); }));
        };
        watch(m.options, "options");
        watch(m.enumerationFailure, "enumerationFailure");
        watch(m.lastRefreshReason, "lastRefreshReason");
        watch(m.isRefreshing, "isRefreshing");
        watch(m.trustDataSummary, "trustDataSummary");
        watch(m.environment, "environment");
        watch(m.selectedFingerprint, "selectedFingerprint");
        watch(m.selectionLostReason, "selectionLostReason");
        watch(m.appliedListingCount, "appliedListingCount");
    }

    ManualExecutor executor;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<ScriptedRevocation> revocation = std::make_shared<ScriptedRevocation>();
    std::vector<Subscription> subscriptions;
    std::vector<std::string> told;
};

TEST_F(SigningIdentityModelTest, OneListingIsToldInItsStepsAndListeningStartsOnlyWhenAsked) {
    const auto m = model();
    record(*m);
    // Sent before anyone subscribed, so it must be neither shown nor kept for later: the count
    // further down is 1, not 2.
    source->send(listing({identity("leaf-esign-qscd")}, IdentityRefreshReason::initial));
    settle();
    EXPECT_TRUE(told.empty()) << "nothing is listened to before startObserving";
    EXPECT_THROW(m->makeSignatureValueProvider(identity("leaf-esign-qscd").certificateSHA256), SigningIdentityResolutionFailure);

    m->startObserving();
    settle();
    source->send(listing({identity("leaf-esign-qscd")}, IdentityRefreshReason::initial));
    settle();
    // The repeated names are the two passes: options is told after the first pass and again after
    // the checked one, isRefreshing when work starts and when it ends. The count comes last, once
    // the listing is done with. Properties that did not change, such as the failure, are absent.
    EXPECT_EQ(told, (std::vector<std::string>{"isRefreshing", "lastRefreshReason", "environment", "trustDataSummary", "options",
                                              "options", "isRefreshing", "appliedListingCount"}));
    ASSERT_EQ(m->options->size(), 1u);
    EXPECT_EQ(*m->appliedListingCount, 1);
    EXPECT_FALSE(*m->isRefreshing);
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::initial);
    EXPECT_FALSE(m->trustDataSummary->empty());
    // One certificate in the listing, one question to the checker; the listing sent before
    // observing caused none.
    EXPECT_EQ(revocation->asked.load(), 1);

    const auto fingerprint = identity("leaf-esign-qscd").certificateSHA256;
    // Looking up an option and making a provider accept either letter case, while selectedOption()
    // needs the exact upper-case form that the listing carries.
    EXPECT_TRUE(m->findOption(lowerCased(fingerprint)));
    m->selectedFingerprint.set(lowerCased(fingerprint));
    EXPECT_FALSE(m->selectedOption()) << "the choice is compared exactly";
    m->selectedFingerprint.set(fingerprint);
    EXPECT_TRUE(m->selectedOption());
    EXPECT_NO_THROW(m->makeSignatureValueProvider(lowerCased(fingerprint)));
}

TEST_F(SigningIdentityModelTest, FailedEmptySwappedRevokedAndDuplicateListings) {
    const auto m = model();
    m->startObserving();
    settle();
    const auto first = identity("leaf-esign-qscd");
    const auto second = identity("leaf-p384");
    // Clears the reason as well, so that a later expectation sees what the next listing wrote and
    // not a leftover.
    const auto choose = [&](const TokenIdentityMetadata& which) {
        m->selectedFingerprint.set(which.certificateSHA256);
        m->selectionLostReason.set(std::nullopt);
    };

    source->send(listing({first}, IdentityRefreshReason::initial));
    settle();
    // Copied here to be compared twice: it must be equal after the failed listing and different
    // after the empty but successful one.
    const auto environment = *m->environment;
    choose(first);

    // Failed: options and hints go, the choice is dropped, the environment stays.
    source->send({{}, "Token middleware is unavailable.", IdentityRefreshReason::manual});
    settle();
    EXPECT_TRUE(m->options->empty());
    EXPECT_EQ(*m->enumerationFailure, "Token middleware is unavailable.");
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt);
    EXPECT_EQ(*m->selectionLostReason, "The certificate you chose is gone.");
    EXPECT_EQ(*m->environment, environment);
    // The certificate could be signed with before; after the failure its hints are gone too, so no
    // provider can be made.
    EXPECT_THROW(m->makeSignatureValueProvider(first.certificateSHA256), SigningIdentityResolutionFailure);
    EXPECT_EQ(*m->appliedListingCount, 2);

    // Empty, after a choice: the swapped-cards sentence.
    source->send(listing({first}, IdentityRefreshReason::insertion));
    settle();
    choose(first);
    // Empty but not failed: there is no failure message, and the reason for the lost choice is
    // worded differently from the one after a failure.
    source->send(listing({}, IdentityRefreshReason::removal));
    settle();
    EXPECT_EQ(*m->enumerationFailure, std::nullopt);
    EXPECT_TRUE(m->options->empty());
    EXPECT_NE(*m->environment, environment) << "a new environment for every successful listing";
    EXPECT_EQ(*m->selectionLostReason, "The certificate you chose is gone. If you swapped cards, choose again.");

    // Another card: offered, nothing chosen by itself.
    source->send(listing({second}, IdentityRefreshReason::insertion));
    settle();
    ASSERT_EQ(m->options->size(), 1u);
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt);

    // Revoked: kept after the first pass, dropped after the checked one.
    choose(second);
    {
        // The checks may run on another thread, so the list is changed under its lock.
        std::lock_guard lock(revocation->mutex);
        revocation->revoked.push_back(second.certificateDerBytes);
    }
    std::vector<std::optional<std::string>> choices;
    // Reads the choice at the moment options is told. The expected pair shows that the first pass
    // keeps it, and that the checked pass clears it before the new options are announced.
    auto watch = m->options.observe([&] { choices.push_back(*m->selectedFingerprint); });
    source->send(listing({second}, IdentityRefreshReason::manual));
    settle();
    EXPECT_EQ(choices, (std::vector<std::optional<std::string>>{second.certificateSHA256, std::nullopt}));
    EXPECT_EQ(*m->selectionLostReason, "The certificate you chose can no longer be used.");
    // Ends the observation, so the listings below add nothing to `choices`.
    watch.reset();

    // A failing checked pass falls back to the first pass silently.
    revocation->fail = true;
    source->send(listing({first}, IdentityRefreshReason::manual));
    settle();
    EXPECT_EQ(m->options->size(), 1u);
    EXPECT_EQ(*m->enumerationFailure, std::nullopt);
    revocation->fail = false;

    // The same certificate twice: the first identity's hints, the last one's device facts.
    source->send(listing({identity("leaf-esign-qscd", "pkcs11:id=first"), identity("leaf-esign-qscd", "pkcs11:id=second")},
                         IdentityRefreshReason::manual));
    settle();
    const auto provider = m->makeSignatureValueProvider(first.certificateSHA256);
    // The cast to a reference throws when the provider is of another type, which fails the test
    // rather than reading through a null pointer.
    const auto& hints = dynamic_cast<const TokenSignatureValueProvider&>(*provider).hints();
    const std::string firstReference = "pkcs11:id=first";
    EXPECT_EQ(hints.persistentReference->rawValue(), std::vector<std::uint8_t>(firstReference.begin(), firstReference.end()));
    // The two entries are not merged into one option. Both can sign although the probe answered
    // unknown for the first identity.
    ASSERT_EQ(m->options->size(), 2u);
    for (const auto& option : *m->options) {
        EXPECT_TRUE(option.selectedAlgorithm.has_value()) << "the facts of the second identity, which can sign";
    }
    // One for each listing sent in this test, the failed and the empty ones included.
    EXPECT_EQ(*m->appliedListingCount, 8);
    EXPECT_FALSE(*m->isRefreshing);
}

TEST_F(SigningIdentityModelTest, ARemovalShowsAtOnceWhileTheRevocationPassWaits) {
    const auto m = model();
    m->startObserving();
    settle();
    // Set before the listing is sent; otherwise the checked pass could finish before the test
    // looks.
    revocation->hold = true;
    source->send(listing({identity("leaf-esign-qscd")}, IdentityRefreshReason::initial));
    // settle() alone returns after a quiet spell while the pass is held, which may be before the
    // first options arrive.
    settleUntil([&] { return !m->options->empty(); });
    EXPECT_EQ(m->options->size(), 1u) << "the first pass shows";
    EXPECT_TRUE(*m->isRefreshing) << "the checked pass is still running";

    source->send(listing({}, IdentityRefreshReason::removal));
    // An empty listing has no certificate to ask about, so the hold does not stop it. The count
    // reaches 2 although the first listing's checked pass never finished: a listing that was
    // overtaken counts too.
    settleUntil([&] { return *m->appliedListingCount == 2; });
    EXPECT_TRUE(m->options->empty()) << "the removal is shown without waiting for the network";
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::removal);
    EXPECT_EQ(*m->appliedListingCount, 2);
    EXPECT_FALSE(*m->isRefreshing);

    // Lets the waiting check return its answer late, and ends its sleep loop before the test is
    // over.
    revocation->hold = false;
    settle();
    EXPECT_TRUE(m->options->empty()) << "the dropped pass's late answer is not shown";
    EXPECT_EQ(*m->appliedListingCount, 2);
}

TEST_F(SigningIdentityModelTest, StoppingEndsTheSubscriptionAndModeRevalidates) {
    const auto m = model();
    m->startObserving();
    settle();
    m->stopObserving();
    settle();
    // Sent while nobody is subscribed, so it must not be counted, nor turn up after observing
    // starts again.
    source->send(listing({identity("leaf-esign-qscd")}, IdentityRefreshReason::initial));
    settle();
    EXPECT_EQ(*m->appliedListingCount, 0);
    m->startObserving();
    settle();
    EXPECT_EQ(source->subscriptions.size(), 2u) << "a new subscription";
    auto refreshed = m->refresh();
    settle();
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::manual);

    source->send(listing({identity("leaf-eku-client-auth")}, IdentityRefreshReason::manual));
    settle();
    // The mode is changed first, because this certificate is selectable in generic mode but not in
    // qualified mode.
    m->setMode(SigningIdentityMode::generic);
    m->selectedFingerprint.set(identity("leaf-eku-client-auth").certificateSHA256);
    ASSERT_TRUE(m->selectedOption()) << "an authentication certificate in generic mode";
    int modeTold = 0;
    auto watch = m->observeMode([&] { ++modeTold; });
    // Setting the mode it already has must not notify.
    m->setMode(SigningIdentityMode::generic);
    EXPECT_EQ(modeTold, 0);
    // No new listing is needed: the change of mode itself checks the choice again, drops it and
    // gives the reason.
    m->setMode(SigningIdentityMode::qualified);
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt);
    EXPECT_EQ(*m->selectionLostReason, "The certificate you chose cannot be used for this kind of signature.");
}

// The review and result screens follow the model through its change group (`observeOptions`)
// and read the mode for their wording and for whether a reviewed certificate still fits; a mode
// change that keeps the choice must reach them too, once.
TEST_F(SigningIdentityModelTest, AModeChangeIsToldOnceToTheGroupWhetherOrNotTheChoiceGoes) {
    const auto m = model();
    m->startObserving();
    settle();
    source->send(listing({identity("leaf-esign-qscd"), identity("leaf-eku-client-auth")}, IdentityRefreshReason::initial));
    settle();
    // Chosen before the group is observed, so that making the choice is not counted. This
    // certificate fits both modes.
    m->selectedFingerprint.set(identity("leaf-esign-qscd").certificateSHA256);
    int told = 0;
    auto watch = m->observeOptions([&] { ++told; });

    m->setMode(SigningIdentityMode::generic);
    EXPECT_EQ(told, 1) << "the choice stays";
    EXPECT_EQ(m->mode(), SigningIdentityMode::generic);
    m->setMode(SigningIdentityMode::generic);
    EXPECT_EQ(told, 1) << "the same mode tells nothing";

    m->selectedFingerprint.set(identity("leaf-eku-client-auth").certificateSHA256);
    // Making the choice may itself notify the group, so the count starts again just before the
    // step under test.
    told = 0;
    // The mode, the choice and its reason change together here, yet the group must hear of it
    // once, not once for each property.
    m->setMode(SigningIdentityMode::qualified);
    EXPECT_EQ(told, 1) << "the choice goes with the mode, in one notification";
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt);
}

} // namespace
} // namespace tesk::app
