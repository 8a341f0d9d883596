// Channel messages and answers through the real message handler: every
// message a command posts before it answers is numbered before the answer.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch/dispatcher.hpp"
#include "shell/endpoint.hpp"
#include "shell/router.hpp"
#include "support/harness.hpp"

namespace {

using namespace quillmark;

// Runs a real dispatcher behind the harness gate and checks that the 200 pushes posted before the
// answer all arrive first, numbered 1 to 200.
TEST(ShellChannels, MessagesPostedBeforeTheAnswerComeFirstAndInOrder) {
  constexpr int kMessages = 200;
  auto& core = qmtest::core();
  // A dispatcher whose runtime_install body (an asynchronous command, run on
  // the executor) posts kMessages messages and then answers.
  auto dispatcher = std::make_shared<dispatch::Dispatcher>(core.state, core.context);
  // The handler posts every message before it returns, so the answer's `after` has to count all of
  // them.
  ASSERT_TRUE(dispatcher->add("runtime_install", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const auto& channel = inv.args.channel("onEvent");
    for (int i = 1; i <= kMessages; ++i) channel->post(json::OrderedJson{{"step", "download"}, {"done", i}});
    return json::OrderedJson("finished");
  }));
  // Sealed after its only registration and before the gate below can route any call to it.
  dispatcher->seal();

  qmtest::Harness h;
  // Every command the harness lets through goes to this dispatcher.
  h.gate.dispatch = [dispatcher](dispatch::Call call) { return dispatcher->dispatch(std::move(call)); };
  h.run([&](shell::Shell& s) {
    // The script waits until it has as many pushes as the answer's `after`. Pushes can still be in
    // flight when the answer resolves, and reading them too early would make the counts flaky.
    auto r = qmtest::run_js(s.main_view(), R"(
      const shell = window.__QUILLMARK_SHELL__;
      const pushes = [];
      shell.attach((p) => { if (p.page === 'chan-page') pushes.push(p); });
      const raw = await shell.post({ page: 'chan-page', cmd: 'runtime_install', args: { onEvent: '__CHANNEL__:77' } });
      const reply = JSON.parse(raw);
      // Let any push still on its way arrive.
      while (pushes.length < reply.after) await new Promise((r) => setTimeout(r, 0));
      return { reply, seqs: pushes.map((p) => p.seq), channels: [...new Set(pushes.map((p) => p.channel))],
               done: pushes.map((p) => p.message.done) };)");
    ASSERT_TRUE(r.ok) << r.error;
    auto v = nlohmann::json::parse(r.json);
    EXPECT_EQ(v["reply"]["ok"], true);
    EXPECT_EQ(v["reply"]["value"], "finished");
    // Equal to the push count, so the first push's seq is 1 and each later one adds 1.
    EXPECT_EQ(v["reply"]["after"], kMessages);
    std::vector<int> expected;
    for (int i = 1; i <= kMessages; ++i) expected.push_back(i);
    EXPECT_EQ(v["seqs"].get<std::vector<int>>(), expected);
    EXPECT_EQ(v["done"].get<std::vector<int>>(), expected);
    // All pushes share the one channel, 77, that was named in `onEvent`.
    EXPECT_EQ(v["channels"], nlohmann::json::array({77}));

    // A value that is not a channel of the page is refused by the reader.
    auto bad = nlohmann::json::parse(qmtest::call(s.main_view(), "runtime_install", R"({"onEvent":"hello"})"));
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"],
              "invalid args `onEvent` for command `runtime_install`: the value is not a channel of the calling page");
  });
}

