#pragma once

// Shows a saved file in the file manager: asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) to open its folder with the file selected, and when
// no file manager answers, opens the folder with the desktop's default opener; says so when
// that fails too, also when the opener started and then found nothing to open folders with.

#include "app/model/document/DocumentShellModel.hpp"

#include <QDBusConnection>
#include <QUrl>

#include <functional>
#include <string>

namespace tesk::app {

// The text of the command that reveals a saved file.
std::string showInFolderText();

class DesktopFileRevealer final : public FileRevealing {
public:
    // Opens the folder; calls `nothingOpenedIt` (at once or later, on the main thread) when nothing
    // could.
    using FolderOpener = std::function<void(const QUrl& folder, std::function<void()> nothingOpenedIt)>;

    // The session bus and the desktop's default opener of folders.
    DesktopFileRevealer();

    // The desktop's opener: xdg-open, watched to its end (it says no program opens folders only
    // by its exit status, the reason on standard error); without it Qt's own choice of opener.
    static void openWithDesktop(const QUrl& folder, std::function<void()> nothingOpenedIt);
    DesktopFileRevealer(QDBusConnection bus, FolderOpener openFolder);

    // Returns at once; the file manager's answer, or its absence, comes later.
    void reveal(const std::filesystem::path& file, std::function<void()> nothingShowedIt) override;

private:
    QDBusConnection bus_;
    FolderOpener openFolder_;
};

} // namespace tesk::app
