#include "platform/net/TcpServer.h"

// Placeholder: to be built.
namespace ruvo::net {
struct TcpServer::Impl {
    std::uint16_t port = 8082;
};
TcpServer::TcpServer(Handler) : impl_(std::make_unique<Impl>()) {}
TcpServer::~TcpServer() = default;
void TcpServer::SetDefaultPort(std::uint16_t port) { impl_->port = port; }
std::uint16_t TcpServer::DefaultPort() const { return impl_->port; }
void TcpServer::Start() { throw BindError("not built"); }
void TcpServer::Stop() {}
bool TcpServer::Active() const { return false; }
std::uint16_t TcpServer::BoundPort(bool) const { return 0; }
std::size_t TcpServer::ConnectionCount() const { return 0; }
}  // namespace ruvo::net
