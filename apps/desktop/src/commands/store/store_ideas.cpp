/*
 * Picks suggestions for a project's store from a fixed table of six, each with a title, a reason
 * and a prompt. It reads the home and product templates, the header group and the store profile,
 * and each test adds one table entry. The result keeps table order and is cut to kMaxIdeas, so the
 * earliest ideas win. Files that are missing, unreadable or not UTF-8 read as absent or empty, and
 * the ideas that depend on them are skipped. The store_ideas command returns the list for a
 * project found by id.
 */
#include "commands/store/store_ideas.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "theme/lenient_json.hpp"
#include "workspace/store_profile.hpp"

namespace quillmark::commands {

// store_ideas_for refers to entries by index 0 to 5, so reordering the table changes which test
// offers which idea and which ones survive the cut.
const StoreIdea kStoreIdeas[6] = {
    {"Show customer reviews on your home page",
     "Shoppers trust a store more when they see what other customers say.",
     "Add a testimonials section to the home page with three short customer reviews and star ratings that fit "
     "what we sell."},
    {"Answer shipping and returns questions on product pages",
     "Unanswered questions about delivery and returns are a top reason shoppers leave.",
     "Add collapsible rows on product pages for shipping, returns and care, with sensible text I can edit."},
    {"Add a size guide", "Clear sizing means fewer abandoned carts and fewer returns.",
     "Add a size guide to my product pages: a link near the size options that opens a size chart."},
    {"Put an offer in your announcement bar",
     "The bar at the top is the first thing shoppers read; \"Welcome to our store\" sells nothing.",
     "Change the announcement bar to promote an offer, like free shipping over a sensible amount, in our store's "
     "voice."},
    {"Keep the menu and cart in view", "A header that stays visible makes it easy to keep shopping or check out.",
     "Make the header stay at the top of the page while scrolling."},
    {"Replace the template text on your home page",
     "Words written for your store sell better than the theme's sample text.",
     "Rewrite the home page text so it speaks about what we sell, in a warm, specific voice."},
};

namespace {

// Each list is lowercase and is matched as substrings of lowercased text, not as whole words, so
// "review" also matches "reviews" or "customer-reviews".
constexpr std::string_view kReviewWords[] = {"testimonial", "review"};
constexpr std::string_view kShippingWords[] = {"shipping", "returns", "refund", "delivery"};
constexpr std::string_view kClothingWords[] = {"apparel", "clothing", "shirt", "t-shirt", "tee",
                                               "dress",   "hoodie",   "sweater", "pants", "jeans",
                                               "jacket",  "shoe",     "sneaker", "boot"};
constexpr std::string_view kSamplePhrases[] = {"talk about your brand", "browse our latest products",
                                               "image banner", "image with text",
                                               "share information about your brand"};
constexpr std::string_view kWelcome = "welcome to our store";
// This is spelled as compact JSON, with no spaces, because it is matched against the compact form
// of the header group, so the file's own spacing does not matter.
constexpr std::string_view kNoStickyHeader = R"("sticky_header_type":"none")";
static_assert(kNoStickyHeader.size() == 27);

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The file's text when it reads as UTF-8; empty otherwise.
std::string read_text(const std::filesystem::path& project, std::string_view relative) {
  // Any read failure, a missing file or invalid UTF-8 gives "", which matches none of the word
  // lists.
  auto text = fs::read_file(project / std::string(relative));
  if (!text || !text->has_value() || !text::is_valid_utf8(**text)) return {};
  return std::move(**text);
}

// Walks every depth and takes the value of each "type" key that is a string, lowercased and in
// visit order; members that are not strings are still walked into.
void collect(const json::Json& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (key == "type" && member.is_string()) out.push_back(text::to_lower(member.get_ref<const std::string&>()));
      collect(member, out);
    }
  } else if (v.is_array()) {
    for (const auto& item : v) collect(item, out);
  }
}

// If compacting throws, the result is "", so neither header idea is offered.
std::string compact_lower(const json::Json& v) {
  try {
    return text::to_lower(json::compact(v));
  } catch (...) {
    return {};
  }
}

}  // namespace

json::OrderedJson StoreIdea::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["title"] = std::string(title);
  o["why"] = std::string(why);
  o["prompt"] = std::string(prompt);
  return o;
}

// Uses the same refusal rules as read_text but parses leniently; nullopt makes every idea that
// needs this template drop out.
std::optional<json::Json> read_project_json(const std::filesystem::path& project, std::string_view relative) {
  auto text = fs::read_file(project / std::string(relative));
  if (!text || !text->has_value() || !text::is_valid_utf8(**text)) return std::nullopt;
  return theme::parse_lenient(**text);
}

std::vector<std::string> collect_types(const json::Json& value) {
  std::vector<std::string> out;
  collect(value, out);
  return out;
}

std::vector<StoreIdea> store_ideas_for(const std::filesystem::path& project) {
  auto profile = store_profile::load(project);
  auto home = read_project_json(project, "templates/index.json");
  auto product = read_project_json(project, "templates/product.json");
  auto header = read_project_json(project, "sections/header-group.json");
  std::string home_text = text::to_lower(read_text(project, "templates/index.json"));
  std::string product_text = text::to_lower(read_text(project, "templates/product.json"));
  std::string header_text = header ? compact_lower(*header) : std::string();

  std::vector<StoreIdea> ideas;
  if (home) {
    auto types = collect_types(*home);
    // The review idea needs the home page to parse, and it is skipped when any section type
    // contains a review word, for example "main-testimonials".
    if (std::none_of(types.begin(), types.end(), [](const std::string& t) { return contains_any(t, kReviewWords); }))
      ideas.push_back(kStoreIdeas[0]);
  }
  // The raw product text is searched, settings and copy included, so a word such as "delivery"
  // anywhere in it suppresses the idea.
  if (product && !contains_any(product_text, kShippingWords)) ideas.push_back(kStoreIdeas[1]);
  // The size guide needs a profile, a parsed product template, no "size" anywhere in its text, and
  // a profile product type that contains a clothing word; for example "Men's Jeans" lowercased
  // contains "jeans".
  if (profile && product && product_text.find("size") == std::string::npos) {
    bool clothing = std::any_of(profile->product_types.begin(), profile->product_types.end(), [](const auto& t) {
      return contains_any(text::to_lower(t.first), kClothingWords);
    });
    if (clothing) ideas.push_back(kStoreIdeas[2]);
  }
  if (header && header_text.find(kWelcome) != std::string::npos) ideas.push_back(kStoreIdeas[3]);
  if (header && header_text.find(kNoStickyHeader) != std::string::npos) ideas.push_back(kStoreIdeas[4]);
  // This test uses the raw home text, so it can fire even when templates/index.json failed to
  // parse.
  if (contains_any(home_text, kSamplePhrases)) ideas.push_back(kStoreIdeas[5]);
  // The cut drops from the end, keeping the earliest entries in table order.
  if (ideas.size() > kMaxIdeas) ideas.resize(kMaxIdeas);
  return ideas;
}

}  // namespace quillmark::commands

QM_COMMAND_MODULE(store_ideas) {
  using namespace quillmark;
  // An unknown project id is an error; a project that triggers no idea gets [].
  registry.add("store_ideas", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto project = commands::find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& idea : commands::store_ideas_for(project->path)) out.push_back(idea.to_json());
    return out;
  });
}
