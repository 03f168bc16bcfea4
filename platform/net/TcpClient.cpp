#include "platform/net/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ruvo::net {
namespace {

std::mutex g_seamMutex;
testing::ConnectInterceptor g_interceptor;
std::chrono::milliseconds g_waitLimit{0};
std::atomic<int> g_liveConnectThreads{0};

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// What the waiting thread and the connect thread share for one connect.
struct Attempt {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    sys::UniqueFd fd;   // the connected socket, handed over when done
    std::string error;  // the failure's message when there is no socket
    std::atomic<bool> abandoned{false};
    sys::UniqueFd cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // wakes a pending connect
};

struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

// Connects one socket to one address, giving up when the attempt is abandoned. Returns
// the connected, blocking socket or none with error set.
sys::UniqueFd ConnectOne(const sockaddr* addr, socklen_t len, Attempt& attempt,
                         std::string& error) {
    sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = ErrnoText(errno);
        return {};
    }
    int rc;
    do rc = ::connect(fd.get(), addr, len);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINPROGRESS) {
        error = ErrnoText(errno);
        return {};
    }
    if (rc < 0) {
        // No time limit of our own here: the waiting side gives up through the cancel
        // event, and the system ends a connect that nobody answers with ETIMEDOUT.
        pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {attempt.cancel.get(), POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, attempt.cancel.get() >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = ErrnoText(errno);
                return {};
            }
            break;
        }
        if (fds[1].revents != 0 || attempt.abandoned) {
            error = "Connect timed out";
            return {};
        }
        int soError = 0;
        socklen_t soLen = sizeof soError;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &soLen) < 0) soError = errno;
        if (soError != 0) {
            error = ErrnoText(soError);
            return {};
        }
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = ErrnoText(errno);
        return {};
    }
    return fd;
}

// Whether the text is an IPv6 address in numeric form, a zone after "%" included. Only
// parsed: nothing is asked of the name service.
bool IsIPv6Address(const std::string& text) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    AddrInfoList list;
    return ::getaddrinfo(text.c_str(), nullptr, &hints, &list.head) == 0;
}

// The connect thread's work: resolve to IPv4, connect to the first address that answers.
void RunConnect(Attempt& attempt, const std::string& host, std::uint16_t port,
                const testing::ConnectInterceptor& interceptor) {
    std::string error;
    sys::UniqueFd fd;
    try {
        if (interceptor) interceptor(testing::ConnectAttempt{host, port, &attempt.abandoned});
        if (attempt.abandoned) throw ClientError("Connect timed out");
        // No name holds a colon, so such a text never goes to the name service. It is
        // either an IPv6 address, which an IPv4 client can't reach, or nothing that names
        // a machine (an address with ":port" after it, say).
        if (host.find(':') != std::string::npos) {
            if (IsIPv6Address(host))
                throw ClientError("IPv6 address " + host + " can't be reached over IPv4");
            throw ClientError(host + " is not an IPv4 address or host name");
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        AddrInfoList list;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list.head);
        if (rc != 0) {
            const std::string reason = rc == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(rc);
            throw ClientError("Can't resolve host " + host + ": " + reason);
        }
        for (addrinfo* ai = list.head; ai && !fd && !attempt.abandoned; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET) continue;
            sockaddr_in addr{};
            std::memcpy(&addr, ai->ai_addr, sizeof addr);
            addr.sin_port = htons(port);
            fd = ConnectOne(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, attempt, error);
        }
        if (!fd && error.empty()) error = "Connect timed out";
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Connect failed";
    }
    std::lock_guard lock(attempt.mutex);
    attempt.fd = std::move(fd);
    attempt.error = std::move(error);
    attempt.done = true;
    attempt.done_cv.notify_all();
}

std::chrono::milliseconds WaitLimit() {
    std::lock_guard lock(g_seamMutex);
    return g_waitLimit > std::chrono::milliseconds::zero() ? g_waitLimit
                                                           : TcpClient::kConnectWaitLimit;
}

}  // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    Disconnect();
}

void TcpClient::Connect() {
    if (fd_) throw ClientError("Already connected");
    // Fails at once and without text, before anything goes on the network.
    if (Host.isEmpty() || Port == 0) throw ClientError("");

    testing::ConnectInterceptor interceptor;
    {
        std::lock_guard lock(g_seamMutex);
        interceptor = g_interceptor;
    }
    const std::string host = Host.toStdString();
    const std::uint16_t port = Port;
    auto attempt = std::make_shared<Attempt>();
    if (attempt->cancel.get() < 0) throw ClientError(ErrnoText(errno));

    ++g_liveConnectThreads;
    std::thread worker;
    try {
        worker = std::thread([attempt, host, port, interceptor] {
            RunConnect(*attempt, host, port, interceptor);
            --g_liveConnectThreads;
        });
    } catch (const std::system_error& e) {
        --g_liveConnectThreads;
        throw ClientError(e.what());
    }

    const auto deadline = std::chrono::steady_clock::now() + WaitLimit();
    bool timedOut = false;
    for (;;) {
        {
            std::unique_lock lock(attempt->mutex);
            const auto now = std::chrono::steady_clock::now();
            const auto step =
                std::min<std::chrono::steady_clock::duration>(kWaitStep, deadline - now);
            if (attempt->done_cv.wait_for(lock, step, [&] { return attempt->done; })) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        // Handlers run here may start connects of their own; each has its own attempt.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    if (timedOut) {
        // Wake the connect thread and wait for it, so neither it nor its socket outlives
        // this call. Only a name lookup still under way can hold it up a little.
        attempt->abandoned = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(attempt->cancel.get(), &one, sizeof one);
    }
    worker.join();

    if (timedOut) {
        attempt->fd.reset();
        throw ClientError("Connect timed out");
    }
    if (!attempt->fd) throw ClientError(attempt->error);
    fd_ = std::move(attempt->fd);
}

void TcpClient::WriteInt32(std::int32_t value) {
    const std::uint32_t be = htonl(static_cast<std::uint32_t>(value));
    char bytes[4];
    std::memcpy(bytes, &be, sizeof bytes);
    if (!fd_) throw ClientError("Not connected");
    // Small header fields are held back until the payload follows, so a job leaves in
    // few segments; the last write or the close pushes them out.
    const int fd = fd_.get();
    const int error = sys::WriteAll(bytes, sizeof bytes, [fd](const char* d, std::size_t n) {
        return ::send(fd, d, n, MSG_NOSIGNAL | MSG_MORE);
    });
    if (error != 0) throw ClientError(ErrnoText(error));
}

void TcpClient::WriteBytes(const char* data, std::size_t size) {
    if (!fd_) throw ClientError("Not connected");
    const int fd = fd_.get();
    const int error = sys::WriteAll(
        data, size, [fd](const char* d, std::size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
    if (error != 0) throw ClientError(ErrnoText(error));
}

void TcpClient::Disconnect() {
    fd_.reset();
}

namespace testing {

void SetConnectInterceptor(ConnectInterceptor interceptor) {
    std::lock_guard lock(g_seamMutex);
    g_interceptor = std::move(interceptor);
}

void SetConnectWaitLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(g_seamMutex);
    g_waitLimit = limit;
}

int LiveConnectThreads() {
    return g_liveConnectThreads.load();
}

}  // namespace testing
}  // namespace ruvo::net
