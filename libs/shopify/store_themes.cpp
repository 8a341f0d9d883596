/*
 * Reads store themes from the CLI's JSON output, orders them, and builds the argument lists for
 * listing, pushing and publishing. list_themes and publish_theme share one shape: run_cli runs the
 * CLI, a runner error passes through, a failed exit becomes parse_cli_failure of both streams, and
 * only a successful run's stdout is read. parse_theme_entry is the single reader of a theme
 * object, used both for list elements and for the pushed theme in push output. store_handle strips
 * the platform suffix from a domain.
 */
#include "shopify/store_themes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/text.hpp"
#include "shopify/setup_error.hpp"

namespace quillmark::deploy {

namespace {
using namespace std::chrono_literals;

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  // An absent URL becomes JSON null, so both URL keys are always written.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

// Used for --path arguments; the path text goes through text::sanitize_utf8 first.
std::string folder_text(const std::filesystem::path& folder) { return text::sanitize_utf8(folder.string()); }

}  // namespace

nlohmann::ordered_json StoreTheme::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["name"] = name;
  j["role"] = role;
  j["previewUrl"] = optional_text(preview_url);
  j["editorUrl"] = optional_text(editor_url);
  return j;
}

nlohmann::ordered_json serialize(const std::vector<StoreTheme>& themes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : themes) list.push_back(t.serialize());
  return list;
}

std::vector<std::string> theme_list_args(std::string_view store) {
  return {"theme", "list", "--json", "--no-color", "--store", std::string(store)};
}

Result<std::vector<StoreTheme>> list_themes(const StoreAccess& access, const std::filesystem::path& folder,
                                            std::chrono::milliseconds limit, std::string_view search) {
  auto out = run_cli(access, theme_list_args(access.store), folder, limit, nullptr, search);
  if (!out) return err(out.error());
  if (!out->success) return err(parse_cli_failure(out->stderr_text + "\n" + out->stdout_text));
  return parse_theme_list(out->stdout_text);
}

Result<std::vector<StoreTheme>> list_themes(const StoreAccess& access, const std::filesystem::path& folder) {
  return list_themes(access, folder, 60s, runtime::cli_search_path());
}

std::optional<StoreTheme> parse_theme_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  // A value that is not an object, or that lacks an id, is rejected.
  if (id == value.end()) return std::nullopt;
  StoreTheme t;
  // The unsigned test comes first because is_number_integer is also true for unsigned values. A
  // parsed non-negative integer such as 123 takes this branch, -5 takes the signed one and is
  // rejected, and 1.5 or "123" reach the last branch.
  if (id->is_number_unsigned()) {
    t.id = id->get<std::uint64_t>();
  } else if (id->is_number_integer()) {
    if (id->get<std::int64_t>() < 0) return std::nullopt;
    t.id = static_cast<std::uint64_t>(id->get<std::int64_t>());
  } else {
    return std::nullopt;  // a fraction, a text, anything else
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // name and role fall back to empty text; the URLs stay absent, so serialize() writes null for
  // them.
  t.name = text_of("name").value_or("");
  t.role = text_of("role").value_or("");
  t.preview_url = text_of("preview_url");
  t.editor_url = text_of("editor_url");
  return t;
}

std::vector<StoreTheme> parse_theme_list(std::string_view text) {
  std::vector<StoreTheme> out;
  // Only the first JSON value in the text is looked at. When it is not an array the result is
  // empty, and rejected elements are skipped without failing the list.
  auto value = first_json_value(text);
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value)
    if (auto t = parse_theme_entry(element)) out.push_back(std::move(*t));
  return out;
}

std::vector<StoreTheme> unpublished_themes(const std::vector<StoreTheme>& themes) {
  std::vector<StoreTheme> out;
  for (const auto& t : themes)
    if (t.role == "unpublished") out.push_back(t);
  return out;
}

void sort_live_first(std::vector<StoreTheme>& themes) {
  // A live theme sorts before any other; otherwise the higher id comes first, e.g. [5 unpublished,
  // 9 unpublished, 2 live] becomes [2, 9, 5].
  std::stable_sort(themes.begin(), themes.end(), [](const StoreTheme& a, const StoreTheme& b) {
    bool la = a.role == "live", lb = b.role == "live";
    if (la != lb) return la;
    return a.id > b.id;
  });
}

