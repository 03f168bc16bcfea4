#pragma once

// The CUPS test printers for tests: the queues that scripts/cups-test-env.sh creates, the
// PDFs they write, and bounded waits on their jobs.
//
//   ASSERT_TRUE(cups::EnvironmentReady());          // fails (never skips) without cupsd
//   report.PreviewPages.ReportName = cups::UniqueTitle("copies");
//   ... print ...
//   auto job = cups::WaitForJob(title);              // completed, or nullopt at the deadline
//   QString pdf = cups::PdfOfJob(*job);
//   EXPECT_EQ(cups::PdfPageCount(pdf), 3);
//
// Test programs run in parallel and share the queues, so a test finds its own output by
// its job's title (the report's name, which the engine gives CUPS as the job title) and
// never clears a cups-pdf folder. RuvoFile writes every job into one file: hold a
// QueueLock on it from before the print until the file has been read.

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace ruvo::test::cups {

inline const QString kPdfQueue = QStringLiteral("RuvoPdf");    // cups-pdf, the CUPS default printer
inline const QString kPdf2Queue = QStringLiteral("RuvoPdf2");  // cups-pdf
inline const QString kFileQueue = QStringLiteral("RuvoFile");  // file: device, one out.pdf

// /var/spool/ruvo-test, and a queue's output folder beneath it.
QString Base();
QString OutputFolder(const QString& queue);

bool SchedulerRunning();
// Success when cupsd runs with every test queue; otherwise a failure that says how to
// start the environment.
::testing::AssertionResult EnvironmentReady();

// A job title no other test (or earlier run) uses: prefix, process id and a counter.
QString UniqueTitle(const QString& prefix);

struct Job {
    int id = 0;
    QString queue;
    QString title;
    int state = 0;  // ipp_jstate_t: 9 completed, 7 canceled, 8 aborted
    bool Completed() const { return state == 9; }
};

// The jobs made since this program first asked (EnvironmentReady() marks the start),
// finished ones included, of one queue or of all when queue is empty.
std::vector<Job> Jobs(const QString& queue = {});
std::vector<Job> JobsWithTitle(const QString& title);

// Waits until a job with that title exists and has finished (completed, canceled or
// aborted). nullopt when none has finished by the deadline.
std::optional<Job> WaitForJob(const QString& title,
                              std::chrono::milliseconds deadline = std::chrono::seconds(60));
// Waits until the queue has no job that is not completed; false at the deadline.
bool WaitUntilIdle(const QString& queue,
                   std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The copies CUPS was asked for in the job (its "copies" attribute, 1 when absent).
int JobCopies(int jobId);

// The PDF files of a queue's folder (full paths), and removing them all.
QStringList Pdfs(const QString& queue);
void ClearPdfs(const QString& queue);
// The PDF a finished job wrote: a cups-pdf queue names it after the job's id; RuvoFile
// always writes out.pdf. Empty when there is none.
QString PdfOfJob(const Job& job);

// pdftotext's text of a PDF (UTF-8) and pdfinfo's page count (-1 when unreadable).
QString PdfText(const QString& path);
int PdfPageCount(const QString& path);

// Exclusive use of a queue across the test programs (an flock on Base()/<queue>.lock),
// held while it lives. Waits at most five minutes for another holder; check Held().
class QueueLock final {
  public:
    explicit QueueLock(const QString& queue);
    bool Held() const { return fd_ >= 0; }
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace ruvo::test::cups
