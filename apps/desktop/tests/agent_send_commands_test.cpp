// agent_send through the dispatcher with a scripted turn, in real repositories
// checked with the `git` command, and its checks one by one.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "../../../libs/base/tests/support/permissions_hold.hpp"
#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../tests/fakes/platform_ai.hpp"
#include "../../../tests/fakes/storefront.hpp"
#include "agent/turn/run.hpp"
#include "base/ids.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "client/account.hpp"
#include "client/app_host.hpp"
#include "client/secret_store.hpp"
#include "commands/agent/agent_control.hpp"
#include "commands/agent/send.hpp"
#include "commands/agent/state.hpp"
#include "commands/store/storefront.hpp"
#include "protocol/host.hpp"
#include "pty/pty_manager.hpp"
#include "support/command_harness.hpp"
#include "support/dev_server_session.hpp"
#include "support/fake_preview_port.hpp"
#include "workspace/chats.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;
using json::Json;
namespace ca = quillmark::commands::agent;

namespace {

// The page's end of the onEvent channel.
class PageChannel : public dispatch::Channel {
 public:
  // Records each message as compact JSON and returns open. Setting open to false stands for a page
  // that has gone away.
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(m);
    posted.push_back(json::compact(message));
    return open;
  }
  // The type of each posted message, in the order posted.
  std::vector<std::string> types() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& p : posted) out.push_back(Json::parse(p).at("type").get<std::string>());
    return out;
  }
  std::mutex m;
  bool open = true;
  std::vector<std::string> posted;
};

// Resolves every onEvent value to the one test channel.
class PageChannels : public dispatch::ChannelResolver {
 public:
  explicit PageChannels(std::shared_ptr<PageChannel> c) : channel(std::move(c)) {}
  Result<std::shared_ptr<dispatch::Channel>> resolve(const Json&) override {
    return std::shared_ptr<dispatch::Channel>(channel);
  }
  std::shared_ptr<PageChannel> channel;
};

// What the scripted turn saw.
struct SeenTurn {
  turn::TurnInputs inputs;
  std::vector<Json> history;
};

// Each starts with a header named for its format, followed by filler bytes. The attachment check
// reads the format from these bytes, whatever mime the page claims.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(24, 'j');
const std::string kChat = "chat-0001";

// Image data is sent base64-encoded, and the mime defaults to PNG.
Json image(const std::string& name, const std::string& bytes, const std::string& mime = "image/png") {
  return {{"name", name}, {"kind", "image"}, {"mime", mime}, {"data", ids::base64_encode(bytes)}};
}
// Text data is sent as it is, not encoded.
Json text_file(const std::string& name, const std::string& data) {
  return {{"name", name}, {"kind", "text"}, {"mime", "text/markdown"}, {"data", data}};
}

class AgentSend : public CommandTest {
 protected:
  // The git config is isolated before CommandTest::SetUp. The account is signed out against an
  // address nothing listens on. The real turn is swapped for a recorder that runs the test's
  // script. The project gets a repository with one commit, "Start", holding two files.
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    // Signed out: the levels come from the cache or the catalog, no request leaves.
    account::AccountOptions o;
    o.api.base_url = "https://127.0.0.1:9";
    state->manage(account::Account::create(std::make_shared<secrets::MemorySecrets>(), o).value());
    state->manage(std::make_shared<ca::TurnRunner>(ca::TurnRunner{
        [this](const turn::TurnInputs& in, std::vector<Json>& history, std::set<std::string>& written) {
          {
            std::lock_guard l(seen_mutex);
            seen.push_back({in, history});
          }
          // turn_written points at the turn's set of written paths only while the turn runs.
          // Done's destructor clears the pointer on both a normal return and a throw, so wrote()
          // never touches a set that has gone.
          turn_written = &written;
          struct Done {
            AgentSend* test;
            ~Done() { test->turn_written = nullptr; }
          } done{this};
          // With no script, the turn does nothing and writes nothing.
          if (script) script(in, history);
        }}));
    folder = add_project("shop").path;
    EXPECT_TRUE(git::init_job(folder).ok());
    write_file(folder / "layout/theme.liquid", "<html>{{ content_for_header }}</html>\n");
    write_file(folder / "sections/header.liquid", "<header>Old</header>\n");
    EXPECT_TRUE(git::commit_all_job(folder, "Start").ok());
  }

  Answer send(Json args, std::shared_ptr<PageChannel> to = nullptr) {
    // Fills in any key the test left out. onEvent is always the channel token that PageChannels
    // resolves.
    if (!args.contains("projectId")) args["projectId"] = "shop";
    if (!args.contains("chatId")) args["chatId"] = kChat;
    if (!args.contains("prompt")) args["prompt"] = "Make the header say Hello";
    args["onEvent"] = "__CHANNEL__:1";
    return call_command(*dispatcher, "agent_send", std::move(args),
                        std::make_shared<PageChannels>(to ? to : page));
  }

  // An error fails the test and gives nullopt. So does a load that succeeds but finds no chat.
  std::optional<chats::Chat> chat_file(const std::string& id = kChat) {
    auto c = chats::load(data() / "chats", "shop", id);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? *c : std::nullopt;
  }

  // Nothing of a turn is left behind.
  void expect_released() {
    EXPECT_TRUE(state->get<ca::RunningTurns>().projects.with([](auto& s) { return s.empty(); }));
    EXPECT_TRUE(state->get<ca::AiSessions>().interrupt_flags.with([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->get<ca::AiSessions>().steering_queues.with([](auto& m) { return m.empty(); }));
  }

  // Commit subjects, newest first, one per line.
  std::string subjects() { return git_out(folder, {"log", "--format=%s"}); }

  // A file the scripted turn writes as the agent does: on disk, and among
  // what the turn hands back for its checkpoint.
  void wrote(const turn::TurnInputs& in, const std::string& path, const std::string& text) {
    write_file(in.project_folder / path, text);
    if (turn_written) turn_written->insert(path);
  }

  stdfs::path folder;
  std::shared_ptr<PageChannel> page = std::make_shared<PageChannel>();
  std::function<void(const turn::TurnInputs&, std::vector<Json>&)> script;
  std::set<std::string>* turn_written = nullptr;  // while the scripted turn runs
  std::mutex seen_mutex;
  std::vector<SeenTurn> seen;
};

TEST_F(AgentSend, TurnEventsThenTheCheckpointAfterTheOutsideChangesCommit) {
  // An uncommitted edit made before the send. It is committed on its own, as "Changes made
  // outside", before the turn runs.
  write_file(folder / "templates/page.json", "{}\n");  // the merchant's own edit
  script = [this](const turn::TurnInputs& in, std::vector<Json>& history) {
    in.sink(turn::TurnEvent::TextDelta{"Done"});
    in.sink(turn::TurnEvent::Message{"Done"});
    // The header goes from one line to two. The checkpoint reports that as 2 added and 1 removed,
    // because the old line is replaced and a new one follows it.
    wrote(in, "sections/header.liquid", "<header>Hello</header>\n<p>x</p>\n");
    history.push_back({{"role", "user"}, {"content", in.message}});
    history.push_back({{"role", "assistant"}, {"content", "Done"}});
  };
  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  // The turn's own events come first, and the checkpoint comes last.
  EXPECT_EQ(page->types(), (std::vector<std::string>{"text_delta", "message", "checkpoint"}));
  // The checkpoint carries the seven-character short hash of the new HEAD and the per-file counts.
  EXPECT_EQ(page->posted.back(), R"({"type":"checkpoint","sha":")" + git_line(folder, {"rev-parse", "--short=7", "HEAD"}) +
                                     R"(","files":[{"path":"sections/header.liquid","added":2,"removed":1}]})");
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nChanges made outside Quillmark\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--format=", "--name-only", "HEAD~1"}), "templates/page.json\n");

  // A new chat gives the turn an empty history, the default level's model, and the AcceptEdits
  // mode.
  ASSERT_EQ(seen.size(), 1u);
  const turn::TurnInputs& in = seen[0].inputs;
  EXPECT_EQ(in.project_id, "shop");
  EXPECT_EQ(in.project_folder, folder);
  EXPECT_EQ(in.model_spec, "sonnet@medium");  // "everyday" of the built-in levels
  EXPECT_EQ(in.permission_mode, agent::PermissionMode::AcceptEdits);
  EXPECT_EQ(in.message, "Make the header say Hello");
  ASSERT_NE(in.host, nullptr);
  ASSERT_NE(in.tools, nullptr);
  ASSERT_TRUE(in.interrupt);
  EXPECT_TRUE(seen[0].history.empty());

  auto chat = chat_file();
  ASSERT_TRUE(chat);
  // The first prompt becomes the chat title, and the two history entries the script pushed are
  // saved.
  EXPECT_EQ(chat->title, "Make the header say Hello");
  EXPECT_EQ(chat->ai_history.size(), 2u);
  expect_released();

  // The next request in the same chat gets the saved conversation; a turn
  // that changes nothing sends no checkpoint and makes no commit.
  page->posted.clear();
  script = nullptr;
  // The second send reuses the chat: the turn receives the two saved entries.
  Answer b = send({{"prompt", "And now?"}});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_TRUE(page->posted.empty());
  EXPECT_EQ(seen[1].history.size(), 2u);
  // Start, the outside changes, and the agent commit. The empty turn added no commit, and the
  // title set by the first prompt stays.
  EXPECT_EQ(git_line(folder, {"rev-list", "--count", "HEAD"}), "3");
  EXPECT_EQ(chat_file()->title, "Make the header say Hello");
}

}  // namespace

