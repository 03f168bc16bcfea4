#pragma once

// Shared by the sending-side and test-print tests: a raw loopback receiver that keeps
// every byte of every connection, and a form in a temporary folder whose boxes point at
// loopback and whose message boxes are answered and recorded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/TcpClient.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/Wait.h"

namespace sendtest {

using namespace std::chrono_literals;

using ruvo::test::WaitUntil;

// One report job as it travels: the three header integers and the payload.
struct Job {
    std::int32_t command = 0;
    std::int32_t length = 0;
    std::int32_t copies = 0;
    QByteArray payload;
};

inline QByteArray JobBytes(std::int32_t command, std::int32_t length, std::int32_t copies,
                           const QByteArray& payload) {
    QByteArray out(12, '\0');
    qToBigEndian(command, out.data());
    qToBigEndian(length, out.data() + 4);
    qToBigEndian(copies, out.data() + 8);
    return out + payload;
}

// Reads one connection's bytes as one report job; false when they are not exactly one.
inline bool ParseJob(const QByteArray& bytes, Job& job) {
    if (bytes.size() < 12) return false;
    job.command = qFromBigEndian<std::int32_t>(bytes.constData());
    job.length = qFromBigEndian<std::int32_t>(bytes.constData() + 4);
    job.copies = qFromBigEndian<std::int32_t>(bytes.constData() + 8);
    job.payload = bytes.mid(12);
    return job.length == job.payload.size();
}

// Listens on 127.0.0.1 (or ::1) and keeps each connection's bytes until its close.
class RawReceiver {
  public:
    explicit RawReceiver(int family = AF_INET) {
        listen_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            const int one = 1;
            ::setsockopt(listen_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ok_ = ok_ && ::listen(listen_, 64) == 0;
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&s), &len);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
        family_ = family;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~RawReceiver() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listen_);
        ::close(stop_);
    }
    RawReceiver(const RawReceiver&) = delete;
    RawReceiver& operator=(const RawReceiver&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    QString portText() const { return QString::number(port_); }

    // Connections that have been closed by their sender, in the order they were accepted.
    std::vector<QByteArray> Closed() const {
        std::lock_guard lock(mutex_);
        std::vector<QByteArray> out;
        for (const auto& c : conns_)
            if (c.closed && !c.probe) out.push_back(c.bytes);
        return out;
    }
    std::size_t Accepted() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : conns_) n += c.probe ? 0 : 1;
        return n;
    }
    bool WaitClosed(std::size_t n, std::chrono::milliseconds limit = 10s) const {
        return WaitUntil([&] { return Closed().size() >= n; }, limit);
    }
    // Every connection made before this call has been accepted by the time it returns:
    // the kernel accepts in order, so a probe seen last proves nothing else is pending.
    // Returns the number of connections (probes excluded) accepted before the probe.
    std::size_t SyncProbe() {
        const int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool connected = false;
        if (family_ == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(port_);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port_);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        if (connected) [[maybe_unused]]
            auto n = ::send(fd, kProbe, sizeof kProbe - 1, MSG_NOSIGNAL);
        ::close(fd);
        EXPECT_TRUE(connected);
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex_);
            for (const auto& c : conns_)
                if (c.probe && c.closed) return true;
            return false;
        }));
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : conns_) {
            if (c.probe) break;
            ++n;
        }
        return n;
    }

  private:
    static constexpr char kProbe[] = "\xffPROBE";
    struct Conn {
        int fd = -1;
        QByteArray bytes;
        bool closed = false;
        bool probe = false;
    };

    void Run() {
        for (;;) {
            std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
            std::vector<std::size_t> which;
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < conns_.size(); ++i)
                    if (!conns_[i].closed) {
                        fds.push_back({conns_[i].fd, POLLIN, 0});
                        which.push_back(i);
                    }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(mutex_);
                    conns_.push_back(Conn{fd, {}, false, false});
                }
            }
            for (std::size_t k = 0; k < which.size(); ++k) {
                if (!fds[k + 2].revents) continue;
                char buf[65536];
                const ssize_t n = ::recv(fds[k + 2].fd, buf, sizeof buf, 0);
                std::lock_guard lock(mutex_);
                Conn& c = conns_[which[k]];
                if (n > 0) {
                    c.bytes.append(buf, n);
                    continue;
                }
                ::close(c.fd);
                c.probe = c.bytes == QByteArray(kProbe);
                c.closed = true;
            }
        }
        std::lock_guard lock(mutex_);
        for (auto& c : conns_)
            if (!c.closed) ::close(c.fd);
    }

    int listen_ = -1;
    int stop_ = -1;
    int family_ = AF_INET;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Conn> conns_;
    std::thread thread_;
};

