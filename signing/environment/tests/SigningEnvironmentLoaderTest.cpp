/*
 * Checks how the loader's results change as a fixed clock is moved around the validity windows of
 * the bundled snapshot and policy. Instants are derived from the windows of the data itself, so
 * the tests need no hard-coded dates and keep working when the data is replaced, as long as the
 * windows overlap for long enough. The fixture holds the snapshot, loaderAt builds a loader for
 * one instant, and the tests compare the environment, the panel rows and the presence of the
 * session services. The last test builds environments by hand and needs no loader.
 */
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "trust/TrustQualification.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tesk {
namespace {

using namespace std::chrono_literals;
using S = TrustSnapshotState;
using Clock = std::chrono::system_clock;

// Returns the same instant on every call, so a test can sit exactly on a limit without the real
// time moving it across.
class FixedClock final : public UtcClock {
public:
    explicit FixedClock(Clock::time_point instant) : instant_(instant) {}
    Clock::time_point now() const override { return instant_; }

private:
    Clock::time_point instant_;
};

// Converts independently of the loader's own helper, which is local to its source file, and gives
// the expected values for the rows.
Clock::time_point dateOf(TrustInstant instant) {
    return Clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(instant.secondsSince1970())));
}

// Uses the bundled snapshot unless a test passes another source, such as one that yields null.
SigningEnvironmentLoader loaderAt(Clock::time_point instant,
                                  SigningEnvironmentLoader::SnapshotSource snapshot = SigningEnvironmentLoader::bundledSnapshot) {
    return SigningEnvironmentLoader(std::make_shared<FixedClock>(instant), SignatureAlgorithmPolicy::builtIn(),
                                    std::move(snapshot));
}

class SigningEnvironmentLoaderTest : public ::testing::Test {
protected:
    // The other members dereference the snapshot, so a failed load must end here; a fatal failure
    // in SetUp keeps the test body from running.
    void SetUp() override {
        snapshot_ = SigningEnvironmentLoader::bundledSnapshot();
        ASSERT_NE(snapshot_, nullptr);
    }
    const CryptoPolicyPayload& policy() const { return CryptoPolicyPayload::bundled(); }
    // Inside both windows and more than the warning period before either ends.
    Clock::time_point bothUsable() const {
        // The later of the two starts decides: with starts on day 1 and day 3 the result is day 3
        // at 01:00. The ends are not looked at here.
        return std::max(dateOf(snapshot_->validFrom), dateOf(policy().validFrom)) + 1h;
    }
    std::shared_ptr<const TrustSnapshotPayload> snapshot_;
};

// The plain case: both states are valid, and the preflight outcome, versions and policies arrive
// in the environment unchanged.
TEST_F(SigningEnvironmentLoaderTest, InsideBothWindows) {
    const auto at = bothUsable();
    // Guards the premise of the test. With less than 14 days left before the earlier end, one
    // state would be expiring and the checks for valid would fail for a reason that lies in the
    // data.
    ASSERT_LT(at + 14 * 24h, std::min(dateOf(snapshot_->validUntil), dateOf(policy().validUntil)));
    const auto environment = loaderAt(at).load(PdfPreflightOutcome::warn);
    EXPECT_EQ(environment.documentPreflight, PdfPreflightOutcome::warn);
    EXPECT_EQ(environment.trustSnapshot.state, S::valid);
    EXPECT_EQ(environment.cryptoPolicyState, S::valid);
    EXPECT_EQ(environment.snapshotVersion, snapshot_->snapshotVersion);
    EXPECT_EQ(environment.policyVersion, policy().policyVersion);
    EXPECT_EQ(environment.cryptoPolicy, policy());
    EXPECT_EQ(environment.algorithmPolicy, SignatureAlgorithmPolicy::builtIn());
    EXPECT_TRUE(environment.hasUsableTrustData());
    EXPECT_EQ(environment.trustDataSummary(), "Tesk's trusted-list and cryptographic-policy data are current.");

    // The rows come from a second loader at the same instant and must agree with the environment
    // above.
    const auto rows = loaderAt(at).trustArtifactStates();
    EXPECT_EQ(rows[0], (TrustArtifactState{"Trusted-list snapshot", snapshot_->snapshotVersion,
                                           dateOf(snapshot_->generatedAt), dateOf(snapshot_->validUntil), "valid", true}));
    EXPECT_EQ(rows[1], (TrustArtifactState{"Cryptographic policy", policy().policyVersion, dateOf(policy().generatedAt),
                                           dateOf(policy().validUntil), "valid", true}));
}

