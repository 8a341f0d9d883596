// The merchant's whole loop in the real window, from a computer holding only
// the Shopify tools: signing in with the e-mailed code, connecting the store,
// copying its live theme; then, at 1440 × 900 and again from the workspace on
// at 1100 × 700, the store preview over the development server that the fake
// `theme dev` serves on 127.0.0.1:9292, a heading picked with a real click in
// the preview, the change asked of Quillmark AI (the same scripted model the
// browser loop uses) and seen in the preview, its undo, Theme health, a shared
// save that meets the real clipboard, and the publish. Leaves screenshots.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../../../tests/fakes/platform_ai.hpp"
#include "../../../../../tests/fakes/platform_fake.hpp"
#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "app/setup.hpp"
#include "preview/state.hpp"
#include "shell/preview_view_gtk.hpp"
#include "support/harness.hpp"
// X11 last.
#include "support/pointer.hpp"

namespace {

using namespace quillmark;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr const char* kStore = "aurora-coffee.myshopify.com";
constexpr const char* kRequest = "Make this heading say Autumn blend is here";
constexpr const char* kHeading = "#shopify-section-template--1__banner > h1";

json store_theme(int id, const std::string& name, const std::string& role = "unpublished") {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"preview_url", std::string("https://") + kStore + "/?preview_theme_id=" + std::to_string(id)},
          {"editor_url", std::string("https://") + kStore + "/admin/themes/" + std::to_string(id) + "/editor"}};
}
const json kThemes = json::array({store_theme(201, "Aurora", "live"), store_theme(202, "Summer sale copy")});

// What the page is read and driven with: the accessible name of a control,
// found as the merchant finds it, clicked and typed into through DOM events.
constexpr const char* kDom = R"JS(
  const norm = (s) => (s ?? '').replace(/\s+/g, ' ').trim();
  const named = (el) => norm(el.getAttribute('aria-label') || el.textContent);
  const scope = (root) => (typeof root === 'string' ? document.querySelector(root) : root) || document.body;
  const all = (css, root) => [...scope(root).querySelectorAll(css)];
  const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  // The last shown control of that name: the newest card of the chat.
  const button = (name, root) =>
    all('button, [role=button], [role=radio]', root).filter((b) => shown(b) && named(b) === name).at(-1);
  const buttonStarting = (prefix, root) =>
    all('button', root).filter((b) => shown(b) && named(b).startsWith(prefix)).at(-1);
  const field = (name, root) => all('input, textarea', root).find((f) => shown(f) &&
      (f.getAttribute('aria-label') === name ||
       norm(f.closest('label')?.querySelector('.field-label')?.textContent).startsWith(name)));
  const dialog = (name) => all('[role=dialog]').find((d) => d.getAttribute('aria-label') === name);
  const text = (root) => norm(scope(root)?.innerText);
  const count = (words, root) => text(root).toLowerCase().split(words.toLowerCase()).length - 1;
  const click = (el) => { if (!el || el.disabled) return false; el.click(); return true; };
  const fill = (el, value) => {
    if (!el || el.disabled) return false;
    el.focus();
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
    return true;
  };
  const enter = (el) => {
    if (!el) return false;
    const go = el.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true, cancelable: true}));
    if (go && el.form) el.form.requestSubmit();
    return true;
  };
  const screen = () => document.querySelector('.app')?.dataset.screen ?? null;
  const chat = () => document.querySelector('[data-testid=chat-column]');
)JS";

// Records how each clipboard write of the page settled, in window.__qmClipboard.
constexpr const char* kWatchClipboard = R"JS(
  if (navigator.clipboard) {
    window.__qmClipboard = [];
    const write = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (text) => {
      const written = write(text);
      written.then(() => window.__qmClipboard.push({text, ok: true}),
                   (e) => window.__qmClipboard.push({text, ok: false, error: String(e)}));
      return written;
    };
  }
)JS";

