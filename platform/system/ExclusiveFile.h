#pragma once

// Placeholder: to be built.
namespace ruvo::sys {
class ExclusiveFile {};
}  // namespace ruvo::sys
