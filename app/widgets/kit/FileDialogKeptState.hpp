#pragma once

// The file dialogs' kept state: what the person's dialogs keep between runs (view, columns,
// sidebar, history, last folder) in Tesk's settings folder, read and written off the main thread,
// and how its values are spelled. Used by FileDialogs.cpp and its parts only.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tesk::app::file_dialogs {

inline const QString lastVisitedKey = QStringLiteral("FileDialog/lastVisited");
inline const QString viewModeKey = QStringLiteral("FileDialog/viewMode");
inline const QString shortcutsKey = QStringLiteral("FileDialog/shortcuts");
inline const QString historyKey = QStringLiteral("FileDialog/history");
inline const QString sidebarWidthKey = QStringLiteral("FileDialog/sidebarWidth");

QVariantMap everyValueOf(const QSettings& settings);

// The person's state of Tesk's dialogs, which only the program writes, whole: a silent sidebar
// entry stays in it whatever ends the program. It is read off the main thread for each dialog,
// waited for within the bound the dialogs' folders are, and what was read last is held in memory;
// a dialog's end hands its change to a thread of its own, which makes it to what the file then
// holds and writes it whole, in one write. A configuration folder on a share gone away holds no
// step of a dialog: the dialog is made from what was read last, with the changes not yet written,
// and each change is written once the folder answers again.
class KeptDialogState : public std::enable_shared_from_this<KeptDialogState> {
public:
    // A change to the stored state, made once to what was read and again to what is written:
    // made twice, it gives the same.
    using Change = std::function<void(QVariantMap&)>;

    explicit KeptDialogState(std::filesystem::path file) : file_(std::move(file)) {}

    // The state of the file the configuration folder now names (a test names others).
    static std::shared_ptr<KeptDialogState> now();

    // Whether the writes of every state made so far ended within `wait`.
    static bool allWritten(std::chrono::milliseconds wait);

    // What the file holds, read anew unless a read is under way, with the changes not yet written;
    // where the read has not answered within `wait` of its start, what was read last (nothing
    // before any read answered), and what it reads goes to `late` once it answers, on its thread.
    using Late = std::function<void(const QVariantMap&)>;
    QVariantMap state(std::chrono::milliseconds wait, Late late = {});

    void store(Change change);

    bool written(std::chrono::milliseconds wait);

private:
    // Every state made, the current one last: a write of one made for another folder may still run.
    static std::mutex& everyMutex();
    static std::vector<std::shared_ptr<KeptDialogState>>& every();

    QVariantMap read() const;

    // What was read last with the changes not yet written; under mutex_.
    QVariantMap withUnwritten() const;

    void write();

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<QVariantMap> lastRead_;
    bool reading_ = false;
    std::chrono::steady_clock::time_point readStarted_;
    int readsStarted_ = 0;
    int readsDone_ = 0;
    int writesDone_ = 0;
    std::vector<Change> unwritten_;
    bool writing_ = false;
    std::vector<std::pair<int, Late>> lateReaders_; // the read each waits for
};

// Values the same as the settings file writes them (an INI file reads a number back as text).
bool sameValue(const QVariant& one, const QVariant& other);

// The list the person left, as a change to what is stored now: each stored entry the dialog was not
// given (one that did not answer, one another process's dialog added, or all while the stored
// state had not answered) put back at its place, and each one it was given and the person kept but
// that is no longer stored (another process's dialog removed it) left out, where a list is stored
// at all (a new account's dialog is given Qt's own first sidebar).
QStringList withTheEntriesNotGiven(QStringList left, const std::optional<QStringList>& storedIfAny, const QStringList& given);

std::optional<QStringList> storedList(const QVariantMap& stored, const QString& key);

std::filesystem::path localPath(const QUrl& url);

QString urlOf(const std::filesystem::path& path);

// A stored history entry: Qt writes URLs and reads them back as paths; either is taken.
QString historyPath(const QString& entry);

// History entries as URLs, as the program stores them.
QStringList historyUrls(const QStringList& entries);

} // namespace tesk::app::file_dialogs
