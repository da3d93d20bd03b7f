// The transports behind a proxy named in the environment, as on a company network: https through
// a CONNECT tunnel, whose own answer is not the server's, and http through a forwarding proxy.

#include "platform/http/PlatformHttp.hpp"
#include "trust/OcspTransport.hpp"
#include "trust/TspTransport.hpp"
#include "trust/tests/LoopbackPeers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace tesk {
namespace {

using test::LoopbackProxy;
using test::LoopbackServer;
using Reason = TspTransportError::Reason;

// Names `proxy` in every proxy variable libcurl reads and lifts the loopback exemption; the
// environment as it was comes back at the end.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const auto* name : names) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        for (const auto* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"}) ::setenv(name, proxy.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto* name : names) {
            if (const auto found = saved_.find(name); found != saved_.end()) {
                ::setenv(name, found->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                            "all_proxy",  "no_proxy",    "NO_PROXY"};
    std::map<std::string, std::string> saved_;
};

class ProxyTransportTest : public ::testing::Test {
protected:
    void SetUp() override { platformSetHttpTestCertificateAuthorityFile((test::peerPki() / "ca.pem").string()); }
    void TearDown() override { platformSetHttpTestCertificateAuthorityFile(std::nullopt); }

    static TspEndpoint endpoint(const std::string& url) { return TspEndpoint("loopback-tsa", url, true); }
    static TspTransport tsp(std::int64_t cap = 65536) {
        return TspTransport({15.0, cap, 2}, std::make_shared<NoTsaCredentials>(), nullptr);
    }
    std::optional<Reason> failureOf(const TspTransport& transport, const std::string& url) const {
        try {
            transport.send(query, endpoint(url));
        } catch (const TspTransportError& error) {
            return error.reason;
        }
        return std::nullopt;
    }
    static std::vector<std::string> targets(const test::LoopbackPeer& peer) {
        std::vector<std::string> seen;
        for (const auto& request : peer.requests()) seen.push_back(request.method + " " + request.path);
        return seen;
    }

    std::vector<std::uint8_t> query = test::readFileBytes(test::peerPki() / "query.tsq");
    std::vector<std::uint8_t> crl = test::readFileBytes(test::peerPki() / "ca.crl");
};

TEST_F(ProxyTransportTest, HttpsIsTunnelledAndTheServersAnswerIsRead) {
    LoopbackProxy proxy;
    LoopbackServer server({.tls = true});
    const ProxyEnvironment environment(proxy.url());
    const auto authority = "CONNECT 127.0.0.1:" + std::to_string(server.port());

    // The time-stamp reply keeps its content type, and the list its bytes.
    EXPECT_FALSE(tsp().send(query, endpoint(server.url("/tsa"))).empty());
    EXPECT_EQ(OcspTransport(10.0, 65536).fetch({}, server.url("/file/ca.crl")), crl);
    EXPECT_EQ(targets(proxy), (std::vector<std::string>{authority, authority}));
    EXPECT_EQ(targets(server), (std::vector<std::string>{"POST /tsa", "GET /file/ca.crl"}));
}

TEST_F(ProxyTransportTest, PlainHttpIsForwarded) {
    LoopbackProxy proxy;
    LoopbackServer server;
    const ProxyEnvironment environment(proxy.url());

    EXPECT_FALSE(tsp().send(query, endpoint(server.url("/tsa"))).empty());
    EXPECT_EQ(OcspTransport(10.0, 65536).fetch({}, server.url("/file/ca.crl")), crl);
    EXPECT_EQ(targets(proxy), (std::vector<std::string>{"POST " + server.url("/tsa"), "GET " + server.url("/file/ca.crl")}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/timestamp-query");
    EXPECT_EQ(seen[0].bodyBytes, static_cast<std::int64_t>(query.size()));
}

// Redirects, verification, size and content checks judge the server behind the tunnel, and a
// tunnel the proxy refuses is a failed transport, not the server's status.
TEST_F(ProxyTransportTest, TheServersRulesHoldThroughTheTunnel) {
    LoopbackProxy proxy({.maxRequests = 100});
    LoopbackServer a({.tls = true, .maxRequests = 100});
    LoopbackServer b({.tls = true, .maxRequests = 100});
    LoopbackServer plain({.maxRequests = 100});
    const ProxyEnvironment environment(proxy.url());
    const auto moved = [&](const LoopbackServer& from, const std::string& to) {
        return from.url("/redirect/307?to=" + test::percentEncoded(to));
    };
    const std::string reply = "&type=application/timestamp-reply";
    struct Case {
        std::string name;
        std::string url;
        std::optional<Reason> failure;
    };
    const Case cases[] = {
        {"redirect to another https server", moved(a, b.url("/body?size=10" + reply)), std::nullopt},
        {"redirect down to http", moved(a, plain.url("/body?size=10" + reply)), Reason::redirectRefused},
        {"status of the server", a.url("/status/500"), Reason::unexpectedHttpStatus},
        {"content type of the server", a.url("/body?size=10&type=text/html"), Reason::unexpectedContentType},
        {"declared length above the cap", a.url("/body?size=1001" + reply), Reason::responseTooLarge},
        {"chunked body above the cap", a.url("/body?size=1001&mode=chunked" + reply), Reason::responseTooLarge},
        {"body at the cap", a.url("/body?size=1000" + reply), std::nullopt},
        {"tunnel refused by the proxy", "https://localhost:" + std::to_string(a.port()) + "/tsa",
         Reason::transportFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(tsp(1000), c.url), c.failure);
    }
    // The server's certificate is still verified, not the proxy's word.
    platformSetHttpTestCertificateAuthorityFile(std::nullopt);
    EXPECT_EQ(failureOf(tsp(), a.url("/tsa")), Reason::transportFailure);
    EXPECT_EQ(a.requests().size(), 7u);
    EXPECT_EQ(targets(b), (std::vector<std::string>{"POST /body?size=10" + reply}));
    EXPECT_TRUE(plain.requests().empty());
    // Every exchange went through a tunnel of its own, the refused and the unverified ones too.
    EXPECT_EQ(proxy.requests().size(), 10u);
}

} // namespace
} // namespace tesk
