#include "app/widgets/kit/FileDialogGuard.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/FileDialogKeptState.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <utility>

namespace tesk::app {

using namespace file_dialogs;

namespace {

// A typed path has stopped changing once no key came for this long.
constexpr std::chrono::milliseconds typingPause{200};

std::filesystem::path typedPath(const QFileDialog& dialog, const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QString path = text;
    if (path.startsWith(u'"')) {
        // Names in quotes, as Qt takes several: the first.
        path = path.section(u'"', 1, 1);
    }
    if (path == u'~' || path.startsWith(QStringLiteral("~/"))) {
        path = QDir::homePath() + path.mid(1);
    }
    return QDir(dialog.directory().absolutePath()).absoluteFilePath(path).toStdString();
}

} // namespace

ProgramFileDialog::Guard::Guard(GuardedFileDialog& dialog, QLabel* note, std::string given) : QObject(&dialog), dialog_(dialog), note_(note), given_(std::move(given)) {
    visited_.push_back(dialog.directory().absolutePath().toStdString());
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
        connect(model, &QFileSystemModel::rootPathChanged, this, [this](const QString& path) {
            const std::filesystem::path folder = path.toStdString();
            if (!folder.empty() && std::find(visited_.begin(), visited_.end(), folder) == visited_.end()) {
                visited_.push_back(folder);
            }
        });
    }
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        disconnect(edit, nullptr, &dialog, nullptr);
        // A typed path is looked at once it stops changing, not at each key.
        typing_ = new QTimer(this);
        typing_->setSingleShot(true);
        typing_->setInterval(typingPause);
        connect(typing_, &QTimer::timeout, this, [this] { lookAtTheTyped(); });
        connect(edit, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, &dialog, &GuardedFileDialog::accept);
        // Qt's Open button follows each key; here the typed name is taken as the keyboard leaves
        // the field, so that Tab right after the name reaches an Open button that takes it.
        nameField_ = edit;
        edit->installEventFilter(this);
        // Qt's completion lists the folder a typed path names as it is typed, and watches it
        // from the main thread: it is asked once that folder has answered.
        if (QCompleter* completer = edit->completer()) {
            completer_ = completer;
            edit->setCompleter(nullptr);
            completer->setWidget(edit);
            // As a field with the completer set: the entry taken and the one Down or Up reached in
            // the list both go into the field, so that Return there takes that name.
            connect(completer, qOverload<const QString&>(&QCompleter::activated), edit, &QLineEdit::setText);
            connect(completer, qOverload<const QString&>(&QCompleter::highlighted), edit, &QLineEdit::setText);
            connect(edit, &QLineEdit::textEdited, this, [this] { edited_ = true; });
        }
    }
    // A change of the selected files leads Qt to look at the typed names too.
    if (auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel()) {
        QItemSelectionModel* selections = list->selectionModel();
        disconnect(selections, nullptr, &dialog, nullptr);
        connect(selections, &QItemSelectionModel::selectionChanged, this,
                [this] { whenAnswered(Way::selected, {typedNow()}, [this] { QMetaObject::invokeMethod(&dialog_, "_q_selectionChanged"); }); });
        connect(selections, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
            whenAnswered(Way::current, {typedNow()}, [this, current = QPersistentModelIndex(index)] {
                QMetaObject::invokeMethod(&dialog_, "_q_currentChanged", Q_ARG(QModelIndex, QModelIndex(current)));
            });
        });
    }
    dialog.beforeAccept = [this](std::function<void()> accept) {
        whenAnswered(Way::accepted, {typedNow()}, [this, typed = typedText(), accept = std::move(accept)] {
            // Qt's dialog takes each key of a typed name as it comes: its list's selection follows
            // the name (the folder it went to, selected as the field was emptied, is let go at the
            // first key). Here that waits for typing to pause; an accept before then takes the
            // name, looked at with the accept's look, first.
            if (typing_ && typing_->isActive() && typedText() == typed) {
                // The pause's work is done here: its completion would pop up over the question
                // the accept may show, and take its keys.
                typing_->stop();
                takeTheTyped(typed);
            }
            accept();
        });
    };
    if (auto* sidebar = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
        // The sidebar tells Qt's dialog the entry a click or a key made current; its model
        // holds each entry's URL under the role after the user role.
        disconnect(sidebar, nullptr, &dialog, nullptr);
        const auto goTo = [this](const QModelIndex& index) {
            if (index.isValid()) {
                goToUrl(index.data(Qt::UserRole + 1).toUrl());
            }
        };
        connect(sidebar, &QAbstractItemView::clicked, this, goTo);
        if (sidebar->selectionModel()) {
            connect(sidebar->selectionModel(), &QItemSelectionModel::currentChanged, this, goTo);
        }
        sidebarViewport_ = sidebar->viewport();
        sidebar->viewport()->installEventFilter(this);
    }
    reroute(QStringLiteral("backButton"), "_q_navigateBackward", [this] { return visited_; });
    reroute(QStringLiteral("forwardButton"), "_q_navigateForward", [this] { return visited_; });
    reroute(QStringLiteral("toParentButton"), "_q_navigateToParent", [this] { return parentFolder(); });
    // Qt's own keys to the parent (Ctrl+Up) and home (Ctrl+Shift+H), actions of the dialog's own.
    for (QAction* action : dialog.actions()) {
        const QKeySequence keys = action->shortcut();
        const auto rerouteAction = [this, action](const char* slot, std::function<std::vector<std::filesystem::path>()> folders) {
            disconnect(action, nullptr, &dialog_, nullptr);
            connect(action, &QAction::triggered, this, [this, slot, folders] { navigate(slot, folders()); });
        };
        if (keys == QKeySequence(Qt::CTRL | Qt::Key_Up)) {
            rerouteAction("_q_navigateToParent", [this] { return parentFolder(); });
        } else if (keys == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)) {
            rerouteAction("_q_goHome", [] { return std::vector<std::filesystem::path>{QDir::homePath().toStdString()}; });
        }
    }
    if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        combo_ = combo;
        comboWatched_ = combo;
        disconnect(combo, nullptr, &dialog, nullptr);
        connect(combo, &QComboBox::textActivated, this, [this](const QString& text) {
            const QUrl url = combo_->currentData(Qt::UserRole + 1).toUrl();
            const std::filesystem::path folder = url.isLocalFile() ? localPath(url) : std::filesystem::path(text.toStdString());
            whenAnswered(Way::folder, {folder}, [this, text] { QMetaObject::invokeMethod(&dialog_, "_q_goToDirectory", Q_ARG(QString, text)); });
        });
        combo->installEventFilter(this);
    }
    for (auto* view : {dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")),
                       dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"))}) {
        if (view) {
            view->installEventFilter(this);
        }
    }
}

