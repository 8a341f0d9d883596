/*
 * Makes the git commits around a turn and reports the files git had to leave out, each git job
 * waited on with `.get()`. Before a turn, `changed_files` records a snapshot of the working
 * folder. Afterwards, `commit_ai_change` takes a new snapshot, compares the two with
 * `paths_changed_since`, keeps only the paths the turn wrote, commits them and turns git's
 * per-file counts into a `Checkpoint`. `log_unsaved` and `unsaved_note` both describe the files a
 * commit left out, using `unreadable_why` for the part in brackets.
 */
#include "agent/turn/checkpoints.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/text.hpp"

namespace quillmark::checkpoints {

Result<std::vector<git::UnsavedFile>> save_outside_changes(const std::filesystem::path& project) {
  auto done = git::commit_all_saving_what_it_can(project, std::string(kOutsideChangesMessage)).get();
  if (!done) return err(done.error());
  log_unsaved(done->unsaved);
  return std::move(done->unsaved);
}

namespace {

using Why = git::UnsavedFile::Why;

// Why a file was left out, after its path: "(permission denied)".
std::string unreadable_why(const git::UnsavedFile& file) {
  // With NotAFile, the detail names what stands in the file's place, so a detail of "a folder"
  // reads "(it's a folder, not a file)". Other reasons put the detail in brackets as it is.
  return file.why == Why::NotAFile ? "(it's " + file.detail + ", not a file)" : "(" + file.detail + ")";
}

}  // namespace

void log_unsaved(const std::vector<git::UnsavedFile>& files) {
  for (const git::UnsavedFile& file : files) {
    // A Name failure has no detail to show. Unreadable and NotAFile share the second wording.
    if (file.why == Why::Name)
      std::fprintf(stderr, "[git] couldn't save %s in the project's history: git can't hold that name\n",
                   file.path.c_str());
    else
      std::fprintf(stderr, "[git] couldn't read %s %s, so it was left out of the project's history\n",
                   file.path.c_str(), unreadable_why(file).c_str());
  }
}

std::vector<std::string> unsaved_paths(const std::vector<git::UnsavedFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const git::UnsavedFile& file : files) paths.push_back(file.path);
  return paths;
}

std::string unsaved_note(const std::vector<git::UnsavedFile>& files) {
  // One sentence for each reason, in this order.
  std::string note;
  // Each pass scans every file, so files are grouped by reason but keep their input order within a
  // group.
  for (const Why why : {Why::Name, Why::Unreadable, Why::NotAFile}) {
    std::string names;
    std::size_t count = 0;
    for (const git::UnsavedFile& file : files) {
      if (file.why != why) continue;
      names += (names.empty() ? "" : ", ") + file.path;
      // Name files get their bare path. The others get their reason, as in "a.json (permission
      // denied), b.json (permission denied)".
      if (why != Why::Name) names += " " + unreadable_why(file);
      ++count;
    }
    // A reason with no files adds no sentence, so an empty list gives an empty note.
    if (count == 0) continue;
    // One file reads "it" and "that name"; two or more read "them" and "those names".
    const bool one = count == 1;
    const std::string them = one ? "it" : "them";
    std::string sentence;
    if (why == Why::Name) {
      sentence = "Couldn't save " + names + " in the project's history: git can't hold " +
                 (one ? "that name" : "those names") + ". Rename or delete " + them + " to keep " + them +
                 " with the theme.";
    } else {
      const std::string fix = why == Why::Unreadable ? "make " + them + " readable"
                                                     : one ? "put the file back in its place"
                                                           : "put the files back in their place";
      sentence = "Couldn't read " + names + ", so " + (one ? "it was" : "they were") +
                 " left out of the history: " + fix + " to keep " + them + " with the theme.";
    }
    note += (note.empty() ? "" : " ") + sentence;
  }
  return note;
}

Result<git::ChangedFiles> changed_files(const std::filesystem::path& project) {
  return git::changed_files(project).get();
}

std::string commit_message(std::string_view request) {
  std::string subject(kNoSubject);
  std::size_t start = 0;
  // Each pass takes the text up to the next '\n', or to the end. After the last line, start
  // becomes size + 1 and the loop ends. For "Context: x\nMake the header red" the first line is
  // skipped and the subject is "Make the header red". An empty request runs once on an empty line
  // and keeps "AI change".
  while (start <= request.size()) {
    std::size_t end = request.find('\n', start);
    if (end == std::string_view::npos) end = request.size();
    std::string line = text::trim(request.substr(start, end - start));
    if (!line.empty() && !line.starts_with(kContextPrefix)) {
      subject = text::take_chars(line, kSubjectChars);
      break;
    }
    start = end + 1;
  }
  return std::string(git::kAgentPrefix) + subject;
}

std::vector<std::string> paths_changed_since(const git::ChangedFiles& before, const git::ChangedFiles& now) {
  std::vector<std::string> paths;
  // This loop finds paths that were added or whose blob changed. The second loop finds paths that
  // are gone now, so no path is pushed twice.
  for (const auto& [path, blob] : now) {
    auto was = before.find(path);
    // A path already changed before the turn, with the same blob now, is not counted as changed by
    // the turn.
    if (was == before.end() || was->second != blob) paths.push_back(path);
  }
  for (const auto& [path, blob] : before) {
    if (!now.contains(path)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Result<std::optional<Checkpoint>> commit_ai_change(const std::filesystem::path& project, std::string_view request,
                                                   const git::ChangedFiles& before,
                                                   const std::set<std::string>& written,
                                                   std::vector<git::UnsavedFile>* unsaved) {
  auto now = changed_files(project);
  if (!now) return err(now.error());
  std::vector<std::string> paths = paths_changed_since(before, *now);
  // Changes the turn did not write stay out of this commit.
  std::erase_if(paths, [&](const std::string& path) { return !written.contains(path); });
  // No path is left, so git is not called.
  if (paths.empty()) return std::optional<Checkpoint>{};
  auto made = git::commit_paths(project, std::move(paths), commit_message(request)).get();
  if (!made) return err(made.error());
  log_unsaved(made->unsaved);
  // Appends rather than replaces, so one list can gather files from several commits.
  if (unsaved) unsaved->insert(unsaved->end(), made->unsaved.begin(), made->unsaved.end());
  // An empty sha means git made no commit, so no checkpoint is reported.
  if (made->sha.empty()) return std::optional<Checkpoint>{};
  Checkpoint checkpoint;
  checkpoint.sha = made->sha;
  checkpoint.files.reserve(made->files.size());
  for (const auto& f : made->files) checkpoint.files.push_back({f.path, f.added, f.removed});
  return std::optional<Checkpoint>(std::move(checkpoint));
}

}  // namespace quillmark::checkpoints