TEST(ShellChannels, EventsReachOnlyPagesThatListen) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // `last` tracks the highest seq seen, and the `post` helper waits on it just as it does on
    // `after` above.
    auto r = qmtest::run_js(s.main_view(), R"(
      const shell = window.__QUILLMARK_SHELL__;
      const got = [];
      let last = 0;
      shell.attach((p) => {
        if (p.page !== 'ev-page') return;
        last = Math.max(last, p.seq);
        if (p.kind === 'event') got.push(p.event + ':' + JSON.stringify(p.payload));
      });
      // As the bridge does: an answer counts once the pushes before it are in.
      const post = async (cmd, args) => {
        const reply = JSON.parse(await shell.post({ page: 'ev-page', cmd, args }));
        while (last < reply.after) await new Promise((r) => setTimeout(r, 0));
        return reply;
      };
      await post('plugin:event|emit', { event: 'account:changed', payload: 1 });   // nobody listens yet
      await post('plugin:event|listen', { event: 'account:changed' });
      await post('plugin:event|emit', { event: 'account:changed', payload: { signedIn: true } });
      const bad = await post('plugin:event|listen', { event: 'bad name!' });
      await post('plugin:event|unlisten', { event: 'account:changed' });
      await post('plugin:event|emit', { event: 'account:changed', payload: 3 });
      return { got, bad };)");
    ASSERT_TRUE(r.ok) << r.error;
    auto v = nlohmann::json::parse(r.json);
    // Only the emit made between listen and unlisten arrives. The emit before listening and the
    // one after unlistening are both dropped.
    EXPECT_EQ(v["got"], nlohmann::json::array({"account:changed:{\"signedIn\":true}"}));
    EXPECT_EQ(v["bad"]["error"], "invalid event name");

    // Native code reaches a listening page too, from any thread.
    auto listen = qmtest::call(s.main_view(), "plugin:event|listen", R"({"event":"setup:progress"})");
    ASSERT_NE(listen.find("\"ok\":true"), std::string::npos) << listen;
    qmtest::run_js(s.main_view(), R"(
      window.__progress = [];
      window.__QUILLMARK_SHELL__.attach((p) => { if (p.event === 'setup:progress') window.__progress.push(p.payload.step); });
      return 1;)");
    // The emit comes from a separate thread that is joined at once. The page then gets it only
    // through the main loop, which `spin_until` keeps turning.
    std::thread([&s] { s.emit("setup:progress", json::OrderedJson{{"step", "runtime"}}); }).join();
    ASSERT_TRUE(qmtest::spin_until([&] {
      return qmtest::run_js(s.main_view(), "return window.__progress;").json == R"(["runtime"])";
    }));
  });
}

// An answer holds the web view's reply handle, which belongs to the main
// thread: an answer that will never be given is released there, whichever
// thread gives it up.
struct ReleaseProbe {
  // Points at a thread id that the destructor overwrites, recording the thread that ran it.
  std::thread::id* released_on;
  ~ReleaseProbe() { *released_on = std::this_thread::get_id(); }
};

// The probe lives as long as the last copy of the returned function does. The function itself
// fails the test if it is ever called.
shell::AnswerFn probed_answer(std::thread::id* released_on) {
  auto probe = std::make_shared<ReleaseProbe>(ReleaseProbe{released_on});
  return [probe](const std::string&) { ADD_FAILURE() << "an answer reached a page that is gone"; };
}

TEST(ShellAnswers, AnAnswerThatIsNeverGivenIsReleasedOnTheMainThread) {
  const auto main_thread = std::this_thread::get_id();

  // Answered from a worker after its view has gone.
  auto gone = std::make_shared<shell::Endpoint>("preview", g_main_context_default(), [](const std::string&) {});
  // Closed before the answer, so the answer has no view left to reach.
  gone->close();
  std::thread::id first{};
  {
    shell::AnswerFn fn = probed_answer(&first);
    // The AnswerFn is moved into the call on the worker thread. The worker must not be the thread
    // that frees it.
    std::thread([&] { gone->answer("p", true, nullptr, std::move(fn)); }).join();
  }
  // Polls for up to 5000 ms until the probe's destructor has recorded a thread.
  ASSERT_TRUE(qmtest::spin_until([&] { return first != std::thread::id{}; }, 5000));
  EXPECT_EQ(first, main_thread);

  // A call that a worker drops without answering.
  std::shared_ptr<dispatch::Call> held;
  // The gate admits every command, then keeps the call without ever answering it.
  shell::CommandGate gate;
  gate.allowed = [](std::string_view, std::string_view, std::string_view) { return true; };
  gate.known = [](std::string_view) { return true; };
  gate.dispatch = [&held](dispatch::Call call) {
    held = std::make_shared<dispatch::Call>(std::move(call));
    return true;
  };
  shell::Router router(gate);
  auto ep = std::make_shared<shell::Endpoint>("main", g_main_context_default(), [](const std::string&) {});
  router.add(ep);
  std::thread::id second{};
  // The probed answer travels inside the call that the gate keeps in `held`.
  router.handle(ep, "app://localhost", R"({"page":"p","cmd":"store_check","args":{"store":"a"}})",
                probed_answer(&second));
  ASSERT_NE(held, nullptr);
  // The last reference to the call is dropped on a worker thread, yet the answer's release is
  // still expected on the main thread.
  std::thread([moved = std::move(held)]() mutable { moved.reset(); }).join();
  ASSERT_TRUE(qmtest::spin_until([&] { return second != std::thread::id{}; }, 5000));
  EXPECT_EQ(second, main_thread);
}

}  // namespace
