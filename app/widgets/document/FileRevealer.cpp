#include "app/widgets/document/FileRevealer.hpp"

#include "app/model/kit/UiText.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

namespace tesk::app {

std::string showInFolderText() { return uiText("Show in Folder"); }

DesktopFileRevealer::DesktopFileRevealer()
    : DesktopFileRevealer(QDBusConnection::sessionBus(), [](const QUrl& folder) { return QDesktopServices::openUrl(folder); }) {}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, FolderOpener openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void DesktopFileRevealer::reveal(const std::filesystem::path& file, std::function<void()> nothingShowedIt) {
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    if (!bus_.isConnected()) {
        if (!openFolder_(folder)) {
            nothingShowedIt();
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [watcher, folder, openFolder = openFolder_, nothingShowedIt = std::move(nothingShowedIt)] {
                         if (watcher->isError() && !openFolder(folder)) {
                             nothingShowedIt();
                         }
                         watcher->deleteLater();
                     });
}

} // namespace tesk::app
