/*
 * Table-driven tests of check_edit, the guard that refuses an edit to one theme file and gives the
 * refusal's exact text, plus tests of app_blocks and check_network_code. Each case gives a path,
 * the old and new text and the expected message; a missing text means the file is absent, and a
 * missing message means the edit passes. expect_guard turns a case into check_edit's arguments.
 * The message builders copy the guard's wording, so each expectation compares whole strings. The
 * cases cover the checkout layout, app blocks in JSON, the layout's required objects, tracking
 * markers, the Liquid and HTML contexts that stop text taking effect, places the guard can't read,
 * long texts, and text left open at a file's end.
 */
#include "theme/edit_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "theme/lenient_json.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::guard {
namespace {

using Text = std::optional<std::string>;

using theme::testing::slurp;
using theme::testing::with_replaced;

// Expected for any change, creation or deletion of layout/checkout.liquid, however the path is
// spelled. This check comes before every other check, including the one for unreadable files.
std::string checkout_message() {
  return "layout/checkout.liquid is the store's checkout. Quillmark doesn't change it; checkout is "
         "customized in Shopify's checkout settings.";
}
// The guard reports the normalized path. The "app block moved" case passes
// "Templates/Product.json" and expects this message with "templates/product.json".
std::string app_message(std::string_view path) {
  return std::string(path) +
         ": this would change, move, add or remove an app block or app embed (\"type\": "
         "\"shopify://apps/…\"). Those belong to the store's installed apps: leave them exactly as "
         "they are. To change one, tell the merchant to use the theme editor (App embeds, or the "
         "app's block) or the app's own settings.";
}
// Expected when a file whose old text holds app blocks is deleted, or its new text doesn't parse
// as JSON. Broken JSON in a file without app blocks passes.
std::string invalid_message(std::string_view path) {
  return std::string(path) +
         ": the result isn't valid JSON, and this file holds app blocks that must stay intact. Keep "
         "the file valid and the app blocks unchanged.";
}
// `name` is the object without braces; the message puts it back inside {{ }}.
std::string layout_message(std::string_view path, std::string_view name) {
  return std::string(path) + ": this would remove {{ " + std::string(name) +
         " }}, which Shopify needs for apps, analytics and the page itself. Keep it.";
}
// `marker` is the first tracking marker whose occurrence drops, as the tests name it, e.g. "gtag("
// or "fbq(".
std::string tracking_message(std::string_view path, std::string_view marker) {
  return std::string(path) + ": this would remove or change tracking code (\"" + std::string(marker) +
         "\"), which the store's ads and reports depend on. Leave tracking and pixel scripts as they "
         "are; the merchant manages them in Shopify (Customer events) or the app that added them.";
}

// The refusal of new Liquid at a place whose reading it makes uncertain: the
// construct and the way to write it, as the guard words them.
struct Unchecked {
  // How the guard names the place where new Liquid makes the reading uncertain.
  const char* construct;
  // The way to write the Liquid that the guard can read, appended after "can't be checked.".
  const char* advice;
};
// Liquid whose output may change whether a script runs, for example by setting its type.
const Unchecked kInScriptTag = {
    "Liquid inside a `<script …>` tag",
    "Put it inside the quoted value of an attribute other than type, or choose between two whole tags with {% if %}."};
// Liquid that writes part of a tag's name, so the element it opens can't be known.
const Unchecked kInTagName = {"Liquid inside a tag's name", "Choose between two whole tags with {% if %}."};
// Liquid at a point where its output may open or close an HTML comment.
const Unchecked kInComment = {"Liquid inside an HTML comment's `<!--`, `-->` or after a dash",
                              "Leave a space after the dash."};
// Liquid directly after "<" in a script's text, where it may begin a comment or an end tag.
const Unchecked kAfterScriptLt = {"Liquid right after `<` inside `<script>`", "Leave a space after `<`."};
// A conditional or loop whose branches leave the reader in different states, such as one branch
// opening a comment that another closes.
const Unchecked kBranchOpen = {
    "a branch of {% if %}, {% unless %}, {% case %} or {% for %} that ends inside a comment, tag or element it did "
    "not begin in",
    "Close in each branch what it opens."};
std::string unchecked_message(std::string_view path, int line, const Unchecked& what, std::string_view counted) {
  return std::string(path) + ", line " + std::to_string(line) + ": " + what.construct + " before " +
         std::string(counted) + " can't be checked. " + what.advice;
}

// A product template read as lenient JSON, hence the leading // comment. Its one app block,
// "review", sits in section "main" with settings {"size": 2}. The empty "blocks" of "other" is
// where the "moved" case puts it.
const std::string kTemplate = R"(// Product page
{
  "sections": {
    "main": {
      "type": "main-product",
      "blocks": {
        "title": {"type": "title", "settings": {}},
        "review": {"type": "shopify://apps/judge-me/blocks/preview/123", "settings": {"size": 2}}
      },
      "block_order": ["title", "review"]
    },
    "other": {"type": "rich-text", "blocks": {}}
  },
  "order": ["main", "other"]
}
)";

// A layout holding both required objects, the tag manager loader and a gtag call, so each kind of
// removal can be cut from one text.
const std::string kLayout =
    "<html><head>{{ content_for_header }}\n"
    "<script async src=\"https://www.googletagmanager.com/gtag/js?id=G-1\"></script>\n"
    "<script>gtag('config', 'G-1');</script>\n"
    "</head><body>{{ content_for_layout }}</body></html>\n";

// One row of a guard table: a change of a file and the refusal it gets.
struct GuardCase {
  const char* name;
  // The theme path as the tool would pass it, left unnormalized so the cases can test path
  // spellings.
  std::string path;
  // std::nullopt stands for a file that doesn't exist before or after the edit.
  Text old_text, new_text;
  // The whole expected refusal, or std::nullopt when the edit must pass.
  Text message;
  // Needed because an unset old_text alone means the file is absent.
  bool unreadable = false;  // the file exists and its text cannot be read (old_text unset)
};

// The string_views point into the case's own strings, which outlive the call. When `unreadable` is
// set it replaces old_text with OldText::unreadable(), whatever old_text holds.
void expect_guard(const GuardCase& c) {
  std::optional<std::string_view> old_text, new_text;
  if (c.old_text) old_text = *c.old_text;
  if (c.new_text) new_text = *c.new_text;
  // The case name is streamed into the failure, so a failing row can be found in the table.
  EXPECT_EQ(check_edit(c.path, c.unreadable ? OldText::unreadable() : OldText(old_text), new_text), c.message)
      << c.name;
}

