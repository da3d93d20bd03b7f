#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/DialogTurns.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace tesk::app {

namespace {

constexpr const char* objectName = "unsaved-signatures";
constexpr const char* finishingObjectName = "finishing-signature";
constexpr const char* waitingObjectName = "save-waits-for-card";

// What a way out leaves: the session alone (the plan stays), the document, or the whole program.
enum class Leaving { session, document, program };

// What a way out would throw away, as a question asked about it.
struct AtStake {
    bool finishing = false;
    bool unsaved = false;
    std::size_t verified = 0;
    bool awaitingTimestamp = false;
    bool plan = false;

    friend bool operator==(const AtStake&, const AtStake&) = default;
};

AtStake atStake(const DocumentShellModel& model, Leaving leaving) {
    AtStake stake;
    stake.finishing = model.hasSignatureBeingFinished();
    stake.unsaved = model.hasUnsavedSignatures();
    if (const auto& session = model.session().get()) {
        stake.verified = session->resultCount();
        stake.awaitingTimestamp = session->holdsSignatureAwaitingTimestamp();
    }
    stake.plan = leaving != Leaving::session && model.hasPlanToLose();
    return stake;
}

// Keeps the question's view of the model for as long as the question lives.
class ModelFollower final : public QObject {
public:
    using QObject::QObject;
    Subscription subscription;
};

void ask(DocumentShellModel& model, QWidget* window, std::function<void()> proceed, Leaving leaving);


// The person's answer to a question about `asked`: when more was made meanwhile, the answer does
// not cover it and the question comes again; otherwise `go`.
void answered(DocumentShellModel& model, QPointer<QWidget> window, bool hadWindow, const AtStake& asked, Leaving leaving,
              const std::function<void()>& proceed, const std::function<void()>& go) {
    if (atStake(model, leaving) == asked) {
        go();
    } else if (window || !hadWindow) {
        ask(model, window, proceed, leaving);
    }
}

// The error sheet shown over `window`, or waiting for its turn there, if there is one.
QDialog* shownErrorSheet(QWidget* window) {
    for (QDialog* sheet : window->findChildren<QDialog*>("failure-sheet")) {
        if (sheet->isVisible() || waitsForTurn(*sheet)) {
            return sheet;
        }
    }
    return nullptr;
}

// Runs `then` once no error sheet is open over `window`: a failure is read before what follows
// it, also when nothing follows but the way out.
void afterErrorSheet(QPointer<QWidget> window, std::function<void()> then) {
    QDialog* sheet = window ? shownErrorSheet(window) : nullptr;
    if (!sheet) {
        then();
        return;
    }
    QObject::connect(
        sheet, &QDialog::finished, window,
        [window, then = std::move(then)] {
            // Looked at once the sheet's own end has been handled.
            QTimer::singleShot(0, window, [window, then] { afterErrorSheet(window, then); });
        },
        Qt::SingleShotConnection);
}

// While the card's signature is being finished: it waits, then asks what the work left; when
// the finishing failed, its failure is shown first.
void askWhileFinishing(DocumentShellModel& model, QWidget* window, std::function<void()> proceed, Leaving leaving) {
    const std::string title = uiText("Finishing the signature the card made");
    auto* question = new QMessageBox(QMessageBox::Information, toQString(title), toQString(title), QMessageBox::NoButton, window);
    question->setObjectName(finishingObjectName);
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(toQString(uiText("The card has made a signature, and Tesk is finishing it. It is not in any file "
                                                  "yet. When it is finished, Tesk asks what to keep.")));
    QPushButton* cancel = question->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    auto ended = std::make_shared<bool>(false);
    auto* follower = new ModelFollower(question);
    follower->subscription = model.isSigningAtWork.observe([question, ended, &model] {
        // Told in the middle of the session's step: looked at once the step is done.
        QTimer::singleShot(0, question, [question, ended, &model] {
            if (!*ended && !model.hasSignatureBeingFinished() && question->isVisible()) {
                *ended = true;
                question->done(QMessageBox::Accepted);
            }
        });
    });
    QObject::connect(question, &QMessageBox::finished, question,
                     [question, ended, &model, target = QPointer<QWidget>(window), hadWindow = window != nullptr, leaving,
                      proceed = std::move(proceed)] {
                         question->setObjectName({}); // gone, though deleted only later
                         question->deleteLater();
                         if (*ended && !hadWindow) {
                             ask(model, target, proceed, leaving);
                         } else if (*ended && target) {
                             afterErrorSheet(target, [&model, target, proceed, leaving] {
                                 if (target) {
                                     ask(model, target, proceed, leaving);
                                 }
                             });
                         }
                     });
    openInTurn(*question);
}

void ask(DocumentShellModel& model, QWidget* window, std::function<void()> proceed, Leaving leaving) {
    if (unsavedSignaturesQuestion(window) || leavePlanQuestion(window) || finishingSignatureQuestion(window)) {
        return;
    }
    const AtStake asked = atStake(model, leaving);
    if (asked.finishing) {
        askWhileFinishing(model, window, std::move(proceed), leaving);
        return;
    }
    const QPointer<QWidget> target(window);
    const bool hadWindow = window != nullptr;
    if (!asked.unsaved) {
        if (asked.plan) {
            askBeforeLeavingPlan(window,
                                 uiText("The planned signatures are thrown away with their certificates, boxes and reasons. "
                                        "The file you opened is untouched."),
                                 [&model, target, hadWindow, asked, leaving, proceed] {
                                     answered(model, target, hadWindow, asked, leaving, proceed, proceed);
                                 },
                                 leaving == Leaving::program);
        } else {
            proceed();
        }
        return;
    }
    const bool saveable = model.hasSaveableSignatures();
    const SigningSessionControl* session = model.session().get().get();
    const bool waiting = session && session->holdsSignatureAwaitingTimestamp();
    // Before every planned signature is made, a save writes a partial file: the button and the
    // question say so, and how many of the planned signatures it holds.
    const bool partial = session && session->signingStage() != SigningSessionStage::completed;
    const auto made = static_cast<long long>(session ? session->resultCount() : 0);
    const auto planned = static_cast<long long>(session ? session->plannedSignatureCount() : 0);
    // With only a signature that waits for its time stamp nothing can be saved: the title says
    // what the choice is. Otherwise it counts the one that waits with the verified ones.
    const std::string title =
        saveable ? uiPluralWithKey("unsaved-signatures.title", made + (waiting ? 1 : 0), "Keep the signature you made?",
                                   "Keep the signatures you made?")
                 : uiText("Throw away the signature that waits for its time stamp?");
    auto* question = new QMessageBox(QMessageBox::Warning, toQString(title), toQString(title), QMessageBox::NoButton, window);
    question->setObjectName(objectName);
    question->setTextFormat(Qt::PlainText);
    // A save cannot put a signature without its time stamp into a file: after the save the person
    // comes back to it, and the question says so.
    const std::string informative =
        saveable && waiting
            ? uiPluralWithKey("unsaved-signatures.verified-and-waiting", made,
                              "The verified signature (%lld of %lld planned) is not saved in any file yet, and the card made one "
                              "more that waits for its time stamp. Save partial file… saves a file with only the verified one and "
                              "brings you back to the one that waits, to keep it without a time stamp or ask for one again. If you "
                              "discard, both are thrown away. The file you opened is untouched.",
                              "The verified signatures (%lld of %lld planned) are not saved in any file yet, and the card made one "
                              "more that waits for its time stamp. Save partial file… saves a file with only the verified ones and "
                              "brings you back to the one that waits, to keep it without a time stamp or ask for one again. If you "
                              "discard, all of them are thrown away. The file you opened is untouched.",
                              {made, planned})
        : saveable && partial
            ? uiPluralWithKey("unsaved-signatures.partial", made,
                              "The signature made in this session is not saved in any file yet. Save partial file… saves a file "
                              "that holds %lld of %lld planned signatures; the rest of the plan stays unsigned. If you go on "
                              "without saving, it is thrown away. The file you opened is untouched.",
                              "The signatures made in this session are not saved in any file yet. Save partial file… saves a file "
                              "that holds %lld of %lld planned signatures; the rest of the plan stays unsigned. If you go on "
                              "without saving, they are thrown away. The file you opened is untouched.",
                              {made, planned})
        : saveable ? uiPluralWithKey("unsaved-signatures.complete", made,
                                     "The signature made in this session is not saved in any file yet. If you go on without "
                                     "saving, it is thrown away. The file you opened is untouched.",
                                     "The signatures made in this session are not saved in any file yet. If you go on without "
                                     "saving, they are thrown away. The file you opened is untouched.")
                   : uiText("The card made a signature that waits for its time stamp and is not in any file. If you go on, it is "
                            "thrown away. To keep it, choose Cancel and keep it without a time stamp, or ask for one again, on "
                            "the signing screen. The file you opened is untouched.");
    question->setInformativeText(toQString(informative));
    QPushButton* save = nullptr;
    if (saveable) {
        save = question->addButton(toQString(partial ? uiText("Save partial file…") : uiText("Save…")), QMessageBox::AcceptRole);
        save->setObjectName("save");
    }
    // Where it ends the program, the button says so.
    QPushButton* discard = question->addButton(
        toQString(leaving == Leaving::program ? uiText("Discard and Quit") : uiText("Discard")), QMessageBox::DestructiveRole);
    discard->setObjectName("discard");
    QPushButton* cancel = question->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    question->setDefaultButton(save ? save : cancel);
    question->setEscapeButton(cancel);
    question->setWindowModality(Qt::WindowModal);
    QObject::connect(question, &QMessageBox::finished, question,
                     [question, save, discard, &model, target, hadWindow, asked, leaving, proceed = std::move(proceed)] {
                         QAbstractButton* clicked = question->clickedButton();
                         question->setObjectName({}); // gone, though deleted only later
                         question->deleteLater();
                         if (clicked == discard) {
                             answered(model, target, hadWindow, asked, leaving, proceed, proceed);
                         } else if (save && clicked == save) {
                             answered(model, target, hadWindow, asked, leaving, proceed, [&model, proceed, target] {
                                 model.saveThen(proceed);
                                 if (model.saveWait.get() != DocumentShellModel::SaveWait::none && target) {
                                     showWaitingForCard(model, target);
                                 }
                             });
                         }
                     });
    openInTurn(*question);
}

} // namespace

