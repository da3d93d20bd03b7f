// Return on a focused button in each dialog of the program: it presses that button, as Space does,
// and nothing else (the dialog's default button takes Return only from a control that does not).

#include "app/widgets/planning/IdentityChooser.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/model/settings/AboutPanel.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"
#include "app/widgets/settings/AboutPanel.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

namespace tesk::app {
namespace {

using testing_support::identityOption;
using testing_support::PlanFixture;

// The buttons a person can put the keyboard on and press: push and tool buttons that Tab reaches.
std::vector<QAbstractButton*> pressableButtons(QWidget& dialog) {
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // findChildren goes down the whole tree, so a dialog opened as a child of this one brings
        // its buttons too; comparing window() leaves those out. isVisibleTo asks whether the
        // button would show with the dialog, whatever the dialog's own state.
        if (button->window() == &dialog && !qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button) &&
            button->isVisibleTo(&dialog) && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

// Names a button for the traces and for comparing presses: its text, else its object name, else
// its tool tip. The error sheet's copy button has only an icon, so it goes by "copy-message".
QString nameOf(const QAbstractButton& button) {
    if (!button.text().isEmpty()) {
        return button.text();
    }
    return button.objectName().isEmpty() ? button.toolTip() : button.objectName();
}

// The models and the window the dialogs open over. Members are destroyed from the last up: the
// window with any dialogs still its children first, then the subscription, then the models these
// use.
class ReturnInDialogsTest : public testing::Test {
protected:
    ReturnInDialogsTest() {
        identities = testing_support::quietIdentityModel(std::make_shared<const DocumentReview>(f.plan->review()), executor);
        // Carries each choice of a certificate over to the plan's identities, where the plan looks
        // for it.
        choice = identities->selectedFingerprint.observe([this] { f.identities->selected = identities->selectedOption(); });
        window.resize(640, 480);
        window.show();
    }

    PlanFixture f;
    ManualExecutor executor;
    std::unique_ptr<SigningIdentityModel> identities;
    Subscription choice;
    QWidget window;
};

TEST_F(ReturnInDialogsTest, ReturnPressesTheFocusedButtonOfEachDialog) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.show();
    ChangeGroup changes;
    FailureBinding failure{changes, std::nullopt};
    const TeskErrorPresentation presentation("The file could not be saved", "Nothing was written.", std::nullopt,
                                             {"Save again and choose another name."}, "io.test", true);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::unique_ptr<ProgramFileDialog> fileDialog;
    // Holds the dialog of the openers that make their own; the next one assigned deletes it, which
    // also takes it off its parent's children. Declared after `failure`, as the error sheet's OK
    // button keeps a reference to that.
    std::unique_ptr<QDialog> owned;

    const struct {
        const char* name;
        // Called once for each button and once more to find the end, so every call has to leave a
        // dialog open and return it.
        std::function<QDialog*()> open;
    } dialogs[] = {
        {"the certificate chooser",
         [&]() -> QDialog* {
             f.plan->beginChoosingIdentity(f.id(0));
             identities->options.set({identityOption(1, "Jana Nováková"), identityOption(2, "Petr Svoboda")});
             // Set after the options, since this runs the fixture's observer, which asks for the
             // selected option.
             identities->selectedFingerprint.set(testing_support::hexFingerprint(1));
             return editor.chooserSheet();
         }},
        {"a certificate's details",
         [&]() -> QDialog* {
             owned = std::make_unique<IdentityDetailSheet>(IdentityDetails::of(identityOption(1, "Jana Nováková"), identities->mode()),
                                                           &window);
             owned->open();
             return owned.get();
         }},
        {"Leave this plan?",
         [&]() -> QDialog* {
             askBeforeLeavingPlan(&window, "The planned signatures are thrown away.", [] {});
             return leavePlanQuestion(&window);
         }},
        {"the error sheet",
         [&]() -> QDialog* {
             // Gives OK a failure to dismiss. Nothing here follows the binding, so the press
             // clears it but leaves the sheet open, and the end of the round rejects it.
             failure.set(presentation);
             owned.reset(ErrorRecoveryView::sheetContent(presentation, failure, &window));
             owned->open();
             return owned.get();
         }},
        {"About Tesk",
         [&]() -> QDialog* {
             owned = std::make_unique<AboutPanel>(aboutPanelContent(), &window);
             owned->show();
             return owned.get();
         }},
        {"the save dialog",
         [&]() -> QDialog* {
             fileDialog = std::make_unique<ProgramFileDialog>(&window, QString(), std::vector<std::filesystem::path>{folder.path().toStdString()});
             QFileDialog& dialog = fileDialog->dialog();
             dialog.setAcceptMode(QFileDialog::AcceptSave);
             dialog.setFileMode(QFileDialog::AnyFile);
             dialog.selectFile("Contract signed.pdf");
             dialog.open();
             return &dialog;
         }},
    };
    for (const auto& made : dialogs) {
        SCOPED_TRACE(made.name);
        // Each button in a dialog of its own: a press may close it or open another over it.
        for (std::size_t at = 0;; ++at) {
            // A guarded pointer, which turns null if the press deletes the dialog.
            QPointer<QDialog> dialog = made.open();
            ASSERT_NE(dialog, nullptr);
            QApplication::setActiveWindow(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            const std::vector<QAbstractButton*> buttons = pressableButtons(*dialog);
            // Past the last button: a dialog with two is opened three times, for buttons 0 and 1
            // and then to find that there is no 2.
            if (at >= buttons.size()) {
                dialog->reject();
                QApplication::processEvents();
                break;
            }
            QAbstractButton* focused = buttons[at];
            // Taken before the press, which may destroy the button.
            const QString name = nameOf(*focused);
            SCOPED_TRACE(name.toStdString());
            std::vector<QString> pressed;
            // All the buttons are watched, not just the focused one, so a default button pressed
            // as well would show as a second entry.
            for (QAbstractButton* button : buttons) {
                QObject::connect(button, &QAbstractButton::clicked, button, [&pressed, button] { pressed.push_back(nameOf(*button)); });
            }
            const auto pushes = dialog->findChildren<QPushButton*>();
            // Noted before the focus moves, because a tool button with the keyboard takes the
            // default mark off the push buttons.
            std::vector<QPushButton*> defaults;
            std::copy_if(pushes.begin(), pushes.end(), std::back_inserter(defaults), [](const QPushButton* b) { return b->isDefault(); });
            focused->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), focused);
            if (qobject_cast<QToolButton*>(focused)) {
                EXPECT_TRUE(std::none_of(pushes.begin(), pushes.end(), [](const QPushButton* b) { return b->isDefault(); }))
                    << "a button drawn as the default while a tool button takes Return";
                // The keyboard gone from the tool button: the default is drawn again.
                focused->clearFocus();
                for (QPushButton* button : defaults) {
                    EXPECT_TRUE(button->isDefault()) << "the default not given back: " << nameOf(*button).toStdString();
                }
                // The check above took the focus away; Return needs it back on the tool button.
                focused->setFocus(Qt::TabFocusReason);
            }
            // Sent to the window rather than to the button, so that the key finds its own way to
            // the focused control. Press and release go separately, as the window may be gone
            // between them.
            QTest::simulateEvent(dialog->windowHandle(), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
            // The press may have closed the dialog for good.
            if (dialog && dialog->windowHandle()) {
                QTest::simulateEvent(dialog->windowHandle(), false, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
            }
            QApplication::processEvents();
            // Exactly one entry: an empty list means Return did nothing, two mean it pressed twice
            // or reached another button.
            EXPECT_EQ(pressed, std::vector<QString>{name});
            // Whatever the press left open goes before the next.
            for (QWidget* open : QApplication::topLevelWidgets()) {
                // The fixture's window is a plain QWidget, so the cast passes over it and it stays
                // open for the next dialog.
                if (auto* over = qobject_cast<QDialog*>(open); over && over->isVisible()) {
                    over->reject();
                }
            }
            QApplication::processEvents();
        }
    }
}

} // namespace
} // namespace tesk::app
