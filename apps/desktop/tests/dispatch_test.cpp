/*
 * Exercises the command dispatch layer: the command table, the argument reader's acceptance rules
 * and exact error texts, how the dispatcher runs inline, synchronous and asynchronous bodies, the
 * ordering of queued preview calls, registration checks, and the responder's single answer. Answer
 * captures whatever a call's responder delivers and lets a test block until it arrives. make_call
 * builds a Call that carries that responder and a fresh TestChannels resolver. Fixture wires an
 * AppState, a generated Context and a Dispatcher whose executor starts one std::thread per task
 * and whose log lines are collected. Tests that need to control task timing build their own
 * Dispatcher with an executor that only holds tasks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "context/context.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/table.hpp"

using namespace quillmark;
using dispatch::Call;
using json::Json;
using json::OrderedJson;

namespace {

// What a call was answered with.
struct Answer {
  // Guards count, value and error, which are written from whichever thread answers and read by the
  // test thread.
  std::mutex m;
  // Notified on every delivery so wait() can wake.
  std::condition_variable cv;
  // Number of deliveries so far, counting resolves and rejects alike; tests check it is 1 to show
  // a call was answered exactly once.
  int count = 0;
  // Set only by a resolve; stays empty after a reject.
  std::optional<OrderedJson> value;
  // Set only by a reject, holding the error text the dispatcher produced.
  std::optional<std::string> error;

  // Each call makes a new responder whose two callbacks store the result under the lock. Both
  // capture this, so the Answer must outlive the responder and any thread that may still answer
  // through it.
  std::shared_ptr<dispatch::Responder> responder() {
    return std::make_shared<dispatch::FunctionResponder>(
        [this](const OrderedJson& v) {
          std::lock_guard<std::mutex> g(m);
          value = v;
          ++count;
          cv.notify_all();
        },
        [this](std::string e) {
          std::lock_guard<std::mutex> g(m);
          error = std::move(e);
          ++count;
          cv.notify_all();
        });
  }
  // Blocks with no timeout until at least one delivery has happened. The predicate also covers an
  // answer that arrived before wait was called, so nothing is missed, but a call that is never
  // answered hangs the test.
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return count > 0; });
  }
};

// A channel that keeps every posted message in order and always reports success, so tests can
// count what a body sent.
class RecordingChannel : public dispatch::Channel {
 public:
  bool post(const OrderedJson& message) override {
    messages.push_back(message);
    return true;
  }
  std::vector<OrderedJson> messages;
};

// Resolves "__CHANNEL__:<n>" for n < 10, refuses everything else.
class TestChannels : public dispatch::ChannelResolver {
 public:
  // Accepts any string that begins with "__CHANNEL__:", whatever follows it; rfind with position 0
  // can only match at the start, so it works as a prefix test. Every accepted value maps to the
  // one recorder below. A non-string such as 7 is refused, and the text of that refusal appears
  // verbatim in the reader's "invalid args" message.
  Result<std::shared_ptr<dispatch::Channel>> resolve(const Json& v) override {
    if (v.is_string() && v.get<std::string>().rfind("__CHANNEL__:", 0) == 0) return std::shared_ptr<dispatch::Channel>(channel);
    return err("the value is not a channel of the calling page");
  }
  // Shared so a test can keep this resolver, via static_pointer_cast of Call::channels, and
  // inspect the messages after the call has been moved into the dispatcher.
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

// The view label and origin are fixed for every test call. Each call gets its own TestChannels, so
// messages posted by one call never mix with another's.
Call make_call(std::string name, Json args, Answer& answer) {
  Call c;
  c.name = std::move(name);
  c.payload = std::move(args);
  c.view_label = "main";
  c.origin = "app://localhost/index.html";
  c.responder = answer.responder();
  c.channels = std::make_shared<TestChannels>();
  return c;
}

// Members are destroyed in reverse order after the destructor body runs, so all spawned threads
// are joined before the dispatcher, the log and the state go away.
struct Fixture {
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
  // Dereferences the generated context and copies it into a shared const Context, which is then
  // handed to the dispatcher.
  std::shared_ptr<const context::Context> ctx = std::make_shared<const context::Context>(*context::generate_context());
  std::vector<std::string> log;
  std::vector<std::thread> threads;
  std::unique_ptr<dispatch::Dispatcher> d;

  // With modules false, the dispatcher knows the command table but has no bodies, so a test can
  // add its own bodies. The shared state is registered before the dispatcher is built with it.
  explicit Fixture(bool modules = true) {
    app::register_shared_state(*state);
    dispatch::Dispatcher::Options o;
    // Runs each task on a new thread and keeps the thread so the destructor can join it; tests
    // also count these threads to see how many tasks were started.
    o.spawn = [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
    // Collects every line the dispatcher logs so tests can assert on its content.
    o.log_line = [this](std::string_view line) { log.emplace_back(line); };
    d = std::make_unique<dispatch::Dispatcher>(state, ctx, o);
    if (modules) {
      EXPECT_TRUE(dispatch::register_modules(*d).ok());
    }
  }
  ~Fixture() {
    for (auto& t : threads) t.join();
  }
};

// Records a test failure, naming the command, if the table has no such entry.
const dispatch::CommandSpec& spec(std::string_view name) {
  const auto* s = dispatch::find_command(name);
  EXPECT_NE(s, nullptr) << name;
  return *s;
}

// A value of `record` with every field set to a value of its type.
Json sample_record(const dispatch::RecordSpec& record) {
  Json out = Json::object();
  for (const auto& f : record.fields) {
    std::string key(f.key);
    switch (f.type) {
      case dispatch::FieldType::Text: case dispatch::FieldType::OptionalText: out[key] = "x"; break;
      case dispatch::FieldType::U64: out[key] = 7; break;
      case dispatch::FieldType::Word: case dispatch::FieldType::OptionalWord: out[key] = std::string(f.words.back()); break;
      case dispatch::FieldType::Record: case dispatch::FieldType::OptionalRecord: out[key] = sample_record(*f.record); break;
      case dispatch::FieldType::RecordList: out[key] = Json::array({sample_record(*f.record)}); break;
    }
  }
  return out;
}

// Folds the outcome into a single string, "(accepted)" on success or the reader's error text, so
// case tables can compare one value. The responder is never answered because only the reader runs.
std::string read_error(std::string_view name, Json args) {
  Answer a;
  Call c = make_call(std::string(name), std::move(args), a);
  auto r = dispatch::read_args(spec(name), c);
  return r ? std::string("(accepted)") : r.error();
}

}  // namespace

// There are 71 entries, and set insertion returns false on a repeated name, which flags any
// duplicate. Two names that are absent from the table are checked, and one command of each Kind is
// spot-checked.
TEST(CommandTable, HoldsTheSeventyOneCommandsOnce) {
  auto table = dispatch::command_table();
  EXPECT_EQ(table.size(), 71u);
  std::set<std::string_view> names;
  for (const auto& c : table) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  EXPECT_EQ(dispatch::find_command("preview_reveal"), nullptr);
  EXPECT_EQ(dispatch::find_command("section_template_add"), nullptr);
  EXPECT_EQ(spec("agent_send").kind, dispatch::Kind::Asynchronous);
  EXPECT_EQ(spec("pty_resize").kind, dispatch::Kind::Synchronous);
  EXPECT_EQ(spec("app_info").kind, dispatch::Kind::Inline);
}

// dispatch() returns false for a name it cannot run and leaves the responder untouched, while
// handle() answers the same call with "Command <name> not found". Matching is exact: case, a
// trailing space, a prefix or the empty name all miss. The bare fixture shows that a table name
// with no registered body is treated the same way.
TEST(Dispatcher, UnknownAndUnregisteredNamesAreNotFound) {
  Fixture with_modules;
  Fixture bare(false);  // table only: no body registered
  auto check = [](dispatch::Dispatcher& d, const std::string& name) {
    Answer a;
    Call c = make_call(name, Json::object(), a);
    EXPECT_FALSE(d.dispatch(c)) << name;
    EXPECT_EQ(a.count, 0) << name;
    // The call that dispatch refused is still intact here, so it can be handed to handle.
    d.handle(std::move(c));
    ASSERT_TRUE(a.error) << name;
    EXPECT_EQ(*a.error, "Command " + name + " not found");
  };
  for (std::string name : {"App_info", "app_info ", "app", "preview_reveal", "section_template_add", ""}) {
    check(*with_modules.d, name);
  }
  for (std::string name : {"projects_list", "app_info", "agent_send"}) check(*bare.d, name);
}

// The reader produces three kinds of text: "missing required key" for an absent key, "invalid args
// `<key>` ..." for a value of the wrong type or range, and a distinct text for a bytes payload.
TEST(ArgumentReader, TheThreeErrorTexts) {
  struct Case {
    std::string_view command;
    Json args;
    std::string error;
  };
  // A well-formed agent_send argument set; several cases copy it and spoil one key.
  const Json base = {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"attachments", Json::array()},
                     {"options", Json::object()}, {"onEvent", "__CHANNEL__:1"}};
  Json no_chat = base;
  no_chat.erase("chatId");
  Json chat_number = base;
  chat_number["chatId"] = 5;
  // Ranges are checked exactly: 70000 and -1 fall outside u16 (0..65535), and 4294967296 is 2^32,
  // one past the u32 maximum. A whole-valued float such as 2.0 is still refused where an integer
  // is expected. An array as the whole payload reports the first declared key, projectId, as
  // missing. A null required value counts as a wrong type, not a missing key. Variant names are
  // case-sensitive ("Back"). A decision map with two keys is refused, and a PtyKind needs an
  // object with a "kind" tag.
  const Case cases[] = {
      {"agent_send", no_chat, "command agent_send missing required key chatId"},
      {"agent_send", Json::array(), "command agent_send missing required key projectId"},
      {"agent_send", chat_number, "invalid args `chatId` for command `agent_send`: invalid type: integer `5`, expected a string"},
      {"pty_resize", {{"id", 1}, {"cols", 70000}, {"rows", 24}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
      {"pty_resize", {{"id", 1}, {"cols", -1}, {"rows", 24}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
      {"pty_resize", {{"id", 1}, {"cols", 1.5}, {"rows", 24}},
       "invalid args `cols` for command `pty_resize`: invalid type: floating point `1.5`, expected u16"},
      {"pty_resize", {{"id", 4294967296ULL}, {"cols", 80}, {"rows", 24}},
       "invalid args `id` for command `pty_resize`: invalid value: integer `4294967296`, expected u32"},
      // The first failure in table order wins: id before cols.
      {"pty_resize", {{"id", "x"}, {"cols", 1.5}},
       "invalid args `id` for command `pty_resize`: invalid type: string \"x\", expected u32"},
      {"preview_inspect", {{"on", nullptr}}, "invalid args `on` for command `preview_inspect`: invalid type: null, expected a boolean"},
      {"project_create", {{"request", Json::array()}},
       "invalid args `request` for command `project_create`: invalid type: sequence, expected struct CreateRequest"},
      {"deploy_push", {{"projectId", "p"}, {"destination", "existing"}, {"name", "n"}, {"themeId", 2.0}},
       "invalid args `themeId` for command `deploy_push`: invalid type: floating point `2.0`, expected u64"},
      {"agent_send", [&] { Json j = base; j["onEvent"] = 7; return j; }(),
       "invalid args `onEvent` for command `agent_send`: the value is not a channel of the calling page"},
      {"agent_approve", {{"requestId", "r"}, {"decision", "answer"}},
       "invalid args `decision` for command `agent_approve`: invalid type: unit variant, expected newtype variant"},
      {"agent_approve", {{"requestId", "r"}, {"decision", 1}},
       "invalid args `decision` for command `agent_approve`: invalid type: integer `1`, expected enum ApprovalDecision"},
      {"agent_approve", {{"requestId", "r"}, {"decision", {{"allow", nullptr}, {"deny", nullptr}}}},
       "invalid args `decision` for command `agent_approve`: invalid value: map, expected map with a single key"},
      {"preview_history", {{"action", "sideways"}},
       "invalid args `action` for command `preview_history`: unknown variant `sideways`, expected one of `back`, `forward`, `reload`"},
      {"preview_history", {{"action", "Back"}},
       "invalid args `action` for command `preview_history`: unknown variant `Back`, expected one of `back`, `forward`, `reload`"},
      {"deploy_push", {{"projectId", "p"}, {"destination", "production"}, {"name", "n"}},
       "invalid args `destination` for command `deploy_push`: unknown variant `production`, expected one of "
       "`unpublished`, `share`, `live`, `existing`"},
      {"deploy_push", {{"projectId", "p"}, {"destination", nullptr}, {"name", "n"}},
       "invalid args `destination` for command `deploy_push`: invalid type: null, expected enum Destination"},
      {"preview_history", {{"action", 1}},
       "invalid args `action` for command `preview_history`: invalid type: integer `1`, expected enum HistoryAction"},
      {"preview_history", Json::object(), "command preview_history missing required key action"},
      {"inspector_select", {{"sectionId", "s"}, {"element", "div"}},
       "invalid args `element` for command `inspector_select`: invalid type: string \"div\", expected a map"},
      {"agent_send", [&] { Json j = base; j["attachments"] = Json::object(); return j; }(),
       "invalid args `attachments` for command `agent_send`: invalid type: map, expected a sequence"},
      {"agent_send", [&] { Json j = base; j["options"] = "fast"; return j; }(),
       "invalid args `options` for command `agent_send`: invalid type: string \"fast\", expected struct TurnOptions"},
      {"pty_spawn", {{"projectId", "p"}, {"kind", {{"kind", "bash"}}}, {"cols", 80}, {"rows", 24}},
       "invalid args `kind` for command `pty_spawn`: unknown variant `bash`, expected `shell` or `theme_dev`"},
      {"pty_spawn", {{"projectId", "p"}, {"kind", Json::object()}, {"cols", 80}, {"rows", 24}},
       "invalid args `kind` for command `pty_spawn`: missing field `kind`"},
      {"pty_spawn", {{"projectId", "p"}, {"kind", "shell"}, {"cols", 80}, {"rows", 24}},
       "invalid args `kind` for command `pty_spawn`: invalid type: string \"shell\", expected internally tagged enum PtyKind"},
      {"pty_spawn", {{"projectId", "p"}, {"kind", {{"kind", 1}}}, {"cols", 80}, {"rows", 24}},
       "invalid args `kind` for command `pty_spawn`: invalid type: integer `1`, expected variant identifier"},
      {"preview_set_bounds", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 800}}}},
       "invalid args `bounds` for command `preview_set_bounds`: missing field `height`"},
      {"preview_open",
       {{"url", "http://127.0.0.1:9292"}, {"bounds", {{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}}},
       "invalid args `bounds` for command `preview_open`: invalid type: string \"0\", expected f64"},
      {"preview_set_bounds", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"desktopWidth", "wide"}}}},
       "invalid args `bounds` for command `preview_set_bounds`: invalid type: string \"wide\", expected f64"},
      {"preview_set_bounds", {{"bounds", Json::array()}},
       "invalid args `bounds` for command `preview_set_bounds`: invalid type: sequence, expected struct Bounds"},
      {"preview_mark", {{"sectionId", 5}},
       "invalid args `sectionId` for command `preview_mark`: invalid type: integer `5`, expected a string"},
  };
  // The failure message prints the command and the arguments, so a mismatch shows which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();

  Answer a;
  // The call is built with JSON args first; its payload is then replaced by raw bytes.
  Call bytes = make_call("pty_write", Json::object(), a);
  bytes.payload = dispatch::RawBytes{"\x01\x02"};
  auto r = dispatch::read_args(spec("pty_write"), bytes);
  ASSERT_FALSE(r);
  // A bytes payload has no keys, so the first declared key, id, cannot be read.
  EXPECT_EQ(r.error(), "command pty_write expected a value for key id but the IPC call used a bytes payload");
}

TEST(ArgumentReader, AcceptsEveryTypeAndOptionalForms) {
  Answer a;
  // themeId is 18446744073709551615, the u64 maximum, and confirm is an explicit null, which must
  // read as absent.
  Call c = make_call("deploy_push",
                     {{"projectId", "p"}, {"destination", "live"}, {"name", "n"}, {"confirm", nullptr},
                      {"themeId", 18446744073709551615ULL}},
                     a);
  auto r = dispatch::read_args(spec("deploy_push"), c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text("destination"), "live");
  EXPECT_EQ(r->optional_text("confirm"), std::nullopt);
  EXPECT_EQ(r->optional_u64("themeId"), 18446744073709551615ULL);

  // Publishing without a typed confirmation reaches the body, whose own check
  // answers it with the sentence the merchant needs.
  for (Json args : {Json{{"projectId", "p"}, {"themeId", 7}}, Json{{"projectId", "p"}, {"themeId", 7}, {"confirm", nullptr}},
                    Json{{"projectId", "p"}, {"themeId", 7}, {"confirm", "my-store"}}}) {
    Call p = make_call("deploy_publish", args, a);
    auto pr = dispatch::read_args(spec("deploy_publish"), p);
    ASSERT_TRUE(pr) << args.dump() << ": " << pr.error();
    // optional_text has a value only when the key is present and not null; both an absent key and
    // a null read as none.
    EXPECT_EQ(pr->optional_text("confirm").has_value(), args.contains("confirm") && !args["confirm"].is_null());
  }

  // labels may be absent, null or an object; optional_value gives a null pointer for the first
  // two.
  for (Json args : {Json{{"on", true}}, Json{{"on", false}, {"labels", nullptr}}, Json{{"on", true}, {"labels", {{"a", 1}}}}}) {
    Call p = make_call("preview_inspect", args, a);
    auto pr = dispatch::read_args(spec("preview_inspect"), p);
    ASSERT_TRUE(pr) << args.dump() << ": " << pr.error();
    EXPECT_EQ(pr->optional_value("labels") != nullptr, args.contains("labels") && !args["labels"].is_null());
  }

  // A section pick sends no element (null, or the key left out); clearing the
  // preview's outline marks null.
  for (Json args : {Json{{"sectionId", "s"}, {"element", nullptr}}, Json{{"sectionId", "s"}},
                    Json{{"sectionId", "s"}, {"element", {{"kind", "image"}, {"tag", "img"}}}}}) {
    Call p = make_call("inspector_select", args, a);
    auto pr = dispatch::read_args(spec("inspector_select"), p);
    ASSERT_TRUE(pr) << args.dump() << ": " << pr.error();
    const Json* element = pr->optional_value("element");
    EXPECT_EQ(element != nullptr, args.contains("element") && !args["element"].is_null()) << args.dump();
    if (element) {
      // A present element is passed through unchanged, including keys such as kind and tag.
      EXPECT_EQ(*element, args["element"]);
    }
  }
  // sectionId may be null, left out, or a string; only the string yields a value.
  for (Json args : {Json{{"sectionId", nullptr}}, Json::object(), Json{{"sectionId", "template--1__main"}}}) {
    Call p = make_call("preview_mark", args, a);
    auto pr = dispatch::read_args(spec("preview_mark"), p);
    ASSERT_TRUE(pr) << args.dump() << ": " << pr.error();
    EXPECT_EQ(pr->optional_text("sectionId"),
              args.contains("sectionId") && !args["sectionId"].is_null()
                  ? std::optional<std::string>(args["sectionId"].get<std::string>())
                  : std::nullopt);
  }
  // A request without attachments or options: missing or null both read as none.
  for (const char* key : {"attachments", "options"}) {
    for (bool null : {false, true}) {
      const Json attachment = {{"name", "a.txt"}, {"kind", "text"}, {"mime", "text/plain"}, {"data", "x"}};
      Json args = {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"attachments", Json::array({attachment})},
                   {"options", {{"aiModel", "expert"}}}, {"onEvent", "__CHANNEL__:1"}};
      if (null) {
        args[key] = nullptr;
      } else {
        args.erase(key);
      }
      Call p = make_call("agent_send", args, a);
      auto pr = dispatch::read_args(spec("agent_send"), p);
      ASSERT_TRUE(pr) << args.dump() << ": " << pr.error();
      EXPECT_EQ(pr->optional_value(key), nullptr) << args.dump();
      const char* other = std::string_view(key) == "options" ? "attachments" : "options";
      ASSERT_NE(pr->optional_value(other), nullptr);
      EXPECT_EQ(*pr->optional_value(other), args[other]);
    }
  }
  for (const char* kind : {"theme_dev", "shell"}) {
    Json k = {{"kind", kind}};
    Call p = make_call(
        "pty_spawn", {{"projectId", "p"}, {"kind", k}, {"cols", 80}, {"rows", 24}, {"onEvent", "__CHANNEL__:2"}}, a);
    auto pr = dispatch::read_args(spec("pty_spawn"), p);
    ASSERT_TRUE(pr) << kind << ": " << pr.error();
    // A PtyKind argument reads back as the whole tagged object, not just its tag.
    EXPECT_EQ(pr->value("kind"), k);
  }
  // Hidden (integers), phone (no page width) and desktop forms of the preview's rectangle.
  for (Json bounds : {Json{{"x", -10000}, {"y", 0}, {"width", 1}, {"height", 1}},
                      Json{{"x", 10.5}, {"y", 20}, {"width", 390}, {"height", 700.25}, {"desktopWidth", nullptr}},
                      Json{{"x", 0}, {"y", 0}, {"width", 900}, {"height", 700}, {"desktopWidth", 1280}, {"z", "x"}}}) {
    Call p = make_call("preview_set_bounds", {{"bounds", bounds}}, a);
    auto pr = dispatch::read_args(spec("preview_set_bounds"), p);
    ASSERT_TRUE(pr) << bounds.dump() << ": " << pr.error();
    EXPECT_EQ(pr->value("bounds"), bounds);
  }
  // Each of the four Destination words is accepted and read as text.
  for (const char* destination : {"unpublished", "share", "live", "existing"}) {
    Call p = make_call("deploy_push", {{"projectId", "p"}, {"destination", destination}, {"name", "n"}}, a);
    auto pr = dispatch::read_args(spec("deploy_push"), p);
    ASSERT_TRUE(pr) << destination << ": " << pr.error();
    EXPECT_EQ(pr->text("destination"), destination);
  }
  for (const char* action : {"back", "forward", "reload"}) {
    Call p = make_call("preview_history", {{"action", action}}, a);
    auto pr = dispatch::read_args(spec("preview_history"), p);
    ASSERT_TRUE(pr) << action << ": " << pr.error();
    EXPECT_EQ(pr->text("action"), action);
  }

  // These are the upper limits: 4294967295 is the u32 maximum and 65535 the u16 maximum. rows 0
  // shows the lower bound is accepted.
  Call ps = make_call("pty_resize", {{"id", 4294967295ULL}, {"cols", 65535}, {"rows", 0}}, a);
  auto pr = dispatch::read_args(spec("pty_resize"), ps);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->u32("id"), 4294967295u);
  EXPECT_EQ(pr->u16("cols"), 65535);

  // The three accepted decision forms are a bare string, a single-key map with a null value, and a
  // single-key map carrying an answer string.
  for (auto [form, want] : std::vector<std::pair<Json, agent::ApprovalDecision>>{
           {"allow", agent::ApprovalDecision::allow()},
           {{{"deny", nullptr}}, agent::ApprovalDecision::deny()},
           {{{"answer", "blue"}}, agent::ApprovalDecision::with_answer("blue")}}) {
    Call ap = make_call("agent_approve", {{"requestId", "r"}, {"decision", form}}, a);
    auto ar = dispatch::read_args(spec("agent_approve"), ap);
    ASSERT_TRUE(ar) << form.dump();
    EXPECT_EQ(ar->decision("decision"), want);
  }
}

TEST(ArgumentReader, EveryTableEntryReadsAWellFormedCall) {
  // A value of the right type for every declared argument is accepted, so no
  // entry of the table has a type the reader cannot convert.
  for (const auto& c : dispatch::command_table()) {
    // Builds one value of the declared type per argument. OptionalValue keys are left out, so
    // their absence must be accepted too.
    Json args = Json::object();
    for (const auto& a : c.args) {
      switch (a.type) {
        case dispatch::ArgType::Text: case dispatch::ArgType::OptionalText: args[std::string(a.key)] = "x"; break;
        case dispatch::ArgType::U16: case dispatch::ArgType::U32: case dispatch::ArgType::U64:
        case dispatch::ArgType::OptionalU64: args[std::string(a.key)] = 7; break;
        case dispatch::ArgType::Bool: args[std::string(a.key)] = true; break;
        case dispatch::ArgType::Object: args[std::string(a.key)] = Json::object(); break;
        case dispatch::ArgType::Array: args[std::string(a.key)] = Json::array(); break;
        case dispatch::ArgType::Channel: args[std::string(a.key)] = "__CHANNEL__:3"; break;
        case dispatch::ArgType::Decision: args[std::string(a.key)] = "allow"; break;
        case dispatch::ArgType::OptionalValue: break;
        case dispatch::ArgType::OptionalObject: args[std::string(a.key)] = Json::object(); break;
        case dispatch::ArgType::HistoryAction: args[std::string(a.key)] = "reload"; break;
        case dispatch::ArgType::Destination: args[std::string(a.key)] = "share"; break;
        case dispatch::ArgType::PtyKind: args[std::string(a.key)] = {{"kind", "shell"}}; break;
        case dispatch::ArgType::OptionalArray: args[std::string(a.key)] = Json::array(); break;
        case dispatch::ArgType::OptionalTextList: args[std::string(a.key)] = Json::array({"x"}); break;
        case dispatch::ArgType::Bounds:
          args[std::string(a.key)] = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
          break;
        case dispatch::ArgType::Record: case dispatch::ArgType::OptionalRecord:
          args[std::string(a.key)] = sample_record(*a.record);
          break;
        case dispatch::ArgType::OptionalRecordList:
          args[std::string(a.key)] = Json::array({sample_record(*a.record)});
          break;
      }
    }
    Answer ans;
    Call call = make_call(std::string(c.name), args, ans);
    auto r = dispatch::read_args(c, call);
    // The error text is only streamed when reading failed; r.error() is not called on success.
    EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    if (r) {
      // The reader's entry count must equal the number of declared arguments, even where an
      // OptionalValue key was left out of the call.
      EXPECT_EQ(r->size(), c.args.size());
      // A full record reads back as it was given.
      for (const auto& a : c.args) {
        // sample_record sets every declared field and nothing more, so nothing is dropped and the
        // record must compare equal to the input.
        if (a.record) EXPECT_EQ(r->value(a.key), args[std::string(a.key)]) << c.name << " " << a.key;
      }
    }
  }
}

TEST(ArgumentReader, RecordsAreReadFieldByFieldAndNamedInTheirMessages) {
  // A complete note; the cases below alter or remove one field in a second copy of it.
  const Json note = {{"id", "n1"}, {"text", "Warm tone"}, {"kind", "brand"}, {"by", "ai"}, {"at", 1700000000}};
  // A second note with `key` set to `value`, or without it.
  auto notes_with = [&](const char* key, std::optional<Json> value) {
    Json n = note;
    if (value) {
      n[key] = std::move(*value);
    } else {
      n.erase(key);
    }
    // brief is set to the empty string, which is accepted as a string; only its type is checked.
    return Json{{"projectId", "p"}, {"notes", {{"brief", ""}, {"notes", Json::array({note, n})}}}};
  };
  const Json source = {{"id", 1}, {"name", "Dawn"}, {"role", "live"}};
  // Wraps a sourceTheme value in an otherwise valid create request, so each case varies only that
  // nested record.
  auto request_with = [&](Json source_theme) {
    return Json{{"request", {{"name", "Shop"}, {"sourceTheme", std::move(source_theme)}}}};
  };
  // A complete feedback record that individual cases copy and spoil.
  const Json feedback = {{"reason", "other"}, {"note", ""}, {"request", "r"}, {"reply", "a"}, {"model", "everyday"}};
  // Every store_notes_save error starts with this prefix, naming the top-level argument whatever
  // nested field failed.
  const std::string notes_error = "invalid args `notes` for command `store_notes_save`: ";
  const struct {
    std::string_view command;
    Json args;
    std::string error;
  } cases[] = {
      {"store_notes_save", {{"projectId", "p"}, {"notes", "all of them"}},
       notes_error + "invalid type: string \"all of them\", expected struct StoreNotes"},
      {"store_notes_save", notes_with("at", std::nullopt), notes_error + "missing field `at`"},
      {"store_notes_save", notes_with("at", -1), notes_error + "invalid value: integer `-1`, expected u64"},
      {"store_notes_save", notes_with("at", 1.5), notes_error + "invalid type: floating point `1.5`, expected u64"},
      {"store_notes_save", notes_with("kind", 5), notes_error + "invalid type: integer `5`, expected a string"},
      {"store_notes_save", notes_with("id", Json(nullptr)), notes_error + "invalid type: null, expected a string"},
      {"store_notes_save", {{"projectId", "p"}, {"notes", {{"brief", nullptr}, {"notes", Json::array()}}}},
       notes_error + "invalid type: null, expected a string"},
      {"store_notes_save", {{"projectId", "p"}, {"notes", {{"brief", ""}, {"notes", {{"id", "x"}}}}}},
       notes_error + "invalid type: map, expected a sequence"},
      {"store_notes_save", {{"projectId", "p"}, {"notes", {{"brief", ""}, {"notes", Json::array({"x"})}}}},
       notes_error + "invalid type: string \"x\", expected struct Note"},
      {"store_notes_save", {{"projectId", "p"}, {"notes", {{"notes", Json::array()}}}}, notes_error + "missing field `brief`"},
      {"store_notes_save", notes_with("extra", true), "(accepted)"},
      {"project_create", request_with(5),
       "invalid args `request` for command `project_create`: invalid type: integer `5`, expected struct SourceTheme"},
      {"project_create", {{"request", "x"}},
       "invalid args `request` for command `project_create`: invalid type: string \"x\", expected struct CreateRequest"},
      {"project_create", request_with({{"id", 1}, {"name", "Dawn"}}),
       "invalid args `request` for command `project_create`: missing field `role`"},
      {"project_create", request_with({{"id", "1"}, {"name", "Dawn"}, {"role", "live"}}),
       "invalid args `request` for command `project_create`: invalid type: string \"1\", expected u64"},
      {"project_create", request_with(nullptr), "(accepted)"},
      {"project_create", {{"request", {{"brief", "b"}}}},
       "invalid args `request` for command `project_create`: missing field `name`"},
      {"ai_feedback", {{"projectId", "p"}, {"feedback", 1}},
       "invalid args `feedback` for command `ai_feedback`: invalid type: integer `1`, expected struct AiFeedback"},
      {"ai_feedback", {{"projectId", "p"}, {"feedback", [&] { Json f = feedback; f["reason"] = "meh"; return f; }()}},
       "invalid args `feedback` for command `ai_feedback`: unknown variant `meh`, expected one of `not_what_i_asked`, "
       "`looks_wrong`, `broke_something`, `changed_my_mind`, `other`"},
      {"ai_feedback", {{"projectId", "p"}, {"feedback", [&] { Json f = feedback; f.erase("note"); return f; }()}},
       "invalid args `feedback` for command `ai_feedback`: missing field `note`"},
      {"agent_send",
       {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"options", {{"permissions", "yolo"}}},
        {"onEvent", "__CHANNEL__:1"}},
       "invalid args `options` for command `agent_send`: unknown variant `yolo`, expected one of `supervised`, "
       "`accept_edits`, `auto`, `full_access`"},
      {"agent_send",
       {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"},
        {"attachments", Json::array({{{"name", "a"}, {"kind", "pdf"}, {"mime", "m"}, {"data", ""}}})},
        {"onEvent", "__CHANNEL__:1"}},
       "invalid args `attachments` for command `agent_send`: unknown variant `pdf`, expected one of `image`, `text`"},
      {"agent_send",
       {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"}, {"attachments", Json::array({nullptr})},
        {"onEvent", "__CHANNEL__:1"}},
       "invalid args `attachments` for command `agent_send`: invalid type: null, expected struct Attachment"},
  };
  // Each case compares one string, the reader's error or "(accepted)".
  for (const auto& c : cases) EXPECT_EQ(read_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();

  // Unlisted fields are left out and null optional fields are absent, at every level.
  Answer a;
  // brief is null, previewUrl and theme are not declared fields, so all three must be missing from
  // the value that is read.
  Call call = make_call("project_create",
                        {{"request", {{"name", "Shop"}, {"brief", nullptr}, {"storeDomain", "s.myshopify.com"},
                                      {"sourceTheme", {{"id", 9}, {"name", "Dawn"}, {"role", "live"},
                                                       {"previewUrl", "https://x"}}},
                                      {"theme", "extra"}}}},
                        a);
  auto r = dispatch::read_args(spec("project_create"), call);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value("request"), (Json{{"name", "Shop"}, {"storeDomain", "s.myshopify.com"},
                                       {"sourceTheme", {{"id", 9}, {"name", "Dawn"}, {"role", "live"}}}}));
  // aiModel is null and x is undeclared, so only aiEffort and permissions survive in the options
  // that are read.
  Call options = make_call("agent_send",
                           {{"projectId", "p"}, {"chatId", "c"}, {"prompt", "hi"},
                            {"options", {{"aiModel", nullptr}, {"aiEffort", "high"}, {"permissions", "auto"}, {"x", 1}}},
                            {"onEvent", "__CHANNEL__:1"}},
                           a);
  auto ro = dispatch::read_args(spec("agent_send"), options);
  ASSERT_TRUE(ro) << ro.error();
  ASSERT_NE(ro->optional_value("options"), nullptr);
  EXPECT_EQ(*ro->optional_value("options"), (Json{{"aiEffort", "high"}, {"permissions", "auto"}}));
}

// Checks the exact serialized text, including key order. frontend_log answers null and writes the
// message to the log with a "[webview] " prefix, cut to 2000 characters.
TEST(Dispatcher, AppInfoAndFrontendLog) {
  Fixture f;
  Answer info;
  f.d->handle(make_call("app_info", Json::object(), info));
  ASSERT_TRUE(info.value);
  EXPECT_EQ(info.value->dump(), R"({"platform":"linux","version":"0.1.26"})");

  std::string long_text;
  // A cycling alphabet makes a cut at the wrong offset show up as a mismatch; 2500 characters are
  // trimmed to the first 2000.
  for (int i = 0; i < 2500; ++i) long_text += static_cast<char>('a' + i % 26);
  std::string emoji;
  // Ten 4-byte characters make 40 bytes but only 10 characters, well under the limit, so the
  // message must pass unchanged, which shows the limit counts characters, not bytes.
  for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes each
  Answer one, two;
  f.d->handle(make_call("frontend_log", {{"message", long_text}}, one));
  f.d->handle(make_call("frontend_log", {{"message", emoji}}, two));
  ASSERT_TRUE(one.value);
  EXPECT_TRUE(one.value->is_null());
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "[webview] " + long_text.substr(0, 2000));
  EXPECT_EQ(f.log[1], "[webview] " + emoji);

  // There are 1999 x's plus two 2-byte é's, making 2001 characters in 2003 bytes. The cut keeps
  // 2000 characters, 1999 x's and one é, so the multi-byte character is not split.
  std::string mixed = std::string(1999, 'x') + "\xC3\xA9\xC3\xA9";  // the 2000th character is 2 bytes
  Answer three;
  f.d->handle(make_call("frontend_log", {{"message", mixed}}, three));
  EXPECT_EQ(f.log[2], "[webview] " + std::string(1999, 'x') + "\xC3\xA9");
}

TEST(Dispatcher, SynchronousRunsBeforeDispatchReturnsAsyncInItsTask) {
  Fixture f(false);
  std::thread::id body_thread;
  // A synchronous body must run on the calling thread and finish before dispatch returns.
  ASSERT_TRUE(f.d->add("pty_kill", [&](dispatch::Invocation& inv) -> dispatch::Reply {
    body_thread = std::this_thread::get_id();
    return OrderedJson(inv.args.u32("id"));
  }).ok());
  // An asynchronous body posts on its channel before answering; the argument
  // error of an asynchronous call arrives through the same answer, later.
  ASSERT_TRUE(f.d->add("runtime_install", [&](dispatch::Invocation& inv) -> dispatch::Reply {
    // The channel looked up here is the call's own recorder; posting before rejecting checks that
    // the message survives a failed reply.
    inv.args.channel("onEvent")->post(OrderedJson{{"type", "started"}});
    return err("no network here");
  }).ok());

  Answer sync;
  // count is 1 right after dispatch returns, with no wait, because the synchronous body has
  // already answered.
  EXPECT_TRUE(f.d->dispatch(make_call("pty_kill", {{"id", 9}}, sync)));
  EXPECT_EQ(sync.count, 1);
  EXPECT_EQ(*sync.value, 9);
  EXPECT_EQ(body_thread, std::this_thread::get_id());

  Answer async_ok, async_bad;
  Call ok_call = make_call("runtime_install", {{"onEvent", "__CHANNEL__:2"}}, async_ok);
  // Keeps the resolver before the call is moved into the dispatcher, so its recorder can be read
  // afterwards.
  auto channels = std::static_pointer_cast<TestChannels>(ok_call.channels);
  EXPECT_TRUE(f.d->dispatch(std::move(ok_call)));
  // Missing onEvent is only found inside the task; dispatch still returns true and the error
  // arrives later through the answer.
  EXPECT_TRUE(f.d->dispatch(make_call("runtime_install", Json::object(), async_bad)));
  async_ok.wait();
  async_bad.wait();
  EXPECT_EQ(*async_ok.error, "no network here");
  ASSERT_EQ(channels->channel->messages.size(), 1u);
  EXPECT_EQ(*async_bad.error, "command runtime_install missing required key onEvent");
  // Both asynchronous calls, the bad one included, got their own task, hence two threads.
  EXPECT_EQ(f.threads.size(), 2u);
}

// An asynchronous task is not waited for: one that runs on after its
// dispatcher is gone (the program leaving while a turn or a CLI run goes on)
// still reads its arguments, reaches the shared state and answers.
TEST(Dispatcher, AnAsynchronousTaskOutlivesItsDispatcher) {
  // The fixture's own dispatcher goes unused; a second one is built whose executor only holds
  // tasks, so they can run after it is destroyed.
  Fixture f(false);
  std::vector<std::function<void()>> held;
  dispatch::Dispatcher::Options o;
  o.spawn = [&](std::function<void()> task) { held.push_back(std::move(task)); };
  // Logs go to the fixture's log, which outlives the held tasks.
  o.log_line = [&](std::string_view line) { f.log.emplace_back(line); };
  auto d = std::make_unique<dispatch::Dispatcher>(f.state, f.ctx, o);
  ASSERT_TRUE(d->add("runtime_install", [](dispatch::Invocation& inv) -> dispatch::Reply {
    inv.args.channel("onEvent")->post(OrderedJson{{"type", "started"}});
    // The reply reads the shared state, so the task must still reach it after the dispatcher is
    // gone.
    return OrderedJson(inv.state.names().size());
  }).ok());
  ASSERT_TRUE(d->add("store_check", [](dispatch::Invocation&) -> dispatch::Reply {
    // A body that throws must still produce an answer instead of leaving the call unanswered.
    throw std::runtime_error("a fault in a body");
  }).ok());
  Answer ok, failed;
  Call call = make_call("runtime_install", {{"onEvent", "__CHANNEL__:1"}}, ok);
  auto channels = std::static_pointer_cast<TestChannels>(call.channels);
  ASSERT_TRUE(d->dispatch(std::move(call)));
  ASSERT_TRUE(d->dispatch(make_call("store_check", {{"store", "a"}}, failed)));
  // The dispatcher is destroyed before either held task has run.
  d.reset();
  ASSERT_EQ(held.size(), 2u);
  // The held tasks are run on a different thread, after the dispatcher is destroyed.
  std::thread([&] {
    for (auto& task : held) task();
  }).join();
  EXPECT_EQ(ok.count, 1);
  ASSERT_TRUE(ok.value);
  // The same state is reachable through the fixture, so the reply must equal its current name
  // count.
  EXPECT_EQ(*ok.value, f.state->names().size());
  EXPECT_EQ(channels->channel->messages.size(), 1u);
  // The caller gets a generic text, while the exception's own message goes only to the log,
  // exactly once.
  EXPECT_EQ(*failed.error, "command store_check failed unexpectedly");
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_NE(f.log[0].find("a fault in a body"), std::string::npos);
}

// The preview's commands act on one web view: however the executor orders the
// tasks it is given, they run in the order their calls arrived, and one that
// acts on no view (the page list) runs beside them.
TEST(Dispatcher, TheCallsOfOneQueueRunInTheOrderTheyArrive) {
  // Every body records its name, so the run order can be compared with the arrival order.
  Fixture f(false);
  std::vector<std::function<void()>> held;
  dispatch::Dispatcher::Options o;
  o.spawn = [&](std::function<void()> task) { held.push_back(std::move(task)); };
  dispatch::Dispatcher d(f.state, f.ctx, o);
  std::vector<std::string> ran;
  for (const char* name : {"preview_open", "preview_set_bounds", "preview_close", "preview_pages"}) {
    ASSERT_TRUE(d.add(name, [&ran, name](dispatch::Invocation&) -> dispatch::Reply {
      ran.emplace_back(name);
      return OrderedJson();
    }).ok());
  }
  Json bounds = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
  // Runs the held tasks, the last given first, and what they start likewise.
  auto run_backwards = [&] {
    while (!held.empty()) {
      auto task = std::move(held.back());
      held.pop_back();
      task();
    }
  };
  Answer open, move, close, pages, bad;
  d.dispatch(make_call("preview_open", {{"url", "http://127.0.0.1:9292/"}, {"bounds", bounds}}, open));
  d.dispatch(make_call("preview_set_bounds", {{"bounds", bounds}}, move));
  d.dispatch(make_call("preview_pages", Json::object(), pages));
  d.dispatch(make_call("preview_set_bounds", Json::object(), bad));  // its argument error takes its turn too
  d.dispatch(make_call("preview_close", Json::object(), close));
  // Only two tasks reach the executor up front, one for the preview queue and one for
  // preview_pages; the later preview calls wait behind the first.
  EXPECT_EQ(held.size(), 2u);
  run_backwards();
  // preview_pages runs first only because its task was handed over last. The queued calls still
  // run in arrival order, and the argument error never reaches a body, so it does not appear in
  // the list.
  EXPECT_EQ(ran, (std::vector<std::string>{"preview_pages", "preview_open", "preview_set_bounds", "preview_close"}));
  // Every well-formed call, queued or not, was answered with a value.
  for (Answer* a : {&open, &move, &close, &pages}) EXPECT_TRUE(a->value);
  EXPECT_TRUE(bad.error);

  // An empty queue starts again with the next call.
  Answer again;
  d.dispatch(make_call("preview_close", Json::object(), again));
  // The drained queue is idle, so this call hands one new task to the executor.
  EXPECT_EQ(held.size(), 1u);
  run_backwards();
  EXPECT_EQ(ran.back(), "preview_close");
  EXPECT_TRUE(again.value);
}

TEST(Dispatcher, RegistrationIsCheckedAndBodiesFailingUnexpectedlyAreAnswered) {
  Fixture f(false);
  auto body = [](dispatch::Invocation&) -> dispatch::Reply { return OrderedJson(); };
  // Only names in the command table can be registered.
  EXPECT_EQ(f.d->add("preview_reveal", body).error(), "command preview_reveal is not in the command table");
  EXPECT_TRUE(f.d->add("chat_list", body).ok());
  // A second registration of the same name is refused with a message naming it.
  EXPECT_EQ(f.d->add("chat_list", body).error(), "command chat_list registered twice");
  ASSERT_TRUE(f.d->add("chat_load", [](dispatch::Invocation& inv) -> dispatch::Reply {
    // Asking for an undeclared key inside a body is treated as a body failure, answered
    // generically below.
    inv.args.text("noSuchKey");  // a programming error in a body
    return OrderedJson();
  }).ok());
  // After sealing, no further body can be added.
  f.d->seal();
  EXPECT_FALSE(f.d->add("chat_rename", body).ok());

  Answer a;
  f.d->handle(make_call("chat_load", {{"projectId", "p"}, {"chatId", "c"}}, a));
  EXPECT_EQ(*a.error, "command chat_load failed unexpectedly");
  ASSERT_EQ(f.log.size(), 1u);
  // The log line names the command under a "[dispatch] " prefix.
  EXPECT_NE(f.log[0].find("[dispatch] command chat_load failed unexpectedly"), std::string::npos);
}

TEST(Dispatcher, AccountCommandsWaitForTheAccountToBeRegistered) {
  Fixture f(false);
  // The body alone is not enough: the call is refused while no account::Account is available in
  // the shared state.
  ASSERT_TRUE(f.d->add("account_status", [](dispatch::Invocation&) -> dispatch::Reply { return OrderedJson(1); }).ok());
  Answer a;
  f.d->dispatch(make_call("account_status", Json::object(), a));
  // Waits for the answer, since it may be delivered from the task's thread and not from dispatch
  // itself.
  a.wait();
  EXPECT_EQ(*a.error, "command account_status needs account::Account, which is not ready yet");
}

// Odd-numbered threads resolve and even-numbered ones reject, all racing on one responder. Exactly
// one callback must fire, exactly one call must report that it was first, and the responder must
// then report being answered.
TEST(Responder, AnswersAtMostOnceAcrossThreads) {
  std::atomic<int> delivered{0};
  auto r = std::make_shared<dispatch::FunctionResponder>([&](const OrderedJson&) { ++delivered; },
                                                         [&](std::string) { ++delivered; });
  std::vector<std::thread> ts;
  std::atomic<int> won{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      bool first = i % 2 ? r->resolve(OrderedJson(i)) : r->reject("no");
      if (first) ++won;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(won.load(), 1);
  EXPECT_TRUE(r->answered());
}
