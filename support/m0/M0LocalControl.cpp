/*
 * Runs a small command session in which one text line in gives one reply out. The factory draws a
 * random token, writes it in hexadecimal into the challenge line and hands the raw bytes to the
 * session. M0LocalControlSession::handle is the single way in: it checks the session's limits,
 * then passes the line to authorize until the token has been echoed, and to command afterwards. A
 * prepare command installs the scenario runner that the snapshot, perform and confirm commands
 * then work on. Ending the session, for whatever reason, goes through end, after which each
 * further line gets the same terminated reply.
 */
#include "support/m0/M0LocalControl.hpp"

#include "platform/SecureRandom.hpp"
#include "support/m0/M0DiagnosticsText.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace tesk {

namespace {

constexpr std::string_view challengePrefix = "TESK_M0_CONTROL_V1 CHALLENGE ";
constexpr std::string_view authorizePrefix = "authorize ";
// 32 bytes become 64 hexadecimal digits, so with the 10-character prefix a valid authorization
// line has exactly 74 characters.
constexpr std::size_t tokenBytes = 32;

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Every pair of characters must be two hexadecimal digits; a sign is no digit.
std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
    // Refusing an odd length first keeps text[i + 1] in range below. Empty text decodes to an
    // empty vector.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = hexDigit(text[i]);
        const auto low = hexDigit(text[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

// Visits every pair whatever the bytes, so the time taken tells nothing of where they differ.
bool constantTimeEqual(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // This early return depends on the lengths alone, not on the contents.
    if (a.size() != b.size()) {
        return false;
    }
    std::uint8_t accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // XOR leaves a set bit wherever two bytes differ, and OR never clears one, so the result
        // is zero only if all pairs match. For example, 0x5A against 0x58 leaves 0x02 for good.
        accumulator = static_cast<std::uint8_t>(accumulator | (a[i] ^ b[i]));
    }
    return accumulator == 0;
}

const std::array<std::pair<std::string_view, M0CardScenario>, 7> prepareCommands{{
    {"prepare-two-operations", M0CardScenario::twoOperationBehavior},
    {"prepare-token-consent-cancellation", M0CardScenario::tokenConsentCancellation},
    {"prepare-qpin-cancellation", M0CardScenario::qpinCancellation},
    {"prepare-removal-before-signing", M0CardScenario::removalBeforeSigning},
    {"prepare-removal-during-signing", M0CardScenario::removalDuringSigning},
    {"prepare-token-changed", M0CardScenario::tokenChanged},
    {"prepare-middleware-unavailable", M0CardScenario::middlewareUnavailable},
}};

const std::array<std::pair<std::string_view, M0CardLocalObservation>, 6> confirmCommands{{
    {"confirm-qpin-shown", M0CardLocalObservation::qpinPromptShown},
    {"confirm-no-qpin-prompt", M0CardLocalObservation::noQpinPromptObserved},
    {"confirm-token-consent-cancelled", M0CardLocalObservation::tokenConsentPromptCancelled},
    {"confirm-qpin-cancelled", M0CardLocalObservation::qpinPromptCancelled},
    {"confirm-card-removed-before-signing", M0CardLocalObservation::cardRemovedBeforeSigning},
    {"confirm-card-removed-during-signing", M0CardLocalObservation::cardRemovedDuringSigning},
}};

// Matches the whole line exactly, including case and spaces, so a command with anything before or
// after it is not found.
template <typename Table>
auto lookUp(const Table& table, std::string_view line) -> std::optional<typename Table::value_type::second_type> {
    for (const auto& [text, value] : table) {
        if (text == line) {
            return value;
        }
    }
    return std::nullopt;
}

// Either name is enough; they are the newer and older names of the same X.509 key usage bit. The
// comparison is exact, so another spelling does not count.
bool permitsContentCommitment(const TokenIdentityMetadata& identity) {
    const auto has = [&](std::string_view name) {
        return std::find(identity.keyUsage.begin(), identity.keyUsage.end(), name) != identity.keyUsage.end();
    };
    return has("Content Commitment") || has("Non Repudiation");
}

} // namespace

int M0LocalControlOutput::take() {
    // The lower bound of 3 keeps the duplicate clear of the three standard descriptors.
    const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0) {
        return STDOUT_FILENO; // no standard output to keep apart
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // Standard error may be closed, in which case stray output is sent to /dev/null instead.
        // If that fails too, the duplicate is closed and the protocol stays on standard output.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0) {
            ::close(protocol);
            return STDOUT_FILENO;
        }
        ::close(nowhere);
    }
    // Only now: text printed before and still buffered goes where standard output leads now.
    std::fflush(stdout);
    return protocol;
}

