// The account commands of the interface: sign_in, sign_out, account_status,
// account_code_start, account_code_verify, account_export, account_delete,
// open_portal. Their bodies are the client library's; this module reads the
// arguments, finds the shared account and the shell's side, and answers.
#include "ports/account.hpp"

#include "client/account.hpp"
#include "client/account_commands.hpp"
#include "client/sign_in.hpp"
#include "dispatch/dispatcher.hpp"
#include "secrets/file_secrets.hpp"

namespace quillmark::commands::account {
namespace {

using quillmark::account::Account;

client::AccountShell& shell_of(dispatch::Invocation& inv) {
  static const std::shared_ptr<client::AccountShell> none = no_shell();
  auto* seam = inv.state.try_get<AccountSeam>();
  return seam && seam->shell ? *seam->shell : *none;
}

Account& account_of(dispatch::Invocation& inv) { return inv.state.get<Account>(); }

dispatch::Reply status_reply(const Result<quillmark::account::AccountStatus>& r) {
  if (!r) return err(r.error());
  return r->to_json();
}

dispatch::Reply null_or_error(const Status& s) {
  if (!s) return err(s.error());
  return json::OrderedJson();
}

}  // namespace

}  // namespace quillmark::commands::account

QM_COMMAND_MODULE(account) {
  using namespace quillmark;
  using namespace quillmark::commands::account;
  namespace acct = quillmark::account;

  registry.add("account_status", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return account_of(inv).status().to_json();
  });
  // Signing out also removes any copy of the secrets that a save stopped in an
  // earlier run left beside the store.
  registry.add("sign_out", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto status = acct::sign_out_command(account_of(inv), shell_of(inv));
    secrets::remove_stale_temporaries();
    return status.to_json();
  });
  registry.add("sign_in", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return null_or_error(acct::sign_in(account_of(inv), shell_of(inv)));
  });
  registry.add("open_portal", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return null_or_error(acct::open_portal(account_of(inv), shell_of(inv)));
  });
  registry.add("account_code_start", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto challenge = acct::code_start(account_of(inv), inv.args.text("email"));
    if (!challenge) return err(challenge.error());
    return json::OrderedJson(challenge.value());
  });
  registry.add("account_code_verify", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return status_reply(acct::code_verify(account_of(inv), shell_of(inv), inv.args.text("challengeId"),
                                          inv.args.text("code")));
  });
  registry.add("account_export", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto path = acct::account_export(account_of(inv), shell_of(inv), acct::downloads_folder());
    if (!path) return err(path.error());
    return json::OrderedJson(path.value());
  });
  registry.add("account_delete", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto status = acct::account_delete(account_of(inv), shell_of(inv), inv.args.text("confirm"));
    if (status) secrets::remove_stale_temporaries();
    return status_reply(status);
  });
}
