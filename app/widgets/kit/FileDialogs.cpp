#include "app/widgets/kit/FileDialogs.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/defaults/PlatformUserDefaults.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <map>
#include <numeric>

namespace tesk::app {

namespace {

const QString lastVisitedKey = QStringLiteral("FileDialog/lastVisited");
const QString viewModeKey = QStringLiteral("FileDialog/viewMode");
const QString shortcutsKey = QStringLiteral("FileDialog/shortcuts");
const QString historyKey = QStringLiteral("FileDialog/history");
const QString sidebarWidthKey = QStringLiteral("FileDialog/sidebarWidth");

// A look that answers within a frame is waited for on the main thread; a later one is not.
constexpr std::chrono::milliseconds aFrame{16};

std::filesystem::path storedStateFile() {
    const std::filesystem::path folder = fileDialogStateFolder();
    return folder.empty() ? folder : folder / "QtProject.conf";
}

// The person's state of Tesk's dialogs, which only the program writes, whole: a silent sidebar
// entry stays in it whatever ends the program.
QSettings storedState() {
    const std::filesystem::path file = storedStateFile();
    return file.empty() ? QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
                        : QSettings(QString::fromStdString(file.string()), QSettings::IniFormat);
}

// What Qt's dialogs read as they are made and write at their end: the copy that
// keepFileDialogStateInTesksFolder placed beside the stored state.
QSettings shownState() { return QSettings(QSettings::UserScope, QStringLiteral("QtProject")); }

bool shownApart() { return !storedStateFile().empty(); }

std::filesystem::path localPath(const QUrl& url) {
    return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString()) : std::filesystem::path();
}

QString urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); }

// A stored history entry: Qt writes URLs and reads them back as paths; either is taken.
QString historyPath(const QString& entry) {
    const QUrl url(entry);
    return url.isLocalFile() ? url.toLocalFile() : entry;
}

// A sidebar as wide as the names of its entries need: an icon, the name, the list's margins.
int sidebarWidthFor(const QStringList& shortcuts) {
    const QFontMetrics metrics(QApplication::font());
    int widest = metrics.horizontalAdvance(QCoreApplication::translate("QFileSystemModel", "Computer"));
    for (const QString& shortcut : shortcuts) {
        widest = std::max(widest, metrics.horizontalAdvance(QFileInfo(QUrl(shortcut).toLocalFile()).fileName()));
    }
    return std::clamp(widest + 56, 120, 240);
}

// The note goes under the dialog's fields, whole (Qt's own dialog lays them out on a grid); hidden
// while it says nothing.
QLabel* addNote(QFileDialog& dialog, const std::string& note, const QString& objectName) {
    QLabel* label = outsideTextLabel(note, &dialog);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setVisible(!note.empty());
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    } else if (!note.empty()) {
        label->hide();
        dialog.setWindowTitle(QString::fromStdString(note));
    }
    return label;
}

// Qt's dialog puts the home folder in its sidebar and looks at it as it is made, before any
// setting of the program applies. While one that did not answer would be named, the root stands
// in for it; the sidebar is set afterwards.
class HomeStandIn {
public:
    explicit HomeStandIn(bool needed) : needed_(needed), home_(qgetenv("HOME")) {
        if (needed_) {
            qputenv("HOME", "/");
        }
    }
    ~HomeStandIn() {
        if (needed_) {
            qputenv("HOME", home_);
        }
    }
    HomeStandIn(const HomeStandIn&) = delete;
    HomeStandIn& operator=(const HomeStandIn&) = delete;

private:
    bool needed_;
    QByteArray home_;
};

// Qt's dialog whose accept looks at the typed names first, and then lets its owner refuse the file
// chosen before Qt asks anything of it.
class GuardedFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::function<void(std::function<void()>)> beforeAccept;
    std::function<bool(const QString&)> refuses;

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

// What the dialog's state holds as it is made.
struct StoredDialogState {
    QString lastVisited;
    bool shortcutsStored = false;
    QStringList shortcuts;
    QStringList history;
};

