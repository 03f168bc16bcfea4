#pragma once

// Thread-per-connection TCP server and the blocking I/O of one connection.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ruvo::net {

// Raised by reads and writes on a connection that is closed, broken or stopped.
class IoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised by Start(); a failed bind always carries
// "Could not bind socket. Address and port are already in use."
class BindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Receives a payload. Reserve() is called once before a payload of known length is read
// and throws when no room can be had; Write() takes each piece as it arrives.
class PayloadSink {
  public:
    virtual ~PayloadSink() = default;
    virtual void Reserve(std::int64_t length) = 0;
    virtual void Write(const char* data, std::size_t size) = 0;
};

// One accepted connection, used by the request handler on the connection's own thread.
class Connection {
  public:
    virtual ~Connection() = default;

    // A 4-byte big-endian signed integer; throws IoError when it can't be read whole.
    virtual std::int32_t ReadLongInt() = 0;
    // A payload under the length rules of the job protocol: N > 0 exactly N bytes; 0 none;
    // -1 a second length follows (>= 0 exactly that many, negative until the close);
    // other negatives every byte until the sender closes. Throws IoError when the
    // connection ends before a known length has arrived (the sink keeps what came).
    virtual void ReadStream(PayloadSink& sink, std::int32_t length) = 0;
    // Writes the text and CR LF in one piece.
    virtual void WriteLn(const std::string& text) = 0;
    // Closes the connection from the server's side.
    virtual void Disconnect() = 0;
    // The peer's address as text (dotted IPv4 or IPv6 text); throws IoError when it
    // can't be taken.
    virtual QString PeerIP() = 0;
};

class TcpServer final {
  public:
    using Handler = std::function<void(Connection&)>;

    explicit TcpServer(Handler handler);
    ~TcpServer();  // stops
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    void SetDefaultPort(std::uint16_t port);
    std::uint16_t DefaultPort() const;

    // Listens on 0.0.0.0 and :: (IPv6 only where the system has IPv6). Throws BindError;
    // afterwards nothing listens and Active() is false.
    void Start();
    // Closes the listeners and every connection, and returns once every thread has ended.
    // A job already received completely is finished first. Does nothing when stopped.
    void Stop();
    bool Active() const;

    // The port actually bound (differs from DefaultPort() when that is 0); 0 when stopped.
    std::uint16_t BoundPort(bool ipv6 = false) const;
    // Connections whose threads are still running.
    std::size_t ConnectionCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::net
