#include "app/widgets/document/DocumentDialogs.hpp"
#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"
#include "app/widgets/settings/SettingsView.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"
#include "app/model/kit/tests/SilentFolder.hpp"
#include "app/model/kit/FolderLooks.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/FileDialogKeptState.hpp"
#include "app/widgets/kit/PressArming.hpp"

#include <QApplication>
#include <QComboBox>
#include <QToolButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <QFileDialog>
#include <QListView>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QDropEvent>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <random>
#include <vector>

#include <condition_variable>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads of a settings file paused where a test asks, once every value read has been handed on (a
// read that a write outlasts cannot otherwise be made to happen at will; until then, Qt's files
// shared in one process give the values another write left). Every other read passes straight
// through to Qt's own.
namespace {
struct SettingsReadPause {
    std::mutex mutex;
    std::condition_variable changed;
    int armed = 0;    // reads still to pause
    int paused = 0;   // reads paused so far
    int released = 0; // of those, the ones let go
    QString only;     // where not empty, only reads of this file are paused
};
SettingsReadPause& settingsReadPause() {
    static SettingsReadPause pause;
    return pause;
}
thread_local qsizetype settingsValuesLeft = 0; // of the keys the thread's last read listed
} // namespace

QStringList QSettings::allKeys() const {
    using Real = QStringList (*)(const QSettings*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_ZNK9QSettings7allKeysEv"));
    QStringList keys = real(this);
    settingsValuesLeft = keys.size();
    return keys;
}

QVariant QSettings::value(QAnyStringView key) const {
    using Real = QVariant (*)(const QSettings*, QAnyStringView);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_ZNK9QSettings5valueE14QAnyStringView"));
    QVariant found = real(this, key);
    if (settingsValuesLeft > 0 && --settingsValuesLeft == 0) {
        SettingsReadPause& pause = settingsReadPause();
        std::unique_lock lock(pause.mutex);
        if (pause.armed > 0 && (pause.only.isEmpty() || fileName() == pause.only)) {
            --pause.armed;
            const int mine = ++pause.paused;
            pause.changed.notify_all();
            pause.changed.wait(lock, [&pause, mine] { return pause.released >= mine; });
        }
    }
    return found;
}

namespace tesk::app {
namespace {

// The filter Qt's own dialog shows for PDF documents (their MIME type's), in the language of the
// environment.
QStringList qtsPdfFilter() { return {QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).filterString()}; }

template <typename T>
MainTask<> capture(MainTask<T> task, std::optional<T>& result) {
    result = co_await std::move(task);
}

// Acts on the modal window of type W once it appears; it waits no longer than `context` lives.
template <typename W>
void whenModal(std::function<void(W*)> act, QObject* context = QCoreApplication::instance()) {
    QTimer::singleShot(10, context, [act, context] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            act(modal);
        } else {
            whenModal<W>(act, context);
        }
    });
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new account of its own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in a new temporary folder, with
// its documents and pictures folders; Tesk's file dialogs keep their state in its Tesk folder.
// Another Qt program left its dialogs' state in the account's QtProject.conf. Its data folder is
// apart from HOME, which a test puts on a silent share: Qt reads its file types from there again
// every five seconds, on the main thread.
class NewAccount {
public:
    NewAccount() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::filesystem::create_directories(documents);
        std::filesystem::create_directories(pictures);
        std::filesystem::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\nXDG_PICTURES_DIR=\""
                                                  << pictures.string() << "\"\n";
        std::ofstream(accountsQtProject) << "[FileDialog]\nlastVisited=file:///usr\nviewMode=List\n";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        keepFileDialogStateInTesksFolder();
    }
    ~NewAccount() {
        // The last dialog's state is written into it from a thread of its own.
        (void)fileDialogStateStored(std::chrono::seconds(10));
        for (const auto& [name, value] : kept_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
        keepFileDialogStateInTesksFolder();
        std::filesystem::remove_all(root);
    }
    NewAccount(const NewAccount&) = delete;
    NewAccount& operator=(const NewAccount&) = delete;

    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tesk-account-" + std::to_string(std::random_device()()));
    const std::filesystem::path home = root / "jana.novakova"; // a login longer than "Computer"
    const std::filesystem::path documents = home / "Documents";
    const std::filesystem::path pictures = home / "Pictures";
    const std::filesystem::path config = root / "config";
    const std::filesystem::path accountsQtProject = config / "QtProject.conf";
    const std::string othersState = "[FileDialog]\nlastVisited=file:///usr\nviewMode=List\n";

    // Where Tesk keeps its dialogs' state, read as a file once the dialogs' ends have written it:
    // its own folder beside its settings.
    QSettings storedDialogState() const {
        EXPECT_TRUE(fileDialogStateStored(std::chrono::seconds(10))) << "the dialogs' state is written";
        return QSettings(QString::fromStdString((config / "Tesk" / "file-dialogs" / "QtProject.conf").string()), QSettings::IniFormat);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

class DocumentDialogsTest : public ::testing::Test {
protected:
    NewAccount account;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("tesk-dialogs-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "taken.pdf") << "%PDF-";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::optional<ChosenPublicationDestination> save(const std::string& name, bool confirm) {
        whenModal<QFileDialog>([this, name, confirm](QFileDialog* dialog) {
            EXPECT_EQ(dialog->nameFilters(), qtsPdfFilter()) << "named as Qt names the MIME type's filter";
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
        MainTask<> task = capture(selector.chooseDestination("Contract signed.pdf", folder, "", {}), chosen);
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
    MainTask<> task = capture(selector.chooseDestination("x.pdf", {}, "The folder of the opened document cannot be written.", {}), cancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(noteShown, "The folder of the opened document cannot be written.");
    EXPECT_TRUE(noteUnderTheFields);
}

// The opened document, named as it is, without its suffix or through a link to it, is refused at
// once over the save dialog, which asks nothing about replacing it and stays for another name.
TEST_F(DocumentDialogsTest, SaveDialogRefusesTheOriginalAtOnce) {
    const auto original = folder / "Contract.pdf";
    std::ofstream(original) << "%PDF-";
    std::filesystem::create_symlink(original, folder / "link.pdf");
    struct stat info {};
    ASSERT_EQ(::stat(original.c_str(), &info), 0);
    for (const char* name : {"Contract.pdf", "Contract", "link.pdf"}) {
        SCOPED_TRACE(name);
        // Every message shown over the dialog, answered; after the first the dialog, still open,
        // is given another name. The answers still waiting end with the case: a later test's
        // message is none of theirs.
        QObject answering;
        std::vector<std::string> asked;
        std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
            asked.push_back(box->objectName().toStdString());
            auto* dialog = qobject_cast<QFileDialog*>(box->parentWidget());
            box->done(QMessageBox::Accepted);
            if (asked.size() == 1 && dialog) {
                QTimer::singleShot(0, dialog, [this, dialog] {
                    EXPECT_TRUE(dialog->isVisible());
                    dialog->selectFile(QString::fromStdString((folder / "new.pdf").string()));
                    static_cast<QDialog*>(dialog)->accept();
                });
            }
            if (asked.size() < 3) {
                whenModal<QMessageBox>(answer, &answering);
            }
        };
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(nameField);
            whenModal<QMessageBox>(answer, &answering);
            nameField->setText(QString::fromStdString((folder / name).string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        std::optional<std::optional<ChosenPublicationDestination>> chosen;
        MainTask<> task = capture(selector.chooseDestination("Contract signed.pdf", folder, "", DocumentFileIdentity::of(info)), chosen);
        EXPECT_EQ(asked, std::vector<std::string>{"original-refused"});
        ASSERT_TRUE(chosen && *chosen);
        EXPECT_EQ((*chosen)->chosenUrl, folder / "new.pdf");
    }
    EXPECT_EQ(contentsOf(original), "%PDF-");
}

TEST_F(DocumentDialogsTest, OpenDialogTakesOnePdf) {
    std::string noteShown;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(), qtsPdfFilter()) << "named as Qt names the MIME type's filter";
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
    QSettings qtSettings = account.storedDialogState();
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
    EXPECT_EQ(FileDialogMemory().folder(), left) << "kept for the next start";

    // Qt remembers `left` now: the save dialog opens where it is told all the same.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        openedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    std::optional<std::optional<ChosenPublicationDestination>> saved;
    MainTask<> saving = capture(destinations.chooseDestination("x.pdf", earlier, "", {}), saved);
    EXPECT_EQ(openedIn.toStdString(), earlier.string());
    EXPECT_EQ(memory->folder(), earlier);
    EXPECT_EQ(FileDialogMemory().folder(), earlier);
    EXPECT_EQ(contentsOf(account.accountsQtProject), account.othersState);
    // The copy Qt's dialogs wrote, with the folders visited, lies in a folder no other account reads.
    const std::filesystem::path shown =
        std::filesystem::path(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName().toStdString()).parent_path();
    struct stat status {};
    ASSERT_EQ(::lstat(shown.c_str(), &status), 0) << shown;
    EXPECT_TRUE(S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0)
        << shown << " mode " << std::oct << (status.st_mode & 0777);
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
    // Qt's file dialogs keep their columns' widths for the next use: an earlier one left them
    // narrow.
    QSettings qtSettings = account.storedDialogState();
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
        QString type;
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
            type = row(2);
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
        // As Qt's own dialog names the type, from its MIME database.
        EXPECT_EQ(type.toStdString(), QMimeDatabase().mimeTypeForName("application/pdf").comment().toStdString());
        EXPECT_EQ(size.toStdString(), QLocale(QString::fromUtf8(c.language)).formattedDataSize(822).toStdString());
    }
    QLocale::setDefault(QLocale::system());
    teskSetPreferredLanguages({"en"});
}

// Each chooser's filter reads as Qt's own dialog names the filter of its files' MIME type, in
// English and in Czech, though the program never asks Qt's MIME database for it.
TEST_F(DocumentDialogsTest, EveryChoosersFilterIsNamedAsQtNamesItsFileType) {
    const auto open = [this] {
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    };
    const auto save = [this] {
        FileDialogDestinationSelector destinations;
        std::optional<std::optional<ChosenPublicationDestination>> chosen;
        MainTask<> task = capture(destinations.chooseDestination("Contract signed.pdf", folder, "", {}), chosen);
    };
    const struct {
        const char* what;
        const char* mimeType;
        std::function<void()> choose;
    } choosers[] = {
        {"open", "application/pdf", open},
        {"save", "application/pdf", save},
        {"picture", "image/png", [] { (void)SettingsView::choosePictureFile(nullptr); }},
    };
    for (const char* language : {"cs", "en"}) {
        teskSetPreferredLanguages({language});
        const auto translators = installQtTranslations(*QCoreApplication::instance(), language);
        for (const auto& chooser : choosers) {
            SCOPED_TRACE(std::string(chooser.what) + " in " + language);
            QStringList filters;
            whenModal<QFileDialog>([&](QFileDialog* dialog) {
                filters = dialog->nameFilters();
                dialog->reject();
            });
            chooser.choose();
            EXPECT_EQ(filters.join("|").toStdString(), QMimeDatabase().mimeTypeForName(chooser.mimeType).filterString().toStdString());
        }
        for (QTranslator* translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    QLocale::setDefault(QLocale::system());
    teskSetPreferredLanguages({"en"});
}

struct ProgramDialog {
    const char* name;
    std::function<void()> open;
    std::filesystem::path given;
};

// Each file dialog of the program as it opens one, in `given` for the document window's.
std::vector<ProgramDialog> programDialogs(const NewAccount& account, const std::filesystem::path& given) {
    return {
        {"the open dialog",
         [given] {
             FileDialogDocumentSelector documents;
             std::optional<std::optional<std::filesystem::path>> chosen;
             MainTask<> task = capture(documents.chooseDocument(given, ""), chosen);
         },
         given},
        {"the save dialog",
         [given] {
             FileDialogDestinationSelector destinations;
             std::optional<std::optional<ChosenPublicationDestination>> chosen;
             MainTask<> task = capture(destinations.chooseDestination("Contract signed.pdf", given, "", {}), chosen);
         },
         given},
        {"the signature picture's dialog", [] { (void)SettingsView::choosePictureFile(nullptr); }, account.pictures},
        {"the diagnostics' dialog", [] { (void)M0DiagnosticsView::choosePdfWithDialog(nullptr); }, account.documents},
    };
}

// Every file dialog of the program starts in the folder it is given, never where Qt's dialogs
// remember (the folder the process's last dialog was left in, or the one the stored state names,
// which Qt's dialog would go to and look at on the main thread as it is made: a share gone away
// held the window there), and leaves no place behind: no folder the process keeps for Qt's next
// dialog, the stored last folder as the program remembers it, and the account's QtProject.conf
// as it was.
TEST_F(DocumentDialogsTest, EveryDialogStartsWhereItIsGivenAndLeavesNoPlaceBehind) {
    const std::filesystem::path remembered = folder / "remembered";
    const std::filesystem::path left = folder / "left";
    const std::filesystem::path given = folder / "given";
    const std::filesystem::path wandered = folder / "wandered";
    for (const auto& made : {remembered, left, given, wandered}) {
        std::filesystem::create_directories(made);
    }
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    QSettings qtSettings = account.storedDialogState();
    for (const ProgramDialog& c : programDialogs(account, given)) {
        SCOPED_TRACE(c.name);
        // Qt remembers a folder in the process and another in its stored state.
        {
            QFileDialog earlier;
            earlier.setDirectory(QString::fromStdString(left.string()));
        }
        EXPECT_TRUE(fileDialogStateStored(std::chrono::seconds(10)));
        qtSettings.setValue("FileDialog/lastVisited", url(remembered));
        qtSettings.sync();
        QString shown;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            shown = dialog->directory().absolutePath();
            // The person goes elsewhere, and leaves.
            dialog->setDirectory(QString::fromStdString(wandered.string()));
            dialog->reject();
        });
        c.open();
        EXPECT_EQ(shown.toStdString(), c.given.string());
        EXPECT_TRUE(fileDialogStateStored(std::chrono::seconds(10)));
        qtSettings.sync();
        // The document window's dialogs remember where they were left; the others leave the
        // stored folder as it was.
        const bool documentWindows = c.given == given;
        EXPECT_EQ(qtSettings.value("FileDialog/lastVisited").toString(), url(documentWindows ? wandered : remembered));
        // Qt's next dialog made without a folder finds none the process kept (it would go there
        // first), and takes the current one.
        {
            QFileDialog next;
            EXPECT_EQ(next.directory().absolutePath(), QDir::currentPath());
        }
        EXPECT_EQ(contentsOf(account.accountsQtProject), account.othersState);
    }
}

// An ending signal ends every event loop (QCoreApplication::exit) just as a file dialog has opened,
// a name being typed in its field: the dialog goes still shown, hidden as Qt's part of it is
// destroyed, and nothing of Tesk's runs on it then. Qt says "No such method" for each of its own
// steps that is asked for by name of a dialog whose QFileDialog part has gone.
TEST_F(DocumentDialogsTest, AnEventLoopEndedUnderAJustOpenedDialogCallsNothingOfOursAsItGoes) {
    static QStringList said;
    said.clear();
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { said << message; });
    for (const ProgramDialog& c : programDialogs(account, folder)) {
        SCOPED_TRACE(c.name);
        said.clear();
        bool typing = false;
        whenModal<QFileDialog>([&typing](QFileDialog* dialog) {
            dialog->activateWindow();
            (void)QTest::qWaitForWindowActive(dialog);
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(edit);
            edit->setFocus();
            QTest::keyClicks(edit, "C");
            typing = dialog->isVisible() && edit->hasFocus();
            QCoreApplication::exit(0);
        });
        c.open();
        EXPECT_TRUE(typing) << "the dialog was shown, its name field taking keys";
        EXPECT_FALSE(said.join('\n').contains("No such method")) << said.join('\n').toStdString();
        // Event loops run again only after the application's own has begun and ended.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        (void)QCoreApplication::exec();
    }
    qInstallMessageHandler(before);
}

// A new account's first open and save dialogs list their files in detail (name, size, type and
// date), in English and in Czech, although another program's dialogs chose a list of icons; a
// view the person chooses is kept for Tesk's next dialogs, and the account's QtProject.conf is
// left as it was.
TEST_F(DocumentDialogsTest, ANewAccountsDialogsListTheirFilesInDetail) {
    for (const char* language : {"en", "cs"}) {
        SCOPED_TRACE(language);
        teskSetPreferredLanguages({language});
        const auto translators = installQtTranslations(*QCoreApplication::instance(), language);
        const QStringList columns{QCoreApplication::translate("QFileSystemModel", "Name"),
                                  QCoreApplication::translate("QFileSystemModel", "Size"),
                                  QCoreApplication::translate("QFileSystemModel", "Type", "All other platforms"),
                                  QCoreApplication::translate("QFileSystemModel", "Date Modified")};
        if (std::string(language) == "cs") {
            EXPECT_NE(columns.join('|'), "Name|Size|Type|Date Modified");
        }
        for (const ProgramDialog& c : programDialogs(account, folder)) {
            if (c.given != folder) {
                continue;
            }
            SCOPED_TRACE(c.name);
            const NewAccount fresh;
            for (const bool first : {true, false}) {
                QFileDialog::ViewMode view = QFileDialog::List;
                QStringList shown;
                int sidebarWanted = 0;
                int sidebarHas = 0;
                whenModal<QFileDialog>([&](QFileDialog* dialog) {
                    view = dialog->viewMode();
                    if (auto* sidebar = dialog->findChild<QListView*>("sidebar")) {
                        sidebarWanted = sidebar->sizeHintForColumn(0);
                        sidebarHas = sidebar->viewport()->width();
                    }
                    auto* list = dialog->findChild<QTreeView*>("treeView");
                    if (list && list->isVisible()) {
                        for (int column = 0; column < list->header()->count(); ++column) {
                            if (!list->header()->isSectionHidden(column)) {
                                shown << list->model()->headerData(column, Qt::Horizontal).toString();
                            }
                        }
                    }
                    // The person chooses the list of icons.
                    dialog->setViewMode(QFileDialog::List);
                    dialog->reject();
                });
                c.open();
                if (first) {
                    EXPECT_EQ(view, QFileDialog::Detail);
                    // Its sidebar's names ("Computer", the home folder's) are whole.
                    EXPECT_GT(sidebarWanted, 0);
                    EXPECT_GE(sidebarHas, sidebarWanted);
                    EXPECT_EQ(shown.join('|').toStdString(), columns.join('|').toStdString());
                } else {
                    EXPECT_EQ(view, QFileDialog::List) << "the view chosen is kept";
                }
            }
            EXPECT_EQ(contentsOf(fresh.accountsQtProject), fresh.othersState);
        }
        for (QTranslator* translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    QLocale::setDefault(QLocale::system());
    teskSetPreferredLanguages({"en"});
}

// Where the desktop's theme brings its own file chooser (GTK's, with QT_QPA_PLATFORMTHEME=gtk3),
// every dialog of the program is Qt's own widget dialog all the same (its keys pass through Qt's
// events, where the press arming sees them), and no GTK chooser is made at all, not even hidden
// behind it, where it would read the account's GTK bookmarks: GTK registers the chooser's type
// as the first one is made.
TEST_F(DocumentDialogsTest, UnderTheGtkThemeEveryDialogIsQtsOwn) {
    if (qgetenv("QT_QPA_PLATFORMTHEME") != "gtk3") {
        GTEST_SKIP() << "run with QT_QPA_PLATFORMTHEME=gtk3";
    }
    // The theme is in use: it brought GTK into the process.
    void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_NE(gobject, nullptr);
    using TypeFromName = unsigned long (*)(const char*);
    const auto typeFromName = reinterpret_cast<TypeFromName>(::dlsym(gobject, "g_type_from_name"));
    ASSERT_NE(typeFromName, nullptr);
    for (const ProgramDialog& c : programDialogs(account, folder)) {
        SCOPED_TRACE(c.name);
        bool qtsOwn = false;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            auto* files = dialog->findChild<QTreeView*>("treeView");
            qtsOwn = dialog->testOption(QFileDialog::DontUseNativeDialog) && dialog->isVisible() && files && files->isVisible();
            dialog->reject();
        });
        c.open();
        EXPECT_TRUE(qtsOwn);
    }
    {
        // Nor for a dialog the program would make without saying.
        QFileDialog plain;
        EXPECT_NE(plain.findChild<QTreeView*>(), nullptr);
    }
    EXPECT_EQ(typeFromName("GtkFileChooserDialog"), 0UL) << "a GTK chooser was made";
}

// A folder that does not answer as a dialog is made (a share gone away) is never looked at on the
// main thread, where the look would hold the window and SIGTERM with it: the folder given is
// replaced by home, saying so, and a plain Escape then leaves the last folder as it was; a
// sidebar or history entry there is left out of the dialog and stays stored all the while the
// dialog is open (a kill then loses nothing), and each joins the dialog once it answers; the
// sidebar stored at the dialog's end is the person's, with the entry left out put back; the
// stored last folder there is not looked at; and a home there is not looked at by Qt while it
// makes the dialog.
TEST_F(DocumentDialogsTest, ADialogIsMadeWithoutTheFoldersThatDoNotAnswer) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    const QStringList stored{"file:", url(folder), url(share.path / "sub")};
    const QStringList history{url(folder), url(share.path / "sub")};
    const QString lastVisited = url(share.path / "Documents");
    {
        QSettings state = account.storedDialogState();
        state.setValue("FileDialog/shortcuts", stored);
        state.setValue("FileDialog/sidebarWidth", 120);
        state.setValue("FileDialog/history", history);
        state.setValue("FileDialog/lastVisited", lastVisited);
    }
    share.stopAnswering();
    // Where a dialog did look at the folder on the main thread, it answers again after a while,
    // and the test goes on to fail.
    std::promise<void> ended;
    std::thread answerLate([&share, over = ended.get_future()] {
        over.wait_for(std::chrono::seconds(10));
        share.answerAgain();
    });
    const struct {
        const char* what;
        std::filesystem::path given;
        std::filesystem::path home;
        std::filesystem::path expected;
        bool note;
        bool addsToTheSidebar;
    } cases[] = {
        {"the folder given", share.path / "sub", account.home, account.home, true, true},
        {"home", folder, share.path / "home", folder, false, false},
    };
    QStringList storedNow = stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool last = &c == &cases[std::size(cases) - 1];
        ::setenv("HOME", c.home.c_str(), 1);
        QString shown;
        QStringList sidebar;
        QStringList shownHistory;
        QString note;
        QStringList storedWhileOpen;
        bool shownWhileSilent = false;
        bool joined = false;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            shownWhileSilent = !share.answering();
            shown = dialog->directory().absolutePath();
            for (const QUrl& entry : dialog->sidebarUrls()) {
                sidebar << entry.toString();
            }
            shownHistory = dialog->history();
            if (auto* label = dialog->findChild<QLabel*>("open-dialog-note")) {
                note = label->text();
            }
            storedWhileOpen = account.storedDialogState().value("FileDialog/shortcuts").toStringList();
            if (c.addsToTheSidebar) {
                // As a folder dropped on it, while the share is silent.
                dialog->setSidebarUrls(dialog->sidebarUrls() << QUrl(url(account.documents)));
            }
            if (last) {
                share.answerAgain();
                joined = QTest::qWaitFor([&] {
                    return dialog->sidebarUrls().contains(QUrl(stored[2])) && dialog->history().contains(QString::fromStdString((share.path / "sub").string()));
                });
            }
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(c.given, ""), chosen);
        ::setenv("HOME", account.home.c_str(), 1);
        EXPECT_TRUE(shownWhileSilent) << "the dialog waited for the folder";
        EXPECT_EQ(shown.toStdString(), c.expected.string());
        QStringList shownSidebar = storedNow;
        shownSidebar.removeAll(stored[2]);
        EXPECT_EQ(sidebar.join('|').toStdString(), shownSidebar.join('|').toStdString());
        EXPECT_FALSE(shownHistory.contains(QString::fromStdString((share.path / "sub").string()))) << shownHistory.join('|').toStdString();
        EXPECT_EQ(note.contains(QString::fromStdString((share.path / "sub").string())), c.note) << note.toStdString();
        EXPECT_EQ(storedWhileOpen.join('|').toStdString(), storedNow.join('|').toStdString()) << "stored while the dialog is open";
        if (last) {
            EXPECT_TRUE(joined) << "the entries join the sidebar and \"Look in\" once they answer";
        }
        if (c.addsToTheSidebar) {
            storedNow << url(account.documents);
        }
        QSettings state = account.storedDialogState();
        EXPECT_EQ(state.value("FileDialog/shortcuts").toStringList().join('|').toStdString(), storedNow.join('|').toStdString())
            << "the person's sidebar, the entry kept for when it answers again";
        EXPECT_TRUE(state.value("FileDialog/history").toStringList().contains(history[1])) << "kept for when it answers again";
        if (c.note) {
            EXPECT_EQ(state.value("FileDialog/lastVisited").toString().toStdString(), lastVisited.toStdString())
                << "a folder the dialog fell back to is not the person's";
            EXPECT_EQ(documents.rememberedFolder(), share.path / "Documents");
        }
    }
    ended.set_value();
    answerLate.join();
}

// Another process's dialog stores its change while this one is open: the sidebar entry it removed
// stays removed and the one it added stays, beside this dialog's own removal. Each dialog's end
// makes its change (an entry added, an entry removed) to what the file then holds.
TEST_F(DocumentDialogsTest, TwoProcessesDialogChangesAreBothKept) {
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    for (const char* name : {"A", "B", "C"}) {
        std::filesystem::create_directories(account.home / name);
    }
    const QString a = url(account.home / "A");
    const QString b = url(account.home / "B");
    const QString c = url(account.home / "C");
    const QString home = url(account.home);
    {
        QSettings state = account.storedDialogState();
        state.setValue("FileDialog/shortcuts", QStringList{"file:", home, a, b});
        state.setValue("FileDialog/sidebarWidth", 120);
    }
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The person sees B (on a loaded machine the stored state, or B's look, may answer after
        // the dialog was made: B joins it then).
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->sidebarUrls().contains(QUrl(b)); }, 20000)) << "B never joined the sidebar";
        {
            // The other process: A removed, C added.
            QSettings other = account.storedDialogState();
            other.setValue("FileDialog/shortcuts", QStringList{"file:", home, b, c});
        }
        // This one: B removed.
        QList<QUrl> sidebar = dialog->sidebarUrls();
        sidebar.removeAll(QUrl(b));
        dialog->setSidebarUrls(sidebar);
        dialog->reject();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    EXPECT_EQ(account.storedDialogState().value("FileDialog/shortcuts").toStringList().join('|').toStdString(),
              QStringList({"file:", home, c}).join('|').toStdString());
}

