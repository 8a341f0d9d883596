/*
 * Summarises a store from its public storefront JSON answers and keeps the summary as a file
 * inside the project. refresh checks the kept file's age through load and stops if the file is
 * recent. Otherwise it tries each base address: it fetches the products answer with get_json,
 * which parses through parse_answer. On the first success it also fetches the shop and collections
 * answers, condenses all three with build, and writes to_text's output below the project.
 * from_text accepts exactly the layout to_text writes. load turns every failure into none, so a
 * broken or foreign file simply leads to a new fetch.
 */
#include "workspace/store_profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/files_beneath.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/git.hpp"

namespace quillmark::store_profile {
namespace {

using Value = nlohmann::json;

// Returns null for a non-object or an absent key. Callers can probe any storefront value this way
// without checking its type first.
const Value* member(const Value& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A price text as a floating-point number ("19.99", "5", "+1e2"); none when it
// is not a finite number.
std::optional<double> read_price(const std::string& s) {
  std::string_view v = s;
  // std::from_chars does not accept a leading '+', so one is removed here. A second '+' ("++5") or
  // an empty text is then refused. "+1e2" reads as 100, and "-3" is accepted as a negative price.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Refuses trailing text ("19.99 USD") through the end check. Refuses "inf" and "nan", which
  // from_chars would parse, through isfinite.
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Only the first variant's price counts, and only when it is a JSON string. A numeric price gives
// none.
std::optional<double> first_variant_price(const Value& product) {
  const Value* variants = member(product, "variants");
  if (!variants || !variants->is_array() || variants->empty()) return std::nullopt;
  const Value* price = member(variants->front(), "price");
  if (!price || !price->is_string()) return std::nullopt;
  return read_price(price->get<std::string>());
}

Result<std::string> string_field(const Value& obj, const char* key) { return json::get_string(obj, key); }

}  // namespace

std::optional<Value> parse_answer(std::string_view body) {
  struct TooDeep {};
  // nlohmann calls this callback for every parse event with the current depth. Throwing at the
  // start of an object or array stops parsing once the nesting reaches json::kMaxDepth.
  auto limit = [](int depth, nlohmann::detail::parse_event_t event, Value&) {
    using E = nlohmann::detail::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= json::kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    return Value::parse(body.begin(), body.end(), limit);
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path profile_path(const std::filesystem::path& project) {
  return project / kProfileRelativePath;
}

std::string text_of(const Value* value) {
  if (!value || !value->is_string()) return {};
  // get_ref reads the string in place before trimming, so surrounding white space never reaches
  // the profile.
  return text::trim(value->get_ref<const std::string&>());
}

std::optional<std::string> next_collection_title(const Value& collections, std::size_t& position) {
  if (!collections.is_array()) return std::nullopt;
  while (position < collections.size()) {
    // The position moves past each element as it is examined. After a title is returned, the
    // caller's position already points past it, and the next call resumes there.
    const Value& element = collections[position++];
    std::string title = element.is_object() ? text_of(member(element, "title")) : std::string();
    // The comparison comes after trimming and is case-sensitive: " Frontpage " is skipped,
    // "frontpage" is kept. Non-object elements and missing titles count as empty and are skipped.
    if (title.empty() || title == "Frontpage" || title == "Home page") continue;
    return title;
  }
  return std::nullopt;
}

StoreProfile build(const Value& products_answer, const Value* shop_answer, const Value* collections_answer,
                   std::uint64_t now) {
  StoreProfile p;
  std::map<std::string, std::uint64_t> counts;
  std::vector<double> prices;
  const Value* products = member(products_answer, "products");
  if (products && products->is_array()) {
    // Counts every element of the products array, including those beyond kMaxProducts. Types and
    // prices are also gathered from every product, not just from the ones listed.
    p.product_count = products->size();
    for (const Value& product : *products) {
      std::string kind = text_of(member(product, "product_type"));
      if (!kind.empty()) counts[kind] += 1;
      std::optional<double> price = first_variant_price(product);
      if (price) prices.push_back(*price);
      // Keeps the first kMaxProducts in answer order, with titles cut to kMaxTitleChars. A price
      // of 19.9 is stored as "19.90"; a product without a readable price gets "".
      if (p.products.size() < kMaxProducts)
        p.products.push_back(Product{text::take_chars(text_of(member(product, "title")), kMaxTitleChars), kind,
                                     price ? fmt::format("{:.2f}", *price) : std::string()});
    }
  }
  p.product_types.assign(counts.begin(), counts.end());  // ascending byte order of names
  // The map gives name order, and the stable sort by descending count keeps that order among ties.
  // For example, {Hat:2, Mug:5, Shirt:2} becomes Mug 5, Hat 2, Shirt 2.
  std::stable_sort(p.product_types.begin(), p.product_types.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (p.product_types.size() > kMaxProductTypes) p.product_types.resize(kMaxProductTypes);
  // The range covers every readable first-variant price. Both ends stay none when no product had
  // one.
  if (!prices.empty()) {
    p.price_min = *std::min_element(prices.begin(), prices.end());
    p.price_max = *std::max_element(prices.begin(), prices.end());
  }
  // Fields that are missing or not strings leave the name, currency or description empty. A
  // missing shop answer does the same.
  if (shop_answer && shop_answer->is_object()) {
    p.name = text_of(member(*shop_answer, "name"));
    p.currency = text_of(member(*shop_answer, "currency"));
    p.description = text::take_chars(text_of(member(*shop_answer, "description")), kMaxDescriptionChars);
  }
  if (collections_answer) {
    const Value* list = member(*collections_answer, "collections");
    if (list && list->is_array()) {
      std::size_t position = 0;
      // Stops at kMaxCollections titles or at the end of the array, whichever comes first.
      while (p.collections.size() < kMaxCollections) {
        auto title = next_collection_title(*list, position);
        if (!title) break;
        p.collections.push_back(std::move(*title));
      }
    }
  }
  p.fetched_at = now;
  return p;
}

// OrderedJson keeps insertion order, which gives the declaration-order layout that from_text reads
// back.
std::string to_text(const StoreProfile& p) {
  json::OrderedJson o;
  o["fetched_at"] = p.fetched_at;
  o["name"] = p.name;
  o["currency"] = p.currency;
  o["description"] = p.description;
  o["product_count"] = p.product_count;
  json::OrderedJson types = json::OrderedJson::array();
  // Each type is written as a two-element array [name, count], the shape from_text insists on.
  for (const auto& [name, count] : p.product_types) types.push_back(json::OrderedJson::array({name, count}));
  o["product_types"] = std::move(types);
  o["price_min"] = p.price_min ? json::OrderedJson(*p.price_min) : json::OrderedJson();
  o["price_max"] = p.price_max ? json::OrderedJson(*p.price_max) : json::OrderedJson();
  json::OrderedJson products = json::OrderedJson::array();
  for (const Product& product : p.products) {
    json::OrderedJson one;
    one["title"] = product.title;
    one["kind"] = product.kind;
    one["price"] = product.price;
    products.push_back(std::move(one));
  }
  o["products"] = std::move(products);
  o["collections"] = p.collections;
  return json::pretty(o);
}

Result<StoreProfile> from_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return err("not UTF-8 text");
  auto parsed = json::parse_strict(text);
  if (!parsed) return err(parsed.error());
  const Value& v = *parsed;
  // Every field must be present with its type. The first one that is not ends the read with an
  // error naming it.
  if (!v.is_object()) return err("not a JSON object");
  StoreProfile p;
  auto fetched = json::get_u64(v, "fetched_at");
  if (!fetched) return err(fetched.error());
  p.fetched_at = *fetched;
  // The pairs hold pointers into p, so this one loop fills all three string fields.
  for (auto [key, field] : {std::pair{"name", &p.name}, {"currency", &p.currency}, {"description", &p.description}}) {
    auto s = string_field(v, key);
    if (!s) return err(s.error());
    *field = std::move(*s);
  }
  auto count = json::get_u64(v, "product_count");
  if (!count) return err(count.error());
  p.product_count = *count;

  const Value* types = member(v, "product_types");
  if (!types || !types->is_array()) return err("field `product_types` is not an array");
  for (const Value& pair : *types) {
    // The count must be an unsigned JSON integer, so a negative or fractional count makes the
    // whole file invalid.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_number_unsigned())
      return err("a product type is not a pair of a name and a count");
    p.product_types.emplace_back(pair[0].get<std::string>(), pair[1].get<std::uint64_t>());
  }
  for (auto [key, field] : {std::pair{"price_min", &p.price_min}, {"price_max", &p.price_max}}) {
    const Value* price = member(v, key);
    // A missing or null price leaves the optional empty. Any JSON number, integer or not, is
    // accepted.
    if (!price || price->is_null()) continue;
    if (!price->is_number()) return err(std::string("field `") + key + "` is not a number");
    *field = price->get<double>();
  }
  const Value* products = member(v, "products");
  if (!products || !products->is_array()) return err("field `products` is not an array");
  for (const Value& product : *products) {
    Product one;
    for (auto [key, field] : {std::pair{"title", &one.title}, {"kind", &one.kind}, {"price", &one.price}}) {
      auto s = string_field(product, key);
      if (!s) return err(s.error());
      *field = std::move(*s);
    }
    p.products.push_back(std::move(one));
  }
  const Value* collections = member(v, "collections");
  if (!collections || !collections->is_array()) return err("field `collections` is not an array");
  for (const Value& title : *collections) {
    if (!title.is_string()) return err("a collection title is not a string");
    p.collections.push_back(title.get<std::string>());
  }
  return p;
}

std::optional<StoreProfile> load(const std::filesystem::path& project) {
  auto text = fs::read_file(fs::Beneath{project, std::string(kProfileRelativePath)});
  // read_file's result is an error or an optional text. An error and an absent file both give
  // none.
  if (!text || !*text) return std::nullopt;
  auto profile = from_text(**text);
  if (!profile) return std::nullopt;
  return std::move(*profile);
}

std::optional<Value> get_json(const http::Client& client, const std::string& url, std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  request.connect_timeout = timeout;
  // Redirects are not followed, so only an answer from the given address itself can count.
  request.follow_redirects = false;
  try {
    auto response = client.send(request);
    // Any status outside 200–299, and any failure to get a response, gives none.
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    return parse_answer(response->body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void refresh(const std::filesystem::path& project, const std::vector<std::string>& base_addresses,
             std::uint64_t now, const RefreshOptions& options) {
  if (auto kept = load(project)) {
    // A time in the future counts as age 0 and the profile is reused. For example, with fetched_at
    // 1000 and now 90000 the age is 89000, which is below kReuseSeconds, so nothing is fetched.
    std::uint64_t age = kept->fetched_at > now ? 0 : now - kept->fetched_at;
    if (age < kReuseSeconds) return;
  }
  http::Options client_options;
  client_options.user_agent.clear();  // no headers of the program's own
  client_options.ca_file = options.ca_file;
  std::optional<http::Client> client;
  // If the client cannot be built, refresh ends quietly and the kept file is left as it was.
  try {
    client.emplace(client_options);
  } catch (const std::exception&) {
    return;
  }
  for (const std::string& address : base_addresses) {
    std::string base = address;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto products = get_json(*client, base + kProductsPath, options.timeout);
    // Only a failed products answer moves on to the next address. A missing shop or collections
    // answer just leaves those fields empty.
    if (!products) continue;
    auto shop = get_json(*client, base + kShopPath, options.timeout);
    auto collections = get_json(*client, base + kCollectionsPath, options.timeout);
    StoreProfile profile =
        build(*products, shop ? &*shop : nullptr, collections ? &*collections : nullptr, now);
    // A cache of the storefront, not part of the theme: never committed.
    git::exclude_path(project, kProfileRelativePath);
    // The project folder with any missing parents, then .quillmark without
    // following a link: a link in the file's place (or the folder's) is left alone.
    std::error_code ec;
    // Errors from creating the folder and from the write are ignored, since refresh reports
    // nothing.
    std::filesystem::create_directories(project, ec);
    (void)fs::write_atomic(fs::Beneath{project, std::string(kProfileRelativePath)}, to_text(profile));
    // Stops after the first address whose products answer came, even if the write failed. The
    // remaining addresses are not tried.
    return;
  }
}

}  // namespace quillmark::store_profile