// A loopback port that refuses connections for as long as this object lives: bound,
// never listening.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    QString portText() const { return QString::number(port_); }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The connect seam as the tests use it: records each attempt's host and port, and can
// hold an attempt (a slow network) or stop it before it reaches the network.
class ConnectSpy {
  public:
    enum class Mode { PassThrough, Stop };
    explicit ConnectSpy(Mode mode = Mode::PassThrough) : mode_(mode) {
        ruvo::net::testing::SetConnectInterceptor([this](const auto& a) { OnConnect(a); });
    }
    ~ConnectSpy() { ruvo::net::testing::SetConnectInterceptor({}); }
    ConnectSpy(const ConnectSpy&) = delete;
    ConnectSpy& operator=(const ConnectSpy&) = delete;

    struct Seen {
        std::string host;
        std::uint16_t port;
    };
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Holds attempts to this port until Release() or until the wait is abandoned.
    void HoldPort(std::uint16_t port) { heldPort_ = port; }
    void Release() { released_ = true; }
    bool sawAbandon() const { return sawAbandon_; }
    int returned() const { return returned_; }

    static constexpr const char* kStopMessage = "stopped by the test";

  private:
    void OnConnect(const ruvo::net::testing::ConnectAttempt& a) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({a.host, a.port});
        }
        struct Count {
            std::atomic<int>& n;
            ~Count() { ++n; }
        } count{returned_};
        if (heldPort_ != 0 && a.port == heldPort_) {
            // Bounded: a main thread that never handles events fails the test, not hangs it.
            WaitUntil([&] { return released_.load() || a.abandoned->load(); }, 20s);
            if (a.abandoned->load()) sawAbandon_ = true;
            if (!released_ && !a.abandoned->load())
                throw ruvo::net::ClientError("held connect was never released");
        }
        if (mode_ == Mode::Stop) throw ruvo::net::ClientError(kStopMessage);
    }

    Mode mode_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<std::uint16_t> heldPort_{0};
    std::atomic<bool> released_{false};
    std::atomic<bool> sawAbandon_{false};
    std::atomic<int> returned_{0};
};

// A form living in a temporary folder, its message boxes answered with OK and recorded,
// its print server address on loopback from the first moment.
class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        QString base = qEnvironmentVariable("RUVO_TEST_TMP");
        if (base.isEmpty()) base = QDir::tempPath();
        QDir().mkpath(base);
        dir_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/send-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
        ruvo::sys::OverrideExecutableFolder(dir_->path());
        ruvo::ui::SetAnswerer([this](const ruvo::ui::MessageRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        form = std::make_unique<TServer_Print_frm>();
        form->RzEdit1->setText(QStringLiteral("127.0.0.1"));
        boxes.clear();  // what the construction may have shown is not this test's business
    }
    void TearDown() override {
        form.reset();
        SendToServer = 0;
        ruvo::net::testing::SetConnectWaitLimit(std::chrono::milliseconds::zero());
        ruvo::ui::SetAnswerer({});
        ruvo::sys::OverrideExecutableFolder(QString());
    }

    // Error boxes shown since the last clear.
    std::vector<ruvo::ui::MessageRequest> boxes;
    ruvo::ui::Button answer = ruvo::ui::Button::Ok;
    std::unique_ptr<TServer_Print_frm> form;

  private:
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace sendtest
