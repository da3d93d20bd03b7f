/*
 * Shows a file in the desktop's file manager by an asynchronous call on a D-Bus connection, and
 * opens the file's folder instead when the bus is not connected or the call ends in an error.
 */
#include "app/widgets/FileRevealer.hpp"

#include "app/model/UiText.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

namespace tesk::app {

std::string showInFolderText() { return uiText("Show in Folder"); }

DesktopFileRevealer::DesktopFileRevealer()
    : DesktopFileRevealer(QDBusConnection::sessionBus(), [](const QUrl& folder) { QDesktopServices::openUrl(folder); }) {}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, FolderOpener openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void DesktopFileRevealer::reveal(const std::filesystem::path& file) {
    // The fallback opens the parent folder: for /a/b.pdf it is /a.
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    if (!bus_.isConnected()) {
        openFolder_(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)} << QString();
    // A call unanswered after 5000 ms ends in an error as well, so it opens the folder too.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    // The opener is copied, so the fallback needs nothing of the revealer by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder, openFolder = openFolder_] {
        if (watcher->isError()) {
            openFolder(folder);
        }
        watcher->deleteLater();
    });
}

} // namespace tesk::app
