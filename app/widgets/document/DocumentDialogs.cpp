#include "app/widgets/document/DocumentDialogs.hpp"

#include "app/widgets/kit/WidgetKit.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <system_error>

namespace tesk::app {

namespace {

const QStringList pdfOnly{QStringLiteral("application/pdf")};

} // namespace

MainTask<std::optional<std::filesystem::path>> FileDialogDocumentSelector::chooseDocument() {
    QFileDialog dialog(parent_);
    dialog.setObjectName("openDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setMimeTypeFilters(pdfOnly);
    writeFileDetailsInTheInterfaceLanguage(dialog);
    std::optional<std::filesystem::path> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
    }
    co_return chosen;
}

MainTask<std::optional<ChosenPublicationDestination>> FileDialogDestinationSelector::chooseDestination(std::string suggestedFileName,
                                                                                                          std::filesystem::path folder,
                                                                                                          std::string note) {
    QFileDialog dialog(parent_);
    dialog.setObjectName("saveDocumentDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters(pdfOnly);
    writeFileDetailsInTheInterfaceLanguage(dialog);
    dialog.setDefaultSuffix("pdf");
    if (!folder.empty()) {
        dialog.setDirectory(QString::fromStdString(folder.string()));
    }
    dialog.selectFile(QString::fromStdString(suggestedFileName));
    if (!note.empty()) {
        // Qt's own dialog lays its fields out on a grid: the note goes under them, whole.
        QLabel* label = outsideTextLabel(note, &dialog);
        label->setObjectName("save-dialog-note");
        label->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        } else {
            label->hide();
            dialog.setWindowTitle(QString::fromStdString(note));
        }
    }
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
