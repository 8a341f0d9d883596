// One update_settings call that changes one instance in a large page template
// (a generated theme whose templates/index.json is about 307 KB and passes the
// value checks; or a copy of QM_BENCH_THEME, changing a setting of a section
// of its largest template that has one, between two values other than the
// template's own: see choose_in_copy), beside each step of it on that
// template: read, lenient parse, the format-preserving edit, the guard, the
// checks, and the atomic write with its flush; and the guard alone on a
// layout of about 20 KB (BM_GuardLayout). Each round of the call's
// benchmark also times one lenient parse of the template and one write of it,
// so the ratios compare times taken under the same load: "per_parse" (the
// call over one parse) and "per_parse_no_write" (the same without the
// write's time), in wall time and, as "cpu_…", in the thread's CPU time; the
// aim for the call without the write is at most 2.
//
// BM_UpdateSettingsInstances sets a 1 KB text on 100, 300 and 600 block
// instances of one template: its "us_per_instance" (microseconds of the call per
// instance) stays about the same from the smallest to the largest when the
// call makes one pass over the template, rather than one per instance.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/editing.hpp"
#include "agent/tools/reading.hpp"
#include "agent/tools/settings_tools.hpp"
#include "agent/tools/validate.hpp"
#include "base/json.hpp"
#include "bench_theme.hpp"
#include "theme/edit_guard.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/value_check.hpp"