namespace {

// --- the checks before a turn ------------------------------------------------

// The failure's text; empty for a success.
template <class R>
std::string error_of(const R& r) {
  // Builds the text from r.error() only when r failed.
  return r.ok() ? std::string() : std::string(r.error());
}

// kind is Image only for "image" and Text otherwise. preview is set only when the key is present.
attachments::Attachment file_of(const Json& j) {
  attachments::Attachment a;
  a.name = j["name"];
  a.kind = j["kind"] == "image" ? attachments::AttachmentKind::Image : attachments::AttachmentKind::Text;
  a.mime = j["mime"];
  a.data = j["data"];
  if (j.contains("preview")) a.preview = j["preview"].get<std::string>();
  return a;
}

TEST(AgentSendChecks, AttachmentsTable) {
  const std::string gif = "GIF89a" + std::string(10, 'g');
  // big_png is exactly kMaxImageBytes long, and big_preview is one byte over kMaxPreviewBytes.
  const std::string big_png = kPng + std::string(ca::kMaxImageBytes - kPng.size(), 'x');
  const std::string big_preview = kPng + std::string(ca::kMaxPreviewBytes + 1 - kPng.size(), 'x');
  Json with_preview = image("pic.png", kPng);
  with_preview["preview"] = ids::base64_encode(kJpeg);
  Json spaced = image("pic.png", kPng);
  spaced["data"] = "  \n" + ids::base64_encode(kPng) + "\n ";
  Json broken = image("pic.png", kPng);
  const std::string b64 = ids::base64_encode(kPng);
  // A newline inside the base64 makes it unreadable. Whitespace only around it (spaced) is trimmed
  // and accepted.
  broken["data"] = b64.substr(0, 8) + "\n" + b64.substr(8);
  Json text_with_preview = text_file("notes.md", "hello");
  text_with_preview["preview"] = ids::base64_encode(kPng);
  Json bad_preview = image("pic.png", kPng);
  bad_preview["preview"] = "not base64!";
  Json huge_preview = image("pic.png", kPng);
  huge_preview["preview"] = ids::base64_encode(big_preview);
  Json text_preview = image("pic.png", kPng);
  text_preview["preview"] = ids::base64_encode("just words");

  const struct {
    const char* what;
    Json file;
    std::string error;  // empty: accepted
    std::string name, mime;
  } cases[] = {
      {"path and leading dots", text_file("a/b\\..secret.txt", "x"), "", "secret.txt", "text/plain"},
      {"only dots", text_file("...", "x"), "", "attachment", "text/plain"},
      {"150 letters", text_file(std::string(150, 'a'), "x"), "", std::string(100, 'a'), "text/plain"},
      {"quotes, tab, brackets", text_file(" \"my\"\t<file>`.txt ", "x"), "", "myfile.txt", "text/plain"},
      {"C1 control", text_file("a\xC2\x85" "b.txt", "x"), "", "ab.txt", "text/plain"},
      {"text of 200,000 bytes", text_file("t.txt", std::string(200'000, 'a')), "", "t.txt", "text/plain"},
      {"text of 200,001 bytes", text_file("t.txt", std::string(200'001, 'a')), "t.txt is larger than 200 KB."},
      {"NUL", text_file("t.bin", std::string("a\0b", 3)), "t.bin isn't a text file."},
      {"text loses its preview", text_with_preview, "", "notes.md", "text/plain"},
      {"line break inside base64", broken, "pic.png couldn't be read."},
      {"spaces around base64", spaced, "", "pic.png", "image/png"},
      {"5,242,880 bytes", image("big.png", big_png), "", "big.png", "image/png"},
      {"one byte more", image("big.png", big_png + "x"), "big.png is larger than 5 MB."},
      {"unknown bytes", image("x.png", "hello world"), "x.png isn't a PNG, JPEG, GIF or WebP image."},
      {"png said, jpeg sent", image("x.png", kJpeg, "image/png"), "", "x.png", "image/jpeg"},
      {"gif", image("x.gif", gif, "image/webp"), "", "x.gif", "image/gif"},
      {"preview of another type", with_preview, "", "pic.png", "image/png"},
      {"preview not base64", bad_preview, "pic.png couldn't be read."},
      {"preview too large", huge_preview, "pic.png's preview is too large."},
      {"preview not an image", text_preview, "pic.png's preview isn't an image."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    attachments::Attachment a = file_of(c.file);
    Status s = ca::check_attachment(a);
    // An expected error ends the case; no fields are compared for it.
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(s), c.error);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.mime, c.mime);
    // Text keeps its data and loses any preview. Image data is decoded and encoded again, so
    // whatever the page put around the bytes is gone.
    if (a.kind == attachments::AttachmentKind::Text) {
      EXPECT_FALSE(a.preview.has_value());
      EXPECT_EQ(a.data, c.file["data"].get<std::string>());
    } else {
      // Encoded anew: what the page sent around the bytes is gone.
      EXPECT_EQ(a.data, ids::base64_encode(*attachments::decode_base64(text::trim(c.file["data"].get<std::string>()))));
    }
  }
  // The preview gets its own mime, read from its bytes: a JPEG preview on a PNG image.
  attachments::Attachment p = file_of(with_preview);
  ASSERT_TRUE(ca::check_attachment(p).ok());
  EXPECT_EQ(p.preview_mime, "image/jpeg");
  EXPECT_EQ(p.preview, ids::base64_encode(kJpeg));
}

// The 100,000-character limit counts characters. So 40,000 three-byte characters, 120,000 bytes,
// pass. White space alone becomes the default text when files are attached, and is an error
// without them.
TEST(AgentSendChecks, PromptsAndTitles) {
  const struct {
    std::string prompt;
    bool files;
    std::string result;  // "!" + error
  } prompts[] = {
      {std::string(100'000, 'a'), false, std::string(100'000, 'a')},
      {std::string(100'001, 'a'), false, "!Write a message first (max 100k characters)."},
      {[] {
         std::string s;
         for (int i = 0; i < 40'000; ++i) s += "\xE4\xB8\xAD";  // 中
         return s;
       }(),
       false, ""},
      {" \n\t\xE3\x80\x80", true, "See the attached files."},  // ideographic space too
      {"   ", false, "!Write a message first (max 100k characters)."},
      {"  hello \n", false, "hello"},
  };
  for (const auto& p : prompts) {
    auto r = ca::request_text(p.prompt, p.files);
    // A leading '!' marks an expected error. An empty result means the prompt comes back
    // unchanged.
    if (!p.result.empty() && p.result[0] == '!') {
      EXPECT_EQ(error_of(r), p.result.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, p.result.empty() ? p.prompt : p.result);
    }
  }
  // The title is the first non-blank line, trimmed. Sixty characters fit. Sixty-one become 59 plus
  // an ellipsis. with_space has a space as its 59th character, so the cut falls at that space,
  // leaving 58 'y' and the ellipsis. A blank prompt becomes "New chat".
  const std::string sixty(60, 'x');
  const std::string with_space = std::string(58, 'y') + " z" + std::string(10, 'w');  // char 59 is a space
  EXPECT_EQ(ca::chat_title("\n  \n  " + sixty + "  \nmore"), sixty);
  EXPECT_EQ(ca::chat_title(sixty + "x"), std::string(59, 'x') + "…");
  EXPECT_EQ(ca::chat_title(with_space), std::string(58, 'y') + "…");
  EXPECT_EQ(ca::chat_title(" \n\t\n"), "New chat");
}

// A level's spec may be a ladder of steps joined by '>'. Two and four steps resolve with a
// "ladder:" prefix. Five steps, "auto" as a step, an unknown model or effort, and an empty spec
// are refused, quoting the spec.
TEST(AgentSendChecks, LevelsTable) {
  const std::vector<ca::Level> levels = {
      {"everyday", "Everyday", "", "sonnet@medium"},
      {"two", "", "", "sonnet@low>opus@high"},
      {"four", "", "", "haiku>sonnet>sonnet@high>opus"},
      {"five", "", "", "haiku>sonnet>sonnet@high>opus>opus@high"},
      {"autostep", "", "", "sonnet>auto"},
      {"gptstep", "", "", "gpt@high"},
      {"badeffort", "", "", "sonnet@extreme"},
      {"empty", "", "", ""},
      {"sonnet@high", "", "", "opus"},
  };
  const struct {
    std::string id;
    std::optional<std::string> effort;
    std::string result;  // "!" + error
  } cases[] = {
      {"everyday", "high", "sonnet@medium"},  // a level's own effort only
      {"two", std::nullopt, "ladder:sonnet@low>opus@high"},
      {"four", std::nullopt, "ladder:haiku>sonnet>sonnet@high>opus"},
      {"five", std::nullopt, "!Unknown AI level setting “haiku>sonnet>sonnet@high>opus>opus@high”"},
      {"autostep", std::nullopt, "!Unknown AI level setting “sonnet>auto”"},
      {"gptstep", std::nullopt, "!Unknown AI level setting “gpt@high”"},
      {"badeffort", std::nullopt, "!Unknown AI level setting “sonnet@extreme”"},
      {"empty", std::nullopt, "!Unknown AI level setting “”"},
      {"sonnet", "high", "sonnet@high"},
      {"sonnet", "extreme", "sonnet"},
      {"sonnet", std::nullopt, "sonnet"},
      {"auto", "high", "auto:sonnet"},
      {"gpt", "high", "!Unknown Quillmark AI level"},
      {"Everyday", std::nullopt, "!Unknown Quillmark AI level"},
      {"sonnet@high", std::nullopt, "opus"},  // the level wins over the model reading
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = ca::resolve_level(levels, c.id, c.effort);
    if (c.result[0] == '!') {
      EXPECT_EQ(error_of(r), c.result.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.result);
    }
  }
}

}  // namespace

namespace {

TEST_F(AgentSend, TheTurnGetsTheCheckedFilesAndTheChosenOptions) {
  Json six = Json::array();
  // Six images named with a folder and leading dots, claiming PNG while holding JPEG bytes. All
  // are accepted, renamed, and given the mime their bytes show.
  for (int i = 0; i < 6; ++i) six.push_back(image("dir/..pic" + std::to_string(i) + ".png", kJpeg, "image/png"));
  // A blank prompt with files turns into the default text, and that text also becomes the chat
  // title. Null options are accepted.
  Answer a = send({{"prompt", " \t "}, {"chatId", "chat-six"}, {"attachments", six}, {"options", nullptr}});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(seen.size(), 1u);
  const auto& files = seen[0].inputs.attachments;
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[5].name, "pic5.png");
  EXPECT_EQ(files[5].mime, "image/jpeg");
  EXPECT_EQ(seen[0].inputs.message, "See the attached files.");
  EXPECT_EQ(chat_file("chat-six")->title, "See the attached files.");

  // A seventh file, unreadable, is never looked at.
  Json seven = six;
  // The seventh file's data is not base64, yet the refusal is about the count, so the count is
  // checked before any file is read.
  seven.push_back(image("bad.png", "x"));
  seven[6]["data"] = "%%%";
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"attachments", seven}}, "Attach at most 6 files per message."},
      {{{"attachments", Json::array({image("bad.png", "x")})}}, "bad.png isn't a PNG, JPEG, GIF or WebP image."},
      {{{"prompt", "  "}}, "Write a message first (max 100k characters)."},
      {{{"options", {{"aiModel", "gpt"}}}}, "Unknown Quillmark AI level"},
      {{{"projectId", "nope"}}, "unknown project"},
      {{{"chatId", "Bad Id"}}, "invalid chat id"},
  };
  // Each of these is refused before a turn starts: seen stays at one, nothing is left claimed, and
  // no chat file is written for kChat.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.error);
    Answer b = send(r.args);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, r.error);
  }
  EXPECT_EQ(seen.size(), 1u);
  expect_released();
  EXPECT_FALSE(chat_file());

  // Options as the merchant set them reach the turn.
  Answer c = send({{"options", {{"aiModel", "opus"}, {"aiEffort", "high"}, {"permissions", "full_access"}}}});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(seen.back().inputs.model_spec, "opus@high");
  EXPECT_EQ(seen.back().inputs.permission_mode, agent::PermissionMode::FullAccess);
}

TEST_F(AgentSend, ASecondSendWhileATurnRunsIsRefusedAndTouchesNothing) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  // The turn spins until release is set, so the project stays claimed while the test sends again.
  script = [&](const turn::TurnInputs&, std::vector<Json>&) {
    started = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  Answer first;
  std::thread running([&] { first = send({}); });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto& sessions = state->get<ca::AiSessions>();
  // The running turn's flag and queue are kept, to show that a refused send does not replace them.
  auto flag = sessions.interrupt_flags.with([](auto& m) { return m.at("shop"); });
  auto queue = sessions.steering_queues.with([](auto& m) { return m.at("shop"); });

  // Its own checks come first; then the claim refuses it.
  Answer level = send({{"chatId", "chat-0002"}, {"options", {{"aiModel", "gpt"}}}});
  EXPECT_EQ(level.error, "Unknown Quillmark AI level");
  Answer second = send({{"chatId", "chat-0002"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "Quillmark AI is still working on the last message.");
  EXPECT_EQ(sessions.interrupt_flags.with([](auto& m) { return m.at("shop"); }), flag);
  EXPECT_EQ(sessions.steering_queues.with([](auto& m) { return m.at("shop"); }), queue);
  // The refused send wrote no chat file.
  EXPECT_FALSE(stdfs::exists(data() / "chats/shop/chat-0002.json"));

  // The merchant's controls reach the waiting turn.
  EXPECT_TRUE(call("agent_steer", {{"projectId", "shop"}, {"text", " also the footer "}}).value.get<bool>());
  EXPECT_EQ(seen[0].inputs.host->take_steering(), std::vector<std::string>{"also the footer"});
  ASSERT_TRUE(call("agent_interrupt", {{"projectId", "shop"}}).ok);
  EXPECT_TRUE(seen[0].inputs.interrupt->load());
  EXPECT_TRUE(seen[0].inputs.host->interrupted());
  // Other work on the project waits too.
  EXPECT_EQ(call("chat_delete", {{"projectId", "shop"}, {"chatId", kChat}}).error,
            "Wait for the agent to finish this turn.");

  release = true;
  running.join();
  ASSERT_TRUE(first.ok) << first.error;
  expect_released();
  EXPECT_EQ(seen.size(), 1u);
  // After the first turn ends, the chat that was refused earlier can be sent.
  EXPECT_TRUE(send({{"chatId", "chat-0002"}}).ok);
}

TEST_F(AgentSend, ARenameDuringTheTurnSurvivesTheSecondSave) {
  // The rename and the items save happen while the turn runs. The chat save after the turn keeps
  // both and adds the turn's history, rather than writing back the chat as it was loaded.
  script = [this](const turn::TurnInputs& in, std::vector<Json>& history) {
    ASSERT_TRUE(call("chat_rename", {{"projectId", "shop"}, {"chatId", kChat}, {"title", "Header work"}}).ok);
    ASSERT_TRUE(call("chat_save_items",
                     {{"projectId", "shop"}, {"chatId", kChat}, {"items", Json::array({{{"kind", "user"}}})}})
                    .ok);
    history.push_back({{"role", "user"}, {"content", in.message}});
  };
  ASSERT_TRUE(send({}).ok);
  auto chat = chat_file();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Header work");
  EXPECT_EQ(chat->items.size(), 1u);
  EXPECT_EQ(chat->ai_history.size(), 1u);

  // The file gone during the turn: the chat as loaded is written back.
  script = [this](const turn::TurnInputs&, std::vector<Json>& history) {
    stdfs::remove(data() / "chats/shop" / (kChat + ".json"));
    history.push_back({{"role", "assistant"}, {"content", "ok"}});
  };
  ASSERT_TRUE(send({}).ok);
  EXPECT_EQ(chat_file()->title, "Header work");
  EXPECT_EQ(chat_file()->ai_history.size(), 2u);
}

// The turn's changes never wait on the chat file: a chat that cannot be
// saved after the turn is a failed event naming the save, the checkpoint is
// made and reported, and the command answers as for any other turn.
TEST_F(AgentSend, AChatThatCannotBeSavedAfterTheTurnStillGetsItsCheckpoint) {
  const stdfs::path chat_path = data() / "chats/shop" / (kChat + ".json");
  script = [&](const turn::TurnInputs& in, std::vector<Json>&) {
    wrote(in, "sections/header.liquid", "<header>New</header>\n");
    // Turns the chat path into a folder, so the save after the turn cannot write there.
    stdfs::remove(chat_path);
    stdfs::create_directories(chat_path / "x");
  };
  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  // The save failure comes first as a failed event, and the checkpoint follows. The command itself
  // still succeeds and answers null.
  ASSERT_EQ(page->types(), (std::vector<std::string>{"failed", "checkpoint"}));
  const std::string message = Json::parse(page->posted[0])["message"];
  EXPECT_EQ(message.rfind("couldn't save this chat: ", 0), 0u) << message;
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Agent: Make the header say Hello");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");
  expect_released();
  EXPECT_TRUE(stdfs::exists(chat_path / "x")) << "the folder in the chat's place was touched";
}

TEST_F(AgentSend, TheProjectIsReleasedOnEveryWayOut) {
  const stdfs::path chat_path = data() / "chats/shop" / (kChat + ".json");
  // A folder at the chat path makes loading the chat fail before the project is claimed.
  stdfs::create_directories(chat_path / "x");
  // A folder in the chat file's place: the chat cannot be read, nothing is claimed.
  Answer first_save = send({});
  EXPECT_FALSE(first_save.ok);
  EXPECT_FALSE(first_save.error.empty());
  expect_released();
  stdfs::remove_all(chat_path);

  // A project folder without a repository.
  const stdfs::path bare = add_project("bare").path;
  Answer no_repo = send({{"projectId", "bare"}});
  EXPECT_EQ(no_repo.error.rfind("couldn't save the project's changes: ", 0), 0u) << no_repo.error;
  expect_released();
  EXPECT_TRUE(stdfs::exists(data() / "chats/bare" / (kChat + ".json")));

  // A turn that throws ends failed: its chat is saved, what it wrote is its
  // checkpoint, and the project is free.
  script = [this](const turn::TurnInputs& in, std::vector<Json>& history) {
    wrote(in, "sections/header.liquid", "<header>Half</header>\n");
    history.push_back({{"role", "user"}, {"content", in.message}});
    throw std::runtime_error("boom");
  };
  page->posted.clear();
  Answer thrown = send({});
  ASSERT_TRUE(thrown.ok) << thrown.error;
  EXPECT_EQ(page->types(), (std::vector<std::string>{"failed", "checkpoint"}));
  EXPECT_EQ(page->posted[0], R"({"type":"failed","message":")" + std::string(ca::kTurnBroke) + R"("})");
  EXPECT_EQ(chat_file()->ai_history, (std::vector<Json>{{{"role", "user"}, {"content", "Make the header say Hello"}}}));
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Agent: Make the header say Hello");
  EXPECT_NE(git_out(folder, {"show", "HEAD", "--format="}).find("+<header>Half</header>"), std::string::npos);
  expect_released();
  script = nullptr;
  EXPECT_TRUE(send({}).ok);
  expect_released();
}

// Messages the turn accepted and never read, because it broke off or ended
// without taking them, go back to the page before the turn's failure.
TEST_F(AgentSend, MessagesTheTurnNeverReadGoBackToThePage) {
  // Runs once with a turn that throws and once with one that ends normally. Either way, the two
  // unread texts come back in a single queued event. A failed event follows only when the turn
  // threw.
  for (const bool breaks : {true, false}) {
    SCOPED_TRACE(breaks);
    script = [&](const turn::TurnInputs&, std::vector<Json>&) {
      auto& sessions = state->get<ca::AiSessions>();
      EXPECT_TRUE(ca::steer(sessions, "shop", "also the footer"));
      EXPECT_TRUE(ca::steer(sessions, "shop", "and the header"));
      if (breaks) throw std::runtime_error("boom");
    };
    page->posted.clear();
    ASSERT_TRUE(send({}).ok);
    std::vector<std::string> expected = {R"({"type":"queued","texts":["also the footer","and the header"]})"};
    if (breaks) expected.push_back(R"({"type":"failed","message":")" + std::string(ca::kTurnBroke) + R"("})");
    EXPECT_EQ(page->posted, expected);
    expect_released();
  }
}

// Only what the turn wrote is its checkpoint: a file changed meanwhile by
// something else (a sync from the theme editor) waits for the next
// "Changes made outside Quillmark".
TEST_F(AgentSend, TheCheckpointHoldsOnlyWhatTheTurnWrote) {
  // Only the header is passed through wrote(). The settings file changes on disk but stays
  // untracked after the agent commit, and the next send commits it as an outside change.
  script = [this](const turn::TurnInputs& in, std::vector<Json>&) {
    wrote(in, "sections/header.liquid", "<header>Hello</header>\n");
    write_file(in.project_folder / "config/settings_data.json", "{\"current\": {\"colors\": \"red\"}}\n");
  };
  ASSERT_TRUE(send({}).ok);
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}), "?? config/settings_data.json\n");

