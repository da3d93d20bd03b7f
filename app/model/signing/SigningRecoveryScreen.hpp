#pragma once

// What the recovery screen shows while a plan stands still: what stopped, what has been signed,
// and the ways on that apply, the two that need an acknowledgement enabled only once it is given.

#include "app/model/signing/SigningSessionModel.hpp"
#include "support/DocumentPublisher.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

struct SigningRecoveryScreen {
    std::string heading;     // "Signature 2 of 3 stopped"
    std::string explanation; // the job's summary, or why the time stamp is missing
    // One account: the verified signatures, the one the card made that waits for its time stamp,
    // whether the verified ones are in a file, and what was not made at all.
    std::vector<std::string> signedRows;
    std::optional<std::string> waitingRow;
    std::optional<std::string> unsavedText;
    bool showsNothingSigned = false;
    std::optional<std::string> notMadeText;
    bool offersTimestampChoices = false;
    // While the session works on a choice (asking the authority again), the choices made to the
    // session would do nothing: they are shown disabled. Saving what is signed, and discarding
    // everything, wait for the work (the window asks once it has ended).
    bool choicesEnabled = true;
    bool keepWithoutTimestampEnabled = false;
    bool offersPartialResult = false;
    std::string partialResultSummary;
    bool savePartialEnabled = false;
    std::optional<std::string> savedAsText;
    bool offersRetryJob = false;
};

// Nothing while the session holds no interruption. `verifiedSaved`: every verified signature is
// in the last saved file.
std::optional<SigningRecoveryScreen> signingRecoveryScreen(const SigningSessionModel& session,
                                                           const std::optional<PublishedDocument>& published, bool isPublishing,
                                                           bool acknowledgedPartialResult, bool acknowledgedTrustedTimeAbsent,
                                                           bool verifiedSaved = false,
                                                           const std::optional<std::filesystem::path>& openedDocument = std::nullopt);

// "2 of 3 planned signatures were not made", agreeing with both numbers.
std::string signaturesNotMadeText(long long notMade, long long total);

} // namespace tesk::app
