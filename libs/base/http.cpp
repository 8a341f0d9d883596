#include "base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/dynlib.hpp"

namespace quillmark::http {
namespace {

// The longest a transfer waits on its sockets before looking at the cancel token.
constexpr int kPollMs = 50;

// libcurl is opened by the first transfer rather than linked (base/dynlib.hpp):
// linked, it and the ten or so libraries it needs (LDAP, SASL, RTMP, GnuTLS
// and theirs) cost every start-up, before main, for a session that may not use
// the network for a while.

// Each function once: the member it is called through, and its name in the
// library (the member's type is the header's declaration of that name).
#define QM_CURL_FUNCTIONS(X) \
  X(global_init, curl_global_init) \
  X(easy_init, curl_easy_init) \
  X(easy_cleanup, curl_easy_cleanup) \
  X(easy_reset, curl_easy_reset) \
  X(easy_setopt, curl_easy_setopt) \
  X(easy_getinfo, curl_easy_getinfo) \
  X(easy_strerror, curl_easy_strerror) \
  X(multi_init, curl_multi_init) \
  X(multi_cleanup, curl_multi_cleanup) \
  X(multi_add_handle, curl_multi_add_handle) \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform) \
  X(multi_info_read, curl_multi_info_read) \
  X(multi_poll, curl_multi_poll) \
  X(multi_strerror, curl_multi_strerror) \
  X(slist_append, curl_slist_append) \
  X(slist_free_all, curl_slist_free_all)

struct CurlApi {
#define QM_CURL_MEMBER(member, name) decltype(&::name) member = nullptr;
  QM_CURL_FUNCTIONS(QM_CURL_MEMBER)
#undef QM_CURL_MEMBER
  std::string error;  // why it cannot be used; empty once it can
};

CurlApi open_curl() {
  CurlApi api;
  dynlib::Library lib("libcurl.so.4");
#define QM_CURL_BIND(member, name) lib.bind(api.member, #name);
  QM_CURL_FUNCTIONS(QM_CURL_BIND)
#undef QM_CURL_BIND
  if (lib.error().empty() && api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    lib.fail("libcurl could not be initialised");
  api.error = lib.error();
  return api;
}

// Opened once, by whichever thread transfers first; its functions are called
// only once `error` has been found empty.
const CurlApi& curl() {
  static const CurlApi api = open_curl();
  return api;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  const CancelToken* cancel = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;  // null: keep the body
  const std::function<void(const Response&)>* on_headers = nullptr;
  Response response;
  std::size_t received = 0;
  bool headers_reported = false;
  bool too_large = false;
  bool aborted = false;
  bool cancelled = false;
  std::exception_ptr failure;  // thrown by a caller's callback

  void report_headers() {
    if (headers_reported) return;
    headers_reported = true;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_headers && *on_headers) (*on_headers)(response);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim 1xx): only the
    // last one's headers are kept.
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // the blank line, or junk
  std::string name(trim_ows(line.substr(0, colon)));
  for (auto& c : name) c = ascii_lower(c);
  t->response.headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->cancel && t->cancel->cancelled()) {
    t->cancelled = true;
    return 0;
  }
  try {
    t->report_headers();
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
  if (n > t->request->max_body - std::min(t->received, t->request->max_body)) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (!t->on_data) {
    t->response.body.append(data, n);
    return n;
  }
  try {
    if (*t->on_data && !(*t->on_data)(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } catch (...) {
    // Never through libcurl's C frames: rethrown once the transfer is over.
    t->failure = std::current_exception();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

Error::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Error::Kind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return Error::Kind::Cancelled;
    case CURLE_FILESIZE_EXCEEDED:
      return Error::Kind::TooLarge;
    default:
      return Error::Kind::Other;
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};

// Every thread keeps one pair of transfer handles, so that its consecutive
// requests reuse open connections and TLS sessions instead of connecting anew.
// A request made while the pair is in use (from a callback of another) gets
// a pair of its own.
struct ThreadHandles {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  bool busy = false;
};

class HandleLease {
 public:
  HandleLease() {
    thread_local ThreadHandles cached;
    if (!cached.busy) {
      if (!cached.multi) cached.multi.reset(curl().multi_init());
      if (!cached.easy) cached.easy.reset(curl().easy_init());
      else curl().easy_reset(cached.easy.get());  // keeps live connections and caches
      if (cached.multi && cached.easy) {
        cached.busy = true;
        slot_ = &cached;
        multi_ = cached.multi.get();
        easy_ = cached.easy.get();
        return;
      }
    }
    own_multi_.reset(curl().multi_init());
    own_easy_.reset(curl().easy_init());
    multi_ = own_multi_.get();
    easy_ = own_easy_.get();
  }
  ~HandleLease() {
    detach();
    if (slot_) slot_->busy = false;
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  bool ok() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }
  void attach() {
    curl().multi_add_handle(multi_, easy_);
    attached_ = true;
  }
  // A transfer taken off before it finished has its connection closed.
  void detach() {
    if (attached_) curl().multi_remove_handle(multi_, easy_);
    attached_ = false;
  }

 private:
  ThreadHandles* slot_ = nullptr;
  std::unique_ptr<CURLM, MultiDeleter> own_multi_;
  std::unique_ptr<CURL, EasyDeleter> own_easy_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool attached_ = false;
};

struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

Result<Response, Error> perform(const Options& options, const Request& request,
                                const std::function<bool(std::string_view)>* on_data,
                                const CancelToken* cancel,
                                const std::function<void(const Response&)>* on_headers) {
  auto fail = [](Error::Kind kind, std::string message) -> Result<Response, Error> {
    return Err<Error>{Error{kind, std::move(message)}};
  };
  if (const std::string& why = curl().error; !why.empty()) return fail(Error::Kind::Other, why);
  if (cancel && cancel->cancelled()) return fail(Error::Kind::Cancelled, "Operation was cancelled");

  // Declared before the lease: the handle points at them until it is taken
  // off its multi handle when the lease ends.
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  for (const auto& entry : options.connect_to) {
    curl_slist* next = curl().slist_append(connect_to.get(), entry.c_str());
    if (next) {
      (void)connect_to.release();
      connect_to.reset(next);
    }
  }

  HandleLease lease;
  if (!lease.ok()) return fail(Error::Kind::Other, "libcurl could not create a transfer");
  CURL* h = lease.easy();
  CURLM* multi = lease.multi();
  t.easy = h;
  t.request = &request;
  t.cancel = cancel;
  t.on_data = on_data;
  t.on_headers = on_headers;

  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl().slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  bool has_expect = false;
  for (const auto& [k, v] : request.headers) {
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return fail(Error::Kind::Other, fmt::format("invalid header \"{}\"", k));
    if (iequals(k, "expect")) has_expect = true;
    // "Name;" is curl's way of sending a header with an empty value.
    add_header(v.empty() ? k + ";" : k + ": " + v);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!has_expect) add_header("Expect:");

  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, request.connect_timeout.count())));
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl().easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl().easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (options.ca_file) curl().easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Set on every request: the handle is reused by other clients of the thread.
  curl().easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  // A declared length above the cap is refused before any of the body arrives;
  // bodies without one are counted as they come in (on_body).
  curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(
                                                     std::min<std::size_t>(request.max_body, INT64_MAX)));

