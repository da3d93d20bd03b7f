/*
 * Turns a provider failure into the text shown to the user, preferring the card layer's own
 * account when one is attached and otherwise choosing by reason.
 */
#include "signing/identity/SignatureValueProviderError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string SignatureValueProviderError::userMessage() const {
    // An attached card error decides the message alone; the switch on reason below is then not
    // reached.
    if (card) {
        // The card layer says what the card said of the PIN; that nothing was signed is said here.
        if (card->reason == PlatformTokenErrorReason::authenticationFailed) {
            return card->userMessage() + " " + teskLocalizedString("Nothing was signed.");
        }
        return card->userMessage();
    }
    switch (reason) {
    case Reason::signingIdentityUnavailable:
        return teskLocalizedString("The card or identity you selected is not available. Nothing was signed.");
    case Reason::signingIdentityChanged:
    case Reason::ambiguousSigningIdentity:
        return teskLocalizedString("The identity available now is not the one you selected. Nothing was signed.");
    case Reason::tokenAccessDenied:
        return teskLocalizedString("Access to the card was refused by the system. Nothing was signed.");
    case Reason::middlewareUnavailable:
        return teskLocalizedString("The card middleware is not available. Nothing was signed.");
    // Reasons that break out of the switch share the general closing message.
    case Reason::signingIdentityUnreadable:
    case Reason::keyOperationFailed:
    case Reason::signatureValueOutOfBounds:
        break;
    // Used only when no card error came along. Both PIN refusals read the same here, so the
    // warning about few tries left is not in this text.
    case Reason::pinNotAccepted:
    case Reason::pinNotAcceptedFewTriesLeft:
        return teskLocalizedString("The card refused the PIN.") + " " + teskLocalizedString("Nothing was signed.");
    // Without a card error, a locked PIN or a missing entry program gets only the general message.
    case Reason::pinLocked:
    case Reason::pinEntryMissing:
        break;
    case Reason::pinEntryNotShown:
        return teskLocalizedString("The PIN dialog could not be shown on this desktop. Nothing was signed.");
    case Reason::pinNotEntered:
        return teskLocalizedString("No PIN was entered, so the card was not asked to sign. Nothing was signed.");
    }
    return teskLocalizedString("The card could not complete the signature. Nothing was signed.");
}

} // namespace tesk
