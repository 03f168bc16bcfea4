#include "platform/net/SocketConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/Descriptor.h"

namespace ruvo::net::detail {
namespace {

[[noreturn]] void ThrowSystem(const char* what, int error) {
    throw IoError(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

SocketConnection::SocketConnection(int fd, QString peer, const std::atomic<bool>& stopping,
                                   char* buffer)
    : fd_(fd),
      peer_(std::move(peer)),
      stopping_(stopping),
      ownBuffer_(buffer ? nullptr : std::make_unique_for_overwrite<char[]>(kBufferSize)),
      buffer_(buffer ? buffer : ownBuffer_.get()) {}

bool SocketConnection::Fill() {
    if (disconnected_) throw IoError("Not connected.");
    if (eof_) return false;
    begin_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer_, kBufferSize, 0);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // A stop shuts the socket down, which reads like the sender's close: it must fail
        // the request instead of ending a payload normally, unless the sender's own close
        // had arrived before it (the request was then received completely).
        if (n == 0 && (!stopping_.load() || PeerClosedFirst())) {
            eof_ = true;
            return false;
        }
        if (stopping_.load()) throw IoError("The server is stopping.");
        ThrowSystem("Socket error", errno);
    }
}

void SocketConnection::ReadExact(char* out, std::size_t size) {
    while (size > 0) {
        if (Buffered() == 0 && !Fill()) throw IoError("Connection closed gracefully.");
        const std::size_t take = std::min(size, Buffered());
        std::memcpy(out, buffer_ + begin_, take);
        begin_ += take;
        out += take;
        size -= take;
    }
}

std::int32_t SocketConnection::ReadLongInt() {
    unsigned char bytes[4];
    ReadExact(reinterpret_cast<char*>(bytes), sizeof bytes);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return static_cast<std::int32_t>(value);
}

void SocketConnection::ReadKnown(PayloadSink& sink, std::int64_t length) {
    // Room first: a length that can't be had fails before any payload byte is taken.
    sink.Reserve(length);
    std::int64_t left = length;
    while (left > 0) {
        if (Buffered() == 0 && !Fill()) throw IoError("Connection closed gracefully.");
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(Buffered())));
        sink.Write(buffer_ + begin_, take);
        begin_ += take;
        left -= static_cast<std::int64_t>(take);
    }
}

void SocketConnection::ReadUntilClose(PayloadSink& sink) {
    // Such a payload is complete only at the sender's close; Fill fails it on a stop, after
    // every byte that had arrived was taken.
    for (;;) {
        if (Buffered() > 0) {
            sink.Write(buffer_ + begin_, Buffered());
            begin_ = end_;
        }
        if (!Fill()) return;
    }
}

void SocketConnection::ReadStream(PayloadSink& sink, std::int32_t length) {
    std::int64_t size = length;
    if (length == -1) size = ReadLongInt();
    if (size >= 0) {
        ReadKnown(sink, size);
    } else {
        ReadUntilClose(sink);
    }
}

void SocketConnection::WriteLn(const std::string& text) {
    if (disconnected_) throw IoError("Not connected.");
    const std::string line = text + "\r\n";
    const int error =
        sys::WriteAll(line.data(), line.size(), [this](const char* data, std::size_t size) {
            return ::send(fd_, data, size, MSG_NOSIGNAL);
        });
    if (error != 0) ThrowSystem("Socket error", error);
}

void SocketConnection::Disconnect() {
    if (disconnected_) return;
    disconnected_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

QString SocketConnection::PeerIP() {
    if (peer_.isEmpty()) throw IoError("The peer's address is unknown.");
    return peer_;
}

bool SocketConnection::PeerClosedFirst() const {
    // The stop sends our FIN after the sender's had come in only from CLOSE_WAIT, which
    // leads to LAST_ACK and then CLOSE; without the sender's FIN the socket is in FIN_WAIT.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_LAST_ACK ||
           info.tcpi_state == TCP_CLOSE;
}

bool SocketConnection::MoreToRead() {
    if (disconnected_ || eof_ || stopping_.load()) return false;
    if (Buffered() > 0) return true;
    begin_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer_, kBufferSize, MSG_DONTWAIT);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        // Nothing yet on an open connection: wait for a further request.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace ruvo::net::detail
