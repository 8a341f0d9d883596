// runtime_status: whether the application's own Node.js and store CLI are
// installed, and their versions.
#include "dispatch/dispatcher.hpp"
#include "protocol/cells.hpp"
#include "shopify/runtime_ready.hpp"

QM_COMMAND_MODULE(runtime) {
  using namespace quillmark;
  registry.add("runtime_status", [](dispatch::Invocation&) -> dispatch::Reply {
    const auto* root = runtime::ROOT.get();
    json::OrderedJson status = json::OrderedJson::object();
    status["ready"] = root != nullptr && runtime::is_ready(*root);
    status["supported"] = true;
    status["nodeVersion"] = std::string(runtime::NODE_VERSION);
    status["shopifyCliVersion"] = std::string(runtime::CLI_VERSION);
    return status;
  });
}
