/*
 * Installs a private Node runtime and the pinned Shopify CLI under the app's data folder. Under a
 * process-wide lock, install first handles Node when bin/node is missing: it downloads the archive
 * for this machine, checks its SHA-256, unpacks it through a libarchive loaded at run time into a
 * hidden temporary folder, restores npm's links and renames the folder into place. It then writes
 * package.json and the lock file and runs `npm ci` with that Node, marking success with a .ready
 * file. Each stage is skipped when its marker exists, so a repeated call resumes after the last
 * stage that finished. Progress goes to the optional `post` callback as {"step": ...} messages.
 */
#include "shopify/runtime_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/dynlib.hpp"
#include "base/ids.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "protocol/cells.hpp"
#include "shopify/cli.hpp"
#include "shopify/runtime_ready.hpp"

#ifndef QM_NODE_ORIGIN
// These defaults apply only when the build does not define them; RuntimeSettings can still replace
// the origin and the digest at run time.
#define QM_NODE_ORIGIN "https://nodejs.org"
#endif
#ifndef QM_NODE_SHA256_LINUX_X64
#define QM_NODE_SHA256_LINUX_X64 "1084aa36196bba4c3a5e69a1ee388a6e4ff729dad09445fbcd434b28fe3c24af"
#endif
#ifndef QM_NODE_SHA256_LINUX_ARM64
#define QM_NODE_SHA256_LINUX_ARM64 "5ced2d48d1d7198739b7f86804de0171aefb6823b684b12341d3321afc3cb0b2"
#endif

