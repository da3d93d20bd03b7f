#include "trust/TspTransport.hpp"

#include "platform/Cancellation.hpp"
#include "trust/tests/LoopbackPeers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tesk {
namespace {

using test::LoopbackServer;
using Reason = TspTransportError::Reason;

class RecordingSink final : public TeskDiagnosticSink {
public:
    void record(TeskDiagnosticEvent event) noexcept override {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::mutex mutex;
    std::vector<TeskDiagnosticEvent> events;
};

class FixedCredentials final : public TsaCredentialProviding {
public:
    std::optional<TsaBasicCredential> basic;
    std::optional<TsaClientCertificateCredential> clientCertificate;
    bool basicThrows = false;

    std::optional<TsaBasicCredential> basicCredential(const std::string& identifier) const override {
        if (basicThrows) throw std::runtime_error("keyring locked");
        EXPECT_EQ(identifier, "loopback-tsa");
        return basic;
    }
    std::optional<TsaClientCertificateCredential> clientCertificateCredential(const std::string& identifier) const override {
        EXPECT_EQ(identifier, "loopback-tsa");
        return clientCertificate;
    }
};

TspEndpoint endpointFor(const std::string& url, bool basic = false, bool clientIdentity = false) {
    return TspEndpoint("loopback-tsa", url, url.starts_with("http:"),
                       basic ? std::optional<std::string>("loopback-tsa") : std::nullopt,
                       clientIdentity ? std::optional<std::string>("loopback-tsa") : std::nullopt);
}

std::string redirectUrl(const LoopbackServer& server, int status, const std::string& to) {
    return server.url("/redirect/" + std::to_string(status) + "?to=" + test::percentEncoded(to));
}

class TspTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::bypassProxiesForLoopback();
        platformSetHttpTestCertificateAuthorityFile((test::peerPki() / "ca.pem").string());
    }
    void TearDown() override { platformSetHttpTestCertificateAuthorityFile(std::nullopt); }

    TspTransport transport(std::int64_t cap = 65536, double timeout = 15.0) {
        return TspTransport({timeout, cap, 2}, credentials, &sink);
    }

    std::optional<Reason> failureOf(const TspTransport& t, const TspEndpoint& endpoint) {
        try {
            t.send(query, endpoint);
        } catch (const TspTransportError& error) {
            return error.reason;
        }
        return std::nullopt;
    }

    std::vector<std::uint8_t> query = test::readFileBytes(test::peerPki() / "query.tsq");
    std::shared_ptr<FixedCredentials> credentials = std::make_shared<FixedCredentials>();
    RecordingSink sink;
};

// A reply that openssl verifies against the query and the test CA.
bool verifiesAsReply(const std::vector<std::uint8_t>& reply) {
    static std::atomic<int> counter{0};
    const auto file = std::filesystem::temp_directory_path() /
                      ("tesk-tsr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
    }
    const auto pki = test::peerPki();
    const int status = test::runCommand("openssl ts -verify -in " + file.string() + " -queryfile " +
                                        (pki / "query.tsq").string() + " -CAfile " + (pki / "ca.pem").string() +
                                        " -untrusted " + (pki / "tsa.pem").string() + " >/dev/null 2>&1");
    std::filesystem::remove(file);
    return status == 0;
}

TEST(TspEndpointTest, ConstructionFollowsSchemeAndCredentialRules) {
    const std::optional<std::string> none;
    const std::optional<std::string> id("a");
    struct Case {
        std::string url;
        bool insecure;
        std::optional<std::string> basic;
        std::optional<std::string> client;
        std::optional<Reason> failure;
    };
    const Case cases[] = {
        {"https://tsa.example/q", false, none, none, std::nullopt},
        {"HTTPS://tsa.example/q", false, id, id, std::nullopt},
        {"https://tsa.example/q", true, id, none, std::nullopt},
        {"http://tsa.example/q", true, none, none, std::nullopt},
        {"HTTP://tsa.example/q", true, none, none, std::nullopt},
        {"http://tsa.example/q", false, none, none, Reason::endpointNotAllowed},
        {"http://tsa.example/q", true, id, none, Reason::credentialsRequireHttps},
        {"http://tsa.example/q", true, none, id, Reason::credentialsRequireHttps},
        {"http://tsa.example/q", false, id, none, Reason::endpointNotAllowed},
        {"ftp://tsa.example/q", true, none, none, Reason::endpointNotAllowed},
        {"tsa.example/q", true, none, none, Reason::endpointNotAllowed},
        {"", true, none, none, Reason::endpointNotAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            const TspEndpoint endpoint("tsa", c.url, c.insecure, c.basic, c.client);
            EXPECT_FALSE(c.failure.has_value());
            EXPECT_EQ(endpoint.url(), c.url);
        } catch (const TspTransportError& error) {
            EXPECT_EQ(std::optional(error.reason), c.failure);
        }
    }
}

