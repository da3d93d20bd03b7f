#pragma once

// The file dialogs of the document window: open one PDF, and save a signed PDF under a chosen
// name (the dialog itself asks before replacing an existing file).

#include "app/model/document/DocumentLifecycleCoordinator.hpp"

#include <QPointer>
#include <QWidget>

namespace tesk::app {

class FileDialogDocumentSelector final : public DocumentSelecting {
public:
    explicit FileDialogDocumentSelector(QWidget* parent = nullptr) : parent_(parent) {}
    MainTask<std::optional<std::filesystem::path>> chooseDocument() override;

private:
    QPointer<QWidget> parent_;
};

class FileDialogDestinationSelector final : public PublicationDestinationSelecting {
public:
    explicit FileDialogDestinationSelector(QWidget* parent = nullptr) : parent_(parent) {}
    // A name that is taken when the dialog closes was confirmed for replacement in the dialog. The
    // note shows under the dialog's fields (object name "save-dialog-note").
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string suggestedFileName,
                                                                           std::filesystem::path folder, std::string note) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace tesk::app
