/*
 * Builds and reads the vision check of a preview look, then drives it from the checks. Screenshots
 * are base64-encoded once and shared by the checker request and the glance card. probe_findings
 * turns the page probe's JSON lists into sentences. request packs the reference images,
 * screenshots and done plan items into a call that forces report_check, and parse_report keeps
 * only the verdicts that are not done, plus capped issues. screenshot_review emits a tool row,
 * takes the look, asks the checker when there is a plan, and reopens unseen items; it then either
 * shows a clean glance or returns a message that sends the model back.
 */
#include "agent/checks/eyes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "agent/checks/changed.hpp"
#include "agent/turn/request_state.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"
#include "protocol/catalog.hpp"
#include "protocol/host.hpp"

namespace quillmark::eyes {

using nlohmann::json;

namespace {

// The prefix that marks a user message as the application's own note rather than the merchant's.
constexpr std::string_view kQuillmarkNote = "[Quillmark]";
// The line that follows the application's notes in a merchant's message.
constexpr std::string_view kMerchantLine = "[The merchant's new message]\n";

// The texts of a list member of a probe; anything else reads as none.
std::vector<std::string> texts_at(const json& probe, std::string_view key) {
  std::vector<std::string> out;
  if (!probe.is_object()) return out;
  auto it = probe.find(key);
  // A missing key or a non-array member gives an empty list. Non-string elements are skipped, so
  // ["a", 3, "b"] gives "a" and "b".
  if (it == probe.end() || !it->is_array()) return out;
  for (const json& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The separator goes only between texts: {"a","b"} with ", " gives "a, b", and an empty list gives
// "".
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

json text_part(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// The text of a user message: its content, or its first text part.
std::optional<std::string> message_text(const json& message) {
  auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  for (const json& part : *content)
    if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string())
      return part["text"].get<std::string>();
  // An array with no text part, such as images only, gives an empty string rather than none. Such
  // a message still counts as the merchant's and can supply reference images.
  return std::string();
}

}  // namespace

EncodedLook encode(const host::PageLook& look) {
  EncodedLook out;
  for (const std::string& shot : look.desktop_shots) out.desktop.push_back(ids::base64_encode(shot));
  for (const std::string& shot : look.phone_shots) out.phone.push_back(ids::base64_encode(shot));
  return out;
}

std::vector<std::string> probe_findings(const host::PageLook& look) {
  std::vector<std::string> out;
  // Phone overflow is listed first, ahead of desktop overflow, broken images and Liquid errors.
  if (auto ids = texts_at(look.phone_probe, "overflow"); !ids.empty())
    out.push_back("On a phone (390px wide) these sections are wider than the screen, so the page scrolls sideways: " +
                  joined(ids, ", ") + ". Make them fit (wrap, stack or shrink on small screens).");
  if (auto ids = texts_at(look.desktop_probe, "overflow"); !ids.empty())
    out.push_back("On a desktop these sections are wider than the window: " + joined(ids, ", ") + ".");
  // Broken-image ids from both probes go into a set, so an id reported at both widths appears once
  // and the list comes out sorted.
  std::set<std::string> broken;
  for (const json* probe : {&look.desktop_probe, &look.phone_probe})
    for (std::string& id : texts_at(*probe, "broken")) broken.insert(std::move(id));
  if (!broken.empty())
    out.push_back("Images fail to load in: " + joined({broken.begin(), broken.end()}, ", ") +
                  ". Check their URLs or settings.");
  // Liquid errors are read from the desktop probe only.
  if (auto errors = texts_at(look.desktop_probe, "liquid"); !errors.empty())
    out.push_back("The page shows Liquid errors:\n- " + joined(errors, "\n- "));
  return out;
}

std::vector<json> reference_images(const std::vector<json>& conversation) {
  // The walk runs backwards, so the latest qualifying user message supplies the references.
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "user") continue;
    std::optional<std::string> text = message_text(*it);
    if (!text) continue;
    // The merchant's message may open with the application's notes; the line
    // after them marks it as the merchant's own all the same.
    if (text->starts_with(kQuillmarkNote) && text->find(kMerchantLine) == std::string::npos) continue;
    // "content" exists here, because message_text returned a value. kReferenceImages is passed as
    // the cap.
    return image_parts(it->at("content"), kReferenceImages);
  }
  return {};
}

json report_check_definition() {
  // Each item must carry an id, a verdict and evidence, and the verdict is limited to three
  // values.
  json item = {{"type", "object"},
               {"properties",
                {{"id", {{"type", "string"}}},
                 {"verdict", {{"type", "string"}, {"enum", {"done", "missing", "different"}}}},
                 {"evidence", {{"type", "string"}, {"description", "What you see, briefly"}}}}},
               {"required", {"id", "verdict", "evidence"}}};
  // Only "items" is required. A reply without "issues" is accepted, and parse_report then reads no
  // issues.
  return {{"type", "function"},
          {"function",
           {{"name", "report_check"},
            {"description", "Your verdict for each plan item, and other clear problems."},
            {"parameters",
             {{"type", "object"},
              {"properties",
               {{"items", {{"type", "array"}, {"items", std::move(item)}}},
                {"issues", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
              {"required", {"items"}}}}}}};
}

json request(const std::vector<planning::PlanItem>& plan, const EncodedLook& look, const std::vector<json>& references,
             std::string_view model) {
  json parts = json::array();
  // The label for the merchant's design is added only when there are images to follow it.
  if (!references.empty()) {
    parts.push_back(text_part("The design the merchant wanted:"));
    for (const json& part : references) parts.push_back(part);
  }
  parts.push_back(text_part("The page now, on a desktop (top down):"));
  for (const std::string& shot : look.desktop) parts.push_back(jpeg_base64_part(shot));
  parts.push_back(text_part("The page now, on a phone (top down):"));
  // Every desktop shot is sent, but phone shots stop at kPhoneShots: a look with five phone shots
  // sends three.
  for (std::size_t i = 0; i < look.phone.size() && i < kPhoneShots; ++i) parts.push_back(jpeg_base64_part(look.phone[i]));
  std::string done;
  // Only items marked done are listed. With none, the label is sent followed by nothing.
  for (const planning::PlanItem& item : plan) {
    if (item.status != "done") continue;
    if (!done.empty()) done += '\n';
    done += item.id + ": " + item.part + ". Done when: " + item.done_when;
  }
  parts.push_back(text_part("The plan items marked done:\n" + done));
  return forced_request(model, kPrompt, std::move(parts), report_check_definition(), kMaxTokens);
}

json forced_request(std::string_view model, std::string_view prompt, json parts, json definition,
                    unsigned max_tokens) {
  return {{"model", model},
          {"messages", {{{"role", "system"}, {"content", prompt}}, {{"role", "user"}, {"content", std::move(parts)}}}},
          {"tools", json::array({std::move(definition)})},
          {"toolChoice", "required"},
          {"maxTokens", max_tokens},
          {"cache", true}};
}

std::optional<CheckReport> parse_report(const json& message) {
  auto call = tools::first_call(message, "report_check");
  if (!call) return std::nullopt;
  const json& args = call->second;
  // A missing or non-array "items" rejects the whole reply.
  if (!args.is_object() || !args.contains("items") || !args["items"].is_array()) return std::nullopt;
  CheckReport report;
  for (const json& item : args["items"]) {
    // Done verdicts are dropped, so report.items holds only the items still in doubt; entries that
    // parse_report_item refuses are skipped.
    if (item.is_object() && item.value("verdict", json()) == "done") continue;
    if (auto kept = parse_report_item(item)) report.items.push_back(std::move(*kept));
  }
  for (const std::string& issue : texts_at(args, "issues")) {
    // At most kIssues (6) issues are kept and later ones ignored; each is cut to kIssueChars.
    if (report.issues.size() == kIssues) break;
    report.issues.push_back(text::take_chars(issue, kIssueChars));
  }
  return report;
}

}  // namespace quillmark::eyes

namespace quillmark::checks {

namespace {

using agent::RequestState;

constexpr std::string_view kLookName = "Preview";
constexpr std::string_view kLookSummary = "the page on a desktop and a phone";

// "/" when the request changed the home page's template; else the page shown.
std::optional<std::string> page_to_look_at(const RequestState& state) {
  // Only a change to the home template picks a page. Any other change passes none to the host's
  // look.
  if (state.changed_files.count("templates/index.json")) return std::string("/");
  return std::nullopt;
}

// Asks the vision model about the plan; none when it fails or gives no report.
std::optional<eyes::CheckReport> ask_checker(RequestState& state, const eyes::EncodedLook& look,
                                             const catalog::Catalog& catalog) {
  // The checker model comes from the catalog's helpers, with references from the conversation.
  json::Json body =
      eyes::request(*state.plan, look, eyes::reference_images(state.conversation), catalog.helpers.checker);
  auto reply = state.host->chat(std::move(body));
  if (!reply || !reply->ok()) return std::nullopt;  // an interrupted request counts as failed
  return eyes::parse_report(reply->value().message);
}

// Opens again each plan item reported unseen that was marked done; the findings.
std::vector<std::string> reopen_unseen(RequestState& state, const eyes::CheckReport& report) {
  std::vector<std::string> findings;
  for (const eyes::ReportItem& seen : report.items) {
    auto item = std::find_if(state.plan->begin(), state.plan->end(),
                             [&](const planning::PlanItem& p) { return p.id == seen.id; });
    // Ids not in the plan, or items not currently done, are left alone. A second report for the
    // same id finds the item already open and reopens it only once.
    if (item == state.plan->end() || item->status != "done") continue;
    item->status = "open";
    item->note = "Not on the page yet: " + seen.evidence;
    // The event lets the plan row show the reopened status and note.
    state.emit(turn::TurnEvent::PlanItem{item->id, item->status, item->note});
    findings.push_back(item->id + ": " + item->part + ". Seen: " + seen.evidence);
  }
  // The model's other issues follow the reopened items.
  findings.insert(findings.end(), report.issues.begin(), report.issues.end());
  // The plan is saved even when nothing was reopened.
  planning::plan::save(*state.plan, state.project_folder);
  return findings;
}

}  // namespace

std::optional<std::string> screenshot_review(RequestState& state, std::uint64_t step, const catalog::Catalog& catalog) {
  // Without a host there is no look, and no tool row is emitted.
  if (state.host == nullptr) return std::nullopt;
  // The id ties the ToolUse and ToolResult events together and differs from step to step.
  const std::string id = "look-" + std::to_string(step);
  state.emit(turn::TurnEvent::ToolUse{id, std::string(kLookName), std::string(kLookSummary)});
  std::optional<host::PageLook> look = state.host->look(page_to_look_at(state));
  if (!look) {
    // A failed look closes the row with the same flag as a clean look and sends nothing back.
    state.emit(turn::TurnEvent::ToolResult{id, true});
    return std::nullopt;
  }
  const eyes::EncodedLook encoded = eyes::encode(*look);
  std::vector<std::string> findings = eyes::probe_findings(*look);
  // The vision model is asked only when the request has a plan. When the checker fails, the probe
  // findings still stand.
  if (state.plan)
    if (auto report = ask_checker(state, encoded, catalog)) {
      std::vector<std::string> more = reopen_unseen(state, *report);
      findings.insert(findings.end(), more.begin(), more.end());
    }
  state.emit(turn::TurnEvent::ToolResult{id, findings.empty()});
  // A clean look marks the look as shown and emits a glance card with no problems.
  if (findings.empty()) {
    state.look_shown = true;
    emit_look_glance(state.sink, encoded, {});
    return std::nullopt;
  }
  // Passing the full count as max keeps every finding.
  const std::size_t all = findings.size();
  return findings_message(std::move(findings), all,
                          "[Quillmark] A look at the page (screenshots on a desktop and a phone) found:",
                          "Fix these, mark reopened plan items done again with update_plan, then summarize.");
}

void second_look(RequestState& state) {
  if (state.host == nullptr) return;
  std::optional<host::PageLook> look = state.host->look(page_to_look_at(state));
  if (!look) return;
  emit_look_glance(state.sink, eyes::encode(*look), eyes::probe_findings(*look));
}

void emit_look_glance(const turn::EventSink& sink, const eyes::EncodedLook& look,
                      const std::vector<std::string>& problems) {
  // Nothing is emitted without a sink or a desktop shot; the phone shot is optional.
  if (!sink || look.desktop.empty()) return;
  turn::TurnEvent::Glance card;
  card.after = look.desktop.front();
  if (!look.phone.empty()) card.phone = look.phone.front();
  card.verdict = problems.empty() ? "done" : "not_done";
  card.missing = problems;
  sink(std::move(card));
}

}  // namespace quillmark::checks