namespace {

// A note over `window` that closes with OK, Return or Escape and is deleted once closed; its
// object name goes with it at once, so that it no longer counts as shown.
QMessageBox* noteOver(QWidget* window, const char* name, const std::string& title, const std::string& text) {
    auto* note = new QMessageBox(QMessageBox::Information, toQString(title), toQString(title), QMessageBox::NoButton, window);
    note->setObjectName(name);
    note->setTextFormat(Qt::PlainText);
    note->setInformativeText(toQString(text));
    QObject::connect(note, &QMessageBox::finished, note, [note] {
        note->setObjectName({}); // gone, though deleted only later
        note->deleteLater();
    });
    return note;
}

// Adds the note's OK, the button Return and Escape press, and opens the note in its turn.
void openWithOk(QMessageBox& note) {
    QPushButton* ok = note.addButton(toQString(uiText("OK")), QMessageBox::AcceptRole);
    ok->setObjectName("ok");
    note.setDefaultButton(ok);
    note.setEscapeButton(ok);
    openInTurn(note);
}

} // namespace

void showWaitingForCard(DocumentShellModel& model, QWidget* window) {
    const DocumentShellModel::SaveWaitNote shown = DocumentShellModel::saveWaitNote(model.saveWait.get());
    QMessageBox* note = noteOver(window, waitingObjectName, shown.title, shown.text);
    auto* follower = new ModelFollower(note);
    follower->subscription = model.saveWait.observe([note, &model] {
        if (model.saveWait.get() == DocumentShellModel::SaveWait::none) {
            if (note->isVisible() || waitsForTurn(*note)) {
                note->done(QMessageBox::Accepted);
            }
            return;
        }
        // Once the card signs, the note says so where it stands.
        const DocumentShellModel::SaveWaitNote now = DocumentShellModel::saveWaitNote(model.saveWait.get());
        note->setWindowTitle(toQString(now.title));
        note->setText(toQString(now.title));
        note->setInformativeText(toQString(now.text));
    });
    openWithOk(*note);
}

