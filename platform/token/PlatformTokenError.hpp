#pragma once

// The failures of the card layer (PKCS#11 modules and the PIN dialog).

#include "platform/TeskDiagnostics.hpp" // diagnosticFields() returns its field type
#include "platform/TeskError.hpp"

#include <cstdint>
#include <string>

namespace tesk {

enum class PlatformTokenErrorReason {
    moduleUnavailable,    // the module cannot be loaded or initialised
    tokenAbsent,          // the token or key went away, or its slot no longer answers
    loginRequired,        // an object or operation needs a login that the call must not make
    authenticationFailed, // the PIN was refused
    pinLocked,            // the card's PIN is locked: no dialog is shown
    pinEntryCancelled,    // the user cancelled the PIN dialog
    pinEntryFailed,       // the PIN dialog broke the protocol or was not answered in time
    pinEntryNotShown,     // no PIN dialog could show itself (`program` the first that could not, `package` what it needs)
    pinEntryMissing,      // none of the PIN dialog programs is installed (`program` names the first)
    pinEntryEmpty,        // the PIN dialog answered with an empty PIN, which is never sent to the card
    unsupported,          // the key cannot do what was asked
    signatureOutOfBounds, // the card's signature is empty or longer than any real one
    callFailed,           // any other PKCS#11 return value
};

constexpr auto teskRawValueTable(PlatformTokenErrorReason) {
    using R = PlatformTokenErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::moduleUnavailable, "token-module-unavailable"},
        {R::tokenAbsent, "token-absent"},
        {R::loginRequired, "token-login-required"},
        {R::authenticationFailed, "token-authentication-failed"},
        {R::pinLocked, "token-pin-locked"},
        {R::pinEntryCancelled, "token-pin-entry-cancelled"},
        {R::pinEntryFailed, "token-pin-entry-failed"},
        {R::pinEntryNotShown, "token-pin-entry-not-shown"},
        {R::pinEntryMissing, "token-pin-entry-missing"},
        {R::pinEntryEmpty, "token-pin-entry-empty"},
        {R::unsupported, "token-unsupported"},
        {R::signatureOutOfBounds, "token-signature-out-of-bounds"},
        {R::callFailed, "token-call-failed"},
    });
}

// What a card says of its PIN's remaining tries after refusing one.
enum class PlatformTokenPinTries {
    notSaid, // no count reported
    few,     // CKF_USER_PIN_COUNT_LOW: a few tries before the PIN locks
    last,    // CKF_USER_PIN_FINAL_TRY: one more wrong PIN locks it
};

class PlatformTokenError final : public TeskReasonError<PlatformTokenErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = PlatformTokenErrorReason;

    explicit PlatformTokenError(Reason reason, std::uint64_t returnValue = 0)
        : TeskReasonError(reason), returnValue(returnValue) {}
    // pinEntryMissing: the PIN dialog program that was looked for first.
    static PlatformTokenError missingPinEntry(std::string program);
    // pinEntryNotShown: the program that could not show its dialog (none: no program fits the
    // session) and the package that would let it show here, when one is known.
    static PlatformTokenError pinEntryNotShown(std::string program, std::string package);
    // authenticationFailed with what the card then said of its PIN's tries. Without a return
    // value: the reason and the tries say all the user needs.
    static PlatformTokenError pinRefused(PlatformTokenPinTries tries);
    // pinLocked by the PIN just entered, which the card refused.
    static PlatformTokenError pinLockedByThisEntry();

    std::string userMessage() const override;

    friend bool operator==(const PlatformTokenError& a, const PlatformTokenError& b) {
        return a.reason == b.reason && a.returnValue == b.returnValue && a.program == b.program && a.package == b.package &&
               a.triesLeft == b.triesLeft && a.lockedByThisEntry == b.lockedByThisEntry;
    }

    // The PKCS#11 return value (CK_RV) where one caused the failure, else 0.
    std::uint64_t returnValue;
    // The missing PIN dialog program (pinEntryMissing) or the one that could not show
    // (pinEntryNotShown), else empty.
    std::string program;
    // pinEntryNotShown: the package to install so that the dialog can show, else empty.
    std::string package;
    // authenticationFailed: the tries the card reported left after refusing the PIN.
    PlatformTokenPinTries triesLeft = PlatformTokenPinTries::notSaid;
    // pinLocked: the card refused the PIN just entered and locked its PIN.
    bool lockedByThisEntry = false;
};

// A PKCS#11 return value as the user sees it: "PKCS#11 error 0x5".
std::string platformTokenReturnValueText(std::uint64_t returnValue);

// The return values after which the card layer counts the slot's token as gone (tokenAbsent):
// the card was pulled or no longer answers.
bool platformTokenReturnValueMeansTokenAbsent(std::uint64_t returnValue);

} // namespace tesk
