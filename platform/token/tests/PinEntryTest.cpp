#include "platform/token/PinEntry.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include "platform/token/tests/support/TestTokens.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesk {
namespace {

using testing::TestTokens;

PlatformPinEntryRequest request(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return {TestTokens::pinentryPath(), "Tesk — card PIN", "Enter the PIN of the card \"100% A\nB\".", "PIN:", timeout, std::nullopt,
            std::nullopt, -1, "OK", "Cancel"};
}

std::optional<PlatformTokenErrorReason> failureOf(const PlatformPinEntryRequest& r) {
    try {
        platformAskPin(r);
    } catch (const PlatformTokenError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TEST(PlatformAskPin, DecodesThePinOfTheDialog) {
    ::setenv("TESK_TEST_PINENTRY", "answer", 1);
    const struct {
        const char* sent;
        std::string pin;
    } cases[] = {
        {"123456", "123456"},
        {"a%25b%0Ac", std::string("a%b\nc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ::setenv("TESK_TEST_PIN", c.sent, 1);
        sigset_t before;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
        const PlatformSecret pin = platformAskPin(request());
        EXPECT_EQ(std::string(pin.data(), pin.size()), c.pin);
        // The thread that asked takes signals afterwards as it did before (the dialog is started
        // with every signal blocked around its fork).
        sigset_t after;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        std::string changed;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (::sigismember(&after, signal) != ::sigismember(&before, signal)) {
                changed.append(std::to_string(signal)).push_back(' ');
            }
        }
        EXPECT_EQ(changed, "") << "signals whose blocking changed in the asking thread";
    }
}

// The children of this process that have ended and not been reaped.
int unreapedChildren() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (std::getline(stat, line) && line.rfind(')') != std::string::npos) {
            // After the name: " state ppid ..."
            const std::string rest = line.substr(line.rfind(')') + 2);
            if (rest[0] == 'Z' && std::stoi(rest.substr(2)) == ::getpid()) {
                ++count;
            }
        }
    }
    return count;
}

// A program that cannot be run is passed over as if missing, whatever the PATH holds before it: a
// file of that name that may not be run (the search goes on, as execvp's does); one that may be run
// but whose start fails (not a program) fails the request without leaving its process unreaped.
TEST(PlatformAskPin, AProgramThatCannotRunIsPassedOverAndLeavesNoProcess) {
    TestTokens::prepare();
    ::setenv("TESK_TEST_PIN", testing::testTokenPin, 1);
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tesk-pin-path-" + std::to_string(::getpid()));
    for (const char* folder : {"first", "second"}) {
        std::filesystem::create_directories(root / folder);
    }
    const std::filesystem::path notRunnable = root / "first" / "tesk-pin-dialog";
    std::ofstream(notRunnable) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(notRunnable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(TestTokens::pinentryPath(), root / "second" / "tesk-pin-dialog");
    const std::filesystem::path notAProgram = root / "first" / "not-a-program";
    std::ofstream(notAProgram) << "\x7f" "ELF but nothing more";
    std::filesystem::permissions(notAProgram, std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ((root / "first").string() + ":" + (root / "second").string() + ":" + path).c_str(), 1);
    const struct {
        const char* what;
        std::vector<std::string> programs;
        std::optional<PlatformTokenErrorReason> failure;
        int runs;
    } cases[] = {
        {"a file of its name earlier on the PATH may not be run", {"tesk-pin-dialog"}, std::nullopt, 1},
        {"its start fails", {notAProgram.string()}, PlatformTokenErrorReason::pinEntryFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestTokens::pinentry("answer");
        const int unreapedBefore = unreapedChildren();
        std::optional<PlatformTokenErrorReason> failure;
        try {
            const auto pin = platformAskPinOfFirst(c.programs, request());
            EXPECT_EQ(std::string(pin.data(), pin.size()), testing::testTokenPin);
        } catch (const PlatformTokenError& error) {
            failure = error.reason;
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(TestTokens::pinentryRuns(), c.runs);
        EXPECT_EQ(unreapedChildren(), unreapedBefore) << "a child left unreaped";
    }
    ::setenv("PATH", path.c_str(), 1);
    std::filesystem::remove_all(root);
}

TEST(PlatformAskPin, TellsCancellationFromFailure) {
    const struct {
        std::string mode;
        PlatformTokenErrorReason failure;
    } cases[] = {
        {"cancel", PlatformTokenErrorReason::pinEntryCancelled},
        {"garbage", PlatformTokenErrorReason::pinEntryFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("TESK_TEST_PINENTRY", c.mode.c_str(), 1);
        EXPECT_EQ(failureOf(request()), c.failure);
    }
    ::setenv("TESK_TEST_PIN", "12%zz", 1);
    ::setenv("TESK_TEST_PINENTRY", "answer", 1);
    EXPECT_EQ(failureOf(request()), PlatformTokenErrorReason::pinEntryFailed);
    // OK with an empty field (Return before anything was typed) is no PIN to send.
    ::setenv("TESK_TEST_PIN", "", 1);
    EXPECT_EQ(failureOf(request()), PlatformTokenErrorReason::pinEntryEmpty);

    auto missing = request();
    missing.program = "/nonexistent/pinentry";
    EXPECT_EQ(failureOf(missing), PlatformTokenErrorReason::pinEntryMissing);
}

// Takes the events it is given.
struct RecordingSink final : TeskDiagnosticSink {
    std::vector<TeskDiagnosticEvent> events;
    void record(TeskDiagnosticEvent event) noexcept override { events.push_back(std::move(event)); }
};

// The dialog's own warnings never reach this program's standard error (a person's terminal):
// only how much was written is told to the diagnostics, as an answered and a cancelled dialog, and
// a last line without its newline is a line too.
TEST(PlatformAskPin, TheDialogsOwnOutputGoesToTheDiagnosticsNotTheTerminal) {
    ::setenv("TESK_TEST_PIN", "1234", 1);
    char path[] = "/tmp/tesk-pinentry-stderr-XXXXXX";
    const int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    for (const char* noise : {"1", "unterminated"}) {
        for (const char* mode : {"answer", "cancel"}) {
            SCOPED_TRACE(std::string(noise) + " " + mode);
            ::setenv("TESK_TEST_PINENTRY_NOISE", noise, 1);
            ::setenv("TESK_TEST_PINENTRY", mode, 1);
            RecordingSink sink;
            auto asked = request();
            asked.diagnostics = &sink;
            std::fflush(stderr);
            const int saved = ::dup(STDERR_FILENO);
            ::dup2(capture, STDERR_FILENO);
            const auto failure = failureOf(asked);
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            EXPECT_EQ(failure, std::string(mode) == "cancel" ? std::optional(PlatformTokenErrorReason::pinEntryCancelled) : std::nullopt);
            EXPECT_EQ(::lseek(capture, 0, SEEK_END), 0) << "the dialog wrote on this program's standard error";
            ASSERT_EQ(sink.events.size(), 1U);
            EXPECT_EQ(sink.events[0],
                      (TeskDiagnosticEvent{TeskDiagnosticCategory("token", "pin-entry-output"),
                                           TeskDiagnosticSeverity::info,
                                           std::nullopt,
                                           {TeskDiagnosticField("output-size", TeskDiagnosticValue::size(TeskSizeBucket::upTo1KiB)),
                                            TeskDiagnosticField("line-count", TeskDiagnosticValue::count(2))}}));
        }
    }
    ::close(capture);
    ::unlink(path);
    ::unsetenv("TESK_TEST_PINENTRY_NOISE");
    ::setenv("TESK_TEST_PINENTRY", "answer", 1);
}

TEST(PlatformAskPin, EndsADialogThatNeverAnswers) {
    ::setenv("TESK_TEST_PINENTRY", "silent", 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(request(std::chrono::milliseconds(300))), PlatformTokenErrorReason::pinEntryFailed);
    // Bounded by the timeout plus the reaping grace, far below the dialog's own 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The program blocks SIGTERM in every thread for a watch of its own to take; the dialog it starts
// ends on SIGTERM all the same, as a logout sends it to every program of the session. The dialog
// here is cat, which neither greets nor resets its signal mask as a shell does.
TEST(PlatformAskPin, TheDialogTakesSigtermWhateverItsCallerBlocks) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &terminate, &before), 0);
    // The thread that asks inherits the blocked signal, as every thread of the program does.
    auto silent = request(std::chrono::seconds(120));
    silent.program = "cat";
    auto asked = std::async(std::launch::async, [silent] { return failureOf(silent); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const auto childCat = [] () -> std::optional<int> {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (std::getline(stat, line) && line.find(" (cat) ") != std::string::npos &&
                std::stoi(line.substr(line.rfind(')') + 4)) == ::getpid()) {
                return std::stoi(entry.path().filename().string());
            }
        }
        return std::nullopt;
    };
    std::optional<int> dialog;
    for (int i = 0; i < 600 && !(dialog = childCat()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(dialog.has_value());
    std::ifstream status("/proc/" + std::to_string(*dialog) + "/status");
    std::string line;
    std::uint64_t blocked = ~0ULL;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            blocked = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ::kill(*dialog, SIGTERM);
    if (asked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ::kill(*dialog, SIGKILL);
        ADD_FAILURE() << "the PIN dialog did not end on SIGTERM";
    }
    EXPECT_EQ(blocked & (1ULL << (SIGTERM - 1)), 0U) << "the PIN dialog's signals blocked: " << std::hex << blocked;
    EXPECT_TRUE(asked.get().has_value()) << "a PIN was read from a dialog ended by SIGTERM";
}

// The dialog ends with the program however the program ends: killed (SIGKILL, which nothing
// catches), or ended by a signal it does not take (SIGQUIT sent to it alone, not to its group as
// Ctrl+\\ sends it). A dialog shown waits for its person, not for its pipes, and would stay on
// the screen asking for a PIN no one takes. The program here is a process of its own, asking on a
// thread as the program does; the dialog is the test's, waiting for an answer that never comes.
TEST(PlatformAskPin, TheDialogEndsWithTheProgramHoweverItEnds) {
    const auto gone = [](int process) {
        std::ifstream status("/proc/" + std::to_string(process) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) {
                return line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
            }
        }
        return true;
    };
    for (const int ending : {SIGKILL, SIGQUIT}) {
        SCOPED_TRACE(ending);
        TestTokens::prepare();
        TestTokens::pinentry("wait");
        const pid_t program = ::fork();
        if (program == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::thread asking([] { (void)failureOf(request(std::chrono::seconds(120))); });
            asking.join();
            ::_exit(0);
        }
        ASSERT_GT(program, 0);
        std::optional<int> dialog;
        for (int i = 0; i < 600 && !(dialog = TestTokens::waitingPinDialog()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(program, ending);
        int status = 0;
        ::waitpid(program, &status, 0);
        ASSERT_TRUE(dialog.has_value()) << "the dialog never asked";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending);
        // The kernel signals the dialog as the program's last thread goes, before the program's
        // end is told to its parent; the dialog is then gone within a moment.
        for (int i = 0; i < 200 && !gone(*dialog); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(gone(*dialog)) << "the PIN dialog outlived the program";
        TestTokens::releasePinDialog();
        ::kill(*dialog, SIGKILL);
    }
}

TEST(PlatformAskPin, TellsATerminalPinentryItsTerminalAndPassesTheDisplayOn) {
    TestTokens::prepare();
    ::setenv("DISPLAY", ":77", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    auto withTerminal = request();
    withTerminal.terminal = PlatformPinEntryTerminal{"/dev/pts/9", "xterm", "cs_CZ.UTF-8"};
    const struct {
        PlatformPinEntryRequest request;
        std::vector<std::string> before;
    } cases[] = {
        {withTerminal, {"OPTION ttyname=/dev/pts/9", "OPTION ttytype=xterm", "OPTION lc-ctype=cs_CZ.UTF-8"}},
        {request(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.size());
        TestTokens::pinentry("answer");
        platformAskPin(c.request);
        std::vector<std::string> expected{"ENV DISPLAY=:77 QT_QPA_PLATFORM=xcb"};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.insert(expected.end(), {"SETTITLE Tesk — card PIN", "SETDESC Enter the PIN of the card \"100%25 A%0AB\".",
                                         "SETPROMPT PIN:", "SETOK OK", "SETCANCEL Cancel", "GETPIN", "BYE"});
        EXPECT_EQ(TestTokens::pinentryTranscript(), expected);
    }
    ::unsetenv("DISPLAY");
}

TEST(PlatformAskPin, TriesTheProgramsInTurnUntilOneCanAsk) {
    TestTokens::prepare();
    const std::string script = TestTokens::pinentryPath();
    const std::string missing = "/nonexistent/pinentry";
    const struct {
        std::string name;
        std::vector<std::string> programs;
        std::string mode;
        std::optional<PlatformTokenErrorReason> failure;
        int runs;
    } cases[] = {
        {"the first is missing", {missing, script}, "answer", std::nullopt, 1},
        {"the first breaks the protocol", {script, missing, script}, "garbage", PlatformTokenErrorReason::pinEntryFailed, 2},
        {"no program at all", {}, "answer", PlatformTokenErrorReason::pinEntryNotShown, 0},
        {"none can show", {script, missing, script}, "no-display", PlatformTokenErrorReason::pinEntryNotShown, 2},
        {"none is installed", {missing, missing}, "answer", PlatformTokenErrorReason::pinEntryMissing, 0},
        {"one is installed but breaks the protocol", {missing, script}, "garbage",
         PlatformTokenErrorReason::pinEntryFailed, 1},
        {"the user's cancellation ends the search", {script, script}, "cancel",
         PlatformTokenErrorReason::pinEntryCancelled, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestTokens::pinentry(c.mode);
        std::optional<PlatformTokenErrorReason> failure;
        try {
            const auto pin = platformAskPinOfFirst(c.programs, request());
            EXPECT_EQ(std::string(pin.data(), pin.size()), testing::testTokenPin);
        } catch (const PlatformTokenError& error) {
            failure = error.reason;
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(TestTokens::pinentryRuns(), c.runs);
    }

    // A dialog left unanswered until the time is up is not shown again by the next program.
    TestTokens::pinentry("silent");
    EXPECT_THROW(platformAskPinOfFirst({script, script}, request(std::chrono::milliseconds(300))), PlatformTokenError);
    EXPECT_EQ(TestTokens::pinentryRuns(), 1);
}

// With no PIN dialog program installed the user is told which package to install: the one of
// the program that fits the session, or of the one configured.
TEST(PlatformAskPin, NoProgramInstalledNamesThePackageToInstall) {
    const PlatformPinEntryTerminal terminal{"/dev/pts/1", std::nullopt, std::nullopt};
    const auto missingOf = [](const std::vector<std::string>& programs) -> std::optional<PlatformTokenError> {
        try {
            platformAskPinOfFirst(programs, request());
        } catch (const PlatformTokenError& error) {
            return error;
        }
        return std::nullopt;
    };
    // Programs looked for where none is installed: an empty search path.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    const struct {
        std::vector<std::string> programs;
        std::string english;
        std::string czech;
    } cases[] = {
        {platformPinEntryPrograms("", {terminal, true}),
         "No PIN dialog program is installed, so the card could not be used. Install the package \"pinentry-qt\" and "
         "try again. Nothing was signed.",
         "Není nainstalován žádný program pro zadání PINu, kartu proto nešlo použít. Nainstalujte balíček "
         "„pinentry-qt“ a zkuste to znovu. Nic nebylo podepsáno."},
        {platformPinEntryPrograms("", {terminal, false}),
         "No PIN dialog program is installed, so the card could not be used. Install the package "
         "\"pinentry-curses\" and try again. Nothing was signed.",
         ""},
        {platformPinEntryPrograms("/usr/bin/pinentry-gnome3-missing-here/pinentry-gnome3", {std::nullopt, true}),
         "No PIN dialog program is installed, so the card could not be used. Install the package "
         "\"pinentry-gnome3\" and try again. Nothing was signed.",
         ""},
        {platformPinEntryPrograms("/opt/my-dialog", {std::nullopt, true}),
         "The PIN dialog program \"/opt/my-dialog\" is not installed, so the card could not be used. Nothing was "
         "signed.",
         "Program pro zadání PINu „/opt/my-dialog“ není nainstalován, kartu proto nešlo použít. Nic nebylo "
         "podepsáno."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programs.front());
        const auto error = missingOf(c.programs);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->reason, PlatformTokenErrorReason::pinEntryMissing);
        teskSetPreferredLanguages({"en"});
        EXPECT_EQ(error->userMessage(), c.english);
        if (!c.czech.empty()) {
            teskSetPreferredLanguages({"cs"});
            EXPECT_EQ(error->userMessage(), c.czech);
        }
    }
    teskSetPreferredLanguages({});
    ::setenv("PATH", path.c_str(), 1);
}

TEST(PlatformPinEntryPrograms, AGraphicalDialogOnADisplayTerminalOnesOnATerminal) {
    const PlatformPinEntryTerminal terminal{"/dev/pts/1", std::nullopt, std::nullopt};
    const struct {
        std::string configured;
        PlatformPinEntryEnvironment environment;
        std::vector<std::string> programs;
    } cases[] = {
        {"", {std::nullopt, true}, {"pinentry-qt"}},
        {"", {terminal, false}, {"pinentry-curses", "pinentry-tty"}},
        {"", {terminal, true}, {"pinentry-qt", "pinentry-curses", "pinentry-tty"}},
        {"", {std::nullopt, false}, {}},
        {"/opt/my-pinentry", {std::nullopt, false}, {"/opt/my-pinentry"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platformPinEntryPrograms(c.configured, c.environment), c.programs);
    }
}

// A Qt dialog is started for the displays of the session, whatever Qt platform this program was
// told to use: Wayland with X to fall back on (Debian's pinentry-qt has no Wayland plugin of its
// own), X alone, or Wayland alone. Without a display the setting is left as it is.
TEST(PlatformAskPin, AQtDialogIsStartedForTheDisplaysOfTheSession) {
    TestTokens::prepare();
    const struct {
        const char* display;
        const char* wayland;
        const char* own;
        std::string seen;
    } cases[] = {
        {":77", "wayland-1", "wayland", "ENV DISPLAY=:77 QT_QPA_PLATFORM=wayland;xcb"},
        {":77", "", "wayland", "ENV DISPLAY=:77 QT_QPA_PLATFORM=xcb"},
        {"", "wayland-1", "xcb", "ENV DISPLAY= QT_QPA_PLATFORM=wayland"},
        {"", "", "offscreen", "ENV DISPLAY= QT_QPA_PLATFORM=offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        ::setenv("DISPLAY", c.display, 1);
        ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
        ::setenv("QT_QPA_PLATFORM", c.own, 1);
        TestTokens::pinentry("answer");
        platformAskPin(request());
        const auto transcript = TestTokens::pinentryTranscript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.front(), c.seen);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
}

// A dialog that ends before it was asked for the PIN (a graphical one whose toolkit finds no
// display it can use ends before its greeting) or answers the request with an error of its own (a
// terminal one without its terminal) could not be shown: the words say so, and blame no card, which
// was never reached. A package is named only where its absence is what stopped the dialog: Qt 5's
// Wayland plugin for the Qt dialog on a Wayland session, looked for in the system's plugin folder
// (here under a root folder of the test's, with and without the plugin). Of several programs
// tried, the failure told is that of the one that fits the session, the first.
TEST(PlatformAskPin, ADialogThatCannotShowIsSaidAsSuchAndNamesAPackageOnlyWhereItIsMissing) {
    TestTokens::prepare();
    const std::string script = TestTokens::pinentryPath();
    // The test dialog under the name of Debian's Qt one.
    char folder[] = "/tmp/tesk-pinentry-qt-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string qt = std::string(folder) + "/pinentry-qt";
    ASSERT_EQ(::symlink(script.c_str(), qt.c_str()), 0);
    const std::filesystem::path bare = std::filesystem::path(folder) / "bare";
    const std::filesystem::path withPlugin = std::filesystem::path(folder) / "with-plugin";
    std::filesystem::create_directories(bare / "usr/lib");
    std::filesystem::create_directories(platformQt5PlatformPlugins(withPlugin));
    std::ofstream(platformQt5PlatformPlugins(withPlugin) / "libqwayland-generic.so") << "plugin";
    // Qt 6's plugin, or Qt 5's of X, is not the one pinentry-qt lacks on Wayland.
    std::filesystem::create_directories(bare / "usr/lib/qt6/plugins/platforms");
    std::ofstream(bare / "usr/lib/qt6/plugins/platforms/libqwayland-generic.so") << "plugin";
    std::filesystem::create_directories(platformQt5PlatformPlugins(bare));
    std::ofstream(platformQt5PlatformPlugins(bare) / "libqxcb.so") << "plugin";
    const std::string package =
        "The PIN dialog could not be shown on this desktop. Install the package \"qtwayland5\" and try again. Nothing "
        "was signed.";
    const std::string qtNamed = "The PIN dialog \"" + qt + "\" could not be shown on this desktop. Nothing was signed.";
    const struct {
        std::string name;
        std::vector<std::string> programs;
        const char* mode;
        const char* wayland;
        std::filesystem::path root;
        std::string english;
        std::string czech;
    } cases[] = {
        {"the Qt dialog on a Wayland session without Qt 5's Wayland plugin", {qt}, "no-display", "wayland-1", bare, package,
         "Dialog pro zadání PINu nešlo na této ploše zobrazit. Nainstalujte balíček „qtwayland5“ a zkuste to znovu. Nic "
         "nebylo podepsáno."},
        {"the Qt dialog on a Wayland session with Qt 5's Wayland plugin", {qt}, "no-display", "wayland-1", withPlugin, qtNamed,
         "Dialog pro zadání PINu („" + qt + "“) nešlo na této ploše zobrazit. Nic nebylo podepsáno."},
        {"the Qt dialog on X alone", {qt}, "no-display", "", bare, qtNamed, ""},
        {"a terminal dialog without its terminal", {script}, "no-terminal", "wayland-1", bare,
         "The PIN dialog \"" + script + "\" could not be shown on this desktop. Nothing was signed.", ""},
        {"the Qt dialog, then a terminal one, on Wayland without the plugin", {qt, script}, "no-display", "wayland-1", bare,
         package, ""},
        {"the Qt dialog, then a terminal one, on Wayland with the plugin", {qt, script}, "no-display", "wayland-1", withPlugin,
         qtNamed, ""},
        {"no dialog fits the session", {}, "answer", "", bare,
         "No PIN dialog could be shown: there is neither a desktop nor a terminal to show one on. Nothing was signed.",
         "Žádný dialog pro zadání PINu nešlo zobrazit: není tu plocha ani terminál, kde by se mohl ukázat. Nic nebylo "
         "podepsáno."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
        TestTokens::pinentry(c.mode);
        auto asked = request();
        asked.systemRoot = c.root;
        std::optional<PlatformTokenError> failure;
        try {
            platformAskPinOfFirst(c.programs, asked);
        } catch (const PlatformTokenError& error) {
            failure = error;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->reason, PlatformTokenErrorReason::pinEntryNotShown);
        EXPECT_EQ(TestTokens::pinentryRuns(), static_cast<int>(c.programs.size()));
        teskSetPreferredLanguages({"en"});
        EXPECT_EQ(failure->userMessage(), c.english);
        if (!c.czech.empty()) {
            teskSetPreferredLanguages({"cs"});
            EXPECT_EQ(failure->userMessage(), c.czech);
        }
        teskSetPreferredLanguages({});
    }
    ::unsetenv("WAYLAND_DISPLAY");
    std::filesystem::remove_all(folder);
}

// The real Qt dialog with no display it can reach: it ends before its greeting.
TEST(PlatformAskPin, AGraphicalDialogThatCannotReachItsDisplayIsNotShownNotACancellation) {
    ::setenv("DISPLAY", ":9999", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    const PlatformPinEntryEnvironment desktop{std::nullopt, true};
    try {
        platformAskPinOfFirst(platformPinEntryPrograms("", desktop), request());
        ADD_FAILURE() << "a PIN without a dialog";
    } catch (const PlatformTokenError& error) {
        EXPECT_EQ(error.reason, PlatformTokenErrorReason::pinEntryNotShown);
        EXPECT_EQ(error.program, "pinentry-qt");
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
}

TEST(PlatformAssuanEscape, EscapesWhatWouldBreakALine) {
    EXPECT_EQ(platformAssuanEscape("a%b\r\nc d\x7f"), "a%25b%0D%0Ac d%7F");
    EXPECT_EQ(platformAssuanEscape("K\xc3\xa1rta"), "K\xc3\xa1rta");
}

} // namespace
} // namespace tesk
