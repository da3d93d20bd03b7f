/*
 * Words the failures of a signature value provider for the user. Reasons the user can tell apart
 * get a sentence of their own, and the rest fall through to a general one.
 */
#include "signing/act/SignatureValueProviderError.hpp"

#include "support/TeskLocalization.hpp"

namespace tesk {

std::string SignatureValueProviderError::userMessage() const {
    using R = Reason;
    switch (reason) {
    case R::signingIdentityUnavailable:
        return teskLocalizedString("The card or identity you selected is not available. Nothing was signed.");
    case R::signingIdentityChanged:
    case R::ambiguousSigningIdentity:
        return teskLocalizedString("The identity available now is not the one you selected. Nothing was signed.");
    case R::tokenAccessDenied:
        return teskLocalizedString("Access to the card was refused by the system. Nothing was signed.");
    case R::middlewareUnavailable:
        return teskLocalizedString("The card middleware is not available. Nothing was signed.");
    // These three leave the switch for the general sentence, so only the raw value keeps them
    // apart.
    case R::signingIdentityUnreadable:
    case R::keyOperationFailed:
    case R::signatureValueOutOfBounds:
        break;
    }
    return teskLocalizedString("The card could not complete the signature. Nothing was signed.");
}

} // namespace tesk
