/*
 * Builds the PATH that the store CLI's children search. The default is the process PATH plus
 * common tool folders. Once per process, the user's login shell runs a fixed printf that wraps
 * $PATH in two markers, and the text between the markers is kept in a mutex-guarded cell that is
 * never destroyed; the first capture to finish wins. Folders are compared by path components, so
 * "/usr/bin/" and "/usr/bin" count once.
 */
#include "shopify/shell_env.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/env.hpp"
#include "base/text.hpp"

namespace quillmark::shell_env {
namespace {

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> out;
  for (auto part : text::split(list, ':')) out.emplace_back(part);
  return out;
}

// A path as its components: repeated and trailing slashes and "." parts after
// the first do not count.
std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Empty parts from repeated or trailing slashes are skipped, and "." is kept only as the very
    // first component: "/usr//bin/" gives {"/", "usr", "bin"}, "./a" gives {".", "a"}, and "a/./b"
    // gives {"a", "b"}.
    if (!part.empty() && !(part == "." && !out.empty())) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Byte equality is tried first; ".." and links are not resolved, so "/a/../b" and "/b" differ.
bool same_folder(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

bool contains(const std::vector<std::string>& list, std::string_view folder) {
  for (const auto& f : list)
    if (same_folder(f, folder)) return true;
  return false;
}

// Joined with ":", or none when a folder holds ":".
std::optional<std::string> join(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A ':' inside a folder would split it in two in the joined list, so the whole join gives
    // none.
    if (list[i].find(':') != std::string::npos) return std::nullopt;
    if (i) out += ':';
    out += list[i];
  }
  return out;
}

std::string home_join(const std::string& home, const char* rest) {
  if (home.empty()) return rest;
  return home.back() == '/' ? home + rest : home + "/" + rest;
}

}  // namespace

std::string search_path(const std::optional<std::string>& path, const std::optional<std::string>& home) {
  std::vector<std::string> folders;
  if (path) folders = split(*path);
  std::string h = home.value_or("");
  // Extras are added in this order after the PATH folders, so the process PATH keeps precedence.
  for (const std::string& extra :
       {std::string("/opt/homebrew/bin"), std::string("/usr/local/bin"), home_join(h, ".local/bin"),
        home_join(h, ".npm-global/bin"), home_join(h, ".volta/bin"), home_join(h, ".bun/bin")}) {
    if (!contains(folders, extra)) folders.push_back(extra);
  }
  return text::sanitize_utf8(join(folders).value_or(""));
}

std::string search_path() { return search_path(env::get("PATH"), env::get("HOME")); }

std::string append_missing(std::string_view base, std::string_view extra) {
  std::vector<std::string> folders = split(base);
  for (const auto& f : split(extra))
    if (!contains(folders, f)) folders.push_back(f);
  // A folder holding ':' fails the join, and base comes back unchanged instead.
  return join(folders).value_or(std::string(base));
}

ShellSources current_shell_sources() {
  ShellSources sources;
  sources.variable = env::get("SHELL");
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the size has no fixed limit; the buffer then starts at 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  while (true) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles and the call retries until 1 MiB;
    // past that, or on any other error, the account shell stays unset.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_shell) sources.account = std::string(found->pw_shell);
    break;
  }
  sources.installed = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  return sources;
}

std::string user_shell(const ShellSources& sources) {
  auto usable = [](const std::optional<std::string>& s) { return s && !s->empty() && text::is_valid_utf8(*s); };
  if (usable(sources.variable)) return *sources.variable;
  if (usable(sources.account)) return *sources.account;
  for (const auto& candidate : sources.fallbacks)
    if (sources.installed && sources.installed(candidate)) return candidate;
  // With the default fallbacks and neither installed, this is "/bin/sh"; an empty fallback list
  // also gives "/bin/sh".
  return sources.fallbacks.empty() ? std::string("/bin/sh") : sources.fallbacks.back();
}

std::string user_shell() { return user_shell(current_shell_sources()); }

LoginShell default_login_shell() {
  LoginShell shell;
  shell.program = user_shell();
  shell.env = process::current_env();
  return shell;
}

std::optional<std::string> read_login_path(const LoginShell& shell) {
  // The command is a constant of the program: nothing from outside is put in it.
  // Built per call, not kept in a static: the capture runs on a background
  // worker that may still read it while the process exits.
  const std::string command = "printf '%s%s%s' '" + std::string(kStartMarker) + "' \"$PATH\" '" +
                              std::string(kEndMarker) + "'";
  process::Spec spec;
  // -i and -l make the shell read its interactive and login profiles, so PATH changes made there
  // are captured.
  spec.argv = {shell.program, "-ilc", command};
  spec.env = shell.env;
  spec.timeout = shell.limit;
  spec.kill_grace = shell.kill_grace;
  spec.max_output = 1024 * 1024;
  auto outcome = process::run(spec);
  // Output of a timed-out or cancelled run is dropped even when it holds both markers.
  if (!outcome || outcome->timed_out || outcome->cancelled) return std::nullopt;
  std::string out = text::sanitize_utf8(outcome->out);
  // The markers pick PATH out of anything the profiles print: "hello" + kStartMarker +
  // "/usr/bin:/bin" + kEndMarker gives "/usr/bin:/bin".
  std::size_t start = out.find(kStartMarker);
  if (start == std::string::npos) return std::nullopt;
  start += kStartMarker.size();
  std::size_t end = out.find(kEndMarker, start);
  if (end == std::string::npos) return std::nullopt;
  std::string path = text::trim(std::string_view(out).substr(start, end - start));
  if (path.empty()) return std::nullopt;
  return path;
}

std::string login_path_value(const std::optional<std::string>& login, std::string_view search) {
  if (!login) return std::string(search);
  return append_missing(*login, search);
}

std::string LoginPathCell::capture(const LoginShell& shell, std::string_view search) {
  if (auto v = get()) return *v;
  // The shell runs outside the lock, so get() is never held up by it; two callers may then both
  // run the shell.
  std::string value = login_path_value(read_login_path(shell), search);
  std::lock_guard lock(mutex_);
  // Only the first capture to store keeps its value; a later one discards its own, so every caller
  // sees one PATH.
  if (!value_) value_ = std::move(value);
  return *value_;
}

std::optional<std::string> LoginPathCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

namespace {
// Never destroyed: the capture runs on a background worker that may still be
// writing the cell while the process exits and runs its static destructors.
LoginPathCell& process_cell() {
  static LoginPathCell* cell = new LoginPathCell;
  return *cell;
}
}  // namespace

std::string login_path() {
  if (auto v = process_cell().get()) return *v;
  return process_cell().capture(default_login_shell(), search_path());
}

std::optional<std::string> captured_login_path() { return process_cell().get(); }

}  // namespace quillmark::shell_env
