// The tesk program: chooses its mode from the raw command line, composes the main window over
// its models and runs the event loop until Quit or an ending signal (SIGTERM, SIGHUP, SIGINT),
// which end through one shut-down.

#include "app/main/DiagnosticsComposition.hpp"
#include "app/main/DocumentComposition.hpp"
#include "app/main/LocalControlLoop.hpp"
#include "app/main/TerminationSignal.hpp"
#ifdef TESK_WINDOW_DRIVER
#include "app/tests/WindowDriver.hpp"
#endif
#include "app/model/kit/ApplicationFolder.hpp"
#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/LaunchMode.hpp"
#include "app/model/kit/MainExecutor.hpp"
#include "app/model/kit/StartFolders.hpp"
#include "app/model/document/MainWindowScreen.hpp"
#include "app/model/settings/SettingsForm.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"
#include "app/model/kit/UiText.hpp"
#include "support/m0/M0LocalControl.hpp"
#include "app/widgets/settings/AboutPanel.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "app/widgets/settings/ManualWindow.hpp"
#include "app/widgets/settings/SettingsView.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskResources.hpp"

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// TESK_TEST_LIFECYCLE, for the program's own tests and the start-up benchmark only:
// "report" prints one line when the main window is first exposed and one when the shut-down has
// run; "exit-after-show" also quits right after that first exposure.
struct LifecycleReport {
    bool report = false;
    bool exitAfterShow = false;

    static LifecycleReport fromEnvironment() {
        const char* value = std::getenv("TESK_TEST_LIFECYCLE");
        const std::string_view text = value ? value : "";
        return {text == "report" || text == "exit-after-show", text == "exit-after-show"};
    }
};

// Tells once when a window is first exposed on the screen.
class FirstExposure final : public QObject {
public:
    FirstExposure(QWindow& window, std::function<void()> then) : then_(std::move(then)) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (then_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            auto then = std::move(then_);
            then_ = nullptr;
            // After this expose has been painted.
            QTimer::singleShot(0, this, std::move(then));
        }
        return false;
    }

private:
    std::function<void()> then_;
};

// Prints "shown", the resource folder and `what` once `window` is first exposed, and quits then
// when asked to.
std::unique_ptr<FirstExposure> reportFirstExposure(const LifecycleReport& lifecycle, QWidget& window,
                                                   std::function<std::string()> what, std::function<void()> shutDown) {
    if (!lifecycle.report || !window.windowHandle()) {
        return nullptr;
    }
    return std::make_unique<FirstExposure>(*window.windowHandle(), [lifecycle, what, shutDown] {
        const auto resources = tesk::teskResourceDirectory();
        std::printf("shown\t%s\t%s\n", resources ? resources->c_str() : "", what().c_str());
        std::fflush(stdout);
        if (lifecycle.exitAfterShow) {
            shutDown();
        }
    });
}

void installQtTranslations(QApplication& application) {
    tesk::app::installQtTranslations(application, tesk::app::TeskSettings::shared().effectiveLocalization());
}