  script = nullptr;
  ASSERT_TRUE(send({{"prompt", "And now?"}}).ok);
  EXPECT_EQ(subjects(), "Changes made outside Quillmark\nAgent: Make the header say Hello\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), "config/settings_data.json\n");
}

// A file git cannot hold in the working folder (put there by hand, or by a
// writer that missed the path rule) never wedges the project: each commit
// saves what it can and goes on, and the request's events, the answers of an
// undo and a notes save, and standard error name the file.
TEST_F(AgentSend, AFileGitCannotHoldIsNamedAndTheProjectGoesOn) {
  // by_hand is placed before the send, and by_turn is written by the turn. Neither can go into
  // git. Both commits skip them without a failed event, and both are named in the events and on
  // stderr.
  const std::string by_hand = "sections/.git./config.txt";
  const std::string by_turn = "snippets/git~1/x.liquid";
  write_file(folder / by_hand, "x\n");
  write_file(folder / "templates/page.json", "{}\n");
  script = [&](const turn::TurnInputs& in, std::vector<Json>&) {
    wrote(in, "sections/header.liquid", "<header>Hello</header>\n");
    wrote(in, by_turn, "y\n");
  };
  ::testing::internal::CaptureStderr();
  Answer a = send({});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nChanges made outside Quillmark\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD~1"}), "templates/page.json\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  std::string events;
  for (const std::string& posted : page->posted) events += posted + "\n";
  EXPECT_EQ(events.find("\"type\":\"failed\""), std::string::npos) << events;
  EXPECT_NE(events.find(by_hand), std::string::npos) << events;
  EXPECT_NE(events.find(by_turn), std::string::npos) << events;
  EXPECT_EQ(page->types().back(), "checkpoint") << events;
  EXPECT_NE(logged.find(by_hand), std::string::npos) << logged;
  EXPECT_NE(logged.find(by_turn), std::string::npos) << logged;
  // The exact list, in this order, that undo and notes save answer as unsaved.
  const Json unsaved = Json::array({by_hand, by_turn});

  // The next request, an undo and a notes save all work, and name both files.
  script = nullptr;
  page->posted.clear();
  ASSERT_TRUE(send({{"prompt", "And now?"}}).ok);
  ASSERT_FALSE(page->posted.empty());
  // The next send's first event names the file that is still unsaved.
  EXPECT_NE(page->posted.front().find(by_turn), std::string::npos) << page->posted.front();
  const std::string sha = git_line(folder, {"rev-parse", "--short=7", "HEAD"});
  Answer undone = call("checkpoint_undo", {{"projectId", "shop"}, {"sha", sha}});
  ASSERT_TRUE(undone.ok) << undone.error;
  ASSERT_TRUE(undone.value.is_object()) << json::compact(undone.value);
  EXPECT_EQ(undone.value["sha"], git_line(folder, {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(Json(undone.value["unsaved"]), unsaved);
  // The undo brings the header back to its committed text, while the unsaved files stay named.
  EXPECT_EQ(read_file(folder / "sections/header.liquid"), "<header>Old</header>\n");
  Answer notes = call("store_notes_save", {{"projectId", "shop"}, {"notes", {{"brief", "Sells tea"}, {"notes", Json::array()}}}});
  ASSERT_TRUE(notes.ok) << notes.error;
  EXPECT_EQ(Json(notes.value["unsaved"]), unsaved);
  EXPECT_EQ(subjects().substr(0, subjects().find('\n')), "Updated store notes");
}

// A tracked file git no longer takes (".gitmodules" turned into a link): a
// request, an undo and a notes save all work, name it, and its committed
// version stays in the history.
TEST_F(AgentSend, ATrackedFileGitNoLongerTakesIsNamedAndKeptInTheHistory) {
  // .gitmodules is committed, then replaced by a symlink. Later commits leave it out and name it,
  // and the committed version stays readable at HEAD.
  write_file(folder / ".gitmodules", "[submodule \"x\"]\n");
  ASSERT_TRUE(git::commit_all_job(folder, "Modules").ok());
  stdfs::remove(folder / ".gitmodules");
  stdfs::create_symlink("layout/theme.liquid", folder / ".gitmodules");
  script = [&](const turn::TurnInputs& in, std::vector<Json>&) { wrote(in, "sections/header.liquid", "<header>Hello</header>\n"); };
  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nModules\nStart\n");
  ASSERT_FALSE(page->posted.empty());
  EXPECT_NE(page->posted.front().find(".gitmodules"), std::string::npos) << page->posted.front();
  const std::string sha = git_line(folder, {"rev-parse", "--short=7", "HEAD"});
  Answer undone = call("checkpoint_undo", {{"projectId", "shop"}, {"sha", sha}});
  ASSERT_TRUE(undone.ok) << undone.error;
  EXPECT_EQ(Json(undone.value["unsaved"]), Json::array({".gitmodules"}));
  Answer notes = call("store_notes_save", {{"projectId", "shop"}, {"notes", {{"brief", "Sells tea"}, {"notes", Json::array()}}}});
  ASSERT_TRUE(notes.ok) << notes.error;
  EXPECT_EQ(Json(notes.value["unsaved"]), Json::array({".gitmodules"}));
  EXPECT_EQ(subjects().substr(0, subjects().find('\n')), "Updated store notes");
  EXPECT_EQ(git_out(folder, {"show", "HEAD:.gitmodules"}), "[submodule \"x\"]\n");
}

// A history holding a name libgit2 refuses (a teammate's commit made by a git
// that allowed it): a request, an undo and a notes save answer the sentence
// that names it and the way out, and write nothing; the history still lists.
TEST_F(AgentSend, AHistoryHoldingANameGitRefusesIsNamedAndNothingIsWritten) {
  write_file(folder / "snippets/git~1/legacy.liquid", "legacy\n");
  // The commit is made with protectNTFS turned off, so the repository's history holds a path that
  // the app's own git layer refuses.
  const std::vector<std::string> as_teammate = {"-c", "core.protectNTFS=false", "-c", "user.name=Bo", "-c",
                                                "user.email=bo@example.com"};
  std::vector<std::string> add = as_teammate, commit = as_teammate;
  add.insert(add.end(), {"add", "-A"});
  commit.insert(commit.end(), {"commit", "-q", "-m", "Legacy snippets"});
  git_out(folder, add);
  git_out(folder, commit);
  write_file(folder / "templates/page.json", "{}\n");  // the merchant's own edit
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  const std::string first = git_line(folder, {"rev-parse", "--short=7", "HEAD~1"});
  // The refusal sentence suggests the git mv rename. The test checks for it before relying on the
  // sentence.
  const std::string sentence = git::unusable_name_refusal("snippets/git~1");
  ASSERT_NE(sentence.find("`git mv snippets/git~1 snippets/git-1`, and commit."), std::string::npos) << sentence;
  bool turn_ran = false;
  script = [&](const turn::TurnInputs&, std::vector<Json>&) { turn_ran = true; };

  // The send fails before the turn runs. Undo and notes save fail with the same bare sentence.
  // HEAD, the working files and the untracked edit are all left as they were, and history_list
  // still answers.
  Answer a = send({});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find(sentence), std::string::npos) << a.error;
  EXPECT_FALSE(turn_ran);
  Answer undone = call("checkpoint_undo", {{"projectId", "shop"}, {"sha", first}});
  ASSERT_FALSE(undone.ok);
  EXPECT_EQ(undone.error, sentence);
  Answer notes = call("store_notes_save", {{"projectId", "shop"}, {"notes", {{"brief", "Sells tea"}, {"notes", Json::array()}}}});
  ASSERT_FALSE(notes.ok);
  EXPECT_EQ(notes.error, sentence);
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/brief.md"));
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/notes.json"));
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}), "?? templates/page.json\n");

