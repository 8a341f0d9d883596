#include "shopify/onboarding.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/files_beneath.hpp"
#include "base/executor.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "shopify/cli.hpp"
#include "shopify/download.hpp"
#include "shopify/runtime_install.hpp"
#include "shopify/store_domain.hpp"
#include "workspace/git.hpp"

#ifndef QM_DAWN_ORIGIN
#define QM_DAWN_ORIGIN "https://codeload.github.com"
#endif

namespace quillmark::runtime {

std::future<Status> spawn_unpack(std::string bytes, std::filesystem::path folder) {
  return Executor::global().submit(
      [bytes = std::move(bytes), folder = std::move(folder)]() -> Status { return unpack_tar_gz(bytes, folder); });
}

}  // namespace quillmark::runtime

namespace quillmark::onboarding {

namespace stdfs = std::filesystem;
using shopify::SetupError;
using namespace std::chrono_literals;

std::string dawn_url(std::string_view origin) {
  return fmt::format("{}/Shopify/dawn/tar.gz/{}", origin.empty() ? std::string_view(QM_DAWN_ORIGIN) : origin,
                     DAWN_COMMIT);
}

namespace {

void remove_folder(const stdfs::path& folder) {
  std::error_code ignored;
  stdfs::remove_all(folder, ignored);
}

template <class T>
Result<T> await_task(std::future<Result<T>> task) {
  try {
    return task.get();
  } catch (const std::exception& e) {
    return err(std::string("the task failed: ") + e.what());
  } catch (...) {
    return err(std::string("the task failed"));
  }
}

Status await_status(std::future<Status> task) {
  try {
    return task.get();
  } catch (const std::exception& e) {
    return err(std::string("the task failed: ") + e.what());
  } catch (...) {
    return err(std::string("the task failed"));
  }
}

}  // namespace

namespace {

// download_dawn, telling apart the one failure that is the system's (the final
// existence test) from the download's sentences.
Status fetch_dawn(const stdfs::path& project_folder, const DawnSource& source, bool& system_error) {
  system_error = false;
  auto fail = [&](std::string message) -> Status {
    remove_folder(project_folder);
    return err(std::move(message));
  };
  shopify::DownloadRequest request;
  request.url = dawn_url(source.origin);
  request.ca_file = source.ca_file;
  request.limit = source.limit;
  request.reason_phrase = false;
  auto body = shopify::download(request);
  if (!body) return fail(body.error());
  if (runtime::sha256_hex(*body) != source.sha256)
    return fail("The download didn't match the expected file, so it wasn't used. Try again.");
  if (auto s = await_status(runtime::spawn_unpack(std::move(*body), project_folder)); !s) return fail(s.error());
  std::error_code ec;
  bool layout = stdfs::exists(project_folder / "layout" / "theme.liquid", ec);
  if (ec) {
    system_error = true;
    return err(ec.message());
  }
  if (!layout) return err("layout/theme.liquid missing after download");
  return {};
}

}  // namespace

Status download_dawn(const stdfs::path& project_folder, const DawnSource& source) {
  bool system_error = false;
  return fetch_dawn(project_folder, source, system_error);
}

nlohmann::ordered_json SetupProgress::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["step"] = step;
  j["label"] = label;
  j["status"] = status;
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json();
  j["ms"] = ms ? nlohmann::ordered_json(*ms) : nlohmann::ordered_json();
  return j;
}

void emit_progress(const SetupContext& context, const SetupProgress& progress) {
  if (!context.events) return;
  try {
    context.events->emit("setup:progress", progress.serialize());
  } catch (...) {
    // Best effort: an emission never changes the outcome.
  }
}

namespace {

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name.front())) return false;
  for (char c : name)
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

// One step: running, the work, then done (with its detail and time) or failed.
class Step {
 public:
  Step(const SetupContext& context, std::string step, std::string label)
      : context_(context), step_(std::move(step)), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {
    emit_progress(context_, {step_, label_, "running", std::nullopt, std::nullopt});
  }
  void done(std::optional<std::string> detail = std::nullopt) {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    emit_progress(context_, {step_, label_, "done", std::move(detail), ms});
  }
  SetupError failed(SetupError error) {
    emit_progress(context_, {step_, label_, "failed", error.text(), std::nullopt});
    return error;
  }

 private:
  const SetupContext& context_;
  std::string step_, label_;
  std::chrono::steady_clock::time_point start_;
};

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

