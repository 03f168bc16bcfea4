/*
 * Test helpers that find, wait on and inspect print jobs on the local CUPS scheduler, and read the
 * PDFs its test queues write. Jobs pages through the scheduler's job list over IPP, starting at
 * the id that FirstJobOfThisProcess records once, so Jobs, JobsWithTitle and WaitForJob see only
 * jobs made after that mark. EnvironmentReady sets the mark, so it must run before the first
 * print. Titles that Get-Jobs leaves out are fetched per job and kept in a cache shared across the
 * process. PDFs are found in per-queue folders under Base and read with pdftotext and pdfinfo, and
 * QueueLock serializes a queue across processes with flock.
 */
#include "tests/support/Cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>

namespace ruvo::test::cups {
namespace {

using Clock = std::chrono::steady_clock;

// Waits at most 60 seconds. ok is true only for a normal exit with code 0. Standard output is
// returned even on failure, so a program that fails to start gives an empty string and ok false.
QString Run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    if (ok) *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The terminal IPP job states are canceled (7), aborted (8) and completed (9); pending, held,
// processing and stopped all lie below canceled.
bool IsFinished(int state) {
    return state >= IPP_JSTATE_CANCELED;
}

}  // namespace

namespace {

// Get-Jobs from a job id on, through IPP: cupsd answers at most 500 finished jobs per
// request, oldest first, so a long history is read page by page.
std::vector<Job> GetJobs(int firstJobId, int limit) {
    // first-job-id and limit select one page of the scheduler's list, and which-jobs "all" keeps
    // finished jobs in it.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", firstJobId);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", limit);
    const char* wanted[] = {"job-id", "job-name", "job-state", "job-printer-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  wanted);
    // cupsDoRequest consumes the request. A null response yields an empty vector, which callers
    // cannot tell apart from having no jobs.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::vector<Job> out;
    if (!response) return out;
    Job job;
    // Only groups that carried a positive job-id are kept. The reset stops one job's attributes
    // from leaking into the next, and it drops the leading operation-attributes group, which has
    // no job-id.
    auto flush = [&] {
        if (job.id > 0) out.push_back(job);
        job = Job{};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name) {  // a separator between jobs
            flush();
            continue;
        }
        const QByteArray n(name);
        if (n == "job-id")
            job.id = ippGetInteger(a, 0);
        else if (n == "job-state")
            job.state = ippGetInteger(a, 0);
        else if (n == "job-name")
            job.title = QString::fromUtf8(ippGetString(a, 0, nullptr));
        else if (n == "job-printer-uri")
            job.queue = QString::fromUtf8(ippGetString(a, 0, nullptr)).section(u'/', -1);
    }
    // The last job's group is not followed by a separator, so it is flushed here.
    flush();
    ippDelete(response);
    return out;
}

// A page shorter than this is the last one, which ends every paging loop below.
constexpr int kPage = 500;

// A job's own attribute, read with Get-Job-Attributes (Get-Jobs leaves job-name out for
// finished jobs whose attributes the scheduler has unloaded).
QString JobName(int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost/jobs/%1").arg(jobId).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted[] = {"job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QString name;
    if (response) {
        // IPP_TAG_ZERO accepts any value tag. The name stays empty when the request fails or the
        // attribute is absent.
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_ZERO))
            name = QString::fromUtf8(ippGetString(a, 0, nullptr));
        ippDelete(response);
    }
    return name;
}

// A job's title never changes: each is asked for once.
QString CachedTitle(const Job& job) {
    // The cache is process-wide, and the lock lets concurrent callers share it.
    static std::mutex mutex;
    static std::map<int, QString> titles;
    std::lock_guard lock(mutex);
    // A title delivered by Get-Jobs overwrites the cached one and is returned without a request.
    if (!job.title.isEmpty()) return titles[job.id] = job.title;
    const auto it = titles.find(job.id);
    if (it != titles.end()) return it->second;
    const QString name = JobName(job.id);
    // Empty answers are not cached, so the job is asked again on the next call.
    if (!name.isEmpty()) titles[job.id] = name;
    return name;
}

// The first job id this process may have made: the scheduler's history is read once.
int FirstJobOfThisProcess() {
    // Static initialization runs this once. It pages from id 1 to the newest job and returns the
    // id after it. With jobs 1..1203, the pages are 1-500, 501-1000 and 1001-1203 (203 < 500),
    // giving 1204; an empty history gives 1. An empty page, including a failed request, ends the
    // scan.
    static const int first = [] {
        int from = 1;
        int last = 0;
        for (;;) {
            const std::vector<Job> page = GetJobs(from, kPage);
            if (page.empty()) break;
            last = page.back().id;
            if (static_cast<int>(page.size()) < kPage) break;
            from = last + 1;
        }
        return last + 1;
    }();
    return first;
}

}  // namespace

QString Base() {
    return QStringLiteral("/var/spool/ruvo-test");
}

QString OutputFolder(const QString& queue) {
    return Base() + u'/' + queue;
}

// LC_ALL=C keeps lpstat's message untranslated so the phrase match works. A timeout counts as not
// running.
bool SchedulerRunning() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("lpstat"), {QStringLiteral("-r")});
    if (!p.waitForFinished(20000)) return false;
    return p.readAllStandardOutput().contains("scheduler is running");
}

