#include "app/widgets/kit/FileDialogs.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/FileDialogGuard.hpp"
#include "app/widgets/kit/FileDialogKeptState.hpp"
#include "app/widgets/kit/FileDialogOwnFolder.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace tesk::app {

using namespace file_dialogs;

namespace {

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
// What the dialog's state holds as it is made.
struct StoredDialogState {
    QString lastVisited;
    bool shortcutsStored = false;
    QStringList shortcuts;
    QStringList history;
};

StoredDialogState readStoredState(const QVariantMap& state, const QString& home) {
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
    QStringList shownHistory;
};

// Where a stored entry that answered late belongs.
enum class StoredList { sidebar, history };

// Looks at every folder at once: the ones offered, home, the sidebar and the history. Only the
// ones offered and home are waited for, within the bound; a sidebar or history entry that has not
// answered by then is left out, and its answer goes to `late` (its list, its place in it).
DialogFolders lookAtTheDialogsFolders(const std::vector<std::filesystem::path>& folders, const QString& home, const StoredDialogState& stored,
                                      std::function<void(StoredList, int, FolderAnswer)> late) {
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
                late(StoredList::sidebar, static_cast<int>(index - shortcutsAt), answer);
            } else if (index >= historyAt) {
                late(StoredList::history, static_cast<int>(index - historyAt), answer);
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
        if (answered(shortcutsAt + at) != FolderAnswer::silent) {
            found.shownShortcuts << stored.shortcuts[at];
        }
    }
    for (int at = 0; at < stored.history.size(); ++at) {
        if (answered(historyAt + at) != FolderAnswer::silent && !historyPath(stored.history[at]).isEmpty()) {
            found.shownHistory << historyPath(stored.history[at]);
        }
    }
    return found;
}

// Looks at the entries of a stored list that answered after the dialog was made; each that
// answers (as the dialog's own are shown) goes to `join` with its place.
void joinAsTheyAnswer(const QStringList& entries, StoredList list, const std::function<void(StoredList, int, const QString&)>& join) {
    std::vector<std::filesystem::path> paths;
    for (const QString& entry : entries) {
        paths.push_back(list == StoredList::sidebar ? localPath(QUrl(entry)) : std::filesystem::path(historyPath(entry).toStdString()));
    }
    std::vector<std::size_t> all(paths.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const auto answers = FolderLookRound::start(paths)->answersAfter(
        all, std::chrono::milliseconds(0), [entries, list, join](std::size_t at, FolderAnswer) { join(list, static_cast<int>(at), entries[static_cast<int>(at)]); });
    for (std::size_t at = 0; at < answers.size(); ++at) {
        if (answers[at] && *answers[at] != FolderAnswer::silent) {
            join(list, static_cast<int>(at), entries[static_cast<int>(at)]);
        }
    }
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
// that did not answer, and the folder it opens in as the last one (Qt goes there as it is made);
// what it was handed. The stored state itself is not written.
QVariantMap handQtItsState(const DialogFolders& found, const StoredDialogState& stored, const QVariantMap& kept) {
    QSettings shown = shownState();
    shown.clear();
    for (auto value = kept.begin(); value != kept.end(); ++value) {
        shown.setValue(value.key(), value.value());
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
    return everyValueOf(shown);
}

// Names and draws the dialog's files as Qt's own provider does, without Qt's MIME database: Qt's
// asks it for each file's type and icon, on the main thread, and it reads the data folder
// ($XDG_DATA_HOME/mime) again five seconds after its last read, where a share gone away would hold
// the window. The dialogs show PDF documents and PNG pictures, named and drawn as the database
// has them; another file, shown only under a filter typed by hand, is a file.
class FileKindsWithoutMimeReads final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir() || info.isRoot()) {
            return QFileIconProvider::icon(info); // no file type is looked up for a folder
        }
        if (info.isSymLink()) {
            return QApplication::style()->standardIcon(QStyle::SP_FileLinkIcon);
        }
        // The icon theme's, as Qt's own provider draws a file of that type, else a file's.
        const QString suffix = info.suffix().toLower();
        const QString themed = suffix == QLatin1String("pdf")   ? QStringLiteral("application-pdf")
                               : suffix == QLatin1String("png") ? QStringLiteral("image-png")
                                                                : QString();
        return themed.isEmpty() ? icon(File) : QIcon::fromTheme(themed, icon(File));
    }
    QString type(const QFileInfo& info) const override {
        if (!info.isFile()) {
            return QFileIconProvider::type(info); // a folder or drive, named without the database
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("pdf")) {
            return toQString(uiTextWithKey("qt.file-type.pdf", "PDF document"));
        }
        if (suffix == QLatin1String("png")) {
            return toQString(uiTextWithKey("qt.file-type.png", "PNG image"));
        }
        return toQString(uiTextWithKey("qt.file-type.file", "File")); // as Qt names a file of no known type
    }
};