namespace quillmark::runtime {

// PACKAGE_LOCK views exactly kCliLockJsonSize bytes of this text, so the text needs no terminating
// null.
extern const char kCliLockJson[];
extern const std::size_t kCliLockJsonSize;

namespace {
namespace stdfs = std::filesystem;

// Pins @shopify/cli to CLI_VERSION; the doubled braces are fmt's escape for literal braces.
std::string package_json_text() {
  return fmt::format(
      "{{\n"
      "  \"name\": \"quillmark-shopify-cli\",\n"
      "  \"private\": true,\n"
      "  \"description\": \"The Shopify CLI version Quillmark installs into its own runtime (npm ci from "
      "package-lock.json).\",\n"
      "  \"dependencies\": {{\n"
      "    \"@shopify/cli\": \"{}\"\n"
      "  }}\n"
      "}}\n",
      CLI_VERSION);
}

// Never destroyed: an install may still run on a worker while the process exits.
const std::string& package_json_storage() {
  static const std::string& text = *new std::string(package_json_text());
  return text;
}

std::string system_message(const std::error_code& ec) { return ec.message(); }

}  // namespace

// Only a view is stored; it stays valid because the string it views is never destroyed.
const std::string_view PACKAGE_JSON = package_json_storage();
const std::string_view PACKAGE_LOCK(kCliLockJson, kCliLockJsonSize);

// Both spellings of each architecture are accepted. Any other machine, including an empty name,
// gives none, so supported() is false and install fails with kUnsupported.
std::optional<std::string> node_platform(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "linux-x64";
  if (machine == "aarch64" || machine == "arm64") return "linux-arm64";
  return std::nullopt;
}

std::string this_machine() {
  struct utsname u {};
  // If uname fails, the empty name maps to no platform.
  if (::uname(&u) != 0) return {};
  return u.machine;
}

bool supported(const RuntimeSettings& settings) {
  // settings.machine, when set, replaces the real machine name.
  return node_platform(settings.machine ? *settings.machine : this_machine()).has_value();
}

std::string node_archive_url(std::string_view origin, std::string_view platform) {
  return fmt::format("{}/dist/v{}/node-v{}-{}.tar.gz", origin, NODE_VERSION, NODE_VERSION, platform);
}

std::string node_archive_sha256(std::string_view platform) {
  if (platform == "linux-x64") return QM_NODE_SHA256_LINUX_X64;
  if (platform == "linux-arm64") return QM_NODE_SHA256_LINUX_ARM64;
  // An unknown platform gets an empty digest, which install_node treats as a mismatch.
  return {};
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte becomes two lower-case digits, high half first: byte 0x3f gives "3f".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(ids::sha256(bytes));
}

// ---- unpacking ----------------------------------------------------------------

namespace {

// libarchive is opened by the first unpacking rather than linked
// (base/dynlib.hpp): the runtime is unpacked once, and a linked libarchive
// (with the libraries it needs) would cost every start-up.

// Each function once: the member it is called through, and its name in the
// library (the member's type is the header's declaration of that name).
#define QM_ARCHIVE_FUNCTIONS(X) \
  X(read_new, archive_read_new) \
  X(read_free, archive_read_free) \
  X(support_filter_gzip, archive_read_support_filter_gzip) \
  X(support_format_tar, archive_read_support_format_tar) \
  X(open_memory, archive_read_open_memory) \
  X(next_header, archive_read_next_header) \
  X(data_block, archive_read_data_block) \
  X(error_string, archive_error_string) \
  X(entry_pathname, archive_entry_pathname) \
  X(entry_filetype, archive_entry_filetype) \
  X(entry_hardlink, archive_entry_hardlink) \
  X(entry_perm, archive_entry_perm)

struct ArchiveApi {
#define QM_ARCHIVE_MEMBER(member, name) decltype(&::name) member = nullptr;
  QM_ARCHIVE_FUNCTIONS(QM_ARCHIVE_MEMBER)
#undef QM_ARCHIVE_MEMBER
  std::string error;  // why it cannot be used; empty once it can
};

// Opened once; its functions are called only once `error` is found empty.
const ArchiveApi& libarchive() {
  // A function-local static is initialised once, even with several threads. Every failed lookup is
  // reported through `error`, which callers must check before using any member.
  static const ArchiveApi api = [] {
    ArchiveApi a;
    dynlib::Library lib("libarchive.so.13");
#define QM_ARCHIVE_BIND(member, name) lib.bind(a.member, #name);
    QM_ARCHIVE_FUNCTIONS(QM_ARCHIVE_BIND)
#undef QM_ARCHIVE_BIND
    a.error = lib.error();
    return a;
  }();
  return api;
}

// The deleter frees the reader on every return from unpack_tar_gz.
struct ArchiveCloser {
  void operator()(archive* a) const { libarchive().read_free(a); }
};

// The entry's path without its first component, as safe components; none for
// an entry that is the top folder itself; an error for an unsafe component.
Result<std::optional<stdfs::path>> inner_path(const std::string& full) {
  // Splits on "/", drops empty parts, drops the first component of a relative path, and rejects
  // "." and "..". For example, "node-x/bin/node" gives "bin/node", "node-x/" gives none, and
  // "node-x/a/../b" gives an error. A rooted "/etc/x" keeps every component, giving "etc/x" under
  // the target folder.
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool first = true;
  bool rooted = !full.empty() && full.front() == '/';
  // `<=` lets the part after the last slash be read; setting start past the end then stops the
  // loop.
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    std::string part = full.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? full.size() + 1 : slash + 1;
    if (part.empty()) continue;  // repeated or trailing "/", or the root
    if (first && !rooted) {
      first = false;  // the archive's top folder
      if (part == "..") return err(fmt::format("unsafe path in archive: {}", full));
      continue;
    }
    first = false;
    if (part == "." || part == "..") return err(fmt::format("unsafe path in archive: {}", full));
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::optional<stdfs::path>();
  stdfs::path out;
  for (const auto& p : parts) out /= p;
  return std::optional<stdfs::path>(std::move(out));
}

Status write_entry(archive* a, const stdfs::path& target, mode_t mode) {
  std::error_code ec;
  // Parent folders are made here, so an archive that lists a file before its folder still unpacks.
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return err(system_message(ec));
  // O_NOFOLLOW makes the open fail if the target's last component is a symlink. The file starts at
  // 0600 and gets the entry's mode only after all its data is written.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::strerror(errno));
  const void* buffer = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  Status status;
  while (true) {
    // Each block carries its own offset, and the lseek places it there. Results below ARCHIVE_WARN
    // are failures; warnings are accepted.
    int r = libarchive().data_block(a, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      const char* why = libarchive().error_string(a);
      status = err(why ? why : "the archive could not be read");
      break;
    }
    if (::lseek(fd, offset, SEEK_SET) < 0) {
      status = err(std::strerror(errno));
      break;
    }
    if (auto w = fs::write_all(fd, std::string_view(static_cast<const char*>(buffer), size)); !w) {
      status = w;
      break;
    }
  }
  // The mode is set only if every block was written. The descriptor is always closed, but a close
  // error is reported only when nothing failed before it.
  if (status && ::fchmod(fd, mode) != 0) status = err(std::strerror(errno));
  if (::close(fd) != 0 && status) status = err(std::strerror(errno));
  return status;
}

}  // namespace

Status unpack_tar_gz(std::string_view bytes, const stdfs::path& folder) {
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return err(system_message(ec));
  const ArchiveApi& la = libarchive();
  if (!la.error.empty()) return err(la.error);
  std::unique_ptr<archive, ArchiveCloser> a(la.read_new());
  if (!a) return err("the archive reader could not start");
  la.support_filter_gzip(a.get());
  la.support_format_tar(a.get());
  if (la.open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    const char* why = libarchive().error_string(a.get());
    return err(why ? why : "the archive could not be read");
  }
  while (true) {
    archive_entry* entry = nullptr;
    int r = la.next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      const char* why = libarchive().error_string(a.get());
      return err(why ? why : "the archive could not be read");
    }
    const char* name = la.entry_pathname(entry);
    std::string full = name ? name : "";
    auto inner = inner_path(full);
    // The first unsafe path stops the whole unpack and leaves the files already written;
    // install_node removes its temporary folder in that case.
    if (!inner) return err(inner.error());
    if (!*inner) continue;
    stdfs::path target = folder / **inner;
    mode_t type = la.entry_filetype(entry);
    if (type == AE_IFDIR) {
      stdfs::create_directories(target, ec);
      if (ec) return err(system_message(ec));
    } else if (type == AE_IFREG && la.entry_hardlink(entry) == nullptr) {
      // The mask drops group and other write bits and any special bits: 0777 becomes 0755, and
      // 0644 stays 0644.
      mode_t mode = la.entry_perm(entry) & 0755;
      if (auto s = write_entry(a.get(), target, mode); !s) return s;
    }
    // Links, devices and the like are skipped.
  }
  return {};
}

