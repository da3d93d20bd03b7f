/*
 * Drives OcspTransport against real loopback servers and checks both sides: what fetch returns or
 * throws, and what the peer logged. The fixture trusts the test authority and keeps proxies out of
 * the way for each test; a test that swaps the authority has to put it back before going on. A
 * non-empty body is posted as an OCSP question and an empty one turns the call into a plain
 * download by GET. The last test is about the peers themselves, which must not outlive the program
 * that started them.
 */
#include "trust/OcspTransport.hpp"

#include "platform/Cancellation.hpp"
#include "platform/http/PlatformHttp.hpp"
#include "trust/tests/LoopbackPeers.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <thread>

namespace tesk {
namespace {

using test::LoopbackServer;
using Reason = OcspTransportError::Reason;

class OcspTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::bypassProxiesForLoopback();
        platformSetHttpTestCertificateAuthorityFile((test::peerPki() / "ca.pem").string());
    }
    // Clears the setting so that later tests in the same program do not go on trusting the test
    // authority.
    void TearDown() override { platformSetHttpTestCertificateAuthorityFile(std::nullopt); }

    // Gives the reason of a failed fetch, or none when it succeeded, so comparing with a reason
    // also fails on an unexpected success. Exceptions of other types pass through and fail the
    // test.
    static std::optional<Reason> failureOf(const OcspTransport& transport, std::span<const std::uint8_t> body,
                                           const std::string& url) {
        try {
            transport.fetch(body, url);
        } catch (const OcspTransportError& error) {
            return error.reason;
        }
        return std::nullopt;
    }
};

TEST_F(OcspTransportTest, OcspQuestionIsPostedAndTheResponderAnswers) {
    LoopbackServer server;
    const OcspTransport transport(10.0, 65536);
    const auto question = test::readFileBytes(test::peerPki() / "revoked.ocspreq");
    const auto answer = transport.fetch(question, server.url("/ocsp"));

    // Despite its name this is a single file, given the process id so that parallel runs do not
    // share it.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-ocsp-answer-" + std::to_string(::getpid()));
    {
        // The inner block closes the stream, so the bytes are on disk before openssl opens the
        // file.
        std::ofstream out(folder, std::ios::binary);
        out.write(reinterpret_cast<const char*>(answer.data()), static_cast<std::streamsize>(answer.size()));
    }
    // The status of a shell pipeline is that of its last command, so 0 means grep found the
    // revoked status in the decoded answer. The response's signature is not checked here.
    EXPECT_EQ(test::runCommand("openssl ocsp -respin " + folder.string() +
                               " -resp_text -noverify 2>/dev/null | grep -q 'Cert Status: revoked'"),
              0);
    std::filesystem::remove(folder);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].bodyBytes, static_cast<std::int64_t>(question.size()));
    // Exactly the fields of the request line's peer, the body and our one Content-Type.
    EXPECT_EQ(requests[0].headerNames(), (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/ocsp-request");
}

TEST_F(OcspTransportTest, EmptyBodyDownloadsByGetWithoutContentTypeOverPlainAndTls) {
    const auto crl = test::readFileBytes(test::peerPki() / "ca.crl");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        // A new server for each scheme, so its log holds exactly one request.
        LoopbackServer server({.tls = tls});
        const OcspTransport transport(10.0, 65536);
        EXPECT_EQ(transport.fetch({}, server.url("/file/ca.crl")), crl);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].headerNames(), (std::vector<std::string>{"Host"}));
    }
}

