/*
 * Words publication errors for the user. The four time stamp and downgrade reasons each get their
 * own sentence, while the reasons about the published bytes share a general one, leaving the
 * detail to the raw value.
 */
#include "signing/act/SignaturePublicationError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string SignaturePublicationError::userMessage() const {
    using R = Reason;
    switch (reason) {
    case R::signatureTimestampRequired:
        return teskLocalizedString(
            "This signature was requested with a time stamp, which is not available yet. Nothing was saved.");
    case R::signatureTimestampNotApproved:
        return teskLocalizedString(
            "A time stamp was supplied for a signature that was not approved with one. Nothing was saved.");
    case R::downgradeNotAcknowledged:
        return teskLocalizedString(
            "Completing without the time stamp needs an explicit confirmation. Nothing was saved.");
    case R::downgradeNotApplicable:
        return teskLocalizedString("This signature was not requested with a time stamp, so there is nothing to "
                                   "complete without one. Nothing was saved.");
    case R::publishedBytesChangedOutsideContents:
    case R::publishedContentsPaddingNotZero:
    case R::publishedCmsObjectNotTheAssembledOne:
    case R::publishedSignedAttributesNotTheBytesThatWereSigned:
    case R::publishedSignatureFieldNotFound:
    case R::publishedSignatureNotTheOneThatWasPrepared:
        return teskLocalizedString("Tesk could not save this signature safely. Nothing was saved.");
    }
    // Reached only if reason holds a value outside the enumerators, since each case above returns.
    // Without it, control would run off the end of a function that must return a string.
    return teskLocalizedString("Tesk could not save this signature safely. Nothing was saved.");
}

} // namespace tesk
