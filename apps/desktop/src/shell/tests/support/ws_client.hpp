#pragma once
// A WebSocket client for the test host's command bridge, turned by the
// calling thread's main context.
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace qmtest {

struct WsClient {
  SoupSession* session = soup_session_new();
  SoupWebsocketConnection* ws = nullptr;
  std::string error;
  std::vector<std::string> frames;

  bool connect(const std::string& url, const char* origin) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    bool done = false;
    struct Ctx {
      WsClient* self;
      bool* done;
    } ctx{this, &done};
    soup_session_websocket_connect_async(
        session, msg, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* e = nullptr;
          c->self->ws = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, &e);
          if (e) c->self->error = e->message;
          g_clear_error(&e);
          *c->done = true;
        },
        &ctx);
    qmtest::spin_until([&] { return done; });
    g_object_unref(msg);
    if (!ws) return false;
    // A page's browser takes messages of any size.
    soup_websocket_connection_set_max_incoming_payload_size(ws, 0);
    g_signal_connect(ws, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer self) {
                       gsize n = 0;
                       auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
                       static_cast<WsClient*>(self)->frames.emplace_back(p, n);
                     }),
                     this);
    return true;
  }
  // Sends one call without waiting for its answer (see answer()).
  void send(int id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    std::string text = nlohmann::json{{"id", id}, {"page", "c"}, {"cmd", cmd}, {"args", args}}.dump();
    soup_websocket_connection_send_text(ws, text.c_str());
  }
  // The answer of call `id` once it has come; null before.
  nlohmann::json answer(int id) const {
    for (const auto& f : frames) {
      auto j = nlohmann::json::parse(f, nullptr, false);
      if (j.is_object() && j.value("reply", -1) == id) return j["answer"];
    }
    return nullptr;
  }
  // The messages posted so far on the channel argument "__CHANNEL__:<channel>", in order.
  std::vector<nlohmann::json> channel_messages(int channel) const {
    std::vector<nlohmann::json> out;
    for (const auto& f : frames) {
      auto j = nlohmann::json::parse(f, nullptr, false);
      if (!j.is_object() || !j.contains("push")) continue;
      const auto& push = j["push"];
      if (push.value("kind", "") == "channel" && push.value("channel", -1) == channel) out.push_back(push["message"]);
    }
    return out;
  }
  // Sends one call and waits for its answer.
  nlohmann::json call(int id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    send(id, cmd, args);
    nlohmann::json got;
    qmtest::spin_until([&] {
      if (soup_websocket_connection_get_state(ws) != SOUP_WEBSOCKET_STATE_OPEN) return true;
      got = answer(id);
      return !got.is_null();
    });
    return got;
  }
  ~WsClient() {
    if (ws) g_object_unref(ws);
    g_object_unref(session);
  }
};

}  // namespace qmtest