TEST(EditGuard, RefusesWhatItMustAndLetsNearMissesThrough) {
  // The member's exact text, so the cases can cut it out of kTemplate and paste it elsewhere.
  const std::string review = R"("review": {"type": "shopify://apps/judge-me/blocks/preview/123", "settings": {"size": 2}})";
  // Removing the comma and indentation along with the member keeps the template's JSON valid.
  const std::string without_review = with_replaced(kTemplate, ",\n        " + review, "");
  // Each line is 15 or 16 bytes, so 40 lines come to 630 bytes on each side of the changed part.
  std::string pad;  // longer than the blocks in which texts are compared
  for (int i = 0; i < 40; ++i) pad += "let line" + std::to_string(i) + " = 1;\n";
  // A few rows show what is compared. Reordering an app block's members passes, because parsed
  // values are compared, not text. "size": 2.0 against 2 is refused, so numbers of another kind
  // differ. Moving the unchanged block to another section is refused. Tracking rows pass when a
  // marker's whole line moves, but fail when the rest of its line changes. The padded rows change
  // one byte next to a marker and expect it still counted. The last row checks that a byte inside
  // a layout object is still seen with padding around it.
  const GuardCase cases[] = {
      // Checkout, however the path is written; creation and deletion too.
      {"checkout", "layout/checkout.liquid", "a", "b", checkout_message()},
      {"checkout upper case", "Layout/Checkout.liquid", "a", "b", checkout_message()},
      {"checkout dot and backslash", "  ./layout\\checkout.liquid ", "a", "b", checkout_message()},
      {"checkout dot part", "layout/./checkout.liquid", "a", "b", checkout_message()},
      {"checkout double slash", "layout//checkout.liquid", "a", "b", checkout_message()},
      {"checkout dot-dot", "sections/../layout/checkout.liquid", "a", "b", checkout_message()},
      {"checkout created", "layout/checkout.liquid", std::nullopt, "a", checkout_message()},
      {"checkout deleted", "layout/checkout.liquid", "a", std::nullopt, checkout_message()},
      {"checkout unchanged", "layout/checkout.liquid", "same", "same", std::nullopt},
      {"nothing on either side", "layout/checkout.liquid", std::nullopt, std::nullopt, checkout_message()},
      {"another layout", "layout/password.liquid", "a", "b", std::nullopt},
      {"a checkout snippet", "snippets/checkout.liquid", "a", "b", std::nullopt},

      // App blocks: any change, move, addition or removal.
      {"app setting changed", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "\"size\": 2", "\"size\": 3"), app_message("templates/product.json")},
      {"app setting written as another kind of number", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "\"size\": 2", "\"size\": 2.0"), app_message("templates/product.json")},
      {"app block members reordered", "templates/product.json", kTemplate,
       with_replaced(kTemplate, R"("type": "shopify://apps/judge-me/blocks/preview/123", "settings": {"size": 2})",
                     R"("settings": {"size": 2}, "type": "shopify://apps/judge-me/blocks/preview/123")"),
       std::nullopt},
      {"app block disabled", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "\"settings\": {\"size\": 2}", "\"settings\": {\"size\": 2}, \"disabled\": true"),
       app_message("templates/product.json")},
      {"app block moved", "Templates/Product.json", kTemplate,
       with_replaced(without_review, "\"blocks\": {}", "\"blocks\": {" + review + "}"),
       app_message("templates/product.json")},
      {"app block removed", "templates/product.json", kTemplate, without_review,
       app_message("templates/product.json")},
      {"new template with an app block", "templates/page.faq.json", std::nullopt,
       R"({"sections": {"a": {"type": "shopify://apps/faq/blocks/faq/1"}}, "order": ["a"]})",
       app_message("templates/page.faq.json")},
      {"group holding an app block deleted", "sections/header-group.json", kTemplate, std::nullopt,
       invalid_message("sections/header-group.json")},
      {"broken JSON over app blocks", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "\"order\"", "order"), invalid_message("templates/product.json")},
      {"other block changed", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "\"settings\": {}", "\"settings\": {\"x\": 1}"), std::nullopt},
      {"comments and spacing around app blocks", "templates/product.json", kTemplate,
       with_replaced(kTemplate, "    \"other\"", "    /* new */\n\n    \"other\""), std::nullopt},
      {"broken JSON without app blocks", "templates/index.json", R"({"a": 1})", R"({"a": )", std::nullopt},
      {"app type in a liquid file", "sections/x.liquid", "\"shopify://apps/x\"", "", std::nullopt},

      // The layout's required objects.
      {"header removed", "layout/theme.liquid", kLayout,
       with_replaced(kLayout, "{{ content_for_header }}", ""),
       layout_message("layout/theme.liquid", "content_for_header")},
      {"one of two headers removed", "layout/theme.liquid", kLayout + "{{ content_for_header }}", kLayout,
       layout_message("layout/theme.liquid", "content_for_header")},
      {"layout content removed", "layout/theme.liquid", kLayout,
       with_replaced(kLayout, "{{ content_for_layout }}", "{{ content }}"),
       layout_message("layout/theme.liquid", "content_for_layout")},
      {"header moved", "layout/theme.liquid", kLayout,
       with_replaced(with_replaced(kLayout, "{{ content_for_header }}", ""), "</head>",
                     "{{ content_for_header }}</head>"),
       std::nullopt},
      {"header name in an asset", "assets/notes.txt", "content_for_header", "", std::nullopt},

      // Tracking code, in any file; the first marker that drops decides.
      {"tag manager line removed", "layout/theme.liquid", kLayout,
       with_replaced(kLayout, "www.googletagmanager.com/gtag/js?id=G-1", "cdn.example.com/x.js"),
       tracking_message("layout/theme.liquid", "googletagmanager.com")},
      {"gtag call removed from a script", "assets/app.js", "init();\ngtag('event');\n", "init();\n",
       tracking_message("assets/app.js", "gtag(")},
      {"pixel removed from css", "assets/base.css", "/* fbq( */ a{}", "a{}", tracking_message("assets/base.css", "fbq(")},
      {"klaviyo removed", "snippets/x.liquid", "klaviyo klaviyo", "klaviyo", tracking_message("snippets/x.liquid", "klaviyo")},
      {"tracking changed case", "assets/t.js", "snaptr(", "SNAPTR(", tracking_message("assets/t.js", "snaptr(")},
      {"tracking added", "assets/app.js", "init();", "init(); ttq.track(); pintrk('x');", std::nullopt},
      {"tracking moved", "assets/app.js", "a();\nclarity.ms;\nb();", "b();\nclarity.ms;\na();", std::nullopt},
      {"what follows tracking on its line changed", "assets/app.js", "a(); clarity.ms; b();", "b(); clarity.ms; a();",
       tracking_message("assets/app.js", "clarity.ms")},
      {"app blocks are checked before tracking", "templates/product.json", kTemplate + "// gtag(",
       with_replaced(kTemplate, "\"size\": 2", "\"size\": 3"), app_message("templates/product.json")},

      // Long texts changed in a small part: a marker or object at the edge of the change still counts.
      {"tracking call's last byte changed", "assets/app.js", pad + "gtag('e');" + pad, pad + "gtag['e');" + pad,
       tracking_message("assets/app.js", "gtag(")},
      {"tracking call's first byte changed", "assets/app.js", pad + "gtag('e');" + pad, pad + "Gtag('e');" + pad,
       tracking_message("assets/app.js", "gtag(")},
      {"one of two calls side by side removed", "assets/app.js", pad + "fbq(1);fbq(2);" + pad, pad + "fbq(1);" + pad,
       tracking_message("assets/app.js", "fbq(")},
      {"a call's argument changed", "assets/app.js", pad + "gtag('e');" + pad, pad + "gtag('f');" + pad,
       tracking_message("assets/app.js", "gtag(")},
      {"a line beside a call changed", "assets/app.js", pad + "gtag('e');\nx();" + pad, pad + "gtag('e');\ny();" + pad,
       std::nullopt},
      {"a call moved from the start to the end", "assets/app.js", "gtag(1);\n" + pad, pad + "gtag(1);\n", std::nullopt},
      {"header's last letter changed in a long layout", "layout/theme.liquid",
       pad + "{{ content_for_header }}" + pad, pad + "{{ content_for_heade }}" + pad,
       layout_message("layout/theme.liquid", "content_for_header")},
  };
  // Each row runs on its own, so one failure doesn't hide the rest.
  for (const auto& c : cases) expect_guard(c);
}

// Expected when a file whose text can't be read is changed or deleted. When both texts are
// missing, the guard also treats the file as unreadable, unless it is the checkout layout.
std::string unreadable_message(std::string_view path) {
  return std::string(path) +
         ": this file can't be read, so there's no telling whether it holds tracking code or an app "
         "block. Leave it as it is.";
}

// A layout whose tracking and layout objects take effect, and one script that
// does not (text/plain).
const std::string kTracked =
    "<html><head>\n"
    "{{ content_for_header }}<h1>Old heading</h1>\n"
    "<script async src=\"https://www.googletagmanager.com/gtag/js?id=G-AAAA\"></script>\n"
    "<script>gtag('config', 'G-AAAA');</script>\n"
    "<script type=\"text/plain\">fbq('init', '1');</script>\n"
    "<title>{{ page_title }}</title>\n"
    "</head><body>{{ content_for_layout }}\n"
    "<footer>Shop</footer>\n"
    "</body></html>\n";

// These edits keep the counted text but stop it taking effect, through a comment, an inert script
// type, or an app block taken out of the order. Everyday edits beside them must still pass.
TEST(EditGuard, WhatStopsTakingEffectIsRefusedAndEverydayEditsPass) {
  const std::string layout = "layout/theme.liquid";
  // The line is replaced whole, so the cases can comment it out or move it to another place.
  const std::string gtag_line = "<script>gtag('config', 'G-AAAA');</script>\n";
  const std::string tag_line =
      "<script async src=\"https://www.googletagmanager.com/gtag/js?id=G-AAAA\"></script>\n";
  // Both kinds of counted content sit in one template. "review" is the app block, and "custom"
  // holds an fbq script inside a string value. "other" lets a section be disabled without touching
  // the app block's section.
  const std::string page = R"({
  "sections": {
    "main": {
      "type": "main-product",
      "blocks": {
        "title": {"type": "title"},
        "review": {"type": "shopify://apps/judge-me/blocks/preview/123"}
      },
      "block_order": ["title", "review"]
    },
    "other": {"type": "rich-text"},
    "custom": {"type": "custom-liquid", "settings": {"custom_liquid": "<script>fbq('track', 'View');</script>"}}
  },
  "order": ["main", "other", "custom"]
}
)";
  // An app block inside a static block inside a group block.
  const std::string nested = R"({
  "sections": {
    "main": {
      "type": "product-information",
      "blocks": {
        "group": {
          "type": "group",
          "blocks": {
            "details": {
              "type": "_product-details",
              "static": true,
              "blocks": {
                "title": {"type": "text"},
                "stars": {"type": "shopify://apps/judge-me/blocks/stars/1"}
              },
              "block_order": ["title", "stars"]
            }
          },
          "block_order": []
        },
        "note": {"type": "text"}
      },
      "block_order": ["group", "note"]
    }
  },
  "order": ["main"]
}
)";
  // App blocks count as removed when they no longer render. That happens when the block leaves
  // block_order, when its section or a containing group is disabled, when a section leaves
  // "order", or when the static block holding it stops being static. Reordering within those lists
  // passes. In the unreadable rows, an unset old_text with `unreadable` false still gets the
  // unreadable refusal. A checkout path gets the checkout refusal before that.
  const GuardCase cases[] = {
      // Still there, but no longer taking effect.
      {"header in a Liquid comment", layout, kTracked,
       with_replaced(kTracked, "{{ content_for_header }}", "{% comment %}{{ content_for_header }}{% endcomment %}"),
       layout_message(layout, "content_for_header")},
      {"header in a Liquid comment with dashes", layout, kTracked,
       with_replaced(kTracked, "{{ content_for_header }}", "{%- comment -%}{{ content_for_header }}{%- endcomment -%}"),
       layout_message(layout, "content_for_header")},
      {"header in a raw block", layout, kTracked,
       with_replaced(kTracked, "{{ content_for_header }}", "{% raw %}{{ content_for_header }}{% endraw %}"),
       layout_message(layout, "content_for_header")},
      {"page content in an HTML comment", layout, kTracked,
       with_replaced(kTracked, "{{ content_for_layout }}", "<!-- {{ content_for_layout }} -->"),
       layout_message(layout, "content_for_layout")},
      {"tracking script in an HTML comment", layout, kTracked, with_replaced(kTracked, gtag_line, "<!-- " + gtag_line + " -->\n"),
       tracking_message(layout, "gtag(")},
      {"HTML comment closed inside a Liquid comment", layout, kTracked,
       with_replaced(kTracked, gtag_line, "<!-- {% comment %} --> {% endcomment %}" + gtag_line + "-->"),
       tracking_message(layout, "gtag(")},
      {"tracking script made text/plain", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script type=\"text/plain\">gtag("), tracking_message(layout, "gtag(")},
      {"tag manager script made a template", layout, kTracked,
       with_replaced(kTracked, "<script async", "<script type='text/template' async"),
       tracking_message(layout, "googletagmanager.com")},
      {"tracking script given another language", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script language=vbscript>gtag("), tracking_message(layout, "gtag(")},
      {"tracking id changed", layout, kTracked, with_replaced(kTracked, "'G-AAAA'", "'G-BBBB'"),
       tracking_message(layout, "gtag(")},
      {"tracking line cut short", layout, kTracked, with_replaced(kTracked, "gtag('config', 'G-AAAA');", "gtag("),
       tracking_message(layout, "gtag(")},
      {"a text/plain script holding a marker deleted", layout, kTracked,
       with_replaced(kTracked, "<script type=\"text/plain\">fbq('init', '1');</script>\n", ""),
       tracking_message(layout, "fbq(")},
      {"custom Liquid setting commented out", "templates/product.json", page,
       with_replaced(page, "\"<script>fbq('track', 'View');</script>\"", "\"<!-- <script>fbq('track', 'View');</script> -->\""),
       tracking_message("templates/product.json", "fbq(")},
      {"custom Liquid setting's script made text/plain", "templates/product.json", page,
       with_replaced(page, "\"<script>fbq(", "\"<script type=\\\"text/plain\\\">fbq("),
       tracking_message("templates/product.json", "fbq(")},
      // App blocks hidden without touching them.
      {"app block out of block_order", "templates/product.json", page,
       with_replaced(page, R"(["title", "review"])", R"(["title"])"), app_message("templates/product.json")},
      {"app block's section disabled", "templates/product.json", page,
       with_replaced(page, R"("type": "main-product",)", R"("type": "main-product", "disabled": true,)"),
       app_message("templates/product.json")},
      {"app block's section out of order", "templates/product.json", page,
       with_replaced(page, R"(["main", "other", "custom"])", R"(["other", "custom"])"), app_message("templates/product.json")},
      {"app block's section out of a group's order", "sections/header-group.json", page,
       with_replaced(page, R"(["main", "other", "custom"])", R"(["other", "custom"])"),
       app_message("sections/header-group.json")},
      {"app block's group out of block_order", "templates/product.json", nested,
       with_replaced(nested, R"(["group", "note"])", R"(["note"])"), app_message("templates/product.json")},
      {"app block's static block's group disabled", "templates/product.json", nested,
       with_replaced(nested, R"("type": "group",)", R"("type": "group", "disabled": true,)"),
       app_message("templates/product.json")},
      {"app block's static block disabled", "templates/product.json", nested,
       with_replaced(nested, R"("static": true,)", R"("static": true, "disabled": true,)"),
       app_message("templates/product.json")},
      {"app block's static block made not static", "templates/product.json", nested,
       with_replaced(nested, R"("static": true,)", R"("static": false,)"), app_message("templates/product.json")},
      // A file whose text cannot be read.
      {"unreadable file deleted", "assets/theme.js", std::nullopt, std::nullopt, unreadable_message("assets/theme.js")},
      {"unreadable checkout deleted", "Layout/Checkout.liquid", std::nullopt, std::nullopt, checkout_message()},
      {"unreadable file replaced", "layout/theme.liquid", std::nullopt, kTracked,
       unreadable_message("layout/theme.liquid"), true},
      {"unreadable file replaced by nothing", "assets/theme.js", std::nullopt, "", unreadable_message("assets/theme.js"),
       true},
      {"unreadable file deleted, said so", "assets/theme.js", std::nullopt, std::nullopt,
       unreadable_message("assets/theme.js"), true},
      {"unreadable checkout replaced", "layout/checkout.liquid", std::nullopt, "a", checkout_message(), true},

      // Everyday edits beside them.
      {"heading changed next to the header", layout, kTracked, with_replaced(kTracked, "Old heading", "New heading"),
       std::nullopt},
      {"tracking line moved", layout, kTracked,
       with_replaced(with_replaced(kTracked, gtag_line, ""), "<footer>", gtag_line + "<footer>"), std::nullopt},
      {"tracking script made a module", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script type=\"module\">gtag("), std::nullopt},
      {"comment added elsewhere", layout, kTracked,
       with_replaced(kTracked, "<footer>Shop</footer>", "{% comment %}footer{% endcomment %}<!-- f --><footer>Shop</footer>"),
       std::nullopt},
      {"an unclosed HTML comment at the very end", layout, kTracked, kTracked + "<!-- ", std::nullopt},
      {"section added after an app block's section", "templates/product.json", page,
       with_replaced(with_replaced(page, R"(["main", "other", "custom"])", R"(["main", "extra", "other", "custom"])"),
                     R"("other": {"type": "rich-text"},)", R"("other": {"type": "rich-text"}, "extra": {"type": "rich-text"},)"),
       std::nullopt},
      {"app block moved within block_order", "templates/product.json", page,
       with_replaced(page, R"(["title", "review"])", R"(["review", "title"])"), std::nullopt},
      {"a static block's app block with a sibling reordered", "templates/product.json", nested,
       with_replaced(nested, R"(["title", "stars"])", R"(["stars", "title"])"), std::nullopt},
      {"a sibling of an app block's group reordered", "templates/product.json", nested,
       with_replaced(nested, R"(["group", "note"])", R"(["note", "group"])"), std::nullopt},
      {"another section disabled", "templates/product.json", page,
       with_replaced(page, R"("type": "rich-text")", R"("type": "rich-text", "disabled": true)"), std::nullopt},
  };
  for (const auto& c : cases) expect_guard(c);
}