TEST(TspEndpointTest, IdentifierRule) {
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {std::string(64, 'a'), true},
        {"eu-tsa-2", true},
        {"", false},
        {std::string(65, 'a'), false},
        {"-a", false},
        {"a-", false},
        {"A", false},
        {"a_b", false},
        {"\xC3\xA1", false},
        {"a b", false},
    };
    for (const auto& [identifier, valid] : cases) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(isValidTimestampAuthorityIdentifier(identifier), valid);
        bool constructed = true;
        try {
            TspEndpoint(identifier, "https://tsa.example/", false);
        } catch (const TspTransportError& error) {
            EXPECT_EQ(error.reason, Reason::endpointNotAllowed);
            constructed = false;
        }
        EXPECT_EQ(constructed, valid);
    }
}

TEST(TspTransportErrorTest, CodesAndMessage) {
    EXPECT_EQ(TspTransportError(Reason::timedOut).diagnosticCode().description(), "timestamp.tsp-timed-out");
    EXPECT_EQ(allCases<Reason>().size(), 9u);
    EXPECT_EQ(fromRawValue<Reason>("tsp-response-too-large"), Reason::responseTooLarge);
    EXPECT_FALSE(fromRawValue<Reason>("tsp-Response-too-large").has_value());
    EXPECT_EQ(TspTransportError(Reason::redirectRefused).userMessage(),
              "The time-stamp service could not be reached safely. No time-stamp was issued.");
    // A time-out says the one cause its title gives: the authority did not answer.
    EXPECT_EQ(TspTransportError(Reason::timedOut).userMessage(),
              "The time-stamp authority did not answer in time. No time-stamp was issued.");
}

TEST(TspSessionDelegateTest, RedirectDecisionsWithoutNetwork) {
    struct Case {
        std::string endpoint;
        std::string from;
        long status;
        std::string to;
        bool followed;
        bool keepsAuthorization;
    };
    const Case cases[] = {
        {"https://a.example/q", "https://a.example/q", 307, "https://a.example:443/r", true, true},
        {"https://a.example/q", "https://a.example/q", 308, "https://A.EXAMPLE/r", true, true},
        {"https://a.example/q", "https://a.example/q", 307, "https://a.example:8443/r", true, false},
        {"https://a.example/q", "https://a.example/q", 307, "https://b.example/r", true, false},
        {"https://a.example/q", "https://a.example/q", 307, "http://a.example/r", false, false},
        {"https://a.example/q", "https://a.example/q", 302, "https://a.example/r", false, false},
        {"https://a.example/q", "https://a.example/q", 301, "https://a.example/r", false, false},
        {"https://a.example/q", "https://a.example/q", 303, "https://a.example/r", false, false},
        {"https://a.example/q", "https://a.example/q", 307, "ftp://a.example/r", false, false},
        {"http://a.example/q", "http://a.example/q", 307, "http://a.example:80/r", true, true},
        {"http://a.example/q", "http://a.example/q", 307, "https://a.example/r", true, false},
        // Once on https, never back to http.
        {"http://a.example/q", "https://a.example/r", 307, "http://a.example/s", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + " " + std::to_string(c.status));
        const auto secure = c.endpoint.starts_with("https");
        TspSessionDelegate delegate(TspEndpoint("a", c.endpoint, !secure), std::make_shared<NoTsaCredentials>(), 2);
        PlatformHttpRequest current{"POST", c.from, {{"Content-Type", "x"}, {"Authorization", "Basic eA=="}}, {1}};
        PlatformHttpResponseHead head;
        head.status = c.status;
        head.location = c.to;
        const auto next = delegate.redirect(current, head);
        ASSERT_EQ(next.has_value(), c.followed);
        EXPECT_EQ(delegate.redirectCount(), 1);
        if (next) {
            EXPECT_EQ(next->method, "POST");
            EXPECT_EQ(next->body, current.body);
            EXPECT_EQ(next->url, c.to);
            EXPECT_EQ(next->headers.size(), c.keepsAuthorization ? 2u : 1u);
        }
    }
}