// A snapshot that is not yet valid is unusable but still carried, so its version and dates remain
// visible.
TEST_F(SigningEnvironmentLoaderTest, BeforeTheSnapshotWindow) {
    const auto at = dateOf(snapshot_->validFrom) - 24h;
    const auto loader = loaderAt(at);
    const auto environment = loader.load(PdfPreflightOutcome::allowQes);
    EXPECT_EQ(environment.trustSnapshot.state, S::future);
    EXPECT_EQ(environment.snapshotVersion, snapshot_->snapshotVersion);
    EXPECT_TRUE(environment.cryptoPolicy.has_value());
    EXPECT_FALSE(environment.hasUsableTrustData());
    // The policy has its own window and may or may not be usable on this day. The text is compared
    // when it is, since otherwise the summary is the one for no usable data at all.
    if (isUsableTrustState(environment.cryptoPolicyState)) {
        EXPECT_EQ(environment.trustDataSummary(), "Tesk has no usable trusted-list data, so it cannot confirm that "
                                                  "any certificate is qualified. Signing still works.");
    }
    const auto rows = loader.trustArtifactStates();
    EXPECT_EQ(rows[0].stateCode, "future");
    EXPECT_FALSE(rows[0].supportsQualification);
    EXPECT_EQ(rows[0].version, snapshot_->snapshotVersion);
    EXPECT_TRUE(rows[0].validUntil.has_value());
}

// The shipped trusted-list data ages: expiring (still current) for its last two weeks, then
// expired, when nothing is judged qualified through it and the user is told why.
TEST_F(SigningEnvironmentLoaderTest, AfterTheSnapshotWindow) {
    // The end of the window is the reference point for the instants below, on both sides of the
    // limit.
    const auto until = dateOf(snapshot_->validUntil);
    // One second before the end is the last whole second inside the window.
    const auto expiring = loaderAt(until - 1s).load(PdfPreflightOutcome::allowQes);
    EXPECT_EQ(expiring.trustSnapshot.state, S::expiring);
    // The warning period includes its first instant: exactly 14 days before the end is expiring,
    // and one second earlier is still valid.
    EXPECT_EQ(loaderAt(until - 14 * 24h).load(PdfPreflightOutcome::allowQes).trustSnapshot.state, S::expiring);
    EXPECT_EQ(loaderAt(until - 14 * 24h - 1s).load(PdfPreflightOutcome::allowQes).trustSnapshot.state, S::valid);

    // A listed service's own certificate as the leaf, judged with the data before and after expiry.
    const auto certificates = trustBundledServiceCertificates();
    ASSERT_FALSE(certificates->empty());
    const auto leaf = TrustPathCertificate::initCertificateOnly(certificates->front());
    // The profile decision is fixed to a pass and the facts are left at their defaults, so the
    // snapshot's state is what differs between the calls.
    const CertificateProfileDecision meets{CertificateProfileDecision::Kind::meetsCertificateProfile, {}};
    const auto qualification = [&](const SigningIdentityEnvironment& environment, Clock::time_point at) {
        // The leaf is also the whole path, and the instant passed in is the one the environment
        // was loaded for.
        return TrustQualification::qualify(leaf, CertificateProfileFacts{}, meets, {leaf}, environment.trustSnapshot, at);
    };
    // Asserts no particular result, just that an expiring snapshot is not the reason given.
    EXPECT_NE(qualification(expiring, until - 1s).reason.code, "snapshot-not-usable");

    // The first value shows that the end itself is outside the window: at that very instant the
    // state is already expired. The last one shows that nothing changes a year later.
    for (const auto at : {until, until + 1s, until + 365 * 24h}) {
        const auto loader = loaderAt(at);
        const auto environment = loader.load(PdfPreflightOutcome::allowQes);
        EXPECT_EQ(environment.trustSnapshot.state, S::expired);
        // Compares pointers, so it also shows that the bundled source hands out one shared object
        // on each call.
        EXPECT_EQ(environment.trustSnapshot.payload, snapshot_); // still there, only not used
        EXPECT_EQ(environment.snapshotVersion, snapshot_->snapshotVersion);
        EXPECT_FALSE(environment.hasUsableTrustData());
        // The answer is unknown rather than not qualified, because expired data proves nothing
        // either way. The state travels along as the detail of the reason.
        EXPECT_EQ(qualification(environment, at),
                  (TrustQualificationOutcome{TrustQualificationResult::unknown,
                                             {"snapshot-not-usable", {{"expired", {}}}}}));
        const auto rows = loader.trustArtifactStates();
        EXPECT_EQ(rows[0], (TrustArtifactState{"Trusted-list snapshot", snapshot_->snapshotVersion,
                                               dateOf(snapshot_->generatedAt), until, "expired", false}));
        // A year after the snapshot's end the policy may have run out too, and then another
        // summary applies.
        if (isUsableTrustState(environment.cryptoPolicyState)) {
            EXPECT_EQ(environment.trustDataSummary(), "Tesk has no usable trusted-list data, so it cannot confirm "
                                                      "that any certificate is qualified. Signing still works.");
        }
    }
}

