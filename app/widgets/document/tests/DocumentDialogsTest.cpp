#include "app/widgets/document/DocumentDialogs.hpp"
#include "app/widgets/settings/SettingsView.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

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
        MainTask<> task = capture(selector.chooseDestination("Contract signed.pdf", folder, ""), chosen);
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

    // Where it opens elsewhere than beside the opened document, it says why, under its fields.
    std::string noteShown;
    bool noteUnderTheFields = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        if (auto* note = dialog->findChild<QLabel*>("save-dialog-note"); note && note->isVisible()) {
            noteShown = note->text().toStdString();
            noteUnderTheFields = note->geometry().top() > dialog->findChild<QLineEdit*>("fileNameEdit")->geometry().bottom();
        }
        dialog->reject();
    });
    std::optional<std::optional<ChosenPublicationDestination>> cancelled;
    MainTask<> task = capture(selector.chooseDestination("x.pdf", {}, "The folder of the opened document cannot be written."), cancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(noteShown, "The folder of the opened document cannot be written.");
    EXPECT_TRUE(noteUnderTheFields);
}

TEST_F(DocumentDialogsTest, OpenDialogTakesOnePdf) {
    std::string noteShown;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->mimeTypeFilters(), QStringList{"application/pdf"});
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(folder.string()));
        if (auto* note = dialog->findChild<QLabel*>("open-dialog-note"); note && note->isVisible()) {
            noteShown = note->text().toStdString();
        }
        auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(nameField);
        nameField->setText(QString::fromStdString((folder / "taken.pdf").string()));
        static_cast<QDialog*>(dialog)->accept();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(folder, "The folder /gone does not answer."), chosen);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder / "taken.pdf");
    EXPECT_EQ(noteShown, "The folder /gone does not answer.");
}

// The dialogs go back to where either was last left, as Qt's own do, but through the program,
// which looks at that folder first; before any was left, to the folder Qt's settings remember
// from an earlier run. Each opens in the folder it is given, whatever Qt remembers.
TEST_F(DocumentDialogsTest, TheDialogsGoBackToWhereTheyWereLeft) {
    QSettings qtSettings(QSettings::UserScope, "QtProject");
    const QVariant kept = qtSettings.value("FileDialog/lastVisited");
    const auto earlier = folder / "earlier";
    const auto left = folder / "left";
    std::filesystem::create_directories(earlier);
    std::filesystem::create_directories(left);
    qtSettings.setValue("FileDialog/lastVisited", QUrl::fromLocalFile(QString::fromStdString(earlier.string())));
    qtSettings.sync();

    const auto memory = std::make_shared<FileDialogMemory>();
    EXPECT_EQ(memory->folder(), earlier);
    FileDialogDocumentSelector documents(nullptr, memory);
    FileDialogDestinationSelector destinations(nullptr, memory);
    QString openedIn;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        openedIn = dialog->directory().absolutePath();
        dialog->setDirectory(QString::fromStdString(left.string()));
        dialog->reject();
    });
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> opening = capture(documents.chooseDocument(folder, ""), chosen);
    EXPECT_EQ(openedIn.toStdString(), folder.string());
    EXPECT_EQ(memory->folder(), left);
    EXPECT_EQ(documents.rememberedFolder(), left);

    // Qt remembers `left` now: the save dialog opens where it is told all the same.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        openedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    std::optional<std::optional<ChosenPublicationDestination>> saved;
    MainTask<> saving = capture(destinations.chooseDestination("x.pdf", earlier, ""), saved);
    EXPECT_EQ(openedIn.toStdString(), earlier.string());
    EXPECT_EQ(memory->folder(), earlier);

    if (kept.isValid()) {
        qtSettings.setValue("FileDialog/lastVisited", kept);
    } else {
        qtSettings.remove("FileDialog/lastVisited");
    }
}

