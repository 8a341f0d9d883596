/*
 * Runs the first gates after the final answer. theme_check_gate runs Theme Check and keeps,
 * through gate_lines, the errors that are not known problems in changed files. When no report
 * comes back and the run was not cancelled, it falls back to the value checks of each readable
 * changed file. page_errors fetches the home page from the preview origin and reports an
 * upload-error page ahead of any Liquid errors that name changed files.
 */
#include "agent/checks/gate.hpp"

#include <fmt/format.h>
#include <vector>

#include "base/http.hpp"
#include "base/text.hpp"
#include "shopify/page_check.hpp"
#include "theme/value_check.hpp"

namespace quillmark::checks {

namespace {

// An empty list gives none, so a gate with no lines passes.
std::optional<std::string> joined(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::vector<std::string> gate_lines(const theme_check::ThemeCheckReport& report, const std::set<std::string>& changed) {
  std::vector<std::string> lines;
  for (const auto& o : report.offenses) {
    // The cap is tested before each push, so at most kGateLines (30) lines are kept.
    if (lines.size() >= kGateLines) break;
    // Warnings, known problems and offenses in files the request did not change are skipped.
    if (o.severity != theme::problems::Severity::error || o.known || !changed.contains(o.path)) continue;
    lines.push_back(fmt::format("{}:{} {}: {}", o.path, o.line, o.check, o.message));
  }
  return lines;
}

std::optional<std::string> theme_check_gate(const std::filesystem::path& project, const std::set<std::string>& changed,
                                            const CancelToken* cancel, const theme_check::RunOptions& options) {
  // With nothing changed, Theme Check is not run at all.
  if (changed.empty()) return std::nullopt;
  auto report = theme_check::run(project, cancel, options);
  // Once a report exists, its lines decide the result; no matching errors gives none.
  if (report) return joined(gate_lines(*report, changed));
  // Stopped by the merchant: nothing more to check.
  if (cancel && cancel->cancelled()) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& path : changed) {
    // A deleted or unreadable file reads as empty and gives nothing.
    const auto text = read_changed(project, path);
    if (!text) continue;
    for (const auto& problem : values::check_json_values(project, path, *text)) {
      // The fallback keeps the same 30-line cap and stops at the first problem past it.
      if (lines.size() >= kGateLines) return joined(lines);
      lines.push_back(fmt::format("{}: {}", path, problem));
    }
  }
  return joined(lines);
}

std::optional<std::string> page_errors(const std::optional<std::string>& origin, const std::set<std::string>& changed,
                                       std::chrono::milliseconds limit) {
  if (!origin || changed.empty()) return std::nullopt;
  http::Request request;
  // The root path loads the home page.
  request.url = *origin + "/";
  request.timeout = limit;
  request.connect_timeout = limit;
  request.max_body = kPageMaxBody;
  // One static client serves every call.
  static const http::Client client;
  auto response = client.send(request);
  // A failed fetch lets the gate pass.
  if (!response) return std::nullopt;
  const std::string page = text::sanitize_utf8(response->body);
  // An upload-error page takes precedence, and Liquid errors are not reported alongside it.
  if (auto details = page_check::detect_upload_errors(page)) {
    return fmt::format(
        "Shopify refused to upload a file, so the store preview shows an error page instead of the store (and the "
        "change can't go live):\n{}\nFix every file and setting listed (all of them, not just the first), then check "
        "again.",
        *details);
  }
  const std::vector<std::string> files(changed.begin(), changed.end());
  auto errors = page_check::find_liquid_errors(page, files);
  // The full count keeps every Liquid error; finding none gives none.
  const std::size_t count = errors.size();
  return findings_message(std::move(errors), count, "The store page shows Liquid errors from files you changed:",
                          "Fix them, then check again.");
}

}  // namespace quillmark::checks
