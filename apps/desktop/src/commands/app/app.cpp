// app_info and frontend_log: the application's own two commands, answered at once.
#include "base/text.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"

namespace quillmark::dispatch {

// The interface reports its own errors through frontend_log; a message is cut
// to this many characters (Unicode scalar values, never bytes).
inline constexpr std::size_t kFrontendLogChars = 2000;

QM_COMMAND_MODULE(app) {
  registry.add("app_info", [](Invocation& inv) -> Reply {
    json::OrderedJson out;
    out["platform"] = "linux";
    out["version"] = inv.context.identity.version;
    return out;
  });
  registry.add("frontend_log", [](Invocation& inv) -> Reply {
    inv.log_line("[webview] " + text::take_chars(inv.args.text("message"), kFrontendLogChars));
    return json::OrderedJson();
  });
}

}  // namespace quillmark::dispatch
