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

// One peer process: started with its log, bound in time and requests, stopped when the object
// ends. The requests it saw are read from its log.
class LoopbackPeer {
public:
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;

protected:
    // Runs python3 `script` with --log, --lifetime, --max-requests and `arguments`.
    LoopbackPeer(const std::string& script, std::vector<std::string> arguments, int lifetimeSeconds, int maxRequests);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path folder_;
};

class LoopbackServer : public LoopbackPeer {
public:
    struct Options {
        bool tls = false;
        bool demandClientCertificate = false;
        int maxRequests = 50;
        int lifetimeSeconds = 600;
    };

    explicit LoopbackServer(Options options) : LoopbackServer(options, peerPki()) {}
    // Serves `pki` (certificates, keys, files, responder profiles) instead of the peer PKI.
    LoopbackServer(Options options, const std::filesystem::path& pki);
    LoopbackServer() : LoopbackServer(Options{}) {}

    // "http://127.0.0.1:<port>" or "https://..."
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }

private:
    bool tls_ = false;
};

// A proxy that tunnels CONNECT and forwards absolute-form requests, to 127.0.0.1 only. Its
// requests() are the request lines it was sent: the method, and as path the target
// ("127.0.0.1:<port>" or the absolute URL).
class LoopbackProxy : public LoopbackPeer {
public:
    struct Options {
        int maxRequests = 50;
        int lifetimeSeconds = 600;
        // "<host>=127.0.0.1:<port>": plain requests for a test PKI's made-up host go there.
        std::vector<std::string> routes = {};
    };
    explicit LoopbackProxy(Options options);
    LoopbackProxy() : LoopbackProxy(Options{}) {}

    // "http://127.0.0.1:<port>", as a proxy variable names it.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
};

} // namespace tesk::test
