#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../../../libs/base/tests/support/hostile_urls.hpp"
#include "base/url.hpp"
#include "context/context.hpp"
#include "dispatch/table.hpp"

using namespace quillmark;

namespace {
const context::Context& ctx() {
  static const context::Context c = [] {
    auto r = context::generate_context();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return *r;
  }();
  return c;
}
}  // namespace

TEST(Context, IdentityAndMainWindow) {
  const auto& c = ctx();
  EXPECT_EQ(c.identity.product_name, "Quillmark");
  EXPECT_EQ(c.identity.version, "0.1.26");
  EXPECT_EQ(c.identity.identifier, "app.quillmark.desktop");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->page, "/index.html");
  EXPECT_EQ(w->title, "Quillmark");
  EXPECT_EQ(std::tie(w->width, w->height, w->min_width, w->min_height), std::make_tuple(1440, 900, 1100, 700));
  EXPECT_TRUE(w->centered && w->hidden_title && w->overlay_title_bar);
  EXPECT_FALSE(w->native_drag_drop);
  EXPECT_EQ(std::make_tuple(w->background.r, w->background.g, w->background.b, w->background.a),
            std::make_tuple(10, 10, 12, 255));
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"quillmark"});
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_TRUE(c.updater.require_signed_version);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(Context, ContentSecurityPolicy) {
  const std::string base =
      "base-uri 'none'; connect-src ipc: http://ipc.localhost; default-src 'self'; font-src 'self'; "
      "form-action 'none'; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; script-src 'self'; "
      "style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(ctx().csp_string(), base);

  // A page's policy adds the asset set's hash sources to script-src and nothing else.
  std::string expected_script = "script-src 'self'";
  for (auto h : assets::script_hashes()) expected_script += " " + std::string(h);
  for (auto h : assets::hashes_for_page("/index.html")) expected_script += " " + std::string(h);
  std::string page = ctx().csp_for_page("/index.html");
  std::string want = base;
  want.replace(want.find("script-src 'self'"), std::string("script-src 'self'").size(), expected_script);
  EXPECT_EQ(page, want);

  // A test host carrying commands over a loopback WebSocket adds its address.
  context::Options o;
  o.extra_connect_src = {"ws://127.0.0.1:47123"};
  auto test_ctx = context::generate_context(o);
  ASSERT_TRUE(test_ctx);
  EXPECT_NE(test_ctx->csp_string().find("connect-src ipc: http://ipc.localhost ws://127.0.0.1:47123; default-src"),
            std::string::npos);
}

TEST(Permissions, OwnSetHasAllowAndDenyForSeventyThreeCommands) {
  const auto& c = ctx();
  ASSERT_EQ(c.acl_commands.size(), 73u);
  EXPECT_TRUE(std::is_sorted(c.acl_commands.begin(), c.acl_commands.end()));
  ASSERT_EQ(c.permissions.size(), 146u);
  std::set<std::string> ids;
  for (const auto& p : c.permissions) ids.insert(p.identifier);
  EXPECT_EQ(ids.size(), 146u);
  for (auto id : {"allow-store-data-connect", "deny-store-data-connect", "allow-preview-reveal",
                  "allow-section-template-add", "deny-inspector-select", "allow-app-info"}) {
    EXPECT_TRUE(ids.count(id)) << id;
  }
  // Every routed command is in the set; the two extra names have no table entry.
  for (const auto& cmd : dispatch::command_table()) {
    EXPECT_TRUE(std::binary_search(c.acl_commands.begin(), c.acl_commands.end(), std::string(cmd.name))) << cmd.name;
  }
  ASSERT_EQ(c.capabilities.size(), 2u);
  EXPECT_EQ(c.capabilities[0].name, "main");
  EXPECT_EQ(c.capabilities[1].name, "preview");
  EXPECT_EQ(c.capabilities[0].grants.size(), 71u + std::size(context::kShellCommands));
  EXPECT_EQ(c.capabilities[1].grants, (std::vector<std::string>{"allow-inspector-cancel", "allow-inspector-select"}));
  for (const auto& cap : c.capabilities) {
    for (const auto& g : cap.grants) EXPECT_NE(g.rfind("deny-", 0), 0u) << g;
  }
}