TEST_F(TspTransportTest, QueryIsPostedWithItsTwoFieldsAndTheReplyVerifies) {
    LoopbackServer server;
    const auto reply = transport().send(query, endpointFor(server.url("/tsa")));
    EXPECT_TRUE(verifiesAsReply(reply));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headerNames(), (std::vector<std::string>{"Host", "Content-Type", "Accept", "Content-Length"}));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/timestamp-query");
    EXPECT_EQ(requests[0].header("Accept"), "application/timestamp-reply");
    EXPECT_EQ(requests[0].bodyBytes, static_cast<std::int64_t>(query.size()));

    ASSERT_EQ(sink.events.size(), 1u);
    const auto& event = sink.events[0];
    EXPECT_EQ(event.category.description(), "timestamp.post");
    EXPECT_EQ(event.severity, TeskDiagnosticSeverity::info);
    EXPECT_FALSE(event.correlation.has_value());
    ASSERT_EQ(event.fields.size(), 4u);
    EXPECT_EQ(event.fields[0].name, "endpoint");
    EXPECT_EQ(event.fields[0].value, TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::timestamp, "loopback-tsa")));
    EXPECT_EQ(event.fields[1].name, "duration");
    EXPECT_EQ(event.fields[2].name, "http-status");
    EXPECT_EQ(event.fields[2].value, TeskDiagnosticValue::count(200));
    EXPECT_EQ(event.fields[3].value, TeskDiagnosticValue::size(teskSizeBucket(static_cast<std::int64_t>(reply.size()))));
}