// A place the person removes is removed from what is stored, also where the dialog showed it only
// after it was made: the stored state read past the dialog's bound (a busy machine, a slow
// configuration folder), or the place's own folder answering late (a share). The dialog is made
// without it; it joins once it answers, and the removal is a change to what is stored.
TEST_F(DocumentDialogsTest, APlaceRemovedAfterItJoinedLateStaysRemoved) {
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    const std::filesystem::path stateFile = account.config / "Tesk" / "file-dialogs" / "QtProject.conf";
    SettingsReadPause& pause = settingsReadPause();
    const auto letEveryReadGo = [&pause] {
        const std::lock_guard lock(pause.mutex);
        pause.armed = 0;
        pause.only.clear();
        pause.released = pause.paused;
        pause.changed.notify_all();
    };
    const struct {
        const char* what;
        bool shareHoldsThePlace; // else the stored state is read late
    } rows[] = {{"the stored state read past the bound", false}, {"the place's folder answering late", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path root = account.root / (row.shareHoldsThePlace ? "late-place" : "late-state");
        std::filesystem::create_directories(root / "A");
        std::optional<SilentFolder> share;
        std::filesystem::path place = root / "B";
        if (row.shareHoldsThePlace) {
            share.emplace(root);
            if (!share->mounted()) {
                std::cout << "[ SKIPPED ROW ] " << row.what << ": FUSE cannot be mounted here\n";
                continue;
            }
            place = share->path / "sub";
        }
        std::filesystem::create_directories(place);
        const QString a = url(root / "A");
        const QString b = url(place);
        const QString home = url(account.home);
        {
            QSettings state = account.storedDialogState();
            state.setValue("FileDialog/shortcuts", QStringList{"file:", home, a, b});
        }
        if (share) {
            share->stopAnswering();
        } else {
            const std::lock_guard lock(pause.mutex);
            pause.only = QString::fromStdString(stateFile.string());
            pause.armed = 1;
        }
        bool madeWithout = false;
        bool joined = false;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            madeWithout = !dialog->sidebarUrls().contains(QUrl(b));
            share ? share->answerAgain() : letEveryReadGo();
            joined = QTest::qWaitFor([&] { return dialog->sidebarUrls().contains(QUrl(b)); }, 20000);
            QList<QUrl> sidebar = dialog->sidebarUrls();
            sidebar.removeAll(QUrl(b));
            dialog->setSidebarUrls(sidebar);
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        letEveryReadGo();
        EXPECT_TRUE(madeWithout) << "the dialog was made with the place: the row shows nothing";
        EXPECT_TRUE(joined) << "the place never joined the sidebar";
        EXPECT_EQ(account.storedDialogState().value("FileDialog/shortcuts").toStringList().join('|').toStdString(),
                  QStringList({"file:", home, a}).join('|').toStdString());
    }
}

// A dialog whose stored state was read past its bound starts from Qt's own columns and sidebar
// width, which Qt writes back at its end as if chosen: the stored ones stay unless the person
// changed them in this dialog (here sorted by another column with a click, or the sidebar's edge
// dragged, which are stored).
TEST_F(DocumentDialogsTest, AStateReadLateKeepsTheStoredColumnsAndSidebarWidth) {
    SettingsReadPause& pause = settingsReadPause();
    const auto letEveryReadGo = [&pause] {
        const std::lock_guard lock(pause.mutex);
        pause.armed = 0;
        pause.only.clear();
        pause.released = pause.paused;
        pause.changed.notify_all();
    };
    // The columns an earlier dialog left: narrow ones.
    QByteArray storedColumns;
    {
        QFileSystemModel model;
        QTreeView view;
        view.setModel(&model);
        for (const int column : {1, 2, 3}) {
            view.header()->resizeSection(column, 30);
        }
        storedColumns = view.header()->saveState();
    }
    const int storedWidth = 177;
    std::filesystem::create_directories(account.home / "Place");
    const QString place = QUrl::fromLocalFile(QString::fromStdString((account.home / "Place").string())).toString();
    const struct {
        const char* what;
        bool sorted;
        bool widened;
    } rows[] = {{"left as shown", false, false}, {"sorted by the person", true, false}, {"the sidebar widened by the person", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A configuration folder of the row's own: the stored state is read for the first time.
        const std::filesystem::path config = account.root / (row.sorted ? "config-sorted" : row.widened ? "config-widened" : "config-left");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        keepFileDialogStateInTesksFolder();
        const QString stateFile = QString::fromStdString((config / "Tesk" / "file-dialogs" / "QtProject.conf").string());
        std::filesystem::create_directories(config / "Tesk" / "file-dialogs");
        {
            QSettings state(stateFile, QSettings::IniFormat);
            state.setValue("FileDialog/treeViewHeader", storedColumns);
            state.setValue("FileDialog/sidebarWidth", storedWidth);
            state.setValue("FileDialog/shortcuts", QStringList{"file:", place});
            state.setValue("FileDialog/viewMode", "Detail");
        }
        {
            const std::lock_guard lock(pause.mutex);
            pause.only = stateFile;
            pause.armed = 1;
        }
        bool madeWithout = false;
        bool answered = false;
        int widenedTo = 0;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            QHeaderView* header = dialog->findChild<QTreeView*>("treeView")->header();
            madeWithout = header->saveState() != storedColumns && !dialog->sidebarUrls().contains(QUrl(place));
            letEveryReadGo();
            // The stored state answered: its sidebar joins the dialog.
            answered = QTest::qWaitFor([&] { return dialog->sidebarUrls().contains(QUrl(place)); }, 20000);
            if (row.sorted) {
                // A click on the sizes' column's heading sorts by it, as a person does.
                const QPoint middle(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
                const int before = header->sortIndicatorSection();
                const auto mouse = [&](QEvent::Type type, Qt::MouseButtons held) {
                    QMouseEvent event(type, middle, header->viewport()->mapToGlobal(middle), Qt::LeftButton, held, Qt::NoModifier);
                    QApplication::sendEvent(header->viewport(), &event);
                };
                mouse(QEvent::MouseButtonPress, Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, Qt::NoButton);
                EXPECT_EQ(header->sortIndicatorSection(), 1) << "the click sorted by no other column than " << before;
            }
            if (row.widened) {
                // The sidebar's edge dragged 30 px to the right.
                auto* splitter = dialog->findChild<QSplitter*>("splitter");
                QSplitterHandle* edge = splitter->handle(1);
                const QPoint middle(edge->width() / 2, edge->height() / 2);
                const int before = splitter->sizes().value(0);
                const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
                    QMouseEvent event(type, at, edge->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
                    QApplication::sendEvent(edge, &event);
                };
                mouse(QEvent::MouseButtonPress, middle, Qt::LeftButton);
                mouse(QEvent::MouseMove, middle + QPoint(30, 0), Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, middle + QPoint(30, 0), Qt::NoButton);
                widenedTo = splitter->sizes().value(0);
                EXPECT_GT(widenedTo, before) << "the drag widened no sidebar";
            }
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        letEveryReadGo();
        EXPECT_TRUE(madeWithout) << "the dialog was made with the stored state: the row shows nothing";
        EXPECT_TRUE(answered) << "the stored state never answered";
        ASSERT_TRUE(fileDialogStateStored(std::chrono::seconds(10))) << "the dialogs' state is written";
        const QSettings stored(stateFile, QSettings::IniFormat);
        EXPECT_EQ(stored.value("FileDialog/sidebarWidth").toInt(), row.widened ? widenedTo : storedWidth);
        EXPECT_EQ(stored.value("FileDialog/treeViewHeader").toByteArray() != storedColumns, row.sorted)
            << "the stored columns are replaced where the person changed them, kept where not";
    }
}

// Another process's dialogs store their change while this one's write is held on a slow share:
// each takes the account's lock before it reads, so the other's change is made to what this one
// wrote, and both are kept (this one's removal of B, the other's addition of C).
TEST_F(DocumentDialogsTest, TwoWritersUnderTheAccountsLockKeepBothChanges) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    for (const char* name : {"A", "B", "C"}) {
        std::filesystem::create_directories(account.home / name);
    }
    const QString a = url(account.home / "A");
    const QString b = url(account.home / "B");
    const QString c = url(account.home / "C");
    const QString home = url(account.home);
    ::setenv("XDG_CONFIG_HOME", (share.path / "config").c_str(), 1);
    keepFileDialogStateInTesksFolder();
    const std::filesystem::path stateFolder = share.path / "config" / "Tesk" / "file-dialogs";
    std::filesystem::create_directories(stateFolder);
    const std::filesystem::path stateFile = stateFolder / "QtProject.conf";
    {
        QSettings state(QString::fromStdString(stateFile.string()), QSettings::IniFormat);
        state.setValue("FileDialog/shortcuts", QStringList{"file:", home, a, b});
    }
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        QList<QUrl> sidebar = dialog->sidebarUrls();
        sidebar.removeAll(QUrl(b));
        dialog->setSidebarUrls(sidebar);
        share.holdWrites();
        dialog->reject();
    });
    {
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    }
    const bool held = QTest::qWaitFor([&] { return share.writeHeld(); }, 10000);
    // The other process, which reads and writes the file as text under the account's lock (a
    // thread of this one, apart from Qt's settings, whose reads in one process wait for each other).
    const int lock = ::open((stateFolder / "QtProject.lock").c_str(), O_RDWR | O_CLOEXEC);
    const bool lockedAtOnce = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    std::promise<void> read;
    std::thread other([&] {
        if (!lockedAtOnce) {
            (void)::flock(lock, LOCK_EX);
        }
        std::string text = contentsOf(stateFile);
        read.set_value();
        const std::string key = "\nshortcuts=";
        if (const auto at = text.find(key); at != std::string::npos) {
            text.insert(text.find('\n', at + key.size()), ", " + c.toStdString());
        }
        const std::filesystem::path written = stateFolder / "QtProject.conf.other";
        std::ofstream(written) << text;
        std::filesystem::rename(written, stateFile);
        (void)::flock(lock, LOCK_UN);
    });
    if (lockedAtOnce) {
        // Not under the lock: the other read the file while this one's write was held.
        read.get_future().wait();
    }
    share.writeAgain();
    other.join();
    if (lock >= 0) {
        ::close(lock);
    }
    ASSERT_TRUE(held) << "the dialog's end wrote its state";
    ASSERT_TRUE(fileDialogStateStored(std::chrono::seconds(10)));
    EXPECT_FALSE(lockedAtOnce) << "the lock was free while the dialog's write went on";
    const QSettings state(QString::fromStdString(stateFile.string()), QSettings::IniFormat);
    EXPECT_EQ(state.value("FileDialog/shortcuts").toStringList().join('|').toStdString(), QStringList({"file:", home, a, c}).join('|').toStdString());
}