// The counterpart for the policy: it stays in the environment after its end, and its state alone
// makes the trust data unusable.
TEST_F(SigningEnvironmentLoaderTest, AfterThePolicyWindow) {
    const auto at = dateOf(policy().validUntil) + 24h;
    const auto environment = loaderAt(at).load(PdfPreflightOutcome::allowQes);
    EXPECT_EQ(environment.cryptoPolicyState, S::expired);
    EXPECT_TRUE(environment.cryptoPolicy.has_value());
    EXPECT_FALSE(environment.hasUsableTrustData());
    // Row 1 is the policy; the order of the rows is fixed.
    const auto rows = loaderAt(at).trustArtifactStates();
    EXPECT_EQ(rows[1].stateCode, "expired");
    EXPECT_FALSE(rows[1].supportsQualification);

    // Expiring still counts as current.
    const auto expiring = loaderAt(dateOf(policy().validUntil) - 24h).load(PdfPreflightOutcome::allowQes);
    // A day before the end lies well inside the last 14 days.
    EXPECT_EQ(expiring.cryptoPolicyState, S::expiring);
}

// A null payload must lead to a state and empty fields, not to an exception or a null access, and
// must leave the policy untouched.
TEST_F(SigningEnvironmentLoaderTest, SnapshotThatFailedToLoad) {
    // The instant is one at which both bundled windows are open, so the missing payload is the one
    // cause of the unusable state.
    const auto loader = loaderAt(bothUsable(), [] { return std::shared_ptr<const TrustSnapshotPayload>(); });
    const auto environment = loader.load(PdfPreflightOutcome::block);
    EXPECT_EQ(environment.trustSnapshot.state, S::unsupported);
    EXPECT_FALSE(environment.snapshotVersion.has_value());
    EXPECT_EQ(environment.trustDataSummary(), "Tesk has no usable trusted-list data, so it cannot confirm that any "
                                              "certificate is qualified. Signing still works.");
    const auto rows = loader.trustArtifactStates();
    // Version and both dates are absent together, unlike the expired row, which keeps them.
    EXPECT_EQ(rows[0], (TrustArtifactState{"Trusted-list snapshot", std::nullopt, std::nullopt, std::nullopt,
                                           "unsupported", false}));
    EXPECT_EQ(rows[1].stateCode, "valid");
}