constexpr std::string_view kStagingPrefix = ".quillmark-new-";

// Where a project is built before it is moved into place: a hidden folder
// beside it, named after this process and the project.
stdfs::path staging_folder(const stdfs::path& projects_folder, const std::string& name) {
  return projects_folder / fmt::format("{}{}-{}", kStagingPrefix, ::getpid(), name);
}

// The process id in a staging folder's name, or none for any other name.
std::optional<pid_t> staging_owner(std::string_view file_name) {
  if (file_name.substr(0, kStagingPrefix.size()) != kStagingPrefix) return std::nullopt;
  std::string_view rest = file_name.substr(kStagingPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-' || !valid_name(rest.substr(digits + 1)))
    return std::nullopt;
  long long pid = std::stoll(std::string(rest.substr(0, digits)));
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Whether the creation of process `pid` has stopped: it is this process's
// own (at start none runs yet) or that process no longer runs.
bool stopped(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

// The note a creation leaves in the new project's .git folder (never part of
// the history) from just before the folder takes the project's name until
// the project is listed: it says that this program made the folder, and
// holds what listing the project needs.
const std::string kListingNote = ".git/quillmark-unlisted.json";

std::string listing_note(const SetupResult& made) {
  nlohmann::ordered_json note = nlohmann::ordered_json::object();
  note["process"] = git::writing_note_text();
  note["project"] = projects::to_json(made.project);
  note["sha"] = made.sha;
  note["source"] = nullptr;
  if (made.source) {
    nlohmann::ordered_json source = nlohmann::ordered_json::object();
    source["id"] = made.source->id;
    source["name"] = made.source->name;
    source["role"] = made.source->role;
    note["source"] = std::move(source);
  }
  return json::pretty(note);
}

// The note of the folder `name` in `projects_folder` (canonical), when it is
// one this program wrote for that very folder, with the text naming the
// process that wrote it: none for anything else.
std::optional<std::pair<SetupResult, std::string>> read_listing_note(const stdfs::path& projects_folder,
                                                                    const std::string& name) {
  auto text = fs::read_file(fs::Beneath{projects_folder / name, kListingNote});
  if (!text || !*text) return std::nullopt;
  auto note = json::parse_strict(**text);
  if (!note || !note->is_object()) return std::nullopt;
  auto process = json::get_string(*note, "process");
  auto sha = json::get_string(*note, "sha");
  auto project = note->find("project");
  auto source = note->find("source");
  if (!process || !sha || project == note->end() || source == note->end())
    return std::nullopt;
  auto listed = projects::from_text("[" + json::compact(*project) + "]");
  if (!listed || listed->size() != 1) return std::nullopt;
  SetupResult made;
  made.project = std::move(listed->front());
  made.sha = std::move(*sha);
  // Only the folder it was written for: a copy of the folder elsewhere is not it.
  if (made.project.name != name || made.project.path != text::sanitize_utf8((projects_folder / name).string()) ||
      made.project.id != name + "-" + std::to_string(made.project.created_at))
    return std::nullopt;
  if (!source->is_null()) {
    auto id = json::get_u64(*source, "id");
    auto theme = json::get_string(*source, "name");
    auto role = json::get_string(*source, "role");
    if (!id || !theme || !role) return std::nullopt;
    made.source = SourceTheme{*id, std::move(*theme), std::move(*role)};
  }
  return std::pair{std::move(made), std::move(*process)};
}

// Renames the folder `from` to `to` unless something named `to` exists, and
// makes the rename durable. Answers 0 or the system's error number (EEXIST
// when the name is taken).
int rename_exclusive(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e != EINVAL && e != ENOSYS) return e;
    // A file system without RENAME_NOREPLACE: take the name with an empty
    // folder made exclusively, then rename over it (a rename replaces only an
    // empty folder; rmdir removes only a folder still empty).
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      e = errno;
      ::rmdir(to.c_str());
      return e;
    }
  }
  int folder = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

// A file of the new project: the theme came from elsewhere, so no link in it is
// followed or written through.
Status write_file(const stdfs::path& root, std::string_view relative, std::string_view text) {
  return fs::write_atomic(fs::Beneath{root, std::string(relative)}, text);
}

}  // namespace

