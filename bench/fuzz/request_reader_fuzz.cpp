// libFuzzer target: the request handler of the real form, reading from a connection that
// carries the fuzz input and then the sender's close.
//
// Input: the first byte picks the sender's address (127.0.0.1, 10.0.0.7, ::1, or none, which
// fails the header); the rest is what the sender writes (bench/fuzz/corpus/request_reader
// holds the protocol's edge cases in this form). The connection is served as the
// server serves every connection: the handler again and again while bytes remain.
//
// Besides the sanitizers, every input is checked against a small model of the job protocol
// written from its rules: how many jobs are counted, whether ErrorFlag is set, and what the
// text-job file holds afterwards. A difference aborts, so libFuzzer keeps the input.
//
// Report jobs print nowhere: CUPS_SERVER points at a socket where no cupsd listens, so the
// engine takes its "no printer" road (the job is counted all the same).

#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/SocketConnection.h"
#include "platform/report/Report.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace {

struct World {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TServer_Print_frm> form;
};
World* g_world = nullptr;

const char* const kPeers[] = {"127.0.0.1", "10.0.0.7", "::1", ""};

[[noreturn]] void Mismatch(const char* what, long long expected, long long actual) {
    std::fprintf(stderr, "model mismatch: %s: expected %lld, got %lld\n", what, expected, actual);
    std::abort();
}

// What the protocol's rules say one connection with these bytes comes to.
struct Expectation {
    int counted = 0;
    bool errorFlag = false;
    std::optional<std::string> file;  // the text-job file with index 0, when one was made
};

class Model {
  public:
    Model(std::string bytes, std::string peer, long long freeBytes)
        : in_(std::move(bytes)), peer_(std::move(peer)), free_(freeBytes) {}

    Expectation Run() {
        // The handler runs once, and again while bytes remain after a request.
        do {
            if (!Request()) break;
        } while (pos_ < in_.size());
        return e_;
    }

  private:
    bool Int(std::int32_t& v) {
        if (in_.size() - pos_ < 4) {
            pos_ = in_.size();
            return false;
        }
        const auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(in_[pos_ + i])); };
        v = static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
        pos_ += 4;
        return true;
    }
    // The payload under the length rules; false when it stops short (what came is kept).
    bool Payload(std::int32_t length, std::string& out, bool file) {
        long long size = length;
        if (length == -1) {
            std::int32_t second = 0;
            if (!Int(second)) return false;
            size = second;
        }
        if (size < 0) {
            out = in_.substr(pos_);
            pos_ = in_.size();
            return true;  // until the sender's close, which comes after the input
        }
        // Room first: a text job's file must fit, a report job's buffer is had.
        if (file && size > free_) return false;
        const std::size_t take = std::min<std::size_t>(size, in_.size() - pos_);
        out = in_.substr(pos_, take);
        pos_ += take;
        return take == static_cast<std::size_t>(size);
    }
    // One request; false when the connection ends with it.
    bool Request() {
        std::int32_t command = 0;
        if (!Int(command) || peer_.empty()) {
            e_.errorFlag = true;  // header failure: greeting road, the connection ends
            return false;
        }
        if (command == 1) {
            std::int32_t length = 0;
            if (!Int(length)) return false;
            // An IPv6 sender's colons are kept in the name, which this file system takes.
            std::string payload;
            const bool whole = Payload(length, payload, true);
            e_.file = payload;
            if (!whole) return false;
            ++e_.counted;
            return true;
        }
        if (command == 2) {
            std::int32_t length = 0;
            std::int32_t copies = 0;
            if (!Int(length) || !Int(copies)) return false;
            std::string payload;
            if (!Payload(length, payload, false)) return false;
            try {
                ruvo::report::PreparedPages pages;
                pages.LoadFromStream(QByteArray::fromStdString(payload));
            } catch (const ruvo::report::ReportError&) {
                return false;
            }
            ++e_.counted;
            return true;
        }
        return false;  // greeted and closed
    }

    std::string in_;
    std::size_t pos_ = 0;
    std::string peer_;
    long long free_;
    Expectation e_;
};

long long FreeBytes(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return 0;
    return static_cast<long long>(fs.f_bavail) * (fs.f_frsize ? fs.f_frsize : fs.f_bsize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No scheduler answers here: report jobs take the engine's "no printer" road.
    ::setenv("CUPS_SERVER", "/nonexistent/ruvo-fuzz-no-cupsd.sock", 1);
    g_world = new World;
    g_world->app = std::make_unique<QApplication>(*argc, *argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Text jobs go to a folder in memory when there is one.
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_world->folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ruvo-fuzz-XXXXXX"));
    ruvo::sys::OverrideExecutableFolder(g_world->folder->path());
    ruvo::ui::SetAnswerer([](const ruvo::ui::MessageRequest&) { return ruvo::ui::Button::Ok; });
    g_world->form = std::make_unique<TServer_Print_frm>();
    g_world->form->hide();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TServer_Print_frm& form = *g_world->form;
    const std::string peer = kPeers[data[0] % 4];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const QString folder = g_world->folder->path();
    const Expectation expected = Model(bytes, peer, FreeBytes(folder)).Run();

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // The sender writes everything and closes before the handler runs, so the close has
    // always arrived by the time the handler returns from the last request. An input that
    // doesn't fit the socket's buffer goes on from a thread; whether the handler then
    // meets the close while waiting for a further request (a header failure) is timing.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    const bool closedBeforehand = sent == bytes.size();
    if (closedBeforehand) ::shutdown(fds[1], SHUT_WR);
    std::thread sender([fd = fds[1], &bytes, sent, closedBeforehand]() mutable {
        if (closedBeforehand) return;
        // A server that closes early makes these writes fail, quietly.
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });

    form.PrintCount = 0;
    form.ErrorFlag = false;
    {
        const std::atomic<bool> stopping{false};
        ruvo::net::detail::SocketConnection connection(fds[0], QString::fromStdString(peer),
                                                       stopping);
        try {
            do {
                form.IdTCPServer1Execute(connection);
            } while (connection.MoreToRead());
        } catch (...) {
            // A failure that leaves the handler ends the connection.
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    sender.join();
    ::close(fds[0]);
    ::close(fds[1]);
    QCoreApplication::processEvents();

    if (form.PrintCount.load() != expected.counted)
        Mismatch("jobs counted", expected.counted, form.PrintCount.load());
    if (closedBeforehand && form.ErrorFlag.load() != expected.errorFlag)
        Mismatch("ErrorFlag", expected.errorFlag, form.ErrorFlag.load());
    QString name = QString::fromStdString(peer);
    name.replace(u'.', u'_');
    QFile file(folder + QStringLiteral("/rp_") + name + QStringLiteral("_txt0.tmp"));
    if (expected.file) {
        if (!file.open(QIODevice::ReadOnly)) Mismatch("text-job file exists", 1, 0);
        const QByteArray stored = file.readAll();
        if (stored.toStdString() != *expected.file)
            Mismatch("text-job file size", static_cast<long long>(expected.file->size()),
                     stored.size());
        file.close();
    }
    // Each input starts from an empty folder, but for the settings file.
    for (const QString& f : QDir(folder).entryList({QStringLiteral("rp_*")}, QDir::Files))
        QFile::remove(folder + u'/' + f);
    return 0;
}
