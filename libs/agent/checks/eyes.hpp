#pragma once
// The screenshot review of a big request: the page in the preview on a desktop
// and a phone, the measurements the page probe took with the screenshots, and
// a vision model asked which plan items marked done it can really see. Items
// it cannot see are opened again and the model is sent back once; a clean
// look is shown to the merchant as a glance card.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context/helpers.hpp"
#include "agent/planning/plan.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::host {
struct PageLook;
}

namespace quillmark::catalog {
struct Catalog;
}

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::eyes {

inline constexpr std::size_t kEvidenceChars = 240;
inline constexpr std::size_t kIssues = 6;
inline constexpr std::size_t kIssueChars = 240;
inline constexpr std::size_t kReferenceImages = 2;
inline constexpr std::size_t kPhoneShots = 3;
inline constexpr unsigned kMaxTokens = 2000;

inline constexpr std::string_view kPrompt =
    "You check a Shopify store page after a change, for a merchant who isn't technical. You get screenshots of the "
    "page (desktop, then phone, each from the top down), maybe a reference design the merchant wanted, and the plan "
    "of parts that were supposed to be built. For each plan item, decide from the screenshots only:\n- done: the "
    "part is visible and roughly as described\n- missing: you can't find it on the page\n- different: it's there "
    "but clearly not as described (wrong text, a part of it absent, a broken layout)\nJudge only what's clearly "
    "visible. Don't judge exact colors, spacing, fonts or counts. Grey boxes or line illustrations where photos "
    "should be are missing photos: list them as a problem. When unsure, say done. Also list other clear problems a "
    "shopper would notice (overlapping text, a section cut off, unreadable text on a phone). Answer with "
    "report_check.";

// The screenshots of a look, each in base64 once: the desktop's, then the phone's.
struct EncodedLook {
  std::vector<std::string> desktop;
  std::vector<std::string> phone;
};
EncodedLook encode(const host::PageLook& look);

// What the vision model reported: the items it did not judge done, and at most
// six other problems, each cut to 240 characters.
struct CheckReport {
  std::vector<ReportItem> items;
  std::vector<std::string> issues;
  bool operator==(const CheckReport&) const = default;
};

// The probes' findings: phone overflow, desktop overflow, broken images of
// both widths (sorted, each once), the desktop's Liquid errors.
std::vector<std::string> probe_findings(const host::PageLook& look);

// Up to two image parts of the merchant's latest message (the last user
// message that is not the application's own note).
std::vector<nlohmann::json> reference_images(const std::vector<nlohmann::json>& conversation);

// The request to the checker model `model`, forcing report_check.
nlohmann::json request(const std::vector<planning::PlanItem>& plan, const EncodedLook& look,
                       const std::vector<nlohmann::json>& references, std::string_view model);
nlohmann::json report_check_definition();

// A request of the checks to `model`: the system prompt, one user message of
// `parts`, the one tool of `definition` forced, cached.
nlohmann::json forced_request(std::string_view model, std::string_view prompt, nlohmann::json parts,
                              nlohmann::json definition, unsigned max_tokens);

// The reply's first report_check call; none without one, with arguments that
// are not JSON or hold no "items" list.
std::optional<CheckReport> parse_report(const nlohmann::json& message);

}  // namespace quillmark::eyes

namespace quillmark::checks {

// The first look of the request at turn step `step` (the driver has set
// looked): the "look-{step}" row, the look, the probes and, with a plan, the
// vision model; none, or the message that sends the model back. Blocks.
std::optional<std::string> screenshot_review(agent::RequestState& state, std::uint64_t step,
                                             const catalog::Catalog& catalog);

// The silent second look after a fix pass (the driver has set look shown): a
// glance card with the probes' findings; nothing when the look fails. Blocks.
void second_look(agent::RequestState& state);

// The review's glance card: no before, the first desktop screenshot, the first
// phone screenshot or null, "not_done" when there are problems else "done".
// Nothing without a desktop screenshot.
void emit_look_glance(const turn::EventSink& sink, const eyes::EncodedLook& look,
                      const std::vector<std::string>& problems);

}  // namespace quillmark::checks