// Waits until the page's condition holds (an action returning true once done
// is tried until it could be done), or fails the test with what the page shows.
#define WAIT_FOR(cond, ...) ASSERT_TRUE(until(cond, ##__VA_ARGS__)) << (cond) << "\n" << where()

class EndToEnd : public ::testing::Test {
 protected:
  stdfs::path home = qmtest::temp_dir("end-to-end");
  stdfs::path data = home / "data";
  stdfs::path folder = home / "Quillmark" / "aurora-coffee";
  fakes::FakePlatform platform;
  fakes::FakeAi ai{platform};
  std::optional<fakes::FakeCli> cli;
  qmtest::Harness h;
  shell::Shell* s = nullptr;
  std::vector<std::string> missing;
  std::string size;
  int round = 0;
  int shots = 0;

  void SetUp() override {
    // Projects go to $HOME/Quillmark.
    g_setenv("HOME", home.c_str(), TRUE);
    cli.emplace(fakes::FakeCli::seed(data));
    cli->answer("theme list", {{"signIn", {{"code", "WXYZ-7K3Q"}}}, {"themes", kThemes}, {"waitFor", (data / "approved").string()}});
    cli->answer("theme pull", {{"theme", "classic"}});
    // Theme Check finds nothing new; the copied theme brings one problem of its own.
    cli->answer("theme check", {{"report", json::array()}});
    cli->answer("theme dev", {{"serve", "project"}});
    platform.configure({{"emailCode", "480913"}});
    h.options.extra_main_script = std::string(qmtest::kWatchProblems) + kWatchClipboard;
    h.options.on_missing_asset = [this](const std::string& p) { missing.push_back(p); };
    // The program's set-up hook over the data folder, with the fake platform.
    h.hooks.on_ready = [this] {
      app::SetupShell setup;
      setup.shell = h.shell->native_side();
      setup.data_dir = [d = data] { return std::optional<stdfs::path>(d); };
      setup.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
      setup.login_path_task = [] {};
      setup.account.api.base_url = platform.base_url();
      setup.account.api.ca_file = platform.ca_file();
      return app::setup(*qmtest::core().state, *qmtest::core().context, std::move(setup));
    };
  }

  WebKitWebView* main() { return s->main_view(); }
  WebKitWebView* preview() { return s->preview_view(); }

  std::string js(const std::string& body) {
    auto r = qmtest::run_js(main(), kDom + body);
    return r.ok ? r.json : "error: " + r.error;
  }
  bool until(const std::string& cond, int guard_ms = 30000) {
    return qmtest::spin_until([&] { return js("return !!(" + cond + ");") == "true"; }, guard_ms);
  }
  std::string where() { return js("return screen() + ': ' + text().slice(0, 1500);"); }
  // The preview's own page: the heading the development server drew.
  std::string preview_heading() {
    if (!preview()) return "no preview";
    return qmtest::run_js(preview(), std::string("return document.querySelector('") + kHeading + "')?.textContent ?? null;")
        .json;
  }
  std::string template_text() { return qmtest::read_text(folder / "templates/index.json"); }
  std::vector<std::string> cli_calls(const std::string& words) {
    std::vector<std::string> out;
    for (const auto& c : cli->calls()) {
      const auto& argv = c["argv"];
      if (argv.size() >= 2 && argv[0].get<std::string>() + " " + argv[1].get<std::string>() == words) out.push_back(argv.dump());
    }
    return out;
  }

  // After every step: no policy violation, no missing file of the program's own.
  void no_problems() {
    EXPECT_EQ(js("return window.__qmViolations;"), "[]");
    EXPECT_TRUE(missing.empty()) << missing.front();
  }
  void shot(const std::string& name) {
    qmtest::wait_for_paint(main());
    if (preview()) qmtest::wait_for_paint(preview());
    auto file = stdfs::path(QM_TEST_BINARY_DIR) / "screens" /
                fmt::format("end-to-end-gtk-{}-{:02}-{}.png", size, ++shots, name);
    stdfs::create_directories(file.parent_path());
    EXPECT_TRUE(qmtest::save_window_png(s->main_window(), file));
  }
  void at(int width, int height) {
    size = std::to_string(width);
    ASSERT_NO_FATAL_FAILURE(qmtest::resize_page(*s, width, height));
  }

