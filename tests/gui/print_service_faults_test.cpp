// The print service of the real form under faults, over real loopback TCP: a stop under
// load, senders that reset or fall silent, many senders racing for the same file names,
// and a full disk.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"
#include "platform/report/Report.h"
#include "platform/system/ExclusiveFile.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using ruvo::test::LoopbackClient;

namespace {

const QByteArray kGreeting = "Ruvo Print Sevice Ready.\r\n";
const QString kQueue = QStringLiteral("RuvoPdf2");  // a cups-pdf queue of scripts/cups-test-env.sh

std::string Int(std::int32_t v) {
    return LoopbackClient::BigEndian(v);
}

QString TempRoot() {
    return ruvo::test::TempDirTemplate(QStringLiteral("service-faults"));
}

using ruvo::test::PumpUntil;

// The bytes a client has written that the server's system has not yet acknowledged: 0 once
// everything sent has arrived on the server's side.
int Unacknowledged(const LoopbackClient& client) {
    int pending = -1;
    ::ioctl(client.Handle(), SIOCOUTQ, &pending);
    return pending;
}

std::optional<QByteArray> Content(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

// A payload that says whose it is in every byte run, so two jobs mixed in one file show.
std::string Payload(int job, std::size_t size) {
    const std::string tag = "<job " + std::to_string(job) + ">";
    std::string p;
    p.reserve(size);
    while (p.size() < size) p += tag;
    p.resize(size);
    return p;
}

// What this process holds: its descriptors (number and target), its own threads (those
// that carry the program's name; Qt's helper threads name themselves), and its file locks.
struct Holdings {
    std::map<std::string, std::string> fds;
    std::set<std::string> threads;
    int flocks = 0;
};

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

Holdings Snapshot() {
    Holdings h;
    for (const QString& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const std::string target = ReadLink("/proc/self/fd/" + fd.toStdString());
        // The listing's own descriptor is gone once listed.
        if (!target.empty()) h.fds[fd.toStdString()] = target;
    }
    std::string mainName;
    std::getline(std::ifstream("/proc/self/comm"), mainName);
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::string name;
        std::getline(std::ifstream("/proc/self/task/" + tid.toStdString() + "/comm"), name);
        if (name == mainName) h.threads.insert(tid.toStdString());
    }
    std::ifstream locks("/proc/locks");
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("FLOCK") != std::string::npos && line.find(pid) != std::string::npos)
            ++h.flocks;
    }
    return h;
}

// The state of each title's job (-1 when several jobs bear it). The test environment's
// lookup pages past the 500 jobs the scheduler lists at a time, which a long run of the
// suites (three passes, sanitizers included) outgrows.
std::map<std::string, int> JobStatesByTitle(const std::vector<QString>& titles) {
    std::map<std::string, int> states;
    for (const QString& title : titles) {
        const auto jobs = ruvo::test::cups::JobsWithTitle(title);
        if (jobs.empty()) continue;
        states[title.toStdString()] = jobs.size() > 1 ? -1 : jobs.front().state;
    }
    return states;
}

class ServiceFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path();
        ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest&) { return ruvo::ui::Button::Ok; });
    }
    void TearDown() override {
        form_.reset();  // stops the service first
        ruvo::sys::OverrideExecutableFolder(QString());
        ruvo::ui::SetAnswerer({});
    }

    // The form in `folder_`, its service started through the window's switch on a port
    // the system chooses.
    void StartForm() {
        ruvo::sys::OverrideExecutableFolder(folder_);
        form_ = std::make_unique<TServer_Print_frm>();
        form_->hide();
        form_->PrintCount = 0;
        form_->ErrorFlag = false;
    }
    void SwitchOn() {
        form_->RzEdit3->setText(QStringLiteral("0"));
        form_->RzCheckBox1->setChecked(true);
        ASSERT_TRUE(form_->IdTCPServer1->Active());
        port_ = form_->IdTCPServer1->BoundPort();
        ASSERT_NE(port_, 0);
    }
    void SwitchOff() { form_->RzCheckBox1->setChecked(false); }

    QString TextFile(const std::string& sender, int index = 0) const {
        QString peer = QString::fromStdString(sender);
        peer.replace(u'.', u'_');
        return folder_ + QStringLiteral("/rp_") + peer + QStringLiteral("_txt") +
               QString::number(index) + QStringLiteral(".tmp");
    }
    std::size_t Connections() const { return form_->IdTCPServer1->ConnectionCount(); }

    // A one-page prepared report under a title of its own: the CUPS job's title.
    QByteArray Document(const QString& title) {
        form_->frxReport2->PrepareReport(true);
        ruvo::report::PreparedPages pages = form_->frxReport2->PreviewPages;
        pages.ReportName = title;
        QByteArray doc;
        pages.SaveToStream(doc);
        return doc;
    }

    QTemporaryDir dir_{TempRoot()};
    QString folder_;
    std::unique_ptr<TServer_Print_frm> form_;
    std::uint16_t port_ = 0;
};

