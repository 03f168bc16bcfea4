// The print service under load, beside a baseline measured in the same run.
//
//   service_bench serve DIR [--printer NAME]
//       The main form in this process, hidden, its folder DIR, its service switched on
//       through the window (port box "0": a port the system chooses). Prints "PORT p", then
//       answers commands on stdin, one a line:
//         stat   "STAT count C rss KB hwm KB vsz KB threads T fds F connections N"
//         peak   starts a new peak (VmHWM) of this process; "OK"
//         stop   switches the service off through the window;
//                "STOPPED seconds S threads T fds F connections N"
//       The end of stdin ends the process. Driven by bench/text_ingest.sh and by the modes
//       below.
//   service_bench plain
//       The baseline: the least a thread-per-connection server does, on 127.0.0.1. A
//       thread per connection reads into a small stack buffer and drops the bytes; a stop
//       shuts every connection down and joins every thread. Same commands as serve.
//   service_bench connections [N]
//       N (1000) idle connections held at once by the service and by the baseline: memory
//       per connection from VmRSS, then a stop: time until every thread is joined.
//   service_bench reports [JOBS] [SENDERS] [QUEUE]
//       JOBS (50) one-page report jobs from SENDERS (8) parallel senders to the service,
//       which prints them on the CUPS queue QUEUE (RuvoPdf2 of scripts/cups-test-env.sh):
//       jobs per second from the first send until CUPS has completed every job, beside the
//       same documents printed straight through the report engine from as many threads.
//
// Everything stays on 127.0.0.1.

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSocket.h"
#include "platform/net/TcpServer.h"
#include "platform/report/Report.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace {

using bench::BigEndian;
using bench::Connect;
using bench::SendAll;

using Clock = std::chrono::steady_clock;

// Wall time on the steady clock since `since`, as fractional seconds; it times the connect phase,
// the stop and each report run.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ------------------------------------------------------------------ this process

