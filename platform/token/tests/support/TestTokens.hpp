#pragma once

// The SoftHSM2 test cards, reached through the test wrapper module: each test process gets
// its own copy of the tokens, and the wrapper hides and shows them as a reader would.

#include "platform/token/PlatformTokenModule.hpp"

#include <filesystem>
#include <memory>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::testing {

inline constexpr const char* testTokenPin = "123456";

class TestTokens {
public:
    // Once per process: copies the tokens and points SoftHSM2 at them. Every call shows only
    // "Tesk A" afterwards, with no protected path, every mechanism, a pinentry that answers,
    // and zero counts.
    static void prepare();

    // The card layer over the wrapper module with the test pinentry.
    static PlatformTokenConfiguration configuration();
    // One such card for the whole test process.
    static std::shared_ptr<const PlatformTokenModule> card();
    // A card over another module path, otherwise configured as card().
    static std::shared_ptr<const PlatformTokenModule> cardWithModule(const std::string& modulePath);

    static void showOnly(std::initializer_list<std::string> labels);
    static void setHidden(const std::string& label, bool hidden);
    static void setProtectedPath(const std::string& label, bool on);
    static void removeOnNextFind(const std::string& label);
    // The reader slot of card `from` holds card `to` from now on (until prepare()).
    static void swapCard(const std::string& from, const std::string& to);
    // Every slot stops offering this PKCS#11 mechanism, until prepare().
    static void hideMechanism(unsigned long mechanism);
    // What C_Sign answers from now on (until prepare()): the card's own value, a cancelled card
    // dialog (CKR_FUNCTION_CANCELED), an empty value, 1025 bytes, the card's value with its last
    // bit flipped, a length of 0 when asked for it, 4097 bytes, or 1024 bytes.
    enum class SignFault { none, cancelled, empty, oversized, flippedBit, noLength, beyondAnyCard, kilobyte };
    // The PIN state the card reports from now on (until prepare()): CKF_USER_PIN_COUNT_LOW,
    // CKF_USER_PIN_FINAL_TRY (with COUNT_LOW, as cards report it) or CKF_USER_PIN_LOCKED. Its
    // PIN still works; a wrong PIN on the final try makes it report CKF_USER_PIN_LOCKED.
    enum class PinState { fine, countLow, finalTry, locked };
    static void reportPinState(const std::string& label, PinState state);
    static void spoilSignatures(SignFault fault);
    // While on (until off or prepare()), the card keeps each signature value it made in its
    // C_Sign call instead of answering, as a slow card does; off answers every one waiting.
    static void holdSignatures(bool on);
    // Returns once a C_Sign call has signed and keeps its answer.
    static void waitForHeldSignature();
    // The mechanism of the last C_SignInit.
    static unsigned long lastSignMechanism();
    // The value the card's last C_Sign handed back (after any spoiling).
    static std::vector<std::uint8_t> lastSignature();
    static unsigned long calls(const char* function);
    static void resetCalls();

    // "answer" with the test PIN, "answer-wrong", "answer-empty" (OK on an empty field), "cancel",
    // "silent", "garbage" or "wait" (answers once releasePinDialog() is called).
    static void pinentry(const std::string& mode);
    // The number of pinentry runs since the last call of pinentry().
    static int pinentryRuns();
    // The process id of a "wait" pinentry that is waiting for its answer.
    static std::optional<int> waitingPinDialog();
    static void releasePinDialog();
    // The commands the pinentry received since the last call of pinentry(), one per line.
    static std::vector<std::string> pinentryTranscript();

    // openssl pkeyutl, the independent verifier, accepts `signature` over `digest` with the
    // public key of the fixture certificate `certificate` and the given -pkeyopt options.
    static bool opensslVerifies(const std::string& certificate, const std::vector<std::uint8_t>& digest,
                                const std::vector<std::uint8_t>& signature, const std::string& options);

    static std::filesystem::path fixture();
    static std::string wrapperModulePath();
    static std::string failingModulePath();
    static std::string pinentryPath();
};

} // namespace tesk::testing
