/*
 * Drives a line-based control session through its replies, with fakes standing in for the token
 * listing, the card operations and the clock. A harness builds a session whose challenge is
 * predictable; a test echoes that challenge to authorize, then sends commands and compares whole
 * reply lines and the terminate flag. Commands that prepare a scenario pass through the fake
 * identities to the fake scenarios, which wrap one shared scripted performer in a real runner, so
 * state and transition text come from real code. The last test instead forks a child, because it
 * replaces the process's standard output.
 */
#include "support/m0/M0LocalControl.hpp"

#include "support/m0/M0DiagnosticsText.hpp"
#include "support/m0/tests/M0TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tesk {
namespace {

using testing::ScriptedClock;
using testing::ScriptedPerformer;

// Hands back whatever list the test stored, or throws when `fails` is set. Both fields are public
// and read at call time, so a test can change them after the session was built.
class FakeIdentities final : public TokenIdentityEnumerating {
public:
    std::vector<TokenIdentityMetadata> identities;
    bool fails = false;
    std::vector<TokenIdentityMetadata> enumerateIdentities() const override {
        if (fails) {
            throw TokenIdentityRepositoryError(TokenIdentityRepositoryErrorReason::middlewareUnavailable);
        }
        return identities;
    }
};

TokenIdentityMetadata identity(std::string fingerprint, std::vector<std::string> keyUsage) {
    TokenIdentityMetadata metadata;
    metadata.certificateSHA256 = std::move(fingerprint);
    metadata.keyUsage = std::move(keyUsage);
    return metadata;
}

// Prepares runners over a scripted performer and remembers what it was asked.
class FakeScenarios final : public M0LocalControlScenarioPreparing {
public:
    explicit FakeScenarios(std::shared_ptr<ScriptedClock> clock) : clock_(std::move(clock)) {}
    // Mutable because prepareScenario is const yet has to record its arguments. An entry is added
    // before the failure check, so a refused preparation is recorded too.
    mutable std::vector<std::pair<M0CardScenario, std::string>> asked;
    mutable std::vector<CardProbeSignatureAlgorithm> algorithms;
    // Shared by each runner made here, so replacing `answer` also affects a runner that was
    // prepared earlier.
    std::shared_ptr<ScriptedPerformer> performer = std::make_shared<ScriptedPerformer>();
    bool fails = false;
    M0CardScenarioPreparation prepareScenario(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                              CardProbeSignatureAlgorithm algorithm) const override {
        asked.emplace_back(scenario, hints.certificateSHA256);
        algorithms.push_back(algorithm);
        // A scenario that cannot run live throws just as a forced failure does, so no runner is
        // built for it.
        if (fails || !isLiveRunnable(scenario)) {
            throw CardSignatureProbeError::withAlgorithm(CardSignatureProbeErrorReason::algorithmNotPolicyEligible, algorithm);
        }
        return {{}, std::make_shared<M0CardScenarioRunner>(scenario, performer, clock_)};
    }

private:
    std::shared_ptr<ScriptedClock> clock_;
};

// Member order matters: `scenarios` is initialized from `clock`, so `clock` has to be declared
// first. Session and runners then share that one clock, and moving it moves time for both.
struct Harness {
    std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();
    std::shared_ptr<FakeIdentities> identities = std::make_shared<FakeIdentities>();
    std::shared_ptr<FakeScenarios> scenarios = std::make_shared<FakeScenarios>(clock);
    std::vector<std::uint8_t> token;
    M0LocalControlPreparation preparation;

    Harness() {
        // Content Commitment makes this the single signing identity, so prepare commands succeed
        // unless a test replaces the list.
        identities->identities = {identity("AA", {"Digital Signature", "Content Commitment"})};
        preparation = M0LocalControlFactory::makeSession(
            [this](std::span<std::uint8_t> buffer) {
                // Fills the buffer with a0, a1, a2 and so on; for 32 bytes the last is bf, which
                // makes the challenge line a constant.
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
                }
                token.assign(buffer.begin(), buffer.end());
                return true;
            },
            identities, scenarios, clock);
    }
    // Skips the 29 characters of "TESK_M0_CONTROL_V1 CHALLENGE ", leaving the 64 hex digits as a
    // client would read them from the line.
    std::string hexToken() const { return preparation.challengeLine.substr(29); }
    M0LocalControlReply send(std::string_view line) { return preparation.session->handle(line); }
    // Spends one of the session's 64 lines. A failed ASSERT returns only from this function, so
    // the calling test would carry on with an unauthorized session.
    void authorize() { ASSERT_EQ(send("authorize " + hexToken()), (M0LocalControlReply{"OK authorization-accepted", false})); }
};

