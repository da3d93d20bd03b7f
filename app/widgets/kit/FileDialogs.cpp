#include "app/widgets/kit/FileDialogs.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/defaults/PlatformUserDefaults.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace tesk::app {

namespace {

const QString lastVisitedKey = QStringLiteral("FileDialog/lastVisited");
const QString viewModeKey = QStringLiteral("FileDialog/viewMode");
const QString shortcutsKey = QStringLiteral("FileDialog/shortcuts");
const QString historyKey = QStringLiteral("FileDialog/history");
const QString sidebarWidthKey = QStringLiteral("FileDialog/sidebarWidth");

// Qt's dialogs read and write this, which keepFileDialogStateInTesksFolder placed in Tesk's folder.
QSettings dialogState() { return QSettings(QSettings::UserScope, QStringLiteral("QtProject")); }

std::filesystem::path localPath(const QUrl& url) {
    return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString()) : std::filesystem::path();
}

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

// The note goes under the dialog's fields, whole (Qt's own dialog lays them out on a grid).
void addNote(QFileDialog& dialog, const std::string& note, const QString& objectName) {
    QLabel* label = outsideTextLabel(note, &dialog);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        label->hide();
        dialog.setWindowTitle(QString::fromStdString(note));
    }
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

} // namespace

std::filesystem::path fileDialogStateFolder() {
    const auto folder = PlatformUserDefaults::standardFolder();
    return folder ? *folder / "file-dialogs" : std::filesystem::path();
}

