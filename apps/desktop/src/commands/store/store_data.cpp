// store_data_connect and store_data_status: the store CLI's own sign-in that
// lets the agent read store data with six read scopes, and whether the CLI
// already holds such a grant for a store and for whom. The application keeps
// nothing: the grant lives in the CLI's store of sign-ins.
//
// While the sign-in waits, the CLI prints the page to approve the grant (and
// its local callback) on standard error; the watcher opens those links in the
// merchant's browser, and only those: a link is opened when it reads back
// exactly as written, names no user and points at the store's authorize page
// or a callback on 127.0.0.1. What the CLI prints reaches no screen, so each
// such link also goes to the pages at once as "store-data:link" ({store,
// url}): the store-data card shows it with a "Copy link" button, for a
// browser that did not open or a page that was closed.
//
// The CLI runs block their worker; the bodies already run as tasks.
#include "commands/store/store_data.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>

#include "agent/tools/store_data.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "client/events.hpp"
#include "commands/deploy/deploy.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/account.hpp"
#include "ports/shell_port.hpp"
#include "protocol/guarded.hpp"
#include "shopify/cli.hpp"
#include "shopify/store_domain.hpp"

namespace quillmark::commands::store_data {

namespace stdfs = std::filesystem;
namespace shop = ::quillmark::deploy;
using dispatch::Invocation;
using dispatch::Reply;

namespace {

// The read scopes the agent's store-data tool needs, as the CLI takes them.
constexpr std::string_view kScopes =
    "read_products,read_content,read_online_store_navigation,read_metaobjects,read_files,read_orders";
constexpr const char* kTooLong = "Shopify didn't hear back in time. Try connecting again.";
constexpr const char* kNotFinished = "Connecting store data didn't finish. Try again.";
constexpr std::string_view kAuthorizePath = "/admin/oauth/authorize";
constexpr std::string_view kCallbackHost = "127.0.0.1";
constexpr std::string_view kCallbackPath = "/auth/";
constexpr std::string_view kLinkEvent = "store-data:link";

json::OrderedJson status(bool connected, const std::optional<std::string>& by) {
  json::OrderedJson out = json::OrderedJson::object();
  out["connected"] = connected;
  out["by"] = by ? json::OrderedJson(*by) : json::OrderedJson();
  return out;
}

// "associatedUser"."email" of an object, when a string.
std::optional<std::string> user_email(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto user = value.find("associatedUser");
  if (user == value.end() || !user->is_object()) return std::nullopt;
  auto email = user->find("email");
  if (email == user->end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

// A word the CLI printed that the browser may be given as it stands.
bool is_sign_in_link(std::string_view word, std::string_view domain) {
  auto url = url::parse(word);
  if (!url || url->href() != word || url->has_credentials() || !url->host) return false;
  if (url->scheme == "https") return *url->host == domain && url->path == kAuthorizePath;
  if (url->scheme == "http") return *url->host == kCallbackHost && url->path.starts_with(kCallbackPath);
  return false;
}

// Reads the sign-in's standard error as it arrives: collects it line by line
// (each line without "\n" and a "\r" before it, followed by one line feed),
// tells the pages of every sign-in link in it and opens the link.
class SignInWatcher {
 public:
  SignInWatcher(std::shared_ptr<app::ShellPort> port, std::shared_ptr<client::EventEmitter> pages, std::string domain)
      : port_(std::move(port)), pages_(std::move(pages)), domain_(std::move(domain)) {}

  void feed(std::string_view chunk) {
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      line(std::string_view(pending_).substr(start, nl - start));
    pending_.erase(0, start);
  }
  // The end of the stream: a last line without "\n" counts too.
  void finish() {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
  }
  const std::string& collected() const { return collected_; }

 private:
  void line(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string text = text::sanitize_utf8(raw);
    collected_ += text;
    collected_ += '\n';
    // Words: the pieces between white space and double quotes.
    std::size_t word_start = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t at = i;
      const std::int32_t c = text::next_char(text, i);
      if (c == '"' || text::is_white_space(c)) {
        consider(std::string_view(text).substr(word_start, at - word_start));
        word_start = i;
      }
    }
    consider(std::string_view(text).substr(word_start));
  }
  void consider(std::string_view word) {
    if (word.empty() || !is_sign_in_link(word, domain_)) return;
    if (pages_) {
      json::OrderedJson payload = json::OrderedJson::object();
      payload["store"] = domain_;
      payload["url"] = std::string(word);
      pages_->emit(kLinkEvent, payload);
    }
    (void)port_->open_url(std::string(word));  // a browser that does not open leaves the merchant the card's link
  }

  std::shared_ptr<app::ShellPort> port_;
  std::shared_ptr<client::EventEmitter> pages_;
  std::string domain_;
  std::string pending_;
  std::string collected_;
};

Reply run_connect(const app::AppState& state, const std::string& store) {
  const auto& settings = deploy::settings_of(state);
  auto folder = deploy::temp_root_of(settings);
  if (!folder) return err(folder.error());
  process::Spec spec = runtime::cli_command("shopify", deploy::search_of(settings));
  std::erase_if(spec.env, [](const auto& var) { return var.first == "CI"; });
  spec.argv.insert(spec.argv.end(), {"store", "auth", "--store", store, "--scopes", std::string(kScopes), "--json"});
  spec.cwd = folder->string();
  spec.timeout = settings.store_auth_limit;
  std::shared_ptr<client::EventEmitter> pages;
  if (const auto* seam = state.try_get<commands::account::AccountSeam>()) pages = seam->shell;
  SignInWatcher watcher(app::shell_port(state), std::move(pages), store);
  spec.on_stderr = [&watcher](std::string_view chunk) { watcher.feed(chunk); };
  // At the limit the CLI's whole group is ended, which closes standard error too.
  auto outcome = process::run(spec);
  if (!outcome) return err(shop::system_text(outcome.error()));
  if (outcome->timed_out) return err(kTooLong);
  watcher.finish();

  const auto out_values = ::quillmark::store_data::json_lines(text::sanitize_utf8(outcome->out));
  auto message = ::quillmark::store_data::first_error(out_values);
  if (!message) message = ::quillmark::store_data::first_error(::quillmark::store_data::json_lines(watcher.collected()));
  if (message) return err(*message);
  if (!outcome->success()) return err(kNotFinished);
  std::optional<std::string> by;
  for (const auto& value : out_values)
    if ((by = user_email(value))) break;
  return status(true, by);
}

// The connects running, by store: a second connect for the same store joins
// the first (two sign-ins would each open the browser and wait on a callback).
Guarded<std::map<std::string, std::shared_future<Reply>>>& running_connects() {
  static auto* running = new Guarded<std::map<std::string, std::shared_future<Reply>>>();  // workers may outlive exit
  return *running;
}

std::atomic<std::uint64_t> joins{0};

Reply connect(Invocation& inv) {
  auto store = shopify::normalize_store_domain(inv.args.text("store"));
  if (!store) return err(store.error().text());
  std::promise<Reply> promise;
  std::optional<std::shared_future<Reply>> joined;
  running_connects().with([&](auto& running) {
    auto it = running.find(*store);
    if (it != running.end()) {
      joined = it->second;
      joins.fetch_add(1);
    } else {
      running.emplace(*store, promise.get_future().share());
    }
  });
  if (joined) return joined->get();

  struct Leave {
    const std::string& store;
    ~Leave() {
      running_connects().with([&](auto& running) { running.erase(store); });
    }
  } leave{*store};
  try {
    Reply reply = run_connect(inv.state, *store);
    promise.set_value(reply);
    return reply;
  } catch (...) {
    promise.set_exception(std::current_exception());  // the joined calls fail as this one does
    throw;
  }
}

Reply status_of(Invocation& inv) {
  auto store = shopify::normalize_store_domain(inv.args.text("store"));
  if (!store) return err(store.error().text());
  const auto& settings = deploy::settings_of(inv.state);
  auto folder = deploy::temp_root_of(settings);
  if (!folder) return err(folder.error());
  auto run = shop::run_cli(shop::StoreAccess{*store, std::nullopt}, {"store", "auth", "list", "--json"}, *folder,
                           settings.store_auth_list_limit, nullptr, deploy::search_of(settings));
  if (!run) return err(deploy::store_cli_error(run.error()));
  // The exit status plays no part: what the CLI printed decides.
  const json::Json listing = json::Json::parse(run->stdout_text, nullptr, false);
  if (!listing.is_object()) return status(false, std::nullopt);
  auto sessions = listing.find("sessions");
  if (sessions == listing.end() || !sessions->is_array()) return status(false, std::nullopt);
  for (const auto& session : *sessions) {
    if (!session.is_object()) continue;
    auto owner = session.find("store");
    if (owner == session.end() || !owner->is_string() || owner->get_ref<const std::string&>() != *store) continue;
    std::vector<std::string_view> granted;
    auto scopes = session.find("scopes");
    if (scopes != session.end() && scopes->is_array())
      for (const auto& scope : *scopes)
        if (scope.is_string()) granted.push_back(scope.get_ref<const std::string&>());
    bool all = true;
    for (auto wanted : text::split(kScopes, ','))
      all = all && std::find(granted.begin(), granted.end(), wanted) != granted.end();
    return status(all, user_email(session));
  }
  return status(false, std::nullopt);
}

}  // namespace

std::uint64_t connects_joined() { return joins.load(); }

}  // namespace quillmark::commands::store_data

QM_COMMAND_MODULE(store_data) {
  using namespace quillmark::commands::store_data;
  registry.add("store_data_connect", connect);
  registry.add("store_data_status", status_of);
}
