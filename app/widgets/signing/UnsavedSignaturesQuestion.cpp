#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace tesk::app {

namespace {

constexpr const char* objectName = "unsaved-signatures";
} // namespace

QMessageBox* unsavedSignaturesQuestion(const QWidget* parent) { return shownQuestion(parent, objectName); }

void askBeforeDiscardingSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed) {
    if (unsavedSignaturesQuestion(parent) || leavePlanQuestion(parent)) {
        return;
    }
    if (!model.hasUnsavedSignatures()) {
        if (model.hasPlanToLose()) {
            askBeforeLeavingPlan(parent,
                                 uiText("The planned signatures are thrown away with their certificates, boxes and reasons. "
                                        "The file you opened is untouched."),
                                 std::move(proceed));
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
