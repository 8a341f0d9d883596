// The preview's page picker: one entry per kind of store page, with a real
// product and collection handle asked of the theme development server.
#include "preview/pages.hpp"

#include <future>

#include "base/clock.hpp"
#include "base/http.hpp"
#include "preview/preview.hpp"

namespace quillmark::preview {

// An unparsed target gives none before any request is made. The same limit bounds both connecting
// and the whole request. Items that are not objects, or lack a string handle, are skipped.
// Example: {"products":[1,{"handle":"hat"}]} gives "hat".
std::optional<std::string> first_handle(const http::Client& client, const Result<url::Url>& target,
                                        const std::string& key, std::chrono::milliseconds limit) {
  if (!target) return std::nullopt;
  http::Request request;
  request.url = target->href();
  request.timeout = limit;
  request.connect_timeout = limit;
  auto response = client.send(request);
  if (!response) return std::nullopt;
  // Read whatever the status: the body decides.
  auto body = json::parse_strict(response->body);
  if (!body || !body->is_object()) return std::nullopt;
  auto list = body->find(key);
  if (list == body->end() || !list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto handle = item.find("handle");
    if (handle != item.end() && handle->is_string()) return handle->get<std::string>();
  }
  return std::nullopt;
}

json::OrderedJson pages_list(const std::optional<std::string>& product, const std::optional<std::string>& collection) {
  json::OrderedJson list = json::OrderedJson::array();
  // Entries are appended in call order, which is the picker's order.
  auto add = [&](const char* tmpl, const char* label, std::string path) {
    json::OrderedJson page;
    page["template"] = tmpl;
    page["label"] = label;
    page["path"] = std::move(path);
    list.push_back(std::move(page));
  };
  add("index", "Home", "/");
  // Without a product handle the product entry is left out. The collection entry always appears,
  // falling back to the handle "all".
  if (product) add("product", "Product", "/products/" + *product);
  add("collection", "Collection", "/collections/" + collection.value_or("all"));
  add("list-collections", "All collections", "/collections");
  add("cart", "Cart", "/cart");
  add("search", "Search", "/search?q=a");
  add("blog", "Blog", "/blogs/news");
  add("page.contact", "Contact", "/pages/contact");
  add("404", "404 page", "/quillmark-404-preview");
  add("password", "Password page", "/password");
  return list;
}

json::OrderedJson preview_pages(PreviewServer& server, const Timing& timing) {
  const Clock& clock = timing.clock ? *timing.clock : system_clock();
  std::optional<url::Url> base;
  // Also sleeps after the last failed look. With pages_attempts of 0 or less, nothing is looked up
  // and the default list is returned.
  for (int attempt = 0; attempt < timing.pages_attempts; ++attempt) {
    base = server.url();
    if (base) break;
    clock.sleep_for(timing.pages_retry);
  }
  if (!base) return pages_list(std::nullopt, std::nullopt);
  http::Client client;
  // Both URLs are resolved against the server's address, so the requests go to the dev server
  // itself.
  auto products = url::parse("/products.json?limit=1", *base);
  auto collections = url::parse("/collections.json?limit=5", *base);
  // The product request runs on another thread while the collection request runs here, so the wait
  // is about one limit rather than two. product.get() runs before returning, so the captured
  // locals outlive that thread's work.
  auto product = std::async(std::launch::async, [&] {
    return first_handle(client, products, "products", timing.pages_request);
  });
  auto collection = first_handle(client, collections, "collections", timing.pages_request);
  return pages_list(product.get(), collection);
}

}  // namespace quillmark::preview
