#pragma once

// Placeholder: to be built.
namespace ruvo::net {
class TcpServer {};
class Connection {};
}  // namespace ruvo::net
