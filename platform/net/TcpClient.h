#pragma once

// Blocking IPv4 TCP client for the main thread. Connect() opens the connection on a
// thread of its own while the calling thread waits in 125 ms steps and handles its
// pending Qt events after each step, so a window stays responsive; it gives up after
// 120 s. The writes that follow block without handling events.

#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/system/Descriptor.h"

namespace ruvo::net {

// Raised by Connect(), the writes and Disconnect(). An empty host or a port of 0 gives
// an empty message.
class ClientError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TcpClient final {
  public:
    TcpClient();
    ~TcpClient();  // closes an open connection
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // The host: dotted IPv4 text or a name resolved to IPv4, used as given (no
    // trimming). An IPv6 address can't be reached.
    QString Host = QStringLiteral("127.0.0.1");
    std::uint16_t Port = 8082;

    // Opens the connection; throws ClientError (refused, not resolved, timed out, empty
    // host or port 0). Event handlers run during the wait may use other clients freely.
    void Connect();
    bool Connected() const { return static_cast<bool>(fd_); }

    // A 4-byte big-endian signed integer.
    void WriteInt32(std::int32_t value);
    // Exactly size bytes; nothing when size is 0.
    void WriteBytes(const char* data, std::size_t size);
    // Closes the connection without reading anything. Does nothing when not connected.
    void Disconnect();

    // How long Connect() waits at most, and the step between event handling.
    static constexpr std::chrono::milliseconds kConnectWaitLimit{120000};
    static constexpr std::chrono::milliseconds kWaitStep{125};

  private:
    sys::UniqueFd fd_;
};

// Test seams. Not for production code.
namespace testing {

// One connect as the connect thread sees it before it resolves the host.
struct ConnectAttempt {
    std::string host;
    std::uint16_t port = 0;
    // Set when the waiting side has given up; a delay should then return soon.
    const std::atomic<bool>* abandoned = nullptr;
};

// Runs on the connect thread before the host is resolved. It may block (to play a slow
// network) and may throw ClientError to fail the connect with that message, in which
// case nothing goes on the network. An empty function removes it.
using ConnectInterceptor = std::function<void(const ConnectAttempt&)>;
void SetConnectInterceptor(ConnectInterceptor interceptor);

// Replaces the 120 s limit of the wait (zero or negative: back to the default).
void SetConnectWaitLimit(std::chrono::milliseconds limit);

// Connect threads that have not ended yet.
int LiveConnectThreads();

}  // namespace testing
}  // namespace ruvo::net
