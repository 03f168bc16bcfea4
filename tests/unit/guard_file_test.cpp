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

#include "app/InstanceQuestion.h"
#include "platform/system/InstanceGuard.h"
#include "platform/ui/MessageBox.h"

namespace {

using ruvo::sys::InstanceGuard;
using ruvo::ui::Button;
using ruvo::ui::Icon;

class GuardFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        hadSaved_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override {
        if (hadSaved_)
            qputenv("XDG_RUNTIME_DIR", saved_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/guard-XXXXXX")};
    QByteArray saved_;
    bool hadSaved_ = false;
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
