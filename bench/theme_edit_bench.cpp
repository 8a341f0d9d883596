// Format-preserving edits and the lenient parse of a large theme settings file.
//
// By default the file is a generated config/settings_data.json of about 300 KB
// (a block comment on top, many sections with blocks and settings). When
// QM_BENCH_JSON names a JSON file, that file is used instead (see choose_edit
// for the value edited).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"

namespace {

using quillmark::json::Json;

std::string generated_settings(std::size_t target_bytes) {
  std::string text =
      "/*\n"
      " * ------------------------------------------------------------\n"
      " * IMPORTANT: The contents of this file are auto-generated.\n"
      " * ------------------------------------------------------------\n"
      " */\n"
      "{\n  \"current\": {\n";
  for (int i = 0; i < 40; ++i)
    text += "    \"color_" + std::to_string(i) + "\": \"#1a2b3c\",  // colour " + std::to_string(i) + "\n";
  text += "    \"sections\": {\n";
  // Sections are added whole and the size is checked only before each one, so the text ends up
  // larger than target_bytes by less than one section.
  for (int s = 0; text.size() < target_bytes; ++s) {
    const std::string id = "section-" + std::to_string(s);
    // Every section but the first is preceded by a comma, so the sections object stays well
    // formed.
    if (s) text += ",\n";
    text += "      \"" + id + "\": {\n        \"type\": \"image-with-text\",\n        \"blocks\": {\n";
    for (int b = 0; b < 4; ++b) {
      text += "          \"block-" + std::to_string(b) + "\": {\"type\": \"text\", \"settings\": {\"body\": \"<p>Body copy " +
              std::to_string(b) + "</p>\", \"size\": 14}}";
      // Only block-3, the last of the four, goes without a trailing comma.
      text += b < 3 ? ",\n" : "\n";
    }
    text += "        },\n        \"block_order\": [\"block-0\", \"block-1\", \"block-2\", \"block-3\"],\n";
    text += "        \"settings\": {\n          \"heading\": \"Example heading " + std::to_string(s) +
            "\",\n          \"padding_top\": 36,\n          \"full_width\": false\n        }\n      }";
  }
  // Closes sections and current, then adds an empty presets object as the last top-level member.
  text += "\n    }\n  },\n  \"presets\": {}\n}\n";
  return text;
}

// The edit shared by every benchmark below: the text to edit, the key path into it and the value
// to write there.
struct Subject {
  std::string text;
  std::vector<std::string> path;
  Json value;
};

// The plain value reached by always taking the last member that is a plain
// value or a non-empty object, and a value that differs from it; a new key in
// the deepest object when there is none.
void choose_edit(const Json& root, Subject& s) {
  // The walk looks only at objects. Arrays and empty objects are never chosen as members, and
  // members are checked from the end of the object's own iteration order.
  const Json* node = &root;
  while (node->is_object()) {
    const Json* next = nullptr;
    for (auto it = node->rbegin(); it != node->rend(); ++it) {
      if (it->is_primitive() || (it->is_object() && !it->empty())) {
        s.path.push_back(it.key());
        next = &it.value();
        break;
      }
    }
    // When no member qualifies, the walk stops at this object and the edit becomes a new key in
    // it.
    if (!next) break;
    node = next;
  }
  // A root that is an array ends up here too, giving the one-key path "quillmark_bench".
  if (node->is_object() || node->is_array()) {
    s.path.push_back("quillmark_bench");
    s.value = "new";
  } else if (node->is_string()) {
    s.value = node->get<std::string>() + " (edited)";
  } else if (node->is_boolean()) {
    s.value = !node->get<bool>();
  } else if (node->is_number()) {
    s.value = node->get<double>() + 1;
  } else {
    // Null is the only remaining plain kind, and it is replaced by 0.
    s.value = 0;
  }
}

const Subject& subject() {
  // Built on the first call and then shared, so the file is read and parsed only once for all
  // three benchmarks.
  static const Subject s = [] {
    Subject out;
    if (const char* file = std::getenv("QM_BENCH_JSON"); file && *file) {
      auto read = quillmark::fs::read_file(file);
      // If the read fails, text stays empty and the edit is chosen from whatever parse_lenient
      // makes of it.
      if (read.ok() && read.value()) out.text = std::move(*read.value());
    } else {
      out.text = generated_settings(300 * 1024);
    }
    // If the parse fails, path stays empty and value stays default.
    if (auto parsed = quillmark::theme::parse_lenient(out.text)) choose_edit(*parsed, out);
    return out;
  }();
  return s;
}

void BM_SetValue(benchmark::State& state) {
  const Subject& s = subject();
  // An untimed first call checks that the edit both succeeds and changes something, so a no-op
  // edit is reported instead of being timed.
  auto first = quillmark::json::set_value(s.text, s.path, s.value, false);
  if (!first.ok() || !first->changed) {
    state.SkipWithError(first.ok() ? "the edit changed nothing" : first.error().c_str());
    return;
  }
  // s.text is never modified, so every round edits the same original text.
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::json::set_value(s.text, s.path, s.value, false));
  // Throughput counts the whole file once per edit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
  state.counters["file_bytes"] = static_cast<double>(s.text.size());
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond);

void BM_SetValueNewKey(benchmark::State& state) {
  const Subject& s = subject();
  std::vector<std::string> path = s.path;
  // Keeps the parent object of the chosen value and renames only its last key, which turns the
  // edit into an insertion.
  if (!path.empty()) path.back() = "quillmark_bench_new_key";
  // An empty path is rejected before set_value is called.
  if (path.empty() || !quillmark::json::set_value(s.text, path, Json("x"), false).ok()) {
    state.SkipWithError("the new key cannot be set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::json::set_value(s.text, path, Json("x"), false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
}
BENCHMARK(BM_SetValueNewKey)->Unit(benchmark::kMicrosecond);

void BM_ParseLenient(benchmark::State& state) {
  const Subject& s = subject();
  // Parsing once outside the loop means a file that does not parse is reported instead of being
  // timed.
  if (!quillmark::theme::parse_lenient(s.text)) {
    state.SkipWithError("the file does not read as JSON");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::theme::parse_lenient(s.text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.text.size()));
  state.counters["file_bytes"] = static_cast<double>(s.text.size());
}
BENCHMARK(BM_ParseLenient)->Unit(benchmark::kMicrosecond);

}  // namespace
