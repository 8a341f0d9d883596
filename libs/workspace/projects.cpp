/*
 * Reads and writes the project list as a JSON array with one object per project. from_text parses
 * text through records::parse_list, calling project_from on each element, and to_text prints each
 * project with to_json. load and upsert pass both functions to the records helpers, which do the
 * reading, the locking and the writing.
 */
#include "workspace/projects.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "workspace/records.hpp"

namespace quillmark::projects {
namespace {

// Rejects the element at the first required field that is missing or of the wrong type. Only
// storeDomain may be absent or null; either way it comes back as none.
Result<Project> project_from(const json::Json& v) {
  if (!v.is_object()) return err("a project is not an object");
  Project p;
  auto id = json::get_string(v, "id");
  if (!id) return err(id.error());
  auto name = json::get_string(v, "name");
  if (!name) return err(name.error());
  auto path = json::get_string(v, "path");
  if (!path) return err(path.error());
  auto created = json::get_u64(v, "createdAt");
  if (!created) return err(created.error());
  p.id = std::move(*id);
  p.name = std::move(*name);
  p.path = std::move(*path);
  p.created_at = *created;
  if (auto it = v.find("storeDomain"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return err("field `storeDomain` is not a string");
    p.store_domain = it->get<std::string>();
  }
  return p;
}

}  // namespace

json::OrderedJson to_json(const Project& p) {
  json::OrderedJson o = json::OrderedJson::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["path"] = p.path;
  // An absent domain is written as an explicit null rather than left out, so every entry carries
  // the same five members in the same order.
  o["storeDomain"] = p.store_domain ? json::OrderedJson(*p.store_domain) : json::OrderedJson();
  o["createdAt"] = p.created_at;
  return o;
}

std::string to_text(const std::vector<Project>& list) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const Project& p : list) out.push_back(to_json(p));
  return json::pretty(out);
}

Result<std::vector<Project>> from_text(std::string_view text) {
  return records::parse_list<Project>(text, project_from);
}

std::vector<Project> load(const std::filesystem::path& projects_json) {
  // Takes only the value and drops the unreadable flag, so a damaged file reads exactly like a
  // missing one: an empty list.
  return records::read_record<std::vector<Project>>(projects_json, from_text).value;
}

Status upsert(const std::filesystem::path& projects_json, const Project& project) {
  return records::update_record<std::vector<Project>>(
      projects_json, from_text, to_text, [&](std::vector<Project>& list) {
        // Removing by path and then appending moves a re-saved project to the end of the list.
        // Returning true makes every upsert write the file, even when the entry is unchanged.
        std::erase_if(list, [&](const Project& p) { return p.path == project.path; });
        list.push_back(project);
        return true;
      });
}

}  // namespace quillmark::projects
