#pragma once
// The application's host of one agent turn: model requests and decisions on
// the platform with the signed-in account's token, the merchant's queued
// messages and interrupt flag, and the store preview through its port.
//
//   host::AppHostParts parts;
//   parts.account = account;            // shared, signed in
//   parts.channel = on_event_channel;   // the turn's onEvent channel
//   parts.steering = queue; parts.interrupt = flag; parts.preview = port;
//   host::AppHost host(std::move(parts));
//   auto step = host.chat(body);        // none when the merchant interrupted
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "client/account.hpp"
#include "client/events.hpp"
#include "protocol/approvals.hpp"
#include "protocol/event_channel.hpp"
#include "protocol/host.hpp"
#include "protocol/preview_port.hpp"

namespace quillmark::host {

struct AppHostParts {
  std::shared_ptr<account::Account> account;
  std::shared_ptr<turn::EventChannel> channel;          // text_delta events go here
  std::shared_ptr<agent::SteeringQueue> steering;        // null: no messages
  agent::InterruptFlag interrupt;                        // null: never interrupted
  std::shared_ptr<agent::PendingApprovals> approvals;    // null: a private, empty map
  std::shared_ptr<preview::PreviewPort> preview;         // null: the preview is closed
  std::optional<std::string> store_domain;
  // The application's event emitter (the account's); null: events go nowhere.
  std::shared_ptr<client::EventEmitter> events;
  // The origin of the project's running development server (the terminals
  // know it); null or none: no server runs.
  std::function<std::optional<std::string>()> dev_server_origin;
  const Clock* clock = nullptr;                          // null: the system clock
  Executor* executor = nullptr;                          // null: the global executor
  // The whole model request: connecting, the status and the streamed reply.
  std::chrono::milliseconds chat_timeout{300'000};
  // How long a look lets the page settle after loading it, or without loading.
  std::chrono::milliseconds look_after_load{3'000};
  std::chrono::milliseconds look_settle{1'500};
};

class AppHost final : public Host {
 public:
  explicit AppHost(AppHostParts parts);

  std::unique_ptr<ChatCall> start_chat(json::Json request) override;
  Result<json::Json> decide(const json::Json& state, const json::Json& questions) override;
  std::vector<std::string> take_steering() override;
  std::vector<std::string> close_steering(bool unless_any) override;
  bool interrupted() const override;
  std::optional<PageLook> look(const std::optional<std::string>& path) override;

  bool preview_open() override;
  std::optional<json::Json> fingerprint(bool wait) override;
  std::optional<std::string> section_shot(const preview::ShotTarget& target) override;
  std::optional<std::string> preview_current_url() override;
  Status navigate(const std::string& path) override;
  Result<std::string> snapshot(double width) override;

  Result<json::Json> send_json(std::string_view path, const json::Json& body) override;
  void emit_event(std::string_view event, const json::OrderedJson& payload) override;
  std::optional<std::string> store_domain() const override { return parts_.store_domain; }
  std::optional<std::string> dev_server_origin() const override {
    return parts_.dev_server_origin ? parts_.dev_server_origin() : std::nullopt;
  }
  agent::PendingApprovals& pending_approvals() override { return *parts_.approvals; }

 private:
  AppHostParts parts_;
};

}  // namespace quillmark::host
