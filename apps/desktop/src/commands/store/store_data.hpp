#pragma once
// The store-data connection commands (store_data_connect, store_data_status).
#include <cstdint>

namespace quillmark::commands::store_data {

// How many store_data_connect calls so far joined a connect already running
// for their store instead of starting the CLI again.
std::uint64_t connects_joined();

}  // namespace quillmark::commands::store_data