// A read of the stored state that a write outlasted (it read the file before the write ended)
// does not put back what it read: while the next read has not answered, the dialogs are made from
// what was written.
TEST_F(DocumentDialogsTest, AReadThatAWriteOutlastedDoesNotPutBackTheOlderState) {
    using file_dialogs::KeptDialogState;
    using file_dialogs::lastVisitedKey;
    const std::filesystem::path file = account.root / "kept" / "QtProject.conf";
    std::filesystem::create_directories(file.parent_path());
    const QString before = QUrl::fromLocalFile(QString::fromStdString(account.documents.string())).toString();
    const QString after = QUrl::fromLocalFile(QString::fromStdString(account.pictures.string())).toString();
    QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).setValue(lastVisitedKey, before);
    SettingsReadPause& pause = settingsReadPause();
    const auto pauseNext = [&pause] {
        const std::lock_guard lock(pause.mutex);
        ++pause.armed;
    };
    const auto letGo = [&pause](int upTo) {
        const std::lock_guard lock(pause.mutex);
        pause.released = std::max(pause.released, upTo);
        pause.changed.notify_all();
    };
    int pausedBefore = 0;
    {
        const std::lock_guard lock(pause.mutex);
        pausedBefore = pause.paused;
    }
    auto kept = std::make_shared<KeptDialogState>(file);
    pauseNext();
    (void)kept->state(std::chrono::milliseconds(0)); // the read begins and reads `before`
    {
        std::unique_lock lock(pause.mutex);
        ASSERT_TRUE(pause.changed.wait_for(lock, std::chrono::seconds(10), [&] { return pause.paused > pausedBefore; }));
    }
    kept->store([after](QVariantMap& state) { state.insert(lastVisitedKey, after); });
    const bool written = kept->written(std::chrono::seconds(10));
    // The next read does not answer; the outlasted one ends first.
    pauseNext();
    letGo(pausedBefore + 1);
    const bool ended = QTest::qWaitFor([&] { return kept.use_count() == 1; }, 10000);
    const QString shown = kept->state(std::chrono::milliseconds(0)).value(lastVisitedKey).toString();
    {
        const std::lock_guard lock(pause.mutex);
        pause.armed = 0;
    }
    letGo(pausedBefore + 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept.use_count() == 1; }, 10000));
    ASSERT_TRUE(written);
    ASSERT_TRUE(ended);
    EXPECT_EQ(QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value(lastVisitedKey).toString().toStdString(), after.toStdString());
    EXPECT_EQ(shown.toStdString(), after.toStdString()) << "the state the write left, not the one the outlasted read found";
}

