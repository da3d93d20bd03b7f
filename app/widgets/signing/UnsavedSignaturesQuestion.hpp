#pragma once

// The question before signatures that are in no saved file are thrown away (closing the result,
// leaving a stopped session, opening or closing the document, quitting): Save… (the default),
// Discard, Cancel. Where no signature is made yet but a plan is, the same ways ask the plan's
// question (LeavePlanQuestion.hpp) instead.

#include "app/model/document/DocumentShellModel.hpp"


#include <functional>

class QMessageBox;
class QWidget;

namespace tesk::app {

// Runs `proceed` at once when nothing would be lost. Otherwise asks, window-modal over `parent`:
// Discard runs `proceed`; Save… saves (the signed document, or the partial result) and runs it
// once the save succeeded; Cancel, a cancelled save dialog or a failed save leave everything as
// it was. The plan's question runs `proceed` on Leave the plan only. While a question is open,
// another request is ignored. The questions' object names are "unsaved-signatures" and
// "leave-plan".
void askBeforeDiscardingSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed);

// The question shown over `parent`, if one is open.
QMessageBox* unsavedSignaturesQuestion(const QWidget* parent);

} // namespace tesk::app
