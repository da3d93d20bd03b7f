// The identity model over the SoftHSM2 test cards through the real monitor, repository, device
// probe and card signer.

#include "app/model/planning/SigningIdentityModel.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/tests/support/BoundedWait.hpp"
#include "platform/token/tests/support/TestTokens.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;
using tesk::testing::TestTokens;

// Runs a signing identity model against test cards and checks that its listings, its selection and
// its signature provider follow the cards as they are hidden and shown. The fixture wires the
// model to one shared card object and to an executor that runs nothing until the test drains it.
// Each step changes something, then pumps that executor until the model reports the next applied
// listing. The steps build on one another: the count, the hidden cards and the lost selection all
// carry over, so they can't be reordered.
class SigningIdentityModelCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test compares the lost-selection message word for word, so the language has to be
        // fixed.
        teskSetPreferredLanguages({"en"});
        TestTokens::prepare();
    }
    // Runs even when a failed ASSERT leaves the test body early, so the preference doesn't stay at
    // English.
    void TearDown() override { teskSetPreferredLanguages({}); }

    std::unique_ptr<SigningIdentityModel> model() {
        const auto card = TestTokens::card();
        auto monitor = std::make_shared<TokenIdentityMonitor>(std::make_shared<TokenIdentityRepository>(card),
                                                              std::make_shared<Pkcs11TokenEventWatcher>(card, 20ms), 150ms);
        SigningIdentityModel::Parts parts;
        // The path names no real file; the length of 1 and the digest of the single byte 1 merely
        // agree with each other.
        parts.review = std::make_shared<const DocumentReview>(
            DocumentSnapshot{"/nonexistent.pdf", ByteLength(1), Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}), "a.pdf", {}, {}},
            PdfPreflight{}, std::vector<ExistingSignatureSummary>{}, DocumentPermissionSummary::unread(),
            std::vector<DocumentPage>{}, std::vector<PlacedAnnotation>{});
        parts.source = std::make_shared<MonitorTokenIdentitySource>(monitor);
        parts.catalog = std::make_shared<const SigningIdentityCatalog>(
            std::make_shared<LocalCertificateCandidateProvider>(std::vector<CertificateDer>{}, CmsLimits::standard, card),
            CmsLimits::standard);
        parts.environmentLoader =
            std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
        parts.probe = std::make_shared<ResolvingSigningDeviceProbe>(TokenIdentityResolver(card));
        parts.revocation = std::make_shared<NoRevocationCheck>();
        parts.clock = [] { return std::chrono::system_clock::now(); };
        parts.resolver = TokenIdentityResolver(card);
        return std::make_unique<SigningIdentityModel>(std::move(parts), executor);
    }

    // Runs what comes back to the main thread until `done` holds (or the wait's bound passes: the
    // first listing that needs the system's certificates reads them all, 8 to 15 s under the
    // sanitizers beside 40 runnable threads).
    template <typename Done>
    bool waitUntil(Done done) {
        const tesk::waits::WaitDeadline deadline;
        // The condition is tested before the deadline, so a result that arrived in the last drain
        // still counts.
        while (!done()) {
            if (deadline.passed()) {
                return false;
            }
            // Waiting in 50 ms slices lets the deadline be checked even when nothing is ever
            // posted.
            if (executor.waitForPending(1, 50ms)) {
                executor.drain();
            }
        }
        return true;
    }

    // What the model shows, for a wait that ran out.
    static std::string state(const SigningIdentityModel& m) {
        // The first star reads the observed value, the second opens the optional inside it.
        return "listings applied " + std::to_string(*m.appliedListingCount) + (*m.isRefreshing ? ", refreshing" : "") +
               ", the last for " + (*m.lastRefreshReason ? std::string(rawValue(**m.lastRefreshReason)) : "none") + ", " +
               std::to_string(m.options->size()) + " options";
    }

    // Outlives the model, which is a local of the test body.
    ManualExecutor executor;
};

TEST_F(SigningIdentityModelCardTest, FollowsTheCardsAndSignsWithTheChosenOne) {
    const auto m = model();
    m->startObserving();
    // The match is exact: if two listings were applied in one drain, the count would go from 0 to
    // 2 and this wait would run out.
    ASSERT_TRUE(waitUntil([&] { return *m->appliedListingCount == 1 && !*m->isRefreshing; })) << state(*m);
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::initial);
    // Fatal on a mismatch, because front() below needs a non-empty list.
    ASSERT_EQ(m->options->size(), 2u) << "Tesk A's two keys";
    for (const auto& option : *m->options) {
        EXPECT_TRUE(option.isTokenBacked);
        EXPECT_TRUE(option.selectedAlgorithm.has_value()) << "the device probe reached the card's key";
    }
    // A copy, still needed after the option it came from has left the list.
    const auto chosen = m->options->front().fingerprint;
    m->selectedFingerprint.set(chosen);
    const auto provider = m->makeSignatureValueProvider(chosen);
    EXPECT_EQ(provider->resolveIdentity().certificateFingerprint(), SignaturePlanModel::fingerprintFromHex(chosen));

    TestTokens::setHidden("Tesk A", true);
    ASSERT_TRUE(waitUntil([&] { return *m->appliedListingCount == 2 && !*m->isRefreshing; })) << state(*m);
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::removal);
    EXPECT_TRUE(m->options->empty());
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt);
    EXPECT_EQ(*m->selectionLostReason, "The certificate you chose is gone. If you swapped cards, choose again.");
    EXPECT_THROW(m->makeSignatureValueProvider(chosen), SigningIdentityResolutionFailure);

    // Tesk A stays hidden, so the single option expected here is Tesk B's.
    TestTokens::setHidden("Tesk B", false);
    ASSERT_TRUE(waitUntil([&] { return *m->appliedListingCount == 3 && !*m->isRefreshing; })) << state(*m);
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::insertion);
    EXPECT_EQ(m->options->size(), 1u);
    EXPECT_EQ(*m->selectedFingerprint, std::nullopt) << "nothing is chosen by itself";

    // No card changes in this step, so the fourth listing has to come from the explicit request.
    auto refreshed = m->refresh();
    ASSERT_TRUE(waitUntil([&] { return *m->appliedListingCount == 4 && !*m->isRefreshing; })) << state(*m);
    EXPECT_EQ(*m->lastRefreshReason, IdentityRefreshReason::manual);
    m->stopObserving();
}

} // namespace
} // namespace tesk::app