// With the configuration folder silent, a run's first chooser holds the window no longer than a
// later one and a single bound: the folder's place and the dialogs' stored state are both waited
// for within one bound, not one after the other (Save too, where no chooser came before it). Judged by a lone look at a silent folder, waited
// for its bound under the same load, not by a time of its own.
TEST_F(DocumentDialogsTest, TheFirstChooserOnASilentConfigurationFolderWaitsOneBoundAtMost) {
    const auto save = [this] {
        // As the document window's coordinator asks for it: told first, then the documents
        // folder's place read from the same folder.
        FileDialogDestinationSelector destinations;
        destinations.beginReading();
        (void)standardPlaceInTime(StandardPlace::documents);
        std::optional<std::optional<ChosenPublicationDestination>> chosen;
        MainTask<> task = capture(destinations.chooseDestination("Contract signed.pdf", folder, "", {}), chosen);
    };
    const struct {
        const char* what; // also its folder's name
        std::function<void()> choose;
    } choosers[] = {
        {"picture", [] { (void)SettingsView::choosePictureFile(nullptr); }},
        {"diagnostics", [] { (void)M0DiagnosticsView::choosePdfWithDialog(nullptr); }},
        {"save", save},
    };
    // A program's window has shown text before its first chooser: the fonts are read from the
    // configuration folder then. Each chooser is made once on a folder that answers, so that what
    // its first dialog costs once a process (its icons, its plugins), which grows with the
    // machine's load, is not counted as a wait.
    for (const auto& chooser : choosers) {
        whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        chooser.choose();
    }
    const auto ms = [](std::chrono::steady_clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    bool noFuse = false;
    // One try on a fresh silent folder: what it found wrong, or nothing.
    const auto tryOnce = [&](const auto& chooser, int attempt) -> std::optional<std::string> {
        const std::filesystem::path root = account.root / (std::string(chooser.what) + "-" + std::to_string(attempt));
        std::filesystem::create_directories(root);
        const SilentFolder share(root);
        if (!share.mounted()) {
            noFuse = true;
            return std::nullopt;
        }
        const std::filesystem::path config = share.path / "config";
        std::filesystem::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << account.documents.string() << "\"\nXDG_PICTURES_DIR=\""
                                                  << account.pictures.string() << "\"\n";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        keepFileDialogStateInTesksFolder();
        share.stopAnswering();
        std::vector<std::chrono::steady_clock::duration> held;
        for (int dialog = 0; dialog < 3; ++dialog) {
            const auto asked = std::chrono::steady_clock::now();
            whenModal<QFileDialog>([&](QFileDialog* shown) {
                held.push_back(std::chrono::steady_clock::now() - asked);
                shown->reject();
            });
            chooser.choose();
        }
        const auto lookStarted = std::chrono::steady_clock::now();
        (void)FolderLookRound::start({share.path / "sub"})->answersAfter({0}, folderLookWait, {});
        const auto oneBound = std::chrono::steady_clock::now() - lookStarted;
        share.answerAgain();
        ::setenv("XDG_CONFIG_HOME", account.config.c_str(), 1);
        keepFileDialogStateInTesksFolder();
        // The same chooser twice on a configuration folder that answers, under the same load.
        std::vector<std::chrono::steady_clock::duration> answering;
        for (int dialog = 0; dialog < 2; ++dialog) {
            const auto asked = std::chrono::steady_clock::now();
            whenModal<QFileDialog>([&](QFileDialog* shown) {
                answering.push_back(std::chrono::steady_clock::now() - asked);
                shown->reject();
            });
            chooser.choose();
        }
        if (held.size() != 3 || answering.size() != 2) {
            return "a dialog did not show: " + std::to_string(held.size()) + " of 3 on the silent folder, " +
                   std::to_string(answering.size()) + " of 2 on the one that answers";
        }
        std::ostringstream wrong;
        const auto later = std::max(held[1], held[2]);
        if (held[0] > later + oneBound + folderLookWait / 2) {
            wrong << "first " << ms(held[0]) << " ms, later " << ms(held[1]) << " and " << ms(held[2]) << " ms, one bound "
                  << ms(oneBound) << " ms. ";
        }
        // A later chooser waits for nothing the first one waited for: its stored state and its
        // folder's place are still being read, and what was read last is taken at once.
        if (std::min(held[1], held[2]) > std::max(answering[0], answering[1]) + folderLookWait / 2) {
            wrong << "later " << ms(held[1]) << " and " << ms(held[2]) << " ms, on a folder that answers " << ms(answering[0])
                  << " and " << ms(answering[1]) << " ms";
        }
        return wrong.str().empty() ? std::nullopt : std::optional(wrong.str());
    };
    for (const auto& chooser : choosers) {
        SCOPED_TRACE(chooser.what);
        // A wait of a whole bound too many is there on every try; a busy machine's slip is not,
        // so a try that finds one is made again, up to three in all.
        std::vector<std::string> found;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto wrong = tryOnce(chooser, attempt);
            if (noFuse) {
                GTEST_SKIP() << "FUSE cannot be mounted here";
            }
            if (!wrong) {
                found.clear();
                break;
            }
            found.push_back(*wrong);
        }
        for (const auto& wrong : found) {
            ADD_FAILURE() << wrong;
        }
    }
}

