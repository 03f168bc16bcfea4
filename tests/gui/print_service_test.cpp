// The print service of the real form, spoken to over loopback TCP byte by byte: answers,
// text-job files, the counter, the log and stopping.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"
#include "platform/system/ExclusiveFile.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using ruvo::test::LoopbackClient;

namespace {

const QByteArray kGreeting = "Ruvo Print Sevice Ready.\r\n";

std::string Int(std::int32_t v) {
    return LoopbackClient::BigEndian(v);
}

QString TempRoot() {
    return ruvo::test::TempDirTemplate(QStringLiteral("print-service"));
}

using ruvo::test::PumpUntil;

class PrintService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Points the executable folder at dir_, the place where these tests look for the service's
        // text-job files through Base() and TextFile().
        ruvo::sys::OverrideExecutableFolder(dir_.path());
        // Any message box the form raises is answered with Ok at once, so no test ever stops at a
        // dialog.
        ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest&) { return ruvo::ui::Button::Ok; });
        form_ = std::make_unique<TServer_Print_frm>();
        form_->hide();
        // Port 0 lets the system pick a free port, and BoundPort() reports it; a 0 from
        // BoundPort() means the start failed, which the assert catches.
        form_->IdTCPServer1->SetDefaultPort(0);
        form_->IdTCPServer1->Start();
        port_ = form_->IdTCPServer1->BoundPort();
        ASSERT_NE(port_, 0);
        // Clears what the form may have set while starting, so each test counts and logs from a
        // known zero state.
        form_->ListBox1->clear();
        form_->PrintCount = 0;
        form_->ErrorFlag = false;
    }

    void TearDown() override {
        form_.reset();  // stops the service first
        // Both overrides are undone after the form is gone, so later tests see neither this folder
        // nor the Ok answerer.
        ruvo::sys::OverrideExecutableFolder(QString());
        ruvo::ui::SetAnswerer({});
    }

    // Sends the bytes from a fresh connection and returns everything the service wrote
    // until it closed. halfClose: the sender closes its side after the bytes.
    QByteArray Exchange(const std::string& bytes, bool halfClose, const std::string& from = {},
                        bool ipv6 = false, std::uint16_t port = 0) {
        // A port of 0 means the fixture's IPv4 port; from picks the local source address, which
        // lets a test pose as another sender.
        LoopbackClient client(port ? port : port_, ipv6, from);
        client.TryWriteBytes(bytes);  // a refusing service may close before taking it all
        if (halfClose) client.ShutdownWrite();
        // Everything the service wrote, up to its close, with 20 seconds as the limit; an empty
        // result means the service answered nothing.
        return client.ReadUntilClose(20s);
    }

    QString Base(const QString& peer = QStringLiteral("127_0_0_1")) const {
        return dir_.path() + QStringLiteral("/rp_") + peer;
    }
    // E.g. TextFile(3) is dir_/rp_127_0_0_1_txt3.tmp; the tests use indexes 0 to 9 only.
    QString TextFile(int index, const QString& peer = QStringLiteral("127_0_0_1")) const {
        return Base(peer) + QStringLiteral("_txt") + QString::number(index) +
               QStringLiteral(".tmp");
    }
    // nullopt separates a file that was never made from one that exists but is empty, and the
    // cases expect both.
    static std::optional<QByteArray> Content(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }
    // Run before each case so that a file left by an earlier case can't pass for this one's.
    void RemoveTextFiles() {
        QDir d(dir_.path());
        for (const QString& f : d.entryList({QStringLiteral("rp_*")}, QDir::Files)) d.remove(f);
    }
    QStringList Log() const {
        QStringList lines;
        for (int i = 0; i < form_->ListBox1->count(); ++i)
            lines << form_->ListBox1->item(i)->text();
        return lines;
    }
    // The log may change after the exchange has returned, so tests pump events until the size is
    // reached instead of reading it at once.
    bool WaitForLogSize(int n) {
        return PumpUntil([&] { return form_->ListBox1->count() == n; });
    }
    // The wait makes sure the service sees the window as shown before the next job is sent, since
    // logging depends on it.
    void ShowForm() {
        form_->show();
        ASSERT_TRUE(PumpUntil([&] { return form_->VisibleForService(); }));
    }
    void HideForm() {
        form_->hide();
        ASSERT_TRUE(PumpUntil([&] { return !form_->VisibleForService(); }));
    }

    // Declared before form_, so it is destroyed after it: the service stops before its folder is
    // removed.
    QTemporaryDir dir_{TempRoot()};
    std::unique_ptr<TServer_Print_frm> form_;
    std::uint16_t port_ = 0;
};