  Answer history = call("history_list", {{"projectId", "shop"}});
  ASSERT_TRUE(history.ok) << history.error;
  ASSERT_EQ(history.value.size(), 2u);
  EXPECT_EQ(history.value[0]["subject"], "Legacy snippets");
}

// git stopped on a conflict in the middle of the merchant's merge: a request
// (the model is not asked), an undo and a notes save answer what git is doing
// and the way out, and write nothing; the history still lists. A merge started
// while a turn runs makes its checkpoint fail with the same sentence, the
// files left as they are; once git has finished the merge, requests go on
// above it.
TEST_F(AgentSend, GitStoppedInTheMiddleOfAMergeIsNamedAndNothingIsWritten) {
  auto merchant = [&](std::vector<std::string> args) { return git::testing::run_git_as_merchant(folder, std::move(args)); };
  const std::string first = git_line(folder, {"rev-parse", "--short=7", "HEAD"});
  // Builds a branch dev whose header change conflicts with main's. The merchant's merge stops,
  // leaving the header unmerged (UU).
  git::testing::diverge(folder, "dev", "sections/header.liquid", "<header>Dev</header>\n", "<header>Main</header>\n");
  ASSERT_NE(merchant({"merge", "dev"}).code, 0);
  write_file(folder / "templates/page.json", "{}\n");  // the merchant's own edit
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  const std::string status = git_out(folder, {"status", "--porcelain", "--untracked-files=all"});
  ASSERT_EQ(status, "UU sections/header.liquid\n?? templates/page.json\n");
  const std::string header = read_file(folder / "sections/header.liquid");
  const std::string sentence =
      "git is in the middle of a merge in this project, so no change can be saved until it is finished: finish it "
      "with git (resolve the conflicts and commit) or stop it with `git merge --abort`, then try again.";
  bool turn_ran = false;
  script = [&](const turn::TurnInputs&, std::vector<Json>&) { turn_ran = true; };

  Answer a = send({});
  ASSERT_FALSE(a.ok);
  // The send's error has the changes-step prefix. Undo and notes save answer the bare sentence.
  EXPECT_EQ(a.error, "couldn't save the project's changes: " + sentence);
  EXPECT_FALSE(turn_ran);
  Answer undone = call("checkpoint_undo", {{"projectId", "shop"}, {"sha", first}});
  EXPECT_EQ(undone.error, sentence);
  Answer notes = call("store_notes_save", {{"projectId", "shop"}, {"notes", {{"brief", "Sells tea"}, {"notes", Json::array()}}}});
  EXPECT_EQ(notes.error, sentence);
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/brief.md"));
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/notes.json"));
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}), status);
  EXPECT_EQ(read_file(folder / "sections/header.liquid"), header);
  // MERGE_HEAD still exists: nothing aborted or finished the merge.
  EXPECT_TRUE(stdfs::exists(folder / ".git/MERGE_HEAD"));
  Answer history = call("history_list", {{"projectId", "shop"}});
  ASSERT_TRUE(history.ok) << history.error;
  ASSERT_EQ(history.value.size(), 2u);
  EXPECT_EQ(history.value[0]["subject"], "On main");
  expect_released();

  // The merge stopped; the merchant starts it again while a turn runs.
  ASSERT_EQ(merchant({"merge", "--abort"}).code, 0);
  // The pending page.json is committed before the turn. The turn edits theme.liquid and then
  // starts the merge. The checkpoint then fails with the same sentence, and the edit stays
  // uncommitted beside the conflict.
  script = [&](const turn::TurnInputs& in, std::vector<Json>&) {
    wrote(in, "layout/theme.liquid", "<html>Hello</html>\n");
    EXPECT_NE(merchant({"merge", "dev"}).code, 0);
  };
  Answer during = send({});
  ASSERT_TRUE(during.ok) << during.error;
  ASSERT_FALSE(page->posted.empty());
  const Json failed = Json::parse(page->posted.back());
  EXPECT_EQ(failed["type"], "failed");
  EXPECT_EQ(failed["message"], "checkpoint failed: " + sentence);
  EXPECT_EQ(subjects(), "Changes made outside Quillmark\nOn main\nStart\n");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}),
            " M layout/theme.liquid\nUU sections/header.liquid\n");
  EXPECT_EQ(read_file(folder / "layout/theme.liquid"), "<html>Hello</html>\n");
  EXPECT_EQ(read_file(folder / "sections/header.liquid"), header);
  expect_released();

  // Finished with git: the next request saves the turn's edit above the merge.
  write_file(folder / "sections/header.liquid", "<header>Both</header>\n");
  ASSERT_EQ(merchant({"add", "sections/header.liquid"}).code, 0);
  ASSERT_EQ(merchant({"commit", "-q", "--no-edit"}).code, 0);
  const std::string merge = git_line(folder, {"rev-parse", "HEAD"});
  script = nullptr;
  Answer after = send({{"prompt", "And now?"}});
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Changes made outside Quillmark");
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD~1"}), merge);
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s", merge + "^1"}), "Changes made outside Quillmark");
  EXPECT_EQ(git_line(folder, {"rev-parse", merge + "^2"}), git_line(folder, {"rev-parse", "dev"}));
}