bool M0LocalControlLaunchGate::isRequested(std::span<const std::string_view> arguments) {
    return arguments.size() == 2 && arguments[1] == argument;
}

M0LocalControlSession::M0LocalControlSession(std::shared_ptr<const TokenIdentityEnumerating> identityRepository,
                                             std::shared_ptr<const M0LocalControlScenarioPreparing> scenarioService,
                                             std::shared_ptr<const M0MonotonicClock> clock,
                                             std::vector<std::uint8_t> authorizationToken)
    : identityRepository_(std::move(identityRepository)), scenarioService_(std::move(scenarioService)),
      clock_(std::move(clock)), authorizationToken_(std::move(authorizationToken)) {
    // Reads through the member because the parameter has been moved from. The session's time runs
    // from construction, so waiting for the authorization line uses it up as well.
    startNanoseconds_ = clock_->uptimeNanoseconds();
    lastNanoseconds_ = startNanoseconds_;
}

// The only place that marks the session terminated. It also drops the token, so an unused one does
// not outlive the session.
M0LocalControlReply M0LocalControlSession::end(std::string line) {
    authorizationToken_.reset();
    isTerminated_ = true;
    return {std::move(line), true};
}

M0LocalControlReply M0LocalControlSession::handle(std::string_view line) {
    // Held for the whole call. authorize, command, prepare and end rely on it and must not lock
    // again, since the mutex is not recursive.
    std::lock_guard lock(mutex_);
    try {
        if (isTerminated_) {
            return {"ERROR terminated", true};
        }
        if (line.size() > maximumLineBytes) {
            return end("ERROR input-bound-exceeded");
        }
        const std::uint64_t now = clock_->uptimeNanoseconds();
        // A clock that steps back ends the session. Testing for that before subtracting also keeps
        // the unsigned difference from wrapping round to a huge value. Exactly 30 minutes still
        // passes.
        if (now < lastNanoseconds_ || now < startNanoseconds_ || now - startNanoseconds_ > maximumSessionNanoseconds) {
            return end("ERROR session-bound-exceeded");
        }
        lastNanoseconds_ = now;
        if (commandCount_ >= maximumLines) {
            return end("ERROR session-bound-exceeded");
        }
        ++commandCount_;
        return isAuthorized_ ? command(line) : authorize(line);
    } catch (...) {
        // Only the session's own bookkeeping could throw here (allocation); the wire still gets
        // a grammar line and the session ends.
        return end("ERROR session-bound-exceeded");
    }
}

// There is a single attempt: a wrong length, prefix, digit or token ends the session.
M0LocalControlReply M0LocalControlSession::authorize(std::string_view line) {
    if (line.size() != authorizePrefix.size() + 2 * tokenBytes || !line.starts_with(authorizePrefix)) {
        return end("ERROR authorization-failed");
    }
    const auto decoded = decodeHex(line.substr(authorizePrefix.size()));
    if (!decoded || !authorizationToken_ || !constantTimeEqual(*decoded, *authorizationToken_)) {
        return end("ERROR authorization-failed");
    }
    // Once this flag is set, handle sends later lines to command, where a second authorize line is
    // merely an unknown command.
    authorizationToken_.reset();
    isAuthorized_ = true;
    return {"OK authorization-accepted", false};
}

