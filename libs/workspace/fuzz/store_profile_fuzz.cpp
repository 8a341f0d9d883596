// The store profile from storefront answers (network bodies) and from its
// kept file (a file in the project, which a cloned repository can bring).
//
// Input layout: the answers of /products.json, /meta.json and
// /collections.json separated by NUL bytes (a missing one is no answer); the
// whole input is also read as a profile file. Besides crashes and sanitizer
// findings, the target checks that
//  - a built profile keeps its limits: at most 12 products, 8 product types
//    (most products first, each named and counted) and 15 collections (none
//    empty, "Frontpage" or "Home page"), titles of at most 80 characters, a
//    description of at most 300, prices with two decimals, price_min <=
//    price_max, both or neither;
//  - the file written from a profile, built or read, reads back as the same
//    profile and is written the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "workspace/store_profile.hpp"

namespace {

namespace sp = quillmark::store_profile;
namespace text = quillmark::text;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s\n", what);
  std::abort();
}

bool price_text(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] == '-') s.remove_prefix(1);
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0 || s.size() - dot != 3) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

void check_round_trip(const sp::StoreProfile& profile) {
  std::string written = sp::to_text(profile);
  check(text::is_valid_utf8(written), "written profile is not UTF-8");
  auto back = sp::from_text(written);
  check(back.ok(), "written profile does not read");
  check(*back == profile, "written profile reads as another");
  check(sp::to_text(*back) == written, "profile is not written the same again");
}

void check_limits(const sp::StoreProfile& p) {
  check(p.products.size() <= sp::kMaxProducts && p.products.size() <= p.product_count, "product list");
  for (const auto& product : p.products) {
    check(text::char_count(product.title) <= sp::kMaxTitleChars, "product title length");
    // A title is trimmed before it is cut to length, so only a short one ends trimmed.
    check(product.title == text::trim_start(product.title) && product.kind == text::trim(product.kind), "untrimmed");
    if (text::char_count(product.title) < sp::kMaxTitleChars)
      check(product.title == text::trim(product.title), "untrimmed title");
    check(price_text(product.price), "product price text");
  }
  check(p.product_types.size() <= sp::kMaxProductTypes, "product type list");
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < p.product_types.size(); ++i) {
    check(!p.product_types[i].first.empty() && p.product_types[i].second > 0, "empty product type");
    if (i) check(p.product_types[i - 1].second >= p.product_types[i].second, "product types out of order");
    counted += p.product_types[i].second;
  }
  check(counted <= p.product_count, "product types count more than the products");
  check(p.price_min.has_value() == p.price_max.has_value(), "one price bound alone");
  if (p.price_min) check(*p.price_min <= *p.price_max, "price_min above price_max");
  check(text::char_count(p.description) <= sp::kMaxDescriptionChars, "description length");
  check(p.collections.size() <= sp::kMaxCollections, "collection list");
  for (const auto& title : p.collections)
    check(!title.empty() && title != "Frontpage" && title != "Home page", "skipped collection kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto kept = sp::from_text(input)) check_round_trip(*kept);

  std::vector<std::string_view> parts;
  std::string_view rest = input;
  while (parts.size() < 2) {
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.push_back(rest);

  auto products = sp::parse_answer(parts[0]);
  if (!products) return 0;
  std::optional<nlohmann::json> shop, collections;
  if (parts.size() > 1) shop = sp::parse_answer(parts[1]);
  if (parts.size() > 2) collections = sp::parse_answer(parts[2]);

  sp::StoreProfile built = sp::build(*products, shop ? &*shop : nullptr, collections ? &*collections : nullptr,
                                     1'700'000'000);
  check(built.fetched_at == 1'700'000'000, "fetched_at");
  check_limits(built);
  check_round_trip(built);
  return 0;
}