// The diagnostics window alone: no document side exists in this mode.
int runDiagnosticsWindow(int argc, char** argv, const LifecycleReport& lifecycle) {
    using namespace tesk::app;
    QApplication application(argc, argv);
    installQtTranslations(application);
    installKeyboardFocus(application);
    installPressArming(application);
    installReadablePalette();
    QApplication::setApplicationName("Tesk");
    QApplication::setDesktopFileName("tesk");
    QtMainExecutor executor;
    auto shutDown = [] { QApplication::quit(); };
    TerminationSignal termination(shutDown);

    const auto card = std::make_shared<const tesk::PlatformTokenModule>(tesk::PlatformTokenConfiguration{});
    const auto model = makeLiveDiagnosticsModel(executor, card);
    M0DiagnosticsView window(*model);
    window.onQuit = shutDown;
    window.resize(640, 760);
    placeWholeOnScreen(window);
    window.show();
    const auto firstExposure =
        reportFirstExposure(lifecycle, window, [&window] { return window.windowTitle().toStdString(); }, shutDown);
#ifdef TESK_WINDOW_DRIVER
    const auto driver = WindowDriver::fromEnvironment(window);
#endif
    const int status = QApplication::exec();
    termination.shutDownBegins();
    // A PIN dialog still open closes, and the card signs nothing more.
    card->endSigning();
    window.close();
    termination.shutDownDone();
    if (lifecycle.report) {
        std::printf("shut down\n");
        std::fflush(stdout);
    }
    // A file dialog's look into a folder that never answered is not waited for; the dialogs' state
    // is, within the bound.
    (void)fileDialogStateStored(folderLookWait);
    if (aLookStillWaits()) {
        removeFileDialogsOwnFolder();
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tesk::app;
    shareOneMemoryArena(); // before any thread starts: see there
    // Before any thread starts, so that each one it starts keeps the ending signals blocked for
    // the watch that takes them, and before anything reads a file, which may wait on a folder
    // that does not answer (the settings' language, Qt's X connection reading ~/.Xauthority).
    TerminationSignal::watchFromTheStart();
    // Tesk's preferences (the language) are read next, and Qt's start reads the data folder (the
    // fonts): each is looked at first off the main thread, and one that does not answer within a
    // few seconds (a share gone silent) is named on standard error, as no window can show before
    // Qt has read them. Without its preferences' folder Tesk starts with the defaults.
    {
        const SilentStartFolders silent =
            silentStartFolders(tesk::PlatformUserDefaults::standardFolder().value_or(std::filesystem::path()), dataHomeFolder());
        if (silent.preferences) {
            TeskSettings::startWithoutStoredPreferences();
        }
        for (const std::string& line : silentStartFoldersNotice(silent)) {
            std::fprintf(stderr, "tesk: %s\n", line.c_str());
        }
        std::fflush(stderr);
    }
    // The language the user chose (or the environment's) holds from the first text on; a choice
    // made while running applies at the next start.
    if (const auto localization = TeskSettings::shared().effectiveLocalization()) {
        tesk::teskSetPreferredLanguages({*localization});
    }
    // Qt strips its own options from argv; the mode counts the arguments as given.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const LaunchMode mode = launchModeFromArguments(arguments);
    if (mode == LaunchMode::help || mode == LaunchMode::version) {
        std::fputs((mode == LaunchMode::help ? commandLineUsage() : commandLineVersion()).c_str(), stdout);
        return 0;
    }
    const std::vector<std::string_view> processArguments(argv, argv + argc);
    if (tesk::M0LocalControlLaunchGate::isRequested(processArguments)) {
        return runLocalControl(argc, argv);
    }
    const LifecycleReport lifecycle = LifecycleReport::fromEnvironment();
    // Before any file dialog: their state is Tesk's own, never every Qt program's, and no
    // desktop's chooser is made for them.
    keepFileDialogStateInTesksFolder();
    TerminationSignal::alsoWithoutTheMainThread(removeFileDialogsOwnFolder);
    useOnlyQtsOwnFileDialogs();
    if (mode == LaunchMode::diagnosticsWindow) {
        return runDiagnosticsWindow(argc, argv, lifecycle);
    }
    if (mode != LaunchMode::documentWindow) {
        std::fprintf(stderr, "tesk: %s\n", uiText("This mode is not available yet.").c_str());
        return 2;
    }

    QApplication application(argc, argv);
    installQtTranslations(application);
    installKeyboardFocus(application);
    installPressArming(application);
    installReadablePalette();
    QApplication::setApplicationName("Tesk");
    QApplication::setDesktopFileName("tesk");
    QtMainExecutor executor;

    // The one shut-down, for Quit, a close of the document window and SIGTERM: the event loop
    // ends, and after it the card signs nothing more, the work folder goes and the windows
    // close; what the composition owns is released after it, in reverse order of making. Quit
    // asks first and then lets every window close; SIGTERM (logout, shutdown) asks nothing and
    // waits for no window.
    auto shutDown = [] { QApplication::quit(); };
    // Where the main thread does not begin or finish the shut-down in time (it waits in the kernel
    // on a folder that does not answer), SIGTERM ends the program without it, after the saves
    // under way have finished or been stopped and removed what they wrote, and the work folder
    // has gone (the window places are stored as they change). The document side lives until the
    // watch has stood down.
    std::atomic<LiveDocumentSide*> sideOfTheWatch{nullptr};
    TerminationSignal termination([] { QCoreApplication::exit(0); }, [&sideOfTheWatch] {
        if (LiveDocumentSide* side = sideOfTheWatch.load()) {
            (void)side->endSaves();
            (void)side->closeWorkspace();
        }
    });

    // Runs once the windows have gone, and with them what they held of the document.
    struct AfterTheWindows {
        std::function<void()> run;
        ~AfterTheWindows() {
            if (run) {
                run();
            }
        }
    } afterTheWindows;

    // The commands whose windows are made after the main window.
    std::map<std::string, std::function<void()>> commands;
    MainWindow window(mainWindowScreen(), [&](const std::string& command) {
        if (command == "quit") {
            window.quitWhenAllowed(shutDown);
        } else if (const auto found = commands.find(command); found != commands.end()) {
            found->second();
        }
    });
    window.setShutDown(shutDown);
    placeWholeOnScreen(window);
    window.show();

    // The document side, also in a window that cannot open documents.
    LiveDocumentSide documents(executor, &window);
    sideOfTheWatch = &documents;
    // The work folder that the shut-down's close left while the snapshot was still read (FUSE, NFS).
    afterTheWindows.run = [workspace = documents.workspace()] { (void)LiveDocumentSide::removeWhatCloseLeft(workspace); };
    window.showDocumentShell(documents.model());

    // The settings window, made when first asked for and then kept; it goes before the document
    // side it reads.
    std::unique_ptr<SettingsForm> settingsForm;
    std::unique_ptr<SettingsView> settingsWindow;
    commands["settings"] = [&] {
        if (!settingsWindow) {
            settingsForm = std::make_unique<SettingsForm>(TeskSettings::shared(), documents.model(), TimestampCredentialsModel::shared());
            settingsWindow = std::make_unique<SettingsView>(*settingsForm);
        }
        showWholeBeside(*settingsWindow, &window);
    };
    // The manual's one window, its frame kept in the preferences file.
    std::unique_ptr<ManualWindow> manualWindow;
    commands["manual"] = [&] {
        std::shared_ptr<tesk::PlatformUserDefaults> frames;
        if (const auto folder = tesk::PlatformUserDefaults::standardFolder()) {
            frames = std::make_shared<tesk::PlatformUserDefaults>(*folder, TeskSettings::applicationDomain);
        }
        showManualWindow(manualWindow, loadManualDocument, frames, &window);
    };
    std::unique_ptr<AboutPanel> aboutPanel;
    commands["about"] = [&] {
        if (!aboutPanel) {
            aboutPanel = std::make_unique<AboutPanel>(aboutPanelContent(), &window);
        }
        showWholeBeside(*aboutPanel, &window);
    };
    // Files given on the command line (the desktop entry passes them): the first PDF opens.
    std::vector<QUrl> files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith('-')) {
            files.push_back(QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)));
        }
    }
    if (const auto file = firstPdfFileUrl(files)) {
        documents.model().openFileURL(*file);
    }

    const auto firstExposure = reportFirstExposure(
        lifecycle, window, [&window] { return window.menuBar()->actions().value(0)->text().toStdString(); }, shutDown);

