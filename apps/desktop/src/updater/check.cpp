/*
 * Builds the update-check address, asks the update service and checks its JSON answer before any
 * offer is returned. `check_endpoint` joins a base URL with `kCheckPath` and requires https.
 * `check` then fills the placeholders with `kTarget`, `host_arch()` and the running version, sends
 * the request and maps transport failures and statuses to errors. A 2xx body goes through
 * `parse_answer`, which checks field types, the version syntax, the https download address and the
 * RFC 3339 date. Only a strictly newer version is returned. `update_info` later turns an offer
 * into the interface's object, reformatting the stored raw date with `display_date`.
 */
#include "updater/check.hpp"

#include <fmt/format.h>

#include <charconv>
#include <compare>

#include "base/text.hpp"
#include "base/url.hpp"
#include "updater/version.hpp"

namespace quillmark::updater {
namespace {

// Cap on the answer's body (1,048,576 bytes), handed to the request as `max_body` in `check`.
constexpr std::size_t kMaxAnswer = 1024 * 1024;

// Requires both the https scheme and a non-empty host, so text that parses with an empty host is
// still refused.
bool is_https_url(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed && parsed->scheme == "https" && parsed->host && !parsed->host->empty();
}

// Reads `n` decimal digits at `at`; none when they are not all digits.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  // Bounds check first, so a short string gives none instead of reading past its end.
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
  if (ec != std::errc() || p != s.data() + at + n) return std::nullopt;
  // `from_chars` into an int accepts a leading minus sign, so "-1" would pass the end check; this
  // loop rejects anything but '0'..'9'.
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  return v;
}

// Gregorian leap rule: 2024 and 2000 give February 29 days, 1900 gives 28.
bool valid_day(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// Chosen at compile time; a build for any other processor stops at the #error.
std::string_view host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "armv7";
#elif defined(__i386__)
  return "i686";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unknown processor architecture for the update check"
#endif
}

Result<std::string> check_endpoint(std::string_view base_url) {
  std::string endpoint = std::string(base_url) + std::string(kCheckPath);
  if (!is_https_url(endpoint)) return err(fmt::format("`{}` is not an absolute https URL", endpoint));
  return endpoint;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  text::replace_all(url, "{{target}}", target);
  text::replace_all(url, "{{arch}}", arch);
  text::replace_all(url, "{{current_version}}", current_version);
  return url;
}

// Traced: "2026-10-14T09:05:03.120Z" gives "2026-10-14 9:05:03.12 +00:00:00", with the hour
// unpadded, trailing zeros trimmed and seconds appended to the offset.
std::optional<std::string> display_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Because the seconds' digits were read at 17..18, the string has at least 19 characters, so the
  // separator reads below are in range.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (!valid_day(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty()) return std::nullopt;
    // Any number of digits is a date; what is finer than nanoseconds is dropped.
    if (fraction.size() > 9) fraction.resize(9);
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  // An offset or 'Z' must follow; "2026-10-14T09:05:03" alone is refused.
  if (at >= s.size()) return std::nullopt;
  char sign = '+';
  int off_h = 0, off_m = 0;
  // 'Z' must be the last character; this branch leaves the offset at +00:00.
  if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
  } else if ((s[at] == '+' || s[at] == '-') && at + 6 == s.size() && s[at + 3] == ':') {
    auto h = digits(s, at + 1, 2), m = digits(s, at + 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    off_h = *h;
    off_m = *m;
    // "-00:00" (offset unknown) is shown as UTC.
    if (s[at] == '-' && (off_h != 0 || off_m != 0)) sign = '-';
  } else {
    return std::nullopt;
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day, *hour, *minute,
                     *second, fraction, sign, off_h, off_m);
}