long StatusKb(const char* key) {
    // Reads the Linux status file of this process; the value after the key is in kB for the Vm
    // lines and is a plain count for "Threads", which goes through the same path.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        // rfind(prefix, 0) == 0 is a starts-with test, and the colon in the prefix keeps "VmRSS"
        // from matching a longer key. atol skips the padding and stops at " kB", so "VmRSS:
        // 12345 kB" gives 12345. A key that is not found, or a file that cannot be opened, gives
        // -1.
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

int FdCount() {
    // Each open descriptor is a symlink in /proc/self/fd. QDir::System keeps the ones whose
    // targets, such as sockets and pipes, do not resolve to files.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

// Held connections need descriptors beyond the usual soft limit of 1024.
void RaiseDescriptorLimit() {
    // The soft limit is raised to the hard limit only when it is lower. A failed getrlimit or
    // setrlimit is ignored and leaves the limit as it was.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The stat line of a server process: its count, memory, threads, descriptors, connections.
std::string StatLine(long count, std::size_t connections) {
    // The line is pairs of one word key and one token value after the kind word, which is the
    // shape ServerProcess::Ask splits it into.
    std::ostringstream out;
    out << "STAT count " << count << " rss " << StatusKb("VmRSS") << " hwm " << StatusKb("VmHWM")
        << " vsz " << StatusKb("VmSize") << " threads " << StatusKb("Threads") << " fds "
        << FdCount() << " connections " << connections;
    return out.str();
}

// Reads commands from stdin on the main thread's event loop.
class CommandReader {
  public:
    // The notifier watches descriptor 0 on the thread that runs the event loop. The lambda
    // captures `this`, so the reader must outlive QApplication::exec, as it does in Serve and
    // ServePlain.
    explicit CommandReader(std::function<void(const std::string&)> onLine)
        : onLine_(std::move(onLine)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
    }

  private:
    void Read() {
        char buffer[256];
        // One read may bring part of a line or several lines, up to 256 bytes.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error disables the notifier so it stops firing on the closed
        // descriptor, then quits the event loop. This is how closing the child's stdin ends a
        // serve or plain process.
        if (n <= 0) {
            notifier_.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        // Only complete lines are handed on; the rest waits in pending_. For example, reading
        // "stat\npe" runs "stat" and keeps "pe" until a later read brings "ak\n".
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            onLine_(line);
        }
    }
    // Called once per complete line, without its newline.
    std::function<void(const std::string&)> onLine_;
    QSocketNotifier notifier_;
    // Bytes after the last newline seen so far.
    std::string pending_;
};

// ------------------------------------------------------------------ serve: the form

int Serve(const QString& folder, const QString& printer) {
    // The folder is overridden before the form is built. The answerer is installed before it as
    // well, so no box can go unanswered.
    ruvo::sys::OverrideExecutableFolder(folder);
    // Counts every message box answered; any box at all makes the exit code 1.
    std::atomic<int> boxes{0};
    ruvo::ui::SetAnswerer([&](const ruvo::ui::MessageRequest& r) {
        ++boxes;
        std::cerr << "box: " << r.text.toStdString() << std::endl;
        return ruvo::ui::Button::Ok;
    });
    auto form = std::make_unique<TServer_Print_frm>();
    form->RzEdit2->setText(printer);
    form->RzEdit3->setText(QStringLiteral("0"));
    form->RzCheckBox1->setChecked(true);
    // The failure line does not start with "PORT", so the parent's ServerProcess constructor
    // throws with it.
    if (!form->IdTCPServer1->Active()) {
        std::cout << "FAILED to start the service" << std::endl;
        return 1;
    }
    // This must be the first line on stdout, because the parent waits for it before it sends
    // anything. std::endl flushes, and stdout is a pipe.
    std::cout << "PORT " << form->IdTCPServer1->BoundPort() << std::endl;

    CommandReader commands([&](const std::string& line) {
        if (line == "stat") {
            std::cout << StatLine(form->PrintCount.load(), form->IdTCPServer1->ConnectionCount())
                      << std::endl;
        } else if (line == "peak") {
            // Writing "5" to clear_refs is the Linux way to reset the peak resident size (VmHWM)
            // to the current size.
            std::ofstream("/proc/self/clear_refs") << "5";
            std::cout << "OK" << std::endl;
        } else if (line == "stop") {
            // The time covers only unchecking the box, that is, switching the service off through
            // the window.
            const auto start = Clock::now();
            form->RzCheckBox1->setChecked(false);
            const double seconds = Seconds(start);
            std::cout << "STOPPED seconds " << seconds << " threads " << StatusKb("Threads")
                      << " fds " << FdCount() << " connections "
                      << form->IdTCPServer1->ConnectionCount() << std::endl;
        } else {
            // Unknown commands still get exactly one answer line, so the asker never waits out its
            // timeout.
            std::cout << "UNKNOWN " << line << std::endl;
        }
    });
    // exec returns once stdin ends.
    const int rc = QApplication::exec();
    // The form is destroyed before the box count is read, so boxes raised while it shuts down
    // count too.
    form.reset();
    return rc == 0 && boxes.load() == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ plain: the baseline

class PlainServer {
  public:
    // A listener below zero throws. In plain mode main catches the exception and exits with code
    // 2.
    PlainServer() {
        listener_ = bench::Listen(port_);
        if (listener_ < 0) throw std::runtime_error("plain server: no listener");
        // The acceptor thread starts only once listener_ is valid.
        acceptor_ = std::thread([this] { Accept(); });
    }
    // Stop returns at once when listener_ is already -1, so an explicit stop followed by
    // destruction stops only once.
    ~PlainServer() { Stop(); }

    std::uint16_t Port() const { return port_; }
    std::size_t Connections() {
        // live_ is changed by the connection threads, so reading it takes the mutex.
        std::lock_guard lock(mutex_);
        return live_;
    }

    void Stop() {
        // Shutting the listener down makes the blocked accept4 fail with an error that Accept does
        // not retry, so the acceptor ends and the join can return.
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        listener_ = -1;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // Shutting each connection down makes its blocked recv return, so its thread can
            // finish.
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
            // The threads are taken out under the lock but joined outside it. Each thread locks
            // mutex_ to decrement live_, so joining while holding the lock would deadlock.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        // Descriptors are closed only after every thread is joined, so no number is reused while a
        // thread still reads from it.
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }

  private:
    void Accept() {
        for (;;) {
            // SOCK_CLOEXEC keeps accepted sockets out of any child process.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // An interrupted call or a connection aborted before acceptance is retried; any
                // other error ends the acceptor.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // The descriptor, the count and the thread are added under one lock, so Stop sees
            // every accepted connection with its thread.
            std::lock_guard lock(mutex_);
            fds_.push_back(fd);
            ++live_;
            threads_.emplace_back([this, fd] {
                // The baseline's small stack buffer: bytes are read and dropped until the peer
                // closes or Stop shuts the socket down.
                char buffer[4096];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                std::lock_guard l(mutex_);
                --live_;
            });
        }
    }

    // Listening socket, -1 before construction succeeds and after Stop.
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    // Every accepted descriptor, kept even after its connection ends and closed only in Stop.
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    // Connections whose threads are still reading.
    std::size_t live_ = 0;
};

// Speaks the same stdin protocol as Serve, with a count that is always 0.
int ServePlain() {
    auto server = std::make_unique<PlainServer>();
    std::cout << "PORT " << server->Port() << std::endl;
    CommandReader commands([&](const std::string& line) {
        if (line == "stat") {
            std::cout << StatLine(0, server->Connections()) << std::endl;
        } else if (line == "peak") {
            std::ofstream("/proc/self/clear_refs") << "5";
            std::cout << "OK" << std::endl;
        } else if (line == "stop") {
            const auto start = Clock::now();
            // For the baseline, stop time includes joining every connection thread.
            server->Stop();
            const double seconds = Seconds(start);
            std::cout << "STOPPED seconds " << seconds << " threads " << StatusKb("Threads")
                      << " fds " << FdCount() << " connections " << server->Connections()
                      << std::endl;
        } else {
            std::cout << "UNKNOWN " << line << std::endl;
        }
    });
    // Unlike Serve, the exit code does not depend on message boxes.
    return QApplication::exec();
}

// ------------------------------------------------------------------ a server process

// A child process in serve or plain mode, spoken to line by line.
class ServerProcess {
  public:
    // Starts this same executable in the given mode, forwards its stderr and blocks up to a minute
    // for the first line. An empty environment leaves the inherited one in place.
    ServerProcess(const QStringList& args, const QProcessEnvironment& env = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!env.isEmpty()) process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(), args);
        const QByteArray first = Line(60000);
        if (!first.startsWith("PORT ")) {
            throw std::runtime_error("server process: " + first.toStdString());
        }
        // mid(5) skips "PORT ".
        port_ = static_cast<std::uint16_t>(first.mid(5).toUInt());
    }
    ~ServerProcess() {
        // Closing the child's stdin ends its event loop. The kill happens only when it has not
        // exited within a minute.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60000)) process_.kill();
        process_.waitForFinished(10000);
    }
    std::uint16_t Port() const { return port_; }
    qint64 Pid() const { return process_.processId(); }
    // In serve mode, exit code 0 also means no message box appeared.
    bool ExitedCleanly() {
        process_.closeWriteChannel();
        return process_.waitForFinished(60000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

    // Sends a command and returns its answer as name/value pairs (the first word is the
    // answer's kind, under the key "").
    std::map<std::string, std::string> Ask(const char* command, int timeoutMs = 600000) {
        // The default wait for the answer is ten minutes.
        process_.write(QByteArray(command) + '\n');
        process_.waitForBytesWritten(10000);
        // The first word goes under "", then key/value pairs follow. For example "STOPPED seconds
        // 0.21 threads 3" gives ""→"STOPPED", "seconds"→"0.21", "threads"→"3".
        std::istringstream in(Line(timeoutMs).toStdString());
        std::map<std::string, std::string> answer;
        in >> answer[""];
        for (std::string key, value; in >> key >> value;) answer[key] = value;
        return answer;
    }

  private:
    // Waits until a whole line is buffered, the child has stopped or the time is up. "<no answer>"
    // has no keys, so Num and Real give -1 for it, and the constructor throws on it.
    QByteArray Line(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine()) {
            // The remaining wait is clamped to at least 1 ms, so a nearly used-up budget never
            // passes zero or a negative value.
            if (clock.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning ||
                !process_.waitForReadyRead(std::max<int>(1, timeoutMs - clock.elapsed()))) {
                // A line can arrive on the last wait, so it is checked once more before giving up.
                if (!process_.canReadLine()) return "<no answer>";
            }
        }
        return process_.readLine().trimmed();
    }
    QProcess process_;
    std::uint16_t port_ = 0;
};

// -1 marks a missing key; a value that is not a number gives 0 through atol.
long Num(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? -1 : std::atol(it->second.c_str());
}
double Real(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? -1 : std::atof(it->second.c_str());
}

// ------------------------------------------------------------------ connections

struct HoldResult {
    bool ok = false;
    // VmRSS growth between the stat before connecting and the stat while held, divided by the
    // requested count.
    double kbPerConnection = 0;
    // The same figure from VmSize, which includes reserved thread stacks that are not resident.
    double virtualKbPerConnection = 0;
    double stopSeconds = 0;
    double connectSeconds = 0;
    long threadsBefore = 0, threadsHeld = 0, threadsAfter = 0;
    long fdsBefore = 0, fdsAfter = 0;
    long rssBefore = 0, rssHeld = 0;
    // Clients that saw the server's close after the stop.
    int closedByServer = 0;
};

// Each call runs its own child process, so the baseline and the service never share memory
// figures. Only serve mode takes the folder argument.
HoldResult HoldIdle(const char* kind, int n, const QString& folder) {
    HoldResult r;
    QStringList args{QString::fromLatin1(kind)};
    if (std::string(kind) == "serve") args << folder;
    ServerProcess server(args);
    // Figures before any client connects.
    const auto before = server.Ask("stat");
    r.rssBefore = Num(before, "rss");
    r.threadsBefore = Num(before, "threads");
    r.fdsBefore = Num(before, "fds");

    std::vector<int> clients;
    clients.reserve(static_cast<std::size_t>(n));
    const auto connectStart = Clock::now();
    for (int i = 0; i < n; ++i) {
        // A few loopback source addresses, so no port range runs short.
        const int fd = Connect(server.Port(), "127.0.2." + std::to_string(1 + i % 200));
        // A failed connect stops opening more; allHeld then becomes false.
        if (fd < 0) {
            std::perror("connect");
            break;
        }
        clients.push_back(fd);
    }
    // Every connection has its thread (bounded: a minute).
    std::map<std::string, std::string> held;
    // Polls the server every 50 ms until it reports n connections or the minute runs out.
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    do {
        held = server.Ask("stat");
        if (Num(held, "connections") >= n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    // The connect time includes waiting for the server to register every connection.
    r.connectSeconds = Seconds(connectStart);
    // A moment for the threads to reach their first read, then the figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held = server.Ask("stat");
    r.rssHeld = Num(held, "rss");
    r.threadsHeld = Num(held, "threads");
    // Both sides must count exactly n: the server's connections and the sockets this side opened.
    const bool allHeld = Num(held, "connections") == n && static_cast<int>(clients.size()) == n;
    // For example, VmRSS rising from 20000 to 30000 kB with n = 1000 gives 10.0 kB per connection.
    // The divisor is n even when fewer connected.
    r.kbPerConnection = static_cast<double>(r.rssHeld - r.rssBefore) / n;
    r.virtualKbPerConnection = static_cast<double>(Num(held, "vsz") - Num(before, "vsz")) / n;

    // The stop answer carries the stop time and the thread and descriptor counts after it.
    const auto stopped = server.Ask("stop");
    r.stopSeconds = Real(stopped, "seconds");
    r.threadsAfter = Num(stopped, "threads");
    r.fdsAfter = Num(stopped, "fds");
    // Every client sees the server's close.
    for (int fd : clients) {
        pollfd p{fd, POLLIN, 0};
        // Each client gets up to 10 s to become readable; pending data is drained, then a
        // non-positive read is taken as the server's close.
        if (::poll(&p, 1, 10000) == 1) {
            char b[64];
            while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
            }
            if (::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) ++r.closedByServer;
        }
        ::close(fd);
    }
    // Success needs every connection held, none left after the stop, every client closed by the
    // server and a clean child exit.
    r.ok = allHeld && Num(stopped, "connections") == 0 && r.closedByServer == n &&
           server.ExitedCleanly();
    return r;
}

int Connections(int n) {
    // One temporary folder serves as the form's folder; plain mode is not given it.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ruvo-bench-connections-XXXXXX"));
    // The baseline runs first, each run in a fresh child process.
    const HoldResult plain = HoldIdle("plain", n, dir.path());
    const HoldResult service = HoldIdle("serve", n, dir.path());
    auto row = [](const char* name, const HoldResult& r) {
        std::printf(
            "  %-34s %8.1f kB per connection (VmRSS %ld -> %ld kB), threads %ld -> %ld "
            "-> %ld, fds %ld -> %ld, all held after %.3f s, stop %.3f s, %d closed%s\n",
            name, r.kbPerConnection, r.rssBefore, r.rssHeld, r.threadsBefore, r.threadsHeld,
            r.threadsAfter, r.fdsBefore, r.fdsAfter, r.connectSeconds, r.stopSeconds,
            r.closedByServer, r.ok ? "" : "  [FAILED]");
    };
    std::printf("== %d idle connections held at once, then a stop\n", n);
    row("baseline (plain thread per conn.)", plain);
    row("print service (the form)", service);
    std::printf("Results\n");
    // The divisor is floored at 0.1 kB, so a baseline that grew by nothing gives a finite ratio.
    std::printf("  memory per connection, service / baseline : %.1f / %.1f kB = %.2f\n",
                service.kbPerConnection, plain.kbPerConnection,
                service.kbPerConnection / std::max(0.1, plain.kbPerConnection));
    std::printf(
        "  address space per connection (VmSize)     : %.0f / %.0f kB (thread stacks, "
        "reserved, not resident)\n",
        service.virtualKbPerConnection, plain.virtualKbPerConnection);
    // Floored at one microsecond for the same reason.
    std::printf("  stop until every thread is joined         : %.3f / %.3f s = %.2f\n",
                service.stopSeconds, plain.stopSeconds,
                service.stopSeconds / std::max(1e-6, plain.stopSeconds));
    return plain.ok && service.ok ? 0 : 1;
}

// ------------------------------------------------------------------ report jobs

// Exclusive use of a test queue, as the tests take it (tests/support/Cups.h).
class QueueLock {
  public:
    // Takes an exclusive flock on /var/spool/ruvo-test/<queue>.lock, retrying every 50 ms for up
    // to five minutes. If opening fails or the time runs out, fd_ is -1 and Held() is false.
    // Closing the descriptor in the destructor releases the lock.
    explicit QueueLock(const QString& queue) {
        const QByteArray path = ("/var/spool/ruvo-test/" + queue + ".lock").toLocal8Bit();
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const auto end = Clock::now() + std::chrono::minutes(5);
        // Once the deadline passes, fd_ becomes -1, and that ends the loop.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() > end) {
                ::close(fd_);
                fd_ = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~QueueLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// queue is the last path segment of the job's printer URI, and title its job name.
struct CupsJob {
    int id = 0;
    int state = 0;
    std::string queue;
    std::string title;
};

// Get-Jobs through IPP from a job id on: cupsd answers at most 500 finished jobs a request,
// oldest first, so a long history is read page by page.
std::vector<CupsJob> JobsFrom(int firstId) {
    // Sent as the request's limit, and used to tell a full page from the last one.
    constexpr int kPage = 500;
    std::vector<CupsJob> all;
    for (int from = firstId;;) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", from);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", kPage);
        const char* wanted[] = {"job-id", "job-name", "job-state", "job-printer-uri"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4,
                      nullptr, wanted);
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        // A failed request ends paging with the jobs gathered so far.
        if (!response) break;
        std::vector<CupsJob> page;
        CupsJob job;
        // Called at each separator between jobs and once after the last; an entry without a
        // positive id is dropped.
        auto flush = [&] {
            if (job.id > 0) page.push_back(job);
            job = CupsJob{};
        };
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            // An attribute without a name is the separator between one job's attributes and the
            // next.
            if (!name) {
                flush();
                continue;
            }
            const std::string n(name);
            if (n == "job-id") job.id = ippGetInteger(a, 0);
            if (n == "job-state") job.state = ippGetInteger(a, 0);
            if (n == "job-name") job.title = ippGetString(a, 0, nullptr);
            if (n == "job-printer-uri") {
                const std::string uri = ippGetString(a, 0, nullptr);
                job.queue = uri.substr(uri.rfind('/') + 1);
            }
        }
        flush();
        ippDelete(response);
        all.insert(all.end(), page.begin(), page.end());
        // A page shorter than 500 is the last. Otherwise the next request starts one past the last
        // id seen; a page ending at id 812 continues from 813.
        if (static_cast<int>(page.size()) < kPage) break;
        from = page.back().id + 1;
    }
    return all;
}

// The id the next job will have, or at least no id an earlier job has.
int NextJobId() {
    // The whole history is read from id 1; an empty history gives 1.
    const auto all = JobsFrom(1);
    return all.empty() ? 1 : all.back().id + 1;
}

// Get-Jobs leaves the name out for finished jobs whose attributes cupsd has unloaded.
std::string JobTitle(int id) {
    // Asks for one job by its URI. The title is empty when the request fails or the job has no
    // name.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    std::string title;
    if (ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/")) {
        // IPP_TAG_ZERO accepts the name with any value tag.
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_ZERO))
            title = ippGetString(a, 0, nullptr);
        ippDelete(response);
    }
    return title;
}

// The jobs of the queue from firstId on whose titles are among `titles`, by title.
std::map<std::string, CupsJob> JobsByTitle(const QString& queue, int firstId,
                                           const std::set<std::string>& titles) {
    // Titles found are cached across calls by job id, so each unnamed job costs at most one
    // Get-Job-Attributes request once a title is known.
    static std::map<int, std::string> known;  // a job's title never changes
    std::map<std::string, CupsJob> found;
    for (CupsJob& job : JobsFrom(firstId)) {
        // Queue names are compared without regard to case.
        if (QString::fromStdString(job.queue).compare(queue, Qt::CaseInsensitive) != 0) continue;
        if (job.title.empty()) {
            auto it = known.find(job.id);
            job.title = it != known.end() ? it->second : JobTitle(job.id);
        }
        if (!job.title.empty()) known[job.id] = job.title;
        // Titles outside the set are ignored. When two jobs share a title, the later one in the
        // list replaces the earlier.
        if (titles.count(job.title)) found[job.title] = job;
    }
    return found;
}

// Waits until every title has a finished job; returns how many completed.
int WaitForJobs(const QString& queue, int firstId, const std::set<std::string>& titles,
                std::chrono::seconds deadline) {
    // Polls every 20 ms. A job counts as finished once it is canceled, aborted or completed, and a
    // title with no job yet counts as unfinished.
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto jobs = JobsByTitle(queue, firstId, titles);
        int finished = 0;
        int completed = 0;
        for (const auto& [title, job] : jobs) {
            if (job.state >= IPP_JSTATE_CANCELED) ++finished;
            if (job.state == IPP_JSTATE_COMPLETED) ++completed;
        }
        // With 50 titles and 49 finished, polling goes on until the last one finishes or the
        // deadline passes. Either way only the completed count is returned.
        if (finished == static_cast<int>(titles.size()) || Clock::now() > end) return completed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The cups-pdf file of a job and its page count (pdfinfo), -1 when there is none.
int PdfPages(const QString& queue, int jobId) {
    // Looks through the queue's spool folder and examines only the first PDF whose name carries
    // this job's tag.
    QDir out(QStringLiteral("/var/spool/ruvo-test/") + queue);
    for (const QString& f : out.entryList({QStringLiteral("*.pdf")}, QDir::Files)) {
        const QString tag = QStringLiteral("job_%1").arg(jobId);
        const qsizetype at = f.indexOf(tag);
        // The tag must not be followed by a digit, so job 12 does not match a file of job_123.
        if (at < 0 || (at + tag.size() < f.size() && f.at(at + tag.size()).isDigit())) continue;
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {out.filePath(f)});
        info.waitForFinished(30000);
        for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
            // pdfinfo's "Pages:" line gives the count. A file without that line gives -1.
            if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
        }
        return -1;
    }
    return -1;
}

