#pragma once

// The file dialogs of the document window: open one PDF, and save a signed PDF under a chosen
// name (the dialog itself asks before replacing an existing file).

#include "app/model/document/DocumentLifecycleCoordinator.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>

class QFileDialog;

namespace tesk::app {

// Where the file dialogs were last. Qt's dialog, made without a folder, goes by itself to the
// one it last showed in this process, or else to the one its settings (QtProject.conf) name, and
// looks at it from the main thread; a folder that does not answer would hold the window. So each
// dialog is made with a folder that answered a look, and the place it was left is kept here.
class FileDialogMemory {
public:
    // The folder a dialog of this program was last left in; else the one Qt's dialogs remember
    // from earlier runs; empty when none.
    std::filesystem::path folder() const;
    void remember(const QFileDialog& dialog);

private:
    std::filesystem::path lastLeft_;
};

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
    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string suggestedFileName,
                                                                           std::filesystem::path folder, std::string note) override;

private:
    QPointer<QWidget> parent_;
    std::shared_ptr<FileDialogMemory> memory_;
};

} // namespace tesk::app