// Runs with the capabilities that let root read any file taken away from
// every thread. The request and the notes save run their git work on the
// executor's pool, whose threads keep the capabilities of the thread that
// started them, perhaps an earlier test's: so each such test runs again in a
// child process of its own, which takes them away before anything starts a
// thread, and the test here passes when the child's run passes.
class AgentSendWithoutReadOverride : public AgentSend {
 protected:
  static constexpr const char* kChildMark = "QM_TEST_WITHOUT_READ_OVERRIDE";
  void SetUp() override {
    if (in_child()) {
      hold.emplace();
      ASSERT_TRUE(hold->held()) << "this process could not be refused a read";
    }
    AgentSend::SetUp();
  }
  static bool in_child() { return std::getenv(kChildMark) != nullptr; }
  // Runs this test in the child and expects it to pass.
  static void run_in_child() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    process::Spec spec;
    spec.argv = {"/proc/self/exe", std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    spec.env = process::current_env();
    spec.env.emplace_back(kChildMark, "1");
    spec.timeout = std::chrono::minutes(5);
    auto ran = process::run(spec);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_TRUE(ran->success()) << ran->out << ran->err;
    EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
  }
  std::optional<quillmark::testing::PermissionsHold> hold;
};

// A tracked file made unreadable (its content unchanged) and an unreadable
// new file: a request, an undo and a notes save go on, keep the committed
// version, leave the new file out and name both, the request with why.
TEST_F(AgentSendWithoutReadOverride, AFileThatCannotBeReadIsNamedAndTheProjectGoesOn) {
  // In the parent, the test is only the child's run.
  if (!in_child()) return run_in_child();
  write_file(folder / "snippets/price.liquid", "{{ price }}\n");
  ASSERT_TRUE(git::commit_all_job(folder, "Prices").ok());
  write_file(folder / "assets/mine.css", "body { color: red }\n");
  write_file(folder / "templates/page.json", "{}\n");  // the merchant's own edit
  // Removes every permission bit from a committed file and from a new file.
  for (const char* path : {"snippets/price.liquid", "assets/mine.css"})
    stdfs::permissions(folder / path, stdfs::perms::none);
  // The note names both files with the reason, sorted as shown. It arrives as an ordinary message
  // before the checkpoint, not as a failure.
  const std::string note =
      "Couldn't read assets/mine.css (permission denied), snippets/price.liquid (permission denied), so they were "
      "left out of the history: make them readable to keep them with the theme.";
  script = [&](const turn::TurnInputs& in, std::vector<Json>&) { wrote(in, "sections/header.liquid", "<header>Hello</header>\n"); };

  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nChanges made outside Quillmark\nPrices\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD~1"}), "templates/page.json\n");
  EXPECT_EQ(page->types(), (std::vector<std::string>{"message", "checkpoint"}));
  ASSERT_FALSE(page->posted.empty());
  EXPECT_EQ(page->posted.front(), json::compact(json::OrderedJson{{"type", "message"}, {"text", note}}));
  EXPECT_NE(page->posted.back().find(R"("files":[{"path":"sections/header.liquid","added":1,"removed":1}])"),
            std::string::npos)
      << page->posted.back();

  const Json both = Json::array({"assets/mine.css", "snippets/price.liquid"});
  const std::string sha = git_line(folder, {"rev-parse", "--short=7", "HEAD"});
  Answer undone = call("checkpoint_undo", {{"projectId", "shop"}, {"sha", sha}});
  ASSERT_TRUE(undone.ok) << undone.error;
  EXPECT_EQ(Json(undone.value["unsaved"]), both);
  EXPECT_EQ(read_file(folder / "sections/header.liquid"), "<header>Old</header>\n");
  Answer notes = call("store_notes_save", {{"projectId", "shop"}, {"notes", {{"brief", "Sells tea"}, {"notes", Json::array()}}}});
  ASSERT_TRUE(notes.ok) << notes.error;
  EXPECT_EQ(Json(notes.value["unsaved"]), both);
  EXPECT_EQ(subjects().substr(0, subjects().find('\n')), "Updated store notes");
  // The notes commit holds only brief.md.
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), ".quillmark/brief.md\n");

  // The unreadable committed file keeps its old version, and the unreadable new file is never
  // added. The repository still passes a strict fsck.
  EXPECT_EQ(git_out(folder, {"show", "HEAD:snippets/price.liquid"}), "{{ price }}\n");
  EXPECT_EQ(git_out(folder, {"ls-files", "assets", "snippets"}), "snippets/price.liquid\n");
  EXPECT_EQ(git::testing::run_git(folder, {"fsck", "--strict", "--no-dangling"}).code, 0);
}

