#pragma once

// What the signing review screen shows of a running session: the header with its status line
// and "Back to plan", the main area (recovery, review card, progress or completion), and the
// footer with the warning, the card note and its buttons.

#include "app/model/signing/SigningSessionModel.hpp"
#include "support/DocumentPublisher.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

struct SigningReviewScreen {
    enum class Main { recovery, review, progress, completed };
    enum class Primary { none, prepare, confirm, close };

    std::string title;      // "Signature 2 of 3"
    std::string statusLine;
    bool offersBackToPlan = false;

    Main main = Main::progress;
    // What the main area says: the status line, but between two signatures (which the status line
    // names) the level of the one made, and that it carries no trusted time when it was kept
    // without the time stamp it asked for.
    std::string progressText;
    std::string progressAccessibleLabel; // "Signature 2 of 3. " and the text above
    std::optional<std::string> cardAtWorkNote;
    // The spinner turns: work runs, nothing waits for the person.
    bool working = false;
    std::string completedText; // "3 of 3 signatures made"
    // The review's "Before you sign": the plan's warnings, then what the document's review asks
    // the person to check, so that a review passed in a hurry is read again at the consent.
    std::vector<std::string> beforeYouSign;
    // The line beside the confirmation that leads to them while they are not all in sight
    // ("Before you sign: 3 warnings"); empty without them.
    std::string beforeYouSignLink;

    std::optional<std::string> staleWarning;
    // Who asks for the PIN: the card's software, never this program.
    std::optional<std::string> pinNote;
    bool offersCancel = false;
    bool cancelEnabled = false;
    std::string cancelHelp;
    // Between two signatures: "Stop and save…" saves what is made and leaves the plan.
    bool offersStopAndSave = false;
    Primary primary = Primary::none;
    std::string primaryTitle;
    bool primaryEnabled = false;
};

// min(jobCount, results + 1): never past the total once every signature is made.
long long currentSignatureNumber(const SigningSessionModel& session);
// `madeSignaturesSaved`: every verified signature is in the last saved file.
std::string signingStatusLine(const SigningSessionModel& session, bool madeSignaturesSaved = false);
SigningReviewScreen signingReviewScreen(const SigningSessionModel& session, bool madeSignaturesSaved = false);
// What "Stop and save" says once its partial file is saved: how many of the planned signatures
// it holds, and its name and folder.
std::string partialFileSavedText(long long made, long long planned, const PublishedDocument& saved);
// "3 of 3 signatures made".
std::string signaturesMadeText(long long total);

} // namespace tesk::app