bool ProgramFileDialog::Guard::everyFolderAnswers(std::function<void()> onceTheyDo) const {
    std::vector<std::filesystem::path> folders = visited_;
    folders.insert(folders.end(), handed_.begin(), handed_.end());
    for (const QUrl& url : dialog_.sidebarUrls()) {
        folders.push_back(localPath(url));
    }
    std::vector<std::size_t> all(folders.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const auto everyOne = [](const std::vector<std::optional<FolderAnswer>>& answers) {
        return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer && *answer != FolderAnswer::silent; });
    };
    const auto round = FolderLookRound::start(folders);
    auto told = std::make_shared<std::atomic<bool>>(false);
    const auto answers = round->answersAfter(all, aFrame, [weak = std::weak_ptr<FolderLookRound>(round), everyOne, told, onceTheyDo](std::size_t, FolderAnswer) {
        const auto held = weak.lock();
        QCoreApplication* application = QCoreApplication::instance();
        if (held && application && everyOne(held->answers()) && !told->exchange(true)) {
            QMetaObject::invokeMethod(application, onceTheyDo, Qt::QueuedConnection);
        }
    });
    return everyOne(answers) && !told->exchange(true);
}

void ProgramFileDialog::Guard::goToUrl(const QUrl& url) {
    whenAnswered(Way::folder, {localPath(url)}, [this, url] { QMetaObject::invokeMethod(&dialog_, "_q_goToUrl", Q_ARG(QUrl, url)); });
}

void ProgramFileDialog::Guard::join(int at, const QString& shortcut) {
    QList<QUrl> urls = dialog_.sidebarUrls();
    const QUrl url(shortcut);
    if (!urls.contains(url)) {
        urls.insert(std::min(at, static_cast<int>(urls.size())), url);
        dialog_.setSidebarUrls(urls);
    }
}

void ProgramFileDialog::Guard::joinHistory(int at, const QString& path) {
    QStringList history = dialog_.history();
    if (!path.isEmpty() && !history.contains(path)) {
        history.insert(std::min(at, static_cast<int>(history.size())), path);
        dialog_.setHistory(history);
    }
}

