// ai_feedback: the merchant's judgement of an undone change, sent to the
// platform with the request, the reply, the level used, the theme's name and
// the application's version. Nothing of the theme's files or the store's data.
#include "base/text.hpp"
#include "client/account.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "theme/schema_lookups.hpp"

namespace quillmark::commands {
namespace {

constexpr std::size_t kMaxThemeChars = 80;

// A success reply whose body is not JSON is still a success: the body is not used.
bool sent(const Result<json::Json, client::ApiError>& reply) {
  return reply || reply.error().kind == client::ApiError::Kind::Decode;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(ai_feedback) {
  using namespace quillmark;
  registry.add("ai_feedback", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto folder = commands::project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    const json::Json& feedback = inv.args.value("feedback");
    // A generic JSON value: its members go out in ascending order of their names.
    json::Json body = json::Json::object();
    for (const char* key : {"reason", "note", "request", "reply", "model"}) body[key] = feedback[key];
    body["theme"] = text::take_chars(theme::theme_info(*folder).theme_name, commands::kMaxThemeChars);
    body["appVersion"] = inv.context.identity.version;
    // The token first, on its own: an answer of the token refresh that cannot
    // be read is a failure, only the feedback's own answer need not be read.
    account::Account& account = inv.state.get<account::Account>();
    auto token = account.access_token();
    if (!token) return err(token.error().message());
    auto reply = account.api().send_json(client::with_json(account.api().post("/ai/feedback", token.value()), body));
    if (!commands::sent(reply)) return err(reply.error().message());
    return json::OrderedJson();
  });
}