struct ReportRun {
    double seconds = 0;
    int completed = 0;
    // Completed jobs whose PDF has exactly one page.
    int pdfsOfOnePage = 0;
    bool ok = false;
};

// Runs `work` for jobs 0..jobs-1 on `senders` threads, each taking the next job.
void OnThreads(int jobs, int senders, const std::function<bool(int)>& work,
               std::atomic<int>& failures) {
    // Indices are handed out by one atomic counter, so with 50 jobs on 8 threads each index from 0
    // to 49 is worked exactly once. Every thread is joined before the function returns, so the
    // captured references stay valid.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&] {
            for (int i; (i = next++) < jobs;) {
                // A false result from `work` counts as a failure and does not stop the thread.
                if (!work(i)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
}

// The time runs from `start` until every job has finished in CUPS, with up to 600 s of waiting. ok
// needs no failures, every title completed and every completed job's PDF to be one page.
ReportRun CheckRun(const QString& queue, int firstId, const std::vector<std::string>& titles,
                   Clock::time_point start, int failures) {
    ReportRun run;
    const std::set<std::string> set(titles.begin(), titles.end());
    run.completed = WaitForJobs(queue, firstId, set, std::chrono::seconds(600));
    run.seconds = Seconds(start);
    for (const auto& [title, job] : JobsByTitle(queue, firstId, set)) {
        if (job.state == IPP_JSTATE_COMPLETED && PdfPages(queue, job.id) == 1) ++run.pdfsOfOnePage;
    }
    run.ok = failures == 0 && run.completed == static_cast<int>(titles.size()) &&
             run.pdfsOfOnePage == run.completed;
    return run;
}

int Reports(int jobs, int senders, const QString& queue) {
    // A missing queue exits with 2 before anything is sent.
    if (QPrinterInfo::printerInfo(queue).isNull()) {
        std::cerr << "no CUPS queue " << queue.toStdString()
                  << " (source scripts/cups-test-env.sh && cups_test_env_start)\n";
        return 2;
    }
    // The lock is held for both runs, so no other user of the queue mixes jobs into either one.
    QueueLock lock(queue);
    if (!lock.Held()) {
        std::cerr << "the queue stays in use by another program\n";
        return 2;
    }
    // Separate folders for this process and the server child, so the two never share one.
    QTemporaryDir senderDir(QDir::tempPath() + QStringLiteral("/ruvo-bench-reports-XXXXXX"));
    QTemporaryDir serverDir(QDir::tempPath() + QStringLiteral("/ruvo-bench-reports-XXXXXX"));
    ruvo::sys::OverrideExecutableFolder(senderDir.path());
    ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest& r) {
        std::cerr << "box: " << r.text.toStdString() << std::endl;
        return ruvo::ui::Button::Ok;
    });

    // The window's one-page test report, prepared once; each job is the same document
    // under a title of its own (the CUPS job's title), so every job can be found.
    TServer_Print_frm form;
    // Prepared once; PreviewPages is then copied for each job.
    form.frxReport2->PrepareReport(true);
    // The process id in every title keeps jobs of other runs from matching.
    const std::string tag = "bench-" + std::to_string(::getpid()) + "-";
    auto documents = [&](const char* road) {
        std::vector<std::pair<std::string, QByteArray>> docs;
        for (int i = 0; i < jobs; ++i) {
            ruvo::report::PreparedPages pages = form.frxReport2->PreviewPages;
            pages.ReportName = QString::fromStdString(tag + road + "-" + std::to_string(i));
            QByteArray doc;
            pages.SaveToStream(doc);
            docs.emplace_back(pages.ReportName.toStdString(), doc);
        }
        return docs;
    };
    auto titlesOf = [](const std::vector<std::pair<std::string, QByteArray>>& docs) {
        std::vector<std::string> t;
        for (const auto& d : docs) t.push_back(d.first);
        return t;
    };

    // Baseline: straight through the report engine, from as many threads.
    const auto direct = documents("direct");
    // Both runs search from this id. Their titles differ in "direct" and "service", so neither run
    // finds the other's jobs.
    const int firstId = NextJobId();
    std::atomic<int> directFailures{0};
    const auto directStart = Clock::now();
    OnThreads(
        jobs, senders,
        [&](int i) {
            // Each job loads a fresh Report from its saved bytes and prints with no dialog;
            // Print's result decides success.
            ruvo::report::Report report;
            report.PreviewPages.LoadFromStream(direct[i].second);
            report.printOptions.Printer = queue;
            report.printOptions.ShowDialog = false;
            return report.Print();
        },
        directFailures);
    const ReportRun baseline =
        CheckRun(queue, firstId, titlesOf(direct), directStart, directFailures);

    // The service: the form of another process prints on the queue named in its box.
    ServerProcess server(
        {QStringLiteral("serve"), serverDir.path(), QStringLiteral("--printer"), queue});
    // The service's count before sending, subtracted later so only this run's jobs are counted.
    const long countBefore = Num(server.Ask("stat"), "count");
    const auto sent = documents("service");
    std::atomic<int> sendFailures{0};
    const auto serviceStart = Clock::now();
    OnThreads(
        jobs, senders,
        [&](int i) {
            const QByteArray& doc = sent[i].second;
            // Three big-endian 32-bit integers, 2, the document size and 1, followed by the
            // document.
            const std::string header =
                BigEndian(2) + BigEndian(static_cast<std::int32_t>(doc.size())) + BigEndian(1);
            const int fd = Connect(server.Port());
            if (fd < 0) return false;
            const bool ok = SendAll(fd, header.data(), header.size()) &&
                            SendAll(fd, doc.constData(), static_cast<std::size_t>(doc.size()));
            ::close(fd);
            return ok;
        },
        sendFailures);
    const ReportRun service = CheckRun(queue, firstId, titlesOf(sent), serviceStart, sendFailures);
    // Must equal the number of jobs sent for the run to pass.
    const long counted = Num(server.Ask("stat"), "count") - countBefore;
    // Closing the child's stdin ends it. It must exit with code 0, which in serve mode also means
    // no box appeared.
    const bool serverClean = server.ExitedCleanly();

    auto row = [&](const char* name, const ReportRun& r) {
        // Jobs per second is jobs over seconds; 50 jobs in 4.00 s prints 12.50.
        std::printf("  %-36s %6.2f jobs/s (%.2f s), %d of %d completed, %d PDFs of one page%s\n",
                    name, jobs / r.seconds, r.seconds, r.completed, jobs, r.pdfsOfOnePage,
                    r.ok ? "" : "  [FAILED]");
    };
    std::printf("== %d one-page report jobs from %d senders to CUPS queue %s\n", jobs, senders,
                queue.toUtf8().constData());
    row("baseline (report engine, no network)", baseline);
    row("print service (over loopback)", service);
    std::printf("  jobs counted by the service          : %ld\n", counted);
    std::printf("Results\n");
    // seconds(baseline) / seconds(service) equals service jobs/s over baseline jobs/s: 5 s against
    // 4 s gives 1.25.
    std::printf("  jobs/s end to end, service / baseline : %.2f / %.2f = %.2f\n",
                jobs / service.seconds, jobs / baseline.seconds,
                baseline.seconds / service.seconds);
    return baseline.ok && service.ok && counted == jobs && serverClean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless one is set, so the hidden form needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // With SIGPIPE ignored, writing to a closed socket or pipe returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Raised before QApplication and before any connection opens.
    RaiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruvo Print Server"));
    // No window closing ends the event loop; in serve and plain modes only the end of stdin does.
    QApplication::setQuitOnLastWindowClosed(false);
    // mid(1) drops the program path; index 0 is then the mode.
    const QStringList args = QApplication::arguments().mid(1);
    const QString mode = args.value(0);
    try {
        // serve needs DIR. `p > 0` skips the mode at index 0, and a missing --printer gives an
        // empty name.
        if (mode == QStringLiteral("serve") && args.size() >= 2) {
            const int p = args.indexOf(QStringLiteral("--printer"));
            return Serve(args[1], p > 0 ? args.value(p + 1) : QString());
        }
        if (mode == QStringLiteral("plain")) return ServePlain();
        if (mode == QStringLiteral("connections")) {
            // A count that is not a number becomes 0 through toInt.
            return Connections(args.size() > 1 ? args[1].toInt() : 1000);
        }
        if (mode == QStringLiteral("reports")) {
            return Reports(args.size() > 1 ? args[1].toInt() : 50,
                           args.size() > 2 ? args[2].toInt() : 8,
                           args.size() > 3 ? args[3] : QStringLiteral("RuvoPdf2"));
        }
    } catch (const std::exception& e) {
        // Exceptions from ServerProcess or PlainServer end the process with code 2.
        std::cerr << e.what() << '\n';
        return 2;
    }
    // Any other mode, or serve without DIR, prints the usage and exits with 2.
    std::cerr << "usage: service_bench serve DIR [--printer NAME] | plain |"
                 " connections [N] | reports [JOBS] [SENDERS] [QUEUE]\n";
    return 2;
}
