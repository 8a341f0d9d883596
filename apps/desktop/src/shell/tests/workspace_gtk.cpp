// The workspace in the real window, over the fake development server that the
// fake `theme dev` serves on 127.0.0.1:9292: the store preview's native view
// lies exactly on the page's slot at both window sizes, and is parked while a
// modal (the account window) is open, then comes back. Leaves screenshots.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "app/setup.hpp"
#include "shell/preview_view_gtk.hpp"
#include "support/harness.hpp"
#include "workspace/projects.hpp"

namespace {

using namespace quillmark;
using qmtest::run_js;

class WorkspaceWindow : public ::testing::Test {
 protected:
  std::filesystem::path data = qmtest::temp_dir("workspace-data");
  qmtest::Harness h;
  shell::Shell* shell = nullptr;

  // A signed-in merchant with a ready runtime (the fake CLI) and one project
  // connected to a store.
  void SetUp() override {
    {
      std::ofstream secrets(data / "secrets.json");
      secrets << R"({"refresh_token":"kept-refresh-token","user_id":"usr_1"})";
    }
    std::filesystem::permissions(data / "secrets.json", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    auto cli = fakes::FakeCli::seed(data);
    cli.answer("theme dev", {{"serve", true}});
    auto folder = data / "aurora";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(projects::upsert(data / "projects.json",
                                 {"aurora", "aurora", folder.string(), std::string("aurora.myshopify.com"), 1})
                    .ok());
    h.hooks.on_ready = [this] {
      app::SetupShell setup;
      setup.shell = h.shell->native_side();
      setup.data_dir = [d = data] { return std::optional<std::filesystem::path>(d); };
      setup.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
      setup.login_path_task = [] {};
      return app::setup(*qmtest::core().state, *qmtest::core().context, std::move(setup));
    };
  }

  std::string page(const std::string& body) { return run_js(shell->main_view(), body).json; }
  std::string screen() { return page("return document.querySelector('.app')?.dataset.screen ?? null;"); }

  std::string slot() { return qmtest::preview_slot(*shell); }
  std::string view_place() { return qmtest::preview_place(*shell); }
  void resize(int width, int height) { qmtest::resize_page(*shell, width, height); }
  void screenshot(const std::string& name) {
    qmtest::wait_for_paint(shell->main_view());
    if (shell->preview_view()) qmtest::wait_for_paint(shell->preview_view());
    auto file = std::filesystem::path(QM_TEST_BINARY_DIR) / "screens" / ("workspace-gtk-" + name + ".png");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(qmtest::save_window_png(shell->main_window(), file));
  }
};

TEST_F(WorkspaceWindow, ThePreviewLiesOnItsSlotAndParksUnderTheAccountWindow) {
  // An earlier test's killed server may still be letting the port go.
  ASSERT_TRUE(qmtest::dev_port_free()) << "something else serves 127.0.0.1:9292";
  h.run([&](shell::Shell& s) {
    shell = &s;
    shell::register_preview(*qmtest::core().state, s, preview::Timing{}, nullptr);
    ASSERT_TRUE(qmtest::spin_until([&] { return screen() == "\"store-list\""; })) << screen();
    page("document.querySelector('[aria-label=\"Open aurora\"]').click(); return 1;");
    ASSERT_TRUE(qmtest::spin_until([&] { return screen() == "\"workspace\""; })) << screen();
    // theme dev reports the server ready; the page opens the view over the slot.
    ASSERT_TRUE(qmtest::spin_until([&] {
      WebKitWebView* v = s.preview_view();
      return v && !webkit_web_view_is_loading(v);
    })) << "no preview: " << page("return document.querySelector('.workspace')?.innerText ?? '';");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(s.preview_view())), "http://127.0.0.1:9292/");

    for (auto [width, height] : {std::pair{1440, 900}, std::pair{1100, 700}}) {
      ASSERT_NO_FATAL_FAILURE(resize(width, height));
      EXPECT_TRUE(qmtest::spin_until([&] { return slot() != "none" && view_place() == slot(); }))
          << width << ": view " << view_place() << ", slot " << slot();
      // Desktop mode: the page is laid out 1,280 wide and zoomed to fit.
      auto box = s.preview_bounds();
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(s.preview_view()), std::min(1.0, box.width / 1280.0));
      screenshot(std::to_string(width));
    }

    // The account window is a modal: while it is open no pixel of the view
    // is in the window; closed, the view is back on the slot.
    const std::string on_slot = slot();
    page("window.dispatchEvent(new CustomEvent('quillmark:open-account', {detail: null})); return 1;");
    ASSERT_TRUE(qmtest::spin_until([&] { return view_place() == "-10000,0 1x1"; })) << view_place();
    EXPECT_NE(s.preview_view(), nullptr);  // parked, not closed
    screenshot("account-window");
    page("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return 1;");
    EXPECT_TRUE(qmtest::spin_until([&] { return view_place() == on_slot; })) << view_place();

    // Back to the list: the terminals end (the server with them) and the view closes.
    page("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'All projects').click();"
         "return 1;");
    EXPECT_TRUE(qmtest::spin_until([&] { return s.preview_view() == nullptr; }));
    EXPECT_TRUE(qmtest::dev_port_free());
  });
}

}  // namespace
