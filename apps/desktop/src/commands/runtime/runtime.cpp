// runtime_status: whether the application's own Node.js and store CLI are
// installed, and their versions; runtime_install: installs them, with progress
// on its channel; env_check: where Node.js and the CLI are found and which
// versions run.
#include "dispatch/dispatcher.hpp"
#include "protocol/cells.hpp"
#include "shopify/runtime_install.hpp"
#include "shopify/runtime_ready.hpp"
#include "shopify/toolchain.hpp"

namespace {

using namespace quillmark;

const runtime::RuntimeSettings& settings_of(const dispatch::Invocation& inv) {
  // Never destroyed: a command may still run on a worker while the process exits.
  static const runtime::RuntimeSettings& defaults = *new runtime::RuntimeSettings();
  const auto* s = inv.state.try_get<runtime::RuntimeSettings>();
  return s ? *s : defaults;
}

}  // namespace

QM_COMMAND_MODULE(runtime) {
  using namespace quillmark;
  registry.add("runtime_status", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const auto& settings = settings_of(inv);
    const auto* root = settings.root ? &*settings.root : runtime::ROOT.get();
    json::OrderedJson status = json::OrderedJson::object();
    status["ready"] = root != nullptr && runtime::is_ready(*root);
    status["supported"] = runtime::supported(settings);
    status["nodeVersion"] = std::string(runtime::NODE_VERSION);
    status["shopifyCliVersion"] = std::string(runtime::CLI_VERSION);
    return status;
  });
  registry.add("runtime_install", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto channel = inv.args.channel("onEvent");
    auto done = runtime::install(settings_of(inv), [&](const json::OrderedJson& message) {
      return channel && channel->post(message);
    });
    if (!done) return err(done.error());
    return json::OrderedJson();
  });
  registry.add("env_check", [](dispatch::Invocation& inv) -> dispatch::Reply {
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& status : toolchain::env_check(settings_of(inv).tool_check_limit)) list.push_back(status.to_json());
    return list;
  });
}
