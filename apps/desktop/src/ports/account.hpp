#pragma once
// The shell's side of the account: what the account commands, the deep links
// and the restore of the session need of the desktop shell.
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
