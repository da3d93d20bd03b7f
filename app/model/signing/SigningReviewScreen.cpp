#include "app/model/signing/SigningReviewScreen.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/model/signing/SigningResultScreen.hpp"

#include <algorithm>

namespace tesk::app {

using StageKind = SigningSessionStage;

long long currentSignatureNumber(const SigningSessionModel& session) {
    return std::min<long long>(session.jobCount, static_cast<long long>(session.results->size()) + 1);
}

std::string signingStatusLine(const SigningSessionModel& session, bool madeSignaturesSaved) {
    const StageKind stage = session.stage->kind;
    // A plan that stands still says so, as its recovery screen does; asking the authority again
    // involves no card.
    if (const auto& interruption = session.interruption.get(); interruption && stage != StageKind::reviewing) {
        if (stage == StageKind::signing && interruption->kind == SigningInterruption::Kind::timestamp) {
            return uiText("Asking the time-stamp authority again…");
        }
        if (stage != StageKind::preparing && stage != StageKind::signing) {
            return uiText("This plan stopped.");
        }
    }
    // The last step's title only while work runs: a plan that stopped or waits for the person
    // says so, not what it did last.
    if (session.progress.get() && (stage == StageKind::preparing || stage == StageKind::signing)) {
        return title(session.progress.get()->stage);
    }
    const long long made = static_cast<long long>(session.results->size());
    switch (stage) {
    case StageKind::idle:
        // Between two signatures: the last one is made, and whether it is in a file yet.
        if (made > 0 && made < session.jobCount) {
            return madeSignaturesSaved
                       ? uiTextWithKey("signing-re.signature-made-and-saved", "Signature %lld of %lld is made, verified and saved.",
                                       {made, static_cast<long long>(session.jobCount)})
                       : uiTextWithKey("signing-re.signature-made-not-saved",
                                       "Signature %lld of %lld is made and verified. It is not saved in any file yet.",
                                       {made, static_cast<long long>(session.jobCount)});
        }
        return uiText("Ready to prepare the next signature.");
    case StageKind::preparing: return uiText("Preparing…");
    case StageKind::reviewing: return uiText("Check the values below before you confirm.");
    case StageKind::signing: return uiText("Waiting for the card…");
    case StageKind::completed: return uiText("Every signature in this plan is made.");
    case StageKind::failed: return uiText("This plan stopped.");
    }
    return {};
}

std::string partialFileSavedText(long long made, long long planned, const PublishedDocument& saved) {
    return SigningSessionModel::partialResultText(made, planned) + " " +
           uiTextWithKey("signing-re.partial-file-saved-in", "It is saved as %@ in %@.",
                         {saved.fileName, saved.url.parent_path().string()});
}

std::string signaturesMadeText(long long total) {
    return uiPluralWithKey("signing-re.of-signatures-made", total, "%lld of %lld signature made", "%lld of %lld signatures made",
                           {total, total});
}

SigningReviewScreen signingReviewScreen(const SigningSessionModel& session, bool madeSignaturesSaved) {
    SigningReviewScreen screen;
    const StageKind stage = session.stage->kind;
    const long long current = currentSignatureNumber(session);
    const long long total = session.jobCount;
    const long long made = static_cast<long long>(session.results->size());
    const bool hasReview = session.review.get().has_value();
    const bool interrupted = session.interruption.get().has_value();

    screen.title = uiTextWithKey("signing-re.signature-of", "Signature %lld of %lld", {current, total});
    screen.statusLine = signingStatusLine(session, madeSignaturesSaved);
    // Back to the plan while nothing is made (a preparation under way goes with it), and from a
    // plan that stopped after a signature was made, once nothing runs: the window asks about
    // what is not saved first.
    const bool nothingMade = made == 0 && !session.holdsSignatureAwaitingTimestamp();
    const bool stopped = stage == StageKind::failed || interrupted;
    screen.offersBackToPlan =
        stage != StageKind::signing && stage != StageKind::completed && (nothingMade || (stopped && !session.isBusy()));

    if (interrupted) {
        screen.main = SigningReviewScreen::Main::recovery;
    } else if (hasReview) {
        screen.main = SigningReviewScreen::Main::review;
        screen.beforeYouSign = session.review.get()->warnings;
        // Only what asks for a look at the document: a finding that blocks signing never lets a
        // plan start, and one that rules out a qualified signature already shows at the review as
        // the certificate's eligibility.
        for (const ReviewFinding& finding : session.documentFindings()) {
            if (finding.severity == ReviewSeverity::warning) {
                screen.beforeYouSign.push_back(finding.summary);
            }
        }
        if (!screen.beforeYouSign.empty()) {
            const auto count = static_cast<long long>(screen.beforeYouSign.size());
            screen.beforeYouSignLink = uiPluralWithKey("signing-re.before-you-sign-count", count, "Before you sign: %lld warning",
                                                       "Before you sign: %lld warnings", {count});
        }
    } else if (stage == StageKind::completed) {
        screen.main = SigningReviewScreen::Main::completed;
        screen.completedText = signaturesMadeText(total);
    } else {
        screen.main = SigningReviewScreen::Main::progress;
        screen.progressText = screen.statusLine;
        if (stage == StageKind::idle && made > 0 && made < total) {
            const SignatureJobResult& last = session.results->back();
            screen.progressText = uiTextWithKey("signing-re.made-signature-level", "Signature %lld: %@.",
                                                {made, SigningResultCardContent::levelText(last)});
            if (!last.signatureTimestamp && last.requestedProfile != PadesSignatureProfile::baselineB) {
                screen.progressText.append(" ").append(
                    uiText("It carries no trusted time: its signing time is the one this computer claimed."));
            }
        }
        screen.progressAccessibleLabel =
            uiTextWithKey("signing-re.signature-of-2", "Signature %lld of %lld. ", {current, total}) + screen.progressText;
        screen.cardAtWorkNote = session.cardAtWorkNote();
        screen.working = session.isBusy() || stage == StageKind::preparing || stage == StageKind::signing;
    }

    screen.staleWarning = session.staleReviewReason();
    if (hasReview) {
        screen.pinNote = uiText("Your card's software or the desktop's PIN dialog asks for the PIN; Tesk never does.");
    }
    screen.offersCancel = hasReview || stage == StageKind::preparing || stage == StageKind::signing;
    screen.cancelEnabled = session.canCancel();
    screen.cancelHelp = session.cancelHelp();

    if (!interrupted) {
        switch (stage) {
        case StageKind::idle:
            if (made < total) {
                // Stopping here keeps what is made: it is saved as a partial result first.
                screen.offersStopAndSave = made > 0 && !madeSignaturesSaved;
                screen.primary = SigningReviewScreen::Primary::prepare;
                screen.primaryTitle =
                    uiTextWithKey("signing-re.prepare-signature-of", "Prepare signature %lld of %lld", {current, total});
                screen.primaryEnabled = true;
            }
            break;
        case StageKind::reviewing:
            screen.primary = SigningReviewScreen::Primary::confirm;
            screen.primaryTitle = session.confirmationTitle();
            screen.primaryEnabled = !screen.staleWarning;
            break;
        case StageKind::completed:
            screen.primary = SigningReviewScreen::Primary::close;
            screen.primaryTitle = uiText("Close");
            screen.primaryEnabled = true;
            break;
        default: break;
        }
    }
    return screen;
}

} // namespace tesk::app
