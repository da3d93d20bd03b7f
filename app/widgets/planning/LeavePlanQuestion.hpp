#pragma once

// The question before a plan with planned signatures is thrown away: Leave the plan, Cancel (the
// default). The plan editor asks it on its way back to the review; the window's ways out of the
// document ask it too.

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace tesk::app {

// Asks, window-modal over `parent`'s window, with `consequence` under the question; runs
// `proceed` on Leave the plan only. Where leaving the plan `quits` the program, the question and
// its button say so ("Leave this plan and quit Tesk?", "Quit Tesk"). Its object name is "leave-plan".
void askBeforeLeavingPlan(QWidget* parent, const std::string& consequence, std::function<void()> proceed, bool quits = false);

// The visible message box of that object name over `parent`'s window, if one is open.
QMessageBox* shownQuestion(const QWidget* parent, const char* objectName);
QMessageBox* leavePlanQuestion(const QWidget* parent);

} // namespace tesk::app
