/*
 * Default definitions of ToolsAndChecks, taken from tools::definition_of and the planning code; a
 * subclass may override both.
 */
#include "agent/tools/tools_and_checks.hpp"

#include "agent/tools/definitions.hpp"

namespace quillmark::agent {

std::optional<json::Json> ToolsAndChecks::definition(std::string_view name) { return tools::definition_of(name); }

json::Json ToolsAndChecks::update_plan_definition() { return planning::plan::update_plan_definition(); }

}  // namespace quillmark::agent
