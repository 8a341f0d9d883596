// The inspector's application half over a fake preview: the arming that
// admits one report, the checks of what the page sends, the pick's path, line
// and event, and the scripts that drive the page.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "preview/inspector.hpp"
#include "support/preview_fakes.hpp"

namespace {

using namespace quillmark;
using testing_support::PreviewTest;

// Builds a picked element with the four fields the select command checks; every default value
// passes the rules tested below.
json::Json element(std::string kind = "Heading", std::string tag = "h2", std::string selector = "div.banner > h2.title",
                   std::string text = "Summer sale") {
  return {{"kind", kind}, {"tag", tag}, {"selector", selector}, {"text", text}};
}

// Helpers over the shared PickArmed flag; select sends inspector_select as if from the preview
// view, whereas plain call() comes from another view.
class InspectorTest : public PreviewTest {
 protected:
  bool armed() { return state->get<preview::PickArmed>().armed.load(); }
  void arm() { state->get<preview::PickArmed>().armed.store(true); }
  testing_support::Answer select(json::Json args) { return call_from_preview("inspector_select", std::move(args)); }
};

// A call from any other view is refused as "forbidden" and leaves the arming in place; the first
// report from the preview then succeeds with a null value, disarms, prints one line to stdout and
// emits one event, with the path taken from the page URL minus query and fragment.
TEST_F(InspectorTest, OneArmingAdmitsOneReportFromThePreviewOnly) {
  ASSERT_TRUE(open("http://127.0.0.1:9292/search?q=a#results").ok);
  json::Json pick = {{"sectionId", "template--12345__main"}, {"element", element()}};

  // Another view is refused before the arming is looked at.
  arm();
  EXPECT_EQ(call("inspector_select", pick).error, "forbidden");
  EXPECT_EQ(call("inspector_cancel").error, "forbidden");
  EXPECT_TRUE(armed());

  testing::internal::CaptureStdout();
  auto first = select(pick);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.value.is_null());
  EXPECT_FALSE(armed());
  EXPECT_EQ(out,
            "[inspector] selected section=template--12345__main path=/search element=Some(\"div.banner > h2.title\")\n");
  // Once the arming is used, both a second pick and a cancel are refused as "not picking" and emit
  // nothing.
  EXPECT_EQ(select(pick).error, "not picking");
  EXPECT_EQ(call_from_preview("inspector_cancel").error, "not picking");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"(inspector:select {"sectionId":"template--12345__main","path":"/search","element":)"
                       R"({"kind":"Heading","tag":"h2","selector":"div.banner > h2.title","text":"Summer sale"}})");

  // A whole section, the element absent or null.
  for (json::Json args : {json::Json{{"sectionId", "main"}}, json::Json{{"sectionId", "main"}, {"element", nullptr}}}) {
    arm();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(select(args).ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[inspector] selected section=main path=/search element=None\n");
    EXPECT_EQ(events.back(), R"(inspector:select {"sectionId":"main","path":"/search","element":null})");
  }

  // A cancel also uses up the arming and emits a null payload; the events total 4: one pick, two
  // whole-section picks and this cancel.
  arm();
  ASSERT_TRUE(call_from_preview("inspector_cancel").ok);
  EXPECT_EQ(events.back(), "inspector:cancel null");
  EXPECT_EQ(call_from_preview("inspector_cancel").error, "not picking");
  EXPECT_EQ(events.size(), 4u);
}

// The arming is cleared even when validation refuses the report, so a bad pick cannot simply be
// retried, and refused picks emit nothing; a section id with a space and an element with an empty
// tag are both invalid.
TEST_F(InspectorTest, ARefusedPickStillUsesUpTheArming) {
  ASSERT_TRUE(open().ok);
  arm();
  EXPECT_EQ(select({{"sectionId", "main section"}}).error, "invalid selection");
  EXPECT_FALSE(armed());
  EXPECT_EQ(select({{"sectionId", "main"}}).error, "not picking");
  arm();
  EXPECT_EQ(select({{"sectionId", "main"}, {"element", element("Heading", "")}}).error, "invalid selection");
  EXPECT_FALSE(armed());
  EXPECT_TRUE(events.empty());
}