std::unique_ptr<GuardedFileDialog> makeQtsDialog(QWidget* parent, const QString& caption, const DialogFolders& found) {
    const QString start = QString::fromStdString(found.opensIn.empty() ? std::string("/") : found.opensIn.string());
    std::unique_ptr<GuardedFileDialog> dialog;
    {
        const HomeStandIn standIn(!found.homeAnswered);
        dialog = std::make_unique<GuardedFileDialog>(parent, caption, start);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    // Set before any file is listed, which happens on the main thread from the next event on;
    // kept for the process, as a dialog may outlast its maker.
    static auto* const fileKinds = new FileKindsWithoutMimeReads;
    dialog->setIconProvider(fileKinds);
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

const QString treeViewHeaderKey = QStringLiteral("FileDialog/treeViewHeader");

// What the person may change of the dialog's layout: the columns' order, which are hidden and the
// one sorted by (their widths follow their contents while the dialog shows, see WidgetKit), and
// the sidebar's width.
QVariantMap layoutOf(const QFileDialog& dialog) {
    QVariantMap layout;
    if (const auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        layout.insert(sidebarWidthKey, splitter->sizes().value(0));
    }
    if (const auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QHeaderView* header = tree->header();
        QStringList columns{QString::number(header->sortIndicatorSection()) + (header->sortIndicatorOrder() == Qt::AscendingOrder ? u'+' : u'-')};
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            columns << QString::number(column) + (header->isSectionHidden(column) ? u'h' : u's');
        }
        layout.insert(treeViewHeaderKey, columns);
    }
    return layout;
}

// Calls `pressed` as a press reaches a watched widget, before the widget takes it.
class PressWatch final : public QObject {
public:
    PressWatch(QObject* parent, std::function<void()> pressed) : QObject(parent), pressed_(std::move(pressed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::ContextMenu) {
            pressed_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> pressed_;
};

// Notes the dialog's layout as it shows it once the person first takes the columns' header or the
// sidebar's edge, the only ways a person changes it, before the press acts.
void noteTheLayoutBeforeThePersonTakesIt(QFileDialog& dialog, std::function<void(QVariantMap)> note) {
    auto* watch = new PressWatch(&dialog, [&dialog, note = std::move(note), noted = false]() mutable {
        if (!noted) {
            noted = true;
            note(layoutOf(dialog));
        }
    });
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        tree->header()->viewport()->installEventFilter(watch);
    }
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        for (int at = 1; at < splitter->count(); ++at) {
            splitter->handle(at)->installEventFilter(watch);
        }
    }
}

// What Qt's dialog writes into its state at its end.
void writeStateAsQtWould(const QFileDialog& dialog) {
    QSettings shown = shownState();
    if (const auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        shown.setValue(sidebarWidthKey, splitter->sizes().value(0));
    }
    shown.setValue(shortcutsKey, QUrl::toStringList(dialog.sidebarUrls()));
    if (const auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        shown.setValue(treeViewHeaderKey, tree->header()->saveState());
    }
    QStringList history;
    for (const QString& path : dialog.history()) {
        history << QUrl::fromLocalFile(path).toString();
    }
    shown.setValue(historyKey, history);
    shown.setValue(viewModeKey, dialog.viewMode() == QFileDialog::Detail ? QStringLiteral("Detail") : QStringLiteral("List"));
    shown.sync();
}
} // namespace

QString pdfDocumentsFilter() { return toQString(uiTextWithKey("qt.file-type.pdf", "PDF document")) + QStringLiteral(" (*.pdf)"); }

QString pngPicturesFilter() { return toQString(uiTextWithKey("qt.file-type.png", "PNG image")) + QStringLiteral(" (*.png)"); }

void useOnlyQtsOwnFileDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

