#pragma once

// Placeholder: to be built.
namespace ruvo::store {
class Database {};
class Table {};
}  // namespace ruvo::store
