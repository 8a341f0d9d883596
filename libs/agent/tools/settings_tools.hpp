#pragma once
// The tools that work with settings and labels without hand-editing JSON:
// find_setting (where a setting is defined, its value and its use),
// find_labels (the translation keys of English labels), update_settings (one
// setting on every instance of a section or block type) and set_translations
// (keys of a locale file, copied into the store's other language files).
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/output.hpp"
#include "base/cancel.hpp"
#include "base/result.hpp"
#include "theme/json_edit.hpp"

namespace quillmark::tools {

// Most entries find_setting shows, and most labels it adds after them.
inline constexpr std::size_t kMaxSettingEntries = 36;
inline constexpr std::size_t kMaxSettingLabels = 12;
// Most labels find_labels looks up.
inline constexpr std::size_t kMaxLabels = 60;
// Most parts of a set_translations key (the deepest key of a real theme's
// locale files has 8): each level indents every line of a new group once more.
inline constexpr std::size_t kMaxKeyParts = 32;

// The names of the entries of `folder` that end in ".json", in byte order; the
// error is the system's text when the folder cannot be listed.
Result<std::vector<std::string>> json_file_names(const std::filesystem::path& folder);

// The parts of a dotted key ("sections.faq.name"), after trimming it and
// removing a leading "t:"; the parts themselves are not trimmed.
std::vector<std::string> split_dotted_key(std::string_view key);

// One translation: the key's parts and the text.
using Translation = std::pair<std::vector<std::string>, std::string>;

// The locale text with every translation set in order, keeping the file's
// formatting; a blank text starts as "{}\n". With `overwrite` off, keys that
// are already there keep their text. A text past kMaxWriteBytes is not made:
// the outcome gives its size only. The error is the editor's.
Result<json::SetOutcome> apply_translations(std::string_view text, const std::vector<Translation>& entries,
                                            bool overwrite);

namespace find_setting {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

namespace find_labels {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

namespace update_settings {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
// The same, ended between files once `cancel` is set, before any file is
// written: the answer is then kStopped.
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args, const CancelToken& cancel);
}

namespace set_translations {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
// The same, ended between files once `cancel` is set, before any file is
// written: the answer is then kStopped.
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args, const CancelToken& cancel);
}

}  // namespace quillmark::tools