TEST_F(TspTransportTest, BasicAuthorizationOverHttpsOnly) {
    LoopbackServer server({.tls = true});
    credentials->basic = TsaBasicCredential{"Aladdin", "open sesame"};
    const auto reply = transport().send(query, endpointFor(server.url("/tsa"), true));
    EXPECT_TRUE(verifiesAsReply(reply));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headerNames(),
              (std::vector<std::string>{"Host", "Content-Type", "Accept", "Authorization", "Content-Length"}));
    EXPECT_EQ(requests[0].header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    // No credential stored: nothing is sent.
    credentials->basic.reset();
    EXPECT_EQ(failureOf(transport(), endpointFor(server.url("/tsa"), true)), Reason::credentialUnavailable);
    // The provider's own failure is not passed on as such.
    credentials->basicThrows = true;
    EXPECT_EQ(failureOf(transport(), endpointFor(server.url("/tsa"), true)), Reason::transportFailure);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TspTransportTest, RedirectTable) {
    LoopbackServer a({.maxRequests = 100});
    LoopbackServer b({.maxRequests = 100});
    LoopbackServer secure({.tls = true, .maxRequests = 100});
    const auto tsa = a.url("/tsa");
    struct Case {
        std::string name;
        std::string endpoint;
        std::optional<Reason> failure;
        std::size_t requestsAtA;
    };
    const Case cases[] = {
        {"307", redirectUrl(a, 307, tsa), std::nullopt, 2},
        {"308", redirectUrl(a, 308, tsa), std::nullopt, 2},
        {"two hops", redirectUrl(a, 307, redirectUrl(a, 308, tsa)), std::nullopt, 3},
        {"third hop refused", redirectUrl(a, 307, redirectUrl(a, 307, redirectUrl(a, 307, tsa))), Reason::redirectRefused, 3},
        {"301", redirectUrl(a, 301, tsa), Reason::redirectRefused, 1},
        {"302", redirectUrl(a, 302, tsa), Reason::redirectRefused, 1},
        {"303", redirectUrl(a, 303, tsa), Reason::redirectRefused, 1},
        {"302 after two followed", redirectUrl(a, 307, redirectUrl(a, 307, redirectUrl(a, 302, tsa))), Reason::redirectRefused, 3},
        {"http to another http origin", redirectUrl(a, 307, b.url("/tsa")), std::nullopt, 1},
        {"http up to https", redirectUrl(a, 307, secure.url("/tsa")), std::nullopt, 1},
        {"https down to http", redirectUrl(secure, 307, tsa), Reason::redirectRefused, 0},
        {"status 300", a.url("/status/300"), Reason::unexpectedHttpStatus, 1},
        {"status 304", a.url("/status/304"), Reason::unexpectedHttpStatus, 1},
        {"status 204", a.url("/status/204"), Reason::unexpectedHttpStatus, 1},
        {"status 500", a.url("/status/500"), Reason::unexpectedHttpStatus, 1},
        {"redirect without location", a.url("/body?status=307&type=text/plain&size=3"), Reason::redirectRefused, 1},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An https endpoint is acceptable whatever the insecure flag says; it never opens http.
        const TspEndpoint endpoint("loopback-tsa", c.endpoint, true);
        if (c.failure) {
            EXPECT_EQ(failureOf(transport(), endpoint), c.failure);
        } else {
            EXPECT_TRUE(verifiesAsReply(transport().send(query, endpoint)));
        }
        const auto requests = a.requests();
        EXPECT_EQ(requests.size() - seen, c.requestsAtA);
        for (std::size_t i = seen; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "POST");
            EXPECT_EQ(requests[i].bodyBytes, static_cast<std::int64_t>(query.size()));
        }
        seen = requests.size();
    }
}

TEST_F(TspTransportTest, AuthorizationIsDroppedAcrossOrigins) {
    LoopbackServer a({.tls = true});
    LoopbackServer b({.tls = true});
    credentials->basic = TsaBasicCredential{"user", "pass"};
    const auto sameOrigin = redirectUrl(a, 307, a.url("/tsa"));
    EXPECT_TRUE(verifiesAsReply(transport().send(query, endpointFor(sameOrigin, true))));
    const auto otherPort = redirectUrl(a, 308, b.url("/tsa"));
    EXPECT_TRUE(verifiesAsReply(transport().send(query, endpointFor(otherPort, true))));

    const auto atA = a.requests();
    ASSERT_EQ(atA.size(), 3u);
    for (const auto& request : atA) {
        EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpwYXNz");
    }
    const auto atB = b.requests();
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0].header("Authorization"), "");
    EXPECT_EQ(atB[0].header("Content-Type"), "application/timestamp-query");
}

TEST_F(TspTransportTest, ContentTypeTable) {
    LoopbackServer server({.maxRequests = 100});
    const std::pair<std::string, bool> cases[] = {
        {"application/timestamp-reply", true},
        {"application/timestamp-reply; charset=binary", true},
        {"APPLICATION/Timestamp-Reply", true},
        {"\tapplication/timestamp-reply ;x=y", true},
        {"text/html", false},
        {"application/timestamp-replyx", false},
        {"application/timestamp-query", false},
    };
    for (const auto& [type, accepted] : cases) {
        SCOPED_TRACE(type);
        const auto endpoint = endpointFor(server.url("/body?size=10&type=" + test::percentEncoded(type)));
        EXPECT_EQ(failureOf(transport(), endpoint), accepted ? std::nullopt : std::optional(Reason::unexpectedContentType));
    }
    EXPECT_EQ(failureOf(transport(), endpointFor(server.url("/body?size=10"))), Reason::unexpectedContentType);
}

