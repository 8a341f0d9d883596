#pragma once
// add_section: puts a section on a page in one step. The new section, with
// its settings and blocks checked against the section's schema, goes into the
// page's JSON template and its id into the template's order, with the
// template's formatting kept; the change passes the edit guard and the
// validation of every write, and anything wrong refuses it as a whole, so a
// template is never left half-changed.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "agent/tools/output.hpp"
#include "base/result.hpp"

namespace quillmark::tools::add_section {

// Where the random part of a new id comes from: by default the base
// library's random_id; tests script it.
using RandomSource = std::function<std::string()>;

// "<slug>_<six>": the type name with leading "_" removed, ASCII letters
// lower-cased, digits kept and anything else as "_", then the first six ASCII
// letters or digits of a draw, lower-cased. A candidate in `taken` is drawn again.
std::string new_id(std::string_view type_name, const std::set<std::string>& taken, const RandomSource& random);

// The settings argument checked against `schema`'s settings: none or null is
// an empty object; anything but an object, or keys the schema lacks, give a
// sentence naming `label` ("The rich-text section", "The “text” block").
Result<nlohmann::json> check_settings(const nlohmann::json* value, const nlohmann::json& schema, std::string_view label);

Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args, const RandomSource& random = {});

}  // namespace quillmark::tools::add_section