#ifdef TESK_WINDOW_DRIVER
    const auto driver = WindowDriver::fromEnvironment(window, documents.model());
#endif

    const int status = QApplication::exec();
    termination.shutDownBegins();
    // A PIN dialog still open closes, and the card signs nothing more: after SIGTERM, which asks
    // nothing (Quit ended the card's signing as it decided to leave).
    if (documents.card()) {
        documents.card()->endSigning();
    }
    // A save under way finishes, or is stopped and removes what it wrote, before the work folder
    // it saves from goes: the person's folder is never left with a part of a file. A look into a
    // save folder that has not answered (a share gone away) is left to the process's end.
    const bool saved = documents.endSaves();
    // This run's work folder goes; a close that takes longer than the wait is left to the
    // next run's sweep, and the process ends without waiting for its work.
    const bool closed = documents.closeWorkspace();
    window.closeAtShutDown();
    termination.shutDownDone();
    if (lifecycle.report) {
        std::printf("shut down\n");
        std::fflush(stdout);
    }
    // Work still under way (a time-stamp authority that holds its answer back, a card that was
    // asked, a file dialog's look into a folder that never answered) is not waited for either:
    // nothing of it is kept. The file dialogs' state is written first, within the bound.
    (void)fileDialogStateStored(folderLookWait);
    if (!saved || !closed || documents.model().isSigningAtWork.get() || aLookStillWaits()) {
        removeFileDialogsOwnFolder();
        std::_Exit(status);
    }
    return status;
}
