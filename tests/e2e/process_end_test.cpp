// The real program among the operating system's realities: the signals that ask a process
// to end (a service manager's SIGTERM, Ctrl+C's SIGINT, a hang-up) take the road of a
// complete exit, so a report job received whole is printed first and the program ends
// with exit code 0; and a low inherited limit of open files doesn't cap the connections.
// The program is copied into a folder of its own, with its settings (server on, a free
// port, a CUPS test queue) written by the sqlite3 tool, and is talked to over loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "tests/e2e/CopiedProgram.h"
#include "tests/gui/SettingsFixture.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"

namespace settingstest {
namespace {

class ProcessEndTest : public CopiedProgramTest {
  protected:
    ProcessEndTest() : CopiedProgramTest(QStringLiteral("process-end")) {}

    // Started offscreen (no notification area: its window shows). openFiles: the soft limit
    // of open files it inherits.
    void StartServing(const QString& printer, std::optional<rlim_t> openFiles = std::nullopt) {
        if (openFiles) {
            const rlim_t soft = *openFiles;
            process_.setChildProcessModifier([soft] {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = soft;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        CopiedProgramTest::StartServing(printer);
    }
};

// A report of several pages, so that printing it takes a while.
QByteArray ReportDocument(const QString& title, int pages) {
    ruvo::report::Report report;
    report.Name = title;
    ruvo::report::FontSpec font;
    font.Family = QStringLiteral("DejaVu Sans");
    font.SizePt = 12;
    for (int i = 1; i <= pages; ++i) {
        ruvo::report::PageModel page = ruvo::report::PageModel::A4(10);
        page.Name = QStringLiteral("Page%1").arg(i);
        for (int line = 0; line < 25; ++line) {
            page.Add(ruvo::report::ReportObject::MakeMemo(
                QStringLiteral("Memo%1").arg(line),
                QStringLiteral("%1 page %2 line %3").arg(title).arg(i).arg(line),
                {10, 10.0 + line * 10, 180, 9}, font));
        }
        report.TemplatePages.push_back(page);
    }
    if (!report.PrepareReport()) return {};
    QByteArray document;
    report.PreviewPages.SaveToStream(document);
    return document;
}

// The bytes queued on a loopback TCP socket, from /proc/net/tcp: its send queue, or its
// receive queue (bytes the kernel holds that its program has not read yet); nullopt when
// there is no such socket.
std::optional<long> QueuedBytes(std::uint16_t localPort, std::uint16_t remotePort, bool receive) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString local = QStringLiteral(":%1").arg(localPort, 4, 16, QLatin1Char('0')).toUpper();
    const QString remote = QStringLiteral(":%1").arg(remotePort, 4, 16, QLatin1Char('0')).toUpper();
    QTextStream lines(&table);
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const QStringList f = line.simplified().split(u' ');
        // sl local rem st tx_queue:rx_queue ...
        if (f.size() < 5 || !f[1].endsWith(local) || !f[2].endsWith(remote)) continue;
        const QStringList queues = f[4].split(u':');
        if (queues.size() != 2) continue;
        return queues[receive ? 1 : 0].toLong(nullptr, 16);
    }
    return std::nullopt;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Each of these signals ends the program the way the tray's complete exit does: a report job
// received whole is printed and counted first, and the exit code is 0.
TEST_F(ProcessEndTest, TerminationSignalsFinishAReceivedReportJobAndExitWithZero) {
    namespace cups = ruvo::test::cups;
    ASSERT_TRUE(cups::EnvironmentReady());
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    constexpr int kPages = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartServing(QStringLiteral("ruvopdf2"));
        const QString title = cups::UniqueTitle(QStringLiteral("process-end"));
        const QByteArray document = ReportDocument(title, kPages);
        ASSERT_FALSE(document.isEmpty());

        ruvo::test::LoopbackClient client(port_);
        client.WriteReportJob(document);
        // Received whole: the program has read every byte of it (nothing waits in either
        // kernel buffer), so it is printing the job now.
        const std::uint16_t clientPort = LocalPort(client.Handle());
        ASSERT_TRUE(WaitUntil(
            [&] {
                return QueuedBytes(clientPort, port_, false) == 0 &&
                       QueuedBytes(port_, clientPort, true) == 0;
            },
            30s));
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);

        ASSERT_TRUE(process_.waitForFinished(120000)) << "the program did not end";
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        // The service was stopped: the connection was closed from the server's side.
        EXPECT_TRUE(client.WaitForClose(10s));

        const auto job = cups::WaitForJob(title, 120s);
        ASSERT_TRUE(job.has_value()) << "the received job was not printed";
        EXPECT_TRUE(job->Completed());
        EXPECT_EQ(job->queue, cups::kPdf2Queue);
        const QString pdf = cups::PdfOfJob(*job);
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_EQ(cups::PdfPageCount(pdf), kPages);
        QFile::remove(settings_);
    }
}

// Every connection holds a descriptor, and connections are not limited: with more idle
// connections than the inherited soft limit of open files, a text job is still stored.
TEST_F(ProcessEndTest, ALowInheritedOpenFileLimitDoesNotCapConnections) {
    constexpr rlim_t kInherited = 64;
    constexpr int kIdle = 150;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4 * kIdle)
        GTEST_SKIP() << "the hard limit of open files here is too low to try";
    if (own.rlim_cur != RLIM_INFINITY && own.rlim_cur < 2 * kIdle + 64)
        GTEST_SKIP() << "this test's own soft limit of open files is too low";
    StartServing(QStringLiteral("ruvopdf2"), kInherited);

    std::vector<std::unique_ptr<ruvo::test::LoopbackClient>> idle;
    for (int i = 0; i < kIdle; ++i)
        idle.push_back(std::make_unique<ruvo::test::LoopbackClient>(port_));

    const QByteArray payload("stored beside many idle connections");
    ruvo::test::LoopbackClient client(port_);
    client.WriteInt(1);
    client.WriteInt(static_cast<std::int32_t>(payload.size()));
    client.WriteBytes(payload);
    client.ShutdownWrite();
    const QString stored = exeDir_.filePath(QStringLiteral("rp_127_0_0_1_txt0.tmp"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(stored) == payload; }, 20s))
        << "the text job was not stored";
    EXPECT_TRUE(client.WaitForClose(20s));

    // The idle ones were taken too: each is greeted once it sends a command word.
    for (int i = 0; i < kIdle; i += 30) {
        SCOPED_TRACE(i);
        idle[i]->WriteInt(7);
        EXPECT_EQ(idle[i]->ReadUntilClose(20s), QByteArray("Ruvo Print Sevice Ready.\r\n"));
    }
    EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace settingstest
