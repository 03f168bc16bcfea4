// The guard against a second instance, with real processes on a private X display: a
// second start asks whether to run again; Cancel or closing the question ends it at once
// with exit code 0 and nothing shown, Yes lets it run; every running instance holds the
// guard, and a killed one holds nothing. The display has no notification area, so a
// running instance shows its window.

#include <gtest/gtest.h>

#include <QProcess>
#include <functional>

#include "tests/e2e/XSession.h"

namespace {

// Sends the window the close request a window manager sends (WM_DELETE_WINDOW).
bool RequestClose(const QString& display, const QString& window);

class InstanceGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
        ASSERT_TRUE(program.Ok());
    }

    void TearDown() override {
        if (HasFailure()) {
            for (QProcess* p : started_)
                std::cerr << "program output:\n" << p->readAll().toStdString() << std::endl;
        }
    }

    // Starts an instance and waits until it runs without having asked anything.
    QProcess* StartAsking(bool& asked) {
        QProcess* p = program.Start();
        started_.push_back(p);
        asked = false;
        xtest::WaitUntil([&] {
            if (!x.QuestionWindow(p->processId()).isEmpty()) asked = true;
            return asked || !x.MainWindow(p->processId()).isEmpty() ||
                   p->state() == QProcess::NotRunning;
        });
        return p;
    }

    QProcess* StartRunning() {
        bool asked = false;
        QProcess* p = StartAsking(asked);
        EXPECT_FALSE(asked) << "a start asked although no instance ran";
        EXPECT_FALSE(x.MainWindow(p->processId()).isEmpty()) << "the instance did not come up";
        return p;
    }

    // Starts an instance that must ask; returns it with the question's window.
    QProcess* StartExpectingQuestion(QString& question) {
        bool asked = false;
        QProcess* p = StartAsking(asked);
        EXPECT_TRUE(asked) << "a start did not ask although an instance runs";
        question = x.QuestionWindow(p->processId());
        return p;
    }

    // After an answer other than Yes: the process ends with 0, its window never shown.
    void ExpectEndsQuietly(QProcess* p) {
        const qint64 pid = p->processId();
        bool windowSeen = false;
        xtest::WaitUntil([&] {
            if (!x.MainWindow(pid).isEmpty()) windowSeen = true;
            return p->state() == QProcess::NotRunning || p->waitForFinished(50);
        });
        ASSERT_EQ(p->state(), QProcess::NotRunning) << "the process did not end";
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_FALSE(windowSeen);
    }

    static void Kill(QProcess* p) {
        p->kill();  // SIGKILL: no clean-up of any kind
        ASSERT_TRUE(p->waitForFinished(10000));
    }

    xtest::XServer x;
    xtest::Program program{x};
    std::vector<QProcess*> started_;
};

TEST_F(InstanceGuardTest, CancelOrClosingTheQuestionEndsTheSecondStartWithNothingShown) {
    struct Answer {
        const char* name;
        std::function<void(const xtest::XServer&, const QString&)> give;
    };
    const std::vector<Answer> answers = {
        {"Escape (Cancel)",
         [](const xtest::XServer& x, const QString& w) { x.PressKeys(w, {"Escape"}); }},
        {"Tab to Cancel, space",
         [](const xtest::XServer& x, const QString& w) {
             x.PressKeys(w, {"Tab", "space"});
         }},
        {"closing the question's window",
         [](const xtest::XServer& x, const QString& w) {
             ASSERT_TRUE(RequestClose(x.Display(), w));
         }},
    };
    QProcess* first = StartRunning();
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        QString question;
        QProcess* second = StartExpectingQuestion(question);
        ASSERT_FALSE(question.isEmpty());
        answer.give(x, question);
        ExpectEndsQuietly(second);
        EXPECT_EQ(first->state(), QProcess::Running);
    }
}

TEST_F(InstanceGuardTest, YesRunsAnotherInstanceAndEveryRunningInstanceHoldsTheGuard) {
    QProcess* first = StartRunning();

    QString question;
    QProcess* second = StartExpectingQuestion(question);
    ASSERT_FALSE(question.isEmpty());
    x.PressKeys(question, {"Return"});  // Yes is the default button
    EXPECT_TRUE(xtest::WaitUntil([&] { return !x.MainWindow(second->processId()).isEmpty(); }))
        << "Yes did not let the second instance run";
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);

    // The instance let through holds the guard as well: with the first gone, a start asks.
    Kill(first);
    QProcess* third = StartExpectingQuestion(question);
    ASSERT_FALSE(question.isEmpty());
    x.PressKeys(question, {"Escape"});
    ExpectEndsQuietly(third);

    // Once every instance has ended, even by being killed, a start asks nothing.
    Kill(second);
    QProcess* fourth = StartRunning();
    EXPECT_EQ(fourth->state(), QProcess::Running);
}

TEST_F(InstanceGuardTest, AKilledInstanceHoldsNothing) {
    QProcess* first = StartRunning();
    Kill(first);
    QProcess* next = StartRunning();
    EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace

// Xlib last: its macros (None, Bool, Status, ...) would clash with the code above.
#include <X11/Xlib.h>

namespace {

bool RequestClose(const QString& display, const QString& window) {
    ::Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d) return false;
    const ::Window w = window.toULong();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
    XCloseDisplay(d);
    return sent != 0;
}

}  // namespace
