#include "app/main/TerminationSignal.hpp"

#include "app/model/kit/ProgramStart.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tesk::app {
namespace {

// Each case runs in a process of its own that begins as the program's main does, and is sent
// SIGTERM as a logout sends it: to the process, not to a thread of it.
void startAsTheProgram() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

void say(const char* what) {
    std::fputs(what, stderr);
    std::fflush(stderr);
}

void sendSigterm() { ::kill(::getpid(), SIGTERM); }

// Where the main thread never comes back to its event loop to take it (it waits in the kernel on
// a folder that does not answer), or a loop of its own took the signal's byte and then blocked
// (a clipboard that never answers), or it began the shut-down and then blocked: the program ends
// all the same, with status 0, after what may be kept without the main thread has been kept. The
// main thread here waits far longer than the bound; a program that waited for it would end by
// itself with another status, and fail.
TEST(TerminationSignalTest, SigtermEndsTheProgramWhereTheMainThreadDoesNotEndIt) {
    startAsTheProgram();
    const auto blocked = [] { std::this_thread::sleep_for(TerminationSignal::shutDownWait * 10); };
    const struct {
        const char* name;
        void (*mainThread)(TerminationSignal&, void (*)());
    } cases[] = {
        {"waits in the kernel", [](TerminationSignal&, void (*block)()) { block(); }},
        {"a loop of its own took it and then blocked",
         [](TerminationSignal&, void (*block)()) {
             QEventLoop nested;
             nested.exec();
             block();
         }},
        {"began the shut-down and then blocked",
         [](TerminationSignal& termination, void (*block)()) {
             QCoreApplication::exec();
             termination.shutDownBegins();
             block();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TerminationSignal::watchFromTheStart();
                TerminationSignal::alsoWithoutTheMainThread([] { say("removed its own folder\n"); });
                TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("kept what it could\n"); });
                sendSigterm();
                c.mainThread(termination, +blocked);
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "kept what it could\nremoved its own folder\n");
    }
}

// The bound is the main thread's, not a blink: one busy for a second takes the signal and runs
// the shut-down itself, which lets a save that finishes be kept; the watch then stands down.
TEST(TerminationSignalTest, AMainThreadBusyForASecondEndsTheProgramThroughItsShutDown) {
    startAsTheProgram();
    EXPECT_EXIT(
        {
            TerminationSignal::watchFromTheStart();
            TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("ended without the main thread\n"); });
            sendSigterm();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            QCoreApplication::exec();
            termination.shutDownBegins();
            termination.shutDownDone();
            say("ended through the shut-down\n");
            std::exit(5);
        },
        ::testing::ExitedWithCode(5), "^ended through the shut-down\n$");
}

// A signal taken before the event loop exists, while the main thread still starts: one that goes
// on to its loop ends through the shut-down; one that waits in the kernel on a folder (the
// settings' language read from a configuration folder that does not answer) before it ever makes
// the loop ends all the same within the bound, with status 0.
TEST(TerminationSignalTest, ASignalBeforeTheEventLoopEndsTheProgram) {
    startAsTheProgram();
    EXPECT_EXIT(
        {
            TerminationSignal::watchFromTheStart();
            TerminationSignal::alsoWithoutTheMainThread([] { say("removed its own folder\n"); });
            sendSigterm();
            std::this_thread::sleep_for(TerminationSignal::shutDownWait * 10);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^removed its own folder\n$");
    EXPECT_EXIT(
        {
            TerminationSignal::watchFromTheStart();
            sendSigterm();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("ended without the main thread\n"); });
            QCoreApplication::exec();
            termination.shutDownBegins();
            termination.shutDownDone();
            say("ended through the shut-down\n");
            std::exit(5);
        },
        ::testing::ExitedWithCode(5), "^ended through the shut-down\n$");
}

