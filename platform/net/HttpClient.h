#pragma once

// Placeholder: to be built.
namespace ruvo::net {
class HttpClient {};
}  // namespace ruvo::net
