// The instance guard's lock file, inside one process: the first taker is alone, any later
// taker finds it held, and a guard that can't be made says so (the program then asks, as
// it does when another instance runs).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/system/InstanceGuard.h"

namespace {

using ruvo::sys::InstanceGuard;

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

TEST_F(GuardFileTest, GuardThatCannotBeMadeIsReported) {
    // A runtime folder that doesn't exist, and one where a folder stands in the file's place.
    qputenv("XDG_RUNTIME_DIR", dir_.filePath(QStringLiteral("missing")).toLocal8Bit());
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_D")), InstanceGuard::Result::NotMade);
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Guard_E")));
    EXPECT_EQ(InstanceGuard::Acquire(QStringLiteral("Guard_E")), InstanceGuard::Result::NotMade);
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
}

}  // namespace
