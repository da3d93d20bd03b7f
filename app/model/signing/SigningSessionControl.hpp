#pragma once

// What the document window needs of a signing session.

#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "app/model/kit/OpenDocument.hpp"

#include <cstddef>
#include <functional>

namespace tesk::app {

enum class SigningSessionStage { idle, preparing, reviewing, signing, completed, failed };

// What the shell needs of a signing session.
class SigningSessionControl {
public:
    virtual ~SigningSessionControl() = default;
    virtual SigningSessionStage signingStage() const = 0;
    // Whether a signature has been verified.
    virtual bool hasResults() const = 0;
    // How many signatures have been verified.
    virtual std::size_t resultCount() const = 0;
    // How many signatures the plan holds.
    virtual std::size_t plannedSignatureCount() const = 0;
    // A signature the card made that waits for its time stamp: made, but in no file yet.
    virtual bool holdsSignatureAwaitingTimestamp() const = 0;
    // The card is making a signature (from the moment it is asked for the value, past its PIN)
    // or has made one, and the session is finishing it (time stamp, long-term evidence, the check
    // of the signed file): in no file yet, and not to be stopped. True from the moment the card's
    // call begins, on the signing thread; observers are told once that reaches the main thread.
    virtual bool isFinishingSignature() const = 0;
    // An operation of the session is under way: preparing, signing, finishing a signature.
    virtual bool isAtWork() const = 0;
    // Told on the main thread after every change of what the six above read.
    [[nodiscard]] virtual Subscription observeProgress(std::function<void()> observer) = 0;
    // Called on the main thread when every job of the plan has completed.
    virtual void setOnPlanCompleted(std::function<void()> hook) = 0;
    // Cancels the session's running work and discards its signature plan.
    virtual MainTask<> discard() = 0;
    // The signed document; throws what the signature plan refuses with.
    virtual MainTask<SignedDocumentBytes> completedDocument() = 0;
    // What has been signed so far; refused unless the user acknowledged it is partial.
    virtual MainTask<SignedDocumentBytes> exportPartialResult(bool acknowledgesPartialResult) = 0;
};

} // namespace tesk::app
