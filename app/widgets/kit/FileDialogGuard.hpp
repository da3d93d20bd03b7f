#pragma once

// The looks that reroute Qt's dialog: each way Qt's file dialog goes to a folder after it is made
// (a typed path, the sidebar, "Look in", Back, Forward, the parent, a drop on the sidebar) waits
// for a look at that folder off the main thread first. Used by FileDialogs.cpp only.

#include "app/model/kit/FolderLooks.hpp"
#include "app/widgets/kit/FileDialogs.hpp"

#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QEvent;
class QKeyEvent;

namespace tesk::app::file_dialogs {

// A look that answers within a frame is waited for on the main thread; a later one is not.
inline constexpr std::chrono::milliseconds aFrame{16};

// Qt's dialog whose accept looks at the typed names first, and then lets its owner refuse the file
// chosen before Qt asks anything of it.
class GuardedFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // The guard goes before Qt's dialog does. A dialog still shown as it goes (an ending signal
    // ended the event loop under it) is hidden in QDialog's destructor, and what that hiding
    // sends (the name field's focus leaving) would reach the guard, which asks things of the
    // QFileDialog part, already destroyed by then.
    ~GuardedFileDialog() override {
        beforeAccept = nullptr;
        refuses = nullptr;
        delete guard.data();
    }

    std::function<void(std::function<void()>)> beforeAccept;
    std::function<bool(const QString&)> refuses;
    QPointer<QObject> guard; // its child, which watches it

    void accept() override {
        if (beforeAccept) {
            beforeAccept([self = QPointer<GuardedFileDialog>(this)] {
                if (self && self->isVisible() && !self->refused()) {
                    self->QFileDialog::accept();
                }
            });
        } else if (!refused()) {
            QFileDialog::accept();
        }
    }

private:
    bool refused() {
        const QStringList files = selectedFiles();
        return refuses && !files.isEmpty() && refuses(files.constFirst());
    }
};

} // namespace tesk::app::file_dialogs

namespace tesk::app {

// Reroutes each way Qt's dialog goes to a folder after it is made through a look off the main
// thread: Qt's own step runs once every folder it would look at has answered.
class ProgramFileDialog::Guard final : public QObject {
public:
    Guard(file_dialogs::GuardedFileDialog& dialog, QLabel* note, std::string given);

    // Whether every folder Qt's dialog was given answers within a frame: Qt's listing of a folder
    // (its own thread) may wait on one that does not, and Qt waits for that thread as the
    // dialog goes. Where one has not, `onceTheyDo` runs on the main thread once each has. A
    // folder that never answered was never handed to Qt, and is not looked at again.
    bool everyFolderAnswers(std::function<void()> onceTheyDo) const;

    // A sidebar entry clicked.
    void goToUrl(const QUrl& url);

    // A stored sidebar entry that had not answered as the dialog was made.
    void join(int at, const QString& shortcut);

    // A stored history entry that had not answered as the dialog was made: "Look in" lists it.
    void joinHistory(int at, const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Way { typed, completed, selected, current, accepted, folder, shown };

    // The typed path once it has stopped changing: Qt's completion of the name in the list, and
    // where the person typed it, the completion's list of the folder it names.
    void lookAtTheTyped();

    void takeTheTyped(const QString& text);
    QString typedText() const;
    std::filesystem::path typedNow() const;

    std::vector<std::filesystem::path> parentFolder() const;

    void reroute(const QString& button, const char* slot, std::function<std::vector<std::filesystem::path>()> folders);

    void navigate(const char* slot, const std::vector<std::filesystem::path>& folders);

    // Qt's keys of its lists that go to another folder.
    bool viewKey(const QKeyEvent* key);

    // "Look in" lists the history as it opens, looking at each of its folders.
    bool comboEvent(QEvent* event);

    // A click on an entry goes through the look; a folder dropped on the sidebar joins it once it
    // answers.
    bool sidebarEvent(QEvent* event);

    // Looks at `folders` off the main thread and runs `then` once all have answered: at once when
    // they answer within a frame, else when they answer, unless the person has since asked for
    // another step of the same way. One that has not answered within the bound is named in the
    // note until it does.
    void whenAnswered(Way way, const std::vector<std::filesystem::path>& folders, std::function<void()> step);

    // Runs `then` once every look has answered, unless the request is no longer the way's last;
    // whether every look has answered.
    bool answered(Way way, int request, const std::vector<std::optional<FolderAnswer>>& answers, const std::function<void()>& then);

    void showNote();

    file_dialogs::GuardedFileDialog& dialog_;
    QPointer<QLabel> note_;
    std::string given_;
    const QObject* nameField_ = nullptr;
    const QObject* sidebarViewport_ = nullptr;
    const QObject* comboWatched_ = nullptr;
    QPointer<QComboBox> combo_;
    QPointer<QCompleter> completer_;
    std::vector<std::filesystem::path> visited_;
    std::vector<std::filesystem::path> handed_; // every path handed to Qt after its look
    QTimer* typing_ = nullptr;
    bool edited_ = false; // typed by the person since the last look
    std::map<Way, int> requests_;
    std::map<Way, std::string> silent_;
};

} // namespace tesk::app