  void sign_in() {
    WAIT_FOR("screen() === 'sign-in' && field('Email')");
    WAIT_FOR("fill(field('Email'), 'owner@aurora-coffee.com')");
    WAIT_FOR("click(button('Email me a code'))");
    WAIT_FOR("text().includes('Check your email') && field('6-digit code')");
    shot("code");
    // Six digits sign in by themselves.
    WAIT_FOR("fill(field('6-digit code'), '480913')");
    WAIT_FOR("screen() === 'onboarding'");
    auto verified = platform.requests("/auth/code/verify");
    ASSERT_EQ(verified.size(), 1u) << verified.dump();
    EXPECT_EQ(verified[0]["json"]["code"], "480913");
    no_problems();
  }

  void connect_store() {
    WAIT_FOR("text().includes('The Shopify tools are ready')");
    shot("tools");
    WAIT_FOR("click(button('Continue'))");
    WAIT_FOR("fill(field('Your store'), 'aurora-coffee')");
    WAIT_FOR("enter(field('Your store'))");
    WAIT_FOR("document.querySelector('[data-testid=device-code]')?.textContent === 'WXYZ-7K3Q'");
    shot("device-code");
    // The merchant approves in the browser.
    std::ofstream(data / "approved").close();
    WAIT_FOR(std::string("text('[data-testid=store-connected]').includes('") + kStore + "')");
    WAIT_FOR("click(button('Continue'))");
    no_problems();
  }

  void set_up_theme() {
    WAIT_FOR("text().includes('Choose your theme')");
    WAIT_FOR("click(button('Rename'))");
    WAIT_FOR("fill(field('Name in Quillmark'), 'Aurora Coffee')");
    WAIT_FOR("field('Name in Quillmark').value === 'aurora-coffee'");
    WAIT_FOR("enter(field('Name in Quillmark'))");
    WAIT_FOR("text('[data-testid=saved-name]').includes('aurora-coffee')");
    shot("theme");
    WAIT_FOR("click(button('Use this theme'))");
    WAIT_FOR("text().includes('aurora-coffee is ready')", 60000);
    WAIT_FOR("all('.setup-row').length === 4 && all('.setup-row').every((r) => r.dataset.status === 'done')");
    shot("ready");
    ASSERT_FALSE(cli_calls("theme pull").empty());
    EXPECT_NE(cli_calls("theme pull").back().find("\"201\""), std::string::npos);
    EXPECT_NE(template_text().find("\"heading\": \"Image banner\""), std::string::npos);
    WAIT_FOR("click(button('Continue'))");
    no_problems();
  }

  // theme dev serves the project; the preview's view lies exactly on its slot.
  void workspace() {
    WAIT_FOR("screen() === 'workspace'");
    WAIT_FOR("text().includes('Preview on')", 60000);
    WAIT_FOR("document.querySelector('[data-testid=terminal-shell]')");
    ASSERT_TRUE(qmtest::spin_until([&] {
      return preview() && !webkit_web_view_is_loading(preview()) &&
             std::string(webkit_web_view_get_uri(preview())) == "http://127.0.0.1:9292/";
    })) << where();
    EXPECT_TRUE(qmtest::spin_until([&] {
      return qmtest::preview_slot(*s) != "none" && qmtest::preview_place(*s) == qmtest::preview_slot(*s);
    })) << "view " << qmtest::preview_place(*s) << ", slot " << qmtest::preview_slot(*s);
    EXPECT_TRUE(qmtest::spin_until([&] { return preview_heading() == "\"Image banner\""; })) << preview_heading();
    no_problems();
    shot("workspace");
  }

