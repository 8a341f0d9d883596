#pragma once
// The browser test host: serves the embedded interface on 127.0.0.1 and
// carries its calls over WebSockets ("/ipc/main", "/ipc/preview") through the
// same router as the desktop shell: the permission check by view label and
// page origin (the connection's Origin header), the shell's event commands,
// and the dispatcher with the real command bodies. Built for tests only.
// README-ipc.md describes the wire format.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/start.hpp"
#include "testhost/preview_standin.hpp"
#include "shell/router.hpp"

typedef struct _SoupServer SoupServer;

namespace quillmark::testhost {

// The largest message a page may send: the shell itself has no limit, so the
// host takes the largest argument any command accepts, `agent_send` with six
// attachments, each a 5 MiB image and its 1.5 MiB preview in base64, and a
// 100,000-character prompt written with six-byte escapes, with room to spare.
// (The WebSocket library's own default, 128 KiB, lost long chats.)
inline constexpr std::size_t kAttachmentsPerMessage = 6;
inline constexpr std::size_t kLargestAttachmentBase64 = (5'242'880 + 2) / 3 * 4 + (1'572'864 + 2) / 3 * 4;
inline constexpr std::size_t kLargestPromptJson = 100'000 * 6;
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
static_assert(kMaxMessageBytes > kAttachmentsPerMessage * kLargestAttachmentBase64 + kLargestPromptJson + (1u << 20));

struct HostOptions {
  int port = 0;                        // 0: any free port
  std::string platform_base_url;       // the vendor platform (a local fake in tests)
  std::filesystem::path ca_file;       // CA bundle that the platform client trusts
  std::filesystem::path data_dir;      // the application's data folder
  std::string updater_pubkey;          // the updater's key in place of the build's (base64)
  // An installed program folder (marker and a "quillmark" program) that an
  // update replaces in place of the host's own folder; the restart after an
  // install is left out.
  std::filesystem::path updater_program;
  // The runtime's download site (an https origin, trusted through ca_file)
  // and the archive's SHA-256, in place of the build's.
  std::string runtime_download_url;
  std::string runtime_sha256;
  // The reference theme's archive site (https, trusted through ca_file) and
  // the archive's SHA-256, in place of the build's.
  std::string dawn_download_url;
  std::string dawn_sha256;
};

// Reads the command line; an unknown option or a missing value is an error.
Result<HostOptions> parse_options(const std::vector<std::string>& args);

class Host {
 public:
  // Listens on 127.0.0.1 first (so the origin is known), then prepares the
  // core with that origin as one of the application's own.
  static Result<std::unique_ptr<Host>> start(const HostOptions& options);
  ~Host();

  int port() const { return port_; }
  std::string origin() const;
  shell::Router& router() { return *router_; }
  app::Core& core() { return core_; }
  // The window operations the main pages asked for, in order (the host has no window).
  const std::vector<std::string>& window_ops() const { return window_ops_; }
  // The store preview's stand-in behind the preview's view seam.
  PreviewStandIn& preview() { return *preview_; }
  // What the host was asked to do on this machine: URLs to open, files to show.
  struct Requests {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> shown;
  };
  std::shared_ptr<Requests> requests() const { return requests_; }
  // Everything a test reads at GET /__test/state.
  json::OrderedJson test_state();

  struct Connection;

 private:
  Host() = default;
  static void on_http(SoupServer*, void* msg, const char* path, void* query, void* self);
  void on_test(void* msg, const std::string& method, const std::string& path);
  static void on_websocket(SoupServer*, void* msg, const char* path, void* connection, void* self);

  HostOptions options_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  app::Core core_;
  std::unique_ptr<shell::Router> router_;
  std::vector<std::string> window_ops_;
  std::shared_ptr<PreviewStandIn> preview_ = std::make_shared<PreviewStandIn>();
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  std::vector<std::shared_ptr<Connection>> connections_;
};

// The marker the host places into its pages: the same shape as the shell's,
// carried over the host's own WebSocket address for the view "main".
std::string marker_script(int port);

}  // namespace quillmark::testhost
