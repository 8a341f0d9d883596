/*
 * Holds a fixed table of 16 storefront section templates. The Liquid source of each entry is
 * attached from the embedded sources the first time the table is read. Callers look entries up by
 * id, derive the installed file path "sections/qm-<id>.liquid" and the section type, test whether
 * that file exists in a project, and list every entry as ordered JSON. The listing marks every
 * entry usable only when the project is a Classic theme.
 */
#include "agent/section_library.hpp"

#include <array>
#include <system_error>

#include "agent/product_template_hint.hpp"
#include "agent/section_sources.hpp"

namespace quillmark::section_library {
namespace {

using Words = std::span<const std::string_view>;

// Tags and keywords live in static arrays; the table points into them.
constexpr std::string_view kText = "text", kPhotos = "photos", kProducts = "products",
                           kInteractive = "interactive";
// These arrays have static storage, so the table's spans into them stay valid for the whole
// program.
constexpr std::array<std::string_view, 1> kTagsText{kText};
constexpr std::array<std::string_view, 1> kTagsPhotos{kPhotos};
constexpr std::array<std::string_view, 2> kTagsTextInteractive{kText, kInteractive};
constexpr std::array<std::string_view, 2> kTagsPhotosText{kPhotos, kText};
constexpr std::array<std::string_view, 2> kTagsTextPhotos{kText, kPhotos};
constexpr std::array<std::string_view, 2> kTagsPhotosInteractive{kPhotos, kInteractive};
constexpr std::array<std::string_view, 3> kTagsPhotosProductsInteractive{kPhotos, kProducts,
                                                                         kInteractive};
constexpr std::array<std::string_view, 2> kTagsPhotosProducts{kPhotos, kProducts};

constexpr std::array<std::string_view, 4> kKeysTestimonials{
    "testimonials", "customer quotes", "customer reviews section", "review cards on home"};
constexpr std::array<std::string_view, 8> kKeysSpotlight{
    "featured testimonial", "single testimonial", "big testimonial",       "big quote",
    "large quote",          "pull quote",         "testimonial with photo", "quote with photo"};
constexpr std::array<std::string_view, 8> kKeysLogos{
    "as seen in", "logo list", "press logos",      "brand logos",
    "featured in", "logo bar", "trusted by logos", "partner logos"};
constexpr std::array<std::string_view, 8> kKeysStats{
    "stats row",       "stats section",   "statistics section", "key numbers",
    "numbers section", "by the numbers",  "big numbers",        "counter section"};
constexpr std::array<std::string_view, 8> kKeysCompare{
    "comparison table", "comparison chart",    "compare us",          "us vs them",
    "us versus",        "vs competitors",      "versus competitors",  "why choose us table"};
constexpr std::array<std::string_view, 9> kKeysUsp{
    "icons with text", "icon row",       "row of icons", "benefits row", "why shop with us",
    "usp",             "selling points", "perks row",    "icons section"};
constexpr std::array<std::string_view, 8> kKeysPromo{
    "promo banner",         "promotion banner",      "promo section",
    "discount code section", "discount code banner", "copy discount code",
    "offer section",        "coupon code section"};
constexpr std::array<std::string_view, 7> kKeysNews{
    "newsletter with image", "newsletter with photo", "newsletter section", "email signup section",
    "signup section",        "email capture",         "join our list"};
// The leading '=' on some keywords, such as "=how it works", stays in the table. It is stripped
// only when keywords are listed.
constexpr std::array<std::string_view, 6> kKeysSteps{
    "=how it works", "steps section", "process steps", "step by step section", "three steps",
    "3 steps"};
constexpr std::array<std::string_view, 7> kKeysFeatures{
    "image with features",  "photo with features", "feature list",
    "features section",     "image with checklist", "benefits list",
    "image with bullet points"};
constexpr std::array<std::string_view, 6> kKeysTimeline{
    "timeline", "milestones", "our journey", "brand history", "company history", "history section"};
constexpr std::array<std::string_view, 5> kKeysBeforeAfter{
    "before and after", "before after", "comparison slider", "image comparison",
    "compare two images"};
constexpr std::array<std::string_view, 7> kKeysVideo{
    "video section", "video with text", "embed a video", "embed video",
    "youtube video", "vimeo video",     "brand video"};
constexpr std::array<std::string_view, 6> kKeysLookbook{
    "lookbook", "photo grid", "image grid", "gallery section", "mosaic grid", "photo mosaic"};
constexpr std::array<std::string_view, 6> kKeysLook{
    "=shop the look",  "shoppable image",   "shoppable photo",
    "product hotspots", "hotspots on image", "hotspot image"};
constexpr std::array<std::string_view, 6> kKeysProduct{
    "product spotlight",   "spotlight product",    "spotlight a product",
    "highlight a product", "highlight one product", "hero product"};

// The table without its sources; the sources are joined by id below.
constexpr std::array<SectionTemplate, 16> kTable{{
    {"testimonials", "Testimonials",
     "Customer quotes with star ratings, in cards that stack on phones.", "Social proof",
     kTagsText,
     "real customer quotes with their names and ratings (or the store's reviews app)",
     kKeysTestimonials, {}},
    {"testimonial-spotlight", "Featured testimonial", "One big customer quote beside their photo.",
     "Social proof", kTagsPhotos, "a real customer quote with their name", kKeysSpotlight, {}},
    {"logo-list", "Logo list", "An \"As seen in\" row of press or brand logos.", "Social proof",
     kTagsPhotos, "which publications or brands featured them", kKeysLogos, {}},
    {"stats-row", "Stats row", "Big numbers that prove it: customers, reviews, years.",
     "Social proof", kTagsText, "the real numbers (customers, rating, years\u2026)", kKeysStats, {}},
    {"comparison-table", "Comparison table",
     "You versus others, row by row, with ticks and crosses.", "Selling", kTagsText,
     "what to compare, and against whom", kKeysCompare, {}},
    {"usp-icons", "Icons with text",
     "A row of icons for free shipping, returns, secure checkout and more.", "Selling", kTagsText,
     "which perks are true (free shipping and its threshold, the return window), unless the "
     "store's policies say",
     kKeysUsp, {}},
    {"promo-banner", "Promo banner", "A bold offer with a discount code customers can copy.",
     "Selling", kTagsTextInteractive, "the offer and its discount code", kKeysPromo, {}},
    {"newsletter-split", "Newsletter with image",
     "Email signup beside a photo, with a line on what subscribers get.", "Selling", kTagsPhotos,
     "what subscribers get (a discount only if they offer one)", kKeysNews, {}},
    {"steps", "How it works", "Numbered steps, side by side, from order to enjoy.", "Story",
     kTagsPhotosText, "", kKeysSteps, {}},
    {"image-feature-list", "Image with features",
     "A photo with a checklist of what makes it different.", "Story", kTagsPhotos, "",
     kKeysFeatures, {}},
    {"timeline", "Timeline", "Your milestones, year by year, down an alternating line.", "Story",
     kTagsTextPhotos, "the real years and milestones", kKeysTimeline, {}},
    {"before-after", "Before and after", "Two photos with a handle to drag between them.", "Media",
     kTagsPhotosInteractive, "the before and after photos", kKeysBeforeAfter, {}},
    {"video-text", "Video with text", "A Shopify, YouTube or Vimeo video beside a short pitch.",
     "Media", kTagsPhotos, "the video (a Shopify video, or a YouTube or Vimeo link)", kKeysVideo,
     {}},
    {"lookbook-grid", "Lookbook grid",
     "One large photo and four smaller ones, each with a caption.", "Media", kTagsPhotos, "",
     kKeysLookbook, {}},
    {"shop-the-look", "Shop the look", "A photo with numbered markers and the products in it.",
     "Products", kTagsPhotosProductsInteractive, "the look's photo and which products are in it",
     kKeysLook, {}},
    {"product-spotlight", "Product spotlight",
     "One product, big, with its price, benefits and a buy button.", "Products",
     kTagsPhotosProducts, "which product (or the bestseller from recent orders)", kKeysProduct,
     {}},
}};

// A linear scan by name. An id with no embedded source gets an empty view, leaving that entry's
// liquid empty.
std::string_view source_of(std::string_view id) {
  for (std::size_t i = 0; i < kEmbeddedSourceCount; ++i) {
    if (kEmbeddedSources[i].name == id) return kEmbeddedSources[i].text;
  }
  return {};
}

// Joins each entry to its built-in source (the build embeds every
// sections/<id>.liquid; the library's tests check that none is missing).
std::array<SectionTemplate, 16> with_sources() {
  // kTable is constexpr, so this copy is what receives the runtime source views.
  std::array<SectionTemplate, 16> table = kTable;
  for (auto& entry : table) entry.liquid = source_of(entry.id);
  return table;
}

// Anything at the path counts; a failed look counts as absent.
bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as taken. An error or
  // an unknown status counts as absent.
  auto status = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::status_known(status) &&
         status.type() != std::filesystem::file_type::not_found;
}

std::string_view without_leading_equals(std::string_view keyword) {
  while (!keyword.empty() && keyword.front() == '=') keyword.remove_prefix(1);
  return keyword;
}

}  // namespace

