/*
 * Routes deep links to the browser sign-in. on_new_url and on_urls check a whole batch before any
 * link is handled. on_url logs each link and hands it to a task. complete runs
 * account::complete_sign_in with the account and seam held by shared pointers; without them, or
 * without the seam's shell, the link is dropped with a log line.
 */
#include "app/deep_link.hpp"

#include <cstdio>

#include "base/executor.hpp"
#include "base/json.hpp"
#include "base/url.hpp"
#include "client/account.hpp"
#include "client/sign_in.hpp"
#include "ports/account.hpp"

namespace quillmark::deep_link {
namespace {

void line(const std::string& text) {
  std::string l = text + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
}

// Without a spawn function the task goes to the global executor; start never waits for it.
void start(const Spawn& spawn, std::function<void()> task) {
  if (spawn) {
    spawn(std::move(task));
  } else {
    Executor::global().spawn(std::move(task));
  }
}

void complete(const std::shared_ptr<account::Account>& account,
              const std::shared_ptr<commands::account::AccountSeam>& seam, std::string_view link) {
  // The set-up hook registers the account and seam, so a link that arrives before it only writes
  // this line.
  if (!account || !seam || !seam->shell) {
    line("[deep-link] sign-in not completed: the app isn't ready yet");
    return;
  }
  (void)account::complete_sign_in(*account, *seam->shell, link);
}

}  // namespace

void on_url(app::AppState& state, std::string_view link, const Spawn& spawn) {
  // The query, and with it the code, never reaches the log.
  line("[deep-link] received " + account::link_log_text(link));
  // The task holds what it uses: it may still be running while the process
  // exits and the shared state goes.
  start(spawn, [account = state.shared<account::Account>(), seam = state.shared<commands::account::AccountSeam>(),
                text = std::string(link)] { complete(account, seam, text); });
}

void on_urls(app::AppState& state, const std::vector<std::string>& links, const Spawn& spawn) {
  // All or nothing: one link that does not parse drops the whole list before any task starts.
  for (const auto& link : links)
    if (!url::parse(link)) return;
  for (const auto& link : links) on_url(state, link, spawn);
}

void on_new_url(app::AppState& state, std::string_view payload, const Spawn& spawn) {
  auto parsed = json::parse_strict(payload);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> links;
  for (const auto& element : parsed.value()) {
    // A non-text element drops the whole payload, including the links already collected.
    if (!element.is_string()) return;
    links.push_back(element.get<std::string>());
  }
  on_urls(state, links, spawn);
}

void complete_sign_in(app::AppState& state, std::string_view link) {
  complete(state.shared<account::Account>(), state.shared<commands::account::AccountSeam>(), link);
}

}  // namespace quillmark::deep_link
