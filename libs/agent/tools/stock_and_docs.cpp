/*
 * Handles stock photos and docs search. find_image asks the host's image search endpoint, parses
 * each photo strictly and keeps the photos by id in the request state. use_image accepts only ids
 * kept there. For "pixabay" photos it downloads the image into assets/, following at most two
 * redirects that stay on pixabay.com and checking the type and size. It then adds the rendering
 * snippet when absent, tells the host, records the use in .quillmark/images.json and returns the
 * value and render tag to place. search_docs queries the host's docs endpoint and formats each
 * result as a heading with its content.
 */
#include "agent/tools/stock_and_docs.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include "agent/tools/stock_snippet_source.hpp"
#include "agent/tools/theme_path.hpp"

#include "agent/turn/request_state.hpp"
#include "base/files_beneath.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "protocol/host.hpp"

namespace quillmark::stock {

// Display name of a source; any other source, an empty one included, shows as "Unsplash".
std::string source_name(std::string_view source) {
  if (source == "pixabay") return "Pixabay";
  if (source == "pexels") return "Pexels";
  return "Unsplash";
}

// Landscape when the width exceeds 1.2 times the height, portrait in the reverse case, square
// otherwise. For example, 1300×1000 gives landscape, since 1000*12/10 = 1200 < 1300, while
// 1100×1000 gives square. The 64-bit math keeps h*12 from overflowing for 32-bit sizes.
std::string orientation_word(const StockPhoto& photo) {
  std::uint64_t w = photo.width, h = photo.height;
  if (h * 12 / 10 < w) return "landscape";
  if (w * 12 / 10 < h) return "portrait";
  return "square";
}

namespace {

// A missing optional member gives empty text. A present member that is not a string is an error,
// even when the member is optional.
Result<std::string> text_member(const json::Json& v, const char* key, bool optional = false) {
  auto it = v.find(key);
  if (it == v.end()) {
    if (optional) return std::string();
    return err(std::string("photo without “") + key + "”");
  }
  if (!it->is_string()) return err(std::string("photo “") + key + "” is not a text");
  return it->get<std::string>();
}

Result<std::uint32_t> size_member(const json::Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return err(std::string("photo without “") + key + "”");
  // Accepts unsigned or non-negative signed integers, so a float such as 800.0 is refused. Values
  // above the 32-bit maximum are refused rather than cut.
  bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!whole || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return err(std::string("photo “") + key + "” is not a pixel count");
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

Result<StockPhoto> parse_photo(const json::Json& value) {
  if (!value.is_object()) return err("a photo is not an object");
  StockPhoto p;
  // id, url, photographer and profileUrl are required; alt and source may be missing. The first
  // bad member stops parsing.
  struct Text { const char* key; std::string* out; bool optional; };
  for (const Text& t : {Text{"id", &p.id, false}, Text{"url", &p.url, false}, Text{"alt", &p.alt, true},
                        Text{"photographer", &p.photographer, false}, Text{"profileUrl", &p.profile_url, false},
                        Text{"source", &p.source, true}}) {
    auto r = text_member(value, t.key, t.optional);
    if (!r) return err(r.error());
    *t.out = std::move(r).value();
  }
  auto w = size_member(value, "width");
  if (!w) return err(w.error());
  auto h = size_member(value, "height");
  if (!h) return err(h.error());
  p.width = w.value();
  p.height = h.value();
  return p;
}

std::string asset_file_name(const StockPhoto& photo) {
  std::string id;
  for (char c : photo.id) {
    // Only ASCII letters, digits and '-' are kept, at most 40 of them, so the id part cannot add a
    // slash or a dot to the file name.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep && id.size() < 40) id += c;
  }
  // The extension is png when ".png" appears anywhere in the lower-cased URL, and jpg otherwise.
  std::string ext = text::ascii_lower(photo.url).find(".png") != std::string::npos ? "png" : "jpg";
  // For example, id "a/b-1" from source "pixabay" with a .jpg URL gives
  // "quillmark-pixabay-ab-1.jpg".
  return "quillmark-" + photo.source + "-" + id + "." + ext;
}

std::string clean_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  return text::trim(out);
}

std::string stock_value(const StockPhoto& photo) {
  // A "pixabay" photo is saved into assets, so its value holds the asset file name; photos from
  // other sources keep their URL.
  std::string address = photo.source == "pixabay" ? asset_file_name(photo) : photo.url;
  return clean_field(address) + "|" + clean_field(photo.photographer) + "|" + clean_field(photo.profile_url) + "|" +
         std::to_string(photo.width) + "|" + std::to_string(photo.height) + "|" + clean_field(photo.source);
}

bool is_pixabay_url(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kDomain = "pixabay.com";
  // Only https is accepted, and the host ends at the first '/', '?' or '#'. A host containing '@'
  // is refused. A longer host must end in ".pixabay.com", so "notpixabay.com" fails.
  if (address.size() <= 8 || !address.starts_with(kScheme)) return false;
  std::string_view rest = address.substr(kScheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  return host == kDomain || (host.size() > kDomain.size() && host.ends_with(kDomain) &&
                             host[host.size() - kDomain.size() - 1] == '.');
}

namespace {


bool is_image_type(const std::optional<std::string>& type) {
  if (!type) return false;
  for (unsigned char c : *type)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  // This is a prefix match, so parameters after the type, such as "; charset", still pass.
  return type->starts_with("image/jpeg") || type->starts_with("image/png");
}

}  // namespace

Result<std::string> download(const http::Client& client, const std::string& url, const CancelToken* cancel) {
  using clock = std::chrono::steady_clock;
  // One 30-second deadline covers the whole chain of redirects; each request gets the time that is
  // left.
  const auto deadline = clock::now() + std::chrono::seconds(30);
  std::string current = url;
  // redirects counts the redirects followed so far; at most two are followed.
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return err(std::string("the download took too long"));
    http::Request request;
    request.url = current;
    request.timeout = left;
    request.max_body = kDownloadLimit;
    std::string body;
    bool refused = false;  // the headers already decided: read no body
    http::Response head;
    auto response = client.stream(
        request,
        [&](std::string_view chunk) {
          // Once the head has been refused, returning false aborts reading the body.
          if (refused) return false;
          body.append(chunk);
          // Returning false once the body passes kDownloadLimit aborts the stream.
          return body.size() <= kDownloadLimit;
        },
        cancel,
        [&](const http::Response& r) {
          head = r;
          // Non-2xx heads, redirects included, and heads that are not images are refused, so their
          // bodies are never read.
          refused = r.status < 200 || r.status > 299 || !is_image_type(r.header("content-type"));
        });
    if (!response) {
      if (response.error().kind == http::Error::Kind::Cancelled) return err(std::string("the download was stopped"));
      if (response.error().kind == http::Error::Kind::TooLarge) return err(std::string("the image is too big"));
      // An Aborted error comes from the callbacks. When the head was refused, the checks below
      // give the reason; otherwise the size limit caused it.
      if (response.error().kind != http::Error::Kind::Aborted) return err(response.error().message);
      if (!refused) return err(std::string("the image is too big"));
    } else {
      // On success, the final response's head is the one checked.
      head = response.value();
    }
    // A 3xx is followed only while fewer than two redirects have been followed and its Location is
    // an https pixabay.com address. Any other redirect ends as a non-2xx error.
    if (head.status >= 300 && head.status <= 399 && redirects < 2) {
      auto location = head.header("location");
      if (location && is_pixabay_url(*location)) {
        current = *location;
        continue;
      }
    }
    if (head.status < 200 || head.status > 299) {
      std::string reason(http::reason_phrase(head.status));
      // The error names the status and its reason phrase when there is one.
      return err("Pixabay answered " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason));
    }
    if (!is_image_type(head.header("content-type"))) return err(std::string("not an image"));
    if (body.size() > kDownloadLimit) return err(std::string("the image is too big"));
    if (body.empty()) return err(std::string("the image is empty"));
    return body;
  }
}

// Reads the project's image list, drops any entry with the same id, appends a new entry with the
// time, and writes the list back atomically. A file that is missing, unreadable or not an array
// starts an empty list. A write failure is ignored.
void record_use(const std::filesystem::path& project, const StockPhoto& photo, std::int64_t unix_seconds) {
  const fs::Beneath file{project, ".quillmark/images.json"};
  json::Json list = json::Json::array();
  if (auto text = fs::read_file(file); text && text.value()) {
    if (auto parsed = json::parse_strict(*text.value()); parsed && parsed.value().is_array()) list = parsed.value();
  }
  json::Json kept = json::Json::array();
  for (auto& entry : list)
    if (!(entry.is_object() && entry.contains("id") && entry["id"] == photo.id)) kept.push_back(std::move(entry));
  kept.push_back({{"id", photo.id},
                  {"photographer", photo.photographer},
                  {"placedAt", unix_seconds},
                  {"profileUrl", photo.profile_url},
                  {"source", photo.source},
                  {"url", photo.url}});
  (void)fs::write_atomic(file, json::pretty(kept));
}

}  // namespace quillmark::stock