namespace {

using namespace quillmark;
using json::Json;
namespace fsys = std::filesystem;

struct Subject {
  fsys::path root;
  std::string rel;        // the template
  std::string type;       // the section type changed
  std::string setting;    // the setting changed
  Json values[2];         // set in turn, so every call changes the file
  theme::KeyPath key_path;  // of the one instance, setting included
  std::string text;
  std::string error;
  ~Subject() {
    std::error_code ec;
    if (!root.empty()) fsys::remove_all(root, ec);
  }
};

// 25 sections of 50 heading blocks each with a long text: about 307 KB. One
// section (s250) is used nowhere else in the theme.
std::string large_template() {
  std::string sections, order;
  for (int k = 0; k < 25; ++k) {
    std::string blocks, block_order;
    for (int b = 0; b < 50; ++b) {
      blocks += fmt::format("{}\n        \"h{}\": {{ \"type\": \"heading\", \"settings\": {{ \"heading\": \"{}\" }} }}",
                            b ? "," : "", b, fmt::format("Heading {} of section {}: {}", b, k, std::string(150, 'x')));
      block_order += fmt::format("{}\"h{}\"", b ? ", " : "", b);
    }
    sections += fmt::format(
        "{}\n    \"i{}\": {{\n      \"type\": \"{}\",\n      \"blocks\": {{{}\n      }},\n      \"block_order\": [{}],\n"
        "      \"settings\": {{ \"padding_top\": 36, \"heading\": \"Hello\" }}\n    }}",
        k ? "," : "", k, k == 12 ? "s250" : "s1", blocks, block_order);
    order += fmt::format("{}\"i{}\"", k ? ", " : "", k);
  }
  return fmt::format("// The home page.\n{{\n  \"sections\": {{{}\n  }},\n  \"order\": [{}]\n}}\n", sections, order);
}

// Two values of the setting `definition` (from a section's schema) that differ
// from `current` and that the schema accepts: a range's steps nearest to it, a
// number's next integers, two texts; none for other kinds.
std::optional<std::pair<Json, Json>> two_other_values(const Json& definition, const Json& current) {
  const std::string* kind = theme::string_member(definition, "type");
  if (!kind) return std::nullopt;
  if (*kind == "range") {
    const Json* min = theme::member(definition, "min");
    const Json* max = theme::member(definition, "max");
    const Json* step_value = theme::member(definition, "step");
    if (!min || !max || !min->is_number() || !max->is_number()) return std::nullopt;
    const double low = min->get<double>(), high = max->get<double>();
    const double step = step_value && step_value->is_number() ? step_value->get<double>() : 1;
    if (!(step > 0) || high < low || (high - low) / step > 10000) return std::nullopt;
    const double now = current.is_number() ? current.get<double>() : low;
    std::vector<double> steps;
    for (double k = 0; low + k * step <= high + 1e-9; ++k)
      if (std::abs(low + k * step - now) > 1e-9) steps.push_back(low + k * step);
    if (steps.size() < 2) return std::nullopt;
    std::stable_sort(steps.begin(), steps.end(),
                     [&](double a, double b) { return std::abs(a - now) < std::abs(b - now); });
    auto as_json = [](double v) { return v == std::floor(v) ? Json(static_cast<std::int64_t>(v)) : Json(v); };
    return std::pair{as_json(steps[0]), as_json(steps[1])};
  }
  if (*kind == "number") {
    const std::int64_t now = current.is_number_integer() ? current.get<std::int64_t>() : 0;
    return std::pair{Json(now + 1), Json(now + 2)};
  }
  if (*kind == "text" || *kind == "textarea") {
    const std::string now = current.is_string() ? current.get<std::string>() : "";
    return std::pair{Json(now + " (bench one)"), Json(now + " (bench two)")};
  }
  return std::nullopt;
}

// The theme's templates, largest first.
std::vector<std::string> templates_by_size(const fsys::path& root) {
  std::vector<std::pair<std::uintmax_t, std::string>> found;
  std::error_code ec;
  for (auto it = fsys::directory_iterator(root / "templates", ec); !ec && it != fsys::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json" && it->is_regular_file())
      found.emplace_back(it->file_size(), "templates/" + it->path().filename().string());
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// A section or block of a template and every block inside it, depth first:
// its type and its settings.
void instances(const Json& node, std::vector<std::pair<std::string, Json>>& out) {
  if (const std::string* type = theme::string_member(node, "type")) out.emplace_back(*type, theme::settings_of(node));
  if (const Json* blocks = theme::member(node, "blocks"); blocks && blocks->is_object())
    for (const auto& [id, block] : blocks->items()) instances(block, out);
}

// On a copy of a real theme: the first setting, in the largest template that
// has one, of a section or theme block on it whose schema gives two other
// values, and for which two calls in turn both change the theme (every file
// the call reaches passes the checks). Ranges and numbers are preferred to
// texts.
void choose_in_copy(Subject& s) {
  for (const bool texts : {false, true}) {
    for (const std::string& rel : templates_by_size(s.root)) {
      const auto text = theme::read_text(s.root / rel);
      auto parsed = text ? theme::parse_lenient(*text) : std::nullopt;
      const Json* sections = parsed ? theme::member(*parsed, "sections") : nullptr;
      if (!sections || !sections->is_object()) continue;
      std::vector<std::pair<std::string, Json>> found;
      for (const auto& [id, section] : sections->items()) instances(section, found);
      for (const auto& [type, values] : found) {
        if (!theme::is_valid_handle(type)) continue;
        auto liquid = theme::read_text(s.root / "sections" / (type + ".liquid"));
        if (!liquid) liquid = theme::read_text(s.root / "blocks" / (type + ".liquid"));
        const auto schema = liquid ? theme::parse_schema(*liquid) : std::nullopt;
        const Json* settings = schema ? theme::member(*schema, "settings") : nullptr;
        if (!settings || !settings->is_array()) continue;
        for (const Json& definition : *settings) {
          const std::string* setting = theme::string_member(definition, "id");
          const std::string* kind = theme::string_member(definition, "type");
          if (!setting || !kind || ((*kind == "text" || *kind == "textarea") != texts)) continue;
          const Json* current = values.is_object() ? theme::member(values, *setting) : nullptr;
          auto pair = two_other_values(definition, current ? *current : theme::setting_default(definition));
          if (!pair) continue;
          bool changes = true;
          for (const Json& value : {pair->first, pair->second}) {
            auto r = tools::update_settings::run(s.root, {{"type", type}, {"setting", *setting}, {"value", value}});
            changes = changes && r.ok() && r.value().ok && !r.value().changed.empty();
            (void)tools::write_theme_text(s.root / rel, *text);
          }
          if (!changes) continue;
          s.rel = rel;
          s.type = type;
          s.setting = *setting;
          s.values[0] = pair->first;
          s.values[1] = pair->second;
          return;
        }
      }
    }
  }
  s.error = "no template of the theme has a section or theme block setting that update_settings can change";
}

void fill(Subject& s) {
  std::string pattern = (fsys::temp_directory_path() / "qm-update-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  s.root = pattern;
  if (const char* env = std::getenv("QM_BENCH_THEME"); env && *env) {
    std::error_code ec;
    fsys::copy(env, s.root, fsys::copy_options::recursive, ec);
    if (ec)
      s.error = fmt::format("cannot copy {}: {}", env, ec.message());
    else
      choose_in_copy(s);
    if (!s.error.empty()) return;
  } else {
    fsys::path generated = bench::generate_theme(260, 20);
    fsys::remove_all(s.root);
    fsys::rename(generated, s.root);
    s.rel = "templates/index.json";
    bench::put(s.root / s.rel, large_template());
    s.type = "s250";
    s.setting = "padding_top";
    s.values[0] = 12;
    s.values[1] = 16;
  }
  s.text = theme::read_text(s.root / s.rel).value_or("");
  if (auto parsed = theme::parse_lenient(s.text)) {
    auto paths = theme::instances_of_type(*parsed, s.type);
    if (!paths.empty()) s.key_path = paths.front();
    s.key_path.push_back(s.setting);
    if (auto problems = values::check_json_values(s.root, s.rel, s.text); !problems.empty() && s.error.empty())
      s.error = "the template does not pass the value checks: " + problems.front();
  }
}

Subject& subject() {
  static Subject s;
  static const bool filled = (fill(s), true);
  (void)filled;
  return s;
}

template <class F>
double timed(benchmark::State& state, F&& step) {
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    step();
    spent += std::chrono::steady_clock::now() - start;
  }
  return state.iterations() ? spent.count() / static_cast<double>(state.iterations()) : 0;
}

bool ready(benchmark::State& state) {
  if (!subject().error.empty()) state.SkipWithError(subject().error.c_str());
  return subject().error.empty();
}

void BM_Read(benchmark::State& state) {
  if (!ready(state)) return;
  const fsys::path file = subject().root / subject().rel;
  timed(state, [&] { benchmark::DoNotOptimize(tools::read_regular_file(file, UINT64_MAX)); });
  state.counters["file_bytes"] = static_cast<double>(subject().text.size());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMicrosecond);

void BM_ParseLenient(benchmark::State& state) {
  if (!ready(state)) return;
  timed(state, [&] { benchmark::DoNotOptimize(theme::parse_lenient(subject().text)); });
}
BENCHMARK(BM_ParseLenient)->Unit(benchmark::kMicrosecond);

void BM_SetValue(benchmark::State& state) {
  if (!ready(state)) return;
  const Subject& s = subject();
  timed(state, [&] { benchmark::DoNotOptimize(json::set_value(s.text, s.key_path, s.values[0], false)); });
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond);

void BM_Guard(benchmark::State& state) {
  if (!ready(state)) return;
  const Subject& s = subject();
  auto parsed = theme::parse_lenient(s.text);
  std::string edited = json::set_value(s.text, s.key_path, s.values[0], false).value().text;
  const guard::AppBlocks blocks = guard::app_blocks(*parsed);
  guard::KnownJson known{&blocks, &*parsed};
  timed(state, [&] { benchmark::DoNotOptimize(guard::check_edit(s.rel, s.text, edited, known)); });
}
BENCHMARK(BM_Guard)->Unit(benchmark::kMicrosecond);

// A layout of about 20 KB as themes write them: asset scripts whose
// attributes a conditional chooses, tracking code, an inline script with
// comments, headings whose tag a conditional chooses and comments naming the
// page type; the edit changes one class in the middle of the body.
std::string large_layout() {
  std::string head, body, script;
  for (int i = 0; i < 24; ++i)
    head += fmt::format(
        "    <script src=\"{{{{ 'part-{}.js' | asset_url }}}}\" {{% if template.name == 'product' %}}defer{{% else "
        "%}}async{{% endif %}}></script>\n",
        i);
  for (int i = 0; i < 50; ++i)
    script += fmt::format("      // step {}\n      window.steps.push({{ n: {}, at: '{{{{ request.path }}}}' }}); /* x < y */\n", i, i);
  for (int i = 0; i < 44; ++i)
    body += fmt::format(
        "    <!-- section {}: {{{{ template.name }}}} -->\n    <section class=\"block-{} color-{{{{ settings.scheme }}}}\">\n"
        "      <{{% if template.name == 'index' %}}h1{{% else %}}p{{% endif %}} class=\"title\">{{{{ shop.name }}}}</{{% if "
        "template.name == 'index' %}}h1{{% else %}}p{{% endif %}}>\n    </section>\n",
        i, i);
  return "<!doctype html>\n<html lang=\"{{ request.locale.iso_code }}\">\n  <head>\n" + head +
         "    <script async src=\"https://www.googletagmanager.com/gtag/js?id=G-AAAA1111\"></script>\n"
         "    <script>\n      window.dataLayer = window.dataLayer || [];\n      function gtag(){dataLayer.push(arguments);}\n"
         "      gtag('config', 'G-AAAA1111');\n" +
         script + "    </script>\n    {{ content_for_header }}\n  </head>\n  <body>\n" + body +
         "    <main>{{ content_for_layout }}</main>\n  </body>\n</html>\n";
}

void BM_GuardLayout(benchmark::State& state) {
  const std::string layout = large_layout();
  std::string edited = layout;
  const std::size_t at = edited.find("block-30 ");
  edited.replace(at, 8, "block-30 wide");
  timed(state, [&] { benchmark::DoNotOptimize(guard::check_edit("layout/theme.liquid", layout, edited)); });
  state.counters["file_bytes"] = static_cast<double>(layout.size());
}
BENCHMARK(BM_GuardLayout)->Unit(benchmark::kMicrosecond);

void BM_Checks(benchmark::State& state) {
  if (!ready(state)) return;
  const Subject& s = subject();
  auto parsed = theme::parse_lenient(s.text);
  timed(state, [&] {
    benchmark::DoNotOptimize(tools::validate::check_file(s.rel, s.text, &*parsed));
    benchmark::DoNotOptimize(values::check_parsed_json_values(s.root, s.rel, *parsed));
  });
}
BENCHMARK(BM_Checks)->Unit(benchmark::kMicrosecond);

void BM_WriteWithFlush(benchmark::State& state) {
  if (!ready(state)) return;
  const fsys::path file = subject().root / subject().rel;
  timed(state, [&] {
    if (!tools::write_theme_text(file, subject().text).ok()) state.SkipWithError("write failed");
  });
}
BENCHMARK(BM_WriteWithFlush)->Unit(benchmark::kMicrosecond);

// Wall and CPU seconds, added up over rounds.
struct Spent {
  double wall = 0, cpu = 0;
};

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class F>
void add_timed(Spent& spent, F&& step) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = thread_cpu_seconds();
  step();
  spent.cpu += thread_cpu_seconds() - cpu;
  spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
}

void BM_UpdateSettingsCall(benchmark::State& state) {
  if (!ready(state)) return;
  const Subject& s = subject();
  const fsys::path file = s.root / s.rel;
  std::size_t turn = 0;
  Spent call, parse, write;
  // An error ends the rounds at once: the timer is never touched after it.
  std::string error;
  for (auto _ : state) {
    add_timed(call, [&] {
      Json args = {{"type", s.type}, {"setting", s.setting}, {"value", s.values[turn++ % 2]}};
      auto r = tools::update_settings::run(s.root, args);
      if (!r.ok() || !r.value().ok || r.value().changed.empty())
        error = r.ok() ? "the call changed nothing: " + r.value().text : r.error();
    });
    if (!error.empty()) break;
    state.PauseTiming();
    add_timed(parse, [&] { benchmark::DoNotOptimize(theme::parse_lenient(s.text)); });
    // The template's first text again, so the next call changes it too.
    add_timed(write, [&] {
      if (!tools::write_theme_text(file, s.text).ok()) error = "write failed";
    });
    state.ResumeTiming();
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (parse.wall > 0 && parse.cpu > 0) {
    state.counters["per_parse"] = call.wall / parse.wall;
    state.counters["per_parse_no_write"] = (call.wall - write.wall) / parse.wall;
    state.counters["cpu_per_parse"] = call.cpu / parse.cpu;
    state.counters["cpu_per_parse_no_write"] = (call.cpu - write.cpu) / parse.cpu;
  }
}
BENCHMARK(BM_UpdateSettingsCall)->Unit(benchmark::kMicrosecond);

// A theme whose one template holds `count` blocks of one type, 25 to a
// section (Shopify's limits: 25 sections, 50 blocks in each), half of them
// without the setting yet.
struct Instances {
  fsys::path root;
  explicit Instances(int count) {
    std::string pattern = (fsys::temp_directory_path() / "qm-instances-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    bench::put(root / "sections/cards.liquid",
               "{% for block in section.blocks %}<p>{{ block.settings.text }}</p>{% endfor %}\n{% schema %}\n"
               "{\"name\": \"Cards\", \"blocks\": [{\"type\": \"card\", \"name\": \"Card\", \"settings\": "
               "[{\"type\": \"textarea\", \"id\": \"text\", \"label\": \"Text\"}]}]}\n{% endschema %}\n");
    constexpr int kPerSection = 25;
    std::string sections, order;
    for (int k = 0; k * kPerSection < count; ++k) {
      std::string blocks, block_order;
      for (int b = 0; b < kPerSection && k * kPerSection + b < count; ++b) {
        blocks += fmt::format("{}\n        \"c{}\": {{ \"type\": \"card\", \"settings\": {{{}}} }}", b ? "," : "", b,
                              b % 2 ? "" : " \"text\": \"Card\" ");
        block_order += fmt::format("{}\"c{}\"", b ? ", " : "", b);
      }
      sections += fmt::format(
          "{}\n    \"s{}\": {{\n      \"type\": \"cards\",\n      \"blocks\": {{{}\n      }},\n      \"block_order\": "
          "[{}]\n    }}",
          k ? "," : "", k, blocks, block_order);
      order += fmt::format("{}\"s{}\"", k ? ", " : "", k);
    }
    bench::put(root / "templates/page.cards.json",
               fmt::format("{{\n  \"sections\": {{{}\n  }},\n  \"order\": [{}]\n}}\n", sections, order));
  }
  ~Instances() {
    std::error_code ec;
    fsys::remove_all(root, ec);
  }
};

void BM_UpdateSettingsInstances(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const Instances theme(count);
  const Json values[2] = {std::string(1024, 'a'), std::string(1024, 'b')};
  std::size_t turn = 0;
  std::chrono::duration<double, std::micro> spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = tools::update_settings::run(theme.root, {{"type", "card"}, {"setting", "text"}, {"value", values[turn++ % 2]}});
    spent += std::chrono::steady_clock::now() - start;
    if (!r.ok() || !r.value().ok || r.value().changed.empty()) {
      state.SkipWithError((r.ok() ? r.value().text : r.error()).substr(0, 300).c_str());
      return;
    }
  }
  if (state.iterations() > 0)
    state.counters["us_per_instance"] = spent.count() / static_cast<double>(state.iterations() * count);
}
BENCHMARK(BM_UpdateSettingsInstances)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