  // libcurl sends a request again, silently, when a reused connection turns
  // out to be closed: only requests that may be repeated go on one.
  const bool repeatable = request.method == "GET" || request.method == "HEAD" ||
                          request.method == "PUT" || request.method == "DELETE" ||
                          request.method == "OPTIONS";
  if (!repeatable) curl().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  if (request.method == "GET") {
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (!request.body.empty()) {
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }
  } else if (request.method == "HEAD") {
    curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method.empty() || request.method.find_first_of(" \r\n") != std::string::npos)
      return fail(Error::Kind::Other, fmt::format("invalid method \"{}\"", request.method));
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  // The multi interface lets this loop look at the cancel token every few
  // milliseconds even while the peer sends nothing.
  lease.attach();
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl().multi_perform(multi, &running);
    if (mc != CURLM_OK) return fail(Error::Kind::Other, curl().multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (t.cancelled || (cancel && cancel->cancelled())) {
      t.cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    mc = curl().multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    if (mc != CURLM_OK) return fail(Error::Kind::Other, curl().multi_strerror(mc));
  }
  lease.detach();
  if (t.failure) std::rethrow_exception(t.failure);

  if (result != CURLE_OK) {
    std::string message = curl().easy_strerror(result);
    if (errbuf[0]) message = fmt::format("{}: {}", message, trim_ows(errbuf));
    if (t.cancelled) return fail(Error::Kind::Cancelled, "Operation was cancelled");
    if (t.too_large)
      return fail(Error::Kind::TooLarge,
                  fmt::format("response body larger than {} bytes", request.max_body));
    if (t.aborted) return fail(Error::Kind::Aborted, "transfer stopped by the receiver");
    if (result == CURLE_FILESIZE_EXCEEDED)
      return fail(Error::Kind::TooLarge,
                  fmt::format("response body larger than {} bytes: {}", request.max_body, message));
    return fail(kind_of(result), std::move(message));
  }

  t.report_headers();
  char* effective = nullptr;
  if (curl().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    t.response.effective_url = effective;
  return std::move(t.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// libcurl (and with it the TLS library, which loads its configuration and
// tables) is set up by the first transfer, not here: a client is made at start
// for a session that may not need the network for a while, and setting up TLS
// then cost the start-up time on the main thread and memory until it did.
Client::Client(Options options) : options_(std::move(options)) {}

Result<Response, Error> Client::send(const Request& request) const {
  return perform(options_, request, nullptr, nullptr, nullptr);
}

Result<Response, Error> Client::stream(const Request& request,
                                       const std::function<bool(std::string_view)>& on_data,
                                       const CancelToken* cancel,
                                       const std::function<void(const Response&)>& on_headers) const {
  return perform(options_, request, &on_data, cancel, &on_headers);
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace quillmark::http