namespace quillmark::tools {

namespace find_image {

std::string format_results(std::string_view query, const std::vector<stock::StockPhoto>& photos) {
  if (photos.empty())
    return "No photos found for \"" + std::string(query) + "\". Try simpler words (a subject and a mood).";
  std::string lines;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    // Photos are numbered from 1, one per line, with orientation and size to help the choice.
    if (i) lines += '\n';
    lines += std::to_string(i + 1) + ". id " + p.id + ": " + (p.alt.empty() ? "no description" : p.alt) + " (" +
             stock::orientation_word(p) + ", " + std::to_string(p.width) + "×" + std::to_string(p.height) +
             ") by " + p.photographer;
  }
  // The source named is the first photo's, used for the whole list.
  return "Photos for \"" + std::string(query) + "\" (from " + stock::source_name(photos.front().source) +
         "):\n" + lines + "\nPick one that fits the store and this part of the page, then call use_image with its id.";
}

ToolOutput run(agent::RequestState& state, const json::Json& args) {
  std::string query;
  if (auto it = args.find("query"); args.is_object() && it != args.end() && it->is_string())
    query = text::trim(it->get<std::string>());
  // A query shorter than two characters is refused before any request is sent.
  if (text::char_count(query) < 2) return ToolOutput::failed("Describe the photo in a few words.");

  json::Json body = {{"query", query}};
  if (auto it = args.find("orientation"); args.is_object() && it != args.end() && it->is_string()) {
    const auto& o = it->get_ref<const std::string&>();
    // An orientation other than these three is dropped rather than refused.
    if (o == "landscape" || o == "portrait" || o == "squarish") body["orientation"] = o;
  }

  // Every failure tells the model to leave the image settings for the merchant.
  const std::string leave = " Leave the image settings for the merchant to fill, and say so in your summary.";
  if (state.host == nullptr) return ToolOutput::failed("not signed in" + leave);
  auto reply = state.host->send_json("/ai/images/search", body);
  if (!reply) return ToolOutput::failed(reply.error() + leave);

  const json::Json& answer = reply.value();
  std::vector<stock::StockPhoto> photos;
  auto list = answer.is_object() ? answer.find("photos") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array())
    return ToolOutput::failed("unexpected response: no photo list" + leave);
  for (const auto& item : *list) {
    auto photo = stock::parse_photo(item);
    // A single malformed photo fails the whole search.
    if (!photo) return ToolOutput::failed("unexpected response: " + photo.error() + leave);
    photos.push_back(std::move(photo).value());
  }
  // insert_or_assign replaces a photo seen earlier in the request, so use_image gets the latest
  // data for each id.
  for (const auto& p : photos) state.found_photos.insert_or_assign(p.id, p);
  return ToolOutput{cut_output(format_results(query, photos)), {}, true};
}

}  // namespace find_image