// A home on a share gone away, with the configuration folder in it where Tesk keeps its dialogs'
// state, holds no step of a dialog: each dialog shows (made as a new account's), and its end and
// the next dialog do not wait for the share; a folder the person adds to the sidebar meanwhile is
// stored with every entry stored before once the share answers again.
TEST_F(DocumentDialogsTest, AHomeThatDoesNotAnswerHoldsNoDialog) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path home = share.path / "home";
    const std::filesystem::path stateFile = home / ".config" / "Tesk" / "file-dialogs" / "QtProject.conf";
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); };
    const QStringList stored{"file:", url(folder), url(account.pictures)};
    {
        QSettings state(QString::fromStdString(stateFile.string()), QSettings::IniFormat);
        state.setValue("FileDialog/shortcuts", stored);
        state.setValue("FileDialog/viewMode", "List");
    }
    // A program's window has shown text before its first dialog: the fonts are read from the
    // configuration folder then.
    whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    {
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    keepFileDialogStateInTesksFolder();
    share.stopAnswering();
    // Where a step waited for the share, it answers again after a while, and the test goes on to
    // fail.
    std::promise<void> ended;
    std::thread answerLate([&share, over = ended.get_future()] {
        over.wait_for(std::chrono::seconds(10));
        share.answerAgain();
    });
    std::vector<std::string> held;
    for (int dialog = 1; dialog <= 2; ++dialog) {
        whenModal<QFileDialog>([&](QFileDialog* shown) {
            if (share.answering()) {
                held.push_back("dialog " + std::to_string(dialog) + " waited for the share");
            }
            if (dialog == 1) {
                shown->setSidebarUrls(shown->sidebarUrls() << QUrl(url(account.documents)));
            }
            shown->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        if (share.answering()) {
            held.push_back("the end of dialog " + std::to_string(dialog) + " waited for the share");
        }
    }
    ended.set_value();
    answerLate.join();
    EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
    EXPECT_TRUE(fileDialogStateStored(std::chrono::seconds(10))) << "written once the share answers";
    const QSettings state(QString::fromStdString(stateFile.string()), QSettings::IniFormat);
    const QStringList shortcuts = state.value("FileDialog/shortcuts").toStringList();
    for (const QString& entry : stored + QStringList{url(account.documents)}) {
        EXPECT_TRUE(shortcuts.contains(entry)) << entry.toStdString() << " in " << shortcuts.join('|').toStdString();
    }
    EXPECT_EQ(state.value("FileDialog/viewMode").toString(), "List") << "what the person did not change is kept";
}

// Every way the person takes a dialog to another folder looks at it off the main thread first:
// with the folder silent, Back, a sidebar entry, "Look in" (its list of recent folders), a folder
// dropped on the sidebar, a typed path (and its completion) and Return each leave the window answering and the dialog where it
// is, and the note names the folder; and the dialog's end does not wait for it either.
TEST_F(DocumentDialogsTest, EveryWayToAnotherFolderLooksAtItFirst) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path silent = share.path / "sub";
    const QString silentPath = QString::fromStdString(silent.string());
    {
        QSettings state = account.storedDialogState();
        state.setValue("FileDialog/shortcuts", QStringList{"file:", QUrl::fromLocalFile(silentPath).toString()});
        state.setValue("FileDialog/history", QStringList{QUrl::fromLocalFile(silentPath).toString()});
        state.setValue("FileDialog/sidebarWidth", 120);
    }
    std::promise<void> ended;
    std::thread answerLate;
    std::vector<std::string> held;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        const QString here = QString::fromStdString(folder.string());
        // Into the share and back while it answers, each listed: Back and "Look in" lead there.
        auto* files = dialog->findChild<QFileSystemModel*>();
        for (const QString& path : {silentPath, here}) {
            bool loaded = false;
            const auto connection = QObject::connect(files, &QFileSystemModel::directoryLoaded, [&](const QString& done) { loaded = loaded || done == path; });
            dialog->setDirectory(path);
            EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }));
            QObject::disconnect(connection);
        }
        // "Look in" lists the share's folder from the stored history, though its look as the dialog
        // was made may have come after the dialog's frame (a loaded machine).
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->history().contains(silentPath); })) << dialog->history().join('|').toStdString();
        share.stopAnswering();
        answerLate = std::thread([&share, over = ended.get_future()] {
            over.wait_for(std::chrono::seconds(10));
            share.answerAgain();
        });
        auto* note = dialog->findChild<QLabel*>("open-dialog-note");
        const auto step = [&](const char* what, const std::function<void()>& act) {
            act();
            if (share.answering()) {
                held.push_back(std::string(what) + ": the window waited for the folder");
            }
            if (dialog->directory().absolutePath() != here || !dialog->isVisible()) {
                held.push_back(std::string(what) + ": the dialog left " + here.toStdString());
            }
        };
        step("Back", [&] { dialog->findChild<QToolButton*>("backButton")->click(); });
        if (!QTest::qWaitFor([&] { return note && note->isVisible() && note->text().contains(silentPath); })) {
            held.push_back("Back: the note does not name the folder");
        }
        step("the sidebar", [&] {
            auto* sidebar = dialog->findChild<QListView*>("sidebar");
            for (int row = 0; sidebar && row < sidebar->model()->rowCount(); ++row) {
                const QModelIndex index = sidebar->model()->index(row, 0);
                if (index.data(Qt::UserRole + 1).toUrl() == QUrl::fromLocalFile(silentPath)) {
                    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(index).center());
                }
            }
        });
        step("Look in", [&] {
            auto* combo = dialog->findChild<QComboBox*>("lookInCombo");
            QTest::mouseClick(combo, Qt::LeftButton);
            if (combo->view()->isVisible()) {
                held.push_back("Look in: its list opened with a folder that does not answer");
            }
        });
        const QUrl dropped = QUrl::fromLocalFile(QString::fromStdString((share.path / "Documents").string()));
        step("a folder dropped on the sidebar", [&] {
            auto* sidebar = dialog->findChild<QListView*>("sidebar");
            QMimeData data;
            data.setUrls({dropped});
            // Dragged in and let go over the last entry, as a person drops it.
            const QModelIndex last = sidebar->model()->index(sidebar->model()->rowCount() - 1, 0);
            const QPoint at = sidebar->visualRect(last).center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar->viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar->viewport(), &move);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar->viewport(), &drop);
            if (dialog->sidebarUrls().contains(dropped)) {
                held.push_back("a folder dropped on the sidebar: it joined the sidebar without an answer");
            }
        });
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        step("a typed path", [&] { QTest::keyClicks(edit, silentPath + "/x.pdf"); });
        step("Return", [&] { QTest::keyClick(edit, Qt::Key_Return); });
        dialog->reject();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    EXPECT_FALSE(share.answering()) << "the dialog's end waited for the folder";
    ended.set_value();
    if (answerLate.joinable()) {
        answerLate.join();
    }
    EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
    EXPECT_EQ(chosen.value_or(std::nullopt), std::nullopt);
}