TEST_F(TspTransportTest, SizeCapTable) {
    LoopbackServer server({.maxRequests = 100});
    const std::string type = "&type=application/timestamp-reply";
    const std::pair<std::string, bool> cases[] = {
        {"size=1000", true},
        {"size=1001", false},
        {"size=1000&mode=chunked", true},
        {"size=1001&mode=chunked", false},
        {"size=1000&mode=chunked&trailer=1", true},
        {"size=1000&mode=close", true},
        {"size=5000&mode=close", false},
        {"size=10&declared=1001&stall=1", false},
    };
    for (const auto& [body, accepted] : cases) {
        SCOPED_TRACE(body);
        const auto endpoint = endpointFor(server.url("/body?" + body + type));
        EXPECT_EQ(failureOf(transport(1000), endpoint), accepted ? std::nullopt : std::optional(Reason::responseTooLarge));
    }
}

TEST_F(TspTransportTest, ClientCertificateChallenge) {
    LoopbackServer server({.tls = true, .demandClientCertificate = true, .maxRequests = 100});
    // Asked for a certificate that no provider supplies.
    EXPECT_EQ(failureOf(transport(), endpointFor(server.url("/tsa"), false, true)), Reason::credentialUnavailable);
    EXPECT_EQ(failureOf(TspTransport({15.0, 65536, 2}, std::make_shared<NoTsaCredentials>(), nullptr),
                        endpointFor(server.url("/tsa"), false, true)),
              Reason::credentialUnavailable);
    // Without an identity identifier the handshake goes on without a certificate and the server
    // refuses it.
    EXPECT_EQ(failureOf(transport(), endpointFor(server.url("/tsa"))), Reason::transportFailure);
    EXPECT_TRUE(server.requests().empty());
    // A provider that has an identity gets through.
    credentials->clientCertificate = TsaClientCertificateCredential{test::readFileBytes(test::peerPki() / "client.der"),
                                                                    test::readFileBytes(test::peerPki() / "client.key.der")};
    EXPECT_TRUE(verifiesAsReply(transport().send(query, endpointFor(server.url("/tsa"), false, true))));
}

TEST_F(TspTransportTest, StalledServerTimesOutWithAFaultEvent) {
    LoopbackServer server;
    const auto endpoint = endpointFor(server.url("/body?size=100&stall=1&type=application/timestamp-reply"));
    EXPECT_EQ(failureOf(transport(65536, 1.0), endpoint), Reason::timedOut);
    ASSERT_EQ(sink.events.size(), 1u);
    const auto& event = sink.events[0];
    EXPECT_EQ(event.severity, TeskDiagnosticSeverity::fault);
    ASSERT_EQ(event.fields.size(), 3u);
    EXPECT_EQ(event.fields[0].name, "endpoint");
    EXPECT_EQ(event.fields[1].name, "duration");
    EXPECT_EQ(event.fields[2].name, "code");
    EXPECT_EQ(event.fields[2].value, TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::timestamp, "tsp-timed-out")));
    EXPECT_GE(std::get<TeskDiagnosticValue::DurationMilliseconds>(event.fields[1].value.kind).value, 900);
}

TEST_F(TspTransportTest, CancellationStopsWithinASecondAndRecordsNothing) {
    LoopbackServer server;
    const auto endpoint = endpointFor(server.url("/body?size=100&stall=1&type=application/timestamp-reply"));
    std::stop_source stop;
    auto t = transport();
    auto done = std::async(std::launch::async, [&] {
        PlatformCancellationScope scope(stop.get_token());
        try {
            t.send(query, endpoint);
        } catch (const TeskCancellationError& error) {
            return error.origin == TeskCancellationError::Origin::system;
        }
        return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(TspTransportTest, ConcurrentSendsAreIndependent) {
    LoopbackServer server({.maxRequests = 100});
    const auto t = transport();
    std::vector<std::future<bool>> sends;
    for (int i = 0; i < 8; ++i) {
        sends.push_back(std::async(std::launch::async, [&, i] {
            const auto path = i % 2 == 0 ? server.url("/tsa") : redirectUrl(server, 307, server.url("/tsa"));
            return verifiesAsReply(t.send(query, endpointFor(path)));
        }));
    }
    for (auto& send : sends) EXPECT_TRUE(send.get());
    EXPECT_EQ(server.requests().size(), 12u);
}

} // namespace
} // namespace tesk