namespace use_image {

// The snippet text that use_image writes is the first embedded source.
const std::string_view kSnippet = embedded::kEmbeddedSources[0].text;



namespace {
// Liquid strings know no escapes: the text can neither end the literal early
// nor close the tag.
std::string liquid_string(std::string_view text) {
  // Double quotes become single quotes, and a '%' directly before '}' gets a space. For example,
  // an alt of 5% off "sale" %} gives "5% off 'sale' % }".
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      out += '\'';
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '}') {
      out += "% ";
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

// Builds the instructions: the stock_value to store in a text setting, the render tag with the alt
// as a Liquid string, and a credit line. It also notes where a "pixabay" file was saved and
// whether the snippet was added.
std::string place(const stock::StockPhoto& photo, bool snippet_added) {
  std::string source = stock::source_name(photo.source);
  std::string saved = photo.source == "pixabay" ? " Saved it in the theme as assets/" + stock::asset_file_name(photo) + "." : "";
  std::string added = snippet_added ? " (Added " + std::string(stock::kSnippetPath) + ", which shows it with its credit.)" : "";
  return "Photo " + photo.id + " by " + photo.photographer + " is ready to place." + saved + added +
         "\nPut this exact value in a text setting of the section or block (for example `stock_photo`, label \"Stock "
         "photo\", info \"From " + source + ". Pick an image above to use your own instead.\"), as the value in the "
         "template or as the setting's default:\n" + stock::stock_value(photo) +
         "\nRender it next to the image setting, so the merchant's own image wins when they pick one:\n"
         "{% render 'quillmark-stock-image', image: section.settings.image, stock: section.settings.stock_photo, alt: " +
         liquid_string(photo.alt) + ", sizes: '100vw' %}\nIn your summary, credit it: Photo by " + photo.photographer +
         " on " + source + ".";
}

ToolOutput run(agent::RequestState& state, const json::Json& args, const Download& download, std::int64_t now) {
  std::string id;
  if (auto it = args.find("id"); args.is_object() && it != args.end() && it->is_string()) id = it->get<std::string>();
  // Only ids that find_image found in this request are accepted. A missing or non-string id
  // becomes empty and fails the lookup.
  auto found = state.found_photos.find(id);
  if (found == state.found_photos.end())
    return ToolOutput::failed("Use an id from this request's find_image results.");
  const stock::StockPhoto& photo = found->second;
  const std::filesystem::path& project = state.project_folder;
  std::vector<std::string> changed;
  std::error_code ec;

  // Only "pixabay" photos are downloaded into assets; photos from other sources are used by their
  // URL.
  if (photo.source == "pixabay") {
    if (!stock::is_pixabay_url(photo.url)) return ToolOutput::failed("This photo can't be downloaded. Pick another.");
    std::string relative = "assets/" + stock::asset_file_name(photo);
    // Errors from creating the folder are ignored here; theme_path and the write report any real
    // problem.
    std::filesystem::create_directories(project / "assets", ec);
    auto target = theme_path(project, relative, false);
    if (!target) return ToolOutput::failed(target.error());
    // An existing file or link at the target is kept and not downloaded again, and it is then not
    // listed as changed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(target.value(), ec))) {
      auto bytes = download(photo.url);
      // A failed download while Stop is set reports kStopped instead of the download error.
      if (!bytes && state.cancel.cancelled()) return ToolOutput::failed(std::string(kStopped));
      if (!bytes)
        return ToolOutput::failed("Couldn't download the photo (" + bytes.error() +
                                  "). Try another one, or leave the image for the merchant to pick.");
      if (auto written = fs::write_atomic(target.value(), bytes.value()); !written)
        return ToolOutput::failed("Couldn't save the photo: " + written.error());
      changed.push_back(relative);
    }
  }

  std::filesystem::create_directories(project / "snippets", ec);
  auto snippet = theme_path(project, stock::kSnippetPath, true);
  // A snippet failure returns not ok but still lists the photo already saved.
  if (!snippet) return ToolOutput{snippet.error(), changed, false};  // the photo is written all the same
  bool added = false;
  // An existing snippet is kept as it is, so a copy already in the theme is not replaced.
  if (!std::filesystem::exists(std::filesystem::symlink_status(snippet.value(), ec))) {
    if (auto written = fs::write_atomic(snippet.value(), kSnippet); !written)
      return ToolOutput{"Couldn't add " + std::string(stock::kSnippetPath) + ": " + written.error(), changed, false};
    changed.emplace_back(stock::kSnippetPath);
    added = true;
  }

  // The host is told of the use only when signed in, and its answer is ignored; the local record
  // is written either way.
  if (state.host != nullptr) (void)state.host->send_json("/ai/images/use", json::Json{{"id", photo.id}});
  stock::record_use(project, photo, now);
  return ToolOutput{cut_output(place(photo, added)), std::move(changed), true};
}

}  // namespace use_image

ToolOutput search_docs(host::Host& host, const json::Json& args) {
  std::string query;
  if (auto it = args.find("query"); args.is_object() && it != args.end() && it->is_string())
    query = text::trim(it->get<std::string>());
  // Here size() counts bytes; a query under 2 bytes is refused.
  if (query.size() < 2) return ToolOutput::failed("Give a search query, e.g. “section schema presets”.");

  auto reply = host.send_json("/ai/docs", json::Json{{"query", query}});
  if (!reply) return ToolOutput::failed(reply.error());
  const json::Json& answer = reply.value();
  auto list = answer.is_object() ? answer.find("results") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array())
    return ToolOutput::failed("unexpected response: no result list");

  std::string text;
  for (const auto& r : *list) {
    // Any malformed result fails the whole search; each result needs a text title, url and
    // content.
    if (!r.is_object()) return ToolOutput::failed("unexpected response: a result is not an object");
    std::string parts[3];
    const char* keys[3] = {"title", "url", "content"};
    for (int i = 0; i < 3; ++i) {
      auto it = r.find(keys[i]);
      if (it == r.end() || !it->is_string())
        return ToolOutput::failed(std::string("unexpected response: result “") + keys[i] + "” is not a text");
      parts[i] = it->get<std::string>();
    }
    if (!text.empty()) text += "\n\n";
    // Each result becomes a "## title (url)" heading followed by its content, with a blank line
    // between results.
    text += "## " + parts[0] + " (" + parts[1] + ")\n" + parts[2];
  }
  // An empty result list is a successful answer that suggests other words.
  if (text.empty()) return ToolOutput{"No matching docs found. Try other words.", {}, true};
  return ToolOutput{cut_output(std::move(text)), {}, true};
}

}  // namespace quillmark::tools
