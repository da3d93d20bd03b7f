#include "platform/token/PlatformTokenError.hpp"

#include "platform/TeskLocalization.hpp"

#include <charconv>

namespace tesk {

std::string platformTokenReturnValueText(std::uint64_t returnValue) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, returnValue, 16).ptr;
    std::string hex(digits, end);
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return teskLocalizedStringWithKey("token.return-value", {"PKCS#11 error 0x%@", {hex}});
}

std::string PlatformTokenError::userMessage() const {
    std::string sentence;
    switch (reason) {
    case Reason::moduleUnavailable: sentence = teskLocalizedString("Token middleware is unavailable."); break;
    case Reason::tokenAbsent: sentence = teskLocalizedString("The card or its key is no longer available."); break;
    case Reason::loginRequired: sentence = teskLocalizedString("The card requires a login for this operation."); break;
    case Reason::authenticationFailed: sentence = teskLocalizedString("The card refused the PIN."); break;
    case Reason::pinEntryCancelled: sentence = teskLocalizedString("The operation was cancelled. Nothing was signed."); break;
    case Reason::pinEntryFailed:
        sentence = teskLocalizedString("No PIN dialog could be shown, so the card could not be used. Nothing was signed.");
        break;
    case Reason::unsupported: sentence = teskLocalizedString("The card's key cannot make this kind of signature."); break;
    case Reason::callFailed: sentence = teskLocalizedString("The card reported an error."); break;
    }
    if (returnValue != 0) {
        sentence += " (" + platformTokenReturnValueText(returnValue) + ")";
    }
    return sentence;
}

} // namespace tesk
