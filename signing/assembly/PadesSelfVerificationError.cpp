/*
 * Maps the reason of a self-check refusal to a localized message for the user.
 */
#include "signing/assembly/PadesSelfVerificationError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string PadesSelfVerificationError::userMessage() const {
    using R = Reason;
    switch (reason) {
    // These three share one text, because the user sees only that the time stamp failed.
    case R::signatureTimestampNotVerified:
    case R::signatureTimestampNotTheOnlyUnsignedAttribute:
    case R::signatureTimestampInvalid:
        return teskLocalizedString("The time stamp on this signature could not be verified. Nothing was saved.");
    case R::signatureTimestampNotExpected:
        return teskLocalizedString(
            "A time stamp was supplied for a signature that was not approved with one. Nothing was saved.");
    // Reasons not listed above, including ones added later, get this general text.
    default:
        return teskLocalizedString(
            "Tesk could not verify the signature in the file it produced. Nothing was saved.");
    }
}

} // namespace tesk
