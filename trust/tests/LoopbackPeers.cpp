/*
 * Starts the Python peers of the transport tests as child processes and reads back what they were
 * asked. LoopbackServer and LoopbackProxy turn their options into arguments, then the LoopbackPeer
 * constructor spawns the script and blocks until it prints its port, so a constructed peer can be
 * used at once. The peer logs requests into a folder of its own, which requests() reads and the
 * destructor deletes, so requests must be read while the object lives.
 */
#include "trust/tests/LoopbackPeers.hpp"
#include "TeskBuildPaths.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tesk::test {

std::filesystem::path peerPki() { return TESK_TRUST_PEER_PKI; }

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives -1 when the shell was ended by a signal or could not be started, so that neither is
// mistaken for an exit status.
int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both spellings are set, since HTTP clients differ in which one they read, and existing values
// are overwritten. The entry matches the literal address used in origin().
void bypassProxiesForLoopback() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, since a negative char would index before the start of hex.
    // For example ':' is 0x3A and gives "%3A".
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> RecordedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) names.push_back(name);
    return names;
}

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, value] : headers) {
        if (n == name) return value;
    }
    return {};
}

LoopbackPeer::LoopbackPeer(const std::string& script, std::vector<std::string> arguments, int lifetimeSeconds,
                           int maxRequests) {
    std::random_device random;
    // A random number and the process id keep peers that live at the same time, in this or another
    // test program, out of each other's logs.
    folder_ = std::filesystem::temp_directory_path() / ("tesk-loopback-" + std::to_string(random()) + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::vector<std::string> args = {"python3", script, "--log", (folder_ / "requests.log").string(), "--lifetime",
                                     std::to_string(lifetimeSeconds), "--max-requests", std::to_string(maxRequests)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, through which it reports its port.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next; otherwise a peer that died early would not show as
    // end of file, and the loop below would wait out its timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start the loopback peer");
    }
    // The line may arrive in pieces, so reading goes on until a newline. The 20 seconds bound a
    // single wait, not the whole start; a timeout, an error or end of file leaves the loop.
    std::string line;
    pollfd fd{pipeFds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (::poll(&fd, 1, 20000) <= 0) break;
        char buffer[64];
        const auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // The destructor does not run when a constructor throws, so the child is killed and reaped and
    // the folder removed here.
    if (!line.starts_with("PORT ")) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw std::runtime_error("the loopback peer did not start");
    }
    // Skips the five characters of "PORT " and stops at the first non-digit: "PORT 40123" gives
    // 40123.
    port_ = std::atoi(line.c_str() + 5);
}

LoopbackPeer::~LoopbackPeer() {
    // The check matters because kill with -1 would signal every process the user may signal.
    // Waiting after the signal reaps the child and means its port is no longer served when the
    // destructor returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<RecordedRequest> LoopbackPeer::requests() const {
    std::vector<RecordedRequest> result;
    std::ifstream in(folder_ / "requests.log");
    std::string line;
    // One JSON object per line, in log order. The file is read anew on each call, and a log that
    // does not exist gives an empty list; a malformed line throws.
    while (std::getline(in, line)) {
        const auto json = nlohmann::json::parse(line);
        RecordedRequest request;
        request.method = json.at("method");
        request.path = json.at("path");
        // Pairs rather than a map, so arrival order and repeated fields survive for headerNames().
        for (const auto& pair : json.at("headers")) {
            request.headers.emplace_back(pair.at(0), pair.at(1));
        }
        request.bodyBytes = json.at("body");
        result.push_back(std::move(request));
    }
    return result;
}

namespace {

std::vector<std::string> serverArguments(const LoopbackServer::Options& options, const std::filesystem::path& pki) {
    std::vector<std::string> args = {"--root", pki.string(), "--pki", pki.string()};
    if (options.tls) {
        args.insert(args.end(), {"--tls-cert", (pki / "server.pem").string(), "--tls-key", (pki / "server.key").string()});
        // Looked at under TLS alone: without tls, demandClientCertificate has no effect.
        if (options.demandClientCertificate) {
            args.insert(args.end(), {"--client-ca", (pki / "ca.pem").string()});
        }
    }
    return args;
}

} // namespace

LoopbackServer::LoopbackServer(Options options, const std::filesystem::path& pki)
    : LoopbackPeer(TESK_TRUST_PEER_SCRIPT, serverArguments(options, pki), options.lifetimeSeconds, options.maxRequests),
      tls_(options.tls) {}

std::string LoopbackServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

namespace {

std::vector<std::string> proxyArguments(const LoopbackProxy::Options& options) {
    std::vector<std::string> arguments;
    for (const auto& route : options.routes) {
        arguments.insert(arguments.end(), {"--route", route});
    }
    return arguments;
}

} // namespace

LoopbackProxy::LoopbackProxy(Options options)
    : LoopbackPeer(TESK_TRUST_PROXY_SCRIPT, proxyArguments(options), options.lifetimeSeconds, options.maxRequests) {}

} // namespace tesk::test
