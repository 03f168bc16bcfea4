// The instance guard's lock file, inside one process: the first taker is alone, any later
// taker finds it held, an unusable runtime folder gives way to a private one in /tmp, and a
// guard that can't be made says so and why. Then start-up's decision when the guard is not
// this instance's alone: the question with a screen, the cause without one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "app/InstanceQuestion.h"
#include "platform/system/InstanceGuard.h"
#include "platform/ui/MessageBox.h"

namespace {

using ruvo::sys::InstanceGuard;
using ruvo::ui::Button;
using ruvo::ui::Icon;

// The variables the guard reads; each test starts outside any login session, as a
// service started without a desktop would.
const char* const kGuardEnvironment[] = {"XDG_RUNTIME_DIR", "XDG_SESSION_ID", "DISPLAY",
                                         "WAYLAND_DISPLAY"};

class GuardFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kGuardEnvironment) {
            if (qEnvironmentVariableIsSet(name)) saved_.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override {
        for (const char* name : kGuardEnvironment) qunsetenv(name);
        for (const auto& [name, value] : saved_) qputenv(name, value);
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/guard-XXXXXX")};
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST_F(GuardFileTest, FirstTakerIsAloneEveryLaterOneFindsItHeld) {
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_A")), InstanceGuard::Result::Alone);
    EXPECT_TRUE(QFileInfo::exists(dir_.filePath(QStringLiteral("Guard_A"))));
    // One that was let through holds it too, so a third one still finds it held.
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_A")), InstanceGuard::Result::OthersHold);
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_A")), InstanceGuard::Result::OthersHold);
    // Another name is another guard.
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_B")), InstanceGuard::Result::Alone);
}

// The runtime folder is one for all of a user's logins; the guard is one per login
// session: named after the session where the system names it, else after the display.
TEST_F(GuardFileTest, EachLoginSessionHasAGuardOfItsOwn) {
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    struct Login {
        const char* session;  // XDG_SESSION_ID, or null
        const char* display;  // DISPLAY, or null
        const char* wayland;  // WAYLAND_DISPLAY, or null
    };
    const auto enter = [](const Login& login) {
        const auto set = [](const char* name, const char* value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("XDG_SESSION_ID", login.session);
        set("DISPLAY", login.display);
        set("WAYLAND_DISPLAY", login.wayland);
    };
    const struct {
        const char* name;
        Login first, second;
        bool shared;       // whether the second start finds the first one's guard
        const char* file;  // the first one's lock file
    } cases[] = {
        {"two sessions", {"11", ":0", nullptr}, {"12", ":0", nullptr}, false, "Guard_S.session-11"},
        {"one session, a display more",
         {"13", ":0", nullptr},
         {"13", ":1", nullptr},
         true,
         "Guard_S.session-13"},
        {"no session id, two displays",
         {nullptr, ":5", nullptr},
         {nullptr, ":6", nullptr},
         false,
         "Guard_S.display-:5"},
        {"no session id, one display",
         {nullptr, ":7", nullptr},
         {nullptr, ":7", nullptr},
         true,
         "Guard_S.display-:7"},
        {"Wayland only",
         {nullptr, nullptr, "wayland-1"},
         {nullptr, nullptr, "wayland-2"},
         false,
         "Guard_S.display-wayland-1"},
        {"a display path is one name",
         {nullptr, nullptr, "/run/w/0"},
         {nullptr, nullptr, "/run/w/0"},
         true,
         "Guard_S.display-_run_w_0"},
        {"no session at all",
         {nullptr, nullptr, nullptr},
         {nullptr, nullptr, nullptr},
         true,
         "Guard_S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        const QString name = QStringLiteral("Guard_S");
        enter(c.first);
        ASSERT_EQ(InstanceGuard::Acquire(name), InstanceGuard::Result::Alone);
        EXPECT_TRUE(QFileInfo::exists(dir_.filePath(QString::fromLatin1(c.file))));
        enter(c.second);
        EXPECT_EQ(InstanceGuard::Acquire(name),
                  c.shared ? InstanceGuard::Result::OthersHold : InstanceGuard::Result::Alone);
        // Whichever the second start was, the first login's guard is still held.
        enter(c.first);
        EXPECT_EQ(InstanceGuard::Acquire(name), InstanceGuard::Result::OthersHold);
    }
}

TEST_F(GuardFileTest, AStaleFileFromAnEndedInstanceHoldsNothing) {
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    QFile stale(dir_.filePath(QStringLiteral("Guard_C")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_C")), InstanceGuard::Result::Alone);
}

TEST_F(GuardFileTest, GuardThatCannotBeMadeIsReportedWithItsCause) {
    // A folder stands in the lock file's place.
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Guard_E")));
    QString failure;
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_E"), &failure),
              InstanceGuard::Result::NotMade);
    EXPECT_TRUE(failure.startsWith(dir_.filePath(QStringLiteral("Guard_E"))))
        << failure.toStdString();
}

// A missing runtime folder is made private, as Qt makes it in every instance, so that all
// instances use the same folder.
TEST_F(GuardFileTest, MissingRuntimeFolderIsMadePrivateAndUsed) {
    const QString runtime = dir_.filePath(QStringLiteral("missing"));
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_H")), InstanceGuard::Result::Alone);
    EXPECT_EQ(InstanceGuard::RuntimeFolder(), runtime);
    EXPECT_TRUE(QFileInfo::exists(runtime + QStringLiteral("/Guard_H")));
    struct stat st {};
    ASSERT_EQ(::stat(runtime.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_H")), InstanceGuard::Result::OthersHold);
}

// A runtime folder that is set but can neither be made nor hold files is no reason to go
// without the guard: the private folder in /tmp takes its place.
TEST_F(GuardFileTest, UnusableRuntimeFolderFallsBackToThePrivateOneInTmp) {
    QFile plain(dir_.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString fallback = QStringLiteral("/tmp/ruvo-%1").arg(::getuid());
    for (const QString& runtime :
         {dir_.filePath(QStringLiteral("missing/deeper")), plain.fileName(),
          plain.fileName() + QStringLiteral("/below-a-file")}) {
        SCOPED_TRACE(runtime.toStdString());
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        EXPECT_EQ(InstanceGuard::RuntimeFolder(), fallback);
        const QString name = QStringLiteral("Guard_G_%1").arg(::getpid());
        QString failure;
        EXPECT_EQ(InstanceGuard::Acquire(name, &failure), InstanceGuard::Result::Alone)
            << failure.toStdString();
        EXPECT_TRUE(QFileInfo::exists(fallback + u'/' + name));
        // Taken once more in this process: held.
        EXPECT_EQ(InstanceGuard::Acquire(name), InstanceGuard::Result::OthersHold);
        QFile::remove(fallback + u'/' + name);
        QFile::remove(fallback + u'/' + name + QStringLiteral(".gate"));
    }
}

TEST_F(GuardFileTest, WithoutRuntimeFolderAPrivateOneInTmpIsUsed) {
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = InstanceGuard::RuntimeFolder();
    EXPECT_EQ(folder, QStringLiteral("/tmp/ruvo-%1").arg(::getuid()));
    const QString name = QStringLiteral("Guard_F_%1").arg(::getpid());
    EXPECT_EQ(InstanceGuard::Acquire(name), InstanceGuard::Result::Alone);
    struct stat st {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    QFile::remove(folder + u'/' + name);
    QFile::remove(folder + u'/' + name + QStringLiteral(".gate"));

    // Left with looser modes (by hand, or by an older version): made private again.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0755), 0);
    EXPECT_EQ(InstanceGuard::Acquire(name), InstanceGuard::Result::Alone);
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    QFile::remove(folder + u'/' + name);
    QFile::remove(folder + u'/' + name + QStringLiteral(".gate"));
}

// ---- start-up's decision when the guard is not this instance's alone ----

TEST(InstanceQuestionTest, QuestionIsAWarningWithYesAndCancelYesTheDefault) {
    const ruvo::ui::MessageRequest q = ruvo::app::RunAgainQuestion();
    EXPECT_EQ(q.text, QStringLiteral("برنامه قبلا اجرا شده دوباره اجرا شود؟"));
    EXPECT_EQ(q.icon, Icon::Warning);
    EXPECT_EQ(q.buttons, (std::vector<Button>{Button::Yes, Button::Cancel}));
    EXPECT_EQ(q.defaultButton, Button::Yes);
}

TEST(InstanceQuestionTest, WithAScreenTheOperatorDecidesWithoutOneTheCauseDoes) {
    using Result = InstanceGuard::Result;
    struct Case {
        const char* name;
        Result guard;
        bool screen;
        Button answer;  // None: closed without a choice
        bool asked;
        bool runs;
        const char* said;  // on stderr, or nothing
    };
    const Case cases[] = {
        {"held, screen, Yes", Result::OthersHold, true, Button::Yes, true, true, nullptr},
        {"held, screen, Cancel", Result::OthersHold, true, Button::Cancel, true, false, nullptr},
        {"held, screen, closed", Result::OthersHold, true, Button::None, true, false, nullptr},
        {"not made, screen, Yes", Result::NotMade, true, Button::Yes, true, true, nullptr},
        {"not made, screen, Cancel", Result::NotMade, true, Button::Cancel, true, false, nullptr},
        {"held, no screen", Result::OthersHold, false, Button::Yes, false, false,
         "another instance runs"},
        {"not made, no screen", Result::NotMade, false, Button::Cancel, false, true,
         "could not be made (/run/x/Ruvo_PrintServer: Is a directory); there is no screen to "
         "ask, so this instance runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ruvo::ui::MessageRequest> asked;
        ruvo::ui::SetAnswerer([&](const ruvo::ui::MessageRequest& r) {
            asked.push_back(r);
            return c.answer;
        });
        ::testing::internal::CaptureStderr();
        const bool runs = ruvo::app::MayRunBesideOthers(
            c.guard, c.screen, QStringLiteral("/run/x/Ruvo_PrintServer: Is a directory"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        ruvo::ui::SetAnswerer({});
        EXPECT_EQ(runs, c.runs);
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[0].text, ruvo::app::RunAgainQuestion().text);
        }
        if (c.said) {
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