M0LocalControlReply reply(std::string line, bool terminate = false) { return {std::move(line), terminate}; }

// The argument list includes the program path, so a request is exactly two entries with the flag
// second. An extra argument on either side of the flag, or the flag in place of the path, is
// refused.
TEST(M0LocalControlLaunchGate, OnlyThePathAndTheOneArgument) {
    using Args = std::vector<std::string_view>;
    const auto requested = [](Args args) { return M0LocalControlLaunchGate::isRequested(args); };
    EXPECT_TRUE(requested({"/usr/bin/tesk", "--m0-local-control-stdio"}));
    EXPECT_FALSE(requested({"/usr/bin/tesk", "--m0-local-control-stdio", "x"}));
    EXPECT_FALSE(requested({"/usr/bin/tesk", "x", "--m0-local-control-stdio"}));
    EXPECT_FALSE(requested({"--m0-local-control-stdio"}));
    EXPECT_FALSE(requested({"/usr/bin/tesk", "--m0-diagnostics"}));
}

TEST(M0LocalControlFactory, TheChallengeCarriesAFreshTokenAndAFailingSourceMakesNoSession) {
    const auto a = M0LocalControlFactory::makeSession(std::make_shared<const PlatformTokenModule>(PlatformTokenConfiguration{}));
    const auto b = M0LocalControlFactory::makeSession(std::make_shared<const PlatformTokenModule>(PlatformTokenConfiguration{}));
    // 29 characters of prefix plus 64 hex digits for a 32-byte token make 93.
    EXPECT_EQ(a.challengeLine.size(), 93U);
    EXPECT_TRUE(a.challengeLine.starts_with("TESK_M0_CONTROL_V1 CHALLENGE "));
    EXPECT_EQ(a.challengeLine.find_first_not_of("0123456789abcdef", 29), std::string::npos) << a.challengeLine;
    EXPECT_NE(a.challengeLine, b.challengeLine);
    Harness h;
    EXPECT_EQ(h.preparation.challengeLine,
              "TESK_M0_CONTROL_V1 CHALLENGE a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    // A source that returns false has to stop the factory with an exception, so a session never
    // starts on an unfilled token.
    EXPECT_THROW(M0LocalControlFactory::makeSession([](std::span<std::uint8_t>) { return false; }, h.identities, h.scenarios,
                                                    h.clock),
                 M0LocalControlFactoryError);
}

TEST(M0LocalControlSession, AuthorizationIsOneAttemptThatMustEchoTheToken) {
    {
        Harness h;
        std::string upper = "authorize ";
        for (const char c : h.hexToken()) {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Hex digits are compared without regard to case, although the challenge itself is written
        // in lower case. Once accepted, a second authorize is just an unknown command and leaves
        // the session open.
        EXPECT_EQ(h.send(upper), reply("OK authorization-accepted"));
        EXPECT_EQ(h.send("authorize " + h.hexToken()), reply("ERROR command-not-allowlisted"));
    }
    const auto changed = [](std::string hex) {
        // Changes one digit and keeps the length: index 17 is the low digit of the ninth byte, so
        // a8 becomes a0.
        hex[17] = hex[17] == '0' ? '1' : '0';
        return hex;
    };
    // Besides a wrong digit, these cover 31 and 33 bytes, a doubled space with the total length
    // kept at 74, a capital in the verb, and signs where hex digits belong. Valid commands and an
    // empty line also use up the single attempt.
    const std::vector<std::function<std::string(const std::string&)>> wrongLines = {
        [&](const std::string& hex) { return "authorize " + changed(hex); },
        [](const std::string& hex) { return "authorize " + hex.substr(0, 62); },
        [](const std::string& hex) { return "authorize " + hex + "a0"; },
        [](const std::string& hex) { return "authorize  " + hex.substr(0, 63); },
        [](const std::string& hex) { return "Authorize " + hex; },
        [](const std::string& hex) { return "authorize " + hex.substr(0, 62) + "+a"; },
        [](const std::string& hex) { return "authorize " + hex.substr(0, 62) + "-0"; },
        [](const std::string&) { return std::string("snapshot"); },
        [](const std::string&) { return std::string("quit"); },
        [](const std::string&) { return std::string(); },
    };
    for (const auto& wrong : wrongLines) {
        Harness h;
        const std::string line = wrong(h.hexToken());
        EXPECT_EQ(h.send(line), reply("ERROR authorization-failed", true)) << line;
        // Even the right token is refused now, because the failed attempt ended the session for
        // good.
        EXPECT_EQ(h.send("authorize " + h.hexToken()), reply("ERROR terminated", true)) << line;
        EXPECT_EQ(h.send("snapshot"), reply("ERROR terminated", true)) << line;
    }
}

TEST(M0LocalControlSession, LineTimeAndCountBounds) {
    {
        // 256 bytes pass (as an authorization attempt), 257 end the session even before it.
        Harness h;
        // The length is checked before authorization: this unauthorized line gets the bound error,
        // while 256 bytes get the authorization error.
        EXPECT_EQ(h.send(std::string(257, 'a')), reply("ERROR input-bound-exceeded", true));
        EXPECT_EQ(h.send("authorize " + h.hexToken()), reply("ERROR terminated", true));
        Harness g;
        EXPECT_EQ(g.send(std::string(256, 'a')), reply("ERROR authorization-failed", true));
    }
    {
        // Multibyte characters count their UTF-8 bytes: 86 three-byte characters are 258 bytes.
        Harness h;
        h.authorize();
        std::string line;
        for (int i = 0; i < 85; ++i) {
            line += "\xE2\x82\xAC";
        }
        // 85 characters of three bytes plus one more byte make exactly 256, so the line gets as
        // far as command lookup and is refused there without ending the session.
        EXPECT_EQ(h.send(line + "a"), reply("ERROR command-not-allowlisted"));
        EXPECT_EQ(h.send(line + "\xE2\x82\xAC"), reply("ERROR input-bound-exceeded", true));
    }
    {
        // 64 lines with the authorization; the 65th ends the session whatever it says.
        Harness h;
        h.authorize();
        for (int i = 0; i < 63; ++i) {
            EXPECT_EQ(h.send("snapshot"), reply("STATE none")) << i;
        }
        // Authorization plus 63 snapshots used up the 64 lines, so even quit gets the bound error
        // in place of its usual OK.
        EXPECT_EQ(h.send("quit"), reply("ERROR session-bound-exceeded", true));
        EXPECT_EQ(h.send("snapshot"), reply("ERROR terminated", true));
    }
    {
        // Exactly 30 minutes passes; one nanosecond more does not.
        Harness h;
        h.authorize();
        // The clock has not moved since the harness was built, so creation and authorization share
        // one reading and the limit is reached exactly here.
        h.clock->advance(1'800'000'000'000);
        EXPECT_EQ(h.send("snapshot"), reply("STATE none"));
        h.clock->advance(1);
        EXPECT_EQ(h.send("snapshot"), reply("ERROR session-bound-exceeded", true));
    }
    {
        // A clock that went backwards, before or after authorization.
        Harness h;
        h.clock->advance(10);
        h.authorize();
        // This is 5 ns before the reading at authorization but still 5 ns after the one at
        // creation, so comparing with the session's start alone would not notice the step back.
        h.clock->set(5'000'000'005);
        EXPECT_EQ(h.send("snapshot"), reply("ERROR session-bound-exceeded", true));
        Harness g;
        // Far below the starting 5'000'000'000, so the correct token is refused because of the
        // clock, before it can count.
        g.clock->set(1);
        EXPECT_EQ(g.send("authorize " + g.hexToken()), reply("ERROR session-bound-exceeded", true));
    }
}

TEST(M0LocalControlSession, CommandsBeforeAnyScenario) {
    Harness h;
    h.authorize();
    // Known commands that need a runner get their own error, distinct from an unknown command, and
    // the session stays open after each.
    for (const char* line : {"perform-operation-1", "perform-operation-2", "confirm-qpin-shown", "confirm-no-qpin-prompt",
                             "confirm-token-consent-cancelled", "confirm-qpin-cancelled",
                             "confirm-card-removed-before-signing", "confirm-card-removed-during-signing"}) {
        EXPECT_EQ(h.send(line), reply("ERROR no-scenario-prepared")) << line;
    }
    // Commands match exactly: a trailing or leading space, or other letter case, makes them
    // unknown.
    for (const char* line : {"snapshot ", "SNAPSHOT", " snapshot", "prepare-qpin-authentication-failure", "help",
                             "perform-operation-3"}) {
        EXPECT_EQ(h.send(line), reply("ERROR command-not-allowlisted")) << line;
    }
    EXPECT_EQ(h.send("snapshot"), reply("STATE none"));
    EXPECT_EQ(h.send("quit"), reply("OK terminated", true));
    EXPECT_EQ(h.send("snapshot"), reply("ERROR terminated", true));
}

TEST(M0LocalControlSession, PreparationNeedsExactlyOneSigningIdentity) {
    // An identity counts as signing by "Non Repudiation" or "Content Commitment"; "Digital
    // Signature" alone does not qualify. An empty `chosen` means the scenarios must not have been
    // asked at all.
    const struct {
        std::string name;
        std::vector<TokenIdentityMetadata> identities;
        bool listingFails;
        std::string expected;
        std::string chosen;
    } cases[] = {
        {"no identity", {}, false, "ERROR unique-signing-identity-required", ""},
        {"two with non-repudiation", {identity("AA", {"Non Repudiation"}), identity("BB", {"Non Repudiation"})}, false,
         "ERROR unique-signing-identity-required", ""},
        {"only digital signature", {identity("AA", {"Digital Signature"})}, false, "ERROR unique-signing-identity-required", ""},
        {"one among others", {identity("AA", {"Digital Signature"}), identity("BB", {"Content Commitment"}), identity("CC", {})},
         false, "STATE scenario=qpin-cancellation state=awaitingFirstConfirmation verified=0 outcomes=none "
                "transitions=0:0:prepared:awaitingFirstConfirmation",
         "BB"},
        {"listing fails", {}, true, "ERROR preparation-failed", ""},
    };
    for (const auto& c : cases) {
        Harness h;
        h.identities->identities = c.identities;
        h.identities->fails = c.listingFails;
        h.authorize();
        EXPECT_EQ(h.send("prepare-qpin-cancellation"), reply(c.expected)) << c.name;
        if (!c.chosen.empty()) {
            ASSERT_EQ(h.scenarios->asked.size(), 1U);
            // Only BB carries a qualifying usage, so its fingerprint must arrive in the hints,
            // wherever it stands in the list.
            EXPECT_EQ(h.scenarios->asked[0], std::pair(M0CardScenario::qpinCancellation, c.chosen));
            EXPECT_EQ(h.scenarios->algorithms[0], CardProbeSignatureAlgorithm::rsaPSSSHA512);
        } else {
            EXPECT_TRUE(h.scenarios->asked.empty()) << c.name;
        }
    }
    Harness h;
    h.scenarios->fails = true;
    h.authorize();
    EXPECT_EQ(h.send("prepare-two-operations"), reply("ERROR preparation-failed"));
    // A failed preparation leaves no runner behind, so the state is still none.
    EXPECT_EQ(h.send("snapshot"), reply("STATE none"));
}

TEST(M0LocalControlSession, AFullTwoOperationRunAndTheNextScenario) {
    Harness h;
    h.authorize();
    const std::pair<const char*, M0CardScenario> commands[] = {
        {"prepare-two-operations", M0CardScenario::twoOperationBehavior},
        {"prepare-token-consent-cancellation", M0CardScenario::tokenConsentCancellation},
        {"prepare-qpin-cancellation", M0CardScenario::qpinCancellation},
        {"prepare-removal-before-signing", M0CardScenario::removalBeforeSigning},
        {"prepare-removal-during-signing", M0CardScenario::removalDuringSigning},
        {"prepare-token-changed", M0CardScenario::tokenChanged},
        {"prepare-middleware-unavailable", M0CardScenario::middlewareUnavailable},
    };
    EXPECT_EQ(h.send("prepare-two-operations").line,
              "STATE scenario=two-operations state=awaitingFirstConfirmation verified=0 outcomes=none "
              "transitions=0:0:prepared:awaitingFirstConfirmation");
    EXPECT_EQ(h.send("prepare-token-changed"), reply("ERROR scenario-in-progress"));
    // Operation 2 cannot come first. The refusal leaves no trace: the next accepted step is still
    // numbered 1 in the transitions below.
    EXPECT_EQ(h.send("perform-operation-2"), reply("ERROR operation-rejected"));
    // Transitions read index:milliseconds:event:state, so these 3'000'000 ns show up as the 3 in
    // "1:3:".
    h.clock->advance(3'000'000);
    EXPECT_EQ(h.send("perform-operation-1").line,
              "STATE scenario=two-operations state=awaitingLocalObservation verified=1 outcomes=verified-operation-1 "
              "transitions=0:0:prepared:awaitingFirstConfirmation,1:3:separateConfirmationAccepted:performingFirstOperation,"
              "2:3:privateKeyOperationStarted:performingFirstOperation,3:3:immediateVerificationCompleted:performingFirstOperation,"
              "4:3:outcomeRecorded:performingFirstOperation,5:3:localObservationRequired:awaitingLocalObservation");
    // A verified operation waits for word on whether the prompt appeared. A cancellation does not
    // fit, and refusing it keeps the runner waiting for a valid observation.
    EXPECT_EQ(h.send("confirm-qpin-cancelled"), reply("ERROR observation-rejected"));
    EXPECT_TRUE(h.send("confirm-qpin-shown").line.starts_with("STATE scenario=two-operations state=awaitingSecondConfirmation "));
    EXPECT_TRUE(h.send("perform-operation-2").line.starts_with("STATE scenario=two-operations state=awaitingLocalObservation "));
    const auto done = h.send("confirm-no-qpin-prompt").line;
    EXPECT_NE(done.find(" state=completed verified=2 outcomes=verified-operation-1,qpin-prompt-operation-1,"
                        "verified-operation-2,no-qpin-prompt-operation-2 transitions="),
              std::string::npos)
        << done;
    EXPECT_NE(done.find(",13:3:runCompleted:completed"), std::string::npos) << done;
    // Taking a snapshot adds no transition, so it repeats the last reply exactly.
    EXPECT_EQ(done, h.send("snapshot").line);
    EXPECT_EQ(h.send("perform-operation-1"), reply("ERROR operation-rejected"));
    // A finished runner makes room for the next scenario; each command names its own.
    for (std::size_t i = 1; i < std::size(commands); ++i) {
        const auto line = h.send(commands[i].first).line;
        EXPECT_TRUE(line.starts_with("STATE scenario=" + std::string(scenarioCode(commands[i].second)) + " ")) << line;
        // Set after the runner was prepared, which works because the performer is shared. The
        // thrown error ends the runner as failed, and that lets the next prepare command through.
        h.scenarios->performer->answer = [](CardSignatureProbeOperation) -> M0CardScenarioOperationResult {
            throw M0CardScenarioOperationError(M0CardScenarioOperationError::Case::operationFailed);
        };
        EXPECT_NE(h.send("perform-operation-1").line.find("state=failed"), std::string::npos);
    }
}

// Reads the pipe's read end to its end.
std::string drained(int descriptor) {
    std::string text;
    char chunk[256];
    // Stops at end of file or on an error. End of file comes only when each copy of the write end
    // is closed, so the parent must close its own before calling this.
    for (ssize_t n; (n = ::read(descriptor, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(descriptor);
    return text;
}

// The client reads the protocol's lines and nothing else: text printed before the output was
// taken, still in the C library's buffer, goes to standard error. In a child, whose standard
// output and error are pipes.
TEST(M0LocalControlOutputTest, TextPrintedBeforeGoesToStandardErrorNotToTheClient) {
    int output[2];
    int errors[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(errors), 0);
    // Empties the parent's buffers before the fork; otherwise the child would inherit pending test
    // output and print it into the pipes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(errors[1], STDERR_FILENO) < 0) {
            ::_exit(2);
        }
        ::close(output[0]);
        ::close(output[1]);
        ::close(errors[0]);
        ::close(errors[1]);
        // Without a line end and without a flush, this text is still in the stdio buffer when the
        // output is taken, which is the case under test.
        std::fputs("a banner without its line end", stdout);
        const int protocol = M0LocalControlOutput::take();
        // Writes straight to the returned descriptor, past stdio; 14 is the byte count of the line
        // with its newline.
        const bool written = ::write(protocol, "OK terminated\n", 14) == 14;
        std::fputs(" and a later notice\n", stdout);
        // Needed because _exit does not flush stdio, so the later notice would be lost.
        std::fflush(stdout);
        ::_exit(written ? 0 : 3);
    }
    ::close(output[1]);
    ::close(errors[1]);
    // Reading one pipe to its end before the other works because the child's texts are far too
    // short to fill a pipe and block it.
    const std::string client = drained(output[0]);
    const std::string aside = drained(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 2 means the pipes could not be put in place and 3 means the protocol line was not written
    // whole.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(client, "OK terminated\n");
    EXPECT_EQ(aside, "a banner without its line end and a later notice\n");
}

} // namespace
} // namespace tesk
