#pragma once
// One stock photo as the platform's photo search describes it.
#include <cstdint>
#include <string>

namespace quillmark::stock {

struct StockPhoto {
  std::string id;  // what the model passes to use_image
  std::string url;
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string photographer;
  std::string profile_url;  // "profileUrl"
  std::string source;       // the service ("pixabay", ...); empty when not given
  bool operator==(const StockPhoto&) const = default;
};

}  // namespace quillmark::stock