bool ProgramFileDialog::Guard::eventFilter(QObject* watched, QEvent* event) {
    // Told by identity only: the widgets tell their last events half destroyed.
    if (watched == nameField_) {
        if (event->type() == QEvent::FocusOut && typing_ && typing_->isActive()) {
            typing_->stop();
            lookAtTheTyped();
        }
        return false;
    }
    if (watched == sidebarViewport_) {
        return sidebarEvent(event);
    }
    if (watched == comboWatched_) {
        return comboEvent(event);
    }
    if (event->type() == QEvent::KeyPress) {
        return viewKey(static_cast<QKeyEvent*>(event));
    }
    return false;
}

void ProgramFileDialog::Guard::lookAtTheTyped() {
    const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        return;
    }
    const QString text = edit->text();
    whenAnswered(Way::typed, {typedPath(dialog_, text)}, [this, text] {
        // A look that answered after the name changed (an accept emptied it) takes nothing.
        if (typedText() == text) {
            takeTheTyped(text);
        }
    });
    if (!std::exchange(edited_, false) || !completer_) {
        return;
    }
    // The folder whose names it lists, each of them looked at too.
    std::filesystem::path listed = typedPath(dialog_, text);
    if (!text.endsWith(u'/')) {
        listed = listed.parent_path();
    }
    whenAnswered(Way::completed, {typedPath(dialog_, text), listed}, [this, text] {
        if (!completer_) {
            return;
        }
        // Qt's completion follows the keys typed in the field: once the keyboard has left it (Tab
        // to the file types), nothing pops up over the dialog to take the next keys.
        if (text.isEmpty() || !completer_->widget() || !completer_->widget()->hasFocus()) {
            completer_->popup()->hide();
            return;
        }
        completer_->setCompletionPrefix(text);
        completer_->complete();
    });
}

// What Qt's dialog does at each change of the typed names: its list selects the files they name
// and lets the others go, and its Open or Save button follows.
void ProgramFileDialog::Guard::takeTheTyped(const QString& text) {
    QMetaObject::invokeMethod(&dialog_, "_q_autoCompleteFileName", Q_ARG(QString, text));
    QMetaObject::invokeMethod(&dialog_, "_q_updateOkButton");
}

QString ProgramFileDialog::Guard::typedText() const {
    const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? edit->text() : QString();
}

std::filesystem::path ProgramFileDialog::Guard::typedNow() const {
    const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? typedPath(dialog_, edit->text()) : std::filesystem::path();
}

std::vector<std::filesystem::path> ProgramFileDialog::Guard::parentFolder() const {
    // Told from the path alone: QDir::cdUp() looks at the parent on the main thread.
    const std::filesystem::path here = dialog_.directory().absolutePath().toStdString();
    return {here == here.root_path() ? std::filesystem::path() : here.parent_path()};
}

void ProgramFileDialog::Guard::reroute(const QString& button, const char* slot, std::function<std::vector<std::filesystem::path>()> folders) {
    auto* pressed = dialog_.findChild<QToolButton*>(button);
    if (!pressed) {
        return;
    }
    disconnect(pressed, nullptr, &dialog_, nullptr);
    connect(pressed, &QToolButton::clicked, this, [this, slot, folders] { navigate(slot, folders()); });
}

void ProgramFileDialog::Guard::navigate(const char* slot, const std::vector<std::filesystem::path>& folders) {
    whenAnswered(Way::folder, folders, [this, slot] { QMetaObject::invokeMethod(&dialog_, slot); });
}

bool ProgramFileDialog::Guard::viewKey(const QKeyEvent* key) {
    // Qt's lists take these; the Forward key goes on to the list, which takes no step for it.
    const bool alt = key->modifiers() == Qt::AltModifier;
    if (key->key() == Qt::Key_Backspace || (alt && key->key() == Qt::Key_Up)) {
        navigate("_q_navigateToParent", parentFolder());
    } else if (key->key() == Qt::Key_Back || (alt && key->key() == Qt::Key_Left)) {
        navigate("_q_navigateBackward", visited_);
    } else if (alt && key->key() == Qt::Key_Right) {
        navigate("_q_navigateForward", visited_);
    } else {
        return false;
    }
    return true;
}

