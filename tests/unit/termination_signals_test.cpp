// The signals that ask the process to end reach the event loop's thread as one call; a
// second one while the process is ending ends it at once, as the signal does by default.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <csignal>
#include <vector>

#include "platform/system/TerminationSignals.h"
#include "tests/support/Wait.h"

namespace {

const struct {
    const char* name;
    int signal;
} kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// Each case runs in a child process of its own, with the handlers fresh.
TEST(TerminationSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : kSignals) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ruvo::sys::CatchTerminationSignals();
                int calls = 0;
                ruvo::sys::TerminationWatcher watcher([&](int) { ++calls; });
                ::kill(::getpid(), c.signal);
                // The first is only reported: the process lives on and the event loop gets it.
                ruvo::test::PumpUntil([&] { return calls == 1; }, std::chrono::seconds(10));
                if (calls != 1) ::_exit(3);
                ::kill(::getpid(), c.signal);
                ::_exit(4);  // not reached: the second signal ended the process
            },
            ::testing::KilledBySignal(c.signal), "");
    }
}

TEST(TerminationSignalsDeathTest, EachSignalArrivesOnTheEventLoopsThreadOnce) {
    for (const auto& c : kSignals) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Caught before the watcher exists: kept until its event loop runs.
                ruvo::sys::CatchTerminationSignals();
                ::kill(::getpid(), c.signal);
                std::vector<int> got;
                bool onLoopThread = true;
                ruvo::sys::TerminationWatcher watcher([&](int signal) {
                    got.push_back(signal);
                    onLoopThread = onLoopThread && QThread::currentThread() ==
                                                       QCoreApplication::instance()->thread();
                });
                ruvo::test::PumpUntil([&] { return !got.empty(); }, std::chrono::seconds(10));
                // Nothing further comes of it.
                ruvo::test::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
                ::_exit(got == std::vector<int>{c.signal} && onLoopThread ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
