// "Show in Folder" on the result screen after a real save, inside a private D-Bus session (the
// test runs under a session bus of its own): a file manager stand-in owning
// org.freedesktop.FileManager1 is asked to show the saved file; with no file manager on the bus
// the folder is opened through the desktop's opener (xdg-open, a recording stand-in here).

#include "app/widgets/signing/tests/SigningScreenTestSupport.hpp"

#include "app/widgets/document/FileRevealer.hpp"
#include "app/widgets/signing/SigningResultView.hpp"

#include <QDBusConnection>
#include <QDialog>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <fstream>

namespace tesk::app {
namespace {

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

QStringList lines(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
}

class SigningResultRevealTest : public testing::SigningScreenTest {
protected:
    void prepareModel() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside a private session bus";
        opened = root / "opened";
        shown = root / "shown";
        // The desktop's opener, recording what it is asked to open.
        const auto bin = root / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        }
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray(bin.c_str()) + ":" + qgetenv("PATH"));
        realRevealer = std::make_shared<DesktopFileRevealer>();
    }
    void TearDown() override {
        if (fileManager.state() != QProcess::NotRunning) {
            fileManager.terminate();
            fileManager.waitForFinished();
        }
        SigningScreenTest::TearDown();
    }
    bool fileManagerOnTheBus() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1").value();
    }

    // What the opener and the file manager were asked, one line each.
    std::filesystem::path opened;
    std::filesystem::path shown;
    QProcess fileManager;
};

TEST_F(SigningResultRevealTest, TheSavedFileIsShownByTheFileManagerElseItsFolderIsOpened) {
    fileManager.start(TESK_SYSTEM_PYTHON, {TESK_FILE_MANAGER_STAND_IN, QString::fromStdString(shown.string())});
    ASSERT_TRUE(waitFor([this] { return fileManagerOnTheBus(); })) << "the file manager stand-in took its name";

    DocumentShellView shell(*model);
    shell.show();
    signEverySignature(shell);
    auto* result = dynamic_cast<SigningResultView*>(shell.screenWidget());
    ASSERT_NE(result, nullptr);
    const auto folder = root / "Podepsané smlouvy";
    std::filesystem::create_directories(folder);
    const auto saved = folder / "Smlouva #1 podepsaná.pdf";
    destinations->answer = ChosenPublicationDestination{{folder, saved.filename().string(), DocumentNamingPolicy::exactNameOnly}, saved};
    result->saveButton()->click();
    settle([this] { return !model->isPublishing.get(); });
    ASSERT_TRUE(std::filesystem::exists(saved));
    ASSERT_TRUE(result->revealButton()->isVisibleTo(result));

    result->revealButton()->click();
    ASSERT_TRUE(waitFor([this] { return !lines(shown).isEmpty(); }));
    const QJsonObject call = QJsonDocument::fromJson(lines(shown).at(0).toUtf8()).object();
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(saved.string())).toString(QUrl::FullyEncoded);
    ASSERT_EQ(call["uris"].toArray().size(), 1);
    EXPECT_EQ(call["uris"].toArray().at(0).toString().toStdString(), uri.toStdString());
    EXPECT_TRUE(uri.contains("%23") && uri.contains("%20")) << uri.toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(lines(opened).isEmpty()) << "the folder is not opened as well";

    // The file manager gone from the bus: the folder is opened instead.
    fileManager.terminate();
    fileManager.waitForFinished();
    ASSERT_TRUE(waitFor([this] { return !fileManagerOnTheBus(); }));
    result->revealButton()->click();
    ASSERT_TRUE(waitFor([this] { return !lines(opened).isEmpty(); })) << "the folder was opened";
    EXPECT_EQ(QUrl(lines(opened).at(0)).toLocalFile().toStdString(), folder.string());
    EXPECT_EQ(lines(shown).size(), 1);
    EXPECT_FALSE(model->failure.get());

    // An opener that finds nothing to open folders with (as xdg-open does on a desktop without a
    // file manager: the reason on its standard error, exit status 3): the window says so.
    {
        std::ofstream script(root / "bin" / "xdg-open", std::ios::trunc);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string()
               << "'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    }
    result->revealButton()->click();
    ASSERT_TRUE(waitFor([this] { return model->failure.get().has_value(); }));
    EXPECT_EQ(lines(opened).size(), 2) << "the opener was asked";
    EXPECT_EQ(model->failure.get()->supportCode(), "io.folder-not-shown");
    QApplication::processEvents();
    auto* sheet = shell.findChild<QDialog*>("failure-sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    model->failure.set(std::nullopt);

    // No opener either: the window says so, and where the file is.
    std::filesystem::remove(root / "bin" / "xdg-open");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray((root / "bin").c_str()));
    result->revealButton()->click();
    const bool told = waitFor([this] { return model->failure.get().has_value(); });
    qputenv("PATH", path);
    ASSERT_TRUE(told);
    EXPECT_EQ(model->failure.get()->title(), "The folder could not be shown");
    EXPECT_EQ(model->failure.get()->explanation(),
              "No file manager or other program could show the folder. The file is saved in \"" + folder.string() + "\".");
    EXPECT_EQ(model->failure.get()->supportCode(), "io.folder-not-shown");
}

} // namespace
} // namespace tesk::app