// A pick and a cancel arriving together: exactly one is accepted.
TEST_F(InspectorTest, OfAPickAndACancelAtOnceOneIsAccepted) {
  ASSERT_TRUE(open().ok);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 100; ++round) {
    arm();
    testing_support::Answer picked, cancelled;
    std::thread a([&] { picked = select({{"sectionId", "main"}}); });
    std::thread b([&] { cancelled = call_from_preview("inspector_cancel"); });
    a.join();
    b.join();
    EXPECT_NE(picked.ok, cancelled.ok) << round;
    EXPECT_EQ(picked.ok ? cancelled.error : picked.error, "not picking") << round;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(events.size(), 100u);
}

// The rules shown: kind is 1 to 30 ASCII letters, digits or spaces; tag is 1 to 20 characters,
// hyphens refused; selector is 1 to 300 characters drawn from `all`; text must be a string and may
// be empty; every field must be present and a string, while extra keys are ignored.
TEST_F(InspectorTest, ElementFieldsAreHeldToTheirRules) {
  ASSERT_TRUE(open().ok);
  const std::string all = "abcXYZ 019#()-.:>_";
  struct Case {
    json::Json element;
    bool ok;
  } cases[] = {
      {element(std::string(30, 'K')), true},
      {element(std::string(31, 'K')), false},
      {element("Form field 2"), true},
      {element("Heading!"), false},
      {element("Überschrift"), false},
      {element(""), false},
      {element("Block", std::string(20, 't')), true},
      {element("Block", std::string(21, 't')), false},
      // A custom element's tag, its hyphens gone, past 20 characters.
      {element("Block", "quillmarkproductcarousel"), false},
      {element("Block", "h-2"), false},
      {element("Block", "div", std::string(300, 's')), true},
      {element("Block", "div", std::string(301, 's')), false},
      {element("Block", "div", all), true},
      {element("Block", "div", "div[data-x]"), false},
      {element("Block", "div", "a,b"), false},
      {element("Block", "div", "a\"b"), false},
      {element("Block", "div", ""), false},
      {json::Json{{"kind", "Block"}, {"tag", "div"}, {"selector", "div"}}, false},
      {json::Json{{"kind", "Block"}, {"tag", "div"}, {"selector", "div"}, {"text", 5}}, false},
      {json::Json{{"kind", 1}, {"tag", "div"}, {"selector", "div"}, {"text", ""}}, false},
      {json::Json{{"kind", "Block"}, {"tag", "div"}, {"selector", "div"}, {"text", ""}, {"extra", 1}}, true},
  };
  // Each case re-arms first, since every attempt, accepted or refused, uses the arming up.
  for (const auto& c : cases) {
    arm();
    auto a = select({{"sectionId", "main"}, {"element", c.element}});
    EXPECT_EQ(a.ok, c.ok) << c.element.dump();
    if (!c.ok) {
      EXPECT_EQ(a.error, "invalid selection") << c.element.dump();
    }
  }
}

