/*
 * Runs the after-change screenshot check for one request and supplies its pieces. checks::glance
 * first decides whether the request qualifies. It then compares the before and after page
 * fingerprints, picks what to screenshot, and sends the brief with both shots to the checker
 * model, which must answer through report_glance. It always emits a card and logs the verdict only
 * when one was parsed. On a sampled share of runs, the decision model gets the same question as
 * plain strings, and its score only reaches the log. Host calls run in order and block:
 * fingerprint, section_shot, optionally decide, then chat.
 */
#include "agent/checks/glance.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "agent/checks/eyes.hpp"
#include "agent/context/helpers.hpp"
#include "agent/turn/request_state.hpp"
#include "base/files_beneath.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"
#include "protocol/catalog.hpp"
#include "protocol/host.hpp"
#include "workspace/git.hpp"

namespace quillmark::glance {

using nlohmann::json;

namespace {

// A changed path under one of these folders, or equal to the settings data file, can alter what a
// rendered page shows; should_skip matches them by prefix.
constexpr std::array<std::string_view, 7> kPageFolders = {"sections/", "blocks/",  "snippets/", "templates/",
                                                          "layout/",   "assets/", "locales/"};
constexpr std::string_view kSettingsData = "config/settings_data.json";

// Integer or float JSON numbers both come back as a double; a non-object, a missing key or a
// non-number gives none.
std::optional<double> number_at(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Returns a function-local static null for a non-object or a missing key, so lookups can be
// chained on any value without throwing.
const json& member(const json& object, std::string_view key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The first dash lives in the template and the rest join the points, so done_when {"A","B"} ends
// the text with "Done when:\n- A\n- B".
std::string asked_text(const turn::Brief& brief) {
  std::string done;
  for (const std::string& point : brief.done_when) done += (done.empty() ? "" : "\n- ") + point;
  return "The merchant asked: " + brief.goal + "\nWhere: " + brief.location + "\nDone when:\n- " + done;
}

// The question's pieces in order; `text` makes a text piece of each kind.
template <class Text>
json pieces(const turn::Brief& brief, const std::optional<std::string>& before, const std::string& after, Text text) {
  // The request text comes first; the labelled before image appears only when a before shot
  // exists, and the after image is always last.
  json out = json::array({text(asked_text(brief))});
  if (before) {
    out.push_back(text("Before the change:"));
    out.push_back(eyes::jpeg_base64_part(*before));
  }
  out.push_back(text("After the change:"));
  out.push_back(eyes::jpeg_base64_part(after));
  return out;
}

// Whether one of the changed sections shows in the merchant's view of the page.
bool change_in_view(const json& after, const std::vector<std::string>& changed) {
  // A missing scroll position is read as the top of the page.
  const double scroll = number_at(after, "scrollY").value_or(0);
  const double view = number_at(after, "viewHeight").value_or(0);
  // Without a positive view height no section counts as visible, so the caller shoots the first
  // changed section instead.
  if (!(view > 0)) return false;
  const json& sections = member(after, "sections");
  if (!sections.is_array()) return false;
  for (const std::string& id : changed)
    for (const json& section : sections) {
      const json& sid = member(section, "id");
      if (!sid.is_string() || sid.get_ref<const std::string&>() != id) continue;
      auto top = number_at(section, "top");
      auto height = number_at(section, "height");
      if (!top || !height) continue;
      // The overlap of the section's span [top, top+height] with the viewport [scroll,
      // scroll+view]; it is negative when they don't meet.
      const double visible = std::min(*top + *height, scroll + view) - std::max(*top, scroll);
      // A third of the viewport must show, or the whole section if it is shorter. With view 900 at
      // scroll 0: top 800, height 400 shows 100 against 300, so no; top 850, height 60 shows 50
      // against 60, so no.
      if (visible >= std::min(view / 3, *height)) return true;
    }
  return false;
}

}  // namespace

bool should_skip(const turn::Brief& brief, const std::set<std::string>& changed) {
  if (brief.done_when.empty() || changed.empty()) return true;
  const bool shows = std::any_of(changed.begin(), changed.end(), [](const std::string& path) {
    return path == kSettingsData || std::any_of(kPageFolders.begin(), kPageFolders.end(),
                                                [&](std::string_view folder) { return path.starts_with(folder); });
  });
  if (!shows) return true;
  // Skip words are searched as substrings of the lower-cased goal and location together.
  const std::string words = text::to_lower(brief.goal + " " + brief.location);
  return std::any_of(GLANCE_SKIP_WORDS.begin(), GLANCE_SKIP_WORDS.end(),
                     [&](std::string_view word) { return words.find(word) != std::string::npos; });
}

std::optional<std::vector<std::string>> section_changes(const json& before, const json& after) {
  // Different page paths make the fingerprints incomparable and stop the glance; after's sections
  // go first, so ids follow the after order.
  if (member(before, "path") != member(after, "path")) return std::nullopt;
  return changed_sections(member(after, "sections"), member(before, "sections"));
}

bool is_view_file(std::string_view path) {
  return path.starts_with("assets/") || path.starts_with("layout/") || path == kSettingsData;
}

json report_glance_definition() {
  return {{"type", "function"},
          {"function",
           {{"name", "report_glance"},
            {"description", "Whether the page shows what the merchant asked for."},
            {"parameters",
             {{"type", "object"},
              {"properties",
               {{"verdict", {{"type", "string"}, {"enum", {"done", "not_done"}}}},
                {"missing",
                 {{"type", "array"},
                  {"items", {{"type", "string"}}},
                  {"description", "What's clearly missing or wrong, in plain words (empty when done)"}}}}},
              {"required", {"verdict"}}}}}}};
}

json request(const turn::Brief& brief, const std::optional<std::string>& before, const std::string& after,
             std::string_view model) {
  // Text pieces become chat parts of type text; the prompt, the report_glance definition and
  // kMaxTokens go to eyes::forced_request.
  json parts = pieces(brief, before, after, [](std::string t) { return json{{"type", "text"}, {"text", std::move(t)}}; });
  return eyes::forced_request(model, kPrompt, std::move(parts), report_glance_definition(), kMaxTokens);
}

json decide_state(const turn::Brief& brief, const std::optional<std::string>& before, const std::string& after) {
  return pieces(brief, before, after, [](std::string t) { return json(std::move(t)); });
}

// The one criterion is keyed "shows", and decision_score reads its result at answers.shows.noul.
json decide_questions() {
  return {{"shows",
           {{"type", "noul"},
            {"instructions", "Does the after screenshot show what the merchant asked for, roughly as described?"},
            {"criteria",
             {{"true", "Every 'done when' point is visible on the page after the change, roughly as described."},
              {"false",
               "Something the merchant asked for is clearly missing or clearly wrong in the after screenshot."}}}}}};
}

std::optional<GlanceReport> parse_report(const json& message) {
  auto call = tools::first_call(message, "report_glance");
  if (!call) return std::nullopt;
  const json& verdict = member(call->second, "verdict");
  if (!verdict.is_string()) return std::nullopt;
  // Any string verdict is kept as given; missing stays empty when the member is absent or not an
  // array.
  GlanceReport report{verdict.get<std::string>(), {}};
  const json& missing = member(call->second, "missing");
  if (missing.is_array())
    for (const json& entry : missing) {
      // At most kMissing (4) entries are kept, each clipped to kMissingChars (240) characters;
      // non-string entries are skipped and don't count.
      if (report.missing.size() == kMissing) break;
      if (entry.is_string()) report.missing.push_back(text::take_chars(entry.get<std::string>(), kMissingChars));
    }
  return report;
}

void log(const std::filesystem::path& project, const turn::Brief& brief, std::string_view shot,
         const GlanceReport& report, std::optional<double> score, std::uint64_t at) {
  // jev is null when the decision model was not asked or gave no usable score, so every line
  // carries the same keys.
  json line = {{"at", at},
               {"doneWhen", brief.done_when},
               {"goal", brief.goal},
               {"jev", score ? json(*score) : json()},
               {"missing", report.missing},
               {"shot", shot},
               {"verdict", report.verdict}};
  // The program's own record, not part of the theme: never committed with
  // the request's change, nor left for the next one to commit. A link in its
  // place (or the folder's) skips the line.
  git::exclude_path(project, kLogPath);
  (void)fs::append_once(fs::Beneath{project, std::string(kLogPath)}, line.dump() + "\n");
}

}  // namespace quillmark::glance

namespace quillmark::checks {

namespace {

// The decision model's score, read at answers.shows.noul; none when the
// request fails or gives no finite number.
std::optional<double> decision_score(host::Host& host, const json::Json& state, const json::Json& questions) {
  auto reply = host.decide(state, questions);
  if (!reply) return std::nullopt;
  const json::Json* at = &reply.value();
  // Each level must be an object holding the next key; any break in the path ends with none.
  for (const char* key : {"answers", "shows", "noul"}) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  if (!at->is_number()) return std::nullopt;
  const double score = at->get<double>();
  return std::isfinite(score) ? std::optional<double>(score) : std::nullopt;
}

}  // namespace

void glance(agent::RequestState& state, const catalog::Catalog& catalog) {
  if (state.changed_files.empty()) return;
  // The capture is taken out and cleared before the other conditions, so any later return leaves
  // it used up. It stays in place only when no file changed.
  std::optional<agent::BeforeCapture> before = std::move(state.before_capture);
  state.before_capture.reset();
  if (!before || !state.brief) return;
  const turn::Brief& brief = *state.brief;
  if (glance::should_skip(brief, state.changed_files)) return;
  if (state.host == nullptr || !state.host->preview_open()) return;
  host::Host& host = *state.host;

  // The page has just changed: it is given its moment to settle.
  std::optional<json::Json> after = host.fingerprint(true);
  if (!after) return;
  // None means the page path differs from the before capture's, so the two pictures would not show
  // the same page.
  auto changed = glance::section_changes(before->fingerprint, *after);
  if (!changed) return;

  const double scroll = glance::number_at(*after, "scrollY").value_or(0);
  std::string_view shot_kind = glance::kMerchantsView;
  preview::ShotTarget target = scroll;
  // The default shot is the merchant's scroll position. If sections changed but none is enough in
  // view, the first changed section is shot. If no section changed, the glance goes on only when a
  // changed file affects every view of the page.
  if (!changed->empty()) {
    if (!glance::change_in_view(*after, *changed)) {
      shot_kind = glance::kChangedSection;
      target = changed->front();
    }
  } else if (std::none_of(state.changed_files.begin(), state.changed_files.end(),
                          [](const std::string& path) { return glance::is_view_file(path); })) {
    return;
  }
  std::optional<std::string> shot = host.section_shot(target);
  if (!shot) return;

  const std::string after_shot = ids::base64_encode(*shot);
  std::optional<std::string> before_shot;
  if (before->shot) before_shot = ids::base64_encode(*before->shot);

  std::optional<double> score;
  const std::optional<std::uint32_t> nanos = state.time().subsec_nanos();
  // The decision model is asked when the sub-second nanoseconds end in 0, about one run in ten,
  // and always when no sub-second reading exists.
  if (!nanos || *nanos % 10 == 0)
    score = decision_score(host, glance::decide_state(brief, before_shot, after_shot), glance::decide_questions());

  std::optional<glance::GlanceReport> report;
  auto reply = host.chat(glance::request(brief, before_shot, after_shot, catalog.helpers.checker));
  // A failed or non-ok reply, or one without a valid report_glance call, leaves report empty.
  if (reply && reply->ok()) report = glance::parse_report(reply->value().message);

  turn::TurnEvent::Glance card;
  card.before = before_shot;
  card.after = after_shot;
  if (report) {
    card.verdict = report->verdict;
    card.missing = report->missing;
  }
  state.emit(std::move(card));
  // Only a parsed report is logged; the card above goes out with or without one.
  if (report)
    glance::log(state.project_folder, brief, shot_kind, *report, score, state.time().unix_seconds());
}

}  // namespace quillmark::checks