std::span<const SectionTemplate> section_templates() {
  // Built once on first use. The returned span points into this static array.
  static const std::array<SectionTemplate, 16> table = with_sources();
  return table;
}

// A linear scan that returns the first entry with the id, or nullptr for an unknown id.
const SectionTemplate* find_section_template(std::string_view id) {
  for (const auto& entry : section_templates()) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::string section_file(const SectionTemplate& entry) {
  // For example, id "timeline" gives "sections/qm-timeline.liquid", relative to the project
  // folder.
  return "sections/qm-" + std::string(entry.id) + ".liquid";
}

// For example, id "timeline" gives "qm-timeline", matching the file's stem.
std::string section_type(const SectionTemplate& entry) { return "qm-" + std::string(entry.id); }

bool is_installed(const std::filesystem::path& project_folder, const SectionTemplate& entry) {
  return path_taken(project_folder / section_file(entry));
}

json::OrderedJson section_templates_list(const std::filesystem::path& project_folder) {
  // Computed once, so every listed entry carries the same usable value.
  const bool usable =
      prompt::product_template_hint(project_folder) == prompt::ProductTemplate::Classic;
  json::OrderedJson items = json::OrderedJson::array();
  // Entries appear in table order, and OrderedJson keeps each object's keys in insertion order.
  for (const auto& entry : section_templates()) {
    json::OrderedJson tags = json::OrderedJson::array();
    for (auto tag : entry.tags) tags.push_back(std::string(tag));
    json::OrderedJson keywords = json::OrderedJson::array();
    // Keywords are listed without their leading '=' marks.
    for (auto keyword : entry.keywords) keywords.push_back(std::string(without_leading_equals(keyword)));
    json::OrderedJson item = json::OrderedJson::object();
    item["id"] = std::string(entry.id);
    item["title"] = std::string(entry.title);
    item["description"] = std::string(entry.description);
    item["category"] = std::string(entry.category);
    item["tags"] = std::move(tags);
    item["keywords"] = std::move(keywords);
    // Checked separately for each entry against the project folder. Anything at the path counts,
    // as in path_taken.
    item["installed"] = is_installed(project_folder, entry);
    item["usable"] = usable;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace quillmark::section_library