// Each case uses a fresh connection and checks the answer, the txt0 file, how far PrintCount moved
// and the error flag, all with the window hidden.
TEST_F(PrintService, AnswersFilesAndCountsOfTheProtocolsEdgeCases) {
    const std::string probe = Int(0);  // a greeted word after a job: shows the job got no answer
    const std::string stream(400, 's');
    const struct Case {
        const char* what;
        std::string request;
        bool halfClose;
        QByteArray answer;
        std::optional<QByteArray> file;  // rp_127_0_0_1_txt0.tmp afterwards
        // counted is how much PrintCount must rise during the case, not its value.
        int counted;
        bool errorFlag;
    } cases[] = {
        {"command word 0", Int(0), false, kGreeting, std::nullopt, 0, false},
        {"command word 3", Int(3), false, kGreeting, std::nullopt, 0, false},
        {"command word -7", Int(-7), false, kGreeting, std::nullopt, 0, false},
        {"text job of length 0", Int(1) + Int(0) + probe, false, kGreeting, QByteArray(""), 1,
         false},
        {"5 announced, 9 sent: the last 4 are the next command word", Int(1) + Int(5) + "HELLOWXYZ",
         false, kGreeting, QByteArray("HELLO"), 1, false},
        {"-1, then a second length 5", Int(1) + Int(-1) + Int(5) + "ABCDE" + probe, false,
         kGreeting, QByteArray("ABCDE"), 1, false},
        {"-2: every byte until the sender closes", Int(1) + Int(-2) + std::string("a\0b\r\n", 5),
         true, "", QByteArray("a\0b\r\n", 5), 1, false},
        {"1000 announced, 400 sent, then the close", Int(1) + Int(1000) + stream, true, "",
         QByteArray::fromStdString(stream), 0, false},
        {"text job whose length never comes", Int(1) + std::string("\0\0", 2), true, "",
         std::nullopt, 0, false},
        {"header failure: the sender closes at once", "", true, kGreeting, std::nullopt, 0, true},
        {"header failure: half a command word", std::string("\0\0", 2), true, kGreeting,
         std::nullopt, 0, true},
        {"report job of length 0 is refused", Int(2) + Int(0) + Int(1) + probe, false, "",
         std::nullopt, 0, false},
        {"report job that is no document", Int(2) + Int(5) + Int(1) + "hello" + probe, false, "",
         std::nullopt, 0, false},
        {"report job that stops short", Int(2) + Int(100) + Int(1) + "<?xml", true, "",
         std::nullopt, 0, false},
    };
    // Trace of "5 announced, 9 sent": Int(1) starts a text job and Int(5) gives its length, so
    // HELLO goes to the file; the remaining four bytes WXYZ are read as the next command word, and
    // that is what produces kGreeting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTextFiles();
        // PrintCount is never reset between cases, so it is compared as a difference from before;
        // the flag is cleared so each case proves its own.
        form_->ErrorFlag = false;
        const int before = form_->PrintCount;
        EXPECT_EQ(Exchange(c.request, c.halfClose), c.answer);
        EXPECT_EQ(Content(TextFile(0)), c.file);
        // A single job must never take a second index.
        EXPECT_FALSE(QFile::exists(TextFile(1)));
        EXPECT_EQ(form_->PrintCount - before, c.counted);
        EXPECT_EQ(form_->ErrorFlag.load(), c.errorFlag);
    }
    // The window was hidden all along: nothing was shown.
    QCoreApplication::processEvents();
    // Two jobs were counted above, yet the label still shows its starting 0: hidden updates are
    // dropped, not queued.
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("0"));
    EXPECT_EQ(form_->ListBox1->count(), 0);
}