// Qt's own keys to another folder, Ctrl+Up to the parent and Ctrl+Shift+H home, look at it off the
// main thread first as the buttons do: with the folder silent the window answers and the dialog
// stays; once the folder answers, the dialog goes there (so the key was taken).
TEST_F(DocumentDialogsTest, QtsKeysToTheParentAndHomeLookAtTheFolderFirst) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path inner = share.path / "sub" / "inner";
    std::filesystem::create_directories(inner);
    const QString innerPath = QString::fromStdString(inner.string());
    const std::string homeBefore = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Way {
        const char* what;
        QKeySequence key;
        std::filesystem::path goes;
    };
    std::vector<std::string> held;
    for (const Way& way : {Way{"Ctrl+Up", QKeySequence(Qt::CTRL | Qt::Key_Up), share.path / "sub"},
                           Way{"Ctrl+Shift+H", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), share.path / "home"}}) {
        const QString goes = QString::fromStdString(way.goes.string());
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->directory().absolutePath() == innerPath; }));
            // Qt takes a window's shortcuts only in the active window.
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            ::setenv("HOME", way.goes.c_str(), 1);
            share.stopAnswering();
            // The kernel keeps a look's answer a second (FUSE's default): past it, every look at
            // the share reaches it, as after a while on a share gone away.
            QTest::qWait(1100);
            // Where the key waited for the share, it answers again after a while, and the test
            // goes on to fail.
            std::promise<void> looked;
            std::thread answerLate([&share, over = looked.get_future()] {
                over.wait_for(std::chrono::seconds(10));
                share.answerAgain();
            });
            QTest::keySequence(dialog->findChild<QLineEdit*>("fileNameEdit"), way.key);
            if (share.answering()) {
                held.push_back(std::string(way.what) + ": the window waited for the folder");
            } else if (dialog->directory().absolutePath() != innerPath) {
                held.push_back(std::string(way.what) + ": the dialog left without an answer");
            }
            looked.set_value();
            answerLate.join();
            share.answerAgain();
            if (!QTest::qWaitFor([&] { return dialog->directory().absolutePath() == goes; }, 10000)) {
                held.push_back(std::string(way.what) + ": the dialog never went to " + way.goes.string());
            }
            ::setenv("HOME", homeBefore.c_str(), 1);
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(inner, ""), chosen);
    }
    EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
}