std::filesystem::path FileDialogMemory::folder() const {
    if (!lastLeft_.empty()) {
        return lastLeft_;
    }
    // The stored state is read within the folders' bound, off the main thread; the folder it
    // names is not looked at here.
    return localPath(KeptDialogState::now()->state(folderLookWait).value(lastVisitedKey).toUrl());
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
    // A sidebar or history entry that answers after the dialog was made joins it then, on the main
    // thread, and counts as shown.
    auto guard = std::make_shared<QPointer<Guard>>();
    shown_ = std::make_shared<Shown>();
    const auto join = [guard, shown = shown_](StoredList list, int at, const QString& entry) {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [guard, shown, list, at, entry] {
                    // One shown already stays as the person left it.
                    QStringList& shownList = list == StoredList::sidebar ? shown->shortcuts : shown->history;
                    const QString asShown = list == StoredList::sidebar ? entry : historyUrls({entry}).value(0);
                    if (!*guard || asShown.isEmpty() || shownList.contains(asShown)) {
                        return;
                    }
                    list == StoredList::sidebar ? (*guard)->join(at, entry) : (*guard)->joinHistory(at, historyPath(entry));
                    shownList << asShown;
                },
                Qt::QueuedConnection);
        }
    };
    // Without the stored state (a configuration folder that does not answer in time) the dialog is
    // made as a new account's, and the stored sidebar and history join it once it answers.
    const QVariantMap kept = KeptDialogState::now()->state(folderLookWait, [join](const QVariantMap& late) {
        joinAsTheyAnswer(storedList(late, shortcutsKey).value_or(QStringList()), StoredList::sidebar, join);
        joinAsTheyAnswer(late.value(historyKey).toStringList(), StoredList::history, join);
    });
    const StoredDialogState stored = readStoredState(kept, home);
    const DialogFolders found = lookAtTheDialogsFolders(folders, home, stored, [join, stored](StoredList list, int at, FolderAnswer answer) {
        if (answer == FolderAnswer::folder) {
            join(list, at, (list == StoredList::sidebar ? stored.shortcuts : stored.history).value(at));
        }
    });
    folder_ = found.opensIn;
    fellBack_ = !found.silentOffered.empty();
    given_ = handQtItsState(found, stored, kept);
    shown_->shortcuts = found.shownShortcuts;
    shown_->history = historyUrls(found.shownHistory);
    auto dialog = makeQtsDialog(parent, caption, found);
    writeFileDetailsInTheInterfaceLanguage(*dialog);
    const std::string given = noteOfTheFolders(found, note.text);
    QLabel* label = addNote(*dialog, given, note.objectName);
    noteTheLayoutBeforeThePersonTakesIt(*dialog, [shown = shown_](QVariantMap layout) { shown->layout = std::move(layout); });
    guard_ = new Guard(*dialog, label, given);
    dialog->guard = guard_;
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
    // does not answer: the dialog is then kept, hidden, until each folder it was given answers,
    // and its state written as Qt would write it at its end.
    shown_->leftLayout = layoutOf(*dialog_);
    QPointer<QFileDialog> kept = dialog_.get();
    if (guard_ && !guard_->everyFolderAnswers([kept] { delete kept.data(); })) {
        writeStateAsQtWould(*dialog_);
        dialog_->hide();
        dialog_->setParent(nullptr);
        (void)dialog_.release();
    } else {
        dialog_.reset(); // Qt writes the dialog's state into its copy as it goes
    }
    storeQtsState();
}

// What Qt wrote into its copy goes into the stored state: what the person changed, the sidebar and
// history the person left with the stored entries the dialog was not given put back, the columns
// and the sidebar's width where the person changed them from what the dialog showed, and the last
// folder as the program remembers it (else the one stored before).
void ProgramFileDialog::storeQtsState() {
    const QVariantMap left = everyValueOf(shownState());
    const std::filesystem::path remembered = memory_ ? memory_->lastLeft() : std::filesystem::path();
    KeptDialogState::now()->store([given = given_, left, givenShortcuts = shown_->shortcuts, givenHistory = shown_->history,
                                   layout = shown_->layout, leftLayout = shown_->leftLayout, remembered](QVariantMap& stored) {
        for (auto value = left.begin(); value != left.end(); ++value) {
            const QString& key = value.key();
            if (key == treeViewHeaderKey || key == sidebarWidthKey) {
                if (layout && !sameValue(layout->value(key), leftLayout.value(key))) {
                    stored.insert(key, value.value());
                }
            } else if (key != shortcutsKey && key != historyKey && key != lastVisitedKey &&
                       (!given.contains(key) || !sameValue(given.value(key), value.value()))) {
                stored.insert(key, value.value());
            }
        }
        if (left.contains(shortcutsKey)) {
            stored.insert(shortcutsKey, withTheEntriesNotGiven(left.value(shortcutsKey).toStringList(), storedList(stored, shortcutsKey), givenShortcuts));
        }
        const auto storedHistory = storedList(stored, historyKey);
        stored.insert(historyKey, withTheEntriesNotGiven(historyUrls(left.value(historyKey).toStringList()),
                                                         storedHistory ? std::optional(historyUrls(*storedHistory)) : std::nullopt, givenHistory));
        if (!remembered.empty()) {
            stored.insert(lastVisitedKey, urlOf(remembered));
        }
    });
}

} // namespace tesk::app
