/*
 * A blocking loopback TCP client for tests. The constructor creates the socket, optionally binds a
 * chosen local address, then connects in non-blocking mode under a poll deadline before restoring
 * blocking mode. All writes pass through TryWriteBytes, which loops until every byte is sent;
 * WriteBytes, WriteInt and WriteReportJob throw when it fails. WaitForClose gathers incoming bytes
 * into received_ until the peer closes or resets and remembers that close, and ReadUntilClose
 * hands over what was gathered. Errors throw std::runtime_error carrying errno's text.
 */
#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ruvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// The message includes strerror(errno), so it reports whatever the last failing call left in
// errno.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("LoopbackClient: " + what + ": " + std::strerror(errno));
}

// Clamping at 0 matters because a negative poll timeout would wait forever; once the deadline has
// passed, poll only checks and returns.
int RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port, bool ipv6, std::string from,
                               std::chrono::milliseconds deadline) {
    const int family = ipv6 ? AF_INET6 : AF_INET;
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("socket");

    sockaddr_storage target{};
    socklen_t length = 0;
    if (ipv6) {
        // sockaddr_storage is large enough for either family, and the length passed on says which
        // one is used.
        auto& a = reinterpret_cast<sockaddr_in6&>(target);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(target);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        length = sizeof a;
    }
    // Binding before connect fixes the source address. The port left at zero lets the kernel pick
    // one.
    if (!from.empty()) {
        sockaddr_storage local{};
        socklen_t localLength = 0;
        if (ipv6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(local);
            a.sin6_family = AF_INET6;
            // inet_pton returns 1 only for valid text, so a malformed address throws before any
            // connect.
            if (::inet_pton(AF_INET6, from.c_str(), &a.sin6_addr) != 1) Fail("address " + from);
            localLength = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(local);
            a.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from.c_str(), &a.sin_addr) != 1) Fail("address " + from);
            localLength = sizeof a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            ::close(fd_);
            Fail("bind " + from);
        }
    }

    // Connect without blocking past the deadline.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const auto end = Clock::now() + deadline;
    // A non-blocking connect to loopback may succeed at once. Otherwise EINPROGRESS means waiting
    // for writability, and SO_ERROR then gives the outcome.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), length) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd_);
            Fail("connect");
        }
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::poll(&p, 1, RemainingMs(end)) != 1 ||
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
            // A poll timeout leaves error at 0 and is reported as ETIMEDOUT; a refused connection
            // carries ECONNREFUSED from SO_ERROR.
            errno = error ? error : ETIMEDOUT;
            ::close(fd_);
            Fail("connect");
        }
    }
    ::fcntl(fd_, F_SETFL, flags);
}

LoopbackClient::~LoopbackClient() {
    Close();
}

// Casting to unsigned keeps the shifts defined for negative values: 5 gives bytes 00 00 00 05, and
// -1 gives FF FF FF FF.
std::string LoopbackClient::BigEndian(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

void LoopbackClient::WriteInt(std::int32_t value) {
    WriteBytes(BigEndian(value));
}

// Order: command 2, document length, copies, then the document bytes; the length is cast to int32.
void LoopbackClient::WriteReportJob(const QByteArray& document, std::int32_t copies) {
    WriteInt(2);
    WriteInt(static_cast<std::int32_t>(document.size()));
    WriteInt(copies);
    WriteBytes(document);
}

bool LoopbackClient::TryWriteBytes(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. Partial sends
        // advance the pointer and EINTR retries.
        const ssize_t n = ::send(fd_, data, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackClient::WriteBytes(std::string_view bytes) {
    if (fd_ < 0) throw std::runtime_error("LoopbackClient: write after close");
    if (!TryWriteBytes(bytes)) Fail("send");
}

void LoopbackClient::ShutdownWrite() {
    // Only the sending direction ends, so WaitForClose can still read the server's answer and its
    // close.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackClient::Close() {
    // Repeated calls are harmless; with fd_ at -1, later writes and reads throw.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LoopbackClient::WaitForClose(std::chrono::milliseconds deadline) {
    // A close seen earlier is remembered, so later calls answer true without touching the socket.
    if (closedByServer_) return true;
    if (fd_ < 0) throw std::runtime_error("LoopbackClient: read after close");
    const auto end = Clock::now() + deadline;
    char buffer[64 * 1024];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) Fail("poll");
        if (ready == 0) return false;
        // MSG_DONTWAIT makes a readiness report with no data fall through to the EAGAIN retry
        // instead of blocking past the deadline.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // 0: the server's close; an error (a reset): the connection is gone all the same.
        closedByServer_ = true;
        return true;
    }
}

QByteArray LoopbackClient::ReadUntilClose(std::chrono::milliseconds deadline) {
    if (!WaitForClose(deadline)) {
        throw std::runtime_error("LoopbackClient: the server did not close within the deadline");
    }
    QByteArray all;
    // The swap empties received_, so a second call after the close returns an empty array.
    all.swap(received_);
    return all;
}

}  // namespace ruvo::test