// The path is the page URL's path, kept percent-encoded, with query and fragment dropped.
TEST_F(InspectorTest, ThePathIsTheStorePathOfThePageWithoutQuery) {
  struct Case {
    std::string url;
    std::string path;
  } cases[] = {
      {"http://127.0.0.1:9292/", "/"},
      {"http://127.0.0.1:9292/search?q=a", "/search"},
      {"http://127.0.0.1:9292/products/bag#top", "/products/bag"},
      {"http://127.0.0.1:9292/collections/%C3%A9t%C3%A9", "/collections/%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open(c.url).ok);
    arm();
    ASSERT_TRUE(select({{"sectionId", "main"}}).ok) << c.url;
    // Each event is recorded as its name, a space, then the JSON payload, so the payload starts
    // after the first space.
    EXPECT_EQ(json::Json::parse(events.back().substr(events.back().find(' ') + 1))["path"], c.path) << c.url;
  }
  // No page to read: "/".
  EXPECT_EQ(inspector::pick_path(std::nullopt), "/");
  EXPECT_EQ(inspector::pick_path("about:blank"), "/");
  EXPECT_EQ(inspector::pick_path("not a url"), "/");
  ASSERT_TRUE(call("preview_close").ok);
  arm();
  ASSERT_TRUE(select({{"sectionId", "main"}}).ok);
  EXPECT_EQ(events.back(), R"(inspector:select {"sectionId":"main","path":"/","element":null})");
}

// Without an emitter the cancel fails with the shell's own text, yet the arming has already been
// cleared.
TEST_F(InspectorTest, WithoutAnEmitterTheEventsFailWithTheShellsText) {
  backend->emit = nullptr;
  ASSERT_TRUE(open().ok);
  arm();
  EXPECT_EQ(call_from_preview("inspector_cancel").error, "the event could not be sent: no window is open");
  EXPECT_FALSE(armed());
}

// Control characters (newline, tab, CR, DEL and the two-byte controls) are removed rather than
// turned into spaces; the resulting runs of spaces, including the multibyte space characters,
// collapse to one and the ends are trimmed; double quotes become single quotes; other UTF-8 is
// kept.
TEST(InspectorText, CleanText) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Summer\nsale", "Summersale"},
      {"Summer \n sale", "Summer sale"},
      {"  tab\there\r\n ", "tabhere"},
      {"say \"hi\"", "say 'hi'"},
      {"a\x7f" "b\xc2\x85" "c\xc2\x9f" "d", "abcd"},
      {"\xc2\xa0 nbsp \xe2\x80\x83 em ", "nbsp em"},
      {"caf\xc3\xa9 \xf0\x9f\x9b\x8d", "caf\xc3\xa9 \xf0\x9f\x9b\x8d"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(inspector::clean_text(c.in), c.out) << c.in;
  // The cap is 160 characters: 200 two-byte characters become 160 characters, 320 bytes.
  EXPECT_EQ(inspector::clean_text(std::string(300, 'x')), std::string(160, 'x'));
  // The 160 are counted after the controls are gone, in characters.
  EXPECT_EQ(inspector::clean_text(std::string(50, '\n') + std::string(200, 'y')), std::string(160, 'y'));
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(inspector::clean_text(accents).size(), 320u);
  // Cut first, then trimmed: the spaces kept at the cut go too.
  EXPECT_EQ(inspector::clean_text(std::string(159, 'z') + "  tail"), std::string(159, 'z'));
}

// The selector is quoted with its quote and backslash escaped, as in a JSON string.
TEST(InspectorText, TheLineEscapesTheSelector) {
  inspector::PickSelection pick{"main", "/", inspector::PickedElement{"Block", "div", R"(a"b\c)", ""}};
  EXPECT_EQ(inspector::selection_line(pick), R"([inspector] selected section=main path=/ element=Some("a\"b\\c"))");
}

// The armed flag follows "on" even with no preview open, so it is set before any script is needed.
// Labels are filtered before sending: keys with a dot, values over 100 characters and non-string
// values are dropped, and at most 500 entries are sent, with a_fits among them.
TEST_F(InspectorTest, InspectSetsTheFlagFirstAndSendsTheCheckedLabels) {
  // No preview: the flag follows all the same.
  ASSERT_TRUE(call("preview_inspect", {{"on", true}, {"labels", nullptr}}).ok);
  EXPECT_TRUE(armed());
  ASSERT_TRUE(call("preview_inspect", {{"on", false}, {"labels", nullptr}}).ok);
  EXPECT_FALSE(armed());

  ASSERT_TRUE(open().ok);
  json::Json labels = json::Json::object();
  for (int i = 0; i < 600; ++i) labels[fmt::format("s{:03}", i)] = fmt::format("Section {}", i);
  labels["a.b"] = "dotted key";
  labels["a_long"] = std::string(101, 'v');
  labels["a_fits"] = std::string(100, 'v');
  labels["a_number"] = 5;
  ASSERT_TRUE(call("preview_inspect", {{"on", true}, {"labels", labels}}).ok);
  EXPECT_TRUE(armed());
  const std::string prefix = "run window.__quillmark && window.__quillmark.inspect(true, ";
  ASSERT_EQ(view->log.back().rfind(prefix, 0), 0u) << view->log.back();
  std::string sent = view->log.back().substr(prefix.size());
  ASSERT_EQ(sent.back(), ')');
  auto object = json::Json::parse(sent.substr(0, sent.size() - 1));
  EXPECT_EQ(object.size(), 500u);
  EXPECT_EQ(object["a_fits"], std::string(100, 'v'));
  EXPECT_FALSE(object.contains("a.b"));
  EXPECT_FALSE(object.contains("a_long"));
  EXPECT_FALSE(object.contains("a_number"));

  ASSERT_TRUE(call("preview_inspect", {{"on", false}, {"labels", nullptr}}).ok);
  // Turning off sends the script with false and an empty label object, and disarms.
  EXPECT_EQ(view->log.back(), "run window.__quillmark && window.__quillmark.inspect(false, {})");
  EXPECT_FALSE(armed());
}

// The interface may ask before the view exists, and every load gives the page
// a fresh script: each finished load gets the last request again.
TEST_F(InspectorTest, TheLastRequestReachesEveryPageLoaded) {
  const std::string names = R"({"main":"Hero banner"})";
  auto runs = [&] {
    std::vector<std::string> out;
    for (const auto& line : view->log) {
      if (line.rfind("run window.__quillmark && window.__quillmark.inspect(", 0) == 0) out.push_back(line.substr(4));
    }
    return out;
  };
  // A fresh page's own state is not sent.
  ASSERT_TRUE(open().ok);
  view->on_loaded("http://127.0.0.1:9292/");
  EXPECT_TRUE(runs().empty());
  ASSERT_TRUE(call("preview_close").ok);

  ASSERT_TRUE(call("preview_inspect", {{"on", false}, {"labels", json::Json::parse(names)}}).ok);
  EXPECT_TRUE(runs().empty());
  ASSERT_TRUE(open().ok);
  view->on_loaded("http://127.0.0.1:9292/");
  ASSERT_EQ(runs(), std::vector<std::string>{inspector::inspect_script(false, names)});
  EXPECT_EQ(events.back(), R"(preview:loaded {"path":"/"})");  // after the labels

  // Armed meanwhile, then another page: both again, in the request's state.
  ASSERT_TRUE(call("preview_inspect", {{"on", true}, {"labels", json::Json::parse(names)}}).ok);
  view->on_loaded("http://127.0.0.1:9292/products/bag");
  EXPECT_EQ(runs().back(), inspector::inspect_script(true, names));
  EXPECT_EQ(runs().size(), 3u);
}

// Marking needs an open preview; a valid section id is passed JSON-quoted and null is passed as
// null, while ids with a space, quote or parenthesis, or empty ones, are refused as "invalid
// section" and no script runs.
TEST_F(InspectorTest, MarkQuotesAValidIdOrPassesNull) {
  EXPECT_EQ(call("preview_mark", {{"sectionId", "main"}}).error, "The preview isn't open");
  ASSERT_TRUE(open().ok);
  struct Case {
    json::Json id;
    std::string run;  // empty: refused
  } cases[] = {
      {"template--12345__main", R"(window.__quillmark && window.__quillmark.mark("template--12345__main"))"},
      {nullptr, "window.__quillmark && window.__quillmark.mark(null)"},
      {"main section", ""},
      {"main\");alert(1);(\"", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::size_t before = view->log.size();
    auto a = call("preview_mark", {{"sectionId", c.id}});
    if (c.run.empty()) {
      EXPECT_EQ(a.error, "invalid section") << c.id;
      EXPECT_EQ(view->log.size(), before) << c.id;
    } else {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(view->log.back(), "run " + c.run);
    }
  }
}

}  // namespace
