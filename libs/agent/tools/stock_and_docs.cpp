#include "agent/tools/stock_and_docs.hpp"

#include <limits>

#include "agent/turn/request_state.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "protocol/host.hpp"

namespace quillmark::stock {

std::string source_name(std::string_view source) {
  if (source == "pixabay") return "Pixabay";
  if (source == "pexels") return "Pexels";
  return "Unsplash";
}

std::string orientation_word(const StockPhoto& photo) {
  std::uint64_t w = photo.width, h = photo.height;
  if (h * 12 / 10 < w) return "landscape";
  if (w * 12 / 10 < h) return "portrait";
  return "square";
}

namespace {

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
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return err(std::string("photo “") + key + "” is not a pixel count");
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

Result<StockPhoto> parse_photo(const json::Json& value) {
  if (!value.is_object()) return err("a photo is not an object");
  StockPhoto p;
  struct Text { const char* key; std::string* out; bool optional; };
  for (const Text& t : {Text{"id", &p.id, false}, Text{"url", &p.url, false}, Text{"alt", &p.alt, false},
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

}  // namespace quillmark::stock

namespace quillmark::tools {

namespace find_image {

std::string format_results(std::string_view query, const std::vector<stock::StockPhoto>& photos) {
  if (photos.empty())
    return "No photos found for \"" + std::string(query) + "\". Try simpler words (a subject and a mood).";
  std::string lines;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    if (i) lines += '\n';
    lines += std::to_string(i + 1) + ". id " + p.id + ": " + (p.alt.empty() ? "no description" : p.alt) + " (" +
             stock::orientation_word(p) + ", " + std::to_string(p.width) + "×" + std::to_string(p.height) +
             ") by " + p.photographer;
  }
  return "Photos for \"" + std::string(query) + "\" (from " + stock::source_name(photos.front().source) +
         "):\n" + lines + "\nPick one that fits the store and this part of the page, then call use_image with its id.";
}

ToolOutput run(agent::RequestState& state, const json::Json& args) {
  std::string query;
  if (auto it = args.find("query"); args.is_object() && it != args.end() && it->is_string())
    query = text::trim(it->get<std::string>());
  if (text::char_count(query) < 2) return ToolOutput::failed("Describe the photo in a few words.");

  json::Json body = {{"query", query}};
  if (auto it = args.find("orientation"); args.is_object() && it != args.end() && it->is_string()) {
    const auto& o = it->get_ref<const std::string&>();
    if (o == "landscape" || o == "portrait" || o == "squarish") body["orientation"] = o;
  }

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
    if (!photo) return ToolOutput::failed("unexpected response: " + photo.error() + leave);
    photos.push_back(std::move(photo).value());
  }
  for (const auto& p : photos) state.found_photos.insert_or_assign(p.id, p);
  return ToolOutput{cut_output(format_results(query, photos)), {}, true};
}

}  // namespace find_image

ToolOutput search_docs(host::Host& host, const json::Json& args) {
  std::string query;
  if (auto it = args.find("query"); args.is_object() && it != args.end() && it->is_string())
    query = text::trim(it->get<std::string>());
  if (query.size() < 2) return ToolOutput::failed("Give a search query, e.g. “section schema presets”.");

  auto reply = host.send_json("/ai/docs", json::Json{{"query", query}});
  if (!reply) return ToolOutput::failed(reply.error());
  const json::Json& answer = reply.value();
  auto list = answer.is_object() ? answer.find("results") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array())
    return ToolOutput::failed("unexpected response: no result list");

  std::string text;
  for (const auto& r : *list) {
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
    text += "## " + parts[0] + " (" + parts[1] + ")\n" + parts[2];
  }
  if (text.empty()) return ToolOutput{"No matching docs found. Try other words.", {}, true};
  return ToolOutput{cut_output(std::move(text)), {}, true};
}

}  // namespace quillmark::tools
