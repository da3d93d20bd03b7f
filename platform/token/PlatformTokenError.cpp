/*
 * Builds the card layer's failures and turns them into sentences for the user. The factory
 * functions each pair a reason with the extra fields its sentence depends on, such as a program
 * name or the tries left. userMessage() later switches on the reason, reads those fields and picks
 * the wording, with two helpers choosing the sentences about PIN dialog programs. A non-zero
 * PKCS#11 return value is added at the end in hexadecimal, whatever the reason.
 */
#include "platform/token/PlatformTokenError.hpp"

#include "platform/TeskLocalization.hpp"

#include <charconv>

namespace tesk {

std::string platformTokenReturnValueText(std::uint64_t returnValue) {
    // A 64-bit value has at most 16 hexadecimal digits, so the conversion cannot run out of room
    // and its error code needs no check.
    char digits[20];
    // to_chars writes no terminating null, so the string must be built from the returned end
    // pointer.
    const auto end = std::to_chars(digits, digits + sizeof digits, returnValue, 16).ptr;
    std::string hex(digits, end);
    // to_chars writes lower-case digits; 160 comes out as "a0" and is shown as "A0". Zero gives
    // "0", and there is no padding.
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return teskLocalizedStringWithKey("token.return-value", {"PKCS#11 error 0x%@", {hex}});
}

// The return value stays 0, so the message ends without a PKCS#11 code.
PlatformTokenError PlatformTokenError::missingPinEntry(std::string program) {
    PlatformTokenError error(Reason::pinEntryMissing);
    error.program = std::move(program);
    return error;
}

// Either string may be empty: a package decides the sentence first, then a program, and with
// neither the message says there is nowhere to show a dialog.
PlatformTokenError PlatformTokenError::pinEntryNotShown(std::string program, std::string package) {
    PlatformTokenError error(Reason::pinEntryNotShown);
    error.program = std::move(program);
    error.package = std::move(package);
    return error;
}

PlatformTokenError PlatformTokenError::pinRefused(PlatformTokenPinTries tries) {
    PlatformTokenError error(Reason::authenticationFailed);
    error.triesLeft = tries;
    return error;
}

// The flag separates a PIN locked just now from one found locked already; an error built from the
// reason alone keeps it false and gets the other sentence.
PlatformTokenError PlatformTokenError::pinLockedByThisEntry() {
    PlatformTokenError error(Reason::pinLocked);
    error.lockedByThisEntry = true;
    return error;
}

namespace {

// Debian ships each pinentry program in a package of its name (pinentry-qt, pinentry-gnome3...).
std::string pinEntryMissingSentence(const std::string& program) {
    // A configured program may be a path: "/usr/bin/pinentry-qt" gives the name "pinentry-qt".
    // Without a slash the whole string is the name.
    const auto slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    // The prefix is 9 characters long, so something must follow it. Plain "pinentry" fails the
    // test and gets the sentence that names no package.
    if (name.starts_with("pinentry-") && name.size() > 9) {
        return teskLocalizedStringWithKey(
            "token.pin-entry-missing-package",
            {"No PIN dialog program is installed, so the card could not be used. Install the package \"%@\" and try "
             "again. Nothing was signed.",
             {name}});
    }
    // Shows the program as it was given, with its folder, since no package name could be derived.
    return teskLocalizedStringWithKey(
        "token.pin-entry-missing-program",
        {"The PIN dialog program \"%@\" is not installed, so the card could not be used. Nothing was signed.", {program}});
}

// Nothing of the card: it was never reached.
std::string pinEntryNotShownSentence(const std::string& program, const std::string& package) {
    // Tested before the program, because a package gives the user something to install; the
    // program is then left out of the sentence.
    if (!package.empty()) {
        return teskLocalizedStringWithKey(
            "token.pin-entry-not-shown-package",
            {"The PIN dialog could not be shown on this desktop. Install the package \"%@\" and try again. Nothing "
             "was signed.",
             {package}});
    }
    if (!program.empty()) {
        return teskLocalizedStringWithKey(
            "token.pin-entry-not-shown-program",
            {"The PIN dialog \"%@\" could not be shown on this desktop. Nothing was signed.", {program}});
    }
    return teskLocalizedString(
        "No PIN dialog could be shown: there is neither a desktop nor a terminal to show one on. Nothing was signed.");
}

} // namespace

std::string PlatformTokenError::userMessage() const {
    std::string sentence;
    // There is no default case: a reason added to the enum without a case here would leave the
    // sentence empty.
    switch (reason) {
    case Reason::moduleUnavailable: sentence = teskLocalizedString("Token middleware is unavailable."); break;
    case Reason::tokenAbsent: sentence = teskLocalizedString("The card or its key is no longer available."); break;
    case Reason::loginRequired: sentence = teskLocalizedString("The card requires a login for this operation."); break;
    case Reason::authenticationFailed:
        switch (triesLeft) {
        case PlatformTokenPinTries::notSaid: sentence = teskLocalizedString("The card refused the PIN."); break;
        case PlatformTokenPinTries::few:
            sentence = teskLocalizedString("The card refused the PIN. Only a few tries are left before the card locks it.");
            break;
        case PlatformTokenPinTries::last:
            sentence = teskLocalizedString("The card refused the PIN. One try is left: one more wrong PIN locks the card.");
            break;
        }
        // The breaks above leave only the inner switch; without this one, a refused PIN would fall
        // through and be reported as locked.
        break;
    case Reason::pinLocked:
        sentence = lockedByThisEntry
                       ? teskLocalizedString("The card refused the PIN and has now locked it, so the card cannot sign. "
                                             "It is usually unblocked with the card's PUK in the tools of the card's "
                                             "issuer. Nothing was signed.")
                       : teskLocalizedString("The card's PIN is locked after too many wrong entries, so the card cannot "
                                             "sign. It is usually unblocked with the card's PUK in the tools of the "
                                             "card's issuer. Nothing was signed.");
        break;
    case Reason::pinEntryCancelled: sentence = teskLocalizedString("The operation was cancelled. Nothing was signed."); break;
    case Reason::pinEntryFailed:
        sentence = teskLocalizedString("No PIN dialog could be shown, so the card could not be used. Nothing was signed.");
        break;
    case Reason::pinEntryNotShown: sentence = pinEntryNotShownSentence(program, package); break;
    case Reason::pinEntryMissing: sentence = pinEntryMissingSentence(program); break;
    case Reason::pinEntryEmpty:
        sentence = teskLocalizedString("No PIN was entered, so the card was not asked to sign. Nothing was signed.");
        break;
    case Reason::unsupported: sentence = teskLocalizedString("The card's key cannot make this kind of signature."); break;
    case Reason::signatureOutOfBounds:
        sentence = teskLocalizedString("The card returned a signature of an impossible length.");
        break;
    case Reason::callFailed: sentence = teskLocalizedString("The card reported an error."); break;
    }
    // Zero means that no PKCS#11 call caused the failure. A value of 5 adds " (PKCS#11 error 0x5)"
    // in the English text.
    if (returnValue != 0) {
        sentence += " (" + platformTokenReturnValueText(returnValue) + ")";
    }
    return sentence;
}

} // namespace tesk