void sort_newest_first(std::vector<StoreTheme>& themes) {
  std::stable_sort(themes.begin(), themes.end(), [](const StoreTheme& a, const StoreTheme& b) { return a.id > b.id; });
}

std::vector<std::string> new_theme_push_args(const std::filesystem::path& folder, std::string_view store,
                                             std::string_view name, bool strict) {
  std::vector<std::string> args = {"theme", "push", "--unpublished"};
  if (strict) args.emplace_back("--strict");
  for (const char* a : {"--json", "--no-color", "--path"}) args.emplace_back(a);
  args.push_back(folder_text(folder));
  // The trimmed name is joined to the flag, so " Spring sale " gives "--theme=Spring sale" and a
  // name starting with '-' is not read as a flag.
  args.push_back("--theme=" + text::trim(name));
  args.emplace_back("--store");
  args.emplace_back(store);
  return args;
}

std::vector<std::string> existing_theme_push_args(const std::filesystem::path& folder, std::string_view store,
                                                  std::uint64_t theme_id, bool strict) {
  std::vector<std::string> args = {"theme", "push"};
  if (strict) args.emplace_back("--strict");
  for (const char* a : {"--json", "--no-color", "--path"}) args.emplace_back(a);
  args.push_back(folder_text(folder));
  args.emplace_back("--theme");
  args.push_back(std::to_string(theme_id));
  args.emplace_back("--store");
  args.emplace_back(store);
  return args;
}

std::vector<std::string> theme_publish_args(std::uint64_t theme_id, std::string_view store) {
  return {"theme", "publish", "--force", "--no-color", "--theme", std::to_string(theme_id), "--store", std::string(store)};
}

Status publish_theme(const StoreAccess& access, const std::filesystem::path& folder, std::uint64_t theme_id,
                     std::chrono::milliseconds limit, std::string_view search) {
  auto out = run_cli(access, theme_publish_args(theme_id, access.store), folder, limit, nullptr, search);
  if (!out) return err(out.error());
  if (!out->success) return err(parse_cli_failure(out->stderr_text + "\n" + out->stdout_text));
  // The output of a successful publish is not read.
  return {};
}

Status publish_theme(const StoreAccess& access, const std::filesystem::path& folder, std::uint64_t theme_id) {
  return publish_theme(access, folder, theme_id, 120s, runtime::cli_search_path());
}

std::optional<StoreTheme> parse_pushed_theme(std::string_view output) {
  std::size_t start = 0;
  // Walks the output line by line, including the text after the last newline.
  while (start <= output.size()) {
    std::size_t nl = output.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? output.size() : nl;
    std::size_t i = start;
    // Leading white space of the line (Unicode's, as the line is read).
    while (i < end) {
      std::size_t j = i;
      // next_char moves j past one whole character, so multi-byte white space is skipped as a
      // unit.
      std::int32_t c = text::next_char(output, j);
      if (!text::is_white_space(c)) break;
      i = j;
    }
    if (i < end && (output[i] == '{' || output[i] == '[')) {
      auto value = json_value_at(output, i);
      // An array, an object without "theme", or a theme that parse_theme_entry rejects moves the
      // search on to the next line.
      if (value && value->is_object()) {
        auto theme = value->find("theme");
        if (theme != value->end())
          if (auto t = parse_theme_entry(*theme)) return t;
      }
    }
    // The last line ends the walk; advancing from npos would wrap start back to 0.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace quillmark::deploy

namespace quillmark::shopify {

std::string store_handle(std::string_view domain) {
  // The ending must match exactly, case included: "aurora-coffee.myshopify.com" gives
  // "aurora-coffee", while "X.MYSHOPIFY.COM" comes back whole.
  if (domain.size() >= kStoreDomainSuffix.size() &&
      domain.substr(domain.size() - kStoreDomainSuffix.size()) == kStoreDomainSuffix)
    return std::string(domain.substr(0, domain.size() - kStoreDomainSuffix.size()));
  return std::string(domain);
}

}  // namespace quillmark::shopify
