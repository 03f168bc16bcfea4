// Text-job files: the ten names, the lowest usable index, and exclusive creation between
// threads of this process and towards other processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system/ExclusiveFile.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/Wait.h"

using ruvo::sys::ExclusiveFile;

namespace {

QString TempRoot() {
    return ruvo::test::TempDirTemplate(QStringLiteral("text-job-files"));
}

QByteArray ReadAll(const QByteArray& name) {
    QFile f(QFile::decodeName(name));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

void WriteFile(const QByteArray& name, const QByteArray& content) {
    QFile f(QFile::decodeName(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

class TextJobFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = QFile::encodeName(dir_.path()) + "/rp_10_0_0_7_txt";
        // A message box, were one shown, is recorded instead of blocking the test.
        ruvo::ui::SetAnswerer([this](const ruvo::ui::MessageRequest& r) {
            messages_.push_back(r);
            return ruvo::ui::Button::Ok;
        });
    }
    void TearDown() override { ruvo::ui::SetAnswerer({}); }

    QByteArray Name(int index) const { return base_ + QByteArray::number(index) + ".tmp"; }

    QTemporaryDir dir_{TempRoot()};
    QByteArray base_;
    std::vector<ruvo::ui::MessageRequest> messages_;
};

TEST_F(TextJobFiles, FirstFreeIndexIsCreatedEmptiedAndReused) {
    // No file yet: index 0 is created, empty.
    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(0));
    EXPECT_TRUE(name.endsWith("rp_10_0_0_7_txt0.tmp"));
    EXPECT_EQ(ReadAll(name), QByteArray());
    file->Write("first job", 9);
    file->Close();
    EXPECT_EQ(ReadAll(Name(0)), "first job");

    // Closed and writable: emptied and reused, at position 0.
    WriteFile(Name(0), "an older and longer content");
    name = base_;
    file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(0));
    EXPECT_EQ(ReadAll(Name(0)), QByteArray());
    file->Write("new", 3);
    file->Close();
    EXPECT_EQ(ReadAll(Name(0)), "new");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(TextJobFiles, HeldIndexesAreSkippedAndKeepTheirContent) {
    std::vector<std::unique_ptr<ExclusiveFile>> held;
    for (int i = 0; i < 4; ++i) {
        QByteArray name = base_;
        held.push_back(CreateTempFile(name, false));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(name, Name(i));
        held.back()->Write("held", 4);
    }
    QByteArray name = base_;
    auto fifth = CreateTempFile(name, false);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(name, Name(4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadAll(Name(i)), "held") << i;

    // Once index 2 is closed, it is the lowest free one again.
    held[2]->Close();
    name = base_;
    auto again = CreateTempFile(name, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(name, Name(2));
}

TEST_F(TextJobFiles, AllTenHeldIsRefusedWithTheNameUnchanged) {
    std::vector<std::unique_ptr<ExclusiveFile>> held;
    for (int i = 0; i < 10; ++i) {
        QByteArray name = base_;
        held.push_back(CreateTempFile(name, false));
        ASSERT_TRUE(held.back()) << i;
    }
    QByteArray name = base_;
    EXPECT_FALSE(CreateTempFile(name, false));
    EXPECT_EQ(name, base_);
    EXPECT_TRUE(messages_.empty());

    // Asked for, the failure is told once, naming the tenth attempt.
    EXPECT_FALSE(CreateTempFile(name, true));
    EXPECT_EQ(name, base_);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text,
              QStringLiteral("Can't Create Tmp file. \n") + QFile::decodeName(Name(9)));
    EXPECT_EQ(messages_[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(messages_[0].icon, ruvo::ui::Icon::None);
    EXPECT_EQ(messages_[0].buttons, std::vector<ruvo::ui::Button>{ruvo::ui::Button::Ok});
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 10);
}

TEST_F(TextJobFiles, AFolderOfThatNameIsSkipped) {
    ASSERT_TRUE(QDir().mkdir(QFile::decodeName(Name(0))));
    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(1));
    EXPECT_TRUE(QFileInfo(QFile::decodeName(Name(0))).isDir());
}

// Root may open a read-only file for writing; such a file must still keep its content.
// A link planted under a text-job name is not followed either.
TEST_F(TextJobFiles, WriteProtectedFilesAndLinksAreSkippedAndKeptAsTheyAre) {
    WriteFile(Name(0), "write-protected");
    ASSERT_EQ(::chmod(Name(0).constData(), 0444), 0);
    const QByteArray target = QFile::encodeName(dir_.path()) + "/elsewhere";
    WriteFile(target, "not a text job");
    ASSERT_EQ(::symlink(target.constData(), Name(1).constData()), 0);

    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(2));
    EXPECT_EQ(ReadAll(Name(0)), "write-protected");
    EXPECT_EQ(ReadAll(target), "not a text job");
}

// Another process that holds an exclusive flock on a file until it is ended. Started with
// fork and exec rather than QProcess: Qt starts its children with vfork semantics, which
// upsets ThreadSanitizer's bookkeeping for the rest of the test program.
class LockOwner {
  public:
    explicit LockOwner(const QByteArray& file) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // One process that holds the lock itself (no forked child keeps it after the
            // kill).
            ::execlp("flock", "flock", "--exclusive", "--no-fork", file.constData(), "sh", "-c",
                     "echo locked; exec sleep 60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char line[16] = {};
        pollfd ready{out[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(out[0], line, 6) == 6)
            locked_ = std::string(line, 6) == "locked";
        ::close(out[0]);
    }
    ~LockOwner() { End(); }
    LockOwner(const LockOwner&) = delete;
    LockOwner& operator=(const LockOwner&) = delete;

    bool Locked() const { return locked_; }
    void End() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

TEST_F(TextJobFiles, AFileLockedByAnotherProcessIsSkippedAndNotEmptied) {
    WriteFile(Name(0), "kept by its owner");
    LockOwner owner(Name(0));
    ASSERT_TRUE(owner.Locked());

    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(1));
    EXPECT_EQ(ReadAll(Name(0)), "kept by its owner");

    owner.End();
    // The owner gone, its lock went with it.
    name = base_;
    auto first = CreateTempFile(name, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(name, Name(0));
}

TEST_F(TextJobFiles, ConcurrentCallersNeverShareAName) {
    // Sixteen threads at once for ten names: exactly ten win, each a different index.
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<ExclusiveFile>> files(kThreads);
        std::vector<QByteArray> names(kThreads, base_);
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                files[t] = CreateTempFile(names[t], false);
            });
        }
        for (auto& th : threads) th.join();
        std::set<QByteArray> won;
        int refused = 0;
        for (int t = 0; t < kThreads; ++t) {
            if (files[t]) {
                EXPECT_TRUE(won.insert(names[t]).second) << names[t].constData();
            } else {
                EXPECT_EQ(names[t], base_);
                ++refused;
            }
        }
        // Ten names are held, by ten different callers; the others are refused.
        EXPECT_EQ(won.size(), 10u) << "round " << round;
        EXPECT_EQ(refused, kThreads - 10);
    }
}

