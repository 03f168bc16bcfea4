#include "platform/report/Printing.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPrinter>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/report/Log.h"
#include "platform/report/Printers.h"
#include "platform/report/Renderer.h"
#include "platform/system/Descriptor.h"

namespace ruvo::report {
namespace {

// Prints come from connection threads and from the main thread at once. One print at a
// time renders, hands its job to CUPS and reads CUPS's answer; the dialog and the error
// box installed from outside have a lock of their own, held only for a moment, so that
// reading them never waits for a print.
std::mutex g_printMutex;
std::mutex g_hookMutex;
PrintDialogAnswerer g_answerer;
PrintDialog g_dialog;
NoPrinterNotifier g_noPrinterNotifier;

bool OnMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// On the main thread.
void TellNoPrinter() {
    NoPrinterNotifier notifier;
    {
        std::lock_guard lock(g_hookMutex);
        notifier = g_noPrinterNotifier;
    }
    if (notifier) notifier(NoPrinterMessage());
}

// On the main thread (the local road) the box is shown at once, one per print. From a
// connection thread it goes to the main thread and is not awaited: a connection thread
// must never wait for the main thread (a stop of the service joins it from there).
// Callers hold no engine lock here, so a box's event loop can't stall other prints.
void ReportNoPrinter() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (OnMainThread()) {
        TellNoPrinter();
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { TellNoPrinter(); }, Qt::QueuedConnection);
}

std::optional<DialogChoice> AskDialog(const QString& current, int copies, int pageCount) {
    PrintDialogAnswerer answerer;
    PrintDialog dialog;
    {
        std::lock_guard lock(g_hookMutex);
        answerer = g_answerer;
        dialog = g_dialog;
    }
    if (answerer) return answerer(current);
    if (!OnMainThread())
        throw ReportError("The print dialog can only be shown on the main thread.");
    if (!dialog) throw ReportError("No print dialog is installed.");
    return dialog(PrintDialogRequest{current, copies, pageCount});
}

// g_printMutex held. The resolution a print on that printer is drawn at: a QPrinter's high
// resolution for it. Learning it reads the printer's driver description (tens of
// milliseconds), so each printer is asked once per process.
int PrinterResolution(const QString& printerName) {
    static std::map<QString, int> known;
    const auto it = known.find(printerName);
    if (it != known.end()) return it->second;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(printerName);
    const int resolution = std::max(72, printer.resolution());
    known.emplace(printerName, resolution);
    return resolution;
}

// g_printMutex held. The pages are drawn into a PDF at the printer's resolution (so every
// position lands where a QPrinter would put it) and handed to CUPS as one job. They are
// drawn into a pipe whose other end a thread of this print reads and sends to CUPS as it
// comes: making the job and sending it overlap the drawing, and the drawn document is
// kept neither in memory (a long report with pictures can be large) nor in the temporary
// folder (which may be full).
bool Render(const PreparedPages& pages, const QString& printerName, int copies, int fromPage,
            int toPage, const QString& title) {
    const int count = pages.Count();
    const int from = fromPage > 0 ? std::clamp(fromPage, 1, count) : 1;
    const int to = toPage > 0 ? std::clamp(toPage, 1, count) : count;
    if (count == 0 || from > to) return false;

    detail::CupsJobOptions options;
    options.Copies = std::max(1, copies);
    options.Media = PaperLayout(pages.Pages[from - 1]).pageSize().key();
    const int resolution = PrinterResolution(printerName);

    // The pipe's ends are closed by their owners, after the QFiles are done with them,
    // not by QFile: what Qt's library closes is out of sight of the tools that check our
    // threads, and a number reused unseen would look like a race to them.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ReportError(QStringLiteral("Printing on \"%1\" could not start: %2.")
                              .arg(printerName, QString::fromLocal8Bit(std::strerror(errno)))
                              .toStdString());
    sys::UniqueFd readEnd(ends[0]);
    sys::UniqueFd writeEnd(ends[1]);
    QFile drawn;
    QFile sent;
    if (!drawn.open(writeEnd.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) ||
        !sent.open(readEnd.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                   QFileDevice::DontCloseHandle))
        throw ReportError(
            QStringLiteral("Printing on \"%1\" could not start.").arg(printerName).toStdString());
    const auto endDrawing = [&] {
        drawn.close();
        writeEnd.reset();
    };

