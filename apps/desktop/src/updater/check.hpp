#pragma once
// The update check: asks the update service whether a build newer than the
// running one exists for this platform. The service's answer is described in
// docs/updates.md.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "updater/pending_update.hpp"

namespace quillmark::updater {

// The check's address after the platform's base URL; the updater fills the
// three placeholders.
inline constexpr std::string_view kCheckPath = "/updates/check/{{target}}/{{arch}}/{{current_version}}";
// The target name of this platform.
inline constexpr std::string_view kTarget = "linux";
// The processor architecture this program was built for, as the service names
// it: "x86_64", "aarch64", "armv7", "i686", "riscv64".
std::string_view host_arch();

// The endpoint for a platform base URL ("https://host[:port]"), placeholders
// left in. Fails with the reason when the text is not an absolute https URL.
Result<std::string> check_endpoint(std::string_view base_url);
// The endpoint with its placeholders filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct CheckRequest {
  std::string endpoint;  // with placeholders
  std::string current_version;
  std::chrono::milliseconds timeout{30'000};
};

// Asks the service. None when it has nothing newer than the running version
// (status 204, or an answer whose version is not strictly greater). Fails on a
// network error, a time limit, an unexpected status or an unreadable answer.
Result<std::optional<Update>> check(const http::Client& client, const CheckRequest& request);

// Reads a 200 answer's body into an update offer (its version not yet
// compared with the running one).
Result<Update> parse_answer(std::string_view body, const std::string& current_version);

// The publication date as the interface shows it, from RFC 3339 text:
// "2026-10-14 12:00:00.0 +00:00:00" (hour without leading zero, fraction
// cut to nanoseconds, without trailing zeros but at least one digit, offset
// as given). None when
// the text is not an RFC 3339 date-time.
std::optional<std::string> display_date(std::string_view rfc3339);

// The UpdateInfo object handed to the interface: version, currentVersion,
// notes (null when missing or blank), date (null when missing).
json::OrderedJson update_info(const Update& update);

}  // namespace quillmark::updater