// `version`, `url` and `signature` must be strings. `notes` and `pub_date` may be missing or null.
// All types are checked before the version, address and date contents.
Result<Update> parse_answer(std::string_view body, const std::string& current_version) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return err(fmt::format("the update service's answer can't be read: {}", parsed.error()));
  const json::Json& doc = parsed.value();
  if (!doc.is_object()) return err("the update service's answer can't be read: it is not a JSON object");
  auto text = [&](const char* key) -> Result<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) {
      return err(fmt::format("the update service's answer can't be read: `{}` is missing or not a text", key));
    }
    return it->get<std::string>();
  };
  auto optional_text = [&](const char* key) -> Result<std::optional<std::string>> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) {
      return err(fmt::format("the update service's answer can't be read: `{}` is not a text", key));
    }
    return std::optional<std::string>(it->get<std::string>());
  };
  auto version = text("version");
  if (!version) return err(version.error());
  auto url = text("url");
  if (!url) return err(url.error());
  auto signature = text("signature");
  if (!signature) return err(signature.error());
  auto notes = optional_text("notes");
  if (!notes) return err(notes.error());
  auto date = optional_text("pub_date");
  if (!date) return err(date.error());
  if (!parse_version(*version)) {
    return err(fmt::format("the update service's answer can't be read: `{}` is not a semantic version", *version));
  }
  if (!is_https_url(*url)) {
    return err(fmt::format("the update service's answer can't be read: the download address `{}` is not https", *url));
  }
  // The date is validated here but stored as received; only `update_info` converts it for display.
  if (*date && !display_date(**date)) {
    return err(fmt::format("the update service's answer can't be read: `{}` is not an RFC 3339 date", **date));
  }
  Update u;
  u.current_version = current_version;
  u.version = std::move(*version);
  u.download_url = std::move(*url);
  u.signature = std::move(*signature);
  u.notes = std::move(*notes);
  u.date = std::move(*date);
  return u;
}

// The running version is checked before any request, so a malformed one never reaches the network.
Result<std::optional<Update>> check(const http::Client& client, const CheckRequest& request) {
  auto running = parse_version(request.current_version);
  if (!running) return err(fmt::format("the running version {} is not a semantic version", request.current_version));
  http::Request r;
  r.url = fill_endpoint(request.endpoint, kTarget, host_arch(), request.current_version);
  r.headers = {{"Accept", "application/json"}};
  r.timeout = request.timeout;
  // Keeps the connect limit from ever exceeding the whole request's limit.
  r.connect_timeout = std::min(r.connect_timeout, request.timeout);
  r.follow_redirects = true;
  r.max_body = kMaxAnswer;
  auto reply = client.send(r);
  if (!reply) {
    if (reply.error().kind == http::Error::Kind::Timeout) {
      return err(fmt::format("the update check timed out: {}", reply.error().message));
    }
    return err(fmt::format("couldn't reach the update service: {}", reply.error().message));
  }
  // 204 is tested before the 2xx range, so it means "nothing newer" rather than an unreadable
  // empty body.
  if (reply->status == 204) return std::optional<Update>();
  if (reply->status < 200 || reply->status > 299) {
    return err(fmt::format("the update service answered with status {}", reply->status));
  }
  auto offer = parse_answer(reply->body, request.current_version);
  if (!offer) return err(offer.error());
  // The offer carries the check's time limit; `download` uses `update.timeout` for its request.
  offer->timeout = request.timeout;
  // Only a strictly newer version is an update; downgrades are never offered.
  if (compare(*parse_version(offer->version), *running) != std::strong_ordering::greater) {
    return std::optional<Update>();
  }
  return std::optional<Update>(std::move(offer).value());
}

// Blank notes become null, and the date is reformatted by `display_date` into the interface's
// form.
json::OrderedJson update_info(const Update& u) {
  json::OrderedJson info = json::OrderedJson::object();
  info["version"] = u.version;
  info["currentVersion"] = u.current_version;
  info["notes"] = u.notes && !text::is_blank(*u.notes) ? json::OrderedJson(*u.notes) : json::OrderedJson();
  std::optional<std::string> date = u.date ? display_date(*u.date) : std::nullopt;
  info["date"] = date ? json::OrderedJson(*date) : json::OrderedJson();
  return info;
}

}  // namespace quillmark::updater