StoredDialogState readStoredState(const QString& home) {
    const QSettings state = storedState();
    StoredDialogState stored;
    stored.lastVisited = state.value(lastVisitedKey).toString();
    stored.shortcutsStored = state.contains(shortcutsKey);
    stored.shortcuts = stored.shortcutsStored ? state.value(shortcutsKey).toStringList()
                                              : QStringList{QStringLiteral("file:"), QUrl::fromLocalFile(home).toString()}; // Qt's own first sidebar
    stored.history = state.value(historyKey).toStringList();
    return stored;
}

// Where the dialog opens and what it shows, as the looks found them.
struct DialogFolders {
    std::filesystem::path opensIn; // empty: the computer's top
    std::string silentOffered;     // the first folder offered that did not answer
    bool homeAnswered = false;
    QStringList shownShortcuts;
    std::vector<std::pair<int, QString>> silentShortcuts; // by their place in the stored list
    QStringList shownHistory;
    QStringList silentHistory;
};

// Looks at every folder at once: the ones offered, home, the sidebar and the history. Only the
// ones offered and home are waited for, within the bound; a sidebar entry that has not answered
// by then is left out, and its answer goes to `late` (its place in the stored list).
DialogFolders lookAtTheDialogsFolders(const std::vector<std::filesystem::path>& folders, const QString& home, const StoredDialogState& stored,
                                      std::function<void(int, FolderAnswer)> late) {
    std::vector<std::filesystem::path> looked = folders;
    const std::size_t homeAt = looked.size();
    looked.emplace_back(home.toStdString());
    const std::size_t shortcutsAt = looked.size();
    for (const QString& shortcut : stored.shortcuts) {
        looked.push_back(localPath(QUrl(shortcut)));
    }
    const std::size_t historyAt = looked.size();
    for (const QString& entry : stored.history) {
        looked.emplace_back(historyPath(entry).toStdString());
    }
    std::vector<std::size_t> needed(homeAt + 1);
    std::iota(needed.begin(), needed.end(), std::size_t{0});
    std::vector<std::size_t> all(looked.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const auto round = FolderLookRound::start(looked);
    // The others are given a frame more at most.
    round->answersAfter(needed, folderLookWait, {});
    const std::vector<std::optional<FolderAnswer>> answers =
        round->answersAfter(all, aFrame, [late = std::move(late), shortcutsAt, historyAt](std::size_t index, FolderAnswer answer) {
            if (index >= shortcutsAt && index < historyAt) {
                late(static_cast<int>(index - shortcutsAt), answer);
            }
        });
    const auto answered = [&answers](std::size_t at) { return answers[at].value_or(FolderAnswer::silent); };

    DialogFolders found;
    for (std::size_t at = 0; at < folders.size() && found.opensIn.empty(); ++at) {
        if (answered(at) == FolderAnswer::folder) {
            found.opensIn = folders[at];
        } else if (answered(at) == FolderAnswer::silent && found.silentOffered.empty()) {
            found.silentOffered = folders[at].string();
        }
    }
    found.homeAnswered = answered(homeAt) == FolderAnswer::folder;
    if (found.opensIn.empty() && found.homeAnswered) {
        found.opensIn = home.toStdString();
    }
    for (int at = 0; at < stored.shortcuts.size(); ++at) {
        if (answered(shortcutsAt + at) == FolderAnswer::silent) {
            found.silentShortcuts.emplace_back(at, stored.shortcuts[at]);
        } else {
            found.shownShortcuts << stored.shortcuts[at];
        }
    }
    for (int at = 0; at < stored.history.size(); ++at) {
        if (answered(historyAt + at) == FolderAnswer::silent) {
            found.silentHistory << stored.history[at];
        } else if (!historyPath(stored.history[at]).isEmpty()) {
            found.shownHistory << historyPath(stored.history[at]);
        }
    }
    return found;
}

std::string noteOfTheFolders(const DialogFolders& found, const std::string& given) {
    std::string note = given;
    if (!found.silentOffered.empty()) {
        const std::string elsewhere =
            found.opensIn.empty() ? uiTextWithKey("file-dialog.unanswered-everywhere",
                                                  "The folder %@ does not answer, nor does your home folder, so this dialog shows the "
                                                  "computer's folders.",
                                                  {found.silentOffered})
                                  : uiTextWithKey("file-dialog.unanswered", "The folder %@ does not answer, so this dialog opens in %@.",
                                                  {found.silentOffered, found.opensIn.string()});
        note = note.empty() ? elsewhere : note + "\n" + elsewhere;
    }
    return note;
}

// Hands Qt's dialog what it may show, in the copy it reads: the stored state without the folders
// that did not answer, and the folder it opens in as the last one (Qt goes there as it is made).
// The stored state itself is not written.
void handQtItsState(const DialogFolders& found, const StoredDialogState& stored) {
    QSettings shown = shownState();
    if (shownApart()) {
        shown.clear();
        const QSettings kept = storedState();
        for (const QString& key : kept.allKeys()) {
            shown.setValue(key, kept.value(key));
        }
    }
    // A new account's dialog lists its files in detail; Qt takes a group without a view as a list
    // of icons.
    if (!shown.contains(viewModeKey)) {
        shown.setValue(viewModeKey, QStringLiteral("Detail"));
    }
    const QString start = QString::fromStdString(found.opensIn.empty() ? std::string("/") : found.opensIn.string());
    shown.setValue(lastVisitedKey, QUrl::fromLocalFile(start).toString());
    if (stored.shortcutsStored) {
        shown.setValue(shortcutsKey, found.shownShortcuts);
    }
    QStringList history;
    for (const QString& path : found.shownHistory) {
        history << QUrl::fromLocalFile(path).toString();
    }
    shown.setValue(historyKey, history);
    if (!shown.contains(sidebarWidthKey)) {
        // Qt's first sidebar is narrower than its names ("Computer", the home folder's): wide
        // enough for them on a new account; the width the person gives it is kept.
        // Those that join it later too.
        shown.setValue(sidebarWidthKey, sidebarWidthFor(stored.shortcuts));
    }
    shown.sync();
}

std::unique_ptr<GuardedFileDialog> makeQtsDialog(QWidget* parent, const QString& caption, const DialogFolders& found) {
    const QString start = QString::fromStdString(found.opensIn.empty() ? std::string("/") : found.opensIn.string());
    std::unique_ptr<GuardedFileDialog> dialog;
    {
        const HomeStandIn standIn(!found.homeAnswered);
        dialog = std::make_unique<GuardedFileDialog>(parent, caption, start);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    QList<QUrl> sidebar;
    for (const QString& shortcut : found.shownShortcuts) {
        sidebar << QUrl(shortcut);
    }
    dialog->setSidebarUrls(sidebar);
    dialog->setHistory(found.shownHistory);
    if (found.opensIn.empty()) {
        // The computer's top: no folder is looked at.
        dialog->setDirectory(QString());
    }
    return dialog;
}

// What Qt's dialog writes into its state at its end.
void writeStateAsQtWould(const QFileDialog& dialog) {
    QSettings shown = shownState();
    if (const auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        shown.setValue(sidebarWidthKey, splitter->sizes().value(0));
    }
    shown.setValue(shortcutsKey, QUrl::toStringList(dialog.sidebarUrls()));
    if (const auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        shown.setValue(QStringLiteral("FileDialog/treeViewHeader"), tree->header()->saveState());
    }
    QStringList history;
    for (const QString& path : dialog.history()) {
        history << QUrl::fromLocalFile(path).toString();
    }
    shown.setValue(historyKey, history);
    shown.setValue(viewModeKey, dialog.viewMode() == QFileDialog::Detail ? QStringLiteral("Detail") : QStringLiteral("List"));
    shown.sync();
}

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

// Reroutes each way Qt's dialog goes to a folder after it is made through a look off the main
// thread: Qt's own step runs once every folder it would look at has answered.
class ProgramFileDialog::Guard final : public QObject {
public:
    Guard(GuardedFileDialog& dialog, QLabel* note, std::string given) : QObject(&dialog), dialog_(dialog), note_(note), given_(std::move(given)) {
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
            connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
                whenAnswered(Way::typed, {typedPath(dialog_, text)}, [this, text] {
                    QMetaObject::invokeMethod(&dialog_, "_q_autoCompleteFileName", Q_ARG(QString, text));
                    QMetaObject::invokeMethod(&dialog_, "_q_updateOkButton");
                });
            });
            connect(edit, &QLineEdit::returnPressed, &dialog, &GuardedFileDialog::accept);
            // Qt's completion lists the folder a typed path names as it is typed, and watches it
            // from the main thread: it is asked once that folder has answered.
            if (QCompleter* completer = edit->completer()) {
                completer_ = completer;
                edit->setCompleter(nullptr);
                completer->setWidget(edit);
                connect(completer, qOverload<const QString&>(&QCompleter::activated), edit, &QLineEdit::setText);
                connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
                    // The folder whose names it lists, each of them looked at too.
                    std::filesystem::path listed = typedPath(dialog_, text);
                    if (!text.endsWith(u'/')) {
                        listed = listed.parent_path();
                    }
                    whenAnswered(Way::completed, {typedPath(dialog_, text), listed}, [this, text] {
                        if (!completer_) {
                            return;
                        }
                        if (text.isEmpty()) {
                            completer_->popup()->hide();
                            return;
                        }
                        completer_->setCompletionPrefix(text);
                        completer_->complete();
                    });
                });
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
            whenAnswered(Way::accepted, {typedNow()}, std::move(accept));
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

    // Whether every folder the dialog showed answers within a frame: Qt's listing of a folder
    // (its own thread) may wait on one that does not, and Qt waits for that thread as the
    // dialog goes.
    bool everyFolderAnswers() const {
        std::vector<std::filesystem::path> folders = visited_;
        folders.insert(folders.end(), looked_.begin(), looked_.end());
        for (const QUrl& url : dialog_.sidebarUrls()) {
            folders.push_back(localPath(url));
        }
        std::vector<std::size_t> all(folders.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        const auto answers = FolderLookRound::start(folders)->answersAfter(all, aFrame, {});
        return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer && *answer != FolderAnswer::silent; });
    }

    // A sidebar entry clicked.
    void goToUrl(const QUrl& url) {
        whenAnswered(Way::folder, {localPath(url)}, [this, url] { QMetaObject::invokeMethod(&dialog_, "_q_goToUrl", Q_ARG(QUrl, url)); });
    }

    // A stored sidebar entry that had not answered as the dialog was made.
    void join(int at, const QString& shortcut) {
        QList<QUrl> urls = dialog_.sidebarUrls();
        const QUrl url(shortcut);
        if (!urls.contains(url)) {
            urls.insert(std::min(at, static_cast<int>(urls.size())), url);
            dialog_.setSidebarUrls(urls);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Told by identity only: the widgets tell their last events half destroyed.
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

private:
    enum class Way { typed, completed, selected, current, accepted, folder, shown };

    std::filesystem::path typedNow() const {
        const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        return edit ? typedPath(dialog_, edit->text()) : std::filesystem::path();
    }

    std::vector<std::filesystem::path> parentFolder() const {
        QDir folder = dialog_.directory();
        return {folder.cdUp() ? folder.absolutePath().toStdString() : std::string()};
    }

    void reroute(const QString& button, const char* slot, std::function<std::vector<std::filesystem::path>()> folders) {
        auto* pressed = dialog_.findChild<QToolButton*>(button);
        if (!pressed) {
            return;
        }
        disconnect(pressed, nullptr, &dialog_, nullptr);
        connect(pressed, &QToolButton::clicked, this, [this, slot, folders] { navigate(slot, folders()); });
    }

    void navigate(const char* slot, const std::vector<std::filesystem::path>& folders) {
        whenAnswered(Way::folder, folders, [this, slot] { QMetaObject::invokeMethod(&dialog_, slot); });
    }

    // Qt's keys of its lists that go to another folder.
    bool viewKey(const QKeyEvent* key) {
        const bool alt = key->modifiers() == Qt::AltModifier;
        if (key->key() == Qt::Key_Backspace || (alt && key->key() == Qt::Key_Up)) {
            navigate("_q_navigateToParent", parentFolder());
        } else if (key->key() == Qt::Key_Back || (alt && key->key() == Qt::Key_Left)) {
            navigate("_q_navigateBackward", visited_);
        } else if (key->key() == Qt::Key_Forward || (alt && key->key() == Qt::Key_Right)) {
            navigate("_q_navigateForward", visited_);
        } else {
            return false;
        }
        return true;
    }

    // "Look in" lists the history as it opens, looking at each of its folders.
    bool comboEvent(QEvent* event) {
        bool opens = event->type() == QEvent::MouseButtonPress;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            opens = key->key() == Qt::Key_F4 || key->key() == Qt::Key_Space ||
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

    // A click on an entry goes through the look; a folder dropped on the sidebar joins it once it
    // answers.
    bool sidebarEvent(QEvent* event) {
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

    // Looks at `folders` off the main thread and runs `then` once all have answered: at once when
    // they answer within a frame, else when they answer, unless the person has since asked for
    // another step of the same way. One that has not answered within the bound is named in the
    // note until it does.
    void whenAnswered(Way way, const std::vector<std::filesystem::path>& folders, std::function<void()> then) {
        const int request = ++requests_[way];
        for (const auto& folder : folders) {
            if (!folder.empty() && std::find(looked_.begin(), looked_.end(), folder) == looked_.end()) {
                looked_.push_back(folder);
            }
        }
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
        if (!answered(way, request, answers, then)) {
            QTimer::singleShot(folderLookWait, this, [this, way, request, round, folders] {
                if (requests_[way] == request) {
                    const auto now = round->answers();
                    for (std::size_t at = 0; at < now.size(); ++at) {
                        if (!now[at]) {
                            silent_[way] = folders[at].string();
                            showNote();
                            break;
                        }
                    }
                }
            });
        }
    }

    // Runs `then` once every look has answered, unless the request is no longer the way's last;
    // whether every look has answered.
    bool answered(Way way, int request, const std::vector<std::optional<FolderAnswer>>& answers, const std::function<void()>& then) {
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

    void showNote() {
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

    GuardedFileDialog& dialog_;
    QPointer<QLabel> note_;
    std::string given_;
    const QObject* sidebarViewport_ = nullptr;
    const QObject* comboWatched_ = nullptr;
    QPointer<QComboBox> combo_;
    QPointer<QCompleter> completer_;
    std::vector<std::filesystem::path> visited_;
    std::vector<std::filesystem::path> looked_; // every path the person took it to
    std::map<Way, int> requests_;
    std::map<Way, std::string> silent_;
};

std::filesystem::path fileDialogStateFolder() {
    const auto folder = PlatformUserDefaults::standardFolder();
    return folder ? *folder / "file-dialogs" : std::filesystem::path();
}

void keepFileDialogStateInTesksFolder() {
    const std::filesystem::path folder = fileDialogStateFolder();
    if (folder.empty()) {
        return;
    }
    const QString path = QString::fromStdString((folder / "shown").string());
    // On Linux the native format is the INI format; both are pointed there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

void useOnlyQtsOwnFileDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

std::filesystem::path FileDialogMemory::folder() const {
    if (!lastLeft_.empty()) {
        return lastLeft_;
    }
    // Reading the settings file looks at no folder.
    return localPath(storedState().value(lastVisitedKey).toUrl());
}

void FileDialogMemory::remember(const QFileDialog& dialog) {
    // The folder it shows, as Qt keeps it; no look at the folder.
    if (const std::filesystem::path shown = localPath(dialog.directoryUrl()); !shown.empty()) {
        lastLeft_ = shown;
    }
}

ProgramFileDialog::ProgramFileDialog(QWidget* parent, const QString& caption, std::vector<std::filesystem::path> folders, FileDialogNote note,
                                     std::shared_ptr<FileDialogMemory> memory)
    : memory_(std::move(memory)) {
    const QString home = QDir::homePath();
    const StoredDialogState stored = readStoredState(home);
    lastVisitedBefore_ = stored.lastVisited;
    // A sidebar entry that answers after the dialog was made joins it then, on the main thread.
    auto guard = std::make_shared<QPointer<Guard>>();
    const DialogFolders found = lookAtTheDialogsFolders(folders, home, stored, [guard, stored](int at, FolderAnswer answer) {
        if (answer != FolderAnswer::folder) {
            return;
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [guard, at, shortcut = stored.shortcuts.value(at)] {
                    if (*guard) {
                        (*guard)->join(at, shortcut);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    folder_ = found.opensIn;
    fellBack_ = !found.silentOffered.empty();
    silentShortcuts_ = found.silentShortcuts;
    silentHistory_ = found.silentHistory;
    handQtItsState(found, stored);
    auto dialog = makeQtsDialog(parent, caption, found);
    writeFileDetailsInTheInterfaceLanguage(*dialog);
    const std::string given = noteOfTheFolders(found, note.text);
    QLabel* label = addNote(*dialog, given, note.objectName);
    guard_ = new Guard(*dialog, label, given);
    *guard = guard_;
    dialog_ = std::move(dialog);
}

void ProgramFileDialog::refuseChosenFile(std::function<bool(const QString& file)> refuses) {
    static_cast<GuardedFileDialog&>(*dialog_).refuses = std::move(refuses);
}

ProgramFileDialog::~ProgramFileDialog() {
    // A folder it fell back to is not the person's choice, unless the person went there.
    if (memory_ && !(fellBack_ && localPath(dialog_->directoryUrl()) == folder_)) {
        memory_->remember(*dialog_);
    }
    // Qt keeps the folder its last dialog was left in for the rest of the process and sends the
    // next dialog there as it is made, before the folder it is given: an empty one is none. Qt
    // looks at the typed names as it clears the selection then: they are cleared first.
    if (auto* edit = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        const QSignalBlocker quiet(edit);
        edit->clear();
    }
    dialog_->setDirectory(QString());
    // Qt's list of files waits for its listing thread as it goes, which waits on a folder that
    // does not answer: the dialog is then kept, hidden, for the rest of the process, and its state
    // written as Qt would write it at its end.
    if (guard_ && !guard_->everyFolderAnswers()) {
        writeStateAsQtWould(*dialog_);
        static std::vector<QFileDialog*> kept; // reachable: no leak
        dialog_->hide();
        dialog_->setParent(nullptr);
        kept.push_back(dialog_.release());
    } else {
        dialog_.reset(); // Qt writes the dialog's state into its copy as it goes
    }
    storeQtsState();
}

// What Qt wrote into its copy goes into the stored state, with the entries it was not shown put
// back, and the last folder as the program remembers it; one write, whole.
void ProgramFileDialog::storeQtsState() {
    QSettings stored = storedState();
    const QSettings shown = shownState();
    if (shownApart()) {
        for (const QString& key : shown.allKeys()) {
            stored.setValue(key, shown.value(key));
        }
    }
    if (!silentShortcuts_.empty()) {
        QStringList shortcuts = shown.value(shortcutsKey).toStringList();
        for (const auto& [at, shortcut] : silentShortcuts_) {
            if (!shortcuts.contains(shortcut)) {
                shortcuts.insert(std::min(at, static_cast<int>(shortcuts.size())), shortcut);
            }
        }
        stored.setValue(shortcutsKey, shortcuts);
    }
    QStringList historyUrls = silentHistory_;
    for (const QString& entry : shown.value(historyKey).toStringList()) {
        if (!historyPath(entry).isEmpty()) {
            historyUrls << QUrl::fromLocalFile(historyPath(entry)).toString();
        }
    }
    stored.setValue(historyKey, historyUrls);
    const std::filesystem::path remembered = memory_ ? memory_->lastLeft() : std::filesystem::path();
    if (!remembered.empty()) {
        stored.setValue(lastVisitedKey, urlOf(remembered));
    } else if (!lastVisitedBefore_.isEmpty()) {
        stored.setValue(lastVisitedKey, lastVisitedBefore_);
    } else {
        stored.remove(lastVisitedKey);
    }
    stored.sync();
}

} // namespace tesk::app