void showPartialFileSaved(DocumentShellModel& model, QWidget* window, const PublishedDocument& saved, const std::string& text) {
    QMessageBox* notice = noteOver(window, "partial-file-saved", uiText("Partial file saved"), text);
    QPushButton* reveal = notice->addButton(toQString(uiText("Show in Folder")), QMessageBox::ActionRole);
    reveal->setObjectName("reveal");
    QObject::connect(notice, &QMessageBox::finished, notice, [notice, reveal, &model, file = saved.url] {
        if (notice->clickedButton() == reveal) {
            model.revealFile(file);
        }
    });
    openWithOk(*notice);
}

QMessageBox* unsavedSignaturesQuestion(const QWidget* parent) { return shownQuestion(parent, objectName); }
QMessageBox* finishingSignatureQuestion(const QWidget* parent) { return shownQuestion(parent, finishingObjectName); }
QMessageBox* saveWaitsForCardNote(const QWidget* parent) { return shownQuestion(parent, waitingObjectName); }

void askBeforeDiscardingSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed) {
    ask(model, parent ? parent->window() : nullptr, std::move(proceed), Leaving::document);
}

void askBeforeDiscardingSessionSignatures(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed) {
    ask(model, parent ? parent->window() : nullptr, std::move(proceed), Leaving::session);
}

void askBeforeQuitting(DocumentShellModel& model, QWidget* parent, std::function<void()> proceed) {
    ask(model, parent ? parent->window() : nullptr, std::move(proceed), Leaving::program);
}

} // namespace tesk::app
