/*
 * Fetches the theme editor's JSON files of a store theme through the CLI, lists which of those
 * files exist in a theme folder, and compares two JSON texts structurally. pull_editor_files makes
 * a fresh private folder, builds the arguments with editor_pull_args and runs the CLI with the
 * project folder as its working folder. On any failure it removes that folder, and on success it
 * hands the folder to the caller. editor_owned_files and same_theme_json work independently of the
 * pull and share no state with it.
 */
#include "shopify/editor_pull.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::deploy {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> editor_pull_args(std::uint64_t theme_id, std::string_view store,
                                          const stdfs::path& pull_folder) {
  // The --only patterns and --nodelete restrict the pull to the editor-owned JSON; the pull folder
  // is passed through sanitize_utf8 so the argument is UTF-8.
  return {"theme",   "pull",    "--no-color", "--nodelete", "--theme", std::to_string(theme_id),
          "--store", std::string(store), "--path", text::sanitize_utf8(pull_folder.string()),
          "--only",  "templates/*.json", "--only", "sections/*.json", "--only", "config/settings_data.json"};
}

Result<stdfs::path> pull_editor_files(const stdfs::path& folder, std::uint64_t theme_id, const StoreAccess& access,
                                      std::chrono::milliseconds limit, std::string_view search,
                                      const stdfs::path& temp_root) {
  // A fresh name, created exclusively and private to this user: a folder
  // planted under the same name is never used.
  const stdfs::path pull = temp_root / ("quillmark-pull-" + ids::random_id().substr(0, 12));
  // mkdir fails with EEXIST when the name is taken, so an existing folder or link is never reused;
  // the error is strerror's text.
  if (::mkdir(pull.c_str(), 0700) != 0) return err(std::strerror(errno));
  auto remove = [&] {
    std::error_code ec;
    stdfs::remove_all(pull, ec);
  };
  auto out = run_cli(access, editor_pull_args(theme_id, access.store, pull), folder, limit, nullptr, search);
  if (!out) {
    remove();
    return err(out.error());
  }
  if (!out->success) {
    remove();
    // Both streams go to parse_cli_failure, stderr first, joined by a newline.
    return err(parse_cli_failure(out->stderr_text + "\n" + out->stdout_text));
  }
  return pull;
}

// Uses a 300 s limit, the default CLI search path and the system temporary folder; a failure to
// find that folder returns its message.
Result<stdfs::path> pull_editor_files(const stdfs::path& folder, std::uint64_t theme_id, const StoreAccess& access) {
  std::error_code ec;
  stdfs::path temp = stdfs::temp_directory_path(ec);
  if (ec) return err(ec.message());
  return pull_editor_files(folder, theme_id, access, 300s, runtime::cli_search_path(), temp);
}

std::vector<std::string> editor_owned_files(const stdfs::path& root) {
  std::vector<std::string> out;
  // templates/customers is named separately because directory_iterator does not descend into
  // subfolders.
  for (std::string_view sub : {"templates", "templates/customers", "sections", "config"}) {
    std::error_code ec;
    stdfs::directory_iterator it(root / std::string(sub), ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      // An iteration error ends only this folder's listing and keeps the names already found.
      if (ec) break;
      std::string name = theme::entry_name(it->path());
      std::error_code kind;
      // is_regular_file follows links, and an error counts as not regular, so the entry is
      // skipped.
      if (!stdfs::is_regular_file(it->path(), kind)) continue;
      // The size test guards the compare, so a four-byte name such as "json" is rejected before
      // reading past its start.
      if (text::char_count(name) <= 4 || name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      if (sub == "config" && name != "settings_data.json") continue;
      out.push_back(std::string(sub) + "/" + name);
    }
  }
  // Sorting strings orders them by bytes, e.g. "sections/a.json" before "templates/a.json".
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Compares recursively, treating signed and unsigned integers of one value as equal but an integer
// and a float as different, e.g. 1 against 1.0 gives false.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  const bool a_int = a.type() == T::number_integer || a.type() == T::number_unsigned;
  const bool b_int = b.type() == T::number_integer || b.type() == T::number_unsigned;
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    // Signed and unsigned integers of one value are equal.
    if (a.type() == T::number_integer && a.get<std::int64_t>() < 0) {
      return b.type() == T::number_integer && b.get<std::int64_t>() == a.get<std::int64_t>();
    }
    // Here a is non-negative, so a negative b differs; otherwise both read as uint64, so signed 5
    // equals unsigned 5.
    if (b.type() == T::number_integer && b.get<std::int64_t>() < 0) return false;
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::object: {
      // Equal sizes plus every key of a found in b with the same value make key order irrelevant.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_value(it.value(), *other)) return false;
      }
      return true;
    }
    case T::array: {
      if (a.size() != b.size()) return false;
      // Arrays stay order-sensitive, element by element.
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_value(a[i], b[i])) return false;
      return true;
    }
    case T::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // strings byte for byte, booleans, null
  }
}

}  // namespace

bool same_theme_json(std::string_view a, std::string_view b) {
  auto va = theme::parse_lenient(a);
  auto vb = theme::parse_lenient(b);
  // When either text fails to parse, the texts are compared byte for byte, so identical malformed
  // texts match but differently spaced ones do not.
  if (!va || !vb) return a == b;
  return same_value(*va, *vb);
}

}  // namespace quillmark::deploy
