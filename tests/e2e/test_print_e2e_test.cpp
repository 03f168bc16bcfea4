// End to end: this process's form sends the test print to a second instance of the real
// program on loopback, which prints it on a CUPS test queue.
//
// The receiving instance is the built executable copied into a folder of its own, beside
// a settings file written with the sqlite3 tool: server on, a free loopback port, and the
// second PDF queue as its printer. The sending side is the main form of this test process,
// its address box on loopback before anything is sent; the Test button runs the print.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <iostream>

#include "platform/report/Report.h"
#include "platform/ui/SpinEdit.h"
#include "tests/gui/SendFixture.h"
#include "tests/gui/SettingsFixture.h"
#include "tests/support/Cups.h"

namespace {

namespace cups = ruvo::test::cups;
using namespace std::chrono_literals;

class TestPrintE2e : public sendtest::FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cups::EnvironmentReady());
        ASSERT_TRUE(exeDir_.isValid() && workDir_.isValid() && runtimeDir_.isValid());
        exe_ = exeDir_.filePath(QStringLiteral("ruvo-print-server"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUVO_EXECUTABLE), exe_)) << RUVO_EXECUTABLE;
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
    }

    void TearDown() override {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(10000)) {
                server_.kill();
                server_.waitForFinished(10000);
            }
        }
        if (HasFailure())
            std::cerr << "receiving instance's output:\n"
                      << server_.readAllStandardError().toStdString() << std::endl;
        FormFixture::TearDown();
    }

    // The receiving instance: server on at port, printing on printer. Waits until it
    // listens.
    void StartReceiver(std::uint16_t port, const QString& printer) {
        settingstest::Sqlite(exeDir_.filePath(QStringLiteral("prn_srv_set1")),
                             QString::fromUtf8(settingstest::kSchema) +
                                 QStringLiteral("INSERT INTO srv_seting VALUES (%1, '%2', 1);")
                                     .arg(port)
                                     .arg(printer));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A runtime folder of its own, so no other instance counts as an earlier one.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
        server_.setProcessEnvironment(env);
        server_.setWorkingDirectory(workDir_.path());
        server_.setProgram(exe_);
        server_.start();
        ASSERT_TRUE(server_.waitForStarted(30000));
        ASSERT_TRUE(settingstest::WaitUntil(
            [&] { return settingstest::Listening(port) || server_.state() != QProcess::Running; },
            60s));
        ASSERT_EQ(server_.state(), QProcess::Running);
    }

    QTemporaryDir exeDir_;
    QTemporaryDir workDir_;
    QTemporaryDir runtimeDir_;
    QString exe_;
    QProcess server_;
};

TEST_F(TestPrintE2e, TestPrintFromOneInstancePrintsOnAnother) {
    const std::uint16_t port = settingstest::FreePort();
    ASSERT_NE(port, 0);
    StartReceiver(port, cups::kPdf2Queue);
    if (HasFatalFailure()) return;

    // The job's title (the report's name travels in the document) finds our PDF.
    const QString title = cups::UniqueTitle(QStringLiteral("e2e-test-print"));
    form->frxReport2->Name = title;
    form->RzEdit1->setText(QStringLiteral("127.0.0.1"));
    form->RzEdit4->setText(QString::number(port));
    form->RzCheckBox2->setChecked(true);
    form->RzSpinEdit1->setValue(1);
    form->RzBitBtn4->click();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    EXPECT_FALSE(form->ErrorFlag);

    const auto job = cups::WaitForJob(title, 120s);
    ASSERT_TRUE(job.has_value()) << "no job titled " << title.toStdString();
    EXPECT_TRUE(job->Completed());
    EXPECT_EQ(job->queue.compare(cups::kPdf2Queue, Qt::CaseInsensitive), 0)
        << job->queue.toStdString();
    EXPECT_EQ(cups::JobsWithTitle(title).size(), 1u);

    const QString pdf = cups::PdfOfJob(*job);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(cups::PdfPageCount(pdf), 1);
    const QString text = cups::PdfText(pdf).simplified();
    const QDateTime prepared = form->frxReport2->PreparedAt;
    // Prepared just now: today's date (yesterday's only across midnight).
    EXPECT_LE(prepared.date().daysTo(QDate::currentDate()), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Test Print Ruvo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(ruvo::report::FormatDate(prepared.date()))) << text.toStdString();
    EXPECT_TRUE(text.contains(ruvo::report::FormatTime(prepared.time()))) << text.toStdString();
    EXPECT_EQ(server_.state(), QProcess::Running);
}

}  // namespace