// A silent share costs one look, however often a path on it is typed: thirty open dialogs, each
// with such a path typed into it (the note names it) and then closed, add a few threads in all
// and no file-system watch each (Qt's dialog watches its folders through an inotify instance of
// its own, and the account may have only 128).
TEST_F(DocumentDialogsTest, ATypedPathOfASilentShareCostsOneLook) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const auto count = [](const std::function<bool(const std::filesystem::path&)>& counted, const char* folder) {
        int found = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            found += counted(entry->path()) ? 1 : 0;
        }
        return found;
    };
    const auto threads = [&] { return count([](const auto&) { return true; }, "/proc/self/task"); };
    const auto watches = [&] {
        return count(
            [](const auto& fd) {
                std::error_code error;
                return std::filesystem::read_symlink(fd, error).string() == "anon_inode:inotify";
            },
            "/proc/self/fd");
    };
    const QString typed = QString::fromStdString((share.path / "sub" / "Contract.pdf").string());
    share.stopAnswering();
    int threadsBefore = 0;
    int watchesBefore = 0;
    int unnamed = 0;
    for (int attempt = 0; attempt <= 30; ++attempt) {
        if (attempt == 1) {
            // The first dialog made what Qt makes once in a process.
            threadsBefore = threads();
            watchesBefore = watches();
        }
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>("fileNameEdit"), typed);
            auto* note = dialog->findChild<QLabel*>("open-dialog-note");
            if (!QTest::qWaitFor([&] { return note && note->isVisible() && note->text().contains(typed); })) {
                ++unnamed;
            }
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    }
    EXPECT_EQ(unnamed, 0) << "dialogs whose note did not name the typed path";
    // A dialog whose folders were slow to answer (a loaded machine) goes once they have.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threads() - threadsBefore <= 5; })) << threads() - threadsBefore << " threads added by 30 dialogs";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watches() - watchesBefore <= 1; })) << watches() - watchesBefore << " inotify instances added by 30 dialogs";
    share.answerAgain();
}

// The stored state is read anew for each dialog, off the main thread, within the folders' bound: a
// read that has answered is taken then, not once the bound has passed.
TEST_F(DocumentDialogsTest, AStoredStateThatAnswersIsTakenAtOnce) {
    {
        QSettings state = account.storedDialogState();
        state.setValue("FileDialog/lastVisited", QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString());
    }
    const auto started = std::chrono::steady_clock::now();
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(FileDialogMemory().folder(), folder);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, folderLookWait) << "three reads of a local file took a whole bound";
}

// A typed name is looked at once typing pauses, not at each key: the file named by what was typed
// so far ("x.pdf" of "x.pdf.pdf") is never selected, the one typed is.
TEST_F(DocumentDialogsTest, ATypedNameIsLookedAtOnceTypingPauses) {
    for (const char* name : {"x.pdf", "x.pdf.pdf"}) {
        std::ofstream(folder / name) << "%PDF-";
    }
    QStringList selected;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        auto* list = dialog->findChild<QListView*>("listView");
        auto* files = dialog->findChild<QFileSystemModel*>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return files->rowCount(list->rootIndex()) >= 3; }));
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, [&selected, list] {
            for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
                selected << index.data().toString();
            }
        });
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        // Keys a person types quickly: the window answers between them.
        for (const QChar key : QStringLiteral("x.pdf.pdf")) {
            QTest::keyClicks(edit, QString(key));
            QTest::qWait(20);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return selected.contains("x.pdf.pdf"); })) << selected.join('|').toStdString();
        dialog->reject();
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    EXPECT_FALSE(selected.contains("x.pdf")) << "looked at before typing paused: " << selected.join('|').toStdString();
}

// What a person's keys come to in a file dialog shown: the file it opened, else what it shows as it
// stays. Judged once it has closed: every row opens its file in Qt's own dialog, so only a dialog
// that keeps it open waits the whole bound (a busy machine's looks and list may take seconds).
std::string outcomeOfKeys(QFileDialog& dialog, const std::function<void(QLineEdit&)>& keys) {
    QString opened;
    const auto connection = QObject::connect(&dialog, &QFileDialog::fileSelected, [&opened](const QString& file) { opened = file; });
    dialog.activateWindow();
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
        return "no name field";
    }
    edit->setFocus();
    keys(*edit);
    (void)QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000);
    QObject::disconnect(connection);
    if (!dialog.isVisible()) {
        return dialog.result() == QDialog::Accepted ? "opened " + opened.toStdString() : "closed";
    }
    const std::string stays = "stays in " + dialog.directory().absolutePath().toStdString() + ", its field \"" + edit->text().toStdString() + "\"";
    dialog.reject();
    return stays;
}

// Typed as a person types, a key every `pause`.
void typeAsAPerson(QLineEdit& edit, const QString& text, std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    for (const QChar key : text) {
        QTest::keyClicks(&edit, QString(key));
        QTest::qWait(static_cast<int>(pause.count()));
    }
}

// A name typed and Return soon after its last letter opens the file, as in Qt's own dialog, also in
// a folder the dialog went to by a typed path; the typed path is looked at before the dialog takes
// it all the same.
TEST_F(DocumentDialogsTest, ANameTypedAndReturnRightAfterOpensAsInQtsOwnDialog) {
    const std::filesystem::path inner = folder / "inner";
    std::filesystem::create_directories(inner);
    std::ofstream(inner / "deep.pdf") << "%PDF-";
    struct Case {
        const char* what;
        std::string folderTyped; // typed and Return first, where not empty
        std::string name;
        int returnAfter; // milliseconds after the last letter
    };
    std::vector<Case> cases;
    for (const int after : {0, 50, 100, 300}) {
        cases.push_back({"as the dialog opens", "", "taken.pdf", after});
        cases.push_back({"after a typed folder", inner.string(), "deep.pdf", after});
    }
    for (const Case& row : cases) {
        const auto keys = [&row](QFileDialog& dialog) {
            return outcomeOfKeys(dialog, [&row, &dialog](QLineEdit& edit) {
                if (!row.folderTyped.empty()) {
                    // Pasted whole (Qt's own completion would list "/" under a path typed from its
                    // first key, and the test's keys reach the field, not that list).
                    edit.setText(QString::fromStdString(row.folderTyped));
                    QTest::keyClick(&edit, Qt::Key_Return);
                    if (!QTest::qWaitFor([&] { return dialog.directory().absolutePath().toStdString() == row.folderTyped; }, 20000)) {
                        return;
                    }
                    // A person looks at the folder's files before typing on.
                    QTest::qWait(400);
                }
                typeAsAPerson(edit, QString::fromStdString(row.name));
                if (row.returnAfter > 0) {
                    QTest::qWait(row.returnAfter);
                }
                QTest::keyClick(&edit, Qt::Key_Return);
            });
        };
        QFileDialog qts(nullptr, QString(), QString::fromStdString(folder.string()));
        qts.setOption(QFileDialog::DontUseNativeDialog);
        qts.setFileMode(QFileDialog::ExistingFile);
        qts.setMimeTypeFilters({"application/pdf"});
        qts.show();
        const std::string qtsOutcome = keys(qts);

        std::string tesksOutcome;
        whenModal<QFileDialog>([&](QFileDialog* dialog) { tesksOutcome = keys(*dialog); });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        EXPECT_EQ(tesksOutcome, qtsOutcome) << row.what << ", Return " << row.returnAfter << " ms after the last letter";
        EXPECT_EQ(qtsOutcome.rfind("opened ", 0), 0u) << "Qt's own dialog: " << qtsOutcome;
    }
}

