#pragma once

// Bounded waits and temporary folders shared by the tests: a fault makes a test fail at its
// deadline instead of hanging it.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTest>
#include <chrono>
#include <thread>

namespace ruvo::test {

// Polls cond from this thread (no events run) until it holds; false after the limit.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the main thread's events until pred holds (posted log lines, queued boxes); false
// after the deadline.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(2);
    }
    return true;
}

// A QTemporaryDir template named for the test, under $RUVO_TEST_TMP (set by ctest to a
// folder inside the build) or else the system's temporary folder.
inline QString TempDirTemplate(const QString& name) {
    const QString root = qEnvironmentVariable("RUVO_TEST_TMP");
    if (root.isEmpty())
        return QDir::tempPath() + QStringLiteral("/ruvo-") + name + QStringLiteral("-XXXXXX");
    QDir().mkpath(root);
    return root + u'/' + name + QStringLiteral("-XXXXXX");
}

}  // namespace ruvo::test
