#pragma once

// The file dialogs' own folder of the process: where Qt's dialogs read and write their copy of the
// kept state as they go, on the main thread. Used by FileDialogs.cpp and its parts only.

#include <QSettings>

#include <filesystem>

namespace tesk::app::file_dialogs {

// The folder of the process's own, made at the first call and removed at the process's end; empty
// where none could be made.
const std::filesystem::path& shownStateFolder();

// What Qt's dialogs read as they are made and write at their end: the copy that
// keepFileDialogStateInTesksFolder placed in the process's own folder.
QSettings shownState();

} // namespace tesk::app::file_dialogs