// The switch goes off while 100 connections are in the middle of a job and 24 jobs have
// arrived whole: the stop returns, each whole job is stored or printed and counted once,
// each broken one keeps exactly the bytes that arrived, and the service leaves no thread,
// descriptor or file lock behind.
TEST_F(ServiceFaults, AStopUnderLoadFinishesWholeJobsOnceAndLeavesNothingBehind) {
    StartForm();
    // Marks where this program's jobs begin, so the lookups below never page through the
    // scheduler's whole history. Asked through IPP, not lpstat: a helper process started by
    // Qt upsets ThreadSanitizer, which runs this test (scripts/sanitizer-tests.sh).
    ruvo::test::cups::Jobs();
    const bool printing = !QPrinterInfo::printerInfo(kQueue).isNull();
    if (!printing) {
        ADD_FAILURE() << "no CUPS queue " << kQueue.toStdString()
                      << ": source scripts/cups-test-env.sh && cups_test_env_start";
    }
    form_->RzEdit2->setText(kQueue);
    // A thread started and joined first: helpers that come with the process's first thread
    // (a sanitizer's background thread) are then in both snapshots.
    std::thread([] {}).join();
    const Holdings before = Snapshot();
    SwitchOn();

    struct Sender {
        std::string from;
        std::unique_ptr<LoopbackClient> client;
        std::string sent;    // the payload bytes written
        bool whole = false;  // the whole job was written
        bool report = false;
        QString title;
    };
    std::vector<Sender> senders;
    auto add = [&](const std::string& from, const std::string& header, const std::string& payload,
                   bool whole, bool report = false, const QString& title = {}, bool close = false) {
        Sender s{from, std::make_unique<LoopbackClient>(port_, false, from), payload, whole, report,
                 title};
        s.client->WriteBytes(header + payload);
        if (close) s.client->ShutdownWrite();
        senders.push_back(std::move(s));
    };
    constexpr std::size_t kWhole = 256 * 1024;
    constexpr std::size_t kPart = 64 * 1024;
    for (int i = 0; i < 20; ++i) {
        if (i < 15) {
            add("127.0.4." + std::to_string(i + 1), Int(1) + Int(kWhole), Payload(i, kWhole), true);
        } else {
            // Read until the sender's close, which has come: whole as well.
            add("127.0.4." + std::to_string(i + 1), Int(1) + Int(-2), Payload(i, kWhole), true,
                false, {}, true);
        }
    }
    const QString tag = QStringLiteral("faults-stop-%1-").arg(::getpid());
    for (int i = 0; i < (printing ? 4 : 0); ++i) {
        const QString title = tag + QString::number(i);
        const QByteArray doc = Document(title);
        add("127.0.6." + std::to_string(i + 1), Int(2) + Int(doc.size()) + Int(1),
            doc.toStdString(), true, true, title);
    }
    for (int i = 0; i < 100; ++i) {
        const std::string from = "127.0.5." + std::to_string(i + 1);
        if (i < 80) {
            add(from, Int(1) + Int(1 << 20), Payload(100 + i, kPart), false);
        } else if (i < 90) {
            add(from, Int(1) + Int(-2), Payload(100 + i, kPart), false);
        } else {
            add(from, Int(2) + Int(1 << 20) + Int(1), "<?xml" + Payload(100 + i, kPart), false,
                true);
        }
    }
    const std::size_t wholeJobs = printing ? 24 : 20;
    std::vector<QString> reportTitles;
    for (const Sender& s : senders) {
        if (s.report && s.whole) reportTitles.push_back(s.title);
    }
    // Everything written has arrived on the service's side.
    ASSERT_TRUE(PumpUntil([&] {
        for (const Sender& s : senders)
            if (Unacknowledged(*s.client) != 0) return false;
        return true;
    }));

    SwitchOff();
    EXPECT_FALSE(form_->IdTCPServer1->Active());
    EXPECT_FALSE(form_->RzCheckBox1->isChecked());
    EXPECT_EQ(Connections(), 0u);
    EXPECT_EQ(form_->PrintCount, static_cast<int>(wholeJobs));

    for (Sender& s : senders) {
        SCOPED_TRACE(s.from);
        EXPECT_TRUE(s.client->WaitForClose(10s));
        s.client->Close();
        if (s.report) continue;
        // Whole or broken, a text job's file holds exactly the bytes that arrived.
        EXPECT_EQ(Content(TextFile(s.from)), QByteArray::fromStdString(s.sent));
        EXPECT_FALSE(QFile::exists(TextFile(s.from, 1)));
    }

    const Holdings after = Snapshot();
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.flocks, before.flocks);
    // And no name is held inside the process either: each is free again at index 0.
    for (const Sender& s : senders) {
        if (s.report) continue;
        QByteArray name = QFile::encodeName(TextFile(s.from).chopped(5));  // "0.tmp" off
        auto file = CreateTempFile(name, false);
        EXPECT_TRUE(file && name.endsWith("_txt0.tmp")) << s.from;
    }

    // Each whole report job was printed once.
    if (printing) {
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto states = JobStatesByTitle(reportTitles);
                for (const Sender& s : senders) {
                    if (!s.whole || !s.report) continue;
                    const auto it = states.find(s.title.toStdString());
                    if (it == states.end() || (it->second >= 0 && it->second < IPP_JSTATE_CANCELED))
                        return false;
                }
                return true;
            },
            120s));
        const auto states = JobStatesByTitle(reportTitles);
        for (const Sender& s : senders) {
            if (s.report && s.whole) {
                EXPECT_EQ(states.at(s.title.toStdString()), IPP_JSTATE_COMPLETED)
                    << s.title.toStdString();
            }
        }
    }
}