// Each job logs three lines (size, sender, file); the second job logs Size=-1, the first length it
// announced, not the 4 that followed.
TEST_F(PrintService, JobsBackToBackOnOneConnectionAreHandledInOrder) {
    ShowForm();
    EXPECT_EQ(
        Exchange(Int(1) + Int(3) + "one" + Int(1) + Int(-1) + Int(4) + "four" + Int(0), false),
        kGreeting);
    EXPECT_EQ(form_->PrintCount, 2);
    // Index 0 was closed again after the first job, so the second took it over.
    EXPECT_EQ(Content(TextFile(0)), QByteArray("four"));
    EXPECT_FALSE(QFile::exists(TextFile(1)));
    ASSERT_TRUE(WaitForLogSize(6));
    EXPECT_EQ(Log(), (QStringList{"Size=3", "127.0.0.1", TextFile(0), "Size=-1", "127.0.0.1",
                                  TextFile(0)}));
    // The label catches up through the event loop, so it is polled rather than read.
    EXPECT_TRUE(PumpUntil([&] { return form_->RzLabel8->text() == QStringLiteral("2"); }));
}

TEST_F(PrintService, AllTenNamesHeldRefusesTheJobBeforeItsPayload) {
    ShowForm();
    std::vector<std::unique_ptr<ruvo::sys::ExclusiveFile>> held;
    for (int i = 0; i < 10; ++i) {
        // Each call claims a free name from this base, so ten calls hold txt0 to txt9, which the
        // empty contents checked below confirm.
        QByteArray name = QFile::encodeName(Base() + QStringLiteral("_txt"));
        held.push_back(CreateTempFile(name, false));
        ASSERT_TRUE(held.back());
    }
    // A non-zero start shows that the refused job leaves the counter as it was.
    form_->PrintCount = 7;
    const QByteArray answer = Exchange(Int(1) + Int(5) + "HELLO", false);
    // Refused before its payload: no answer, no flag, and the third log line is the bare base
    // without an index.
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(form_->PrintCount, 7);
    EXPECT_FALSE(form_->ErrorFlag);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Content(TextFile(i)), QByteArray()) << i;
    ASSERT_TRUE(WaitForLogSize(3));
    EXPECT_EQ(Log(), (QStringList{"Size=5", "127.0.0.1", Base() + QStringLiteral("_txt")}));
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("7"));

    // With index 3 free again, the next job takes it.
    held[3].reset();
    // With only held[3] released, the job must land at index 3, and the counter goes from 7 to 8.
    EXPECT_EQ(Exchange(Int(1) + Int(5) + "HELLO" + Int(0), false), kGreeting);
    EXPECT_EQ(Content(TextFile(3)), QByteArray("HELLO"));
    EXPECT_EQ(form_->PrintCount, 8);
}

TEST_F(PrintService, AnIpv6SenderIsStoredUnderItsOwnAddress) {
    // The true argument asks for the IPv6 listener's port; 0 means there is none.
    const std::uint16_t port6 = form_->IdTCPServer1->BoundPort(true);
    if (port6 == 0) GTEST_SKIP() << "no IPv6 on this system";
    ShowForm();
    EXPECT_EQ(Exchange(Int(1) + Int(6) + "over6!" + Int(0), false, {}, true, port6), kGreeting);
    const QString file = TextFile(0, QStringLiteral("::1"));
    EXPECT_EQ(Content(file), QByteArray("over6!"));
    EXPECT_EQ(form_->PrintCount, 1);
    ASSERT_TRUE(WaitForLogSize(3));
    EXPECT_EQ(Log(), (QStringList{"Size=6", "::1", file}));
}