// A terminal closed (SIGHUP) and Ctrl+C (SIGINT) end the program as a logout does: through the
// shut-down, or without a main thread that does not come to it, with status 0. Ctrl+C again asks
// for the end at once: the watch ends the program then, after what it keeps, not after the bound.
TEST(TerminationSignalTest, HangupAndInterruptEndTheProgramAsSigtermDoes) {
    startAsTheProgram();
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        static int sent;
        sent = signal;
        EXPECT_EXIT(
            {
                TerminationSignal::watchFromTheStart();
                TerminationSignal termination([] { QCoreApplication::exit(0); });
                ::kill(::getpid(), sent);
                QCoreApplication::exec();
                termination.shutDownBegins();
                termination.shutDownDone();
                say("ended through the shut-down\n");
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "^ended through the shut-down\n$");
        EXPECT_EXIT(
            {
                TerminationSignal::watchFromTheStart();
                TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("kept what it could\n"); });
                ::kill(::getpid(), sent);
                std::this_thread::sleep_for(TerminationSignal::shutDownWait * 10);
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "^kept what it could\n$");
    }
    EXPECT_EXIT(
        {
            static const auto sent = std::chrono::steady_clock::now();
            TerminationSignal::watchFromTheStart();
            TerminationSignal termination([] { QCoreApplication::exit(0); }, [] {
                say(std::chrono::steady_clock::now() - sent < TerminationSignal::mainThreadWait / 2 ? "at once\n" : "after the bound\n");
            });
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(TerminationSignal::shutDownWait * 10);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^at once\n$");
}

// A logout sends SIGTERM and then SIGHUP (systemd does, a moment apart), and a terminal closed
// after a SIGTERM sends SIGHUP: one shut-down, which a save under way is given its time in; only
// Ctrl+C again asks for the end at once. The main thread here takes a second to come to its event
// loop, well within its bound; a second signal that ended the program at once would end it without
// the main thread.
TEST(TerminationSignalTest, ASecondSignalOtherThanCtrlCAgainMakesNoSecondEnd) {
    startAsTheProgram();
    for (const int second : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(second);
        static int sent;
        sent = second;
        EXPECT_EXIT(
            {
                TerminationSignal::watchFromTheStart();
                TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("ended without the main thread\n"); });
                sendSigterm();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(::getpid(), sent);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                QCoreApplication::exec();
                termination.shutDownBegins();
                // A save under way, finishing within the shut-down's bound.
                ::kill(::getpid(), sent);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                termination.shutDownDone();
                say("ended through the shut-down\n");
                std::exit(5);
            },
            ::testing::ExitedWithCode(5), "^ended through the shut-down\n$");
    }
}

// The mask a child has, read from outside it (a shell would clear it as it starts its command):
// the ending signals the program blocks for the watch are not what its children inherit, so a PIN
// dialog, a browser, a new instance of the program end on a logout as any program does. Each child
// is a `sleep`, which keeps the mask it was given; a QProcess's start runs no pthread_atfork
// handler, only the child-process modifier the program's one way sets; a detached start in Qt 6.4
// applies no modifier, and the atfork handler unblocks its child.
std::uint64_t blockedSignalsOf(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            return std::strtoull(line.c_str() + 7, nullptr, 16);
        }
    }
    return ~std::uint64_t{0};
}

const char* maskOf(pid_t process) {
    const std::uint64_t blocked = blockedSignalsOf(process);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        if (blocked & (std::uint64_t{1} << (signal - 1))) {
            return "blocked";
        }
    }
    return "unblocked";
}

TEST(TerminationSignalTest, AChildProcessTakesSigtermAsAnyProgram) {
    startAsTheProgram();
    EXPECT_EXIT(
        {
            TerminationSignal::watchFromTheStart();
            const TerminationSignal termination([] {});
            std::string seen;
            // Forked by a library: the atfork handler.
            if (const pid_t forked = ::fork(); forked == 0) {
                ::execlp("sleep", "sleep", "30", nullptr);
                ::_exit(127);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                seen += std::string("forked: ") + maskOf(forked) + "\n";
                ::kill(forked, SIGKILL);
                ::waitpid(forked, nullptr, 0);
            }
            QProcess started;
            started.setProgram("sleep");
            started.setArguments({"30"});
            takeSignalsAsAnyProgram(started);
            started.start();
            started.waitForStarted();
            seen += std::string("started: ") + maskOf(static_cast<pid_t>(started.processId())) + "\n";
            started.kill();
            started.waitForFinished();
            qint64 detached = 0;
            startDetachedProgram("sleep", {"30"}, &detached);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen += std::string("detached: ") + maskOf(static_cast<pid_t>(detached)) + "\n";
            ::kill(static_cast<pid_t>(detached), SIGKILL);
            say(seen.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^forked: unblocked\nstarted: unblocked\ndetached: unblocked\n$");
}

} // namespace
} // namespace tesk::app
