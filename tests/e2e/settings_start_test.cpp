// The real program, copied into a folder of its own with a settings file written by the
// sqlite3 tool, serves jobs sent over loopback by this (separate) process as soon as it
// has started: the stored settings say "server on", on a free port, with a CUPS test
// queue as its printer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "tests/e2e/CopiedProgram.h"
#include "tests/gui/SettingsFixture.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"

namespace settingstest {
namespace {

class SettingsStartTest : public CopiedProgramTest {
  protected:
    SettingsStartTest() : CopiedProgramTest(QStringLiteral("settings-start")) {}
};

// The first start creates the settings file beside the executable, not in the working
// directory, and serves nothing (the server is off by design).
TEST_F(SettingsStartTest, FirstStartCreatesTheSettingsBesideTheExecutable) {
    StartProgram();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QFile::exists(settings_) &&
                   SqliteSucceeds(settings_, QStringLiteral("SELECT 1 FROM printer, srv_seting"));
        },
        30s));
    EXPECT_TRUE(Running());
    EXPECT_FALSE(QFile::exists(workDir_.filePath(QStringLiteral("prn_srv_set1"))));
    EXPECT_EQ(Sqlite(settings_, "SELECT count(*) FROM printer") +
                  Sqlite(settings_, "SELECT count(*) FROM srv_seting"),
              "00");
}

// Stored "server on": the program listens at once and stores a text job beside itself.
TEST_F(SettingsStartTest, StoredServerOnServesATextJobAtOnce) {
    const std::uint16_t port = FreePort();
    // The stored port in hexadecimal-free decimal; the printer a CUPS test queue, in
    // other letter case than its name.
    Sqlite(settings_,
           QString::fromUtf8(kSchema) +
               QStringLiteral("INSERT INTO srv_seting VALUES (%1, 'ruvopdf2', 1);").arg(port));
    StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return Listening(port) || !Running(); }, 60s));
    ASSERT_TRUE(Running());

    const QByteArray payload = QByteArray("text job from another process\r\n\x00\x01\xff", 35);
    {
        ruvo::test::LoopbackClient client(port);
        client.WriteInt(1);
        client.WriteInt(static_cast<std::int32_t>(payload.size()));
        client.WriteBytes(payload);
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitForClose(30s));
    }
    const QString job = exeDir_.filePath(QStringLiteral("rp_127_0_0_1_txt0.tmp"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(job) == payload; }, 30s))
        << ReadFile(job).toStdString();
    EXPECT_FALSE(QFile::exists(workDir_.filePath(QStringLiteral("rp_127_0_0_1_txt0.tmp"))));
    EXPECT_TRUE(Running());
}

// A report job sent by another process is printed on the printer the settings name (a CUPS
// test queue, stored in other letter case than its name), and a text job on the same
// connection is stored beside the executable.
TEST_F(SettingsStartTest, StoredServerOnPrintsAReportJobOnTheStoredPrinter) {
    namespace cups = ruvo::test::cups;
    ASSERT_TRUE(cups::EnvironmentReady());
    const std::uint16_t port = FreePort();
    Sqlite(settings_,
           QString::fromUtf8(kSchema) +
               QStringLiteral("INSERT INTO srv_seting VALUES (%1, 'ruvopdf2', 1);").arg(port));
    StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return Listening(port) || !Running(); }, 60s));
    ASSERT_TRUE(Running());

    // The sending side's document: a one-page report prepared by the report engine.
    const QString title = cups::UniqueTitle(QStringLiteral("settings-start"));
    const QString text = QStringLiteral("Printed from stored settings %1").arg(title);
    ruvo::report::Report report;
    report.Name = title;
    ruvo::report::PageModel page = ruvo::report::PageModel::A4(10);
    page.Name = QStringLiteral("Page1");
    ruvo::report::FontSpec font;
    font.Family = QStringLiteral("DejaVu Sans");
    font.SizePt = 12;
    page.Add(ruvo::report::ReportObject::MakeMemo(QStringLiteral("Memo1"), text, {10, 10, 180, 10},
                                                  font));
    report.TemplatePages.push_back(page);
    ASSERT_TRUE(report.PrepareReport());
    QByteArray document;
    report.PreviewPages.SaveToStream(document);
    const QByteArray textJob("and a text job after it");
    {
        ruvo::test::LoopbackClient client(port);
        client.WriteReportJob(document);
        client.WriteInt(1);
        client.WriteInt(static_cast<std::int32_t>(textJob.size()));
        client.WriteBytes(textJob);
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitForClose(60s));
    }

    const auto job = cups::WaitForJob(title, 120s);
    ASSERT_TRUE(job.has_value()) << "no print job titled " << title.toStdString();
    EXPECT_TRUE(job->Completed());
    EXPECT_EQ(job->queue, cups::kPdf2Queue) << "the stored printer, not the default one";
    const QString pdf = cups::PdfOfJob(*job);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(cups::PdfPageCount(pdf), 1);
    EXPECT_TRUE(cups::PdfText(pdf).simplified().contains(text)) << cups::PdfText(pdf).toStdString();

    const QString stored = exeDir_.filePath(QStringLiteral("rp_127_0_0_1_txt0.tmp"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(stored) == textJob; }, 30s));
    EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace settingstest
