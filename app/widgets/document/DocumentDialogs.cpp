#include "app/widgets/document/DocumentDialogs.hpp"

#include "app/widgets/kit/WidgetKit.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QUrl>

#include <system_error>

namespace tesk::app {

namespace {

const QStringList pdfOnly{QStringLiteral("application/pdf")};

void addNote(QFileDialog& dialog, const std::string& note, const QString& objectName) {
    if (note.empty()) {
        return;
    }
    // Qt's own dialog lays its fields out on a grid: the note goes under them, whole.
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

} // namespace

std::filesystem::path FileDialogMemory::folder() const {
    if (!lastLeft_.empty()) {
        return lastLeft_;
    }
    // Read as Qt's dialog reads it; reading the settings file looks at no folder.
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    const QUrl remembered = settings.value(QStringLiteral("FileDialog/lastVisited")).toUrl();
    return remembered.isLocalFile() ? std::filesystem::path(remembered.toLocalFile().toStdString()) : std::filesystem::path();
}

void FileDialogMemory::remember(const QFileDialog& dialog) {
    // The folder it shows, as Qt keeps it; no look at the folder.
    const QUrl shown = dialog.directoryUrl();
    if (shown.isLocalFile() && !shown.toLocalFile().isEmpty()) {
        lastLeft_ = shown.toLocalFile().toStdString();
    }
}

MainTask<std::optional<std::filesystem::path>> FileDialogDocumentSelector::chooseDocument(std::filesystem::path folder, std::string note) {
    QFileDialog dialog(parent_, QString(), fileDialogStartingIn(folder));
    dialog.setObjectName("openDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setMimeTypeFilters(pdfOnly);
    writeFileDetailsInTheInterfaceLanguage(dialog);
    addNote(dialog, note, "open-dialog-note");
    std::optional<std::filesystem::path> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    }
    memory_->remember(dialog);
    forgetTheFileDialogsPlace(dialog);
    co_return chosen;
}

MainTask<std::optional<ChosenPublicationDestination>> FileDialogDestinationSelector::chooseDestination(std::string suggestedFileName,
                                                                                                          std::filesystem::path folder,
                                                                                                          std::string note) {
    QFileDialog dialog(parent_, QString(), fileDialogStartingIn(folder));
    dialog.setObjectName("saveDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters(pdfOnly);
    writeFileDetailsInTheInterfaceLanguage(dialog);
    dialog.setDefaultSuffix("pdf");
    dialog.selectFile(QString::fromStdString(suggestedFileName));
    addNote(dialog, note, "save-dialog-note");
    std::optional<ChosenPublicationDestination> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const std::filesystem::path file = dialog.selectedFiles().constFirst().toStdString();
        std::error_code error;
        const bool exists = std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
        chosen = ChosenPublicationDestination{DocumentPublicationDestination::forChosenFile(file, exists), file};
    }
    memory_->remember(dialog);
    forgetTheFileDialogsPlace(dialog);
    co_return chosen;
}

} // namespace tesk::app
