/*
 * Tests run_call and its helpers risk_reason, approval_title and view_preview. They check when a
 * call under each permission mode asks the merchant before running, what the approval shows, and
 * which per-request limits refuse a call. Each test uses the ToolCalls fixture, whose RequestState
 * points at a fake host, scripted fake tools, a recording sink and a manual clock. A test scripts
 * a tool's output, calls run_call, then reads back the recorded approval events, the tool calls
 * and the files under a temporary project folder. PreviewTool adds an open preview on "/" and
 * measures, on the manual clock, the time view_preview spends.
 */
#include "agent/calls/run_call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/fake_tools_and_checks.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../base/tests/support/temp_dir.hpp"
#include "agent/tools_labels.hpp"
#include "agent/turn/request_state.hpp"
#include "support/files.hpp"

namespace quillmark::calls {
namespace {

using json = nlohmann::json;
using agent::PermissionMode;
using turn::TurnEvent;
namespace stdfs = std::filesystem;

// A script tag that loads from an outside host. risk_reason flags it, which is why even FullAccess
// asks in the first test.
const std::string kOutsideScript = R"(<script src="https://cdn.tracker.example/x.js"></script>)";

// A successful output with the given text. Tests compare whole outputs with it, so getting the
// scripted output back unchanged shows the tool itself ran.
tools::ToolOutput ok_output(std::string text = "done") { return {std::move(text), {}, true}; }

class ToolCalls : public ::testing::Test {
 protected:
  // events is built from host.approvals, which works because members are initialised in
  // declaration order and host is declared before events. The sections folder exists before any
  // test writes or reads files there.
  ToolCalls() : events(host.approvals) {
    stdfs::create_directories(project() / "sections");
    state.project_id = "shop-a";
    state.project_folder = project();
    state.host = &host;
    state.tools = &tools;
    state.clock = &clock;
    state.sink = events.sink();
    // Auto is the default; tests that need asks switch to Supervised or another mode first.
    state.permission_mode = PermissionMode::Auto;
  }
  stdfs::path project() const { return dir.path / "project"; }

  // Filters the recorded events down to approval events, keeping the order they were sent in.
  std::vector<TurnEvent::Approval> approvals() const {
    std::vector<TurnEvent::Approval> out;
    for (const auto& e : events.events())
      if (const auto* a = e.get_if<TurnEvent::Approval>()) out.push_back(*a);
    return out;
  }
  // Tests take this count before and after a call and compare the difference, so earlier asks
  // don't disturb later checks.
  std::size_t approval_count() const { return approvals().size(); }

