// The program's diagnostics: quiet for ordinary work, and telling, once switched on through
// QT_LOGGING_RULES, why a connection ended that neither the window nor the sender hears of.
// The program is copied into a folder of its own, with its settings (server on, a free port,
// a CUPS test queue) written by the sqlite3 tool, started offscreen and talked to over
// loopback.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <string_view>

#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "tests/e2e/CopiedProgram.h"
#include "tests/gui/SettingsFixture.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"

namespace settingstest {
namespace {

class DiagnosticsTest : public CopiedProgramTest {
  protected:
    DiagnosticsTest() : CopiedProgramTest(QStringLiteral("diagnostics")) {}

    // Started with the logging rules given (none: the variable is unset).
    void StartServing(const QString& printer, const QString& loggingRules) {
        QProcessEnvironment env = Environment();
        if (!loggingRules.isEmpty()) env.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
        CopiedProgramTest::StartServing(printer, env);
    }
};

QByteArray OnePageReport(const QString& title) {
    ruvo::report::Report report;
    report.Name = title;
    ruvo::report::FontSpec font;
    font.Family = QStringLiteral("DejaVu Sans");
    font.SizePt = 12;
    ruvo::report::PageModel page = ruvo::report::PageModel::A4(10);
    page.Name = QStringLiteral("Page1");
    page.Add(ruvo::report::ReportObject::MakeMemo(QStringLiteral("Memo1"), title, {10, 10, 180, 9},
                                                  font));
    report.TemplatePages.push_back(page);
    if (!report.PrepareReport()) return {};
    QByteArray document;
    report.PreviewPages.SaveToStream(document);
    return document;
}

// A start, a greeting, a stored text job and a printed report job: nothing on stderr.
TEST_F(DiagnosticsTest, OrdinaryStartAndJobsWriteNothingToStderr) {
    namespace cups = ruvo::test::cups;
    ASSERT_TRUE(cups::EnvironmentReady());
    StartServing(QStringLiteral("RuvoPdf2"), {});

    {
        ruvo::test::LoopbackClient client(port_);
        client.WriteInt(0);
        EXPECT_EQ(client.ReadUntilClose(), QByteArray("Ruvo Print Sevice Ready.\r\n"));
    }
    {
        ruvo::test::LoopbackClient client(port_);
        client.WriteInt(1);
        client.WriteInt(5);
        client.WriteBytes(std::string_view("HELLO"));
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitForClose(10s));
    }
    const QString textFile = exeDir_.filePath(QStringLiteral("rp_127_0_0_1_txt0.tmp"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(textFile) == "HELLO"; }, 10s));

    const QString title = cups::UniqueTitle(QStringLiteral("diagnostics"));
    const QByteArray document = OnePageReport(title);
    ASSERT_FALSE(document.isEmpty());
    {
        ruvo::test::LoopbackClient client(port_);
        client.WriteReportJob(document);
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitForClose(60s));
    }
    const auto job = cups::WaitForJob(title, 120s);
    ASSERT_TRUE(job.has_value()) << "the report job was not printed";
    EXPECT_TRUE(job->Completed());

    // Whatever would have been written about these has been by now.
    WaitUntil([&] { return !Stderr().empty(); }, 1s);
    EXPECT_EQ(Stderr(), "");
    EXPECT_TRUE(Running());
}

// Switched on, the service says why a connection ended: here a text job whose sender
// closed before the announced length had arrived, which the window doesn't show.
TEST_F(DiagnosticsTest, SwitchedOnTheServiceTellsWhyAConnectionEnded) {
    StartServing(QString(), QStringLiteral("ruvo.*.debug=true"));
    {
        ruvo::test::LoopbackClient client(port_);
        client.WriteInt(1);
        client.WriteInt(100);
        client.WriteBytes(std::string_view("HELLO"));
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitForClose(10s));
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Stderr().find("ruvo.service: request ended the connection") != std::string::npos;
        },
        10s));
    EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace settingstest