  // Select to edit, then a real click on the banner's heading in the preview.
  void pick() {
    if (round > 1) {
      // A new chat for the new request.
      WAIT_FOR("click(button('New chat'))");
      WAIT_FOR("text(chat()).includes('Describe a change. See it live.')");
    }
    WAIT_FOR("click(button('Select to edit'))");
    WAIT_FOR("button('Cancel')");
    ASSERT_TRUE(qmtest::spin_until([] { return qmtest::core().state->get<preview::PickArmed>().armed.load(); }));
    qmtest::pointer_click(preview(), kHeading);
    WAIT_FOR("text(chat()).includes('Editing: ')");
    no_problems();
    shot("picked");
  }

  void ask() {
    ai.script_file(stdfs::path(QM_SOURCE_ROOT) / "tests/fixtures/model/autumn-heading.json");
    const int checks = cli->count("theme check");
    WAIT_FOR(std::string("fill(field('Message', chat()), '") + kRequest + "')");
    WAIT_FOR("click(button('Send', chat()))");
    WAIT_FOR("count('Understood as', chat()) === 1");
    WAIT_FOR("count('Your theme is updated', chat()) === 1", 60000);
    WAIT_FOR("all('strong', chat()).some((e) => e.textContent === 'Autumn blend is here')");
    WAIT_FOR("click(buttonStarting('Made 1 change in ', chat()))");
    WAIT_FOR("button('Undo', chat())");
    EXPECT_NE(template_text().find("\"heading\": \"Autumn blend is here\""), std::string::npos);
    // Checked again after the change, still healthy for the one older problem.
    EXPECT_TRUE(qmtest::spin_until([&] { return cli->count("theme check") > checks; }));
    WAIT_FOR("button('Theme healthy')");
    // The development server's page reloads itself with the new heading.
    EXPECT_TRUE(qmtest::spin_until([&] { return preview_heading() == "\"Autumn blend is here\""; })) << preview_heading();
    EXPECT_NE(platform.requests("/ai/chat").dump().find(kRequest), std::string::npos);
    no_problems();
    shot("changed");
  }

  void undo() {
    WAIT_FOR("click(button('Undo', chat()))");
    WAIT_FOR("count('This change was undone', chat()) === 1");
    EXPECT_NE(template_text().find("\"heading\": \"Image banner\""), std::string::npos);
    EXPECT_TRUE(qmtest::spin_until([&] { return preview_heading() == "\"Image banner\""; })) << preview_heading();
    WAIT_FOR("click(button('It looks wrong', chat()))");
    WAIT_FOR("click(button('Send', all('.chat-feedback', chat()).at(-1)))");
    WAIT_FOR("count('Thanks. This helps us improve Quillmark AI.', chat()) === 1");
    auto feedback = platform.requests("/ai/feedback");
    ASSERT_EQ(feedback.size(), static_cast<std::size_t>(round)) << feedback.dump();
    EXPECT_EQ(feedback.back()["json"]["reason"], "looks_wrong");
    EXPECT_EQ(feedback.back()["json"]["request"], kRequest);
    no_problems();
    shot("undone");

    WAIT_FOR("click(button('History'))");
    WAIT_FOR(std::string("text(all('[data-testid=history-view] section[aria-label=Today] li')[0]).includes('Undid: ") +
             kRequest + "')");
    EXPECT_EQ(js("return all('[data-testid=history-view] section[aria-label=Today] li')[1]?.dataset.undone;"), "\"\"");
    no_problems();
    shot("history");
  }

  void health() {
    WAIT_FOR("click(button('Theme healthy'))");
    WAIT_FOR("text('[data-testid=health-view]').includes('Your theme is healthy')");
    // The undo already checked the theme it left; a theme whose files are
    // unchanged is not checked again, so the merchant saves the template
    // again in an editor of their own first.
    WAIT_FOR("button('Check again', '[data-testid=health-view]') && !button('Check again', '[data-testid=health-view]').disabled");
    {
      const auto again = folder / "templates/.index.json.again";
      std::ofstream(again, std::ios::binary) << template_text();
      stdfs::rename(again, folder / "templates/index.json");
    }
    const int checks = cli->count("theme check");
    WAIT_FOR("click(button('Check again', '[data-testid=health-view]'))");
    EXPECT_TRUE(qmtest::spin_until([&] { return cli->count("theme check") > checks; }));
    WAIT_FOR("button('Check again', '[data-testid=health-view]') && !button('Check again', '[data-testid=health-view]').disabled");
    WAIT_FOR("text('[data-testid=health-view]').includes('1 older problem came with your theme.')");
    WAIT_FOR("click(button('Came with your theme (1)', '[data-testid=health-view]'))");
    no_problems();
    shot("health");
  }