// What Liquid outputs nothing for, what the browser reads as text, and JSON
// read as its decoded string values: each form switches something off while
// keeping its text, and the reference layouts' everyday edits still pass.
TEST(EditGuard, ReadsTextAsLiquidAndTheBrowserDo) {
  const std::string layout = "layout/theme.liquid";
  const std::string header = "{{ content_for_header }}";
  const std::string content = "{{ content_for_layout }}";
  const std::string gtag_line = "<script>gtag('config', 'G-AAAA');</script>\n";
  const std::string tag_line =
      "<script async src=\"https://www.googletagmanager.com/gtag/js?id=G-AAAA\"></script>\n";
  // Each lambda gives a copy of kTracked with one known piece rewritten, so every row changes one
  // thing.
  auto header_to = [&](std::string_view to) { return with_replaced(kTracked, header, to); };
  auto content_to = [&](std::string_view to) { return with_replaced(kTracked, content, to); };
  auto gtag_to = [&](std::string_view to) { return with_replaced(kTracked, gtag_line, to); };
  // The three refusals most rows expect, built once.
  const Text no_header = layout_message(layout, "content_for_header");
  const Text no_content = layout_message(layout, "content_for_layout");
  const Text no_gtag = tracking_message(layout, "gtag(");

  const std::string product = "templates/product.json";
  // The escaped quotes in "title" test that values are compared decoded. The custom_liquid value
  // is the tracking script the JSON rows move, escape or comment out.
  const std::string page = R"({
  "sections": {
    "custom": {
      "type": "custom-liquid",
      "settings": {
        "title": "A \"quoted\" title",
        "custom_liquid": "<script>fbq('track', 'View');</script>"
      }
    }
  },
  "order": ["custom"]
}
)";
  // The value with its quotes, so the rows can turn it into a key or move it into a JSON comment.
  const std::string script = "\"<script>fbq('track', 'View');</script>\"";
  const Text no_fbq = tracking_message(product, "fbq(");

  // The reference layout is read from the fixture theme on disk. Rows that search it for a string
  // stop matching if the fixture's text changes.
  const std::string reference = slurp(theme::testing::fixture_theme("storefront-layout") / "layout/theme.liquid");
  auto reference_to = [&](std::string_view from, std::string_view to) { return with_replaced(reference, from, to); };
  // The inline gtag call in the reference layout, which several rows comment out next to a call
  // with a new id.
  const std::string config = "gtag('config', 'G-AAAA1111');";

  // A vector, unlike the earlier tables, so the raw-text loop below can append rows. The Liquid
  // rows cover comments, raw blocks, # lines, captures that are never output, and captures emptied
  // before their output. The HTML rows cover double-escaped inert scripts, plaintext, template,
  // CDATA and bogus comments. A row expects unchecked_message instead of a removal when a
  // setting's output decides the reading. The JSON rows check that only decoded string values
  // count, not comments or keys.
  std::vector<GuardCase> cases = {
      // Liquid's own ways of outputting nothing.
      {"header in an inline comment", layout, kTracked, header_to("{% # {{ content_for_header }} %}"), no_header},
      {"header named in an inline comment with dashes", layout, kTracked, header_to("{%- # content_for_header -%}"),
       no_header},
      {"header echoed on a # line of a liquid tag", layout, kTracked,
       header_to("{%- liquid\n  assign a = 1\n  # echo content_for_header\n-%}"), no_header},
      {"header echoed in a comment of a liquid tag", layout, kTracked,
       header_to("{% liquid\n  comment\n    echo content_for_header\n  endcomment\n%}"), no_header},
      {"a raw block keeps a comment open", layout, kTracked,
       header_to("{% comment %}{% raw %}{% endcomment %}{% endraw %}" + header + "{% endcomment %}"), no_header},
      {"header in a doc block", layout, kTracked, header_to("{% doc %}" + header + "{% enddoc %}"), no_header},
      {"tracking script in a schema body", layout, kTracked,
       gtag_to("{% schema %}" + gtag_line + "{% endschema %}\n"), no_gtag},
      {"page content captured and never output", layout, kTracked,
       content_to("{% capture page %}" + content + "{% endcapture %}"), no_content},
      {"a capture's only output commented out", layout, kTracked,
       content_to("{% capture page %}" + content + "{% endcapture %}{% comment %}{{ page }}{% endcomment %}"),
       no_content},
      {"a capture's only output in a # line", layout, kTracked,
       content_to("{%- capture page -%}" + content + "{%- endcapture -%}{% liquid\n # echo page\n%}"), no_content},
      {"header captured and output after cleaning", layout, kTracked,
       header_to("{% capture head %}" + header + "{% endcapture %}{{ head | replace: 'defer', '' }}"), std::nullopt},
      {"header captured and echoed", layout, kTracked,
       header_to("{% capture head %}" + header + "{% endcapture %}{% liquid\n  echo head\n%}"), std::nullopt},
      {"a capture emptied by a second capture before its output", layout, kTracked,
       header_to("{% capture head %}" + header + "{% endcapture %}{% capture head %}{% endcapture %}{{ head }}"),
       no_header},
      {"a capture emptied by an assign before its output", layout, kTracked,
       header_to("{% capture head %}" + header + "{% endcapture %}{% liquid\n assign head = ''\n%}{{ head }}"),
       no_header},
      {"a capture output and then captured again", layout, kTracked,
       header_to("{% capture head %}" + header + "{% endcapture %}{{ head }}{% capture head %}x{% endcapture %}"),
       std::nullopt},
      {"tracking moved into a javascript tag", layout, kTracked,
       gtag_to("{% javascript %}gtag('config', 'G-AAAA');{% endjavascript %}\n"), std::nullopt},

      // HTML as the browser reads it.
      {"header in a double-escaped inert script", layout, kTracked,
       header_to("<script type=\"text/plain\"><!--<script></script>" + header + "--></script>"), no_header},
      {"tracking in a double-escaped inert script", layout, kTracked,
       gtag_to("<script type=\"text/plain\"><!--<script></script>\n" + gtag_line + "--></script>\n"), no_gtag},
      {"page content in plaintext", layout, kTracked, content_to("<plaintext>" + content), no_content},
      {"HTML comment assembled around a Liquid comment", layout, kTracked,
       content_to("<!-{% comment %}{% endcomment %}- " + content + " -->"), no_content},
      {"script tag assembled around a Liquid comment", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script{% comment %}{% endcomment %} type=\"text/plain\">gtag("),
       no_gtag},
      {"script type set inside a Liquid if", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script {% if true %}type=\"text/plain\"{% endif %}>gtag("), no_gtag},
      {"script type written by a string literal", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script {{ 'type=text/plain' }}>gtag("), no_gtag},
      {"script type written by a setting", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script {{ settings.script_type }}>gtag("),
       unchecked_message(layout, 4, kInScriptTag, "tracking code (\"gtag(\")")},
      {"comment opened by a string literal", layout, kTracked,
       content_to("{{ '<!-' }}- " + content + " -->"), no_content},
      {"comment start split by an output", layout, kTracked,
       content_to("<!-{{ settings.dash }}- " + content + " -->"), no_content},
      {"page content in a template element", layout, kTracked, content_to("<template>" + content + "</template>"),
       no_content},
      {"tracking in a nested template element", layout, kTracked,
       gtag_to("<template><template></template>" + gtag_line + "</template>\n"), no_gtag},
      {"template end tag's name written by Liquid", layout, kTracked,
       content_to("<template></templ{{ settings.x }}ate>" + content + "</template>"),
       unchecked_message(layout, 7, kInTagName, content)},
      {"an end tag's name written wholly by Liquid", layout, kTracked,
       content_to("</{{ settings.x }} " + content + " >"), no_content},
      {"raw-text element's name finished by Liquid", layout, kTracked,
       header_to("<noscrip{{ 't' | append: '' }}>" + header + "</noscript>"), unchecked_message(layout, 2, kInTagName, header)},
      {"tracking script given a src", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script src=\"{{ 'a.js' | asset_url }}\">gtag("), no_gtag},
      {"tracking script marked nomodule", layout, kTracked, with_replaced(kTracked, "<script>gtag(", "<SCRIPT NOMODULE>gtag("),
       no_gtag},
      {"tracking script given for and event", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script for=x event=y>gtag("), no_gtag},
      {"page content in an SVG CDATA section", layout, kTracked,
       content_to("<svg><![CDATA[>" + content + "]]></svg>"), no_content},
      {"page content in a comment begun with <?", layout, kTracked, content_to("<? " + content + " >"), no_content},
      {"page content in a comment begun with </ and a space", layout, kTracked, content_to("</ " + content + " >"),
       no_content},
      {"header in a comment begun with </ and a digit", layout, kTracked, header_to("</1" + header + ">"), no_header},
      {"an end tag with no name is no comment", layout, kTracked, content_to("</>" + content), std::nullopt},
      {"script type with a NUL in it", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", std::string("<script type=\"text/javascrip") + '\0' + "t\">gtag("), no_gtag},
      {"script type with an escaped NUL in it", product, page,
       with_replaced(page, "\"<script>fbq(", "\"<script type=\\\"text/javascrip\\u0000t\\\">fbq("), no_fbq},
      {"module script holding tracking with nomodule", layout, kTracked,
       with_replaced(kTracked, "<script>gtag(", "<script type=module nomodule>gtag("), std::nullopt},

      // JSON read decoded: only string values take effect.
      {"tracking script moved into a JSON comment", product, page,
       with_replaced(page, script, "\"\"\n        // " + script), no_fbq},
      {"tracking script moved into a block comment", product, page,
       with_replaced(page, script, "\"\" /* " + script + " */"), no_fbq},
      {"tracking script moved into a key", product, page, with_replaced(page, "\"custom_liquid\": " + script, script + ": \"\""),
       no_fbq},
      {"script type written with an escape", product, page,
       with_replaced(page, "\"<script>fbq(", "\"<script \\u0074ype=\\\"text/plain\\\">fbq("), no_fbq},
      {"script tag written with an escape", product, page,
       with_replaced(page, "\"<script>fbq(", "\"<scr\\u0069pt type=\\\"text/plain\\\">fbq("), no_fbq},
      {"escaped title changed", product, page, with_replaced(page, "\\\"quoted\\\"", "\\\"new\\\" \\u00e9"), std::nullopt},

      // Tracking code compared where it takes effect, and as a whole statement.
      {"tracking id changed, old call in a Liquid comment", layout, kTracked,
       gtag_to("{% comment %}" + gtag_line + "{% endcomment %}<script>gtag('config', 'G-BBBB');</script>\n"), no_gtag},
      {"tracking id changed, old call in a line comment", layout, reference,
       reference_to(config, "// " + config + "\n      gtag('config', 'G-BBBB2222');"), no_gtag},
      {"tracking id changed, old call in a block comment", layout, reference,
       reference_to(config, "/* " + config + " */ gtag('config', 'G-BBBB2222');"), no_gtag},
      {"tracking id changed, old call in an HTML-like comment", layout, reference,
       reference_to(config, "<!-- " + config + "\n      gtag('config', 'G-BBBB2222');"), no_gtag},
      {"loader's src made data-src", layout, kTracked, with_replaced(kTracked, "async src=", "async data-src="),
       tracking_message(layout, "googletagmanager.com")},
      {"the second line of a call changed", layout, with_replaced(kTracked, "'config', 'G-AAAA'", "'config',\n 'G-AAAA'"),
       with_replaced(kTracked, "'config', 'G-AAAA'", "'config',\n 'G-BBBB'"), no_gtag},
      {"a call in a script file commented out and replaced", "assets/app.js", "gtag('config', 'G-A');\n",
       "// gtag('config', 'G-A');\ngtag('config', 'G-B');\n", tracking_message("assets/app.js", "gtag(")},
      {"a string with slashes beside a call", "assets/app.js", "gtag('config', 'G-A');\n",
       "var u = 'https://x.io/*';\ngtag('config', 'G-A');\n", std::nullopt},
      {"a call commented out after a template literal with a backtick in a comment", "assets/app.js",
       "gtag('config', 'G-A');\n", "var s = `${ /* ` */ 1 }`;\n// gtag('config', 'G-A');\ngtag('config', 'G-B');\n",
       tracking_message("assets/app.js", "gtag(")},
      {"a call after a template literal holding braces and strings", "assets/app.js", "gtag('config', 'G-A');\n",
       "var s = `a${ {b: '`'}.b }c`;\ngtag('config', 'G-A');\n", std::nullopt},
      {"an escaped dollar before a brace opens no substitution", "assets/app.js", "gtag('config', 'G-A');\n",
       "var s = `\\${ `;\n// gtag('config', 'G-A');\ngtag('config', 'G-B');\n", tracking_message("assets/app.js", "gtag(")},

      // The reference layout's everyday edits.
      {"title tag edited", layout, reference, reference_to("&ndash; Page", "| Page"), std::nullopt},
      {"body class edited", layout, reference, reference_to("gradient\">", "gradient page\">"), std::nullopt},
      {"edit next to an asset script", layout, reference,
       reference_to("'global.js' | asset_url }}\" defer>", "'global.js' | asset_url }}\" defer data-x>"), std::nullopt},
      {"asset script added", layout, reference,
       reference_to("<script src=\"{{ 'global.js'", "<script src=\"{{ 'cart.js' | asset_url }}\" defer></script>\n    <script src=\"{{ 'global.js'"),
       std::nullopt},
      {"edit inside a liquid tag with # lines", layout, reference,
       reference_to("# assign header_font", "assign header_font"), std::nullopt},
      {"doc block edited", layout, reference, reference_to("The store's layout.", "The layout of every page."),
       std::nullopt},
      {"JSON-LD script edited", layout, reference, reference_to("\"Organization\"", "\"OnlineStore\""), std::nullopt},
      {"a line after the tag manager's noscript changed", layout, reference,
       reference_to("skip-to-content-link", "skip-link"), std::nullopt},
      {"a second gtag event added", layout, reference,
       reference_to("gtag('config', 'G-AAAA1111');", "gtag('config', 'G-AAAA1111');\n      gtag('event', 'page_view');"),
       std::nullopt},
      {"a comment added in the tracking script", layout, reference,
       reference_to("// the store's property", "// the store's property (GA4)"), std::nullopt},
      {"reference header in a noscript", layout, reference, reference_to(header, "<noscript>" + header + "</noscript>"),
       no_header},
      {"reference loader's tag changed", layout, reference, reference_to("<script async src", "<script src"),
       tracking_message(layout, "googletagmanager.com")},
  };
  // The contents of raw-text elements are text.
  for (const char* element : {"noscript", "textarea", "title", "style", "xmp", "iframe", "noembed", "noframes"}) {
    // The raw-text element names whose contents the browser reads as text.
    const std::string open = std::string("<") + element + ">", close = std::string("</") + element + ">";
    // The header wrapped in the element must count as removed.
    cases.push_back({element, layout, kTracked, header_to(open + header + close), no_header});
    // The trailing "\n" stands in for the newline that gtag_line ends with, so the rest of the
    // layout keeps its lines.
    cases.push_back({element, layout, kTracked, gtag_to(open + gtag_line + close + "\n"), no_gtag});
  }
  for (const auto& c : cases) expect_guard(c);
}