    // Set before the drawing's end of the pipe is closed: the sender reads it once it has
    // read everything, and hands the document over only if the drawing finished.
    std::atomic<bool> whole{false};
    std::exception_ptr refused;
    std::thread sender([&] {
        try {
            detail::SubmitPdfJob(printerName, title, options, sent, [&] { return whole.load(); });
        } catch (...) {
            refused = std::current_exception();
        }
        // Whatever CUPS said, the drawing writes on until it ends.
        char rest[4096];
        while (sent.read(rest, sizeof rest) > 0) {
        }
    });
    PdfResult result = PdfResult::NotStarted;
    try {
        result = RenderPdf(pages, from, to, drawn, resolution, title);
    } catch (...) {
        endDrawing();
        sender.join();
        throw;
    }
    whole = result == PdfResult::Written && drawn.flush();
    endDrawing();
    sender.join();
    if (result == PdfResult::NotStarted)
        throw ReportError(
            QStringLiteral("Printing on \"%1\" could not start.").arg(printerName).toStdString());
    if (!whole)
        throw ReportError(
            QStringLiteral("Printing on \"%1\" failed.").arg(printerName).toStdString());
    if (refused) std::rethrow_exception(refused);
    return true;
}

}  // namespace

void SetReportPrintDialogAnswerer(PrintDialogAnswerer answerer) {
    std::lock_guard lock(g_hookMutex);
    g_answerer = std::move(answerer);
}

void SetReportPrintDialog(PrintDialog dialog) {
    std::lock_guard lock(g_hookMutex);
    g_dialog = std::move(dialog);
}

void SetReportNoPrinterNotifier(NoPrinterNotifier notifier) {
    std::lock_guard lock(g_hookMutex);
    g_noPrinterNotifier = std::move(notifier);
}

// Here rather than beside the rest of Report: what only loads or renders documents links
// no printing.
bool Report::Print() {
    QString title = PreviewPages.ReportName.isEmpty() ? Name : PreviewPages.ReportName;
    if (title.isEmpty()) title = QStringLiteral("Report");
    return detail::PrintPages(PreviewPages, printOptions, title);
}

namespace detail {
namespace {

// An IPP name (job-name, document-name) is at most 255 bytes: name(MAX).
constexpr qsizetype kMaxNameBytes = 255;
constexpr qint64 kChunk = 64 * 1024;

[[noreturn]] void Fail(const QString& printer, const QString& why) {
    qCDebug(lcReport, "print on %s refused: %s", qUtf8Printable(printer), qUtf8Printable(why));
    throw ReportError(
        QStringLiteral("Printing on \"%1\" failed: %2").arg(printer, why).toStdString());
}

QString LastCupsError() {
    return QString::fromUtf8(cupsLastErrorString());
}

// Whether the queue is stopped (disabled). A stopped queue still takes jobs and keeps them
// until it is started again, so its jobs would be counted as printed while nothing prints.
bool QueueStopped(http_t* http, const QString& printer, const QByteArray& queue) {
    cups_dest_t* dest = cupsGetNamedDest(http, queue.constData(), nullptr);
    if (!dest) Fail(printer, QStringLiteral("no such queue (%1)").arg(LastCupsError()));
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const bool stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
    cupsFreeDests(1, dest);
    return stopped;
}

struct JobState {
    int state = 0;  // ipp_jstate_t; 0 when the scheduler didn't say
    bool printerStopped = false;
};

JobState ReadJobState(http_t* http, int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted[] = {"job-state", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    JobState out;
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (!response) return out;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        out.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i)
            if (qstrcmp(ippGetString(a, i, nullptr), "printer-stopped") == 0)
                out.printerStopped = true;
    }
    ippDelete(response);
    return out;
}

}  // namespace

QByteArray JobNameOf(const QString& title) {
    QByteArray utf8 = title.toUtf8();
    if (utf8.size() <= kMaxNameBytes) return utf8;
    // utf8[cut] is the first byte left out: while it continues a character, that whole
    // character is left out.
    qsizetype cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80) --cut;
    utf8.truncate(cut);
    return utf8;
}

