/*
 * Sends an already rendered PDF to a CUPS queue as one print job, and throws ReportError when the
 * job can't be placed or kept. SubmitPdfJob first refuses a stopped queue, then creates the job
 * with its options and streams the PDF in fixed chunks as one document. Finally it reads the job's
 * state back from the scheduler. Once the job exists, every failure cancels it before throwing.
 * JobNameOf trims the title to an IPP name's byte limit without splitting a UTF-8 character.
 */
#include "platform/report/CupsSubmission.h"

#include <cups/cups.h>

#include <cstdlib>
#include <vector>

#include "platform/report/Report.h"

namespace ruvo::report::detail {
namespace {

// An IPP name (job-name, document-name) is at most 255 bytes: name(MAX).
constexpr qsizetype kMaxNameBytes = 255;
// Size of each read from the PDF device and of each write to the scheduler; one buffer of this
// size is reused for the whole document.
constexpr qint64 kChunk = 64 * 1024;

// Every failure in this file ends here, so callers see one message form naming the printer and the
// reason.
[[noreturn]] void Fail(const QString& printer, const QString& why) {
    throw ReportError(
        QStringLiteral("Printing on \"%1\" failed: %2").arg(printer, why).toStdString());
}

// Read right after the failing call, since the next CUPS call may replace the last error.
QString LastCupsError() {
    return QString::fromUtf8(cupsLastErrorString());
}

// Whether the queue is stopped (disabled). A stopped queue still takes jobs and keeps them
// until it is started again, so its jobs would be counted as printed while nothing prints.
bool QueueStopped(const QString& printer, const QByteArray& queue) {
    // A missing queue throws rather than returning false, so SubmitPdfJob never creates a job on a
    // queue that isn't there.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr);
    if (!dest) Fail(printer, QStringLiteral("no such queue (%1)").arg(LastCupsError()));
    // printer-state arrives as an option string holding the IPP enum's number; an absent option
    // counts as not stopped.
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const bool stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
    // Fail above throws only when dest is null, so there is nothing to free on that path.
    cupsFreeDests(1, dest);
    return stopped;
}

// What ReadJobState learned about a submitted job; the defaults mean nothing was learned.
struct JobState {
    int state = 0;  // ipp_jstate_t; 0 when the scheduler didn't say
    bool printerStopped = false;
};

// Asks the scheduler for one job's state and reasons with a Get-Job-Attributes request. A request
// that gets no response yields the default JobState, which SubmitPdfJob lets pass as printable.
JobState ReadJobState(int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    // The job is named by its URI on the local scheduler, using the id cupsCreateJob returned.
    const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted[] = {"job-state", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    JobState out;
    // cupsDoRequest frees the request itself, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response) return out;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        out.state = ippGetInteger(a, 0);
    // printer-stopped among the reasons means the job waits on a stopped printer even when its own
    // state is not stopped.
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i)
            if (qstrcmp(ippGetString(a, i, nullptr), "printer-stopped") == 0)
                out.printerStopped = true;
    }
    ippDelete(response);
    return out;
}

}  // namespace

// Cuts at the byte limit, then steps back over continuation bytes. Example: 254 ASCII bytes
// followed by a 3-byte character make 257 bytes; utf8[255] is that character's second byte, so cut
// steps back to 254 and the name is the 254 ASCII bytes.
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

// Throws ReportError on every failure. Returning means the scheduler took the whole document and
// the job was not found cancelled, aborted or held by a stopped printer. `pdf` is read from its
// start, whatever its current position.
void SubmitPdfJob(const QString& printer, const QString& title, const CupsJobOptions& options,
                  QIODevice& pdf) {
    const QByteArray queue = printer.toUtf8();
    const QByteArray name = JobNameOf(title);
    // Checked before the job is created, so a stopped queue leaves no job to cancel.
    if (QueueStopped(printer, queue)) Fail(printer, QStringLiteral("the queue is stopped"));

    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    // copies is always sent, so the queue's own default copy count never applies.
    count = cupsAddOption("copies", QByteArray::number(options.Copies).constData(), count,
                          &cupsOptions);
    if (options.Copies > 1) count = cupsAddOption("Collate", "True", count, &cupsOptions);
    if (!options.Media.isEmpty())
        count = cupsAddOption("media", options.Media.toUtf8().constData(), count, &cupsOptions);
    // One-sided is sent every time, whatever the queue's default.
    count = cupsAddOption("sides", "one-sided", count, &cupsOptions);
    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), name.constData(), count, cupsOptions);
    // The options are freed before any path that throws, so none can be left unfreed; a failed
    // create leaves no job to cancel.
    cupsFreeOptions(count, cupsOptions);
    if (job <= 0) Fail(printer, LastCupsError());

    // From here on the job exists: a failure cancels it, so that nothing of a job reported
    // as failed prints later.
    const auto cancelAndFail = [&](const QString& why) {
        // The cancel's result is not checked; Fail throws the original reason either way.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
        Fail(printer, why);
    };
    // The final 1 marks this as the job's last and only document.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), job, name.constData(),
                          CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE)
        cancelAndFail(LastCupsError());
    std::vector<char> chunk(kChunk);
    if (!pdf.seek(0)) cancelAndFail(QStringLiteral("the rendered document can't be read"));
    for (;;) {
        const qint64 got = pdf.read(chunk.data(), kChunk);
        // A read of 0 bytes is the end of the device.
        if (got == 0) break;
        if (got < 0 || cupsWriteRequestData(CUPS_HTTP_DEFAULT, chunk.data(),
                                            static_cast<size_t>(got)) != HTTP_STATUS_CONTINUE) {
            const QString why =
                got < 0 ? QStringLiteral("the rendered document can't be read") : LastCupsError();
            // The open document request is finished before the cancel is sent on the same
            // connection.
            cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData());
            cancelAndFail(why);
        }
    }
    // Any status above the successful range means the scheduler refused the document.
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        cancelAndFail(LastCupsError());

    // Accepted; the job's state says whether it can still print.
    const JobState state = ReadJobState(job);
    // A cancelled or aborted job has nothing left to cancel, so the failure is thrown directly.
    if (state.state == IPP_JSTATE_CANCELED || state.state == IPP_JSTATE_ABORTED)
        Fail(printer, QStringLiteral("the job ended without printing"));
    if (state.state == IPP_JSTATE_STOPPED || state.printerStopped)
        cancelAndFail(QStringLiteral("the queue is stopped"));
}

}  // namespace ruvo::report::detail
