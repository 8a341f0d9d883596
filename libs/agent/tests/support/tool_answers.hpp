#pragma once
// What a tool call answered, and the sentences the path rule answers with, as
// the agent's tests compare them.
#include <string>
#include <vector>

#include "agent/tools/output.hpp"
#include "base/result.hpp"

namespace quillmark::agent_testing {

inline const std::string kOnlyThemeFolders =
    "Only theme folders are available (assets, blocks, config, layout, locales, sections, snippets, templates).";

inline std::string not_theme_path(const std::string& p) {
  return "“" + p + "” isn't a theme path. Use paths like sections/header.liquid.";
}

inline std::string through_link(const std::string& p) {
  return "“" + p + "” goes through a link; links aren't followed.";
}

inline std::string cant_write(const std::string& ext) {
  return "Can't write ." + ext + " files; theme text files only (liquid, json, css, js, svg, txt).";
}

// A call's answer, failed or not: an error text reads as a failed answer.
struct ToolAnswer {
  std::string text;
  bool ok = false;
  std::vector<std::string> changed;
};

inline ToolAnswer answer_of(const Result<tools::ToolOutput>& r) {
  if (!r.ok()) return {r.error(), false, {}};
  return {r.value().text, r.value().ok, r.value().changed};
}

}  // namespace quillmark::agent_testing