// The dialog's file type, its files' dates and sizes are in the interface language, also where
// the system's own language is another, and none of them is cut short.
TEST_F(DocumentDialogsTest, TheOpenDialogWritesTypesDatesAndSizesInTheInterfaceLanguageWhole) {
    const QDateTime modified(QDate(2026, 12, 14), QTime(20, 12));
    QFile taken(QString::fromStdString((folder / "taken.pdf").string()));
    ASSERT_TRUE(taken.open(QIODevice::ReadWrite));
    ASSERT_TRUE(taken.write(QByteArray(822, ' ')) == 822);
    ASSERT_TRUE(taken.flush());
    ASSERT_TRUE(taken.setFileTime(modified, QFileDevice::FileModificationTime));
    taken.close();
    // Qt's file dialogs keep their columns' widths for the next use, by any program: an earlier
    // one left them narrow.
    QSettings qtSettings(QSettings::UserScope, "QtProject");
    const QVariant keptHeader = qtSettings.value("FileDialog/treeViewHeader");
    {
        QFileSystemModel model;
        QTreeView view;
        view.setModel(&model);
        for (const int column : {1, 2, 3}) {
            view.header()->resizeSection(column, 30);
        }
        qtSettings.setValue("FileDialog/treeViewHeader", view.header()->saveState());
        qtSettings.sync();
    }
    const struct {
        const char* language;
        const char* filter;
        const char* date;
    } cases[] = {
        {"cs", "dokument PDF (*.pdf)", "14.12.26 20:12"},
        {"en", "PDF document (*.pdf)", "12/14/26 8:12 PM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        teskSetPreferredLanguages({c.language});
        const auto translators = installQtTranslations(*QCoreApplication::instance(), c.language);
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
            // Each column as wide as its texts (and the item's own margins), all of them in view.
            QApplication::processEvents();
            for (const int column : {1, 2, 3}) {
                SCOPED_TRACE(column);
                EXPECT_GE(list->header()->sectionSize(column), list->fontMetrics().horizontalAdvance(row(column)) + 6);
            }
            EXPECT_LE(list->header()->length(), list->viewport()->width());
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        for (QTranslator* translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        EXPECT_EQ(filters.join("|").toStdString(), c.filter);
        EXPECT_EQ(date.toStdString(), c.date);
        EXPECT_EQ(size.toStdString(), QLocale(QString::fromUtf8(c.language)).formattedDataSize(822).toStdString());
    }
    QLocale::setDefault(QLocale::system());
    teskSetPreferredLanguages({"en"});
    if (keptHeader.isValid()) {
        qtSettings.setValue("FileDialog/treeViewHeader", keptHeader);
    } else {
        qtSettings.remove("FileDialog/treeViewHeader");
    }
}

// Every file dialog of the program starts in the folder it is given, never where Qt's dialogs
// remember: the folder the process's last dialog was left in, or the one QtProject.conf names,
// which Qt's dialog would go to and look at on the main thread as it is made (a share gone away
// held the window there).
TEST_F(DocumentDialogsTest, EveryDialogStartsWhereItIsGivenNotWhereQtRemembers) {
    const std::filesystem::path remembered = folder / "remembered";
    const std::filesystem::path left = folder / "left";
    const std::filesystem::path given = folder / "given";
    for (const auto& made : {remembered, left, given}) {
        std::filesystem::create_directories(made);
    }
    QSettings qtSettings(QSettings::UserScope, "QtProject");
    const QVariant kept = qtSettings.value("FileDialog/lastVisited");
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty() || !QFileInfo(pictures).isDir()) {
        pictures = QDir::homePath();
    }
    struct Case {
        const char* name;
        std::function<void()> open;
        QString expected;
    };
    const std::vector<Case> cases{
        {"the open dialog",
         [&] {
             FileDialogDocumentSelector documents;
             std::optional<std::optional<std::filesystem::path>> chosen;
             MainTask<> task = capture(documents.chooseDocument(given, ""), chosen);
         },
         QString::fromStdString(given.string())},
        {"the save dialog",
         [&] {
             FileDialogDestinationSelector destinations;
             std::optional<std::optional<ChosenPublicationDestination>> chosen;
             MainTask<> task = capture(destinations.chooseDestination("Contract signed.pdf", given, ""), chosen);
         },
         QString::fromStdString(given.string())},
        {"the signature picture's dialog", [] { (void)SettingsView::choosePictureFile(nullptr); }, QDir(pictures).absolutePath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Qt remembers a folder in the process and another in its settings.
        {
            QFileDialog earlier;
            earlier.setDirectory(QString::fromStdString(left.string()));
        }
        qtSettings.setValue("FileDialog/lastVisited", QUrl::fromLocalFile(QString::fromStdString(remembered.string())).toString());
        qtSettings.sync();
        QString shown;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            shown = dialog->directory().absolutePath();
            dialog->reject();
        });
        c.open();
        EXPECT_EQ(shown.toStdString(), c.expected.toStdString());
    }
    if (kept.isValid()) {
        qtSettings.setValue("FileDialog/lastVisited", kept);
    } else {
        qtSettings.remove("FileDialog/lastVisited");
    }
}

} // namespace
} // namespace tesk::app
