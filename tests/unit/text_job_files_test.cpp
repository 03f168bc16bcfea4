// Text-job files: the ten names, the lowest usable index, and exclusive creation between
// threads of this process and towards other processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "server/service/PrintService.h"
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

    // A hard link is written through as surely as a symbolic one.
    const QByteArray linked = QFile::encodeName(dir_.path()) + "/another-name";
    WriteFile(linked, "under another name");
    ASSERT_EQ(::link(linked.constData(), Name(2).constData()), 0);

    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(3));
    EXPECT_EQ(ReadAll(Name(0)), "write-protected");
    EXPECT_EQ(ReadAll(target), "not a text job");
    EXPECT_EQ(ReadAll(linked), "under another name");
}

// A umask may take away the owner's write bit: the file an attempt has just made is the
// job's all the same, and it stays the sender's to reuse.
TEST_F(TextJobFiles, AUmaskWithoutWriteBitsRefusesNothing) {
    for (const mode_t mask : {mode_t{0222}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        for (int job = 0; job < 3; ++job) {
            const mode_t old = ::umask(mask);
            QByteArray name = base_;
            auto file = CreateTempFile(name, false);
            ::umask(old);
            ASSERT_TRUE(file) << "job " << job;
            EXPECT_EQ(name, Name(0));
            file->Write("job", 3);
            file->Close();
            EXPECT_EQ(ReadAll(Name(0)), "job");
        }
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
        QFile::remove(QFile::decodeName(Name(0)));
    }
}

// Another process that holds a text-job file in its own way (a viewer reading it, a
// writer, a POSIX or flock lock) until it is ended. Started with fork and exec rather than
// QProcess: Qt starts its children with vfork semantics, which upsets ThreadSanitizer's
// bookkeeping for the rest of the test program.
class FileHolder {
  public:
    // `command` is run by sh with the file as $1; it holds the file and says "held" when it
    // does, then sleeps (exec: one process, nothing forked keeps the file after the kill).
    FileHolder(const QByteArray& file, const char* command) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("sh", "sh", "-c", command, "sh", file.constData(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char line[8] = {};
        pollfd ready{out[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(out[0], line, 4) == 4)
            held_ = std::string(line, 4) == "held";
        ::close(out[0]);
    }
    ~FileHolder() { End(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Held() const { return held_; }
    void End() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Whether the folder's file system grants write leases (this process owns the probe).
bool LeasesWork(const QString& folder) {
    const QByteArray probe = QFile::encodeName(folder) + "/lease-probe";
    const int fd = ::open(probe.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool works = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    ::unlink(probe.constData());
    return works;
}

// Ways another program holds a file (a viewer reading the last job, a writer, a locker):
// each one must keep the file's bytes.
const struct {
    const char* name;
    const char* command;
} kHolders[] = {
    {"an exclusive flock",
     "exec flock --exclusive --no-fork \"$1\" sh -c 'echo held; exec sleep 60'"},
    {"a reader without a lock", "exec 3<\"$1\"; echo held; exec sleep 60"},
    {"a writer without a lock", "exec 3>>\"$1\"; echo held; exec sleep 60"},
};

TEST_F(TextJobFiles, AFileHeldByAnotherProcessIsSkippedAndNotEmptied) {
    const bool leases = LeasesWork(dir_.path());
    for (const auto& holder : kHolders) {
        // Only a lease tells an open file without a lock; some file systems have none.
        if (!leases && holder.command != kHolders[0].command) continue;
        SCOPED_TRACE(holder.name);
        WriteFile(Name(0), "kept by its owner");
        FileHolder owner(Name(0), holder.command);
        ASSERT_TRUE(owner.Held());

        QByteArray name = base_;
        auto file = CreateTempFile(name, false);
        ASSERT_TRUE(file);
        EXPECT_EQ(name, Name(1));
        EXPECT_EQ(ReadAll(Name(0)), "kept by its owner");
        file.reset();

        owner.End();
        // The owner gone, the file is free again.
        name = base_;
        auto first = CreateTempFile(name, false);
        ASSERT_TRUE(first);
        EXPECT_EQ(name, Name(0));
        EXPECT_EQ(ReadAll(Name(0)), QByteArray());
    }
}

// This thread's effective capabilities without CAP_LEASE, for as long as it lives.
class WithoutLeaseCapability {
  public:
    WithoutLeaseCapability() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutLeaseCapability() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
    WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
    bool Dropped() const { return dropped_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Where no lease can be had (a file system without them, a file of another user), the
// file is still created, and the lock and the in-process set still keep it exclusive.
TEST_F(TextJobFiles, WithoutLeasesTheLockStillKeepsOthersOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    WriteFile(Name(0), "another user's");
    ASSERT_EQ(::chown(Name(0).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(Name(0).constData(), 0666), 0);
    WithoutLeaseCapability noLeases;
    ASSERT_TRUE(noLeases.Dropped());
    {
        const int fd = ::open(Name(0).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::fcntl(fd, F_SETLEASE, F_WRLCK), 0) << "a lease was granted after all";
        ::close(fd);
    }

    QByteArray name = base_;
    auto file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(0));
    QByteArray second = base_;
    auto next = CreateTempFile(second, false);
    ASSERT_TRUE(next);
    EXPECT_EQ(second, Name(1));
    file.reset();
    next.reset();

    WriteFile(Name(0), "kept by its owner");
    FileHolder owner(Name(0), kHolders[0].command);
    ASSERT_TRUE(owner.Held());
    name = base_;
    file = CreateTempFile(name, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(name, Name(1));
    EXPECT_EQ(ReadAll(Name(0)), "kept by its owner");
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
