/*
 * Builds the warning as a window-modal message box that runs the caller's continuation after it
 * finishes, and finds such a box again by its object name. The name ties the two together: the
 * finished handler clears it, so the lookup no longer returns a closed box that still awaits
 * deletion.
 */
#include "app/widgets/planning/LeavePlanQuestion.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/DialogTurns.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace tesk::app {

namespace {

constexpr const char* planObjectName = "leave-plan";

} // namespace

// A box that is still waiting for its turn to open counts as shown too, so a caller can tell that
// the question is already queued.
QMessageBox* shownQuestion(const QWidget* parent, const char* objectName) {
    if (!parent) {
        return nullptr;
    }
    for (QMessageBox* box : parent->window()->findChildren<QMessageBox*>(objectName)) {
        if (box->isVisible() || waitsForTurn(*box)) {
            return box;
        }
    }
    return nullptr;
}

QMessageBox* leavePlanQuestion(const QWidget* parent) { return shownQuestion(parent, planObjectName); }

void askBeforeLeavingPlan(QWidget* parent, const std::string& consequence, std::function<void()> proceed, bool quits) {
    const std::string title = quits ? uiText("Leave this plan and quit Tesk?") : uiText("Leave this plan?");
    auto* question = new QMessageBox(QMessageBox::Warning, toQString(title), toQString(title), QMessageBox::NoButton,
                                     parent ? parent->window() : nullptr);
    question->setObjectName(planObjectName);
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(toQString(consequence));
    QPushButton* leave =
        question->addButton(toQString(quits ? uiText("Quit Tesk") : uiText("Leave the plan")), QMessageBox::DestructiveRole);
    leave->setObjectName("leave");
    QPushButton* cancel = question->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    // Return and Escape both land on Cancel, so a stray key leaves the plan alone.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    QObject::connect(question, &QMessageBox::finished, question, [question, leave, proceed = std::move(proceed)] {
        // Any end other than a click on the leave button counts as a cancel.
        const bool confirmed = question->clickedButton() == leave;
        question->setObjectName({}); // gone, though deleted only later
        // The box is still emitting its own signal here, so its deletion waits for the event loop.
        question->deleteLater();
        if (confirmed) {
            proceed();
        }
    });
    openInTurn(*question);
}

} // namespace tesk::app
