#pragma once
// What the store sells, read from its public storefront JSON and kept in the
// project as .quillmark/store-profile.json; fetched again at most once a day.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmark::http {
class Client;
}

namespace quillmark::store_profile {

inline constexpr std::uint64_t kReuseSeconds = 86400;  // a profile younger than this is used as it is
inline constexpr std::size_t kMaxProducts = 12;
inline constexpr std::size_t kMaxProductTypes = 8;
inline constexpr std::size_t kMaxCollections = 15;
inline constexpr std::size_t kMaxTitleChars = 80;
inline constexpr std::size_t kMaxDescriptionChars = 300;
inline constexpr const char* kProductsPath = "/products.json?limit=250";
inline constexpr const char* kShopPath = "/meta.json";
inline constexpr const char* kCollectionsPath = "/collections.json?limit=50";

struct Product {
  std::string title;  // trimmed, at most 80 characters
  std::string kind;   // the product type, trimmed, possibly empty
  std::string price;  // the first variant's price with two decimals ("19.00"), or empty
  bool operator==(const Product&) const = default;
};

struct StoreProfile {
  std::uint64_t fetched_at = 0;  // Unix seconds of the refresh that wrote it
  std::string name;
  std::string currency;
  std::string description;  // at most 300 characters
  std::uint64_t product_count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> product_types;  // most products first, at most 8
  std::optional<double> price_min;
  std::optional<double> price_max;
  std::vector<Product> products;         // the first 12
  std::vector<std::string> collections;  // at most 15
  bool operator==(const StoreProfile&) const = default;
};

struct RefreshOptions {
  // Each request's whole time (connection, answer and body).
  std::chrono::milliseconds timeout{8000};
  // Certificate authorities for https storefronts; none: the system's.
  std::optional<std::string> ca_file;
};

// <project>/.quillmark/store-profile.json, which git is told to ignore.
inline constexpr std::string_view kProfileRelativePath = ".quillmark/store-profile.json";
std::filesystem::path profile_path(const std::filesystem::path& project);

// Fetches the profile from the first base address ("scheme://host[:port]",
// trailing "/" ignored) whose products answer arrives, unless the kept profile
// is younger than a day at `now` (Unix seconds). Never fails: when no
// storefront answers, the kept file stays as it was. Blocking; at most three
// requests, one after the other. Run it off the main thread.
void refresh(const std::filesystem::path& project, const std::vector<std::string>& base_addresses,
             std::uint64_t now, const RefreshOptions& options = {});

// The kept profile; none when the file is missing, unreadable or not a profile.
std::optional<StoreProfile> load(const std::filesystem::path& project);

// A storefront answer's body read as JSON readers read it: a member given twice
// is not an error, the later one wins. The nesting limit of our own files holds.
// None when it is not JSON.
std::optional<nlohmann::json> parse_answer(std::string_view body);

// One GET without redirects; the JSON value of a 2xx answer, else none.
std::optional<nlohmann::json> get_json(const http::Client& client, const std::string& url,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(8000));

// A JSON string trimmed; the empty text for anything else or a missing value (null pointer).
std::string text_of(const nlohmann::json* value);

// The next collection title from `position` on in a collections array: titles
// that are empty, "Frontpage" or "Home page" are skipped; none at the end.
std::optional<std::string> next_collection_title(const nlohmann::json& collections, std::size_t& position);

// The profile from the three answers (shop and collections may be missing).
StoreProfile build(const nlohmann::json& products_answer, const nlohmann::json* shop_answer,
                   const nlohmann::json* collections_answer, std::uint64_t now);

// The file's text: pretty-printed, fields in declaration order, no final line feed.
std::string to_text(const StoreProfile& profile);
Result<StoreProfile> from_text(std::string_view text);

}  // namespace quillmark::store_profile
