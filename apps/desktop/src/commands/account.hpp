#pragma once
// The account commands of the interface: sign_in, sign_out, account_status,
// account_code_start, account_code_verify, account_export, account_delete,
// open_portal. Their bodies are the client library's; this module reads the
// arguments, finds the shared account and the shell's side, and answers.
#include <memory>

#include "client/events.hpp"

namespace quillmark::commands::account {

// What the account commands need of the desktop shell (events to the pages,
// the URL opener, showing a file in its folder, the main window). The set-up
// hook registers it beside the account.
struct AccountSeam {
  static constexpr const char* kStateName = "commands::account::AccountSeam";
  std::shared_ptr<client::AccountShell> shell;
};

// The side used while no shell has registered its own (a headless run): events
// go nowhere and the opener reports that it is missing.
std::shared_ptr<client::AccountShell> no_shell();

}  // namespace quillmark::commands::account
