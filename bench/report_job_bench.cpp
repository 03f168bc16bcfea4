// Benchmark: a 20-page report job through the print service to a CUPS queue, beside `lp`
// printing a PDF of the same 20 pages to the same queue.
//
//   build/bin/report_job_bench [rounds] [--queue NAME] [--pages N]
//
// Needs the CUPS test queues (source scripts/cups-test-env.sh && cups_test_env_start);
// the queue is RuvoPdf unless told another. Each round measures, one after the other on
// an idle queue (which goes first alternates):
//   report job: from the last byte of the job written to the form's print service (on
//               loopback) until CUPS reports the job completed; and until the service
//               closed the connection, its job handed to CUPS;
//   lp:         from starting `lp` with the PDF until CUPS reports that job completed;
//               and until `lp` ended, its job handed to CUPS.
// Prints every round, the medians of both and their ratio (report job / lp), the median
// of the rounds' differences, and where the report job's own time goes (load, printer
// list, drawing) measured in this process on the same document.

#include <cups/cups.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "bench/DeliveryList.h"
#include "bench/Median.h"
#include "platform/net/TcpServer.h"
#include "platform/report/Printers.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace report = ruvo::report;

namespace {

// The same pages as a PDF, drawn by the engine at 1200 dpi without CUPS.
bool WritePdf(const report::PreparedPages& doc, const QString& file) {
    QPdfWriter writer(file);
    writer.setResolution(1200);
    writer.setTitle(doc.ReportName);
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    writer.setPageLayout(a4);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    for (size_t i = 0; i < doc.Pages.size(); ++i) {
        if (i > 0) writer.newPage();
        report::RenderPage(painter, doc.Pages[i], writer.logicalDpiX(), writer.logicalDpiY());
    }
    return painter.end();
}

struct JobState {
    int id = 0;
    int state = 0;
};

// The newest job of that title (any state), through Get-Jobs from a job id on.
std::optional<JobState> FindJob(const QString& title, int fromId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", fromId);
    const char* wanted[] = {"job-id", "job-state", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response) return std::nullopt;
    std::optional<JobState> found;
    JobState job;
    QString name;
    auto flush = [&] {
        if (job.id > 0 && name == title) found = job;
        job = JobState{};
        name.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* n = ippGetName(a);
        if (!n) {
            flush();
            continue;
        }
        const QByteArray key(n);
        if (key == "job-id")
            job.id = ippGetInteger(a, 0);
        else if (key == "job-state")
            job.state = ippGetInteger(a, 0);
        else if (key == "job-name")
            name = QString::fromUtf8(ippGetString(a, 0, nullptr));
    }
    flush();
    ippDelete(response);
    return found;
}

// The next job id CUPS will give: one past the newest it knows.
int NextJobId() {
    int from = 1;
    for (;;) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", from);
        const char* wanted[] = {"job-id"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1,
                      nullptr, wanted);
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        int last = 0;
        int count = 0;
        for (ipp_attribute_t* a = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)
                                           : nullptr;
             a; a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            last = ippGetInteger(a, 0);
            ++count;
        }
        ippDelete(response);
        if (count < 500) return std::max(from, last + 1);
        from = last + 1;
    }
}

bool QueueIdle(const QString& queue) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0,
                               CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return n == 0;
}