TEST_F(TextJobFiles, AnIpv6SendersNameIsStored) {
    const QByteArray base = QFile::encodeName(dir_.path()) + "/rp_::1_txt";
    QByteArray name = base;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, base + "0.tmp");
    EXPECT_TRUE(QFile::exists(QFile::decodeName(name)));
}

// A small tmpfs: no room, then read-only. Needs the right to mount (root in CI).
class SmallFileSystem : public TextJobFiles {
  protected:
    void SetUp() override {
        TextJobFiles::SetUp();
        mountPoint_ = QFile::encodeName(dir_.path()) + "/small";
        QDir().mkdir(QFile::decodeName(mountPoint_));
        if (::mount("tmpfs", mountPoint_.constData(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "can't mount a tmpfs here";
        }
        mounted_ = true;
        base_ = mountPoint_ + "/rp_10_0_0_7_txt";
    }
    void TearDown() override {
        if (mounted_) ::umount2(mountPoint_.constData(), MNT_DETACH);
        TextJobFiles::TearDown();
    }
    QByteArray mountPoint_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, RoomIsCheckedAndAFullDiskFailsTheWrite) {
    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->HasRoomFor(0));
    EXPECT_TRUE(file->HasRoomFor(256 * 1024));
    EXPECT_FALSE(file->HasRoomFor(2 * 1024 * 1024));
    const std::string chunk(64 * 1024, 'd');
    EXPECT_THROW(
        {
            for (int i = 0; i < 40; ++i) file->Write(chunk.data(), chunk.size());
        },
        std::system_error);
}

TEST_F(SmallFileSystem, AnUnwritableFolderRefusesEveryName) {
    WriteFile(Name(0), "old");
    ASSERT_EQ(::mount(nullptr, mountPoint_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    QByteArray name = base_;
    EXPECT_FALSE(CreateTempFile(name, false));
    EXPECT_EQ(name, base_);
    EXPECT_EQ(ReadAll(Name(0)), "old");
}

}  // namespace