::testing::AssertionResult EnvironmentReady() {
    const bool running = SchedulerRunning();
    // The scan runs only when cupsd answers, and before the queue check, so the mark is taken even
    // when that check fails.
    if (running) FirstJobOfThisProcess();  // jobs from here on are this program's
    if (!running)
        return ::testing::AssertionFailure()
               << "cupsd is not running. Start the test printers first: "
                  "source scripts/cups-test-env.sh && cups_test_env_start";
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // Each destination name removes an exact, case-sensitive match; whatever remains is reported.
    QStringList missing{kPdfQueue, kPdf2Queue, kFileQueue};
    for (int i = 0; i < n; ++i) missing.removeAll(QString::fromUtf8(dests[i].name));
    cupsFreeDests(n, dests);
    if (!missing.isEmpty())
        return ::testing::AssertionFailure()
               << "cupsd runs without the test queues "
               << missing.join(QStringLiteral(", ")).toStdString()
               << "; run: source scripts/cups-test-env.sh && cups_test_env_start";
    return ::testing::AssertionSuccess();
}

// Process id, millisecond time and an atomic counter make titles distinct across processes, runs
// and calls in one process: prefix "copies", pid 4711 and counter 1 give "copies-4711-<ms>-1".
QString UniqueTitle(const QString& prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2-%3-%4")
        .arg(prefix)
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++counter);
}

// The queue match ignores case. Every kept job's title goes through the cache, because Get-Jobs
// can omit job-name.
std::vector<Job> Jobs(const QString& queue) {
    std::vector<Job> out;
    for (int from = FirstJobOfThisProcess();;) {
        const std::vector<Job> page = GetJobs(from, kPage);
        for (Job j : page) {
            if (!queue.isEmpty() && j.queue.compare(queue, Qt::CaseInsensitive) != 0) continue;
            j.title = CachedTitle(j);
            out.push_back(j);
        }
        if (static_cast<int>(page.size()) < kPage) break;
        from = page.back().id + 1;
    }
    return out;
}

std::vector<Job> JobsWithTitle(const QString& title) {
    std::vector<Job> out;
    for (const Job& j : Jobs())
        if (j.title == title) out.push_back(j);
    return out;
}

// The do-while checks at least once, even with a zero deadline, then polls every 100 ms. The first
// finished match in Get-Jobs order is returned; canceled and aborted count as finished, so callers
// check Completed().
std::optional<Job> WaitForJob(const QString& title, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    do {
        for (const Job& j : JobsWithTitle(title))
            if (IsFinished(j.state)) return j;
        QThread::msleep(100);
    } while (Clock::now() < end);
    return std::nullopt;
}

bool WaitUntilIdle(const QString& queue, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    do {
        cups_job_t* jobs = nullptr;
        const QByteArray name = queue.toUtf8();
        // Only active jobs are counted, and the list is freed at once because only the count
        // matters.
        const int n =
            cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(n, jobs);
        if (n == 0) return true;
        QThread::msleep(100);
    } while (Clock::now() < end);
    return false;
}

// Answers 1 when the request fails or no integer-tagged copies attribute comes back.
int JobCopies(int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost/jobs/%1").arg(jobId).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted[] = {"copies"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    int copies = 1;
    if (response) {
        if (ipp_attribute_t* a = ippFindAttribute(response, "copies", IPP_TAG_INTEGER))
            copies = ippGetInteger(a, 0);
        ippDelete(response);
    }
    return copies;
}

QStringList Pdfs(const QString& queue) {
    QStringList out;
    const QDir dir(OutputFolder(queue));
    // Regular files only, sorted by name. A missing folder gives an empty list.
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        out << f.absoluteFilePath();
    return out;
}

void ClearPdfs(const QString& queue) {
    // Removal failures are ignored.
    for (const QString& f : Pdfs(queue)) QFile::remove(f);
}

QString PdfOfJob(const Job& job) {
    // This queue has one shared out.pdf, so the file belongs to whichever job wrote last; callers
    // hold a QueueLock for that reason.
    if (job.queue.compare(kFileQueue, Qt::CaseInsensitive) == 0) {
        const QString out = OutputFolder(kFileQueue) + QStringLiteral("/out.pdf");
        return QFileInfo::exists(out) ? out : QString();
    }
    // cups-pdf puts "job_<id>" into the file name (its title part is mangled freely).
    const QRegularExpression mine(QStringLiteral("(^|[^0-9])job_%1([^0-9]|$)").arg(job.id));
    for (const QString& f : Pdfs(job.queue))
        if (mine.match(QFileInfo(f).fileName()).hasMatch()) return f;
    return {};
}

QString PdfText(const QString& path) {
    // "-" sends the text to standard output; failures are not reported and give whatever was
    // printed.
    return Run(QStringLiteral("pdftotext"),
               {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

int PdfPageCount(const QString& path) {
    bool ok = false;
    const QString info = Run(QStringLiteral("pdfinfo"), {path}, &ok);
    if (!ok) return -1;
    // (?m) lets ^ match the "Pages:" line anywhere in pdfinfo's output.
    const auto m = QRegularExpression(QStringLiteral("(?m)^Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QueueLock::QueueLock(const QString& queue) {
    QDir().mkpath(Base());
    const QByteArray path = (Base() + u'/' + queue + QStringLiteral(".lock")).toLocal8Bit();
    // O_CLOEXEC keeps processes started by the tests from inheriting the descriptor and with it
    // the lock. If open fails, fd_ stays -1 and Held() is false.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const auto end = Clock::now() + std::chrono::minutes(5);
    do {
        // Non-blocking attempts every 50 ms keep the wait bounded at five minutes. On timeout the
        // descriptor is closed and nothing is held.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        QThread::msleep(50);
    } while (Clock::now() < end);
    ::close(fd);
}

// Closing the descriptor releases the flock.
QueueLock::~QueueLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ruvo::test::cups