TEST_F(AgentSend, ACheckpointThatFailsIsAnEventAndAGonePageIsNoFailure) {
  script = [this](const turn::TurnInputs& in, std::vector<Json>&) {
    wrote(in, "sections/header.liquid", "<header>New</header>\n");
    // A leftover index.lock makes the checkpoint commit fail. The command still succeeds, and the
    // only event is a failed one with the checkpoint prefix.
    write_file(in.project_folder / ".git/index.lock", "");
  };
  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(page->posted.size(), 1u);
  const Json failed = Json::parse(page->posted[0]);
  EXPECT_EQ(failed["type"], "failed");
  EXPECT_EQ(failed["message"].get<std::string>().rfind("checkpoint failed: ", 0), 0u) << page->posted[0];
  expect_released();

  stdfs::remove(folder / ".git/index.lock");
  // post now returns false. The send still succeeds and still commits.
  page->open = false;
  script = [this](const turn::TurnInputs& in, std::vector<Json>&) {
    in.sink(turn::TurnEvent::Message{"Done"});
    wrote(in, "sections/header.liquid", "<header>Newer</header>\n");
  };
  Answer gone = send({});
  ASSERT_TRUE(gone.ok) << gone.error;
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Agent: Make the header say Hello");
  expect_released();
}

}  // namespace

