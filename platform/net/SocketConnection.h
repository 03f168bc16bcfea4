#pragma once

// One accepted TCP connection as the request handler sees it: a buffered blocking reader
// with the payload length rules of the job protocol, exact writes, and the peer's address
// taken when the connection was accepted. Used only by TcpServer on the connection's own
// thread.

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/net/TcpServer.h"

namespace ruvo::net::detail {

class SocketConnection final : public Connection {
  public:
    // fd stays owned by the server, which closes it after the connection's thread is done.
    // stopping is the server's flag, set before it shuts the socket down. buffer, when
    // given, holds kBufferSize bytes and outlives the connection (a thread that serves one
    // connection after another keeps one); otherwise the connection has its own.
    SocketConnection(int fd, QString peer, const std::atomic<bool>& stopping,
                     char* buffer = nullptr);
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    std::int32_t ReadLongInt() override;
    void ReadStream(PayloadSink& sink, std::int32_t length) override;
    void WriteLn(const std::string& text) override;
    void Disconnect() override;
    QString PeerIP() override;

    // Tested at once after the handler returned normally, without waiting: true while the
    // connection is open or received bytes remain unread; false once it was disconnected,
    // the sender's close has arrived with nothing left to read, or the server is stopping.
    bool MoreToRead();

    static constexpr std::size_t kBufferSize = 64 * 1024;

  private:
    // Reads what the socket has (at least one byte) into the empty buffer. False when the
    // sender has closed; throws IoError on a broken or stopped connection.
    bool Fill();
    // Whether the sender had closed its side before the server shut the socket down.
    bool PeerClosedFirst() const;
    std::size_t Buffered() const { return end_ - begin_; }
    void ReadExact(char* out, std::size_t size);
    void ReadKnown(PayloadSink& sink, std::int64_t length);
    void ReadUntilClose(PayloadSink& sink);

    int fd_;
    QString peer_;
    const std::atomic<bool>& stopping_;
    std::unique_ptr<char[]> ownBuffer_;
    char* buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool disconnected_ = false;
};

}  // namespace ruvo::net::detail
