// The guard against a second instance, with real processes on a private X display: a
// second start asks whether to run again; Cancel or closing the question ends it at once
// with exit code 0 and nothing shown, Yes lets it run; every running instance holds the
// guard, and a killed one holds nothing; a guard that can't be made asks as well; the
// guard is one per login session, not one per user. The display has no notification area, so a
// running instance shows its window. Then without a screen: an unusable runtime folder still
// guards, and a guard that can't be made lets the instance run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/e2e/XSession.h"

namespace {

// Sends the window the close request a window manager sends (WM_DELETE_WINDOW).
bool RequestClose(const QString& display, const QString& window);

class InstanceGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
        ASSERT_TRUE(program.Ok());
        // The private display is a login of its own: the session of whoever runs the test
        // must not name it.
        hadSession_ = qEnvironmentVariableIsSet("XDG_SESSION_ID");
        session_ = qgetenv("XDG_SESSION_ID");
        qunsetenv("XDG_SESSION_ID");
    }

    void TearDown() override {
        if (hadSession_) qputenv("XDG_SESSION_ID", session_);
        if (HasFailure()) {
            for (QProcess* p : started_)
                std::cerr << "program output:\n" << p->readAll().toStdString() << std::endl;
        }
    }

    // Starts an instance (in the login session given, else in the display's) and waits
    // until it runs, asks or ends.
    QProcess* StartAsking(bool& asked, const QString& session = QString()) {
        for (int attempt = 1;; ++attempt) {
            // The instance inherits this process's environment.
            if (!session.isEmpty()) qputenv("XDG_SESSION_ID", session.toLocal8Bit());
            QProcess* p = program.Start();
            qunsetenv("XDG_SESSION_ID");
            started_.push_back(p);
            asked = false;
            xtest::WaitUntil([&] {
                if (!x.QuestionWindow(p->processId()).isEmpty()) asked = true;
                // The end is noticed only by asking for it: no event loop runs here.
                return asked || !x.MainWindow(p->processId()).isEmpty() || p->waitForFinished(0);
            });
            // On a loaded machine Xvfb may take no new client for a while (seen waiting for
            // the keymap compiler it runs), and Qt ends a program that can't connect before
            // the program does anything: such a start says nothing, and is made again.
            if (attempt < 10 && p->state() == QProcess::NotRunning &&
                p->peek(1 << 16).contains("could not connect to display")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                continue;
            }
            return p;
        }
    }

    QProcess* StartRunning(const QString& session = QString()) {
        bool asked = false;
        QProcess* p = StartAsking(asked, session);
        EXPECT_FALSE(asked) << "a start asked although no instance ran";
        EXPECT_FALSE(x.MainWindow(p->processId()).isEmpty())
            << "the instance did not come up (state " << p->state() << ", exit status "
            << p->exitStatus() << ", exit code " << p->exitCode() << ")";
        return p;
    }

    // Starts an instance that must ask; returns it with the question's window.
    QProcess* StartExpectingQuestion(QString& question, const QString& session = QString()) {
        bool asked = false;
        QProcess* p = StartAsking(asked, session);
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
    bool hadSession_ = false;
    QByteArray session_;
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

// One user logged in twice (two login sessions, one runtime folder): each session runs
// its own instance without the question; a second start within one session asks.
TEST_F(InstanceGuardTest, EachLoginSessionOfOneUserRunsItsOwnInstance) {
    QProcess* first = StartRunning(QStringLiteral("31"));
    QProcess* other = StartRunning(QStringLiteral("32"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(other->state(), QProcess::Running);

    QString question;
    QProcess* again = StartExpectingQuestion(question, QStringLiteral("31"));
    ASSERT_FALSE(question.isEmpty());
    x.PressKeys(question, {"Escape"});
    ExpectEndsQuietly(again);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(other->state(), QProcess::Running);
}

TEST_F(InstanceGuardTest, AKilledInstanceHoldsNothing) {
    QProcess* first = StartRunning();
    Kill(first);
    QProcess* next = StartRunning();
    EXPECT_EQ(next->state(), QProcess::Running);
}

// A guard that can't be made (a folder stands where its file belongs) is treated like one
// that another instance holds: the question comes, and only Yes lets the start go on.
TEST_F(InstanceGuardTest, WithAScreenAGuardThatCanNotBeMadeAsks) {
    QProcess* first = StartRunning();
    const QString runtime = first->processEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR"));
    ASSERT_FALSE(runtime.isEmpty());
    Kill(first);
    // Without a session id, the session is the display's.
    const QString lock = runtime + QStringLiteral("/Ruvo_PrintServer.display-") + x.Display();
    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(QDir().mkdir(lock));

    QString question;
    QProcess* cancelled = StartExpectingQuestion(question);
    ASSERT_FALSE(question.isEmpty());
    x.PressKeys(question, {"Escape"});
    ExpectEndsQuietly(cancelled);

    QProcess* yes = StartExpectingQuestion(question);
    ASSERT_FALSE(question.isEmpty());
    x.PressKeys(question, {"Return"});
    EXPECT_TRUE(xtest::WaitUntil([&] { return !x.MainWindow(yes->processId()).isEmpty(); }))
        << "Yes did not let the instance run";
}

// ---- without a screen: nobody can be asked ----

// The program in a folder of its own on the offscreen platform, which has no screen.
class HeadlessGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(exeDir_->isValid() && runtimeBase_->isValid());
        exe_ = exeDir_->filePath(QStringLiteral("ruvo-print-server"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUVO_EXECUTABLE), exe_));
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
    }
    void TearDown() override {
        for (auto& p : started_) {
            if (HasFailure()) std::cerr << "program stderr:\n" << p->err.toStdString() << std::endl;
            if (p->process.state() != QProcess::NotRunning) {
                p->process.kill();
                p->process.waitForFinished(10000);
            }
        }
    }

    struct Started {
        QProcess process;
        QString err;  // what it wrote on stderr so far
        void Read() { err += QString::fromLocal8Bit(process.readAllStandardError()); }
    };

    Started& Start(const QString& runtime) {
        started_.push_back(std::make_unique<Started>());
        Started& s = *started_.back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // A login session of this test's own, so that instances outside it never count.
        env.insert(QStringLiteral("XDG_SESSION_ID"), Session());
        s.process.setProcessEnvironment(env);
        s.process.setWorkingDirectory(runtimeBase_->path());
        s.process.setProgram(exe_);
        s.process.start();
        EXPECT_TRUE(s.process.waitForStarted(10000));
        return s;
    }

    // Whether the instance got past the guard: its form made the settings file.
    bool RunsWithItsForm(Started& s) {
        const QString settings = exeDir_->filePath(QStringLiteral("prn_srv_set1"));
        xtest::WaitUntil([&] {
            s.process.waitForReadyRead(20);
            s.Read();
            return QFile::exists(settings) || s.process.state() == QProcess::NotRunning;
        });
        return QFile::exists(settings) && s.process.state() == QProcess::Running;
    }

    static QString Session() { return QStringLiteral("e2e-%1").arg(::getpid()); }
    static QString LockName() { return QStringLiteral("Ruvo_PrintServer.session-") + Session(); }

    // Whether some process holds a lock on the file (this test holds none).
    static bool Held(const QString& file) {
        const int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }

    std::unique_ptr<QTemporaryDir> exeDir_ =
        std::make_unique<QTemporaryDir>(xtest::TempBase() + QStringLiteral("/headless-XXXXXX"));
    std::unique_ptr<QTemporaryDir> runtimeBase_ =
        std::make_unique<QTemporaryDir>(xtest::TempBase() + QStringLiteral("/runtime-XXXXXX"));
    QString exe_;
    std::vector<std::unique_ptr<Started>> started_;
};

