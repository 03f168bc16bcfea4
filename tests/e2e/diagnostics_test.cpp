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
#include "tests/gui/SettingsFixture.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"

namespace settingstest {
namespace {

class DiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(exeDir_.isValid() && workDir_.isValid() && runtimeDir_.isValid());
        exe_ = exeDir_.filePath(QStringLiteral("ruvo-print-server"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUVO_EXECUTABLE), exe_)) << RUVO_EXECUTABLE;
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        if (HasFailure()) std::cerr << "program stderr:\n" << err_ << std::endl;
    }

    // Server on, on a free port, printing on the queue; started offscreen with the logging
    // rules given (none: the variable is unset) and waited for until it listens.
    void StartServing(const QString& printer, const QString& loggingRules) {
        port_ = FreePort();
        Sqlite(exeDir_.filePath(QStringLiteral("prn_srv_set1")),
               QString::fromUtf8(kSchema) +
                   QStringLiteral("INSERT INTO srv_seting VALUES (%1, '%2', 1);")
                       .arg(port_)
                       .arg(printer));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!loggingRules.isEmpty()) env.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(workDir_.path());
        process_.setProgram(exe_);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(30000));
        ASSERT_TRUE(WaitUntil([&] { return Listening(port_) || !Running(); }, 60s));
        ASSERT_TRUE(Running());
    }

    bool Running() { return process_.state() == QProcess::Running; }

    // Everything the program has written to stderr so far.
    const std::string& Stderr() {
        process_.waitForReadyRead(100);
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }

    QTemporaryDir exeDir_{ruvo::test::TempDirTemplate(QStringLiteral("diagnostics-exe"))};
    QTemporaryDir workDir_{ruvo::test::TempDirTemplate(QStringLiteral("diagnostics-work"))};
    QTemporaryDir runtimeDir_{ruvo::test::TempDirTemplate(QStringLiteral("diagnostics-run"))};
    QString exe_;
    std::uint16_t port_ = 0;
    QProcess process_;
    std::string err_;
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
        client.WriteInt(2);
        client.WriteInt(static_cast<std::int32_t>(document.size()));
        client.WriteInt(1);
        client.WriteBytes(document);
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
