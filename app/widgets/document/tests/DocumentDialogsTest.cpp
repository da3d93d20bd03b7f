#include "app/widgets/document/DocumentDialogs.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace tesk::app {
namespace {

template <typename T>
MainTask<> capture(MainTask<T> task, std::optional<T>& result) {
    result = co_await std::move(task);
}

// Acts on the modal window of type W once it appears.
template <typename W>
void whenModal(std::function<void(W*)> act) {
    QTimer::singleShot(10, [act] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            act(modal);
        } else {
            whenModal<W>(act);
        }
    });
}

class DocumentDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("tesk-dialogs-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "taken.pdf") << "%PDF-";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::optional<ChosenPublicationDestination> save(const std::string& name, bool confirm) {
        whenModal<QFileDialog>([this, name, confirm](QFileDialog* dialog) {
            EXPECT_EQ(dialog->mimeTypeFilters(), QStringList{"application/pdf"});
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            if (confirm) {
                // The dialog asks before replacing.
                whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            }
            // Typed into the name field, as a person would.
            auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(nameField);
            EXPECT_EQ(nameField->text(), "Contract signed.pdf") << "the suggested name is offered";
            EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(folder.string())) << "beside the opened file";
            nameField->setText(QString::fromStdString((folder / name).string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        std::optional<std::optional<ChosenPublicationDestination>> chosen;
        MainTask<> task = capture(selector.chooseDestination("Contract signed.pdf", folder), chosen);
        EXPECT_TRUE(task.done());
        return chosen.value_or(std::nullopt);
    }

    std::filesystem::path folder;
    FileDialogDestinationSelector selector;
};

TEST_F(DocumentDialogsTest, SaveDialogGivesTheNamingPolicy) {
    const auto fresh = save("new.pdf", false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->destination, (DocumentPublicationDestination{folder, "new.pdf", DocumentNamingPolicy::exactNameOnly}));
    EXPECT_EQ(fresh->chosenUrl, folder / "new.pdf");

    const auto replaced = save("taken.pdf", true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->destination.namingPolicy, DocumentNamingPolicy::replaceConfirmedByUser) << replaced->chosenUrl;

    whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    std::optional<std::optional<ChosenPublicationDestination>> cancelled;
    MainTask<> task = capture(selector.chooseDestination("x.pdf", {}), cancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
}

TEST_F(DocumentDialogsTest, OpenDialogTakesOnePdf) {
    whenModal<QFileDialog>([this](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->mimeTypeFilters(), QStringList{"application/pdf"});
        auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(nameField);
        nameField->setText(QString::fromStdString((folder / "taken.pdf").string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(), chosen);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder / "taken.pdf");
}

// In a Czech window the dialog's file type, its files' dates and sizes are Czech, also where the
// system's own language is another.
TEST_F(DocumentDialogsTest, TheOpenDialogWritesTypesDatesAndSizesInTheInterfaceLanguage) {
    teskSetPreferredLanguages({"cs"});
    const auto translators = installQtTranslations(*QCoreApplication::instance(), "cs");
    const QDateTime modified(QDate(2026, 12, 14), QTime(20, 12));
    QFile taken(QString::fromStdString((folder / "taken.pdf").string()));
    ASSERT_TRUE(taken.open(QIODevice::ReadWrite));
    ASSERT_TRUE(taken.setFileTime(modified, QFileDevice::FileModificationTime));
    taken.close();
    QStringList filters;
    QString date;
    QString size;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(QString::fromStdString(folder.string()));
        auto* list = dialog->findChild<QTreeView*>("treeView");
        ASSERT_TRUE(list);
        QAbstractItemModel* files = list->model();
        const auto row = [&](int column) {
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < files->rowCount(root); ++r) {
                if (files->index(r, 0, root).data().toString() == "taken.pdf") {
                    return files->index(r, column, root).data().toString();
                }
            }
            return QString();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !row(3).isEmpty(); }));
        date = row(3);
        size = row(1);
        dialog->reject();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(), chosen);
    for (QTranslator* translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(QLocale::system());
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(filters.join("|").toStdString(), "dokument PDF (*.pdf)");
    EXPECT_EQ(date.toStdString(), "14.12.26 20:12");
    EXPECT_EQ(size.toStdString(), QLocale(QLocale::Czech).formattedDataSize(5).toStdString()) << "not \"5 bytes\"";
}

} // namespace
} // namespace tesk::app