// 4 addresses × 10 connections × 25 jobs makes 1000 jobs, so PrintCount must end at exactly 1000
// if no increment is lost.
TEST_F(PrintService, TheCounterIsExactUnderManyConcurrentConnections) {
    ShowForm();
    // Ten connections from each of four addresses: never more than ten files per sender are
    // open, so no job is refused, and the names of different senders never meet.
    constexpr int kAddresses = 4;
    constexpr int kPerAddress = 10;
    constexpr int kJobs = 25;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int a = 0; a < kAddresses; ++a) {
        for (int c = 0; c < kPerAddress; ++c) {
            // a and c are captured by value because the loops move on before the threads run.
            senders.emplace_back([&, a, c] {
                try {
                    std::string jobs;
                    for (int j = 0; j < kJobs; ++j) {
                        const std::string payload = "job " + std::to_string(a) + "/" +
                                                    std::to_string(c) + "/" + std::to_string(j);
                        jobs += Int(1) + Int(static_cast<int>(payload.size())) + payload;
                    }
                    LoopbackClient client(port_, false, "127.0.0." + std::to_string(10 + a));
                    client.WriteBytes(jobs);
                    client.ShutdownWrite();
                    // Any exception is caught and counted, since an exception leaving a
                    // std::thread would end the whole process.
                    client.ReadUntilClose(60s);
                } catch (...) {
                    ++failures;
                }
            });
        }
    }
    for (auto& s : senders) s.join();
    // Checked before the total, since one failed sender would make the count meaningless.
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(form_->PrintCount, kAddresses * kPerAddress * kJobs);
    EXPECT_TRUE(PumpUntil([&] {
        return form_->RzLabel8->text() == QString::number(kAddresses * kPerAddress * kJobs);
    }));
    QDir d(dir_.path());
    const QStringList files = d.entryList({QStringLiteral("rp_*")}, QDir::Files);
    // Only files left over from these jobs may exist, each with a matching name and a job's text.
    for (const QString& f : files) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^rp_127_0_0_1[0-3]_txt[0-9]\\.tmp$"))
                        .match(f)
                        .hasMatch())
            << f.toStdString();
        EXPECT_TRUE(Content(d.filePath(f))->startsWith("job ")) << f.toStdString();
    }
}

TEST_F(PrintService, StopEndsIdleAndMidTransferConnectionsAndJoinsEveryThread) {
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<LoopbackClient>(port_));
    LoopbackClient known(port_);
    // 1000 bytes announced but 400 sent, so the service is left waiting in the middle of the
    // payload.
    known.WriteBytes(Int(1) + Int(1000) + std::string(400, 'k'));
    LoopbackClient untilClose(port_, false, "127.0.0.3");
    untilClose.WriteBytes(Int(1) + Int(-2) + "partial");
    // Waits until both partial payloads are on disk, so Stop breaks transfers that are already
    // under way.
    ASSERT_TRUE(PumpUntil([&] {
        return Content(TextFile(0)).value_or("").size() == 400 &&
               Content(TextFile(0, QStringLiteral("127_0_0_3"))).value_or("") == "partial";
    }));
    // 7 = 5 idle + the known-length sender + the until-close sender.
    ASSERT_EQ(form_->IdTCPServer1->ConnectionCount(), 7u);

    form_->IdTCPServer1->Stop();
    // Read right after Stop returns, with no pumping in between.
    EXPECT_FALSE(form_->IdTCPServer1->Active());
    EXPECT_EQ(form_->IdTCPServer1->ConnectionCount(), 0u);
    // Nothing was counted: a stop is not the sender's close.
    EXPECT_EQ(form_->PrintCount, 0);
    // Partial files stay on disk just as they were written.
    EXPECT_EQ(Content(TextFile(0)), QByteArray(400, 'k'));
    EXPECT_EQ(Content(TextFile(0, QStringLiteral("127_0_0_3"))), QByteArray("partial"));
    // The idle ones were waiting for a command word: header failures.
    EXPECT_TRUE(form_->ErrorFlag);
    // Each client must see its connection closed, not merely dropped from the count.
    for (auto& c : idle) EXPECT_TRUE(c->WaitForClose(10s));
    EXPECT_TRUE(known.WaitForClose(10s));
    EXPECT_TRUE(untilClose.WaitForClose(10s));
}