  // dir is declared first so project() is valid inside the constructor body.
  quillmark::testing::TempDir dir;
  fakes::FakeHost host;
  fakes::FakeToolsAndChecks tools;
  fakes::RecordingSink events;
  ManualClock clock;
  agent::RequestState state;
};

TEST_F(ToolCalls, ApprovalIsAskedByModeClassAndRisk) {
  struct Case {
    PermissionMode mode;
    std::string name;
    json args;
    bool asks;
  };
  const json risky_write = {{"path", "sections/promo.liquid"}, {"content", kOutsideScript}};
  const json plain_edit = {{"path", "sections/a.liquid"}, {"old", "a"}, {"new", "b"}};
  const json image = {{"path", "assets/logo.png"}, {"attachment", 0}};
  // Together the cases show the rules. FullAccess asks only for a risky write. Auto runs a delete
  // without asking. AcceptEdits asks for a delete or a risky edit but not for a plain edit or an
  // image. Supervised asks for edits and images but not for reads, theme_check, or an unknown tool
  // even when it carries risky content.
  const Case cases[] = {
      {PermissionMode::FullAccess, "write_file", risky_write, true},
      {PermissionMode::FullAccess, "write_file", {{"path", "sections/promo.liquid"}, {"content", "<p>Hi</p>"}}, false},
      {PermissionMode::Auto, "delete_file", {{"path", "sections/a.liquid"}}, false},
      {PermissionMode::AcceptEdits, "delete_file", {{"path", "sections/a.liquid"}}, true},
      {PermissionMode::AcceptEdits, "edit_file", plain_edit, false},
      {PermissionMode::AcceptEdits, "save_image", image, false},
      {PermissionMode::AcceptEdits, "edit_file", {{"old", ""}, {"new", "eval(x)"}}, true},
      {PermissionMode::Supervised, "save_image", image, true},
      {PermissionMode::Supervised, "edit_file", plain_edit, true},
      {PermissionMode::Supervised, "read_file", {{"path", "sections/a.liquid"}}, false},
      {PermissionMode::Supervised, "theme_check", json::object(), false},
      {PermissionMode::Supervised, "made_up_tool", {{"content", kOutsideScript}}, false},
  };
  for (const auto& c : cases) {
    state.permission_mode = c.mode;
    // Every case is scripted to succeed, and the sink answers asks with its default decision, so a
    // call that asked still runs and returns this output.
    tools.script(c.name, ok_output());
    const std::size_t before = approval_count();
    auto out = run_call(c.name, c.args, state);
    EXPECT_EQ(approval_count() - before, c.asks ? 1u : 0u) << c.name << " " << c.args.dump();
    EXPECT_EQ(out, ok_output()) << c.name << ": allowed or not asked, the tool ran";
  }
  // The first recorded approval comes from the first case. Its title joins the description of the
  // new section with the risk sentence that names the outside host.
  EXPECT_EQ(approvals().front().title,
            "Create a new Promo section. Check this first: it adds code that loads from or sends data to "
            "cdn.tracker.example");
  EXPECT_EQ(approvals().front().tool, "Write");
  EXPECT_EQ(approvals().front().path, "sections/promo.liquid");
  EXPECT_EQ(approvals().front().after, kOutsideScript);
  EXPECT_TRUE(approvals().front().request_id.starts_with("ai-"));
  // The host's list of pending approvals is empty at the end: each entry is gone once it has been
  // answered.
  EXPECT_EQ(host.approvals.size(), 0u);
}

TEST_F(ToolCalls, RiskReasonNamesNewHostsOrAGrowingConstruct) {
  agent_testing::put(project() / "sections/old.liquid", R"(<script src="https://a.example/x.js"></script>)");
  struct Case {
    std::string name;
    json args;
    std::optional<std::string> reason;
  };
  const std::string hosts = "it adds code that loads from or sends data to ";
  const std::string hiding = "it adds code that hides what it does or reads cookies ";
  // Only growth counts, and letters are compared without case. "eval" twice before and "EVAL" plus
  // "eval" after gives nothing, and shrinking unescape gives nothing. New hosts are listed sorted
  // and without repeats: a.example was already present, so only m.example and z.example are named.
  // For write_file the old text is read from the file when the path rule accepts the path, so "./"
  // finds old.liquid, while "../project/..." is refused, is compared with empty text, and so flags
  // a.example.
  const Case cases[] = {
      {"edit_file", {{"old", "eval(a); eval(b)"}, {"new", "EVAL(c); eval(d)"}}, std::nullopt},
      {"edit_file", {{"old", "eval(a)"}, {"new", "eval(a); Eval(b)"}}, hiding + "(eval()"},
      {"edit_file", {{"old", ""}, {"new", "eval(atob(x)); document.cookie"}}, hiding + "(atob()"},
      {"edit_file", {{"old", "unescape(a) unescape(b)"}, {"new", "unescape(a)"}}, std::nullopt},
      {"edit_file",
       {{"old", R"(<script src="https://a.example/1.js"></script>)"},
        {"new", R"(<script src="https://z.example/1.js"></script><script src="https://a.example/2.js"></script>)"
                R"(<iframe src="https://m.example/"></iframe><script src="https://z.example/2.js"></script>)"}},
       hosts + "m.example, z.example"},
      {"edit_file", {{"new", 5}}, std::nullopt},
      // write_file's old text is the file's, through the path rule.
      {"write_file", {{"path", "sections/old.liquid"}, {"content", R"(<script src="https://a.example/y.js">)"}},
       std::nullopt},
      {"write_file", {{"path", "./sections/old.liquid"}, {"content", "eval(1)"}}, hiding + "(eval()"},
      {"write_file", {{"path", "../project/sections/old.liquid"}, {"content", R"(<script src="https://a.example/y.js">)"}},
       hosts + "a.example"},
      {"add_section", {{"type", "hero"}, {"settings", {{"html", {"x", kOutsideScript}}}}}, hosts + "cdn.tracker.example"},
      {"update_settings", {{"type", "button"}, {"setting", "code"}, {"value", "new Function(\"x\")"}},
       hiding + "(new function()"},
      {"set_translations", {{"entries", {{"a.b", "document.cookie"}}}}, hiding + "(document.cookie)"},
      {"theme_check", {{"content", kOutsideScript}}, std::nullopt},
      {"save_image", {{"path", kOutsideScript}}, std::nullopt},
  };
  // The project folder is passed so risk_reason can read the old text of write_file's target.
  for (const auto& c : cases) EXPECT_EQ(risk_reason(c.name, c.args, project()), c.reason) << c.name << c.args.dump();
}

TEST_F(ToolCalls, ApprovalTitlesAndTheChangeShown) {
  agent_testing::put(project() / "sections/header.liquid", "old");
  struct Case {
    std::string name;
    json args;
    std::string title;
  };
  // Titles normalise what they show. The doubled "templates/" and ".json" in a page are collapsed
  // before describe_path, hyphens and underscores in a section type become spaces, and a missing
  // type leaves an empty gap. A setting value is shown as compact JSON. The section name comes
  // from the file name, and the locale comes from the translation path. write_file says Rewrite
  // when the trimmed path names an existing file and Create otherwise.
  const Case cases[] = {
      {"add_section", {{"type", "image-with_text"}, {"page", "templates/templates/product.json.json"}},
       "Add the image with text section to " + tools::describe_path("templates/product.json")},
      {"add_section", {{"type", "hero"}}, "Add the hero section to the Home page layout"},
      {"add_section", json::object(), "Add the  section to the Home page layout"},
      {"update_settings", {{"setting", "color"}, {"value", {{"a", 1}, {"b", "x y"}}}, {"type", "button"}},
       R"(Set color to {"a":1,"b":"x y"} on every button in your pages)"},
      {"edit_file", {{"path", "sections/header.liquid"}}, "Change the Header section"},
      {"set_translations", {{"path", "locales/en.default.json"}}, "Change the store text (en)"},
      {"write_file", {{"path", " ./sections/header.liquid"}}, "Rewrite the Header section"},
      {"write_file", {{"path", "sections/new-hero.liquid"}}, "Create a new New hero section"},
      // Never probed outside the theme: a path the rule refuses is a creation.
      {"write_file", {{"path", "../project/sections/header.liquid"}}, "Create ../project/sections/header.liquid"},
      {"delete_file", {{"path", "snippets/price.liquid"}}, "Delete the Price snippet"},
      {"save_image", {{"path", "./assets/Logo.PNG"}}, "Add the image ./assets/Logo.PNG to your theme"},
      {"made_up", {{"path", "x"}}, "Tool x"},
  };
  for (const auto& c : cases) EXPECT_EQ(approval_title(c.name, c.args, project(), std::nullopt), c.title) << c.name;
  // A reason passed in is added after "Check this first:".
  EXPECT_EQ(approval_title("delete_file", {{"path", "sections/a.liquid"}}, project(), std::string("why")),
            "Delete the A section. Check this first: why");

  // What the approval shows: long texts cut after 4,000 characters, translations as lines.
  state.permission_mode = PermissionMode::Supervised;
  // The string is 4001 characters but 4002 bytes, because "é" takes two bytes in UTF-8. The cut
  // after 4000 characters keeps the x's and the "é" whole and reports 1 character hidden, so the
  // count is in characters. The 4000-character new text is shown in full.
  const std::string long_text = std::string(3999, 'x') + "é" + "y";
  tools.script("edit_file", ok_output());
  run_call("edit_file", {{"path", "sections/header.liquid"}, {"old", long_text}, {"new", std::string(4000, 'n')}}, state);
  tools.script("set_translations", ok_output());
  run_call("set_translations", {{"entries", {{"a.title", "Hello"}, {"b.count", 3}}}}, state);
  tools.script("write_file", ok_output());
  run_call("write_file", {{"path", "sections/header.liquid"}, {"content", "new"}}, state);
  auto shown = approvals();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].before, std::string(3999, 'x') + "é" + "\n… 1 more characters not shown here");
  EXPECT_EQ(shown[0].after, std::string(4000, 'n'));
  EXPECT_EQ(shown[1].before, "");
  // Translations are shown as "key: value" lines. The number 3 shows as an empty value, and with
  // no path the title has no locale after "Change ".
  EXPECT_EQ(shown[1].after, "a.title: Hello\nb.count: ");
  EXPECT_EQ(shown[1].title, "Change ");
  // write_file shows no before text, even though header.liquid holds "old".
  EXPECT_EQ(shown[2].before, "");
  EXPECT_EQ(shown[2].after, "new");
}

// Queued decisions are used in order. Only allow runs the tool; deny and an answer with text both
// decline with kDeclined.
TEST_F(ToolCalls, OnlyAllowRunsTheTool) {
  state.permission_mode = PermissionMode::Supervised;
  const json args = {{"path", "sections/a.liquid"}};
  events.queue_approval(agent::ApprovalDecision::allow());
  events.queue_approval(agent::ApprovalDecision::deny());
  events.queue_approval(agent::ApprovalDecision::with_answer("yes"));
  tools.script("delete_file", ok_output("Deleted"));
  EXPECT_EQ(run_call("delete_file", args, state), ok_output("Deleted"));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(run_call("delete_file", args, state), tools::ToolOutput::failed(std::string(kDeclined))) << i;

  // Interrupted while waiting: the entry is dropped and the channel closes.
  events.default_approval.reset();
  std::thread merchant([&] {
    ASSERT_TRUE(events.wait_for_events(4));
    while (host.approvals.size() == 0) std::this_thread::yield();
    host.approvals.clear_project("shop-a");
  });
  auto out = run_call("delete_file", args, state);
  merchant.join();
  EXPECT_EQ(out, tools::ToolOutput::failed(std::string(kDeclined)));
  // Only the allowed first call reached the tools, and every one of the four calls sent an
  // approval event.
  EXPECT_EQ(tools.call_names(), std::vector<std::string>{"delete_file"});
  EXPECT_EQ(approval_count(), 4u);
}

// Look-arounds start at the reading limit, so each read tool is refused before running, with a
// message that reports 35. Neither the tools nor the host is reached.
TEST_F(ToolCalls, ReadingLimitRefusesOnlyReadTools) {
  state.permission_mode = PermissionMode::Supervised;
  state.look_arounds = state.limits.reading_limit;
  state.store_domain = "shop.myshopify.com";
  const std::string limit = "[Quillmark] Reading limit reached: 35 look-arounds without a change in this request. "
                            "Make the change now with what you know, or tell the user what's missing.";
  for (const char* name : {"read_file", "search", "search_docs", "read_store_data"}) {
    auto out = run_call(name, {{"query", "{ shop { name } }"}, {"path", "sections/a.liquid"}}, state);
    EXPECT_EQ(out, tools::ToolOutput::failed(limit)) << name;
  }
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_TRUE(host.sent_json().empty());

  // Everything else runs; none of the turn's own tools ever asks.
  host.answer_json("/ai/images/search", json{{"photos", json::array()}});
  host.snapshot_reply = std::string("jpeg");
  tools.script("theme_check", ok_output());
  tools.script("edit_file", ok_output());
  tools.script("remember", ok_output("Noted"));
  tools.script("update_plan", ok_output("Plan"));
  events.default_answer = agent::ApprovalDecision::with_answer("Bold");
  EXPECT_TRUE(run_call("theme_check", json::object(), state).ok);
  EXPECT_TRUE(run_call("view_preview", json::object(), state).ok);
  EXPECT_TRUE(run_call("find_image", {{"query", "sofa"}}, state).ok);
  EXPECT_TRUE(run_call("edit_file", {{"path", "sections/a.liquid"}, {"old", "a"}, {"new", "b"}}, state).ok);
  // In Supervised mode the edit is the only call here that asks.
  EXPECT_EQ(approval_count(), 1u) << "only the edit asked";

  EXPECT_EQ(run_call("remember", {{"note", "x"}}, state), ok_output("Noted"));
  EXPECT_EQ(run_call("ask_user", {{"question", "Which?"}, {"options", {{{"label", "Bold"}}, {{"label", "Calm"}}}}},
                     state),
            ok_output("The merchant answered: Bold"));
  // use_image only accepts ids from this request's find_image results, and the search above
  // returned no photos.
  EXPECT_EQ(run_call("use_image", {{"id", "nope"}}, state).text, "Use an id from this request's find_image results.");
  EXPECT_TRUE(run_call("find_image", {{"query", "lamp"}}, state).ok);
  EXPECT_EQ(run_call("update_plan", {{"id", "p1"}}, state), ok_output("Plan"));
  EXPECT_EQ(approval_count(), 1u);
  // The scripted tools saw only these four calls; the rest never reached them.
  EXPECT_EQ(tools.call_names(), (std::vector<std::string>{"theme_check", "edit_file", "remember", "update_plan"}));
}

// A first ask_user call that fails because it has no options still sets state.asked. The second
// call gets kAlreadyAsked as a successful output and sends no event.
TEST_F(ToolCalls, AskUserRunsOncePerRequest) {
  // A first call that fails on its arguments still counts.
  auto first = run_call("ask_user", {{"question", "Which?"}}, state);
  EXPECT_FALSE(first.ok);
  EXPECT_TRUE(state.asked);
  auto second = run_call("ask_user", {{"question", "Which?"}, {"options", {{{"label", "A"}}, {{"label", "B"}}}}}, state);
  EXPECT_EQ(second, ok_output(std::string(kAlreadyAsked)));
  EXPECT_TRUE(events.events().empty());
}

// A name run_call doesn't handle itself goes to the theme tools together with the project folder.
// Once the cancel token is tied to the host's interrupt flag and the host is interrupted, the next
// forwarded call is marked as cancelled.
TEST_F(ToolCalls, UnknownNamesGoToTheThemeToolsWithTheCancelToken) {
  state.permission_mode = PermissionMode::Supervised;
  tools.script("made_up", tools::ToolOutput::failed("There is no “made_up” tool."));
  EXPECT_FALSE(run_call("made_up", json::object(), state).ok);
  ASSERT_EQ(tools.calls().size(), 1u);
  EXPECT_EQ(tools.calls()[0].folder, project());
  state.interrupt = host.interrupt_flag;
  state.cancel = CancelToken(host.interrupt_flag);
  host.interrupt();
  tools.script("list_files", ok_output());
  run_call("list_files", json::object(), state);
  EXPECT_TRUE(tools.calls()[1].cancelled);
}

// The search reply comes from the host, and the bytes come through state.photo_download. The file
// is named after the photo's source and id, a snippet is written next to it, and the record's
// placedAt is taken from the manual clock. Placing a photo never asks, even in Supervised mode.
TEST_F(ToolCalls, PhotosFoundAndPlacedThroughTheTurnsDownloadAndClock) {
  const json photo = {{"id", "42"},          {"url", "https://cdn.pixabay.com/photo/42.jpg"},
                      {"alt", "A sofa"},     {"width", 1200},
                      {"height", 800},       {"photographer", "Bo"},
                      {"profileUrl", "https://pixabay.com/users/bo/"}, {"source", "pixabay"}};
  host.answer_json("/ai/images/search", json{{"photos", {photo}}});
  host.answer_json("/ai/images/use", json{{"ok", true}});
  std::vector<std::string> fetched;
  state.photo_download = [&](const std::string& url) -> Result<std::string> {
    fetched.push_back(url);
    return std::string("\xff\xd8bytes");
  };
  state.permission_mode = PermissionMode::Supervised;
  ASSERT_TRUE(run_call("find_image", {{"query", "sofa"}}, state).ok);
  auto placed = run_call("use_image", {{"id", "42"}}, state);
  ASSERT_TRUE(placed.ok) << placed.text;
  EXPECT_EQ(fetched, std::vector<std::string>{"https://cdn.pixabay.com/photo/42.jpg"});
  EXPECT_EQ(placed.changed, (std::vector<std::string>{"assets/quillmark-pixabay-42.jpg",
                                                      "snippets/quillmark-stock-image.liquid"}));
  EXPECT_EQ(agent_testing::slurp(project() / "assets/quillmark-pixabay-42.jpg"), "\xff\xd8bytes");
  auto record = json::parse(agent_testing::slurp(project() / ".quillmark/images.json"));
  EXPECT_EQ(record[0]["placedAt"], clock.unix_seconds());
  EXPECT_EQ(approval_count(), 0u);
}

class PreviewTool : public ToolCalls {
 protected:
  PreviewTool() {
    host.preview_is_open = true;
    host.current_page = "/";
    host.snapshot_reply = std::string("\xff\xd8jpeg");
  }
  // The manual clock only moves when the code under test waits, so the difference is exactly the
  // wait view_preview asked for.
  std::uint64_t waited_ms(const std::function<void()>& run) {
    const std::uint64_t start = clock.unix_millis();
    run();
    return clock.unix_millis() - start;
  }
};

TEST_F(PreviewTool, WaitsNavigatesAndReturns) {
  struct Case {
    std::string shown;
    json args;
    std::uint64_t wait_ms;
    std::vector<std::string> navigated;
  };
  // Without a path, with a non-string path, or with the page already shown, the preview waits 1500
  // ms and does not navigate. Another page costs 3000 ms: it navigates there and back to the page
  // shown before. Each screenshot is taken at width 1024 and queued in next_images.
  const Case cases[] = {
      {"/collections/all", json::object(), 1500, {}},
      {"/collections/all", {{"path", 7}}, 1500, {}},
      {"/collections/all", {{"path", "/collections/all"}}, 1500, {}},
      {"/", {{"path", "/cart"}}, 3000, {"/cart", "/"}},
      {"/", {{"path", "/?page=2"}}, 3000, {"/?page=2", "/"}},
  };
  for (const auto& c : cases) {
    // A fresh host for each case, so the lists of navigations and screenshots start empty; the
    // view count and queued images are reset for the same reason.
    fakes::FakeHost fresh;
    fresh.preview_is_open = true;
    fresh.current_page = c.shown;
    fresh.snapshot_reply = std::string("\xff\xd8jpeg");
    state.host = &fresh;
    state.preview_views = 0;
    state.next_images.clear();
    tools::ToolOutput out;
    EXPECT_EQ(waited_ms([&] { out = view_preview(c.args, state); }), c.wait_ms) << c.args.dump();
    EXPECT_EQ(out, ok_output("The screenshot is attached in the next message."));
    EXPECT_EQ(fresh.navigated(), c.navigated) << c.args.dump();
    EXPECT_EQ(fresh.snapshot_widths(), std::vector<double>{1024});
    EXPECT_EQ(fresh.preview_current_url(), c.shown) << "back on the page shown before";
    EXPECT_EQ(state.next_images, std::vector<std::string>{"\xff\xd8jpeg"});
  }
  // With no page shown before, the preview stays on the page asked for.
  fakes::FakeHost blank;
  // This host has no page shown before, so the preview stays on /cart after the screenshot.
  blank.snapshot_reply = std::string("x");
  state.host = &blank;
  EXPECT_TRUE(view_preview({{"path", "/cart"}}, state).ok);
  EXPECT_EQ(blank.navigated(), std::vector<std::string>{"/cart"});
}

// Each refused navigation returns the host's sentence and takes no screenshot. Only the four
// successful views count, and the fifth view is refused without a screenshot.
TEST_F(PreviewTool, FourViewsAndFailuresDoNotCount) {
  host.navigate_reply = err("That isn't a page of the store.");
  for (int i = 0; i < 4; ++i) {
    // A refused page in between: the navigation's sentence and no screenshot.
    EXPECT_EQ(run_call("view_preview", {{"path", "//x"}}, state),
              tools::ToolOutput::failed("Couldn't look at the preview: That isn't a page of the store."));
    ASSERT_TRUE(run_call("view_preview", json::object(), state).ok) << i;
  }
  EXPECT_EQ(host.snapshot_widths().size(), 4u);
  EXPECT_EQ(run_call("view_preview", json::object(), state),
            tools::ToolOutput::failed(
                "You've looked at the preview 4 times in this request; finish with what you have."));
  EXPECT_EQ(host.snapshot_widths().size(), 4u);
  EXPECT_EQ(state.next_images.size(), 4u);

  // A failed screenshot is not counted either, and the page comes back.
  state.preview_views = 0;
  // After the count is reset, a failed screenshot leaves preview_views at 0, and the preview is
  // returned to "/" from /cart.
  host.navigate_reply = {};
  host.snapshot_reply = err("The preview took too long to answer.");
  EXPECT_EQ(run_call("view_preview", {{"path", "/cart"}}, state),
            tools::ToolOutput::failed("Couldn't look at the preview: The preview took too long to answer."));
  EXPECT_EQ(state.preview_views, 0u);
  EXPECT_EQ(host.preview_current_url(), "/");
}

}  // namespace
}  // namespace quillmark::calls