bool ProgramFileDialog::Guard::comboEvent(QEvent* event) {
    bool opens = event->type() == QEvent::MouseButtonPress;
    if (event->type() == QEvent::KeyPress) {
        // The keys with which Qt's list box opens its list: F4 only alone.
        const auto* key = static_cast<QKeyEvent*>(event);
        opens = (key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier) || key->key() == Qt::Key_Space ||
                ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::AltModifier);
    }
    if (!opens) {
        return false;
    }
    std::vector<std::filesystem::path> folders;
    for (const QString& path : dialog_.history()) {
        folders.emplace_back(path.toStdString());
    }
    whenAnswered(Way::shown, folders, [this] {
        if (combo_) {
            combo_->showPopup();
        }
    });
    return true;
}

bool ProgramFileDialog::Guard::sidebarEvent(QEvent* event) {
    if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove && event->type() != QEvent::Drop) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    if (!data || !data->hasUrls()) {
        return false;
    }
    if (event->type() != QEvent::Drop) {
        // Qt's sidebar looks at each folder dragged over it, to tell whether it takes it.
        drop->acceptProposedAction();
        return true;
    }
    const QList<QUrl> dropped = data->urls();
    std::vector<std::filesystem::path> folders;
    for (const QUrl& url : dropped) {
        folders.push_back(localPath(url));
    }
    whenAnswered(Way::shown, folders, [this, dropped] {
        QList<QUrl> urls = dialog_.sidebarUrls();
        for (const QUrl& url : dropped) {
            if (url.isLocalFile() && !urls.contains(url)) {
                urls << url;
            }
        }
        dialog_.setSidebarUrls(urls);
    });
    event->accept();
    return true;
}

void ProgramFileDialog::Guard::whenAnswered(Way way, const std::vector<std::filesystem::path>& folders, std::function<void()> step) {
    const int request = ++requests_[way];
    auto then = [this, folders, step = std::move(step)] {
        for (const auto& folder : folders) {
            if (!folder.empty() && std::find(handed_.begin(), handed_.end(), folder) == handed_.end()) {
                handed_.push_back(folder);
            }
        }
        step();
    };
    const auto round = FolderLookRound::start(folders, way == Way::completed);
    std::vector<std::size_t> all(folders.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const QPointer<Guard> self(this);
    // The round keeps what it is told to call: only a weak hold on it there, else neither goes.
    const auto answers = round->answersAfter(all, aFrame, [self, way, request, weak = std::weak_ptr<FolderLookRound>(round), then](std::size_t, FolderAnswer) {
        const auto held = weak.lock();
        QCoreApplication* application = QCoreApplication::instance();
        if (!held || !application) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [self, way, request, held, then] {
                if (self) {
                    self->answered(way, request, held->answers(), then);
                }
            },
            Qt::QueuedConnection);
    });
    if (answered(way, request, answers, then)) {
        return;
    }
    // A folder already found silent is named at once, another once the bound has passed.
    const auto nameTheSilent = [this, way, request, folders](const std::vector<std::optional<FolderAnswer>>& now) {
        if (requests_[way] != request) {
            return;
        }
        for (std::size_t at = 0; at < now.size(); ++at) {
            if (!now[at] || *now[at] == FolderAnswer::silent) {
                silent_[way] = folders[at].string();
                showNote();
                return;
            }
        }
    };
    if (std::any_of(answers.begin(), answers.end(), [](const auto& answer) { return answer == FolderAnswer::silent; })) {
        nameTheSilent(answers);
    } else {
        QTimer::singleShot(folderLookWait, this, [round, nameTheSilent] { nameTheSilent(round->answers()); });
    }
}

bool ProgramFileDialog::Guard::answered(Way way, int request, const std::vector<std::optional<FolderAnswer>>& answers, const std::function<void()>& then) {
    const bool all = std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer && *answer != FolderAnswer::silent; });
    if (!all || requests_[way] != request) {
        return all;
    }
    ++requests_[way]; // done: a later answer of this round runs nothing
    if (silent_.erase(way) > 0) {
        showNote();
    }
    then();
    return true;
}

void ProgramFileDialog::Guard::showNote() {
    std::string text = given_;
    for (const auto& silent : silent_) {
        const std::string& folder = silent.second;
        const std::string line = uiTextWithKey("file-dialog.unanswered-here", "The folder %@ does not answer, so this dialog stays in %@.",
                                               {folder, dialog_.directory().absolutePath().toStdString()});
        text = text.empty() ? line : text + "\n" + line;
    }
    note_->setText(QString::fromStdString(text));
    note_->setVisible(!text.empty());
}

} // namespace tesk::app