void remove_stale_staging(const stdfs::path& projects_folder) {
  std::error_code ec;
  for (stdfs::directory_iterator it(projects_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto owner = staging_owner(name);
    if (!owner) continue;
    // A creation of another process that still runs is left to finish.
    if (!stopped(*owner)) continue;
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    std::error_code removed;
    stdfs::remove_all(it->path(), removed);
    std::string line = removed ? fmt::format("[projects] could not remove the unfinished project {}: {}\n", name,
                                             removed.message())
                               : fmt::format("[projects] removed the unfinished project {}\n", name);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

std::vector<SetupResult> unlisted_projects(const stdfs::path& projects_folder) {
  std::vector<SetupResult> out;
  std::error_code ec;
  const stdfs::path folder = stdfs::canonical(projects_folder, ec);
  if (ec) return out;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (!valid_name(name) || it->is_symlink(kind) || !it->is_directory(kind)) continue;
    auto note = read_listing_note(folder, name);
    // A creation of another process that still runs lists its project itself
    // (a process that merely took its pid since is not it).
    if (note && !git::writer_still_runs(note->second)) out.push_back(std::move(note->first));
  }
  return out;
}

Status finish_listing(const stdfs::path& project) { return fs::remove_file(fs::Beneath{project, kListingNote}); }

Result<SetupResult, SetupError> set_up_project(const SetupContext& context, const CreateRequest& request,
                                               std::uint64_t created_at) {
  // ---- checks: nothing is emitted or written before they pass ----
  if (!valid_name(request.name)) return Err{SetupError::invalid_name()};
  std::optional<std::string> store;
  if (request.store_domain) {
    auto normal = shopify::normalize_store_domain(*request.store_domain);
    if (!normal) return Err{normal.error()};
    store = std::move(normal).value();
  }
  if (request.source_theme) {
    if (!store) return Err{SetupError::failed("Copy your theme", "Connect the store first")};
    const auto& role = request.source_theme->role;
    if (role != "live" && role != "unpublished")
      return Err{SetupError::failed("Copy your theme", "Only the live theme or an unpublished theme can be copied")};
  }

  // ---- the project folder ----
  auto prepared = await_task(Executor::global().submit([folder = context.projects_folder]() -> Result<stdfs::path> {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return err(ec.message());
    stdfs::path canonical = stdfs::canonical(folder, ec);
    if (ec) return err(ec.message());
    return canonical;
  }));
  if (!prepared) return Err{SetupError::io(prepared.error())};
  const stdfs::path project = *prepared / request.name;
  {
    std::error_code ec;
    bool exists = stdfs::exists(stdfs::symlink_status(project, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) return Err{SetupError::io(ec.message())};
    if (exists) return Err{SetupError::folder_exists(request.name)};
  }
  // The project is built in a staging folder that this call makes
  // exclusively, and moved under its name by one rename as the last step: a
  // creation stopped on the way leaves no folder that takes the name (the next
  // start removes the staging folder), and a failure removes only the folder
  // this call made, never one another program made under the project's name.
  const stdfs::path staging = staging_folder(*prepared, request.name);
  bool made = false;
  auto make_staging = [&]() -> std::optional<std::string> {
    if (::mkdir(staging.c_str(), 0777) != 0) return std::string(std::strerror(errno));
    made = true;
    return std::nullopt;
  };
  auto fail = [&](Step& step, SetupError error) -> Result<SetupResult, SetupError> {
    if (made) remove_folder(staging);
    return Err{step.failed(std::move(error))};
  };
  const std::string search = context.cli_search ? *context.cli_search : runtime::cli_search_path();

  // ---- clone ----
  std::string first_message;
  if (request.source_theme) {
    const auto& source = *request.source_theme;
    Step step(context, "clone", "Copy \u201c" + source.name + "\u201d from your store");
    auto copy_failed = [&](std::string detail) { return fail(step, SetupError::failed("Copy your theme", detail)); };
    if (auto e = make_staging()) return copy_failed(*e);
    std::vector<std::string> args = {"theme",  "pull", "--no-color", "--theme", std::to_string(source.id),
                                     "--store", *store, "--path",    text::sanitize_utf8(staging.string())};
    auto out = deploy::run_cli({*store, context.password}, args, staging, context.pull_limit, nullptr, search);
    if (!out) return copy_failed(out.error());
    if (!out->success) return copy_failed(deploy::parse_cli_failure(out->stderr_text + "\n" + out->stdout_text));
    std::error_code ec;
    if (!stdfs::exists(staging / "layout" / "theme.liquid", ec) || ec)
      return copy_failed("The copy is missing layout/theme.liquid");
    step.done();
    first_message = "Copied \u201c" + source.name + "\u201d from your store";
  } else {
    Step step(context, "clone", "Download Shopify's Dawn theme");
    bool system_error = false;
    if (auto e = make_staging()) return fail(step, SetupError::failed("Download Dawn", *e));
    if (auto s = fetch_dawn(staging, context.dawn, system_error); !s)
      return fail(step, system_error ? SetupError::io(s.error()) : SetupError::failed("Download Dawn", s.error()));
    step.done();
    first_message = "Dawn " + std::string(DAWN_VERSION);
  }

  auto commit = [&](const std::string& message) -> Result<std::optional<std::string>> {
    if (context.commit) return context.commit(staging, message);
    return git::commit_all(staging, message).get();
  };

  // ---- git ----
  std::string sha;
  {
    Step step(context, "git", "Set up undo history");
    auto history_failed = [&](const std::string& detail) {
      return fail(step, SetupError::failed("Set up undo history", detail));
    };
    if (auto s = git::init(staging).get(); !s) return history_failed(s.error());
    if (auto c = commit(first_message); !c) return history_failed(c.error());
    auto head = git::head_commit(staging).get();
    if (!head) return history_failed(head.error());
    sha = *head;
    step.done();
  }

  // ---- check ----
  {
    Step step(context, "check", "Check the theme");
    auto report = theme_check::run(staging, nullptr, [&] {
      theme_check::RunOptions o = context.check;
      if (!o.search) o.search = search;
      return o;
    }());
    if (!report) return fail(step, SetupError::failed("Check the theme", report.error()));
    std::uint64_t written = 0;
    if (request.source_theme) {
      nlohmann::ordered_json known = nlohmann::ordered_json::array();
      for (const auto& o : report->offenses) {
        if (o.severity != theme::problems::Severity::error) continue;
        nlohmann::ordered_json k = nlohmann::ordered_json::object();
        k["path"] = o.path;
        k["check"] = o.check;
        k["message"] = o.message;
        known.push_back(std::move(k));
      }
      if (!known.empty()) {
        if (auto s = write_file(staging, ".quillmark/known-problems.json", json::pretty(known)); !s)
          return fail(step, SetupError::io(s.error()));
        written = known.size();
      }
    }
    const std::uint64_t errors = report->errors;
    std::string detail;
    if (errors > written)
      detail = fmt::format("{} problem{} to fix before publishing", errors - written, plural(errors - written));
    else if (written > 0)
      detail = fmt::format("{} older problem{} came with the theme. They won't block publishing", written,
                           plural(written));
    else
      detail = "No problems found";
    step.done(detail);
  }

  SetupResult result;
  result.project.id = request.name + "-" + std::to_string(created_at);
  result.project.name = request.name;
  result.project.path = text::sanitize_utf8(project.string());
  result.project.store_domain = store;
  result.project.created_at = created_at;
  result.sha = sha;
  result.source = request.source_theme;

  // ---- context ----
  {
    Step step(context, "context", "Save project settings");
    if (request.brief) {
      std::string brief = text::trim(*request.brief);
      if (!brief.empty())
        if (auto s = write_file(staging, ".quillmark/brief.md", brief); !s)
          return fail(step, SetupError::io(s.error()));
    }
    if (store)
      if (auto s = write_file(staging, "shopify.theme.toml", "[environments.default]\nstore = \"" + *store + "\"\n");
          !s)
        return fail(step, SetupError::io(s.error()));
    if (auto c = commit("Add Quillmark project settings"); !c)
      return fail(step, SetupError::failed("Save project settings", c.error()));
    // The note that this program made the folder goes with it: a creation
    // stopped before its project is listed leaves it to the next start.
    if (auto s = write_file(staging, kListingNote, listing_note(result)); !s)
      return fail(step, SetupError::io(s.error()));
    // The last step: the project takes its name, unless a folder of that name
    // appeared meanwhile (made by another program, and left alone).
    if (int e = rename_exclusive(staging, project); e != 0)
      return fail(step, e == EEXIST || e == ENOTEMPTY ? SetupError::folder_exists(request.name)
                                                      : SetupError::io(std::strerror(e)));
    theme_check::Cache& cache = context.check.cache ? *context.check.cache : theme_check::CACHE();
    cache.rename_folder(staging, project);
    step.done();
  }

  return result;
}

}  // namespace quillmark::onboarding
