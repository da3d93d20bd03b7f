#include "app/widgets/document/DocumentDialogs.hpp"

#include <QFileDialog>

#include <system_error>

namespace tesk::app {

namespace {

const QStringList pdfOnly{QStringLiteral("application/pdf")};

} // namespace

MainTask<std::optional<std::filesystem::path>> FileDialogDocumentSelector::chooseDocument(std::filesystem::path folder, std::string note) {
    const ProgramFileDialog made(parent_, QString(), {folder}, {note, QStringLiteral("open-dialog-note")}, memory_);
    QFileDialog& dialog = made.dialog();
    dialog.setObjectName("openDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setMimeTypeFilters(pdfOnly);
    std::optional<std::filesystem::path> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    }
    co_return chosen;
}

MainTask<std::optional<ChosenPublicationDestination>> FileDialogDestinationSelector::chooseDestination(std::string suggestedFileName,
                                                                                                          std::filesystem::path folder,
                                                                                                          std::string note) {
    const ProgramFileDialog made(parent_, QString(), {folder}, {note, QStringLiteral("save-dialog-note")}, memory_);
    QFileDialog& dialog = made.dialog();
    dialog.setObjectName("saveDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters(pdfOnly);
    dialog.setDefaultSuffix("pdf");
    dialog.selectFile(QString::fromStdString(suggestedFileName));
    std::optional<ChosenPublicationDestination> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const std::filesystem::path file = dialog.selectedFiles().constFirst().toStdString();
        std::error_code error;
        const bool exists = std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
        chosen = ChosenPublicationDestination{DocumentPublicationDestination::forChosenFile(file, exists), file};
    }
    co_return chosen;
}

} // namespace tesk::app
