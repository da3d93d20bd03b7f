// The identity model over the live revocation checker, whose requests go to a loopback server
// that takes every connection and never answers, as an unreachable responder behaves.

#include "app/model/SigningIdentityModel.hpp"
#include "platform/TeskLocalization.hpp"
#include "signing/evidence/tests/EvidenceFixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tesk::app {
namespace {

using namespace evidencetest;
using namespace std::chrono_literals;

// Listens on 127.0.0.1, takes every connection and holds it open without a byte in answer.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one at bind; getsockname then writes the
        // bound address over this one, and port_ is read from it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // There is no call to accept: the kernel completes connections for the listening queue by
        // itself, so a client connects and then waits for bytes that do not come.
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 16) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // The ASSERT macros return from the function and cannot be used in a constructor, so
            // the failure is recorded and port_ stays 0.
            ADD_FAILURE() << "no loopback socket";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(socket_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int socket_ = -1;
    int port_ = 0;
};

struct ScriptedSource final : TokenIdentitySource {
    std::mutex mutex;
    // The sending ends of the streams handed out; each access holds the mutex.
    std::vector<BoundedStreamContinuation<TokenIdentityListing>> subscriptions;

    BoundedStream<TokenIdentityListing> identityListings() override {
        auto [stream, continuation] = makeBoundedStream<TokenIdentityListing>(16);
        std::lock_guard lock(mutex);
        subscriptions.push_back(continuation);
        // A structured binding is not moved implicitly on return, so the move has to be spelled
        // out.
        return std::move(stream);
    }
    void refreshIdentityListings() override {}
    bool subscribed() {
        std::lock_guard lock(mutex);
        return !subscriptions.empty();
    }
    // Reaches only the streams opened before the call: a listing sent before the model subscribes
    // would be lost, which is why the test waits for subscribed() first.
    void send(const TokenIdentityListing& value) {
        std::lock_guard lock(mutex);
        for (const auto& subscription : subscriptions) subscription.yield(value);
    }
};

struct UnknownDevice final : SigningDeviceProbing {
    SigningIdentityDeviceFacts probeSigningDevice(const TokenIdentityMetadata&) const override {
        return SigningIdentityDeviceFacts::unknown;
    }
};

// Builds a token-backed identity from a certificate fixture; the fingerprint is computed from the
// same bytes, so the two agree.
TokenIdentityMetadata identityOf(const std::string& name) {
    TokenIdentityMetadata identity;
    identity.isTokenBacked = true;
    identity.certificateDerBytes = fixture(name + ".der");
    constexpr char digits[] = "0123456789ABCDEF";
    const auto digest = Sha256Fingerprint::digest(identity.certificateDerBytes);
    for (const auto byte : digest.rawBytes()) {
        // The high half of the byte goes first: 0x3A gives '3' (0x3A >> 4 is 3), then 'A' (0x3A &
        // 0x0f is 10).
        identity.certificateSHA256 += digits[byte >> 4];
        identity.certificateSHA256 += digits[byte & 0x0f];
    }
    identity.subjectSummary = name;
    return identity;
}

// A review without pages, signatures or annotations; its length of 1 matches the single byte that
// is hashed.
std::shared_ptr<const DocumentReview> review() {
    return std::make_shared<const DocumentReview>(
        DocumentSnapshot{"/nonexistent.pdf", ByteLength(1), Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}), "a.pdf", {}, {}},
        PdfPreflight{}, std::vector<ExistingSignatureSummary>{}, DocumentPermissionSummary::unread(),
        std::vector<DocumentPage>{}, std::vector<PlacedAnnotation>{});
}

// Leaving planning (Back to review, another document, closing) destroys the model while its
// revocation pass waits on the responder: the request under way is stopped, and no further one
// (the CRL, the next certificate) is started.
TEST(SigningIdentityModelPeer, GoingAwayStopsTheRevocationRequestUnderWay) {
    teskSetPreferredLanguages({"en"});
    const SilentServer silent;
    // Requests are carried to the silent server, while asked() still lists them under the address
    // they were made for, as the last expectation shows.
    const auto transport = std::make_shared<RoutedTransport>(silent.origin());
    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(
        std::vector<CertificateDer>{fixture("ca.der"), fixture("root.der")}, CmsLimits::standard,
        [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; });
    const auto source = std::make_shared<ScriptedSource>();
    // Declared before the model, as is the server, so that when an ASSERT leaves the test early
    // the model is destroyed first.
    ManualExecutor executor;

    SigningIdentityModel::Parts parts;
    parts.review = review();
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

    // Runs queued work on the test thread until the condition holds or 60 seconds pass. Each wait
    // ends after 50 ms at the latest, so a condition that changes without queuing work is still
    // noticed. The condition is read once more at the end, so one met just at the deadline counts.
    const auto runUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (executor.waitForPending(1, 50ms)) executor.drain();
        }
        return done();
    };
    model->startObserving();
    ASSERT_TRUE(runUntil([&] { return source->subscribed(); }));
    source->send({{identityOf("leaf"), identityOf("revoked")}, std::nullopt, IdentityRefreshReason::initial});
    // Once a request is listed the pass is under way and gets no answer, so the checks below and
    // the destruction meet the model in the middle of it.
    ASSERT_TRUE(runUntil([&] { return !transport->asked().empty(); })) << "the revocation pass never asked";
    ASSERT_TRUE(*model->isRefreshing);
    ASSERT_EQ(model->options->size(), 2U) << "the first pass is shown meanwhile";

    // Destroyed with the request still open; the transport is held by the test as well, so its
    // list can be read afterwards.
    model.reset();
    // The whole list is compared: a second entry, whether for a CRL or for the other identity,
    // would fail the test.
    EXPECT_EQ(transport->asked(), std::vector<std::string>{"http://evidence.test/ocsp/ca"});
    // Work still queued runs with the model gone, while the transport, the source and the server
    // it may refer to are still alive.
    executor.drain();
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
