#pragma once

// The file dialogs of the document window: open one PDF, and save a signed PDF under a chosen
// name (the dialog itself asks before replacing an existing file).

#include "app/model/document/DocumentLifecycleCoordinator.hpp"
#include "app/widgets/kit/FileDialogs.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>

namespace tesk::app {

class FileDialogDocumentSelector final : public DocumentSelecting {
public:
    explicit FileDialogDocumentSelector(QWidget* parent = nullptr,
                                        std::shared_ptr<FileDialogMemory> memory = std::make_shared<FileDialogMemory>())
        : parent_(parent), memory_(std::move(memory)) {}
    std::filesystem::path rememberedFolder() override { return memory_->folder(); }
    // The note shows under the dialog's fields (object name "open-dialog-note").
    MainTask<std::optional<std::filesystem::path>> chooseDocument(std::filesystem::path folder, std::string note) override;

private:
    QPointer<QWidget> parent_;
    std::shared_ptr<FileDialogMemory> memory_;
};

class FileDialogDestinationSelector final : public PublicationDestinationSelecting {
public:
    explicit FileDialogDestinationSelector(QWidget* parent = nullptr,
                                           std::shared_ptr<FileDialogMemory> memory = std::make_shared<FileDialogMemory>())
        : parent_(parent), memory_(std::move(memory)) {}
    // A name that is taken when the dialog closes was confirmed for replacement in the dialog. The
    // note shows under the dialog's fields (object name "save-dialog-note").
    // The original is refused as the dialog is accepted, before it would ask to replace it: a
    // message over the dialog says why, and the dialog stays for another name.
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string suggestedFileName,
                                                                           std::filesystem::path folder, std::string note,
                                                                           DocumentFileIdentity original) override;
    // The dialogs' stored state.
    void beginReading() override { beginReadingFileDialogState(); }

private:
    QPointer<QWidget> parent_;
    std::shared_ptr<FileDialogMemory> memory_;
};

} // namespace tesk::app
