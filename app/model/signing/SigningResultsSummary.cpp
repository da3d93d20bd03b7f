/*
 * Builds the plain-text summary of a session's signatures for copying. A header gives the count
 * made against the count planned, then each result adds an empty line, its number and its indented
 * details. It shares profileTitle, expectedLevelText and the time format with the result cards, so
 * both word the same facts alike.
 */
#include "app/model/signing/SigningResultsSummary.hpp"

#include "app/model/signing/SigningResultScreen.hpp"
#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"

namespace tesk::app {

std::string signingResultsSummary(const std::vector<SignatureJobResult>& results, long long jobCount) {
    const auto count = static_cast<long long>(results.size());
    // The planned count picks the singular or plural, since the noun follows it: 1 of 3 uses the
    // plural form, 1 of 1 the singular.
    std::string text = uiPluralWithKey("result-summary.header", jobCount, "Tesk — %lld of %lld planned signature made",
                                       "Tesk — %lld of %lld planned signatures made", {count, jobCount});
    // Puts the line feed in front of each line, which is why the finished text ends without one.
    const auto detail = [&text](std::string line) { text += "\n  " + line; };
    long long number = 0;
    for (const auto& result : results) {
        text += "\n\n" + uiTextWithKey("result-summary.signature-number", "Signature %lld of %lld", {++number, jobCount});
        detail(uiTextWithKey("result-summary.field", "Field: %@", {result.partialFieldName}));
        detail(uiTextWithKey("result-summary.revision", "Revision: %lld", {static_cast<long long>(result.revisionIndex)}));
        // Names only the level reached; unlike the card's levelText, it does not mention a
        // different level that was requested.
        detail(uiTextWithKey("result-summary.level", "Level: %@", {profileTitle(result.profile)}));
        const std::string capacity = result.claimedCapacity ? result.claimedCapacity->normalizedValue()
                                                            : uiTextWithKey("result-summary.no-capacity", "none");
        detail(uiTextWithKey("result-summary.claimed-capacity", "Claimed capacity: %@", {capacity}));
        detail(uiTextWithKey("result-summary.claimed-time", "Claimed time: %@",
                             {instantText(result.claimedSigningTime)}));
        if (result.signatureTimestamp) {
            detail(uiTextWithKey("result-summary.time-stamp", "Time stamp: %@",
                                 {instantText(result.signatureTimestamp->genTime)}));
            detail(uiTextWithKey("result-summary.time-stamp-authority", "Time-stamp authority: %@",
                                 {uiText("Valid, and issued by the authority you chose")}));
        }
        detail(uiTextWithKey("result-summary.self-verification", "Self-verification: passed"));
        detail(SigningResultCardContent::expectedLevelText(result.eligibility ? std::optional(result.eligibility->state) : std::nullopt));
    }
    return text;
}

} // namespace tesk::app