// A reset is not the sender's close: a job cut by one fails, whatever its length rule, and
// the service goes on serving.
TEST_F(ServiceFaults, ASenderThatResetsMidPayloadFailsItsJob) {
    StartForm();
    SwitchOn();
    const std::string part = Payload(1, 30000);
    const struct Case {
        const char* what;
        std::string header;
        bool text;
    } cases[] = {
        {"text job of known length", Int(1) + Int(100000), true},
        {"text job read until the close", Int(1) + Int(-2), true},
        {"text job with a second length", Int(1) + Int(-1) + Int(100000), true},
        {"report job", Int(2) + Int(100000) + Int(1) + "<?xml", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = "127.0.8." + std::to_string(++k);
        {
            LoopbackClient client(port_, false, from);
            client.WriteBytes(c.header + part);
            // All of it has reached the service (for a text job: its file) before the reset.
            ASSERT_TRUE(PumpUntil([&] {
                return Unacknowledged(client) == 0 &&
                       (!c.text || Content(TextFile(from)).value_or("").toStdString() == part);
            }));
            const linger reset{1, 0};
            ::setsockopt(client.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ASSERT_TRUE(PumpUntil([&] { return Connections() == 0; }));
        EXPECT_EQ(form_->PrintCount, 0);
        EXPECT_FALSE(form_->ErrorFlag);
        if (c.text) {
            EXPECT_EQ(Content(TextFile(from)), QByteArray::fromStdString(part));
        }
    }
    // The service goes on: the same sender's next job takes index 0 again.
    LoopbackClient client(port_, false, "127.0.8.1");
    client.WriteBytes(Int(1) + Int(5) + "again" + Int(0));
    EXPECT_EQ(client.ReadUntilClose(), kGreeting);
    EXPECT_EQ(form_->PrintCount, 1);
    EXPECT_EQ(Content(TextFile("127.0.8.1")), QByteArray("again"));
}

// A sender that falls silent after the header holds its connection, with no time-out,
// until the service is stopped; then the job fails and nothing is counted.
TEST_F(ServiceFaults, ASenderSilentAfterTheHeaderIsHeldUntilTheStop) {
    StartForm();
    SwitchOn();
    const std::string headers[] = {
        Int(1) + Int(100),           // text job, no payload byte
        Int(1) + Int(-1),            // text job, its second length never comes
        Int(1) + Int(-2),            // text job read until a close that never comes
        Int(2) + Int(100) + Int(1),  // report job, no payload byte
        Int(2) + Int(100),           // report job, its copies never come
    };
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    int k = 0;
    for (const std::string& header : headers) {
        silent.push_back(
            std::make_unique<LoopbackClient>(port_, false, "127.0.9." + std::to_string(++k)));
        silent.back()->WriteBytes(header);
    }
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(TextFile("127.0.9.3")); }));

    // Another sender's job goes through meanwhile, and the silent ones are still held.
    {
        LoopbackClient other(port_, false, "127.0.9.100");
        other.WriteBytes(Int(1) + Int(2) + "ok" + Int(0));
        EXPECT_EQ(other.ReadUntilClose(), kGreeting);
    }
    EXPECT_EQ(form_->PrintCount, 1);
    EXPECT_TRUE(PumpUntil([&] { return Connections() == silent.size(); }));
    for (auto& c : silent) EXPECT_FALSE(c->WaitForClose(0ms));

    SwitchOff();
    EXPECT_EQ(Connections(), 0u);
    EXPECT_EQ(form_->PrintCount, 1);
    EXPECT_FALSE(form_->ErrorFlag);  // a failed job, not a failed header
    for (auto& c : silent) EXPECT_TRUE(c->WaitForClose(10s));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Content(TextFile("127.0.9." + std::to_string(i))), "");
}

