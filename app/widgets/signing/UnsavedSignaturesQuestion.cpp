#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace tesk::app {

namespace {

constexpr const char* objectName = "unsaved-signatures";
constexpr const char* planObjectName = "leave-plan";

QMessageBox* shownQuestion(const QWidget* parent, const char* name) {
    if (!parent) {
        return nullptr;
    }
    for (QMessageBox* box : parent->window()->findChildren<QMessageBox*>(name)) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

void askBeforeLeavingPlan(QWidget* parent, std::function<void()> proceed) {
    const std::string title = uiText("Leave this plan?");
    auto* question = new QMessageBox(QMessageBox::Warning, toQString(title), toQString(title), QMessageBox::NoButton,
                                     parent ? parent->window() : nullptr);
    question->setObjectName(planObjectName);
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(toQString(uiText(
        "The planned signatures are thrown away with their certificates, boxes and reasons. The file you opened is untouched.")));
    QPushButton* leave = question->addButton(toQString(uiText("Leave the plan")), QMessageBox::DestructiveRole);
    leave->setObjectName("leave");
    QPushButton* cancel = question->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    QObject::connect(question, &QMessageBox::finished, question, [question, leave, proceed = std::move(proceed)] {
        const bool confirmed = question->clickedButton() == leave;
        question->setObjectName({});
        question->deleteLater();
        if (confirmed) {
            proceed();
        }
    });
    question->open();
}

} // namespace

QMessageBox* unsavedSignaturesQuestion(const QWidget* parent) { return shownQuestion(parent, objectName); }

QMessageBox* leavePlanQuestion(const QWidget* parent) { return shownQuestion(parent, planObjectName); }

void askBeforeDiscardingSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed) {
    if (unsavedSignaturesQuestion(parent) || leavePlanQuestion(parent)) {
        return;
    }
    if (!model.hasUnsavedSignatures()) {
        if (model.hasPlanToLose()) {
            askBeforeLeavingPlan(parent, std::move(proceed));
        } else {
            proceed();
        }
        return;
    }
    const bool saveable = model.hasSaveableSignatures();
    const std::string title = uiText("Keep the signatures you made?");
    auto* question = new QMessageBox(QMessageBox::Warning, toQString(title), toQString(title), QMessageBox::NoButton,
                                     parent ? parent->window() : nullptr);
    question->setObjectName(objectName);
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(toQString(
        saveable ? uiText("The signatures made in this session are not saved in any file yet. If you go on without saving, "
                          "they are thrown away. The file you opened is untouched.")
                 : uiText("The card made a signature that waits for its time stamp and is not in any file. If you go on, it is "
                          "thrown away. The file you opened is untouched.")));
    QPushButton* save = nullptr;
    if (saveable) {
        save = question->addButton(toQString(uiText("Save…")), QMessageBox::AcceptRole);
        save->setObjectName("save");
    }
    QPushButton* discard = question->addButton(toQString(uiText("Discard")), QMessageBox::DestructiveRole);
    discard->setObjectName("discard");
    QPushButton* cancel = question->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    question->setDefaultButton(save ? save : cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    QObject::connect(question, &QMessageBox::finished, question, [question, save, discard, &model, proceed = std::move(proceed)] {
        QAbstractButton* clicked = question->clickedButton();
        question->setObjectName({}); // gone, though deleted only later
        question->deleteLater();
        if (clicked == discard) {
            proceed();
        } else if (save && clicked == save) {
            model.saveThen(proceed);
        }
    });
    question->open();
}

} // namespace tesk::app