// Apart from quit, the replies leave the session open, including the error ones, so the client can
// carry on after a refused command.
M0LocalControlReply M0LocalControlSession::command(std::string_view line) {
    if (line == "quit") {
        return end("OK terminated");
    }
    if (line == "snapshot") {
        return {runner_ ? scenarioStateLine(runner_->snapshot()) : "STATE none", false};
    }
    if (const auto scenario = lookUp(prepareCommands, line)) {
        return prepare(*scenario);
    }
    if (line == "perform-operation-1" || line == "perform-operation-2") {
        if (!runner_) {
            return {"ERROR no-scenario-prepared", false};
        }
        // Caught here rather than in handle, whose own catch would end the session over a refused
        // step.
        try {
            // The line matched one of two exact texts, so its last character can only be 1 or 2.
            return {scenarioStateLine(runner_->performOperation(line.back() == '1' ? CardSignatureProbeOperation::first
                                                                                   : CardSignatureProbeOperation::second)),
                    false};
        } catch (...) {
            return {"ERROR operation-rejected", false};
        }
    }
    if (const auto observation = lookUp(confirmCommands, line)) {
        if (!runner_) {
            return {"ERROR no-scenario-prepared", false};
        }
        try {
            return {scenarioStateLine(runner_->recordObservation(*observation)), false};
        } catch (...) {
            return {"ERROR observation-rejected", false};
        }
    }
    return {"ERROR command-not-allowlisted", false};
}

// Replaces the current runner only once it has completed or failed. The new one is stored as the
// last step, so a preparation that fails on the way leaves the old runner in place for snapshot.
M0LocalControlReply M0LocalControlSession::prepare(M0CardScenario scenario) {
    if (runner_) {
        const M0CardScenarioState state = runner_->snapshot().state;
        if (state != M0CardScenarioState::completed && state != M0CardScenarioState::failed) {
            return {"ERROR scenario-in-progress", false};
        }
    }
    std::vector<TokenIdentityMetadata> identities;
    try {
        identities = identityRepository_->enumerateIdentities();
    } catch (...) {
        return {"ERROR preparation-failed", false};
    }
    // Holds pointers into identities, which must therefore not be changed or resized until the
    // hints have been built.
    std::vector<const TokenIdentityMetadata*> suitable;
    for (const auto& identity : identities) {
        if (permitsContentCommitment(identity)) {
            suitable.push_back(&identity);
        }
    }
    // None and several are refused alike, because no command lets the client choose between
    // identities.
    if (suitable.size() != 1) {
        return {"ERROR unique-signing-identity-required", false};
    }
    std::shared_ptr<M0CardScenarioRunner> runner;
    try {
        // This mode always signs with RSASSA-PSS and SHA-512; it cannot be chosen.
        runner = scenarioService_
                     ->prepareScenario(scenario, TokenIdentityResolutionHints::from(*suitable.front()),
                                       CardProbeSignatureAlgorithm::rsaPSSSHA512)
                     .runner;
    } catch (...) {
        return {"ERROR preparation-failed", false};
    }
    if (!runner) {
        return {"ERROR preparation-failed", false};
    }
    runner_ = std::move(runner);
    return {scenarioStateLine(runner_->snapshot()), false};
}

M0LocalControlPreparation M0LocalControlFactory::makeSession(std::shared_ptr<const PlatformTokenModule> card) {
    auto clock = std::make_shared<SystemM0MonotonicClock>();
    // The scenario service and the session share one clock object.
    return makeSession(
        [](std::span<std::uint8_t> buffer) {
            platformSecureRandomBytes(buffer);
            return true;
        },
        std::make_shared<TokenIdentityRepository>(card),
        std::make_shared<M0CardScenarioService>(CardSignatureProbeService(card), clock), clock);
}

M0LocalControlPreparation M0LocalControlFactory::makeSession(
    const RandomSource& random, std::shared_ptr<const TokenIdentityEnumerating> identityRepository,
    std::shared_ptr<const M0LocalControlScenarioPreparing> scenarioService, std::shared_ptr<const M0MonotonicClock> clock) {
    std::vector<std::uint8_t> token(tokenBytes, 0);
    if (!random(token)) {
        throw M0LocalControlFactoryError();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string challenge(challengePrefix);
    for (const std::uint8_t byte : token) {
        // High half first, matching decodeHex: 167 is written as "a7".
        challenge += digits[byte >> 4];
        challenge += digits[byte & 0x0F];
    }
    // The token is moved away here, so the challenge has to be complete before this point.
    auto session = std::make_shared<M0LocalControlSession>(std::move(identityRepository), std::move(scenarioService),
                                                           std::move(clock), std::move(token));
    return {std::move(challenge), std::move(session)};
}

} // namespace tesk