  // Shared: a save that fails once, then the link on the clipboard or offered
  // to copy; then published with the typed handle.
  void share_and_publish() {
    cli->clear_log();
    cli->clear_counts();
    // Once published, the loop's own theme is the live one.
    const json live = round == 1 ? kThemes[0] : store_theme(301, "aurora-coffee", "live");
    cli->answer("theme list", {{"themes", round == 1 ? kThemes
                                                     : json::array({live, store_theme(201, "Aurora"), kThemes[1]})}});
    cli->answer("theme push", {{"sequence", json::array({{{"exit", 1}, {"stderr", "Error: upload refused by the store\n"}},
                                                        {{"theme", store_theme(301, "aurora-coffee")}}})}});
    cli->answer("theme publish", json::object());
    WAIT_FOR("click(button('Quillmark AI & preview'))");
    ASSERT_TRUE(qmtest::spin_until([&] { return qmtest::preview_place(*s) == qmtest::preview_slot(*s); }))
        << qmtest::preview_place(*s);

    // Whatever an earlier share left on the clipboard goes first.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "nothing shared yet", -1);
    WAIT_FOR("click(button('Share preview'))");
    WAIT_FOR("dialog('Send to Shopify') && !button('Save & copy link', dialog('Send to Shopify'))?.disabled", 30000);
    WAIT_FOR("text(dialog('Send to Shopify')).includes('No new theme editor changes on “" + live["name"].get<std::string>() +
             "”')");
    // No preview while the dialog is open.
    EXPECT_TRUE(qmtest::spin_until([&] { return preview() == nullptr; })) << qmtest::preview_place(*s);
    shot("share");
    WAIT_FOR("click(button('Save & copy link', dialog('Send to Shopify')))");
    WAIT_FOR("dialog('Send to Shopify')?.querySelector('[role=alert]')", 30000);
    EXPECT_EQ(js("return /^Error: /.test(text(dialog('Send to Shopify').querySelector('[role=alert]')));"), "false");
    no_problems();
    shot("save-failed");
    WAIT_FOR("click(button('Save & copy link', dialog('Send to Shopify')))");

    const std::string link = std::string("https://") + kStore + "/?preview_theme_id=301";
    WAIT_FOR(std::string("text(dialog('Saved to your store')).includes('is on ") + kStore + " as an unpublished theme.')",
             30000);
    // The view waits under the result, out of sight.
    EXPECT_TRUE(qmtest::spin_until([&] { return qmtest::preview_place(*s) == "-10000,0 1x1"; }))
        << qmtest::preview_place(*s);
    // The link is on the clipboard when the result says so, and only then:
    // first as the push answered, then after a real click on the copy button.
    ASSERT_NO_FATAL_FAILURE(copied_only_if_on_clipboard(link, "Preview link copied", 1));
    if (js("return !!button('Copy preview link', dialog('Saved to your store'));") == "true") {
      qmtest::pointer_click(main(), ".deploy-result-actions > .btn-secondary");
      ASSERT_NO_FATAL_FAILURE(copied_only_if_on_clipboard(link, "Link copied", 2));
    }
    no_problems();
    shot("saved");

    WAIT_FOR("click(button('Publish it…', dialog('Saved to your store')))");
    WAIT_FOR("button('Publish to live store', dialog('Send to Shopify'))?.disabled === true");
    WAIT_FOR("fill(dialog('Send to Shopify').querySelector('input[type=text], input:not([type])'), 'aurora-coffee')");
    WAIT_FOR("button('Publish to live store', dialog('Send to Shopify'))?.disabled === false");
    shot("confirm");
    WAIT_FOR("click(button('Publish to live store', dialog('Send to Shopify')))");
    WAIT_FOR(std::string("text(dialog('Your theme is live!')).includes('is now what customers see on ") + kStore + ".')",
             30000);
    no_problems();
    shot("live");
    EXPECT_EQ(cli_calls("theme push").size(), 2u);
    EXPECT_EQ(cli_calls("theme publish"),
              std::vector<std::string>{json({"theme", "publish", "--force", "--no-color", "--theme", "301", "--store", kStore}).dump()});
    WAIT_FOR("click(button('Done', dialog('Your theme is live!')))");
    WAIT_FOR("!dialog('Your theme is live!')");
  }

