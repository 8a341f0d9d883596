// The update commands: update_check asks the update service for a newer build
// and keeps what it found in updater::PendingUpdate; update_install downloads
// that build with progress on its channel, checks its signature, swaps it in
// for the program's folder, ends every terminal and restarts.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "client/account.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "pty/pty_manager.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/pending_update.hpp"
#include "updater/pubkey.hpp"
#include "updater/settings.hpp"

namespace quillmark::updater {
namespace {

namespace stdfs = std::filesystem;

const UpdaterSettings& settings_of(const dispatch::Invocation& inv) {
  // Never destroyed: a command may still run on a worker while the process exits.
  static const UpdaterSettings& defaults = *new UpdaterSettings();
  const auto* s = inv.state.try_get<UpdaterSettings>();
  return s ? *s : defaults;
}

// The platform client of the signed-in account (its base URL and CA file), or
// the compiled-in one before the account exists.
const client::ApiClient& api_of(const dispatch::Invocation& inv) {
  if (const auto* account = inv.state.try_get<account::Account>()) return account->api();
  static const client::ApiClient& standard = *new client::ApiClient(client::ApiClient::standard());
  return standard;
}

dispatch::Reply update_check(dispatch::Invocation& inv) {
  auto& pending = inv.state.get<PendingUpdate>();
  if (configured_pubkey(inv.context).empty()) {
    *pending.update.lock() = std::nullopt;
    return json::OrderedJson();
  }
  const client::ApiClient& api = api_of(inv);
  auto endpoint = check_endpoint(api.base());
  if (!endpoint) return err(fmt::format("bad update endpoint: {}", endpoint.error()));
  CheckRequest request{*endpoint, inv.context.identity.version, settings_of(inv).timeout};
  auto found = check(api.http(), request);
  if (!found) return err(found.error());
  json::OrderedJson answer = *found ? update_info(**found) : json::OrderedJson();
  *pending.update.lock() = std::move(found).value();
  return answer;
}

Status install(dispatch::Invocation& inv, const Update& update) {
  const UpdaterSettings& settings = settings_of(inv);
  auto channel = inv.args.channel("onEvent");
  ProgressReporter progress([&](const json::OrderedJson& message) {
    // A message that cannot be delivered is dropped; the install goes on.
    if (channel) (void)channel->post(message);
  });

  auto key = minisign::parse_public_key_base64(configured_pubkey(inv.context));
  if (!key) return err(key.error());

  Result<ProgramLocation> location = settings.program ? Result<ProgramLocation>(*settings.program) : running_program();
  if (!location) return err(location.error());
  if (auto s = check_replaceable(*location); !s) return s;
  // What an install cut short by a crash left behind goes first.
  remove_stale_work_folders(*location);
  auto work = make_work_folder(*location);
  if (!work) return err(work.error());
  // Removed whatever happens.
  WorkFolder cleanup = std::move(work).value();

  const stdfs::path package = cleanup.path() / "package.tar.gz";
  DownloadSettings limits{update.timeout, settings.part_size, settings.max_package};
  auto downloaded = download(api_of(inv).http(), update, package, limits,
                             [&](std::size_t length, std::optional<std::uint64_t> total) { progress.part(length, total); });
  if (!downloaded) return err(downloaded.error());
  progress.complete();

  auto signature = minisign::parse_signature_base64(update.signature);
  if (!signature) return err(signature.error());
  minisign::Expectation expect{update.version, inv.context.updater.require_signed_version};
  if (auto s = minisign::verify(*key, *signature, downloaded->hash, expect); !s) return s;

  const stdfs::path unpacked = cleanup.path() / "program";
  if (auto s = unpack(package, unpacked, *location); !s) return s;
  if (auto s = swap_in(unpacked, *location); !s) return s;
  // The old program folder is now in the working folder: remove it before
  // the restart, which leaves nothing behind to clean up.
  cleanup.remove();

  if (auto* ptys = inv.state.try_get<pty::PtyManager>()) ptys->kill_all();
  std::vector<std::string> argv = own_argv();
  stdfs::path program = location->program_path();
  if (argv.empty()) argv.push_back(program.string());
  argv[0] = program.string();
  if (settings.restart) return settings.restart(program, argv);
  return exec_program(program, argv);
}

dispatch::Reply update_install(dispatch::Invocation& inv) {
  std::optional<Update> update = std::exchange(*inv.state.get<PendingUpdate>().update.lock(), std::nullopt);
  if (!update) return err("No update to install — check again.");
  // The update taken out is never put back: after a failure a new check must come first.
  if (auto s = install(inv, *update); !s) return err(s.error());
  return json::OrderedJson();
}

}  // namespace
}  // namespace quillmark::updater

QM_COMMAND_MODULE(updater) {
  registry.add("update_check", quillmark::updater::update_check);
  registry.add("update_install", quillmark::updater::update_install);
}