// Recreates npm's and npx's links, which unpack_tar_gz skips. The relative targets resolve from
// `folder`/bin. A failed remove is ignored because the link is usually absent.
Status relink_npm(const stdfs::path& folder) {
  static constexpr std::pair<const char*, const char*> kLinks[] = {
      {"npm", "../lib/node_modules/npm/bin/npm-cli.js"},
      {"npx", "../lib/node_modules/npm/bin/npx-cli.js"},
  };
  for (const auto& [name, target] : kLinks) {
    stdfs::path link = folder / "bin" / name;
    std::error_code ec;
    stdfs::remove(link, ec);
    stdfs::create_symlink(target, link, ec);
    if (ec) return err(system_message(ec));
  }
  return {};
}

// ---- the install ---------------------------------------------------------------

namespace {

// One install at a time: a second one could remove the Node folder that the
// first one's npm is running from.
std::mutex& install_lock() {
  // Never destroyed, so an install still running on a worker at exit never locks a destroyed
  // mutex.
  static std::mutex& m = *new std::mutex;
  return m;
}

void send(const std::function<bool(const nlohmann::ordered_json&)>& post, nlohmann::ordered_json message) {
  if (post) (void)post(message);  // an undeliverable message is dropped; the install goes on
}

nlohmann::ordered_json step(const char* name) {
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["step"] = name;
  return m;
}

// Drops one trailing newline (and a CR before it), then keeps the text after the last remaining
// newline: "a\nb\r\n" gives "b".
std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  auto nl = text.rfind('\n');
  if (nl != std::string::npos) text = text.substr(nl + 1);
  return text;
}

Status install_node(const RuntimeSettings& settings, const stdfs::path& root, const stdfs::path& node,
                    const std::string& platform, const std::function<bool(const nlohmann::ordered_json&)>& post) {
  shopify::DownloadRequest request;
  // An empty node_origin falls back to the build's origin.
  request.url = node_archive_url(settings.node_origin.empty() ? std::string(QM_NODE_ORIGIN) : settings.node_origin,
                                 platform);
  request.ca_file = settings.ca_file;
  request.limit = settings.download_limit;
  request.max_bytes = settings.max_download;
  auto body = shopify::download(request, [&](std::uint64_t done, std::uint64_t total) {
    nlohmann::ordered_json m = step("download");
    m["done"] = done;
    m["total"] = total;
    send(post, std::move(m));
  });
  if (!body) return err(body.error());
  std::string expected = settings.node_sha256 ? *settings.node_sha256 : node_archive_sha256(platform);
  // The digest is checked before anything is written. A digest given in settings replaces the
  // built-in one, and an empty expected value always rejects the download.
  if (expected.empty() || sha256_hex(*body) != expected)
    return err("The download didn't match the expected file, so it wasn't used. Try again.");
  send(post, step("install"));

  // Unpacking into a randomly named folder beside `node` means a half-finished unpack never sits
  // at the path that install checks.
  stdfs::path temporary = root / (".node-" + ids::random_id());
  if (auto s = unpack_tar_gz(*body, temporary); !s) {
    std::error_code ignored;
    stdfs::remove_all(temporary, ignored);
    return s;
  }
  // The archive's bytes are released once they are unpacked.
  body->clear();
  if (auto s = relink_npm(temporary); !s) return s;
  std::error_code ec;
  // The remove's error is ignored because the folder is normally absent; only the rename's error
  // counts.
  stdfs::remove_all(node, ec);  // a broken earlier install is replaced
  ec.clear();
  stdfs::rename(temporary, node, ec);
  if (ec) return err(system_message(ec));
  return {};
}

