#include "app/widgets/document/FileRevealer.hpp"

#include "app/model/kit/UiText.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>
#include <utility>

namespace tesk::app {

std::string showInFolderText() { return uiText("Show in Folder"); }

DesktopFileRevealer::DesktopFileRevealer() : DesktopFileRevealer(QDBusConnection::sessionBus(), &DesktopFileRevealer::openWithDesktop) {}

void DesktopFileRevealer::openWithDesktop(const QUrl& folder, std::function<void()> nothingOpenedIt) {
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(folder)) {
            nothingOpenedIt();
        }
        return;
    }
    // Qt starts xdg-open detached and counts that as opened: "no method available for opening"
    // then went only to standard error. Its exit status tells (3: no program to open folders with,
    // 4: the one it ran failed, 2: the folder is not there). Where it runs a file manager in its
    // own foreground it ends with that; the object is not owned, so that Tesk's end neither waits
    // for nor stops it.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({QString::fromLatin1(folder.toEncoded())});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    auto told = std::make_shared<bool>(false);
    const auto end = [process, told, nothingOpenedIt = std::move(nothingOpenedIt)](bool failed) {
        if (std::exchange(*told, true)) {
            return;
        }
        if (failed) {
            nothingOpenedIt();
        }
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process,
                     [end](int code, QProcess::ExitStatus status) { end(status != QProcess::NormalExit || code != 0); });
    QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            end(true);
        }
    });
    process->start();
}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, FolderOpener openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void DesktopFileRevealer::reveal(const std::filesystem::path& file, std::function<void()> nothingShowedIt) {
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    if (!bus_.isConnected()) {
        openFolder_(folder, std::move(nothingShowedIt));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [watcher, folder, openFolder = openFolder_, nothingShowedIt = std::move(nothingShowedIt)] {
                         if (watcher->isError()) {
                             openFolder(folder, nothingShowedIt);
                         }
                         watcher->deleteLater();
                     });
}

} // namespace tesk::app