// Shows that the two session providers exist exactly when the policy is valid or expiring, and
// that the revocation checker exists in each case.
TEST_F(SigningEnvironmentLoaderTest, SessionServicesFollowThePolicyState) {
    // Has no certificates and a callback that finds none. That is enough here, since the test asks
    // whether the services are built and does not use them to look anything up.
    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(
        std::vector<CertificateDer>{}, CmsLimits::standard,
        [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; });
    const auto credentials = std::make_shared<NoTimestampCredentials>();
    struct Case {
        const char* name;
        Clock::time_point at;
        S policyState;
        bool services;
    };
    // The instants are placed relative to the policy's window. The snapshot may be in another
    // state at some of them, which must not matter.
    const std::vector<Case> cases{
        {"inside both windows", bothUsable(), S::valid, true},
        {"policy expiring", dateOf(policy().validUntil) - 24h, S::expiring, true},
        {"policy expired", dateOf(policy().validUntil) + 24h, S::expired, false},
        {"policy not yet valid", dateOf(policy().validFrom) - 24h, S::future, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loader = loaderAt(c.at);
        const auto environment = loader.load(PdfPreflightOutcome::allowQes);
        // Stops the test when the data does not give the intended state, because the expectations
        // below would then describe a different case.
        ASSERT_EQ(environment.cryptoPolicyState, c.policyState);
        EXPECT_TRUE(environment.cryptoPolicy.has_value());
        EXPECT_EQ(loader.makeTimestampProvider(environment, credentials) != nullptr, c.services);
        EXPECT_EQ(loader.makeValidationMaterialProvider(environment, candidates) != nullptr, c.services);
        // The identity checker depends on no environment.
        EXPECT_NE(loader.makeRevocationChecker(candidates), nullptr);
    }

    const auto loader = loaderAt(bothUsable());
    // Not const, because the policy is removed from it further down.
    auto environment = loader.load(PdfPreflightOutcome::allowQes);
    // No preset authority: no time-stamp provider.
    EXPECT_EQ(loader.makeTimestampProvider(environment, credentials, nullptr, {}), nullptr);
    // The built-in authority is offered by the provider that is built.
    const auto provider = loader.makeTimestampProvider(environment, credentials);
    // The provider is dereferenced next. Its being non-null also shows that the built-in table is
    // not empty, which the calls to front rely on.
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->authorityPreset(TsaPreset::builtIn().front().identifier), TsaPreset::builtIn().front());
    // Without a cryptographic policy neither session provider exists, whatever the state says.
    environment.cryptoPolicy.reset();
    // The state is still valid at this point, so the missing value alone must be enough to refuse
    // both providers.
    EXPECT_EQ(loader.makeTimestampProvider(environment, credentials), nullptr);
    EXPECT_EQ(loader.makeValidationMaterialProvider(environment, candidates), nullptr);

}

// Covers summaries that need a chosen pair of states, without looking for an instant at which the
// bundled data happens to have them.
TEST(SigningIdentityEnvironmentTest, SummaryTable) {
    // Payload, policy and versions are all left empty, which shows that the text follows from the
    // two states and nothing else.
    const auto summary = [](S snapshot, S policy) {
        return SigningIdentityEnvironment{PdfPreflightOutcome::allowQes, {snapshot, nullptr}, std::nullopt, policy,
                                          std::nullopt, std::nullopt, std::nullopt}
            .trustDataSummary();
    };
    EXPECT_EQ(summary(S::expiring, S::valid), "Tesk's trusted-list and cryptographic-policy data are current.");
    // A policy that is not yet valid gives the same text as an expired one; the summary does not
    // tell the reasons apart.
    EXPECT_EQ(summary(S::valid, S::future), "Tesk has no usable cryptographic-policy data, so it cannot confirm that a "
                                            "signature algorithm is still allowed. Signing still works.");
    EXPECT_EQ(summary(S::expired, S::expired),
              "Tesk has no usable trust data, so it cannot confirm that any certificate is qualified or that an "
              "algorithm is still allowed. Signing still works.");
}

} // namespace
} // namespace tesk
