#pragma once

// The program's file dialogs, all made here: Qt's own widget dialog on every desktop (a desktop's
// own chooser, GTK's on GNOME-like desktops, takes its keys outside Qt's events, where the press
// arming never sees them, and looks at folders the program never chose), its state kept in Tesk's
// own settings folder, and every folder it is given, shows or goes to looked at first, off the
// main thread within a bound: a folder on a share that stopped answering would otherwise hold the
// window, and SIGTERM with it.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QLabel;
class QUrl;
class QWidget;

namespace tesk::app {

// $XDG_CONFIG_HOME/Tesk/file-dialogs (XDG_CONFIG_HOME defaulting to ~/.config). Tesk's file
// dialogs keep their view, columns, sidebar, history and last folder in QtProject.conf there, never
// in the account's QtProject.conf that every Qt program shares. Only the program reads and writes
// it, off the main thread; Qt's dialog reads and writes a copy in a folder of the process's own in
// the temporary folder, which holds what the dialog may show.
std::filesystem::path fileDialogStateFolder();
// Points Qt's settings of the user scope, where its file dialogs keep their state, at that copy
// for the rest of the process. Called once, early, where the program starts.
void keepFileDialogStateInTesksFolder();
// Removes that folder of the process's own now: for an end that runs no exit handlers (_Exit),
// which would otherwise leave it. Any thread.
void removeFileDialogsOwnFolder();
// Whether what the dialogs' ends stored has been written, waiting for it within `wait`: the
// program's end waits for it.
bool fileDialogStateStored(std::chrono::milliseconds wait);
// Begins reading the dialogs' stored state without waiting for it: a chooser that first waits for a
// folder's place (read from the same configuration folder) has both read within one bound.
void beginReadingFileDialogState();
// The filters of PDF documents and of PNG pictures, named and matched as Qt names its filters of
// their MIME types ("PDF document (*.pdf)"), in the interface language. Qt's MIME types are read
// from the data folder ($XDG_DATA_HOME/mime), on the main thread and again five seconds after the
// last read: a share gone away would hold the window there.
QString pdfDocumentsFilter();
QString pngPicturesFilter();
// No desktop's own file chooser is made, not even hidden behind Qt's dialog: called before the
// first dialog, where the program starts.
void useOnlyQtsOwnFileDialogs();

// Where the document window's dialogs were last: the folder one of them was left in, else the one
// Tesk's dialogs were left in at an earlier start; empty when none.
class FileDialogMemory {
public:
    std::filesystem::path folder() const;
    void remember(const QFileDialog& dialog);
    // The folder a dialog was left in during this run; empty before.
    const std::filesystem::path& lastLeft() const noexcept { return lastLeft_; }

private:
    std::filesystem::path lastLeft_;
};

// What a file dialog says under its fields about where it opens.
struct FileDialogNote {
    std::string text;                                        // none when empty
    QString objectName = QStringLiteral("file-dialog-note"); // of its label
};

// One file dialog of the program. It opens in the first of `folders` that answers a look as a
// folder, else in the home folder, else on the computer's top (a folder that does not answer is
// named in a note); its sidebar shows the entries that answered as it was made, and the others
// join it as they answer (they stay stored meanwhile). Every folder the person then takes it to
// (a typed path, the sidebar, "Look in", Back, Forward, the parent, a folder dropped on the
// sidebar) is looked at off the main thread first; while it does not answer the dialog stays
// where it is and says so. At its end Qt's state of it is stored in Tesk's folder, the process
// keeps no folder of its own for Qt's next dialog, and the last folder stored is the one `memory`
// holds (else the one stored before); a folder it fell back to is never remembered as chosen.
class ProgramFileDialog {
public:
    ProgramFileDialog(QWidget* parent, const QString& caption, std::vector<std::filesystem::path> folders, FileDialogNote note = {},
                      std::shared_ptr<FileDialogMemory> memory = nullptr);
    ~ProgramFileDialog();
    ProgramFileDialog(const ProgramFileDialog&) = delete;
    ProgramFileDialog& operator=(const ProgramFileDialog&) = delete;

    QFileDialog& dialog() const { return *dialog_; }
    // Asked with the file chosen as the dialog is accepted (its folder has answered), before Qt
    // asks whether to replace it: true refuses it, and the dialog stays open (`refuses` says why).
    void refuseChosenFile(std::function<bool(const QString& file)> refuses);
    QFileDialog* operator->() const { return dialog_.get(); }
    // The folder it was made in; empty on the computer's top.
    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    class Guard;
    void storeQtsState();

    std::unique_ptr<QFileDialog> dialog_;
    Guard* guard_ = nullptr; // the dialog's child
    std::filesystem::path folder_;
    bool fellBack_ = false;
    std::shared_ptr<FileDialogMemory> memory_;
    // What Qt's dialog was handed: its state.
    QVariantMap given_;
    // The sidebar and history it showed (URLs): those it was handed, and each stored entry that
    // joined them later. What the person changed is told against them. The columns' layout and the
    // sidebar's width as the dialog showed them just before the person first took the header or
    // the sidebar's edge (none where the person never did), and as it left them: Qt writes both
    // at its end whatever they are, also where the dialog started from its own (the stored state
    // read late).
    struct Shown {
        QStringList shortcuts;
        QStringList history;
        std::optional<QVariantMap> layout;
        QVariantMap leftLayout;
    };
    std::shared_ptr<Shown> shown_;
};

} // namespace tesk::app
