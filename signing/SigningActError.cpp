/*
 * Turns the reason of a signing act error into a localized sentence for the user. Reasons that
 * call for the same reaction share a sentence, and each sentence ends by saying that nothing was
 * signed.
 */
#include "signing/SigningActError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string SigningActError::userMessage() const {
    using R = SigningActErrorReason;
    switch (reason) {
    case R::consentRequired:
    case R::consentAlreadyGranted:
    case R::consentNotForThisSigningAct:
    case R::consentAlreadyUsed:
    case R::signingActInvalidated:
    case R::reviewedSettingsChanged:
        return teskLocalizedString("This signature needs its own confirmation. Nothing was signed.");
    case R::documentChangedAfterPreparation:
    case R::messageDigestNotOverPreparedRevision:
        return teskLocalizedString("The document changed after it was prepared for signing. Nothing was signed.");
    case R::appearanceFontUnavailable:
        return teskLocalizedString("Tesk's signature font is not available, so it cannot draw the visible signature "
                                   "you arranged. Nothing was signed.");
    // Listed without a default label, so a compiler that checks enum switches can point out a
    // reason added later. These four break out to the general sentence below.
    case R::signingIdentityNotTheApprovedOne:
    case R::leafPublicKeyUnavailable:
    case R::signatureValueNotVerified:
    case R::signatureValueOutOfBounds:
        break;
    }
    return teskLocalizedString("Tesk could not complete this signature safely. Nothing was signed.");
}

} // namespace tesk
