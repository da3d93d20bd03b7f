#include "app/model/signing/SigningReviewScreen.hpp"

#include "app/model/kit/UiText.hpp"

#include <algorithm>

namespace tesk::app {

using StageKind = SigningSessionStage;

long long currentSignatureNumber(const SigningSessionModel& session) {
    return std::min<long long>(session.jobCount, static_cast<long long>(session.results->size()) + 1);
}

std::string signingStatusLine(const SigningSessionModel& session) {
    const StageKind stage = session.stage->kind;
    // The last step's title only while work runs: a plan that stopped or waits for the person
    // says so, not what it did last.
    if (session.progress.get() && (stage == StageKind::preparing || stage == StageKind::signing)) {
        return title(session.progress.get()->stage);
    }
    switch (stage) {
    case StageKind::idle: return uiText("Ready to prepare the next signature.");
    case StageKind::preparing: return uiText("Preparing…");
    case StageKind::reviewing: return uiText("Check the values below before you confirm.");
    case StageKind::signing: return uiText("Waiting for the card…");
    case StageKind::completed: return uiText("Every signature in this plan is made.");
    case StageKind::failed: return uiText("This plan stopped.");
    }
    return {};
}

std::string signaturesMadeText(long long total) {
    return uiPluralWithKey("signing-re.of-signatures-made", total, "%lld of %lld signature made", "%lld of %lld signatures made",
                           {total, total});
}

SigningReviewScreen signingReviewScreen(const SigningSessionModel& session) {
    SigningReviewScreen screen;
    const StageKind stage = session.stage->kind;
    const long long current = currentSignatureNumber(session);
    const long long total = session.jobCount;
    const long long made = static_cast<long long>(session.results->size());
    const bool hasReview = session.review.get().has_value();
    const bool interrupted = session.interruption.get().has_value();

    screen.title = uiTextWithKey("signing-re.signature-of", "Signature %lld of %lld", {current, total});
    screen.statusLine = signingStatusLine(session);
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
    } else if (stage == StageKind::completed) {
        screen.main = SigningReviewScreen::Main::completed;
        screen.completedText = signaturesMadeText(total);
    } else {
        screen.main = SigningReviewScreen::Main::progress;
        screen.progressAccessibleLabel =
            uiTextWithKey("signing-re.signature-of-2", "Signature %lld of %lld. ", {current, total}) + screen.statusLine;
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
