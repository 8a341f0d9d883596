#include "workspace/projects.hpp"

#include <mutex>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/records.hpp"

namespace quillmark::projects {
namespace {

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
  return records::read_record<std::vector<Project>>(projects_json, from_text).value;
}

Status upsert(const std::filesystem::path& projects_json, const Project& project) {
  std::lock_guard<std::mutex> guard(fs::lock_for(projects_json));
  auto current = records::read_record<std::vector<Project>>(projects_json, from_text);
  std::vector<Project> list;
  list.reserve(current.value.size() + 1);
  for (Project& p : current.value)
    if (p.path != project.path) list.push_back(std::move(p));
  list.push_back(project);
  return records::write_replacing(projects_json, to_text(list), current.unreadable);
}

}  // namespace quillmark::projects
