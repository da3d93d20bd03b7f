#pragma once

// The question before signatures that are in no saved file are thrown away (closing the result,
// leaving a stopped session, opening or closing the document, quitting): Save… (the default),
// Discard, Cancel. Where no signature is made yet but a plan is, the ways that drop the plan ask
// the plan's question (LeavePlanQuestion.hpp) instead. While the card's signature is being
// finished nobody can decide about it yet: the question says so and waits for the work to end.

#include "app/model/document/DocumentShellModel.hpp"


#include <functional>

class QMessageBox;
class QWidget;

namespace tesk::app {

// Runs `proceed` at once when nothing would be lost. Otherwise asks, window-modal over `parent`:
// Discard runs `proceed`; Save… saves (the signed document, or the partial result) and runs it
// once the save succeeded; Cancel, a cancelled save dialog or a failed save leave everything as
// it was. The plan's question runs `proceed` on Leave the plan only. While a signature the card
// made is being finished, the waiting question shows until the work ends and then gives way to
// the question of what is then made (Cancel there gives up leaving); when the work failed, its
// error sheet is read first, and only then comes that question, or the way out. An answer holds for what
// was asked about: when more was made while a question was open, it is asked about again. While
// a question is open, another request is ignored. The questions' object names are
// "unsaved-signatures", "leave-plan" and "finishing-signature".
void askBeforeDiscardingSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed);

// The same for quitting: the questions' buttons that go on say that the program quits ("Discard
// and Quit", "Quit Tesk"), and the plan's question asks whether to leave the plan and quit.
void askBeforeQuitting(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed);

// The same for a way out of the session that keeps the plan (back to the plan): only signatures
// made are asked about.
void askBeforeDiscardingSessionSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed);

// Says over `window`, while a save waits for the card's answer to the next signature, that it
// does and how to save without that signature; once the card signs, in the same note, that the
// signature is being finished and the save follows. Goes by itself once the save no longer
// waits (the save dialog comes next). OK only closes the note. Its object name is
// "save-waits-for-card".
void showWaitingForCard(DocumentShellModel& model, QWidget* window);

// Says over `window` that "Stop and save" saved its partial file, `text` saying what it holds and
// where, with "Show in Folder" and OK. Its object name is "partial-file-saved".
void showPartialFileSaved(DocumentShellModel& model, QWidget* window, const PublishedDocument& saved, const std::string& text);

// The question shown over `parent`, if one is open.
QMessageBox* unsavedSignaturesQuestion(const QWidget* parent);
QMessageBox* finishingSignatureQuestion(const QWidget* parent);
// The note that a save waits for the card's answer to the next signature.
QMessageBox* saveWaitsForCardNote(const QWidget* parent);

} // namespace tesk::app