// A name that begins with a Space, typed at 80 ms a key as the Open dialog shows, every arrival
// armed on the steady clock: the Space is text in the name's field, not a press held back for the
// dialog's arming time, and Return once the dialog takes presses opens that file, not the one named
// without it.
TEST_F(DocumentDialogsTest, ANameTypedAsTheOpenDialogShowsKeepsItsLeadingSpace) {
    std::ofstream(folder / " leading.pdf") << "%PDF-";
    std::ofstream(folder / "leading.pdf") << "%PDF-";
    armEveryArrival(true);
    struct Unarmed {
        ~Unarmed() { armEveryArrival(false); }
    } unarmed;
    std::string outcome;
    whenModal<QFileDialog>([&outcome](QFileDialog* dialog) {
        outcome = outcomeOfKeys(*dialog, [](QLineEdit& edit) {
            typeAsAPerson(edit, " leading.pdf", std::chrono::milliseconds(80));
            // A Return within the dialog's arming time would be held.
            EXPECT_TRUE(QTest::qWaitFor([] { return screenArmed(); }, 5000));
            QTest::keyClick(&edit, Qt::Key_Return);
        });
    });
    FileDialogDocumentSelector documents;
    std::optional<std::optional<std::filesystem::path>> chosen;
    MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
    EXPECT_EQ(outcome, "opened " + (folder / " leading.pdf").string());
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ(**chosen, folder / " leading.pdf");
}

// A new account's first dialog, left as Qt made it, keeps Qt's first sidebar (the computer, the
// home folder) for the next, not a sidebar emptied of the entries Qt gave it; and the folder of the
// stored state, made 0755 by an earlier version, becomes the account's alone (0700), as the
// settings' folder beside it.
TEST_F(DocumentDialogsTest, ANewAccountsSidebarIsKeptAndItsStateFolderMadePrivate) {
    const std::filesystem::path stateFolder = account.config / "Tesk" / "file-dialogs";
    std::filesystem::create_directories(stateFolder);
    ASSERT_EQ(::chmod(stateFolder.c_str(), 0755), 0);
    const QUrl home = QUrl::fromLocalFile(QString::fromStdString(account.home.string()));
    for (const char* which : {"the first dialog", "the next"}) {
        QList<QUrl> sidebar;
        whenModal<QFileDialog>([&](QFileDialog* dialog) {
            sidebar = dialog->sidebarUrls();
            dialog->reject();
        });
        FileDialogDocumentSelector documents;
        std::optional<std::optional<std::filesystem::path>> chosen;
        MainTask<> task = capture(documents.chooseDocument(folder, ""), chosen);
        EXPECT_TRUE(sidebar.contains(home)) << which << ": " << QUrl::toStringList(sidebar).join('|').toStdString();
    }
    const QSettings stored = account.storedDialogState();
    if (stored.contains("FileDialog/shortcuts")) {
        EXPECT_TRUE(stored.value("FileDialog/shortcuts").toStringList().contains(home.toString()))
            << stored.value("FileDialog/shortcuts").toStringList().join('|').toStdString();
    }
    struct stat status {};
    ASSERT_EQ(::stat(stateFolder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << std::oct << (status.st_mode & 0777);
}

// The save dialog's Save stays its default button through the refusal of the original made over
// it while one of its tool buttons held the keyboard (Save pressed by its mnemonic from there): back
// in its name field, Save is drawn as the default again, as in Qt's own dialog, where it always is.
TEST_F(DocumentDialogsTest, SaveIsTheDefaultAgainAfterAMessageOverTheDialog) {
    const auto original = folder / "Contract.pdf";
    std::ofstream(original) << "%PDF-";
    struct stat info {};
    ASSERT_EQ(::stat(original.c_str(), &info), 0);
    const auto saveOf = [](QFileDialog& dialog) -> QPushButton* {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->window() == &dialog && button->text() == QFileDialog::tr("&Save")) {
                return button;
            }
        }
        return nullptr;
    };
    QFileDialog qts(nullptr, QString(), QString::fromStdString(folder.string()));
    qts.setOption(QFileDialog::DontUseNativeDialog);
    qts.setAcceptMode(QFileDialog::AcceptSave);
    qts.show();
    ASSERT_TRUE(saveOf(qts));
    const bool qtsDefault = saveOf(qts)->isDefault();
    qts.hide();
    bool refused = false;
    std::optional<bool> defaultAfter;
    bool defaultBefore = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        QApplication::setActiveWindow(dialog);
        auto* tool = dialog->findChild<QToolButton*>("toParentButton");
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(tool && field && saveOf(*dialog));
        defaultBefore = saveOf(*dialog)->isDefault();
        tool->setFocus();
        QTest::qWait(20);
        whenModal<QMessageBox>([&](QMessageBox* box) {
            refused = box->objectName() == "original-refused";
            box->done(QMessageBox::Accepted);
        });
        field->setText(QString::fromStdString(original.string()));
        static_cast<QDialog*>(dialog)->accept();
        EXPECT_TRUE(QTest::qWaitFor([&] { return refused && !QApplication::activeModalWidget()->inherits("QMessageBox"); }));
        QApplication::setActiveWindow(dialog);
        field->setFocus();
        QTest::qWait(20);
        defaultAfter = saveOf(*dialog)->isDefault();
        dialog->reject();
    });
    std::optional<std::optional<ChosenPublicationDestination>> chosen;
    MainTask<> task = capture(selector.chooseDestination("Contract signed.pdf", folder, "", DocumentFileIdentity::of(info)), chosen);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(qtsDefault) << "Qt's own dialog draws Save as its default";
    EXPECT_TRUE(defaultBefore);
    EXPECT_EQ(defaultAfter, std::optional<bool>(qtsDefault)) << "Qt's own dialog draws Save as its default: " << qtsDefault;
}

// With home, or only the data folder, on a share gone away while the program runs, every chooser
// shows, and its end does not wait for the share either. Qt's own dialog asks its MIME database
// for its filters and for each file's type and icon, on the main thread, and the database looks at
// $XDG_DATA_HOME/mime again once five seconds have passed since its last look. The share answers
// again after a while, so that a step that waited for it ends and the test goes on to fail.
TEST_F(DocumentDialogsTest, EveryChooserShowsWhileHomeOrTheDataFolderDoesNotAnswer) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path home = share.path / "home";
    const std::filesystem::path data = home / ".local" / "share";
    for (const char* inside : {".local/share/mime", ".local/share/icons", ".icons"}) {
        std::filesystem::create_directories(home / inside);
    }
    // Files in each chooser's folder, and one of a type the filters leave out.
    std::ofstream(folder / "notes.txt") << "not a document";
    std::ofstream(account.documents / "probe.pdf") << "%PDF-";
    std::ofstream(account.pictures / "signature.png") << "\x89PNG";
    const std::vector<ProgramDialog> dialogs = programDialogs(account, folder);
    const struct {
        std::size_t dialog; // in `dialogs`
        bool homeSilent;    // else only the data folder
    } rows[] = {{0, true}, {1, true}, {2, true}, {3, true}, {0, false}};
    for (const auto& row : rows) {
        const ProgramDialog& chooser = dialogs[row.dialog];
        SCOPED_TRACE(std::string(chooser.name) + (row.homeSilent ? ", home silent" : ", the data folder silent"));
        ::setenv("HOME", row.homeSilent ? home.c_str() : account.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // Once while the share answers, as in a program that has run a while.
        whenModal<QFileDialog>([](QFileDialog* shown) { shown->reject(); });
        chooser.open();
        share.stopAnswering();
        std::this_thread::sleep_for(std::chrono::milliseconds(5100));
        std::promise<void> ended;
        std::thread answerLate([&share, over = ended.get_future()] {
            over.wait_for(std::chrono::seconds(15));
            share.answerAgain();
        });
        std::vector<std::string> held;
        whenModal<QFileDialog>([&](QFileDialog* shown) {
            if (share.answering()) {
                held.push_back("it showed only once the share answered");
            }
            shown->reject();
        });
        chooser.open();
        if (share.answering()) {
            held.push_back("its end waited for the share");
        }
        ended.set_value();
        answerLate.join();
        EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
        ::setenv("HOME", account.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (account.root / "data").c_str(), 1);
    }
}

// Home is waited for within the bound, as the folders offered are: a dialog whose folder is gone
// opens in a home that answers late, not on the computer's top.
TEST_F(DocumentDialogsTest, AHomeThatAnswersWithinTheBoundIsWaitedFor) {
    const SilentFolder share(account.root);
    if (!share.mounted()) {
        GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    const std::filesystem::path home = share.path / "home";
    ::setenv("HOME", home.c_str(), 1); // the account puts its own back at its end
    share.stopAnswering();
    std::thread answerSoon([&share] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        share.answerAgain();
    });
    const ProgramFileDialog dialog(nullptr, "Open", {folder / "gone"});
    answerSoon.join();
    EXPECT_EQ(dialog.folder(), home);
}

} // namespace
} // namespace tesk::app