namespace {

TEST_F(AgentSend, TheStoreProfileIsReadFromThisProjectsPreviewFirst) {
  // Both fake storefronts serve the same files and log each request to their own file, so a test
  // can tell which one was asked.
  const stdfs::path store_dir = work() / "storefront";
  write_file(store_dir / "products.json", R"({"products":[{"title":"Bag","product_type":"Bags"}]})");
  write_file(store_dir / "meta.json", R"({"name":"Noir","currency":"EUR","description":""})");
  write_file(store_dir / "collections.json", R"({"collections":[]})");
  const stdfs::path dev_log = work() / "dev.log", web_log = work() / "web.log";
  fakes::Storefront dev({"--root", store_dir.string(), "--log", dev_log.string()});
  fakes::Storefront web({"--root", store_dir.string(), "--log", web_log.string()});
  commands::StoreWebAddressForTests on_the_web(web.base());
  auto port = std::make_shared<FakePreviewPort>();
  state->manage(std::shared_ptr<preview::PreviewPort>(port));
  state->get<pty::PtyManager>().add(std::make_shared<DevServerSession>("shop", dev.base()));
  auto asked = [](const stdfs::path& log) { return stdfs::exists(log) ? read_file(log) : std::string(); };

  // No store and the preview closed: nobody is asked.
  ASSERT_TRUE(send({}).ok);
  EXPECT_EQ(asked(dev_log), "");
  EXPECT_EQ(asked(web_log), "");
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/store-profile.json"));

  // A store and the preview open: the development server answers first.
  add_project("shop", "noir.myshopify.com");
  port->open = true;
  ASSERT_TRUE(send({}).ok);
  // The development server is asked for products, and the web address is never asked.
  EXPECT_EQ(asked(dev_log).rfind("GET /products.json?limit=250\n", 0), 0u) << asked(dev_log);
  EXPECT_EQ(asked(web_log), "");
  EXPECT_TRUE(stdfs::exists(folder / ".quillmark/store-profile.json"));
  // A cache of the store, not a change of the theme: nothing to commit.
  EXPECT_EQ(subjects(), "Start\n");
  EXPECT_TRUE(page->posted.empty()) << page->posted[0];
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}), "");
}

}  // namespace

namespace {

// agent_send with the real turn, signed in to the fake platform whose model
// replies the test scripts.
fakes::FakePlatform& platform() {
  // Kept apart from any other fake platform, and reset in SetUp.
  static fakes::FakePlatform p;
  return p;
}

class AgentSendOnThePlatform : public CommandTest {
 protected:
  // Signs in through the code commands against the fake platform, so the real turn can reach its
  // model. Then it builds the same one-commit repository as AgentSend.
  void SetUp() override {
    git::testing::isolate_git_config();
    platform().reset();
    CommandTest::SetUp();
    account::AccountOptions o;
    o.api.base_url = platform().base_url();
    o.api.ca_file = platform().ca_file();
    state->manage(account::Account::create(std::make_shared<secrets::MemorySecrets>(), o).value());
    Answer start = call("account_code_start", {{"email", "merchant@example.com"}});
    ASSERT_TRUE(start.ok) << start.error;
    ASSERT_TRUE(call("account_code_verify", {{"challengeId", start.value}, {"code", "123456"}}).ok);
    folder = add_project("shop").path;
    ASSERT_TRUE(git::init_job(folder).ok());
    write_file(folder / "layout/theme.liquid", "<html>{{ content_for_header }}</html>\n");
    write_file(folder / "sections/header.liquid", "<header>Old</header>\n");
    ASSERT_TRUE(git::commit_all_job(folder, "Start").ok());
  }

