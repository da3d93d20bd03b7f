#include "app/main/TerminationSignal.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
                TerminationSignal::blockInEveryThread();
                TerminationSignal termination([] { QCoreApplication::exit(0); }, [] { say("kept what it could\n"); });
                sendSigterm();
                c.mainThread(termination, +blocked);
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "kept what it could");
    }
}

// The bound is the main thread's, not a blink: one busy for a second takes the signal and runs
// the shut-down itself, which lets a save that finishes be kept; the watch then stands down.
TEST(TerminationSignalTest, AMainThreadBusyForASecondEndsTheProgramThroughItsShutDown) {
    startAsTheProgram();
    EXPECT_EXIT(
        {
            TerminationSignal::blockInEveryThread();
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

// SIGTERM blocked for the watch is not what a child process inherits: a PIN dialog, a browser or
// whatever a library forks ends on SIGTERM as any program does.
TEST(TerminationSignalTest, AChildProcessTakesSigtermAsAnyProgram) {
    startAsTheProgram();
    EXPECT_EXIT(
        {
            TerminationSignal::blockInEveryThread();
            const TerminationSignal termination([] {});
            const pid_t forked = ::fork();
            if (forked == 0) {
                sigset_t mask;
                ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                ::_exit(sigismember(&mask, SIGTERM) ? 1 : 0);
            }
            int status = -1;
            ::waitpid(forked, &status, 0);
            QProcess started;
            started.start("sh", {"-c", "grep '^SigBlk:' /proc/self/status"});
            started.waitForFinished();
            const auto blockedThere = std::strtoull(started.readAllStandardOutput().mid(7).trimmed().constData(), nullptr, 16);
            say(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "forked: unblocked\n" : "forked: blocked\n");
            say(started.exitCode() == 0 && !(blockedThere & (1ULL << (SIGTERM - 1))) ? "started: unblocked\n" : "started: blocked\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^forked: unblocked\nstarted: unblocked\n$");
}

} // namespace
} // namespace tesk::app