void keepFileDialogStateInTesksFolder() {
    const std::filesystem::path folder = fileDialogStateFolder();
    if (folder.empty()) {
        return;
    }
    const QString path = QString::fromStdString(folder.string());
    // On Linux the native format is the INI format; both are pointed there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

std::filesystem::path FileDialogMemory::folder() const {
    if (!lastLeft_.empty()) {
        return lastLeft_;
    }
    // Reading the settings file looks at no folder.
    return localPath(dialogState().value(lastVisitedKey).toUrl());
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
    QSettings state = dialogState();
    lastVisitedBefore_ = state.value(lastVisitedKey).toString();
    // A new account's dialog lists its files in detail; Qt takes a group without a view as a list
    // of icons.
    if (!state.contains(viewModeKey)) {
        state.setValue(viewModeKey, QStringLiteral("Detail"));
    }
    const QString home = QDir::homePath();
    const bool shortcutsStored = state.contains(shortcutsKey);
    const bool sidebarWidthStored = state.contains(sidebarWidthKey);
    const QStringList shortcuts =
        shortcutsStored ? state.value(shortcutsKey).toStringList()
                        : QStringList{QStringLiteral("file:"), QUrl::fromLocalFile(home).toString()}; // Qt's own first sidebar
    const QStringList history = state.value(historyKey).toStringList();

    // Every folder at once, within one bound: the ones offered, home, the sidebar and the history.
    std::vector<std::filesystem::path> looked = folders;
    const std::size_t homeAt = looked.size();
    looked.emplace_back(home.toStdString());
    const std::size_t shortcutsAt = looked.size();
    for (const QString& shortcut : shortcuts) {
        looked.push_back(localPath(QUrl(shortcut)));
    }
    const std::size_t historyAt = looked.size();
    for (const QString& entry : history) {
        looked.emplace_back(historyPath(entry).toStdString());
    }
    const std::vector<FolderAnswer> answers = lookAtFolders(looked, folderLookWait);

    std::string silentOffered;
    for (std::size_t at = 0; at < folders.size() && folder_.empty(); ++at) {
        if (answers[at] == FolderAnswer::folder) {
            folder_ = folders[at];
        } else if (answers[at] == FolderAnswer::silent && silentOffered.empty()) {
            silentOffered = folders[at].string();
        }
    }
    const bool homeAnswered = answers[homeAt] == FolderAnswer::folder;
    if (folder_.empty() && homeAnswered) {
        folder_ = home.toStdString();
    }
    if (!silentOffered.empty()) {
        const std::string elsewhere =
            folder_.empty() ? uiTextWithKey("file-dialog.unanswered-everywhere",
                                            "The folder %@ does not answer, nor does your home folder, so this dialog shows the "
                                            "computer's folders.",
                                            {silentOffered})
                            : uiTextWithKey("file-dialog.unanswered", "The folder %@ does not answer, so this dialog opens in %@.",
                                            {silentOffered, folder_.string()});
        note.text = note.text.empty() ? elsewhere : note.text + "\n" + elsewhere;
    }

    QStringList answeredShortcuts;
    for (int at = 0; at < shortcuts.size(); ++at) {
        if (answers[shortcutsAt + at] == FolderAnswer::silent) {
            silentShortcuts_.emplace_back(at, shortcuts[at]);
        } else {
            answeredShortcuts << shortcuts[at];
        }
    }
    QStringList answeredHistory;
    for (int at = 0; at < history.size(); ++at) {
        if (answers[historyAt + at] == FolderAnswer::silent) {
            silentHistory_ << history[at];
        } else if (!historyPath(history[at]).isEmpty()) {
            answeredHistory << historyPath(history[at]);
        }
    }
    // As Qt's dialog is made it goes to the folder its settings name and to each sidebar entry:
    // only those that answered.
    const QString start = QString::fromStdString(folder_.empty() ? std::string("/") : folder_.string());
    state.setValue(lastVisitedKey, QUrl::fromLocalFile(start).toString());
    if (shortcutsStored) {
        state.setValue(shortcutsKey, answeredShortcuts);
    }
    if (!sidebarWidthStored) {
        // Qt's first sidebar is narrower than its names ("Computer", the home folder's): wide
        // enough for them on a new account; the width the person gives it is kept.
        state.setValue(sidebarWidthKey, sidebarWidthFor(answeredShortcuts));
    }
    state.sync();

    {
        const HomeStandIn standIn(!homeAnswered);
        dialog_ = std::make_unique<QFileDialog>(parent, caption, start);
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
    }
    QList<QUrl> sidebar;
    for (const QString& shortcut : answeredShortcuts) {
        sidebar << QUrl(shortcut);
    }
    dialog_->setSidebarUrls(sidebar);
    dialog_->setHistory(answeredHistory);
    if (folder_.empty()) {
        // The computer's top: no folder is looked at.
        dialog_->setDirectory(QString());
    }
    writeFileDetailsInTheInterfaceLanguage(*dialog_);
    if (!note.text.empty()) {
        addNote(*dialog_, note.text, note.objectName);
    }
}

ProgramFileDialog::~ProgramFileDialog() {
    if (memory_) {
        memory_->remember(*dialog_);
    }
    const QStringList history = dialog_->history();
    // Qt keeps the folder its last dialog was left in for the rest of the process and sends the
    // next dialog there as it is made, before the folder it is given: an empty one is none.
    dialog_->setDirectory(QString());
    dialog_.reset(); // Qt stores the dialog's state as it goes

    QSettings state = dialogState();
    if (!silentShortcuts_.empty()) {
        QStringList shortcuts = state.value(shortcutsKey).toStringList();
        for (const auto& [at, shortcut] : silentShortcuts_) {
            if (!shortcuts.contains(shortcut)) {
                shortcuts.insert(std::min(at, static_cast<int>(shortcuts.size())), shortcut);
            }
        }
        state.setValue(shortcutsKey, shortcuts);
    }
    QStringList historyUrls = silentHistory_;
    for (const QString& path : history) {
        if (!path.isEmpty()) {
            historyUrls << QUrl::fromLocalFile(path).toString();
        }
    }
    state.setValue(historyKey, historyUrls);
    const std::filesystem::path remembered = memory_ ? memory_->lastLeft() : std::filesystem::path();
    if (!remembered.empty()) {
        state.setValue(lastVisitedKey, QUrl::fromLocalFile(QString::fromStdString(remembered.string())).toString());
    } else if (!lastVisitedBefore_.isEmpty()) {
        state.setValue(lastVisitedKey, lastVisitedBefore_);
    } else {
        state.remove(lastVisitedKey);
    }
    state.sync();
}

} // namespace tesk::app