Status install_cli(const RuntimeSettings& settings, const stdfs::path& root, const stdfs::path& node,
                   const stdfs::path& cli) {
  std::error_code ec;
  stdfs::create_directories(cli, ec);
  if (ec) return err(system_message(ec));
  // Both package files are rewritten each time this stage runs, so npm always sees the current
  // pins.
  if (auto s = fs::write_atomic(cli / "package.json", settings.package_json); !s) return s;
  if (auto s = fs::write_atomic(cli / "package-lock.json", settings.package_lock); !s) return s;

  std::string node_bin = (node / "bin").string();
  // PATH separates its entries with ':', so a folder path containing one would split into two
  // entries; such a path is refused.
  if (node_bin.find(':') != std::string::npos) return err("path segment contains separator `:`");
  process::Spec spec;
  // npm-cli.js runs under the unpacked node binary directly. `ci` installs exactly what the lock
  // file lists, and --ignore-scripts skips the packages' install scripts.
  spec.argv = {(node / "bin" / "node").string(),
               (node / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js").string(),
               "ci",
               "--ignore-scripts",
               "--no-audit",
               "--no-fund",
               "--loglevel=error"};
  spec.cwd = cli.string();
  // The three keys set below are left out here, so each appears only once. PATH holds only Node's
  // bin folder, so npm and its children find this Node.
  for (auto& [k, v] : process::current_env()) {
    if (k == "PATH" || k == "npm_config_cache" || k == "npm_config_update_notifier") continue;
    spec.env.emplace_back(std::move(k), std::move(v));
  }
  spec.env.emplace_back("PATH", node_bin);
  spec.env.emplace_back("npm_config_cache", (root / ".npm-cache").string());
  spec.env.emplace_back("npm_config_update_notifier", "false");
  spec.timeout = settings.npm_limit;
  auto outcome = process::run(spec);
  if (!outcome) return err(deploy::system_text(outcome.error()));
  if (outcome->timed_out) return err("Installing the Shopify tools took too long. Try again.");
  if (!outcome->success()) {
    // The last line of npm's standard error serves as the reason shown.
    std::string line = last_line(text::sanitize_utf8(outcome->err));
    return err(fmt::format("Couldn't install the Shopify tools: {}", line.empty() ? "unknown error" : line));
  }
  // .ready is written last, so it exists only after `npm ci` succeeded; install checks only that
  // it exists, not the version inside.
  return fs::write_atomic(cli / ".ready", CLI_VERSION);
}

}  // namespace

Status install(const RuntimeSettings& settings, const std::function<bool(const nlohmann::ordered_json&)>& post) {
  // settings.root replaces ROOT; if neither gives a folder, install fails before taking the lock.
  const stdfs::path* root = settings.root ? &*settings.root : ROOT.get();
  if (!root) return err("The app's data folder isn't available");
  auto platform = node_platform(settings.machine ? *settings.machine : this_machine());
  if (!platform) return err(std::string(kUnsupported));

  // The lock is held across both stages, so a second call waits and then finds the markers written
  // by the first.
  std::lock_guard lock(install_lock());
  const stdfs::path node = node_folder(*root);
  const stdfs::path cli = cli_folder(*root);
  std::error_code ec;
  // The error code is not checked, so a folder that cannot be inspected counts as missing and Node
  // is installed again.
  if (!stdfs::is_regular_file(node / "bin" / "node", ec)) {
    if (auto s = install_node(settings, *root, node, *platform, post); !s) return s;
  }
  // "install" is sent even when Node was already present, so callers always see this step before
  // "done".
  send(post, step("install"));
  if (!stdfs::is_regular_file(cli / ".ready", ec)) {
    if (auto s = install_cli(settings, *root, node, cli); !s) return s;
  }
  send(post, step("done"));
  return {};
}

}  // namespace quillmark::runtime
