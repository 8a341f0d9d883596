/*
 * Tests for store_profile: build turns the storefront's products, shop and collections answers
 * into a StoreProfile with trimmed text, two-decimal prices and capped lists; to_text and load
 * carry it through a file in the project folder; refresh asks each storefront in turn and writes
 * the profile from the first that answers, keeping one younger than a day. FakeStorefront serves
 * the files that write_store lays out in a folder and logs each request, so the tests check which
 * requests were made and in what order. RefusedPort gives an address where connections are
 * refused.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/clock.hpp"
#include "support/records_support.hpp"
#include "workspace/store_profile.hpp"
#include "../../../tests/fakes/storefront.hpp"

using namespace quillmark;
using nlohmann::json;
using rectest::slurp;
using rectest::spit;
using store_profile::Product;
using store_profile::StoreProfile;

namespace {

// The fake storefront (tests/fakes/storefront.py) on a port of its own choosing.
class FakeStorefront {
 public:
  // Each instance gets its own log, named from the mode and a running count shared by all
  // instances, so two fakes of one mode in one folder never share a log: the first "ok" fake logs
  // to requests-ok-1.log, and a "redirect" fake made next logs to requests-redirect-2.log.
  explicit FakeStorefront(const std::filesystem::path& root, const std::string& mode = "ok")
      : log_(root / ("requests-" + mode + "-" + std::to_string(++count_) + ".log")),
        store_({"--root", root.string(), "--mode", mode, "--log", log_.string()}) {}
  int port() const { return store_.port(); }
  std::string base() const { return store_.base(); }
  // The whole log, one "METHOD path" line per request, oldest first, as the tests compare it.
  std::string requests() const { return slurp(log_); }

 private:
  static inline int count_ = 0;
  std::filesystem::path log_;
  fakes::Storefront store_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialising zeroes sin_port, and port 0 makes bind pick any free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket frees the port again.
  ~RefusedPort() { ::close(fd_); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One storefront product with a single variant; a null price leaves the variant without a "price"
// member, so build sees a product that has no price.
json product(std::string title, std::string type, json price) {
  json variant = json::object();
  if (!price.is_null()) variant["price"] = price;
  return {{"title", title}, {"product_type", type}, {"variants", json::array({variant})}};
}

// A small storefront: three products, a shop, four collections.
void write_store(const std::filesystem::path& root) {
  // The titles and types carry padding to check trimming, and "not a price" gives an empty price
  // that does not count towards the price range.
  spit(root / "products.json",
       json{{"products", {product("  Linen shirt ", "Shirts", "49.5"), product("Wool scarf", " Scarves ", "19"),
                          product("Gift card", "", "not a price")}}}
           .dump());
  spit(root / "meta.json",
       R"({"name":" Noir & Co ","currency":"EUR","description":"  Slow fashion.  ","city":"Lyon"})");
  // Frontpage, Home page and the empty title are dropped and "  Summer  " is trimmed, leaving
  // Summer and Sale.
  spit(root / "collections.json",
       R"({"collections":[{"title":"Frontpage"},{"title":"  Summer  "},{"title":""},{"title":"Home page"},{"title":"Sale"}]})");
}

// A fixed fetch time in Unix seconds.
constexpr std::uint64_t kNow = 1'700'000'000;

}  // namespace

TEST(StoreProfile, BuildsFromTheStorefrontAnswers) {
  json products = json::array();
  for (int i = 0; i < 30; ++i) {
    // Indices 0 to 19 get type A (20), 20 to 28 get B (9) and 29 gets an empty type, which is not
    // counted among the types.
    std::string type = i < 20 ? "A" : i < 29 ? "B" : "";
    products.push_back(product("P" + std::to_string(i), type, std::to_string(i + 1)));
  }
  auto p = store_profile::build({{"products", products}}, nullptr, nullptr, kNow);
  EXPECT_EQ(p.fetched_at, kNow);
  EXPECT_EQ(p.product_count, 30u);
  EXPECT_EQ(p.product_types, (std::vector<std::pair<std::string, std::uint64_t>>{{"A", 20}, {"B", 9}}));
  // Only the first twelve products are kept; product 11 has price 11 + 1 = 12, written as "12.00".
  ASSERT_EQ(p.products.size(), 12u);
  EXPECT_EQ(p.products[11], (Product{"P11", "A", "12.00"}));
  EXPECT_EQ(p.price_min, 1.0);
  EXPECT_EQ(p.price_max, 30.0);  // every product counts, also after the twelfth
  EXPECT_EQ(p.name, "");

  json ten = json::array();
  for (char c : std::string("jihgfedcba")) ten.push_back(product("x", std::string(1, c), nullptr));
  ten.push_back(product("y", "\xC3\xA9", nullptr));  // sorts after every ASCII name
  ten.push_back(product("z", "B", nullptr));
  p = store_profile::build({{"products", ten}}, nullptr, nullptr, kNow);
  // Every type has count 1, so the order is by name in byte order ("B" before "a", and the
  // two-byte é after all of them), and only the first eight are kept: h, i, j and é are dropped.
  EXPECT_EQ(p.product_types, (std::vector<std::pair<std::string, std::uint64_t>>{
                                 {"B", 1}, {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}}));
  EXPECT_EQ(p.price_min, std::nullopt);
  EXPECT_EQ(p.price_max, std::nullopt);

  // Only prices given as text are read; a product without variants and an entry that is not even
  // an object still count as products, with empty fields.
  json priced = {{"products",
                  {product("a", "", "19.99"), product("b", "", "5"), product("c", "", "abc"),
                   product("d", "", 12.5),  // a number, not a text: not read
                   json{{"title", "no variants"}}, json("not an object")}}};
  p = store_profile::build(priced, nullptr, nullptr, kNow);
  EXPECT_EQ(p.price_min, 5.0);
  EXPECT_EQ(p.price_max, 19.99);
  ASSERT_EQ(p.products.size(), 6u);
  EXPECT_EQ(p.products[0].price, "19.99");
  EXPECT_EQ(p.products[1].price, "5.00");
  EXPECT_EQ(p.products[2].price, "");
  EXPECT_EQ(p.products[3].price, "");
  EXPECT_EQ(p.products[5], (Product{"", "", ""}));

  std::string title100, desc400;
  for (int i = 0; i < 100; ++i) title100 += "\xC3\xA9";
  for (int i = 0; i < 400; ++i) desc400 += "d";
  json shop = {{"name", 7}, {"currency", " USD "}, {"description", desc400}};
  json collections = json::parse(
      R"({"collections":[{"title":"Frontpage"},{"title":"  Summer  "},{"title":""},"x",{"title":"Home page"},{"title":"home page"}]})");
  // Each é is two bytes, so 160 bytes are 80 whole characters; a name that is a number gives an
  // empty name, and the currency is trimmed.
  p = store_profile::build({{"products", {product(title100, "", nullptr)}}}, &shop, &collections, kNow);
  EXPECT_EQ(p.products[0].title, title100.substr(0, 160));
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.currency, "USD");
  EXPECT_EQ(p.description, desc400.substr(0, 300));
  // Frontpage and Home page are dropped but "home page" is kept, so that match is case-sensitive;
  // the entry "x" and the empty title are skipped.
  EXPECT_EQ(p.collections, (std::vector<std::string>{"Summer", "home page"}));

  json many = {{"collections", json::array()}};
  for (int i = 0; i < 20; ++i) many["collections"].push_back({{"title", "C" + std::to_string(i)}});
  json not_json_shop = "oops";
  // An answer without "products" gives no products, a shop that is not an object leaves the shop
  // fields empty, and of 20 collections only C0 to C14 are kept.
  p = store_profile::build(json{{"items", 1}}, &not_json_shop, &many, kNow);
  EXPECT_EQ(p.product_count, 0u);
  EXPECT_TRUE(p.products.empty());
  EXPECT_EQ(p.collections.size(), 15u);
  EXPECT_EQ(p.collections.back(), "C14");
}

TEST(StoreProfile, FileFormatAndLoading) {
  StoreProfile p;
  p.fetched_at = kNow;
  p.name = "Noir";
  p.currency = "EUR";
  p.description = "";
  p.product_count = 2;
  p.product_types = {{"Shirts", 2}};
  p.price_min = 19.0;
  p.price_max = 129.95;
  p.products = {{"Linen \"shirt\"", "Shirts", "19.00"}};
  // Two-space indented JSON with its members in a fixed order, whole-number prices written with
  // ".0", quotes escaped, and no newline at the end.
  EXPECT_EQ(store_profile::to_text(p),
            "{\n"
            "  \"fetched_at\": 1700000000,\n"
            "  \"name\": \"Noir\",\n"
            "  \"currency\": \"EUR\",\n"
            "  \"description\": \"\",\n"
            "  \"product_count\": 2,\n"
            "  \"product_types\": [\n"
            "    [\n"
            "      \"Shirts\",\n"
            "      2\n"
            "    ]\n"
            "  ],\n"
            "  \"price_min\": 19.0,\n"
            "  \"price_max\": 129.95,\n"
            "  \"products\": [\n"
            "    {\n"
            "      \"title\": \"Linen \\\"shirt\\\"\",\n"
            "      \"kind\": \"Shirts\",\n"
            "      \"price\": \"19.00\"\n"
            "    }\n"
            "  ],\n"
            "  \"collections\": []\n"
            "}");

  rectest::TempFolder dir;
  auto file = store_profile::profile_path(dir.path());
  // load gives nothing when the file is missing.
  EXPECT_EQ(store_profile::load(dir.path()), std::nullopt);
  spit(file, store_profile::to_text(p));
  EXPECT_EQ(store_profile::load(dir.path()), p);

  json j = json::parse(store_profile::to_text(p));
  j.erase("price_min");
  j.erase("price_max");
  // price_min and price_max may be absent, and unknown members are ignored.
  j["extra"] = 1;
  spit(file, j.dump());
  auto loaded = store_profile::load(dir.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->price_min, std::nullopt);
  EXPECT_EQ(loaded->price_max, std::nullopt);

  // Each of these members is required: without any one of them load gives nothing.
  for (const char* missing : {"collections", "fetched_at", "products", "name"}) {
    SCOPED_TRACE(missing);
    json k = json::parse(store_profile::to_text(p));
    k.erase(missing);
    spit(file, k.dump());
    EXPECT_EQ(store_profile::load(dir.path()), std::nullopt);
  }
  // Text after the JSON value makes the whole file unreadable.
  spit(file, store_profile::to_text(p) + " x");
  EXPECT_EQ(store_profile::load(dir.path()), std::nullopt);
}

TEST(StoreProfile, RefreshReadsTheWholeStorefront) {
  rectest::TempFolder dir;
  write_store(dir.path());
  FakeStorefront store(dir.path());
  ASSERT_GT(store.port(), 0);
  // The trailing slashes of the base are dropped before the paths are added, as the request log
  // shows.
  store_profile::refresh(dir / "project", {store.base() + "//"}, kNow);
  // Products are asked for first, with limit=250, then the shop and the collections, with
  // limit=50.
  EXPECT_EQ(store.requests(),
            "GET /products.json?limit=250\nGET /meta.json\nGET /collections.json?limit=50\n");
  auto p = store_profile::load(dir / "project");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->fetched_at, kNow);
  EXPECT_EQ(p->name, "Noir & Co");
  EXPECT_EQ(p->currency, "EUR");
  EXPECT_EQ(p->description, "Slow fashion.");
  EXPECT_EQ(p->product_count, 3u);
  EXPECT_EQ(p->price_min, 19.0);
  EXPECT_EQ(p->price_max, 49.5);
  EXPECT_EQ(p->products, (std::vector<Product>{{"Linen shirt", "Shirts", "49.50"},
                                               {"Wool scarf", "Scarves", "19.00"},
                                               {"Gift card", "", ""}}));
  EXPECT_EQ(p->collections, (std::vector<std::string>{"Summer", "Sale"}));
}

TEST(StoreProfile, IsReusedForADay) {
  rectest::TempFolder dir;
  write_store(dir.path());
  FakeStorefront store(dir.path());
  // The manual clock counts milliseconds, so unix_seconds starts at kNow.
  ManualClock clock(kNow * 1000);
  auto project = dir / "project";
  store_profile::refresh(project, {store.base()}, clock.unix_seconds());
  ASSERT_TRUE(store_profile::load(project).has_value());
  const std::string one_fetch = store.requests();

  // A profile less than 86400 seconds old is reused without any request.
  clock.advance(std::chrono::seconds(86399));
  store_profile::refresh(project, {store.base()}, clock.unix_seconds());
  EXPECT_EQ(store.requests(), one_fetch) << "a profile 86399 seconds old is used as it is";
  EXPECT_EQ(store_profile::load(project)->fetched_at, kNow);

  // At exactly 86400 seconds old it is fetched again and fetched_at moves to the new time.
  clock.advance(std::chrono::seconds(1));
  store_profile::refresh(project, {store.base()}, clock.unix_seconds());
  EXPECT_EQ(store.requests(), one_fetch + one_fetch) << "86400 seconds old: fetched again";
  EXPECT_EQ(store_profile::load(project)->fetched_at, kNow + 86400);

  // A kept profile whose fetched_at is later than now is also reused.
  store_profile::refresh(project, {store.base()}, kNow);  // the kept one lies in the future
  EXPECT_EQ(store.requests(), one_fetch + one_fetch);
}

TEST(StoreProfile, StorefrontsThatDoNotAnswerAreSkipped) {
  rectest::TempFolder dir;
  write_store(dir.path());
  FakeStorefront good(dir.path());
  FakeStorefront redirect(dir.path(), "redirect");
  FakeStorefront error(dir.path(), "error");
  FakeStorefront malformed(dir.path(), "malformed");
  RefusedPort refused;
  ASSERT_GT(good.port(), 0);

  // Nobody answers: nothing is written.
  auto project = dir / "project";
  // Each storefront that fails gets only the products request before the next one is tried, and no
  // file is written when none answers.
  store_profile::refresh(project, {refused.base(), redirect.base(), error.base(), malformed.base()}, kNow);
  EXPECT_FALSE(std::filesystem::exists(store_profile::profile_path(project)));
  for (auto* s : {&redirect, &error, &malformed})
    EXPECT_EQ(s->requests(), "GET /products.json?limit=250\n") << "one request per failing storefront";

  // The first that answers gives the profile; the shop and collections go to it only.
  store_profile::refresh(project, {refused.base(), redirect.base(), good.base()}, kNow);
  // The failing storefront is asked again on the next refresh, while only the one that answered is
  // asked for its shop and collections.
  EXPECT_EQ(redirect.requests(), "GET /products.json?limit=250\nGET /products.json?limit=250\n");
  EXPECT_EQ(good.requests(), "GET /products.json?limit=250\nGET /meta.json\nGET /collections.json?limit=50\n");
  ASSERT_TRUE(store_profile::load(project).has_value());
  EXPECT_EQ(store_profile::load(project)->name, "Noir & Co");

  // A stale profile stays as it was when no storefront answers.
  const std::string kept = slurp(store_profile::profile_path(project));
  // A profile two days old stays byte for byte as it was when the only storefront fails, and also
  // when the list is empty.
  store_profile::refresh(project, {error.base()}, kNow + 2 * 86400);
  EXPECT_EQ(slurp(store_profile::profile_path(project)), kept);
  store_profile::refresh(project, {}, kNow + 2 * 86400);
  EXPECT_EQ(slurp(store_profile::profile_path(project)), kept);
}

// The profile is still written because the products answered; a shop answer that is not JSON and a
// collections 404 only leave their fields empty.
TEST(StoreProfile, AShopAnswerThatIsNotJsonLeavesItsFieldsEmpty) {
  rectest::TempFolder dir;
  write_store(dir.path());
  spit(dir / "meta.json", "<html>Password</html>");
  std::filesystem::remove(dir / "collections.json");  // answers 404
  FakeStorefront store(dir.path());
  store_profile::refresh(dir / "project", {store.base()}, kNow);
  auto p = store_profile::load(dir / "project");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "");
  EXPECT_EQ(p->currency, "");
  EXPECT_EQ(p->description, "");
  EXPECT_TRUE(p->collections.empty());
  EXPECT_EQ(p->product_count, 3u);
}

TEST(StoreProfile, ASlowStorefrontIsGivenUpAtTheTimeLimit) {
  rectest::TempFolder dir;
  write_store(dir.path());
  FakeStorefront slow(dir.path(), "slow");  // answers after 30 seconds
  FakeStorefront good(dir.path());
  store_profile::RefreshOptions options;
  // With a 500 ms limit, the storefront that answers only after 30 seconds is given up after its
  // first request, the next one gives the profile, and the whole refresh ends well within 10
  // seconds.
  options.timeout = std::chrono::milliseconds(500);
  auto started = std::chrono::steady_clock::now();
  store_profile::refresh(dir / "project", {slow.base(), good.base()}, kNow, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(slow.requests(), "GET /products.json?limit=250\n");
  ASSERT_TRUE(store_profile::load(dir / "project").has_value());
}

TEST(StoreProfile, AMemberGivenTwiceInAnAnswerIsStillJson) {
  rectest::TempFolder dir;
  write_store(dir.path());
  // Valid JSON with a repeated member: the later one wins, as in any JSON reader.
  spit(dir / "products.json",
       R"({"products":[{"title":"Old","title":"New","product_type":"T","variants":[{"price":"2"}]}]})");
  spit(dir / "meta.json", R"({"name":"First","name":"Second","currency":"EUR"})");
  FakeStorefront store(dir.path());
  store_profile::refresh(dir / "project", {store.base()}, kNow);
  auto p = store_profile::load(dir / "project");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->products, (std::vector<Product>{{"New", "T", "2.00"}}));
  EXPECT_EQ(p->name, "Second");

  // Nesting past 128 levels is still refused: that storefront gives nothing.
  rectest::TempFolder deep;
  write_store(deep.path());
  // Two hundred nested arrays go past the 128-level limit, so the products answer counts as a
  // failure: no profile and no further requests.
  spit(deep / "products.json", R"({"products":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}");
  FakeStorefront deep_store(deep.path());
  store_profile::refresh(deep / "project", {deep_store.base()}, kNow);
  EXPECT_FALSE(store_profile::load(deep / "project").has_value());
  EXPECT_EQ(deep_store.requests(), "GET /products.json?limit=250\n");
}