void SubmitPdfJob(const QString& printer, const QString& title, const CupsJobOptions& options,
                  QIODevice& pdf, const std::function<bool()>& whole) {
    const QByteArray queue = printer.toUtf8();
    const QByteArray name = JobNameOf(title);
    // A connection of this job's own: a document that can't be finished is abandoned by
    // closing it in the middle of the document, so the scheduler never gets a cut one.
    std::unique_ptr<http_t, void (*)(http_t*)> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                     nullptr),
        httpClose);
    if (!http) Fail(printer, QStringLiteral("CUPS can't be reached (%1)").arg(LastCupsError()));
    if (QueueStopped(http.get(), printer, queue))
        Fail(printer, QStringLiteral("the queue is stopped"));

    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    count = cupsAddOption("copies", QByteArray::number(options.Copies).constData(), count,
                          &cupsOptions);
    if (options.Copies > 1) count = cupsAddOption("Collate", "True", count, &cupsOptions);
    if (!options.Media.isEmpty())
        count = cupsAddOption("media", options.Media.toUtf8().constData(), count, &cupsOptions);
    count = cupsAddOption("sides", "one-sided", count, &cupsOptions);
    const int job =
        cupsCreateJob(http.get(), queue.constData(), name.constData(), count, cupsOptions);
    cupsFreeOptions(count, cupsOptions);
    if (job <= 0) Fail(printer, LastCupsError());

    // From here on the job exists: a failure cancels it, so that nothing of a job reported
    // as failed prints later.
    const auto cancelAndFail = [&](const QString& why) {
        http.reset();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
        Fail(printer, why);
    };
    if (cupsStartDocument(http.get(), queue.constData(), job, name.constData(), CUPS_FORMAT_PDF,
                          1) != HTTP_STATUS_CONTINUE)
        cancelAndFail(LastCupsError());
    std::vector<char> chunk(kChunk);
    if (!pdf.isSequential() && !pdf.seek(0))
        cancelAndFail(QStringLiteral("the rendered document can't be read"));
    for (;;) {
        const qint64 got = pdf.read(chunk.data(), kChunk);
        if (got == 0) break;
        if (got < 0) cancelAndFail(QStringLiteral("the rendered document can't be read"));
        if (cupsWriteRequestData(http.get(), chunk.data(), static_cast<size_t>(got)) !=
            HTTP_STATUS_CONTINUE)
            cancelAndFail(LastCupsError());
    }
    if (whole && !whole()) cancelAndFail(QStringLiteral("the pages could not be drawn"));
    if (cupsFinishDocument(http.get(), queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        cancelAndFail(LastCupsError());

    // Accepted; the job's state says whether it can still print.
    const JobState state = ReadJobState(http.get(), job);
    if (state.state == IPP_JSTATE_CANCELED || state.state == IPP_JSTATE_ABORTED ||
        state.state == IPP_JSTATE_STOPPED || state.printerStopped)
        qCDebug(lcReport, "job %d on %s is in state %d%s", job, queue.constData(), state.state,
                state.printerStopped ? " (printer-stopped)" : "");
    if (state.state == IPP_JSTATE_CANCELED || state.state == IPP_JSTATE_ABORTED)
        Fail(printer, QStringLiteral("the job ended without printing"));
    if (state.state == IPP_JSTATE_STOPPED || state.printerStopped)
        cancelAndFail(QStringLiteral("the queue is stopped"));
}

bool PrintPages(const PreparedPages& pages, const PrintOptions& options, const QString& jobTitle) {
    int copies = std::max(1, options.Copies);
    int from = 0;
    int to = 0;
    QString printerName = options.Printer;

    if (options.ShowDialog) {
        // The dialog is modal and runs the main thread's event loop: no lock is held
        // while it is open, so received jobs keep printing meanwhile.
        const Destinations installed = ReadDestinations();
        if (installed.Names.isEmpty()) {
            ReportNoPrinter();
            return false;
        }
        const auto choice =
            AskDialog(ResolvePrinter(installed, options.Printer), copies, pages.Count());
        if (!choice) return false;
        printerName = choice->Printer;
        copies = std::max(1, choice->Copies);
        from = choice->FromPage;
        to = choice->ToPage;
    }

    {
        std::lock_guard printLock(g_printMutex);
        const Destinations installed = ReadDestinations();
        if (!installed.Names.isEmpty()) {
            const QString target = ResolvePrinter(installed, printerName);
            return Render(pages, target, copies, from, to, jobTitle);
        }
    }
    ReportNoPrinter();
    return false;
}

}  // namespace detail
}  // namespace ruvo::report