  // Waits for the page's `nth` clipboard write of `link` to settle; then the
  // result shows `copied` with the link on the clipboard (read through GTK),
  // or shows the link uncopied and the clipboard does not hold it.
  void copied_only_if_on_clipboard(const std::string& link, const std::string& copied, int nth) {
    const std::string writes = "(window.__qmClipboard ?? []).filter((c) => c.text === " + json(link).dump() + ")";
    WAIT_FOR("!navigator.clipboard || " + writes + ".length >= " + std::to_string(nth));
    const bool written = js("return " + writes + ".at(-1)?.ok === true;") == "true";
    std::printf("[end-to-end] clipboard write %d of the link: %s\n", nth,
                written ? "done" : js("return " + writes + ".at(-1)?.error ?? 'no clipboard';").c_str());
    gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    const std::string on_clipboard = clip ? clip : "";
    g_free(clip);
    const std::string result = "text(dialog('Saved to your store'))";
    if (written) {
      WAIT_FOR(result + ".includes(" + json(copied).dump() + ") && button('Link copied', dialog('Saved to your store'))");
      EXPECT_EQ(on_clipboard, link);
    } else {
      EXPECT_EQ(js("return " + result + ".includes(" + json(copied).dump() + ");"), "false");
      EXPECT_EQ(js("return !!button('Copy preview link', dialog('Saved to your store'));"), "true");
      EXPECT_NE(on_clipboard, link);
    }
  }

  // Back to the list: the terminals end, the server with them, and the view closes.
  void leave() {
    WAIT_FOR("click(button('All projects'))");
    WAIT_FOR("screen() === 'store-list'");
    EXPECT_TRUE(qmtest::spin_until([&] { return preview() == nullptr; }));
    EXPECT_TRUE(qmtest::dev_port_free());
    EXPECT_TRUE(cli->all_ended());
  }

  void loop_from_the_workspace() {
    ++round;
    ASSERT_NO_FATAL_FAILURE(workspace());
    ASSERT_NO_FATAL_FAILURE(pick());
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_NO_FATAL_FAILURE(undo());
    ASSERT_NO_FATAL_FAILURE(health());
    ASSERT_NO_FATAL_FAILURE(share_and_publish());
    ASSERT_NO_FATAL_FAILURE(leave());
  }
};

TEST_F(EndToEnd, TheMerchantsLoopInTheWindowAtBothSizes) {
  ASSERT_TRUE(qmtest::dev_port_free()) << "something else serves 127.0.0.1:9292";
  h.run([&](shell::Shell& shell) {
    s = &shell;
    shell::register_preview(*qmtest::core().state, shell, preview::Timing{}, nullptr);
    ASSERT_NO_FATAL_FAILURE(at(1440, 900));
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(connect_store());
    ASSERT_NO_FATAL_FAILURE(set_up_theme());
    ASSERT_NO_FATAL_FAILURE(loop_from_the_workspace());

    ASSERT_NO_FATAL_FAILURE(at(1100, 700));
    shots = 0;
    WAIT_FOR("click(button('Open aurora-coffee'))");
    ASSERT_NO_FATAL_FAILURE(loop_from_the_workspace());
  });
}

}  // namespace
