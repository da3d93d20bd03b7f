// The identity model over the live revocation checker, whose requests go to a loopback server
// that takes every connection and never answers, as an unreachable responder behaves.

#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/planning/tests/IdentityTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;
using testing_support::ScriptedSource;
using testing_support::SilentServer;

struct UnknownDevice final : SigningDeviceProbing {
    SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata&) const override {
        return SigningIdentityDeviceFacts::unknown;
    }
};

TokenIdentityMetadata identityOf(const std::string& name) {
    return testing_support::certificateIdentity(name, fixture(name + ".der"));
}

// Leaving planning (Back to review, another document, closing) destroys the model while its
// revocation pass waits on the responder: the request under way is stopped, and no further one
// (the CRL, the next certificate) is started.
TEST(SigningIdentityModelPeer, GoingAwayStopsTheRevocationRequestUnderWay) {
    teskSetPreferredLanguages({"en"});
    const SilentServer silent;
    const auto transport = std::make_shared<RoutedTransport>(silent.origin());
    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(
        std::vector<CertificateDer>{fixture("ca.der"), fixture("root.der")}, CmsLimits::standard,
        [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; });
    const auto source = std::make_shared<ScriptedSource>();
    ManualExecutor executor;

    SigningIdentityModel::Parts parts;
    parts.review = testing_support::unreadReview();
    parts.source = source;
    parts.catalog = std::make_shared<const SigningIdentityCatalog>(candidates, CmsLimits::standard);
    parts.environmentLoader =
        std::make_shared<const SigningEnvironmentLoader>(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    parts.probe = std::make_shared<UnknownDevice>();
    parts.revocation = std::make_shared<LiveSigningIdentityRevocationChecker>(
        transport, std::make_shared<OcspCache>(OcspCachePolicy::standard), std::make_shared<CrlCache>(OcspCachePolicy::standard),
        candidates, CmsLimits::standard);
    parts.clock = [] { return std::chrono::system_clock::now(); };
    auto model = std::make_unique<SigningIdentityModel>(std::move(parts), executor);

    const auto runUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (executor.waitForPending(1, 50ms)) executor.drain();
        }
        return done();
    };
    model->startObserving();
    ASSERT_NE(silent.port(), 0);
    ASSERT_TRUE(runUntil([&] { return source->subscribed(); }));
    source->send({{identityOf("leaf"), identityOf("revoked")}, std::nullopt, IdentityRefreshReason::initial});
    ASSERT_TRUE(runUntil([&] { return !transport->asked().empty(); })) << "the revocation pass never asked";
    ASSERT_TRUE(*model->isRefreshing);
    ASSERT_EQ(model->options->size(), 2U) << "the first pass is shown meanwhile";

    model.reset();
    EXPECT_EQ(transport->asked(), std::vector<std::string>{"http://evidence.test/ocsp/ca"});
    executor.drain();
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
