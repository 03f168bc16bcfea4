#pragma once

// A raw TCP client for tests: it speaks the job protocol byte by byte over loopback, so a
// test controls exactly what the server receives and when the sender closes.
//
//   ruvo::test::LoopbackClient client(port);            // 127.0.0.1:port
//   client.WriteInt(1);                                 // command word, big-endian
//   client.WriteInt(5);                                 // length
//   client.WriteBytes("HELLO");
//   client.ShutdownWrite();                             // the sender's close (half close)
//   QByteArray answer = client.ReadUntilClose();        // all the server wrote, until it closed
//
// Every call is bounded: nothing here waits longer than the deadline it is given, so a
// server fault fails the test instead of hanging it. Failures throw std::runtime_error.

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo::test {

class LoopbackClient final {
  public:
    // Connects to 127.0.0.1:port (or [::1]:port when ipv6). `from` picks the client's own
    // loopback address, e.g. "127.0.0.7" (every 127.x.y.z is local on Linux), so a test can
    // play several senders; empty means the system's choice. Throws when it can't connect
    // within the deadline.
    explicit LoopbackClient(std::uint16_t port, bool ipv6 = false, std::string from = {},
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
    ~LoopbackClient();  // closes
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Writes a signed 32-bit integer in network byte order (4 bytes, most significant first).
    void WriteInt(std::int32_t value);
    // Writes all the bytes. Throws when the server has closed or reset the connection.
    void WriteBytes(std::string_view bytes);
    void WriteBytes(const QByteArray& bytes) {
        WriteBytes(std::string_view(bytes.constData(), bytes.size()));
    }
    // A whole report job: command word 2, the document's length, the copies, the document.
    void WriteReportJob(const QByteArray& document, std::int32_t copies = 1);
    // Like WriteBytes, but returns false instead of throwing when the server is gone.
    bool TryWriteBytes(std::string_view bytes);

    // Ends the sending side only (the server reads the close); the client can still read.
    void ShutdownWrite();
    // Closes the whole connection at once.
    void Close();

    // Reads everything the server writes until it closes (a reset counts as the close).
    // Throws when the server has not closed within the deadline.
    QByteArray ReadUntilClose(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Whether the server has closed the connection by now, waiting at most `deadline`
    // (bytes that arrive meanwhile are collected and returned by the next ReadUntilClose).
    bool WaitForClose(std::chrono::milliseconds deadline);

    int Handle() const { return fd_; }

    // The 4 bytes of a big-endian int32, for building whole requests in one buffer.
    static std::string BigEndian(std::int32_t value);

  private:
    int fd_ = -1;
    QByteArray received_;
    bool closedByServer_ = false;
};

}  // namespace ruvo::test