TEST_F(OcspTransportTest, SizeCapHoldsForDeclaredAndReceivedBytes) {
    struct Case {
        std::int64_t cap;
        std::string query;
        bool accepted;
    };
    // A reply of exactly the cap is accepted and one byte more is refused. A chunked reply has no
    // Content-Length, so there the cap has to be applied to the bytes as they arrive. A negative
    // cap acts like zero: with -1 an empty body passes and one byte fails. The last row shows that
    // the reply's media type does not matter to this transport.
    const Case cases[] = {
        {1000, "size=1000", true},
        {1000, "size=1001", false},
        {1000, "size=1000&mode=chunked", true},
        {1000, "size=1001&mode=chunked", false},
        {1000, "size=1000&mode=close", true},
        {1000, "size=1001&mode=close", false},
        // The declared length decides before any byte: the server sends only ten and waits.
        {1000, "size=10&declared=1001&stall=1", false},
        {0, "size=0", true},
        {0, "size=1&mode=chunked", false},
        {-1, "size=0", true},
        {-1, "size=1", false},
        {65536, "size=65536&type=text/html", true},
    };
    LoopbackServer server({.maxRequests = 100});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const OcspTransport transport(10.0, c.cap);
        const auto url = server.url("/body?" + c.query);
        if (c.accepted) {
            std::vector<std::uint8_t> body;
            ASSERT_NO_THROW(body = transport.fetch({}, url));
            // Accepted rows ask for exactly as many bytes as the cap allows, so the cap is also
            // the expected size, with -1 raised to 0.
            EXPECT_EQ(static_cast<std::int64_t>(body.size()), std::max<std::int64_t>(c.cap, 0));
        } else {
            EXPECT_EQ(failureOf(transport, {}, url), Reason::dataLengthExceedsMaximum);
        }
    }
}

// A peer that takes one request answers it however long its answer takes to make (openssl on a
// busy machine takes seconds), and ends only then: a test that asks it once must get its answer.
TEST_F(OcspTransportTest, APeersLastRequestIsAnsweredHoweverLongItsAnswerTakes) {
    // With a limit of one, the first request is also the last, and the peer must finish the 1.5
    // second answer before it ends. The transport's 30 seconds leave ample room for that.
    LoopbackServer server({.maxRequests = 1});
    const OcspTransport transport(30.0, 65536);
    std::vector<std::uint8_t> body;
    ASSERT_NO_THROW(body = transport.fetch({}, server.url("/body?size=100&delay=1500")));
    EXPECT_EQ(body.size(), 100u);
}