TEST_F(PrintService, LogsOnlyWhileTheWindowIsShown) {
    // Hidden: counted, but neither label nor log changes.
    EXPECT_EQ(Exchange(Int(1) + Int(6) + "hidden" + Int(0), false), kGreeting);
    EXPECT_EQ(form_->PrintCount, 1);
    // Flushes any queued update so that a wrong label change would show.
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("0"));

    ShowForm();
    // A greeted request is neither counted nor logged; the job after it is. Updates arrive
    // in order, so had the hidden job or the greeting logged anything, it would come first.
    EXPECT_EQ(Exchange(Int(5), false), kGreeting);
    // A -2 job ended by the sender's close gets no answer but is counted, and the label's 2
    // includes the hidden job.
    EXPECT_EQ(Exchange(Int(1) + Int(-2) + "shown", true), QByteArray());
    ASSERT_TRUE(WaitForLogSize(3));
    EXPECT_EQ(Log(), (QStringList{"Size=-2", "127.0.0.1", TextFile(0)}));
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("2"));

    // A header failure while shown: "Error For Print", the label untouched.
    form_->RzLabel8->setText(QStringLiteral("untouched"));
    // Nothing at all before the close is a header failure, which is still greeted.
    EXPECT_EQ(Exchange("", true), kGreeting);
    ASSERT_TRUE(WaitForLogSize(4));
    EXPECT_EQ(Log().last(), QStringLiteral("Error For Print"));
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("untouched"));

    // Hidden again: a header failure sets the flag but logs nothing.
    HideForm();
    // Cleared so the check below proves this failure set it.
    form_->ErrorFlag = false;
    EXPECT_EQ(Exchange("", true), kGreeting);
    EXPECT_TRUE(form_->ErrorFlag);
    EXPECT_EQ(Exchange(Int(1) + Int(1) + "x" + Int(0), false), kGreeting);
    ShowForm();
    EXPECT_EQ(Exchange(Int(1) + Int(1) + "y" + Int(0), false), kGreeting);
    ASSERT_TRUE(WaitForLogSize(7));
    EXPECT_EQ(Log().mid(4), (QStringList{"Size=1", "127.0.0.1", TextFile(0)}));
    EXPECT_EQ(form_->RzLabel8->text(), QStringLiteral("4"));
}

TEST_F(PrintService, TheLogIsClearedOnlyAbove1000LinesAndOnlyForAJob) {
    ShowForm();
    const struct {
        int lines;
        int after;
    } cases[] = {{999, 1002}, {1000, 1003}, {1001, 3}, {1500, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        form_->ListBox1->clear();
        for (int i = 0; i < c.lines; ++i) form_->ListBox1->addItem(QString::number(i));
        EXPECT_EQ(Exchange(Int(1) + Int(2) + "ok" + Int(0), false), kGreeting);
        ASSERT_TRUE(WaitForLogSize(c.after));
        // The job's three lines are always the last ones.
        EXPECT_EQ(Log().mid(c.after - 3), (QStringList{"Size=2", "127.0.0.1", TextFile(0)}));
    }
    // "Error For Print" is added whatever the log holds.
    form_->ListBox1->clear();
    for (int i = 0; i < 1001; ++i) form_->ListBox1->addItem(QString::number(i));
    EXPECT_EQ(Exchange("", true), kGreeting);
    // 1001 + 1 = 1002, with the first line kept: the failure line never triggers the clearing.
    ASSERT_TRUE(WaitForLogSize(1002));
    EXPECT_EQ(Log().first(), QStringLiteral("0"));
    EXPECT_EQ(Log().last(), QStringLiteral("Error For Print"));
}

// Connections that close before their command word each add "Error For Print", which the
// 1000-line rule never clears; past 10,000 lines the oldest go, so the log can't grow
// without bound.
TEST_F(PrintService, TheLogKeepsItsNewestTenThousandLines) {
    ShowForm();
    const struct {
        int lines;
        int failures;
        int after;
        const char* first;
    } cases[] = {
        {9998, 1, 9999, "0"}, {9999, 1, 10000, "0"}, {10000, 1, 10000, "1"}, {9999, 3, 10000, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        form_->ListBox1->clear();
        for (int i = 0; i < c.lines; ++i) form_->ListBox1->addItem(QString::number(i));
        for (int i = 0; i < c.failures; ++i) {
            EXPECT_EQ(Exchange("", true), kGreeting);
            // Each connection's line before the next connection.
            ASSERT_TRUE(PumpUntil([&] {
                return form_->ListBox1->count() > 0 &&
                       form_->ListBox1->item(form_->ListBox1->count() - 1)->text() ==
                           QStringLiteral("Error For Print") &&
                       Log().count(QStringLiteral("Error For Print")) == i + 1;
            }));
        }
        EXPECT_EQ(form_->ListBox1->count(), c.after);
        EXPECT_EQ(Log().first(), QString::fromLatin1(c.first));
        // The newest lines are exactly this case's failures.
        EXPECT_EQ(Log().mid(c.after - c.failures),
                  QStringList(c.failures, QStringLiteral("Error For Print")));
    }
}

}  // namespace