// A runtime folder that can't be used is no reason for a first start to think another
// instance runs: the guard goes to the private folder in /tmp, and there it holds.
TEST_F(HeadlessGuardTest, UnusableRuntimeFolderStillGuardsFromTmp) {
    const QString fallbackLock = QStringLiteral("/tmp/ruvo-%1/").arg(::getuid()) + LockName();
    if (Held(fallbackLock))
        GTEST_SKIP() << "an instance outside this test holds " << fallbackLock.toStdString();
    // Below a missing folder: neither there nor makeable.
    const QString runtime = runtimeBase_->filePath(QStringLiteral("missing/deeper"));

    Started& first = Start(runtime);
    ASSERT_TRUE(RunsWithItsForm(first));
    EXPECT_FALSE(first.err.contains(QStringLiteral("another instance"))) << first.err.toStdString();
    EXPECT_TRUE(xtest::WaitUntil([&] { return Held(fallbackLock); }));

    Started& second = Start(runtime);
    ASSERT_TRUE(second.process.waitForFinished(20000));
    second.Read();
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.err.contains(QStringLiteral("another instance runs")))
        << second.err.toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);
    first.process.kill();
    first.process.waitForFinished(10000);
    QFile::remove(fallbackLock);
    QFile::remove(fallbackLock + QStringLiteral(".gate"));
}

// When the guard truly can't be made, refusing to start would leave a machine without a
// screen without its print server: the instance runs, and says why on stderr.
TEST_F(HeadlessGuardTest, GuardThatCanNotBeMadeLetsTheInstanceRunAndSaysSo) {
    const QString runtime = runtimeBase_->path();
    const QString lock = runtime + u'/' + LockName();
    ASSERT_TRUE(QDir().mkdir(lock));  // a folder where the lock file belongs

    Started& s = Start(runtime);
    ASSERT_TRUE(RunsWithItsForm(s));
    xtest::WaitUntil([&] {
        s.process.waitForReadyRead(20);
        s.Read();
        return s.err.contains(u'\n');
    });
    EXPECT_TRUE(
        s.err.contains(QStringLiteral("the guard against a second instance could not be made (") +
                       lock + QStringLiteral(": Is a directory)")))
        << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("this instance runs without it")))
        << s.err.toStdString();
    EXPECT_FALSE(s.err.contains(QStringLiteral("not starting"))) << s.err.toStdString();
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