// Liquid at a place that decides what takes effect after it: a conditional of
// plain text is read branch by branch, an asset URL and the page type as the
// words they are; what still can't be told is refused with the place and the
// way to write it, never as a removal.
TEST(EditGuard, ReadsConditionalsAndKnownOutputsAtUncertainPlaces) {
  const std::string layout = "layout/theme.liquid";
  const std::string header = "{{ content_for_header }}";
  const std::string content = "{{ content_for_layout }}";
  // How unchecked_message names the counted text when what follows the uncertain place is a gtag
  // call, not a layout object.
  const std::string gtag = "tracking code (\"gtag(\")";
  auto before_header = [&](std::string_view added) { return with_replaced(kTracked, header, std::string(added) + header); };
  auto after_header = [&](std::string_view added) { return with_replaced(kTracked, header, header + std::string(added)); };
  auto before_content = [&](std::string_view added) {
    return with_replaced(kTracked, content, std::string(added) + content);
  };
  // Replaces the gtag script's start tag, so the call stays and only the tag around it changes.
  auto gtag_script = [&](std::string_view open) { return with_replaced(kTracked, "<script>gtag(", std::string(open) + "gtag("); };
  const std::string reference = slurp(theme::testing::fixture_theme("storefront-layout") / "layout/theme.liquid");
  // The call in the reference layout after which two rows add a comparison with a setting. The
  // expected line there is 30.
  const std::string inline_script = "gtag('config', 'G-AAAA1111');";
  // Eight branches, each leaving an attribute name that may still grow into
  // one that decides whether the script runs.
  const std::string eight_names =
      "{% case x %}{% when 1 %}t{% when 2 %}ty{% when 3 %}typ{% when 4 %}l{% when 5 %}la{% when 6 %}s{% when 7 %}n{% "
      "else %}f";
  // The value goes into the JSON raw, so callers write quotes inside it as \\\".
  auto custom = [](std::string_view value) {
    return R"({"sections": {"c": {"type": "custom-liquid", "settings": {"custom_liquid": ")" + std::string(value) +
           R"("}}}, "order": ["c"]})";
  };
  // Conditionals of plain text are read branch by branch: eight branches of one case pass, nine
  // are refused as unchecked. An asset URL and template.name count as known words, unless the file
  // reassigns `template` or includes a snippet, or whitespace control strips spaces around them. A
  // conditional whose branch leaves open what it didn't begin is refused as kBranchOpen. So is a
  // loop body with an else. Two conditionals in one start tag are refused even though each one
  // alone passes.
  const std::vector<GuardCase> cases = {
      // Everyday edits at such places, written.
      {"script with a conditional attribute before the header", layout, kTracked,
       before_header("<script src=\"{{ 'reviews.js' | asset_url }}\" {% if template.name == 'product' %}defer{% else "
                     "%}async{% endif %}></script>\n"),
       std::nullopt},
      {"script with a conditional attribute after the header", layout, kTracked,
       after_header("\n<script src=\"{{ 'scripts.js' | asset_url }}\" async {% if settings.blocking %}blocking=\"render\"{% "
                    "endif %}></script>"),
       std::nullopt},
      {"script whose unquoted src is an asset URL", layout, kTracked,
       before_header("<script src={{ 'wishlist.js' | asset_url }} defer></script>\n"), std::nullopt},
      {"the page type after a dash in a comment", layout, kTracked, before_content("<!-- page-{{ template.name }} -->"),
       std::nullopt},
      {"a heading whose tag is chosen by a conditional", layout, kTracked,
       after_header("<{% if template.name == 'index' %}h1{% else %}p{% endif %} class=\"visually-hidden\">{{ shop.name "
                    "}}</{% if template.name == 'index' %}h1{% else %}p{% endif %}>"),
       std::nullopt},
      {"a conditional with whitespace control in a script tag", layout, kTracked,
       before_header("<script src=\"{{ 'a.js' | asset_url }}\" {%- if x %} defer{% endif -%}></script>\n"), std::nullopt},
      {"a case choosing an attribute", layout, kTracked,
       before_header("<script src=\"{{ 'a.js' | asset_url }}\" {% case x %}{% when 1 %}defer{% when 2 %}async{% endcase "
                     "%}></script>\n"),
       std::nullopt},
      {"an unless choosing an attribute", layout, kTracked,
       before_header("<script src=\"a.js\" {% unless x %}defer{% endunless %}></script>\n"), std::nullopt},
      {"eight readings of one conditional", layout, kTracked,
       before_header("<script src=\"a.js\" " + eight_names + "{% endcase %} defer></script>\n"), std::nullopt},
      {"a conditional attribute in a custom Liquid setting", "templates/page.json", custom("<script>fbq('track');</script>"),
       custom("<script src=\\\"{{ 'a.js' | asset_url }}\\\" {% if x %}defer{% else %}async{% endif %}></script>"
              "<script>fbq('track');</script>"),
       std::nullopt},
      {"a setting compared in a script with a space after <", layout, reference,
       with_replaced(reference, inline_script, inline_script + "\n      if (window.innerWidth < {{ settings.page_width }}) {}"),
       std::nullopt},

      {"a box checked by a conditional", layout, kTracked,
       before_header("<input type=\"checkbox\" {% if x %}checked{% endif %} class=\"{% if y %}a{% else %}b{% endif %}\">"),
       std::nullopt},
      {"a link or a span chosen by conditionals", layout, kTracked,
       before_header("{% if u %}<a href=\"{{ u }}\">{% else %}<span>{% endif %}Shop{% if u %}</a>{% else %}</span>{% endif "
                     "%}</{% if x %}h1{% else %}p{% endif %}>"),
       std::nullopt},
      {"a script listing ids in a loop", layout, kTracked,
       before_header("<script>var ids = [{% for p in products %}\"{{ p.id }}\"{% unless forloop.last %},{% endunless %}{% "
                     "endfor %}]; // ids\n{% if x %}init(); // on\n{% endif %}</script>"),
       std::nullopt},

      // Still refused, as a removal where the reading hides a counted text.
      {"script type chosen by a conditional", layout, kTracked,
       gtag_script("<script {% if true %}type=\"text/plain\"{% endif %}>"), tracking_message(layout, "gtag(")},
      {"a comment opened by a filter", layout, kTracked, before_header("<!{{ '-' | append: '-' }} "),
       layout_message(layout, "content_for_header")},

      // Still refused, with the place and the way to write it.
      {"a setting compared in a script right after <", layout, reference,
       with_replaced(reference, inline_script, inline_script + "\n      if (window.innerWidth <{{ settings.page_width }}) {}"),
       unchecked_message(layout, 30, kAfterScriptLt, header)},
      {"a tag name chosen between script and div", layout, kTracked,
       before_header("<{% if x %}script{% else %}div{% endif %} type=\"text/plain\">"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"a script comment opened in one branch", layout, kTracked,
       gtag_script("<script>b <{% if x %}/{% endif %}/ "), tracking_message(layout, "gtag(")},
      {"a script comment opened in one branch beside new tracking", layout, kTracked,
       before_header("<script>b <{% if x %}/{% endif %}/ gtag('config', 'G-1')</script>\n"),
       unchecked_message(layout, 2, kAfterScriptLt, gtag)},
      {"a tag name joined by whitespace control", layout, kTracked,
       before_header("<scrip{%- if x -%} {%- endif -%} t type=\"text/plain\">"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"the same letter in both branches after a name", layout, kTracked,
       before_header("<noscrip{% if x %}t{% else %}t{% endif %}>"), unchecked_message(layout, 2, kInTagName, header)},
      {"the page type in a file that assigns template", layout, kTracked,
       before_content("{% assign template = settings.t %}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"the page type in a file that assigns template with whitespace control", layout, kTracked,
       before_content("{%-assign template = settings.t -%}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"the page type in a file that captures template with whitespace control", layout, kTracked,
       before_content("{% capture template-%}x{% endcapture %}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"the page type in a file that increments template", layout, kTracked,
       before_content("{% increment template %}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"the page type in a file that includes a snippet in a liquid tag", layout, kTracked,
       before_content("{% liquid include 'page-type' %}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"the page type in a file that includes a snippet", layout, kTracked,
       before_content("{% include 'page-type' %}<!-- page-{{ template.name }} -->"),
       unchecked_message(layout, 7, kInComment, content)},
      {"a comment opened in one branch and closed in another", layout, kTracked,
       before_header("{% if true %}<!-- x{% else %}-->{% endif %}"), unchecked_message(layout, 2, kBranchOpen, header)},
      {"a comment closed in a branch never output", layout, kTracked,
       before_header("{% if true %}<!-- x{% endif %}{% if false %}-->{% endif %}"),
       unchecked_message(layout, 2, kBranchOpen, header)},
      {"a textarea opened in one branch and closed in another", layout, kTracked,
       before_header("{% unless false %}<textarea>{% else %}</textarea>{% endunless %}"),
       unchecked_message(layout, 2, kBranchOpen, header)},
      {"a script's text double-escaped in one branch", layout, kTracked,
       before_header("<script><!-- {% case 1 %}{% when 1 %}<script>{% else %}-->{% endcase %}</script>"),
       unchecked_message(layout, 2, kBranchOpen, header)},
      {"a quoted value opened in one branch", layout, kTracked,
       before_header("<p {% if true %}title='x{% else %}'{% endif %}>"), unchecked_message(layout, 2, kBranchOpen, header)},
      {"a comment opened in a loop's body", layout, kTracked,
       before_header("{% for i in (1..1) %}<!-- x{% else %}-->{% endfor %}"),
       unchecked_message(layout, 2, kBranchOpen, header)},
      {"a tag name decided by white space that the next tag takes away", layout, kTracked,
       before_header("<{% if a %}p{% else %}b{% endif %} {%- if c %}laintext{% endif %}>"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"a case whose two branches may both be output", layout, kTracked,
       before_header("<{% case x %}{% when 1 %}tex{% when 1 %}tarea{% else %}p{% endcase %}>"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"a case with a branch after its else", layout, kTracked,
       before_header("<{% case x %}{% when 1 %}p{% else %}tex{% when 2 %}tarea{% endcase %}>"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"the page type taking white space away after a dash", layout, kTracked,
       before_content("<!-- page -{{- template.name -}} -->"), unchecked_message(layout, 7, kInComment, content)},
      {"an asset URL taking white space away in a script tag", layout, kTracked,
       before_header("<script {{- 'a.js' | asset_url }}></script>"), unchecked_message(layout, 2, kInScriptTag, header)},
      {"the page type in a tag name", layout, kTracked, before_header("<noscrip{{ template.name }}>"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"an asset URL with a filter after it", layout, kTracked,
       before_header("<script {{ 'a.js' | asset_url | split: '?' }}></script>"),
       unchecked_message(layout, 2, kInScriptTag, header)},
      {"nine readings of one conditional", layout, kTracked,
       before_header("<script src=\"a.js\" " + eight_names + "{% when 9 %}e{% endcase %} defer></script>\n"),
       unchecked_message(layout, 2, kInScriptTag, header)},
      {"an output in a branch", layout, kTracked,
       before_header("<script {% if x %}{{ settings.attribute }}{% endif %}></script>\n"),
       unchecked_message(layout, 2, kInScriptTag, header)},
      {"a setting in a script tag", layout, kTracked, before_header("<script {{ settings.script_type }}></script>\n"),
       unchecked_message(layout, 2, kInScriptTag, header)},
      {"a setting in a tag name", layout, kTracked, before_header("<{{ tag }}>"),
       unchecked_message(layout, 2, kInTagName, header)},
      {"a second conditional before the tag ends", layout, kTracked,
       before_header("<script {% if a %}defer{% endif %} {% if b %}type=\"module\"{% endif %}></script>\n"),
       unchecked_message(layout, 2, kInScriptTag, header)},
  };
  for (const auto& c : cases) expect_guard(c);
}

// In a layout, the page itself, and in a section, which the store renders in
// an element of its own, text the browser shows runs nowhere: a tracking
// call whose script tag is taken from it stops taking effect. A snippet may
// be rendered inside a script, so its text still counts.
TEST(EditGuard, TrackingShownAsTextInALayoutRunsNowhere) {
  const std::string layout = "layout/theme.liquid";
  const std::string gtag_line = "<script>gtag('config', 'G-AAAA');</script>\n";
  auto gtag_to = [&](std::string_view to) { return with_replaced(kTracked, gtag_line, to); };
  const Text no_gtag = tracking_message(layout, "gtag(");
  // The call reaches a script only through the capture's output, so changing its id must count as
  // a tracking change.
  const std::string captured = "{% capture ga %}gtag('config', 'G-AAAA');{% endcapture %}\n<script>{{ ga }}</script>\n";
  // A snippet may be rendered inside a script, so a call in it counts even without a script tag
  // around it.
  const std::string snippet = "snippets/ga-config.liquid";
  // In a layout or section, a call whose script tag is taken away, or hidden in a comment begun
  // with "<!" or "<!--", becomes shown text and is refused. A paragraph naming a tracker may
  // change freely. A tracker's name inside a class attribute still counts when that attribute
  // changes.
  const GuardCase cases[] = {
      {"the script tag in a comment before the call", layout, kTracked,
       gtag_to("<!-- <script> -->gtag('config', 'G-AAAA');</script>\n"), no_gtag},
      {"the script tag in a comment begun with <!", layout, kTracked,
       gtag_to("<!x <script>gtag('config', 'G-AAAA');</script>\n"), no_gtag},
      {"the script tag removed", layout, kTracked, gtag_to("gtag('config', 'G-AAAA');\n"), no_gtag},
      {"a captured call's id changed", layout, gtag_to(captured), gtag_to(with_replaced(captured, "G-AAAA", "G-BBBB")),
       no_gtag},
      {"a call in a javascript tag's body changed", layout,
       gtag_to("{% javascript %}gtag('config', 'G-AAAA');{% endjavascript %}\n"),
       gtag_to("{% javascript %}gtag('config', 'G-BBBB');{% endjavascript %}\n"), no_gtag},
      {"a call after an output that may open a script changed", layout,
       gtag_to("{{ settings.open_script }}gtag('config', 'G-AAAA');</script>\n"),
       gtag_to("{{ settings.open_script }}gtag('config', 'G-BBBB');</script>\n"), no_gtag},
      {"a snippet's call changed", snippet, "gtag('config', 'G-AAAA');\n", "gtag('config', 'G-BBBB');\n",
       tracking_message(snippet, "gtag(")},
      {"a section's script tag put in a comment", "sections/pixel.liquid", "<script>fbq('track', 'View');</script>\n",
       "<!-- <script> -->fbq('track', 'View');</script>\n", tracking_message("sections/pixel.liquid", "fbq(")},
      {"a paragraph naming a tracker edited", layout, with_replaced(kTracked, "<footer>Shop</footer>", "<footer>Shop with klaviyo</footer>"),
       with_replaced(kTracked, "<footer>Shop</footer>", "<footer>Shop with klaviyo today</footer>"), std::nullopt},
      {"a tracker's name in a class edited", layout, with_replaced(kTracked, "<footer>", "<footer class=\"klaviyo-form-A\">"),
       with_replaced(kTracked, "<footer>", "<footer class=\"klaviyo-form-B\">"), tracking_message(layout, "klaviyo")},
  };
  for (const auto& c : cases) expect_guard(c);
}

// Shopify's head and page content take effect where the browser reads
// markup: written inside a tag, or into a script's text, they are lost.
TEST(EditGuard, LayoutObjectsTakeEffectOnlyWhereMarkupIsRead) {
  const std::string layout = "layout/theme.liquid";
  const std::string header = "{{ content_for_header }}";
  const std::string content = "{{ content_for_layout }}";
  const Text no_header = layout_message(layout, "content_for_header");
  const Text no_content = layout_message(layout, "content_for_layout");
  // The header or page content placed inside an attribute value, among a tag's attributes, in an
  // end tag or in a script string is lost. A move within the head, or a capture output in place,
  // passes.
  const GuardCase cases[] = {
      {"page content in an attribute's value", layout, kTracked,
       with_replaced(kTracked, content, "<div data-page=\"" + content + "\"></div>"), no_content},
      {"page content among a tag's attributes", layout, kTracked,
       with_replaced(kTracked, content, "<main " + content + ">"), no_content},
      {"header in a script's string", layout, kTracked,
       with_replaced(kTracked, header, "<script>var head = '" + header + "';</script>"), no_header},
      {"header in an end tag", layout, kTracked, with_replaced(kTracked, header, "</div " + header + ">"), no_header},
      {"header moved inside the head", layout, kTracked,
       with_replaced(with_replaced(kTracked, header, ""), "<title>", header + "\n<title>"), std::nullopt},
      {"header captured and output in the head", layout, kTracked,
       with_replaced(kTracked, header, "{% capture head %}" + header + "{% endcapture %}{{ head }}"), std::nullopt},
  };
  for (const auto& c : cases) expect_guard(c);
}

// Only the part of a long text that changed is searched, yet what stops taking
// effect far from the change still counts.
TEST(EditGuard, LongTextsChangedInOnePlace) {
  // 200 lines each of paragraphs and list items make the text far longer than the part the guard
  // searches around a change.
  std::string pad;
  std::string items;
  for (int i = 0; i < 200; ++i) {
    pad += "<p>line " + std::to_string(i) + "</p>\n";
    items += "<li>item " + std::to_string(i) + "</li>\n";
  }
  const std::string layout = "layout/theme.liquid";
  const std::string old_text = pad + "{{ content_for_header }}\n" + items + "<script>gtag('js');</script>\n" + pad;
  // A local row type: every row shares the path and old text.
  struct Case {
    const char* name;
    std::string new_text;
    Text message;
  } cases[] = {
      {"comment opened far before, closed far after", "{% comment %}" + old_text + "{% endcomment %}",
       layout_message(layout, "content_for_header")},
      {"HTML comment opened far before the script", with_replaced(old_text, "<li>item 5</li>", "<!--<li>item 5</li>"),
       tracking_message(layout, "gtag(")},
      {"a script tag left open far before", with_replaced(old_text, "<p>line 7</p>", "<script type=text/plain><p>line 7</p>"),
       layout_message(layout, "content_for_header")},
      {"a line far away changed", with_replaced(old_text, "<p>line 9</p>", "<p>line nine</p>"), std::nullopt},
      {"a closed comment far away", with_replaced(old_text, "<p>line 9</p>", "<!-- <p>line 9</p> -->"), std::nullopt},
  };
  // A comment wrapping the whole text, or a comment or inert script opened far from the header,
  // must still count. A distant change that leaves nothing open, or a comment closed around one
  // line, passes.
  for (const auto& c : cases) EXPECT_EQ(check_edit(layout, old_text, c.new_text), c.message) << c.name;
}

// app_blocks finds app blocks anywhere in a JSON value and keys each by its location.
TEST(EditGuard, AppBlockLocations) {
  // Nested app blocks, an app block in a list, and a non-string "type" in "current".
  json::Json v = json::Json::parse(R"({
    "sections": {"s": {"type": "shopify://apps/a/blocks/b/1", "blocks": {"in": {"type": "shopify://apps/c"}}}},
    "list": [{"type": "x"}, {"type": "shopify://apps/d"}],
    "current": {"blocks": {"e": {"type": "shopify://apps/e", "disabled": true}}, "type": 5}
  })");
  // The expected list is in key order, so the map iterates by location, not by position in the
  // text.
  AppBlocks blocks = app_blocks(v);
  std::vector<std::string> locations;
  for (const auto& [location, value] : blocks) locations.push_back(location);
  // The walk stops at an app block: the one nested inside "s" is part of it.
  EXPECT_EQ(locations, (std::vector<std::string>{"/current/blocks/e", "/list/1", "/sections/s"}));
  // The stored value is the whole block, members beyond "type" included.
  EXPECT_TRUE(blocks.at("/current/blocks/e").value.at("disabled").get<bool>());
  EXPECT_TRUE(app_blocks(json::Json{{"type", "shopify://app/x"}}).empty());
}

// check_network_code lists the hosts of off-list URLs that a construct such as src, href on a
// link, url() or fetch makes the page load.
TEST(EditGuard, NetworkCodeFindsHostsOffTheAllowList) {
  // 70 bytes puts "src" beyond the 60-byte window.
  const std::string padding(70, 'a');
  // Hosts come out lower-cased, once each, in first-seen order ("a.io" twice gives one entry). A
  // subdomain of an allowed domain passes only at a dot boundary, so "notshopify.com" is reported.
  // Plain links, hosts without a dot, hosts starting with "-", and "//" after a word character or
  // at the text's start give nothing. At the scheme-less edge, 56 a's put "//" at byte 60, so the
  // window begins at byte 0 and still takes in "src".
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> hosts;
  } cases[] = {
      {"script source", R"(<script src="https://evil.example.com/x.js"></script>)", {"evil.example.com"}},
      {"store subdomain", R"(<script src="https://cdn.myshopify.com/x.js"></script>)", {}},
      {"allowed apex", R"(<link href="https://fonts.googleapis.com/css2">)", {}},
      {"look-alike of an allowed domain", R"(<script src="https://shopify.com.evil.io/x.js">)",
       {"shopify.com.evil.io"}},
      {"suffix without a dot", R"(<script src="https://notshopify.com/x.js">)", {"notshopify.com"}},
      {"scheme-less after a quote", R"(<img src="//pixel.tracker.io/p.gif">)", {"pixel.tracker.io"}},
      {"scheme-less after a word", "<img src=x>word//pixel.tracker.io/p.gif", {}},
      {"css url", "background: url(//img.cdn.net/a.png)", {"img.cdn.net"}},
      {"fetch over http", "fetch('http://api.example.org/v1', {method: 'POST'})", {"api.example.org"}},
      {"upper case", R"(<SCRIPT SRC="HTTPS://Evil.COM/x">)", {"evil.com"}},
      {"twice, then another", R"(<script src="https://a.io/1"></script><script src="https://a.io/2"></script><iframe src="https://b.io">)",
       {"a.io", "b.io"}},
      {"plain link", R"(<a href="https://other.com/page">More</a>)", {}},
      {"construct inside a word", R"(.x { color: red !important; } @font: "https://fonts.example.com/f.woff")",
       {"fonts.example.com"}},
      {"no dot in the host", R"(<script src="https://localhost:3000/x.js">)", {}},
      {"host starts with a dash", R"(<script src="//-bad.io/x">)", {}},
      {"slashes at the very start", "//evil.io src", {}},
      {"comment line", "// load src later\nlet a = 1;", {}},
      {"construct too far before", "src" + padding + " //far.io/x", {}},
      {"construct within the window", "src" + std::string(50, 'a') + " //near.io/x", {"near.io"}},
      // The window reaches 60 bytes before the URL's start: the "//" itself
      // without a scheme, 6 bytes before it with "https:" or "http:".
      {"window edge, no scheme", "src" + std::string(56, 'a') + " //edge.io/x", {"edge.io"}},
      {"past the edge, no scheme", "src" + std::string(57, 'a') + " //edge.io/x", {}},
      {"window edge, https", "src" + std::string(57, 'a') + "https://edge.io/x", {"edge.io"}},
      {"past the edge, https", "src" + std::string(58, 'a') + "https://edge.io/x", {}},
      {"window edge, http", "src" + std::string(58, 'a') + "http://edge.io/x", {"edge.io"}},
      {"past the edge, http", "src" + std::string(59, 'a') + "http://edge.io/x", {}},
  };
  // An empty expected list means no off-list host.
  for (const auto& c : cases) EXPECT_EQ(check_network_code(c.text), c.hosts) << c.name;
}


// The refusal of a text that ends inside something it opened: where that
// began, what it is, the end it is open at ("the file", "the value at …"),
// and what that does and how to close it.
std::string open_message(std::string_view where, std::string_view what, std::string_view end, std::string_view rest) {
  return fmt::format("{}: this leaves {} open at the end of {}, {}", where, what, end, rest);
}
// The rest used for every unclosed HTML comment.
constexpr std::string_view kHidesCloseComment = "which would hide what the page shows after it. Close it with -->.";

// The line of the first occurrence of `needle` in `text`.
int line_of(std::string_view text, std::string_view needle) {
  // `text` must contain `needle`; the expectation records a failure naming the missing needle.
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  // 1 plus the newlines before the match, so a needle on the first line gives 1.
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// A snippet, section, block, template or setting is rendered among others:
// what it leaves open at its end takes in what the page shows after it.
TEST(EditGuard, WhatIsRenderedAmongOthersNeverNewlyEndsInsideSomethingItOpened) {
  const std::string meta_path = "snippets/meta-tags.liquid";
  // Three closed tags, so the rows can open something before or after any of them.
  const std::string meta =
      "<meta property=\"og:site_name\" content=\"{{ shop.name }}\">\n"
      "<meta property=\"og:url\" content=\"{{ request.origin }}\">\n"
      "<meta property=\"og:type\" content=\"website\">\n";
  const std::string og_type = "<meta property=\"og:type\"";
  const std::string section_path = "sections/promo.liquid";
  // The javascript, stylesheet and schema bodies aren't output in place, so "<" or "<!--" inside
  // them must not count as opening something.
  const std::string section =
      "<div class=\"promo\">{{ section.settings.text }}</div>\n"
      "{% javascript %}\n  var n = 3;\n{% endjavascript %}\n"
      "{% stylesheet %}\n  .promo { color: red; }\n{% endstylesheet %}\n"
      "{% schema %}\n{\"name\": \"Promo\", \"settings\": [{\"type\": \"text\", \"id\": \"text\", \"default\": \"Hi\"}]}\n"
      "{% endschema %}\n";
  // The end named when the whole file is one output.
  const std::string in_file = "the file";

  // A comment "closed" with "->" stays open and is refused. Closed comments and new files that
  // close all they open pass. A raw block outputs its body, unlike a Liquid comment, so "<!--"
  // there is refused. When the old text already ended inside a tag, an edit ending the same way
  // passes. One ending in a script's start tag, a quoted value or a comment is refused. Layouts,
  // assets, locales and the settings schema aren't checked for this.
  const GuardCase files[] = {
      // The published theme's case: a comment "closed" with "->".
      {"a comment closed with -> added to a snippet", meta_path, meta,
       with_replaced(meta, og_type, "<!-- Open Graph tags ->\n" + og_type),
       open_message(meta_path + ", line 3", "an HTML comment", in_file, kHidesCloseComment)},
      {"a note closed with -> added at a snippet's end", meta_path, meta, meta + "<!-- note ->\n",
       open_message(meta_path + ", line 4", "an HTML comment", in_file, kHidesCloseComment)},
      {"the same comment closed", meta_path, meta, with_replaced(meta, og_type, "<!-- Open Graph tags -->\n" + og_type),
       std::nullopt},
      {"a comment left open in a new snippet", "snippets/note.liquid", std::nullopt, "<p>Hi</p>\n<!-- to do",
       open_message("snippets/note.liquid, line 2", "an HTML comment", in_file, kHidesCloseComment)},
      {"a new snippet that closes all it opens", "snippets/card.liquid", std::nullopt,
       "<div class=\"card\"><!-- card --><script>var a = 1 < 2;</script>\n<textarea>t</textarea>"
       "<template><p>x</p></template><![CDATA[ x ]]></div>\n",
       std::nullopt},

      // The bodies that are never output in place.
      {"a javascript body with a loop", section_path, section,
       with_replaced(section, "var n = 3;", "var n = 3;\n  for (i = 0; i < n; i++) {}"), std::nullopt},
      {"a javascript body comparing without spaces", section_path, section,
       with_replaced(section, "var n = 3;", "if (a<b) { c = '<!--'; }"), std::nullopt},
      {"a stylesheet body with a quoted <", section_path, section,
       with_replaced(section, "color: red;", "color: red; } .promo::before { content: \"<b\";"), std::nullopt},
      {"a schema default holding a comment's start", section_path, section,
       with_replaced(section, "\"default\": \"Hi\"", "\"default\": \"<!-- Hi\""), std::nullopt},
      {"a Liquid comment holding a comment's start", meta_path, meta,
       meta + "{% comment %}<!-- old tags{% endcomment %}\n", std::nullopt},
      {"a raw block holding a comment's start", meta_path, meta, meta + "{% raw %}<!-- old tags{% endraw %}\n",
       open_message(meta_path + ", line 4", "an HTML comment", in_file, kHidesCloseComment)},

      // Already open before, alike: the edit is free.
      {"a snippet that ended inside a tag, edited", "snippets/attrs.liquid", "<div class=\"card\"\n  data-id=\"1\"\n",
       "<div class=\"card wide\"\n  data-id=\"2\"\n", std::nullopt},
      {"a snippet that ended inside a tag, now inside a script's start tag", "snippets/attrs.liquid",
       "<div class=\"card\"\n", "<script class=\"card\"\n",
       open_message("snippets/attrs.liquid, line 1", "the tag <script", in_file,
                    "which would make what the page shows after it part of the tag. Close it with >.")},
      {"a snippet that ended inside a tag, now inside a quoted value", "snippets/attrs.liquid",
       "<div class=\"card\"\n", "<div class='card\n",
       open_message("snippets/attrs.liquid, line 1", "the tag <div", in_file,
                    "which would make what the page shows after it part of the tag. Close it with '>.")},
      {"a snippet that ended after a lone <, now inside a script's start tag", "snippets/attrs.liquid", "<p>a</p><",
       "<p>a</p><script ",
       open_message("snippets/attrs.liquid, line 1", "the tag <script", in_file,
                    "which would make what the page shows after it part of the tag. Close it with >.")},
      {"a snippet that ended inside a tag, now inside a comment", "snippets/attrs.liquid", "<div class=\"card\"\n",
       "<div class=\"card\">\n<!--\n",
       open_message("snippets/attrs.liquid, line 2", "an HTML comment", in_file, kHidesCloseComment)},

      // Each thing that can be left open, in each kind of file.
      {"a script", section_path, section, "<div>\n<script>\n  init();\n" + section,
       open_message(section_path + ", line 2", "the <script> element", in_file,
                    "which would turn what the page shows after it into script. Close it with </script>.")},
      {"a raw-text element", "blocks/note.liquid", std::nullopt, "<label>Note</label>\n<textarea name=\"note\">",
       open_message("blocks/note.liquid, line 2", "the <textarea> element", in_file,
                    "which would turn what the page shows after it into its text. Close it with </textarea>.")},
      {"a template element", "templates/gift_card.liquid", "<p>{{ gift_card.code }}</p>\n",
       "<p>{{ gift_card.code }}</p>\n<template id=\"qr\">\n<p>QR</p>\n",
       open_message("templates/gift_card.liquid, line 2", "the <template> element", in_file,
                    "which would hide what the page shows after it. Close it with </template>.")},
      {"plaintext", meta_path, meta, meta + "<plaintext>\n",
       open_message(meta_path + ", line 4", "the <plaintext> element", in_file,
                    "which would show the rest of the page as plain text. Nothing closes it: remove it.")},
      {"a tag in a quoted value", meta_path, meta, meta + "<a href=\"{{ shop.url }}",
       open_message(meta_path + ", line 4", "the tag <a", in_file,
                    "which would make what the page shows after it part of the tag. Close it with \">.")},
      {"a tag in a single-quoted value", meta_path, meta, meta + "<a href='{{ shop.url }}",
       open_message(meta_path + ", line 4", "the tag <a", in_file,
                    "which would make what the page shows after it part of the tag. Close it with '>.")},
      {"a tag after its name", meta_path, meta, meta + "<img src=logo.png\n  alt=\"\"",
       open_message(meta_path + ", line 4", "the tag <img", in_file,
                    "which would make what the page shows after it part of the tag. Close it with >.")},
      {"an end tag", meta_path, meta, meta + "</div",
       open_message(meta_path + ", line 4", "the tag </div", in_file,
                    "which would make what the page shows after it part of the tag. Close it with >.")},
      {"a lone <", meta_path, meta, meta + "Save <",
       open_message(meta_path + ", line 4", "a tag", in_file,
                    "which would make what the page shows after it part of the tag. Write a lone < as &lt;.")},
      {"a markup declaration", meta_path, meta, meta + "<?xml version=\"1.0\"",
       open_message(meta_path + ", line 4", "markup begun with <!, <? or </", in_file,
                    "which would hide what the page shows after it. Close it with >.")},
      {"a CDATA section", meta_path, meta, meta + "<![CDATA[ x",
       open_message(meta_path + ", line 4", "a CDATA section", in_file,
                    "which would hide what the page shows after it. Close it with ]]>.")},
      {"a comment inside a template", meta_path, "<template>\n", "<template>\n<!-- x",
       open_message(meta_path + ", line 2", "an HTML comment", in_file, kHidesCloseComment)},

      // Files that are not rendered among others, or not as HTML.
      {"a layout's comment at its very end", "layout/password.liquid", "<html></html>\n", "<html></html>\n<!-- ",
       std::nullopt},
      {"an asset", "assets/theme.css.liquid", "a {}", "a {} /* <!-- */ <b", std::nullopt},
      {"a translation", "locales/en.default.json", R"({"a": "b"})", R"({"a": "<!-- b"})", std::nullopt},
      {"the settings schema", "config/settings_schema.json", R"([{"name": "x"}])", R"([{"name": "<!-- x"}])",
       std::nullopt},
  };
  // The file rows first; the JSON value rows are built below.
  for (const auto& c : files) expect_guard(c);

  // JSON: each string value is read on its own, for a section listed later
  // in the file may render earlier.
  const std::string index = "templates/index.json";
  // `order` is fixed as custom then pixel while the listing order changes, so a value's place in
  // the file and its place on the page can differ.
  auto page = [](bool custom_first, std::string_view custom) {
    // fmt doubles the JSON braces, and the custom value is inserted unescaped.
    const std::string custom_section =
        fmt::format(R"("custom": {{"type": "custom-liquid", "settings": {{"custom_liquid": "{}"}}}})", custom);
    const std::string pixel_section =
        R"("pixel": {"type": "custom-liquid", "settings": {"custom_liquid": "<script>fbq('track', 'View');</script>"}})";
    // The file's second line holds the first-listed section, which line_of finds for the expected
    // message.
    return fmt::format("{{\n  \"sections\": {{\n    {},\n    {}\n  }},\n  \"order\": [\"custom\", \"pixel\"]\n}}\n",
                       custom_first ? custom_section : pixel_section, custom_first ? pixel_section : custom_section);
  };
  // How the guard names a JSON string value: its path of keys inside the file.
  const std::string custom_value = "the value at sections/custom/settings/custom_liquid";
  // The line is found in the new text, so a row states what opened the value, not a line number.
  auto json_open = [&](const std::string& path, const std::string& text, std::string_view at, std::string_view what,
                       std::string_view value, std::string_view rest) -> Text {
    return open_message(fmt::format("{}, line {}", path, line_of(text, at)), what, value, rest);
  };
  std::vector<GuardCase> values;
  // Either order gives the same result, because each value is read on its own. A value already
  // open before the edit may still be edited.
  for (bool custom_first : {true, false}) {
    const std::string before = page(custom_first, "<p>Sale</p>");
    const std::string open = page(custom_first, "<!-- <p>Sale</p>");
    values.push_back({custom_first ? "a custom Liquid value listed first left in a comment"
                                   : "a custom Liquid value listed last left in a comment", index, before, open,
                      json_open(index, open, "<!--", "an HTML comment", custom_value, kHidesCloseComment)});
    values.push_back({"a custom Liquid value closed", index, before, page(custom_first, "<!-- <p>Sale</p> -->"),
                      std::nullopt});
    values.push_back({"a custom Liquid value open before, edited", index, page(custom_first, "<!-- <p>Sale</p>"),
                      page(custom_first, "<!-- <p>Sale!</p>"), std::nullopt});
  }
  // Before the edit the custom value is open. After it, custom is closed and pixel ends inside a
  // textarea. A value open before doesn't excuse a different one.
  const std::string both_open = page(true, "<!-- a");
  const std::string moved = with_replaced(with_replaced(both_open, "<!-- a", "a"), "</script>", "</script><textarea>");
  values.push_back({"what was open in one value left open in another", index, both_open, moved,
                    json_open(index, moved, "<textarea>", "the <textarea> element",
                              "the value at sections/pixel/settings/custom_liquid",
                              "which would turn what the page shows after it into its text. Close it with </textarea>.")});
  const std::string escaped = page(true, "\\u003c!-- <p>Sale</p>");
  values.push_back({"a comment opened by an escape", index, page(true, "<p>Sale</p>"), escaped,
                    json_open(index, escaped, "\\u003c!--", "an HTML comment", custom_value, kHidesCloseComment)});
  const std::string group = R"({"sections": {"bar": {"type": "announcement", "settings": {"text": "Free shipping"}}}, "order": ["bar"]})";
  // Inside a JSON string the new quote is escaped, so the value ends in an open quoted attribute
  // of <b.
  const std::string group_open = with_replaced(group, "Free shipping", "Free <b class=\\\"x shipping");
  values.push_back({"a section group's text", "sections/header-group.json", group, group_open,
                    json_open("sections/header-group.json", group_open, "<b", "the tag <b",
                              "the value at sections/bar/settings/text",
                              "which would make what the page shows after it part of the tag. Close it with \">.")});
  const std::string data = "/* saved */\n{\n  \"current\": {\n    \"footer_html\": \"<p>Hi</p>\",\n    \"list\": [\"a\", \"b\"]\n  }\n}\n";
  const std::string data_open = with_replaced(data, "\"b\"", "\"<script>\"");
  values.push_back({"a theme setting in a list", "config/settings_data.json", data, data_open,
                    json_open("config/settings_data.json", data_open, "<script>", "the <script> element",
                              "the value at current/list/1",
                              "which would turn what the page shows after it into script. Close it with </script>.")});
  // A text setting is output as it stands, Liquid and all.
  const std::string hidden = with_replaced(group, "Free shipping", "Free {% comment %}<!--{% endcomment %}shipping");
  // In a snippet a Liquid comment hides what it wraps, but this text setting is read with the
  // comment's tags still in it, so "<!--" counts.
  values.push_back({"a comment's start inside Liquid's comment in a text setting", "sections/header-group.json", group,
                    hidden,
                    json_open("sections/header-group.json", hidden, "<!--", "an HTML comment",
                              "the value at sections/bar/settings/text", kHidesCloseComment)});
  // A comment closed inside the value passes.
  values.push_back({"a theme setting closed", "config/settings_data.json", data,
                    with_replaced(data, "<p>Hi</p>", "<p>Hi <!-- there --></p>"), std::nullopt});
  for (const auto& c : values) expect_guard(c);
}

// Every "<" of the string values of `v` made a space, app blocks left whole.
void without_markup(json::Json& v) {
  // Markup is taken out of string values so the template's old text opens nothing, while its
  // structure and app blocks stay the same.
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    std::replace(s.begin(), s.end(), '<', ' ');
    v = s;
  } else if (v.is_object()) {
    auto type = v.find("type");
    // An app block is returned untouched, so the comparison sees no app-block change.
    if (type != v.end() && type->is_string() && type->get<std::string>().starts_with("shopify://apps/")) return;
    for (auto& member : v) without_markup(member);
  } else if (v.is_array()) {
    for (auto& item : v) without_markup(item);
  }
}

// The fixture themes' files each end where they began: written as new files,
// they are not refused for what they leave open.
TEST(EditGuard, FixtureThemesLeaveNothingOpen) {
  // Every fixture theme under the fixtures folder is walked.
  const std::filesystem::path themes = theme::testing::fixture_theme("");
  // Only these folders hold files rendered among others; files elsewhere get an empty path and are
  // skipped.
  const std::vector<std::string> folders = {"snippets", "sections", "blocks", "templates"};
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(themes)) {
    if (!entry.is_regular_file()) continue;
    // The theme path: from the theme's folder on.
    std::filesystem::path rel;
    // Parts are kept from the first listed folder onward, so a fixture path like
    // …/theme/sections/a.liquid becomes sections/a.liquid.
    for (const auto& part : entry.path().lexically_relative(themes))
      if (!rel.empty() || std::find(folders.begin(), folders.end(), part.string()) != folders.end()) rel /= part;
    const std::string path = rel.generic_string();
    const bool liquid = path.ends_with(".liquid");
    // Liquid files and JSON templates; other JSON under the folders is skipped.
    if (!liquid && !(path.starts_with("templates/") && path.ends_with(".json"))) continue;
    const std::string text = slurp(entry.path());
    // A Liquid file written new; a template given all its markup, from one
    // with none outside its app blocks.
    std::optional<std::string> old_text;
    if (!liquid) {
      // A text that doesn't parse is kept as one JSON string, so without_markup still strips its
      // "<" characters.
      json::Json value = theme::parse_lenient(text).value_or(json::Json(text));  // broken on purpose: no app blocks
      without_markup(value);
      // A string goes back as its stripped text; any other value is serialized again.
      old_text = value.is_string() ? value.get<std::string>() : value.dump();
    }
    // A Liquid file is checked as newly created, with no old text; a template is checked against
    // its stripped version.
    EXPECT_EQ(check_edit(path, old_text, text), std::nullopt) << path;
    ++seen;
  }
  // Guards against a fixture path that walks almost nothing and passes without checking.
  EXPECT_GT(seen, 20);
}

}  // namespace
}  // namespace quillmark::guard