TEST(Permissions, AllowedByViewAndOrigin) {
  const auto& c = ctx();
  const std::string app = "app://localhost/index.html";
  struct Case {
    std::string command, view, origin;
    bool allowed;
  };
  const Case cases[] = {
      {"agent_send", "main", app, true},
      {"app_info", "main", "app://localhost", true},
      {"preview_reveal", "main", app, true},  // allowed, then unknown to the dispatcher
      {"plugin:window|start_dragging", "main", app, true},
      {"plugin:event|listen", "main", app, true},
      {"plugin:window|set_size", "main", app, false},
      {"inspector_select", "main", app, false},
      {"inspector_cancel", "main", app, false},
      {"agent_send", "preview", app, false},
      {"agent_send", "preview", "http://127.0.0.1:9292/", false},
      {"inspector_cancel", "preview", "http://127.0.0.1:9292/", true},
      {"inspector_cancel", "preview", "http://127.0.0.1:9292/products/x?variant=1", true},
      {"inspector_select", "preview", "http://127.0.0.1:9292/", true},
      {"inspector_cancel", "preview", app, true},
      {"inspector_cancel", "preview", "http://127.0.0.1:9293/", false},
      {"inspector_cancel", "preview", "https://127.0.0.1:9292/", false},
      {"inspector_cancel", "preview", "http://127.0.0.1:9292@evil.example/", false},
      {"inspector_cancel", "preview", "http://evil.example/?http://127.0.0.1:9292/", false},
      {"inspector_cancel", "preview", "https://my-store.myshopify.com/", false},
      {"agent_send", "main", "http://127.0.0.1:9292/", false},
      {"agent_send", "main", "https://evil.example/", false},
      {"agent_send", "main", "", false},
      {"agent_send", "other", app, false},
      {"allow-agent-send", "main", app, false},
      {"no_such_command", "main", app, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.allowed(k.command, k.view, k.origin), k.allowed) << k.command << " " << k.view << " " << k.origin;
  }

  context::Options o;
  o.extra_app_origins = {"http://127.0.0.1:47123"};
  auto test_ctx = context::generate_context(o);
  ASSERT_TRUE(test_ctx);
  EXPECT_TRUE(test_ctx->allowed("agent_send", "main", "http://127.0.0.1:47123/index.html"));
  EXPECT_FALSE(ctx().allowed("agent_send", "main", "http://127.0.0.1:47123/index.html"));
}

TEST(Permissions, KebabAndOrigins) {
  EXPECT_EQ(context::kebab("store_data_connect"), "store-data-connect");
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"app://localhost/index.html", "app://localhost"},
      {"HTTP://127.0.0.1:9292/x", "http://127.0.0.1:9292"},
      {"http://Example.com:80/", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"http://user@example.com/", std::nullopt},
      {"about:blank", std::nullopt},
      {"/index.html", std::nullopt},
      {"http://example.com:80x/", std::nullopt},
      {"http:///x", "http://x"},
  };
  for (const auto& k : cases) EXPECT_EQ(context::origin_of(k.url), k.origin) << k.url;
}

TEST(Permissions, OriginsOfHostileAddressesAreTheUrlReaders) {
  for (const auto& row : fixtures::kHostileUrls) {
    if (row.base) continue;
    auto parsed = url::parse(row.text);
    bool credentials = parsed && parsed->has_credentials();
    std::optional<std::string> expected;
    if (row.origin && !credentials) expected = row.origin;
    EXPECT_EQ(context::origin_of(row.text), expected) << row.text;
  }
}