  stdfs::path folder;
  std::shared_ptr<PageChannel> page = std::make_shared<PageChannel>();
  // Scripts the model's chat replies on the same platform, consumed one per request in order.
  fakes::FakeAi ai{platform()};
};

// A reply whose message is no object fails the request with a sentence; the
// chat is saved with what the turn did, and the earlier tool's change is the
// agent's checkpoint.
TEST_F(AgentSendOnThePlatform, AReplyWithANullMessageFailsAndKeepsTheChatAndTheChange) {
  // The decide answer, then three replies: a brief, an edit of the header, and a final piece whose
  // message is null.
  platform().script({{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  ai.script_chat(fakes::FakeAi::reply(
      "", {{"write_brief", {{"kind", "change"}, {"goal", "The header says Hello"}, {"location", "Header"}}}}));
  ai.script_chat(fakes::FakeAi::reply(
      "Changing the header.",
      {{"edit_file", {{"path", "sections/header.liquid"}, {"old", "Old"}, {"new", "Hello"}}}}));
  ai.script_chat({{"pieces", {fakes::FakeAi::done(nullptr)}}});

  Answer a = call_command(*dispatcher, "agent_send",
                          {{"projectId", "shop"}, {"chatId", kChat}, {"prompt", "Make the header say Hello"},
                           {"onEvent", "__CHANNEL__:1"}},
                          std::make_shared<PageChannels>(page));
  ASSERT_TRUE(a.ok) << a.error;
  std::vector<std::string> types = page->types();
  ASSERT_GE(types.size(), 2u);
  // The last two events are failed, naming the bad reply, and then checkpoint, which carries the
  // edit made before the bad reply.
  EXPECT_EQ(std::vector<std::string>(types.end() - 2, types.end()), (std::vector<std::string>{"failed", "checkpoint"}));
  const Json failed = Json::parse(page->posted[page->posted.size() - 2]);
  EXPECT_EQ(failed["message"], "unexpected response: invalid type: null, expected a message object");

  auto chat = chats::load(data() / "chats", "shop", kChat);
  ASSERT_TRUE(chat.ok() && chat->has_value());
  const std::vector<Json>& history = (*chat)->ai_history;
  ASSERT_FALSE(history.empty());
  // The saved history ends with the edit's tool result.
  EXPECT_EQ(history.back()["role"], "tool") << "the edit's result is the last message";

  EXPECT_EQ(git_out(folder, {"log", "--format=%s"}), "Agent: Make the header say Hello\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  EXPECT_EQ(read_file(folder / "sections/header.liquid"), "<header>Hello</header>\n");
  EXPECT_TRUE(state->get<ca::RunningTurns>().projects.with([](auto& s) { return s.empty(); }));
}

// A model that writes names the repository cannot hold is refused by the path
// rule: nothing is written, the turn's change is committed, and the next
// request on the project reaches the model.
TEST_F(AgentSendOnThePlatform, NamesTheRepositoryCannotHoldAreRefusedAndTheProjectGoesOn) {
  // Each name is refused as a path the repository cannot hold. Case variants and trailing dots or
  // spaces count too.
  const std::vector<std::string> names = {".git.", ".git ", ".git...", ".GIT", "git~1", "Git~1"};
  std::vector<std::pair<std::string, Json>> calls;
  for (const std::string& name : names)
    calls.push_back({"write_file", {{"path", "sections/" + name + "/config.txt"}, {"content", "x"}}});
  calls.push_back({"edit_file", {{"path", "sections/header.liquid"}, {"old", "Old"}, {"new", "Hello"}}});
  // Clears the page before each send, so the assertions see only that send's events.
  const auto send_once = [&](const std::string& prompt) {
    page->posted.clear();
    return call_command(*dispatcher, "agent_send",
                        {{"projectId", "shop"}, {"chatId", kChat}, {"prompt", prompt}, {"onEvent", "__CHANNEL__:1"}},
                        std::make_shared<PageChannels>(page));
  };
  platform().script({{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  ai.script_chat(fakes::FakeAi::reply(
      "", {{"write_brief", {{"kind", "change"}, {"goal", "The header says Hello"}, {"location", "Header"}}}}));
  ai.script_chat(fakes::FakeAi::reply("Writing.", calls));
  ai.script_chat(fakes::FakeAi::reply("Done."));
  Answer a = send_once("Make the header say Hello");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(page->types().back(), "checkpoint") << page->posted.back();
  for (const std::string& posted : page->posted) EXPECT_EQ(posted.find("\"type\":\"failed\""), std::string::npos) << posted;

  auto chat = chats::load(data() / "chats", "shop", kChat);
  ASSERT_TRUE(chat.ok() && chat->has_value());
  std::vector<std::string> answers;
  for (const Json& m : (*chat)->ai_history)
    if (m["role"] == "tool") answers.push_back(m["content"].get<std::string>());
  ASSERT_GE(answers.size(), names.size());
  // The refused writes are followed by the edit's tool answer, so they are the names.size()
  // answers just before the last one. With eight answers in all, they start at index 1.
  const std::size_t first = answers.size() - names.size() - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = "sections/" + names[i] + "/config.txt";
    EXPECT_EQ(answers[first + i], "“" + path + "” isn't a theme path. Use paths like sections/header.liquid.");
    // A refused path leaves no folder behind.
    EXPECT_FALSE(stdfs::exists(folder / "sections" / names[i])) << names[i];
  }
  EXPECT_EQ(git_out(folder, {"log", "--format=%s"}), "Agent: Make the header say Hello\nStart\n");

  // The next request on the project reaches the model.
  const std::size_t asked = platform().requests("/ai/chat").size();
  platform().script({{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  ai.script_chat(fakes::FakeAi::reply("", {{"write_brief", {{"kind", "question"}, {"goal", "Answer"}}}}));
  ai.script_chat(fakes::FakeAi::reply("It says Hello."));
  Answer next = send_once("What does the header say?");
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_GT(platform().requests("/ai/chat").size(), asked);
  for (const std::string& posted : page->posted) EXPECT_EQ(posted.find("\"type\":\"failed\""), std::string::npos) << posted;
  EXPECT_EQ(git_out(folder, {"status", "--porcelain", "--untracked-files=all"}), "");
}

// The model's sizes through the real turn on the fake platform: a reply with
// 450 calls, and a call id of 100,000 characters. Each request ends with the
// model's answer, the chat file holds only short ids, and the next request in
// the same chat reaches the model.
TEST_F(AgentSendOnThePlatform, ARequestWithHugeRepliesLeavesTheChatUsable) {
  // Clears the page before each send, so last_event is that send's final event.
  auto send = [&](const std::string& prompt) {
    page->posted.clear();
    return call_command(*dispatcher, "agent_send",
                        {{"projectId", "shop"}, {"chatId", kChat}, {"prompt", prompt}, {"onEvent", "__CHANNEL__:1"}},
                        std::make_shared<PageChannels>(page));
  };
  auto last_event = [&] { return Json::parse(page->posted.back()); };
  const std::string long_id(100'000, 'q');
  struct Case {
    const char* name;
    Json calls;
  };
  Json many = Json::array();
  // 450 read_file calls, each with its own short id, in one reply.
  for (int i = 0; i < 450; ++i)
    many.push_back({{"id", "call_" + std::to_string(i)},
                    {"type", "function"},
                    {"function", {{"name", "read_file"}, {"arguments", R"({"path":"sections/header.liquid"})"}}}});
  Json long_call = Json::array({{{"id", long_id},
                                 {"type", "function"},
                                 {"function", {{"name", "read_file"}, {"arguments", R"({"path":"sections/header.liquid"})"}}}}});
  // Each case uses two scripted replies: the calls and the final answer. One more is scripted for
  // the follow-up send.
  for (const Case& c : {Case{"450 calls", many}, Case{"a 100,000-character id", long_call}}) {
    SCOPED_TRACE(c.name);
    ai.script_chat({{"pieces", {fakes::FakeAi::done({{"role", "assistant"}, {"content", ""}, {"tool_calls", c.calls}})}}});
    ai.script_chat(fakes::FakeAi::reply("The header says Old."));
    Answer first = send("Fix this Theme Check error in the header");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(last_event()["type"], "done") << page->posted.back().substr(0, 300);
    EXPECT_EQ(last_event()["text"], "The header says Old.");
    // The long id appears in no event.
    for (const std::string& event : page->posted) EXPECT_EQ(event.find(std::string(1000, 'q')), std::string::npos);
    auto chat = chats::load(data() / "chats", "shop", kChat);
    ASSERT_TRUE(chat.ok() && chat->has_value());
    // At most 400 history entries are saved, and none of them holds the long id.
    EXPECT_LE((*chat)->ai_history.size(), 400u);
    EXPECT_EQ(Json((*chat)->ai_history).dump().find(std::string(1000, 'q')), std::string::npos);

    ai.script_chat(fakes::FakeAi::reply("Yes, it is."));
    Answer next = send("Fix this Theme Check error in the header");
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(last_event()["type"], "done") << page->posted.back().substr(0, 300);
    EXPECT_EQ(last_event()["text"], "Yes, it is.");
  }
}

}  // namespace
