// The interface's first screen in the real window: a merchant who has never
// signed in sees the sign-in page, drawn in its own fonts from the asset
// scheme, under the page's policy. Leaves a screenshot for a person to look at.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "app/setup.hpp"
#include "support/harness.hpp"

namespace {

using namespace quillmark;
using qmtest::run_js;

constexpr const char* kWatch = qmtest::kWatchProblems;

TEST(ShellSignIn, ANewMerchantSeesTheSignInPageInItsOwnFonts) {
  qmtest::Harness h;
  // The program's set-up hook, over a data folder of its own: nobody has signed in here.
  auto data = qmtest::temp_dir("sign-in");
  h.hooks.on_ready = [&h, data] {
    app::SetupShell setup;
    setup.shell = h.shell->native_side();
    setup.data_dir = [data] { return std::optional<std::filesystem::path>(data); };
    setup.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
    setup.login_path_task = [] {};
    return app::setup(*qmtest::core().state, *qmtest::core().context, std::move(setup));
  };
  h.options.extra_main_script = kWatch;
  std::vector<std::string> missing;
  h.options.on_missing_asset = [&](const std::string& p) { missing.push_back(p); };
  h.run([&](shell::Shell& s) {
    WebKitWebView* view = s.main_view();
    ASSERT_TRUE(qmtest::spin_until([&] {
      return run_js(view, "return !!document.querySelector('[data-testid=sign-in]');").json == "true";
    }));
    auto texts = run_js(view,
                        "return [document.querySelector('.signin-card h2')?.textContent,"
                        " document.querySelector('.app')?.dataset.platform,"
                        " document.activeElement?.getAttribute('autocomplete'),"
                        " [...document.querySelectorAll('.titlebar .window-buttons button')].map((b) => b.ariaLabel)];");
    EXPECT_EQ(texts.json, R"(["Sign in to Quillmark","linux","email",["Minimize","Maximize","Close"]])");

    // Every family loads from the program's own assets.
    auto fonts = run_js(view,
                        "await document.fonts.ready;"
                        "const loaded = async (f) => (await document.fonts.load(f)).length;"
                        "return [await loaded(\"600 28px 'Geist Sans'\"), await loaded(\"24px 'Geist Mono'\"),"
                        " await loaded(\"italic 22px 'Instrument Serif'\"), document.fonts.check(\"14px 'Geist Sans'\")];");
    EXPECT_EQ(fonts.json, "[1,1,1,true]") << fonts.error;
    EXPECT_EQ(run_js(view, "return window.__qmViolations;").json, "[]");
    EXPECT_TRUE(missing.empty()) << missing.front();

    qmtest::wait_for_paint(view);
    auto shot = std::filesystem::path(QM_TEST_BINARY_DIR) / "screens" / "sign-in-gtk.png";
    std::filesystem::create_directories(shot.parent_path());
    ASSERT_TRUE(qmtest::save_window_png(s.main_window(), shot));
    EXPECT_GT(std::filesystem::file_size(shot), 10'000u);
  });
}

TEST(ShellSignIn, TheFirstScreenDoesNotWaitForTheLoginShell) {
  // A login shell whose profile never finishes: its capture hangs (up to a
  // minute here, so a start-up that waited for it would show its screen only
  // once the capture had ended).
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  qmtest::Harness h;
  auto data = qmtest::temp_dir("sign-in-hang");
  h.hooks.on_ready = [&h, data, gate, started, finished] {
    app::SetupShell setup;
    setup.shell = h.shell->native_side();
    setup.data_dir = [data] { return std::optional<std::filesystem::path>(data); };
    setup.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
    setup.login_path_task = [gate, started, finished] {
      *started = true;
      gate.wait_for(std::chrono::seconds(60));
      *finished = true;
    };
    return app::setup(*qmtest::core().state, *qmtest::core().context, std::move(setup));
  };
  h.run([&](shell::Shell& s) {
    ASSERT_TRUE(qmtest::spin_until([&] {
      return run_js(s.main_view(), "return document.querySelector('.app')?.dataset.screen ?? null;").json ==
             "\"sign-in\"";
    }));
    EXPECT_TRUE(*started);
    EXPECT_FALSE(*finished);
  });
  release.set_value();
}

}  // namespace
