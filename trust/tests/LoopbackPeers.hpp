#pragma once

// Loopback peers of the transport tests: the HTTP(S) server of tests/peers, started on
// 127.0.0.1 by the test and stopped when it ends, and the test PKI it serves with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tesk::test {

// The folder of certificates, keys, CRL and questions made at build time.
std::filesystem::path peerPki();
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
// Runs a shell command; its exit status.
int runCommand(const std::string& command);
// Keeps a proxy named in the environment from carrying the tests' loopback traffic.
void bypassProxiesForLoopback();
// Percent-encodes everything but unreserved characters, for a query value.
std::string percentEncoded(std::string_view text);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t bodyBytes = 0;

    // Names of the fields in arrival order.
    std::vector<std::string> headerNames() const;
    // The value of the first field of that exact name, or empty.
    std::string header(std::string_view name) const;
};

class LoopbackServer {
public:
    struct Options {
        bool tls = false;
        bool demandClientCertificate = false;
        int maxRequests = 50;
        int lifetimeSeconds = 60;
    };

    explicit LoopbackServer(Options options) : LoopbackServer(options, peerPki()) {}
    // Serves `pki` (certificates, keys, files, responder profiles) instead of the peer PKI.
    LoopbackServer(Options options, const std::filesystem::path& pki);
    LoopbackServer() : LoopbackServer(Options{}) {}
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://..."
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    std::vector<RecordedRequest> requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::filesystem::path folder_;
};

} // namespace tesk::test
