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
    authenticationFailed, // the PIN was refused or is locked
    pinEntryCancelled,    // the user cancelled the PIN dialog
    pinEntryFailed,       // no PIN dialog could be shown, or it broke the protocol
    unsupported,          // the key cannot do what was asked
    callFailed,           // any other PKCS#11 return value
};

constexpr auto teskRawValueTable(PlatformTokenErrorReason) {
    using R = PlatformTokenErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::moduleUnavailable, "token-module-unavailable"},
        {R::tokenAbsent, "token-absent"},
        {R::loginRequired, "token-login-required"},
        {R::authenticationFailed, "token-authentication-failed"},
        {R::pinEntryCancelled, "token-pin-entry-cancelled"},
        {R::pinEntryFailed, "token-pin-entry-failed"},
        {R::unsupported, "token-unsupported"},
        {R::callFailed, "token-call-failed"},
    });
}

class PlatformTokenError final : public TeskReasonError<PlatformTokenErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = PlatformTokenErrorReason;

    explicit PlatformTokenError(Reason reason, std::uint64_t returnValue = 0)
        : TeskReasonError(reason), returnValue(returnValue) {}

    std::string userMessage() const override;

    friend bool operator==(const PlatformTokenError& a, const PlatformTokenError& b) {
        return a.reason == b.reason && a.returnValue == b.returnValue;
    }

    // The PKCS#11 return value (CK_RV) where one caused the failure, else 0.
    std::uint64_t returnValue;
};

// A PKCS#11 return value as the user sees it: "PKCS#11 error 0x5".
std::string platformTokenReturnValueText(std::uint64_t returnValue);

} // namespace tesk