// Fifty connections of one address race for its ten names: a file never holds bytes of two
// jobs, every job is either stored and counted or refused before its payload, and the
// counter matches the jobs stored.
TEST_F(ServiceFaults, FiftyJobsOfOneAddressRacingForItsNamesNeverMix) {
    StartForm();
    SwitchOn();
    constexpr int kJobs = 50;
    constexpr std::size_t kSize = 200 * 1024;
    constexpr int kPieces = 8;
    const std::string from = "127.0.10.1";
    std::atomic<int> greeted{0};
    std::atomic<int> refused{0};
    std::atomic<int> odd{0};
    std::barrier start(kJobs);
    std::vector<std::thread> threads;
    for (int j = 0; j < kJobs; ++j) {
        threads.emplace_back([&, j] {
            try {
                LoopbackClient client(port_, false, from);
                const std::string payload = Payload(j, kSize);
                start.arrive_and_wait();
                bool whole = client.TryWriteBytes(Int(1) + Int(kSize));
                // In pieces, so the jobs overlap and names are taken and freed meanwhile.
                for (int p = 0; whole && p < kPieces; ++p) {
                    whole = client.TryWriteBytes(
                        std::string_view(payload).substr(p * kSize / kPieces, kSize / kPieces));
                    std::this_thread::yield();
                }
                // A greeted word after the job tells a stored job from a refused one.
                if (whole) whole = client.TryWriteBytes(Int(0));
                const QByteArray answer = client.ReadUntilClose(60s);
                if (answer == kGreeting) {
                    ++greeted;
                } else if (answer.isEmpty()) {
                    ++refused;
                } else {
                    ++odd;
                }
            } catch (...) {
                ++odd;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(greeted + refused, kJobs);
    EXPECT_GE(greeted, 10);
    EXPECT_EQ(form_->PrintCount, greeted.load());
    ASSERT_TRUE(PumpUntil([&] { return Connections() == 0; }));

    std::set<std::string> all;
    for (int j = 0; j < kJobs; ++j) all.insert(Payload(j, kSize));
    const QStringList files = QDir(folder_).entryList({QStringLiteral("rp_*")}, QDir::Files);
    EXPECT_LE(files.size(), 10);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const auto content = Content(folder_ + u'/' + f);
        ASSERT_TRUE(content);
        // A refused job's file is never created, so each file is one whole job.
        EXPECT_TRUE(all.count(content->toStdString())) << content->left(40).toStdString();
    }
}

// A small file system as the executable's folder. Needs the right to mount (root in CI).
class FullDisk : public ServiceFaults {
  protected:
    void SetUp() override {
        ServiceFaults::SetUp();
        mountPoint_ = dir_.path() + QStringLiteral("/small");
        QDir().mkdir(mountPoint_);
        if (::mount("tmpfs", QFile::encodeName(mountPoint_).constData(), "tmpfs", 0, "size=1m") !=
            0) {
            GTEST_SKIP() << "can't mount a tmpfs here";
        }
        mounted_ = true;
        folder_ = mountPoint_;
    }
    void TearDown() override {
        ServiceFaults::TearDown();  // the form, and the settings file it holds, first
        if (mounted_) ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
    }
    QString mountPoint_;
    bool mounted_ = false;
};

TEST_F(FullDisk, ALengthThatDoesNotFitIsRefusedBeforeItsPayload) {
    StartForm();
    SwitchOn();
    const std::string payload = Payload(7, 64 * 1024);
    const struct Case {
        const char* what;
        std::string header;
    } cases[] = {
        {"known length", Int(1) + Int(2 << 20)},
        {"second length", Int(1) + Int(-1) + Int(2 << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackClient client(port_, false, "127.0.11.1");
        client.TryWriteBytes(c.header + payload + Int(0));
        EXPECT_EQ(client.ReadUntilClose(), QByteArray());  // closed, nothing written back
        ASSERT_TRUE(PumpUntil([&] { return Connections() == 0; }));
        // Nothing of the payload was taken.
        EXPECT_EQ(Content(TextFile("127.0.11.1")), QByteArray());
        EXPECT_EQ(form_->PrintCount, 0);
        EXPECT_FALSE(form_->ErrorFlag);
    }
}

TEST_F(FullDisk, ADiskThatFillsDuringAPayloadUntilTheCloseEndsTheJobCleanly) {
    StartForm();
    SwitchOn();
    const std::string payload = Payload(8, 2 << 20);  // twice the file system
    {
        LoopbackClient client(port_, false, "127.0.11.2");
        // The service gives up when the disk is full, so the rest may not be taken.
        client.TryWriteBytes(Int(1) + Int(-2) + payload);
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadUntilClose(30s), QByteArray());
    }
    ASSERT_TRUE(PumpUntil([&] { return Connections() == 0; }));
    EXPECT_EQ(form_->PrintCount, 0);
    EXPECT_FALSE(form_->ErrorFlag);
    // What fitted stays, in order, and the file is closed and free again.
    const QByteArray stored = Content(TextFile("127.0.11.2")).value_or("<missing>");
    EXPECT_GT(stored.size(), 0);
    EXPECT_LT(stored.size(), 1 << 20);
    EXPECT_TRUE(QByteArray::fromStdString(payload).startsWith(stored));

    // With room again, the same sender's next job is stored under the same name.
    ASSERT_TRUE(QFile::remove(TextFile("127.0.11.2")));
    LoopbackClient client(port_, false, "127.0.11.2");
    client.WriteBytes(Int(1) + Int(4) + "room" + Int(0));
    EXPECT_EQ(client.ReadUntilClose(), kGreeting);
    EXPECT_EQ(form_->PrintCount, 1);
    EXPECT_EQ(Content(TextFile("127.0.11.2")), QByteArray("room"));
}

}  // namespace
