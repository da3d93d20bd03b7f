/*
 * Runs the open and save dialogs modally and turns their outcome into an optional result, empty
 * when the person cancels. Both build a program dialog with the folder, note and shared memory,
 * set it up, then block in `exec()`. Saving also installs a check that compares the chosen file's
 * identity with the original's, and reports whether the chosen name was already taken.
 */
#include "app/widgets/document/DocumentDialogs.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <sys/stat.h>

#include <system_error>

namespace tesk::app {

namespace {

// Said over the save dialog, which stays open for another name.
void refuseTheOriginal(QFileDialog& dialog) {
    const std::string title = uiText("The signed document needs a name of its own");
    QMessageBox refusal(QMessageBox::Warning, toQString(title), toQString(title), QMessageBox::NoButton, &dialog);
    refusal.setObjectName("original-refused");
    // Qt would otherwise guess from the content whether the text is markup.
    refusal.setTextFormat(Qt::PlainText);
    refusal.setInformativeText(toQString(teskLocalizedString("That is the document you are signing. Tesk never writes over the original.") +
                                         " " + uiText("Choose another name or folder.")));
    // The box starts with `NoButton`, so this is its one button, with its wording taken from
    // `uiText`; as the default it answers Return.
    refusal.setDefaultButton(refusal.addButton(toQString(uiText("OK")), QMessageBox::AcceptRole));
    refusal.exec();
}

} // namespace

MainTask<std::optional<std::filesystem::path>> FileDialogDocumentSelector::chooseDocument(std::filesystem::path folder, std::string note) {
    const ProgramFileDialog made(parent_, QString(), {folder}, {note, QStringLiteral("open-dialog-note")}, memory_);
    QFileDialog& dialog = made.dialog();
    dialog.setObjectName("openDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(pdfDocumentsFilter());
    std::optional<std::filesystem::path> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    }
    co_return chosen;
}

MainTask<std::optional<ChosenPublicationDestination>> FileDialogDestinationSelector::chooseDestination(std::string suggestedFileName,
                                                                                                          std::filesystem::path folder,
                                                                                                          std::string note,
                                                                                                          DocumentFileIdentity original) {
    ProgramFileDialog made(parent_, QString(), {folder}, {note, QStringLiteral("save-dialog-note")}, memory_);
    QFileDialog& dialog = made.dialog();
    // True refuses the file. The message is modal, so the answer is given only once the person has
    // closed it.
    made.refuseChosenFile([&dialog, original](const QString& file) {
        struct stat info {};
        // As the publisher tells the original: the same file, also through a link to it.
        if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !(DocumentFileIdentity::of(info) == original)) {
            return false;
        }
        refuseTheOriginal(dialog);
        return true;
    });
    dialog.setObjectName("saveDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(pdfDocumentsFilter());
    // A name typed without an extension gets this one: "contract" becomes "contract.pdf".
    dialog.setDefaultSuffix("pdf");
    dialog.selectFile(QString::fromStdString(suggestedFileName));
    std::optional<ChosenPublicationDestination> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const std::filesystem::path file = dialog.selectedFiles().constFirst().toStdString();
        std::error_code error;
        // Looks at the name itself without following a link, so a link whose target is gone still
        // counts as taken. Only a definite "not found" counts as free: if the lookup fails
        // otherwise, say for lack of permission, `exists` is true. The `error` argument keeps such
        // a failure from throwing.
        const bool exists = std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
        chosen = ChosenPublicationDestination{DocumentPublicationDestination::forChosenFile(file, exists), file};
    }
    co_return chosen;
}

} // namespace tesk::app
