#include "app/model/signing/SigningRecoveryScreen.hpp"

#include "app/model/signing/SigningResultScreen.hpp"
#include "app/model/kit/UiText.hpp"

namespace tesk::app {

std::string signaturesNotMadeText(long long notMade, long long total) {
    // The verb agrees with the signatures not made, the noun with the plan: a plan of one has
    // its own entry.
    if (total == 1) {
        return uiTextWithKey("signing-review.only-planned-signature-not-made", "%lld of %lld planned signature was not made",
                             {notMade, total});
    }
    return uiPluralWithKey("signing-review.planned-signatures-not-made", notMade, "%lld of %lld planned signatures was not made",
                           "%lld of %lld planned signatures were not made", {notMade, total});
}

std::optional<SigningRecoveryScreen> signingRecoveryScreen(const SigningSessionModel& session,
                                                           const std::optional<PublishedDocument>& published, bool isPublishing,
                                                           bool acknowledgedPartialResult, bool acknowledgedTrustedTimeAbsent,
                                                           bool verifiedSaved,
                                                           const std::optional<std::filesystem::path>& openedDocument) {
    const auto& interruption = session.interruption.get();
    if (!interruption) {
        return std::nullopt;
    }
    const bool timestamp = interruption->kind == SigningInterruption::Kind::timestamp;
    const auto& results = session.results.get();
    const long long made = static_cast<long long>(results.size());
    SigningRecoveryScreen screen;
    screen.heading = uiTextWithKey("signing-re.signature-of-stopped", "Signature %lld of %lld stopped",
                                   {static_cast<long long>(interruption->jobNumber), static_cast<long long>(session.jobCount)});
    // Without its time stamp the signature is neither verified nor in the document yet.
    screen.explanation = timestamp ? uiText("The card made this signature, but the time-stamp authority did not give it a time "
                                            "stamp. Until it has one, or you keep it without, it is in no file.")
                                   : interruption->summary;
    for (long long i = 0; i < made; ++i) {
        const auto& result = results[static_cast<std::size_t>(i)];
        // In the interface language, as the rest of the row: English words in a Czech row read as a fault.
        const std::string capacity =
            result.claimedCapacity ? result.claimedCapacity->normalizedValue() : uiText("no capacity claimed");
        screen.signedRows.push_back(uiTextWithKey("signing-review.completed-signature", "Signature %lld: %@, %@, verified",
                                                  {i + 1, capacity, profileTitle(result.profile)}));
    }
    if (timestamp) {
        screen.waitingRow = uiTextWithKey("signing-re.signature-waits-for-time-stamp",
                                          "Signature %lld: made by the card, waiting for its time stamp, in no file yet",
                                          {static_cast<long long>(interruption->jobNumber)});
    }
    if (made > 0 && !verifiedSaved) {
        screen.unsavedText = made == 1 ? uiText("The verified signature is not saved in any file yet.")
                                       : uiText("The verified signatures are not saved in any file yet.");
    }
    screen.showsNothingSigned = made == 0 && !timestamp;
    // The signature that waits was made by the card: it is not counted as not made.
    const long long notMade = static_cast<long long>(session.jobCount) - made - (timestamp ? 1 : 0);
    if (notMade >= 1) {
        screen.notMadeText = signaturesNotMadeText(notMade, session.jobCount);
    }
    screen.offersTimestampChoices = timestamp;
    screen.choicesEnabled = !session.isBusy();
    screen.keepWithoutTimestampEnabled = timestamp && acknowledgedTrustedTimeAbsent && screen.choicesEnabled;
    screen.offersPartialResult = made > 0;
    if (screen.offersPartialResult) {
        screen.partialResultSummary = session.partialResultSummary();
        screen.savePartialEnabled = acknowledgedPartialResult && !isPublishing;
        if (published) {
            screen.savedAsText = savedAsText(*published, openedDocument);
        }
    }
    // Not where the same answer is certain: the way on is the plan.
    screen.offersRetryJob = !timestamp && interruption->mayRetry;
    return screen;
}

} // namespace tesk::app
