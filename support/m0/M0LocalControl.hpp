#pragma once

// The local-control line protocol of the diagnostics mode, over the program's inherited standard
// input and output: a challenge line carrying a fresh random token, a one-shot authorization
// that must echo it, then an allow-list of commands that prepare one card scenario at a time for
// the single suitable card identity, perform its operations and record what the person at the
// card saw. Every line gets exactly one reply line made of fixed words and redacted codes; a
// session is bounded to 256 bytes a line, 64 lines and 30 minutes.

#include "support/m0/M0CardScenarioRunner.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

struct M0LocalControlLaunchGate {
    static constexpr std::string_view argument = "--m0-local-control-stdio";
    // `arguments` with the program path first: exactly the path and the one argument.
    static bool isRequested(std::span<const std::string_view> arguments);
};

struct M0LocalControlOutput {
    // Where the protocol's lines go: a private duplicate (close-on-exec) of the standard output
    // the client reads. Standard output itself then leads to standard error, so that whatever
    // else in the process prints there (a card module's banner, a library's notice), and what was
    // printed before and still waits in the C library's buffer, cannot reach the client. Standard
    // output itself when there is none to keep apart. To be taken before anything could print,
    // before any module is loaded.
    static int take();
};

struct M0LocalControlFactoryError : std::exception {
    const char* what() const noexcept override { return "m0-local-control-random-generation-failed"; }
};

struct M0LocalControlReply {
    std::string line;
    bool shouldTerminate = false;
    friend bool operator==(const M0LocalControlReply&, const M0LocalControlReply&) = default;
};

// A monitor: one line at a time; a card operation holds the session until the card answered.
class M0LocalControlSession {
public:
    static constexpr std::size_t maximumLineBytes = 256;
    static constexpr std::int64_t maximumLines = 64;
    static constexpr std::uint64_t maximumSessionNanoseconds = 1'800'000'000'000;

    M0LocalControlSession(std::shared_ptr<const TokenIdentityEnumerating> identityRepository,
                          std::shared_ptr<const M0LocalControlScenarioPreparing> scenarioService,
                          std::shared_ptr<const M0MonotonicClock> clock, std::vector<std::uint8_t> authorizationToken);
    M0LocalControlSession(const M0LocalControlSession&) = delete;
    M0LocalControlSession& operator=(const M0LocalControlSession&) = delete;

    // One input line without its terminator; never throws.
    M0LocalControlReply handle(std::string_view line);

private:
    M0LocalControlReply authorize(std::string_view line);
    M0LocalControlReply command(std::string_view line);
    M0LocalControlReply prepare(M0CardScenario scenario);
    M0LocalControlReply end(std::string line);

    const std::shared_ptr<const TokenIdentityEnumerating> identityRepository_;
    const std::shared_ptr<const M0LocalControlScenarioPreparing> scenarioService_;
    const std::shared_ptr<const M0MonotonicClock> clock_;
    std::mutex mutex_;
    std::uint64_t startNanoseconds_ = 0;
    std::uint64_t lastNanoseconds_ = 0;
    std::optional<std::vector<std::uint8_t>> authorizationToken_;
    bool isAuthorized_ = false;
    bool isTerminated_ = false;
    std::int64_t commandCount_ = 0;
    std::shared_ptr<M0CardScenarioRunner> runner_;
};

struct M0LocalControlPreparation {
    std::string challengeLine;
    std::shared_ptr<M0LocalControlSession> session;
};

struct M0LocalControlFactory {
    // Fills the buffer with cryptographically secure random bytes; false when it cannot.
    using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

    // The session over `card`: its identity repository, a scenario service over a probe service
    // of the same card, and the system monotonic clock. Throws M0LocalControlFactoryError.
    static M0LocalControlPreparation makeSession(std::shared_ptr<const PlatformTokenModule> card);
    static M0LocalControlPreparation makeSession(const RandomSource& random,
                                                 std::shared_ptr<const TokenIdentityEnumerating> identityRepository,
                                                 std::shared_ptr<const M0LocalControlScenarioPreparing> scenarioService,
                                                 std::shared_ptr<const M0MonotonicClock> clock);
};

} // namespace tesk