TEST_F(OcspTransportTest, EveryStatusButOkAndEveryRedirectIsABadServerResponse) {
    LoopbackServer server;
    // The target of the redirects below. Its empty log at the end proves that none was followed,
    // which the error reason alone would not show.
    LoopbackServer elsewhere;
    const OcspTransport transport(10.0, 65536);
    // Even 204, a success status, is refused, and so is a reply that is not HTTP.
    for (const std::string& path : std::vector<std::string>{"/status/204", "/status/300", "/status/304", "/status/500", "/status/404", "/garbage"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failureOf(transport, {}, server.url(path)), Reason::badServerResponse);
    }
    for (const std::string& code : std::vector<std::string>{"301", "302", "303", "307", "308"}) {
        SCOPED_TRACE(code);
        // Any non-empty body makes the transport post. Both methods are tried because HTTP clients
        // commonly treat redirects of POST and GET differently.
        const std::uint8_t question[] = {0x30, 0x00};
        // The target URL is itself a query value, so its ':' and '/' are percent-encoded.
        const auto url = server.url("/redirect/" + code + "?to=" + test::percentEncoded(elsewhere.url("/ocsp")));
        EXPECT_EQ(failureOf(transport, question, url), Reason::badServerResponse);
        EXPECT_EQ(failureOf(transport, {}, url), Reason::badServerResponse);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(OcspTransportTest, UrlsOutsideTheRulesSendNothing) {
    LoopbackServer server;
    const OcspTransport transport(10.0, 65536);
    const auto hostAndPort = "127.0.0.1:" + std::to_string(server.port());
    // In turn: two other schemes, an empty host, three forms of user information, no scheme and an
    // empty string. Most of them name the running server, so a request sent by mistake would
    // appear in its log.
    for (const std::string& url : std::vector<std::string>{"ftp://" + hostAndPort + "/file/ca.crl", "file:///etc/hostname",
                                  "http:///file/ca.crl", "http://user@" + hostAndPort + "/file/ca.crl",
                                  "http://user:secret@" + hostAndPort + "/file/ca.crl",
                                  "http://:secret@" + hostAndPort + "/file/ca.crl", "127.0.0.1/file/ca.crl", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf(transport, {}, url), Reason::unsupportedURL);
    }
    // Checked before the accepted request below, which would add an entry to the log.
    EXPECT_TRUE(server.requests().empty());
    // Schemes are compared without letter case.
    EXPECT_NO_THROW(transport.fetch({}, "HTTP://" + hostAndPort + "/file/ca.crl"));
}

TEST_F(OcspTransportTest, TlsFailuresAndLostPeersAreTheirOwnReasons) {
    LoopbackServer demanding({.tls = true, .demandClientCertificate = true});
    const OcspTransport transport(10.0, 65536);
    // The server asks for a client certificate and the transport has none to offer, so the
    // connection fails as a TLS failure and not as a bad reply.
    EXPECT_EQ(failureOf(transport, {}, demanding.url("/file/ca.crl")), Reason::secureConnectionFailed);

    // Without the test authority the server's certificate is not trusted.
    LoopbackServer tls({.tls = true});
    // Points the trust setting at a certificate that did not issue the server's. It is put back
    // right after the check.
    platformSetHttpTestCertificateAuthorityFile((test::peerPki() / "client.pem").string());
    EXPECT_EQ(failureOf(transport, {}, tls.url("/file/ca.crl")), Reason::secureConnectionFailed);
    platformSetHttpTestCertificateAuthorityFile((test::peerPki() / "ca.pem").string());

    // Starting and stopping a server yields a port that was just in use and now has no listener.
    // The peer's destructor waits for the process to end, so the connection below is refused.
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(failureOf(transport, {}, "http://127.0.0.1:" + std::to_string(closedPort) + "/x"), Reason::cannotConnect);
}

TEST_F(OcspTransportTest, StalledBodyIsCutOffByTheTimeout) {
    LoopbackServer server;
    const OcspTransport transport(1.0, 65536);
    // The 100 bytes asked for are well below the cap, so the one second timeout is what ends this
    // transfer.
    EXPECT_EQ(failureOf(transport, {}, server.url("/body?size=100&stall=1")), Reason::timedOut);
}

TEST_F(OcspTransportTest, CancelledTaskStopsTheTransferWithinASecond) {
    LoopbackServer server;
    const OcspTransport transport(30.0, 65536);
    std::stop_source stop;
    // The cancellation scope is set up on the worker thread, around the fetch it is meant to stop.
    // The result is true just for a cancellation of system origin; a normal return gives false,
    // and other exceptions come out of done.get().
    auto done = std::async(std::launch::async, [&] {
        PlatformCancellationScope scope(stop.get_token());
        try {
            transport.fetch({}, server.url("/body?size=100&stall=1"));
        } catch (const TeskCancellationError& error) {
            return error.origin == TeskCancellationError::Origin::system;
        }
        return false;
    });
    // Gives the transfer time to start and stall, so that a running request is cancelled and not
    // one still to be sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
    // One second is far below the 30 second timeout, so an early end can be put down to the
    // cancellation. If this fails, the future's destructor still waits for the worker to finish.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

// The peers may live long (a loaded machine makes a test run minutes), but never past their test
// program: one killed, so that nothing of it runs on its way out, takes its peer with it.
TEST(LoopbackPeerDeathTest, APeerEndsWithTheProgramThatStartedIt) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child shares this test's folder name
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-peer-owner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // _Exit runs no destructors, so the child leaves without stopping its peer, as a killed
    // program would. The port is written through a temporary stream, which is closed, and so
    // flushed, at the end of its statement, before the exit.
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", folder.c_str(), 1); // the peer's log folder, left by the killed program
            // The peer inherits nothing of the test's own output: were it left running, it would
            // hold the death test's pipe open, and the test would wait for it instead of failing.
            ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            const LoopbackServer server;
            std::ofstream(folder / "port") << server.port();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Stays 0 when the child left no readable port, which the assertion below reports instead of
    // probing a meaningless address.
    int port = 0;
    std::ifstream(folder / "port") >> port;
    // The port has been read by now. This also removes the log folder of the peer, which was
    // created inside through TMPDIR.
    std::filesystem::remove_all(folder);
    ASSERT_GT(port, 0);
    waits::pollUntil(
        [port] {
            // Each probe needs a new socket. A successful connect means the peer still listens, so
            // polling goes on until a connect fails.
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool listening = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(socket);
            return !listening;
        },
        "the peer of a killed test program to end");
}

} // namespace
} // namespace tesk