// Milliseconds from `start` until the job of that title has completed; -1 at 5 minutes
// or when the job ended otherwise.
double WaitCompleted(const QElapsedTimer& start, const QString& title, int fromId) {
    while (start.elapsed() < 300000) {
        if (auto job = FindJob(title, fromId); job && job->state >= IPP_JSTATE_CANCELED) {
            const double ms = start.nsecsElapsed() / 1e6;
            return job->state == IPP_JSTATE_COMPLETED ? ms : -1;
        }
        QThread::usleep(2000);
    }
    return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sends one report job; the timer starts when its last byte has been written. `handedMs`
// is when the service closed the connection: it has then loaded, drawn and handed the
// job to CUPS.
bool SendJob(std::uint16_t port, const QByteArray& doc, QElapsedTimer& afterLastByte,
             double& handedMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    auto be = [](std::int32_t v) {
        const std::uint32_t n = htonl(static_cast<std::uint32_t>(v));
        return QByteArray(reinterpret_cast<const char*>(&n), 4);
    };
    const QByteArray request = be(2) + be(static_cast<std::int32_t>(doc.size())) + be(1) + doc;
    const bool ok = WriteAll(fd, request.constData(), static_cast<size_t>(request.size()));
    afterLastByte.start();
    ::shutdown(fd, SHUT_WR);
    char buf[64];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    handedMs = afterLastByte.nsecsElapsed() / 1e6;
    ::close(fd);
    return ok;
}

// Where the report job's own time goes, measured here on the same document: loading it,
// asking CUPS for its queues, drawing the pages at the printer's resolution.
void PrintBreakdown(const QString& queue, int pages, int rounds) {
    report::PreparedPages doc = bench::MakeDeliveryList(QStringLiteral("breakdown"), pages);
    QByteArray bytes;
    doc.SaveToStream(bytes);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(queue);
    const int resolution = std::max(72, printer.resolution());
    std::vector<double> load, lookup, draw;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        report::PreparedPages loaded;
        loaded.LoadFromStream(bytes);
        load.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const QStringList installed = report::InstalledPrinters();
        lookup.push_back(t.nsecsElapsed() / 1e6);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        t.restart();
        report::RenderPdf(loaded, 1, loaded.Count(), out, resolution, loaded.ReportName);
        draw.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf(
        "in this process, medians of %d: load %.1f ms, printer list %.1f ms, "
        "draw at %d dpi %.1f ms\n",
        rounds, bench::Median(load), bench::Median(lookup), resolution, bench::Median(draw));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rounds = 5;
    int pages = 20;
    QString queue = QStringLiteral("RuvoPdf");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--queue") && i + 1 < args.size())
            queue = args[++i];
        else if (args[i] == QLatin1String("--pages") && i + 1 < args.size())
            pages = args[++i].toInt();
        else
            rounds = std::max(1, args[i].toInt());
    }
    if (!report::FindPrinter(queue)) {
        std::cerr << "No CUPS queue " << queue.toStdString()
                  << ". Start the test printers: source scripts/cups-test-env.sh && "
                     "cups_test_env_start\n";
        return 1;
    }

    QTemporaryDir dir;
    ruvo::sys::OverrideExecutableFolder(dir.path());
    ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest& r) {
        std::cerr << "box: " << r.text.toStdString() << '\n';
        return ruvo::ui::Button::Ok;
    });
    TServer_Print_frm form;
    form.RzEdit2->setText(queue);
    form.IdTCPServer1->SetDefaultPort(0);
    form.IdTCPServer1->Start();
    const std::uint16_t port = form.IdTCPServer1->BoundPort();

    // The order alternates from round to round, so that neither road always meets the
    // scheduler just after the other.
    struct Round {
        double job = 0, lp = 0, jobHanded = 0, lpHanded = 0;
    };
    std::vector<Round> done;
    std::printf("%d pages to %s, %d rounds\n", pages, queue.toUtf8().constData(), rounds);
    std::printf("%6s %9s %14s %14s %11s %11s %8s\n", "round", "first", "report job ms", "lp ms",
                "job handed", "lp handed", "bytes");
    for (int round = 1; round <= rounds; ++round) {
        const QString stamp = QStringLiteral("%1-%2").arg(::getpid()).arg(round);
        const QString jobTitle = QStringLiteral("bench-job-") + stamp;
        const QString lpTitle = QStringLiteral("bench-lp-") + stamp;
        report::PreparedPages doc = bench::MakeDeliveryList(jobTitle, pages);
        QByteArray bytes;
        doc.SaveToStream(bytes);
        doc.ReportName = lpTitle;
        const QString pdf = dir.filePath(QStringLiteral("pages-%1.pdf").arg(round));
        if (!WritePdf(doc, pdf)) {
            std::cerr << "could not write " << pdf.toStdString() << '\n';
            return 1;
        }

        Round r;
        const auto runJob = [&] {
            for (int i = 0; i < 3000 && !QueueIdle(queue); ++i) QThread::msleep(100);
            const int from = NextJobId();
            QElapsedTimer timer;
            if (!SendJob(port, bytes, timer, r.jobHanded)) {
                std::cerr << "could not send the report job\n";
                return false;
            }
            r.job = WaitCompleted(timer, jobTitle, from);
            return true;
        };
        const auto runLp = [&] {
            for (int i = 0; i < 3000 && !QueueIdle(queue); ++i) QThread::msleep(100);
            const int from = NextJobId();
            QElapsedTimer timer;
            timer.start();
            QProcess lp;
            lp.start(QStringLiteral("lp"),
                     {QStringLiteral("-d"), queue, QStringLiteral("-t"), lpTitle, pdf});
            lp.waitForFinished(60000);
            r.lpHanded = timer.nsecsElapsed() / 1e6;
            r.lp = WaitCompleted(timer, lpTitle, from);
        };
        const bool jobFirst = round % 2 == 1;
        if (jobFirst) {
            if (!runJob()) return 1;
            runLp();
        } else {
            runLp();
            if (!runJob()) return 1;
        }

        std::printf("%6d %9s %14.1f %14.1f %11.1f %11.1f %8lld\n", round, jobFirst ? "job" : "lp",
                    r.job, r.lp, r.jobHanded, r.lpHanded, static_cast<long long>(bytes.size()));
        std::fflush(stdout);
        if (r.job < 0 || r.lp < 0) {
            std::cerr << "a job did not complete\n";
            return 1;
        }
        done.push_back(r);
    }
    const auto median = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : done) v.push_back(r.*field);
        return bench::Median(v);
    };
    std::vector<double> differences;
    for (const Round& r : done) differences.push_back(r.job - r.lp);
    const double job = median(&Round::job);
    const double lpMedian = median(&Round::lp);
    std::printf("median: report job %.1f ms, lp %.1f ms, ratio report job / lp = %.2f\n", job,
                lpMedian, lpMedian > 0 ? job / lpMedian : 0.0);
    std::printf("median of the rounds' differences (report job - lp): %.1f ms\n",
                bench::Median(differences));
    std::printf(
        "handed to CUPS after (median): report job %.1f ms (loaded, drawn, sent), "
        "lp %.1f ms (started, sent)\n",
        median(&Round::jobHanded), median(&Round::lpHanded));
    PrintBreakdown(queue, pages, std::max(rounds, 9));
    return 0;
}
