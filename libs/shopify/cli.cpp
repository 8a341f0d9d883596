/*
 * Builds the search PATH and environment for child processes of the store CLI, runs the shopify
 * program with captured output, and reduces its failure output to one sentence. cli_search_path
 * puts the runtime's Node and CLI bin folders before the login-shell PATH and keeps only absolute
 * folders. find_program, cli_command and run_cli all use that one PATH string. Failure parsing
 * first looks for a JSON {"error":...} object, read by a depth-limited nlohmann SAX parser, and
 * otherwise joins the framed text lines. strip_ansi stands apart and removes terminal escape
 * sequences.
 */
#include "shopify/cli.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "base/text.hpp"
#include "protocol/cells.hpp"
#include "shopify/runtime_ready.hpp"
#include "shopify/shell_env.hpp"

namespace quillmark::runtime {
namespace stdfs = std::filesystem;

namespace {

// Empty and relative entries are dropped and the rest joined with ':', keeping order and
// duplicates; for example {"/a", "bin", "", "/b"} gives "/a:/b", and earlier folders win a lookup.
std::string join_absolute(const std::vector<std::string>& folders) {
  std::string out;
  for (const auto& f : folders) {
    if (f.empty() || f.front() != '/') continue;
    if (!out.empty()) out += ':';
    out += f;
  }
  return out;
}

}  // namespace

// With a null root or a runtime that is not ready, only the base entries are used.
std::string cli_search_path(std::string_view base, const stdfs::path* root) {
  std::vector<std::string> folders;
  if (root && is_ready(*root)) {
    std::string node_bin = (node_folder(*root) / "bin").string();
    std::string cli_bin = (cli_folder(*root) / "node_modules" / ".bin").string();
    // A ':' inside a folder would split it into two PATH entries, so both runtime folders are left
    // out together when either contains one.
    if (node_bin.find(':') == std::string::npos && cli_bin.find(':') == std::string::npos) {
      folders.push_back(text::sanitize_utf8(node_bin));
      folders.push_back(text::sanitize_utf8(cli_bin));
    }
  }
  // Empty pieces from "::" or a leading or trailing ':' are removed later by join_absolute.
  for (auto f : text::split(base, ':')) folders.emplace_back(f);
  return join_absolute(folders);
}

std::string cli_search_path() {
  // The captured login-shell PATH is preferred; shell_env::search_path is the fallback.
  std::optional<std::string> captured = shell_env::captured_login_path();
  std::string base = captured ? *captured : shell_env::search_path();
  return cli_search_path(base, ROOT.get());
}

// Relative and empty folders are skipped just as join_absolute does. The error_code overload makes
// an unreadable folder count as "not found" instead of throwing.
std::optional<stdfs::path> find_program(std::string_view name, std::string_view search) {
  if (name.empty()) return std::nullopt;
  for (const std::string_view folder : text::split(search, ':')) {
    if (folder.empty() || folder.front() != '/') continue;
    stdfs::path candidate = stdfs::path(folder) / std::string(name);
    std::error_code ec;
    if (stdfs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<stdfs::path> find_program(std::string_view name) { return find_program(name, cli_search_path()); }

process::Spec cli_command(std::string_view name, std::string_view search) {
  process::Spec spec;
  auto found = find_program(name, search);
  // When nothing is found the bare name is kept, and the start of the process resolves it through
  // spec.search_path.
  spec.argv.push_back(found ? found->string() : std::string(name));
  // The three variables set below are skipped here, so each appears exactly once, with the value
  // chosen here.
  for (auto& [k, v] : process::current_env()) {
    if (k == "PATH" || k == "CI" || k == "NO_COLOR") continue;
    spec.env.emplace_back(std::move(k), std::move(v));
  }
  spec.env.emplace_back("PATH", std::string(search));
  spec.env.emplace_back("CI", "1");
  spec.env.emplace_back("NO_COLOR", "1");
  spec.search_path = std::string(search);
  return spec;
}

process::Spec cli_command(std::string_view name) { return cli_command(name, cli_search_path()); }

}  // namespace quillmark::runtime

namespace quillmark::deploy {

// Only the text after the last ": " is kept; for example "cannot start shopify: No such file or
// directory" gives "No such file or directory". Messages with other prefixes, or without ": ", are
// returned whole.
std::string system_text(const std::string& error) {
  if (error.rfind("cannot start ", 0) == 0 || error.rfind("cannot enter folder ", 0) == 0) {
    auto colon = error.rfind(": ");
    if (colon != std::string::npos) return error.substr(colon + 2);
  }
  return error;
}

Result<CliOutput> run_cli(const StoreAccess& access, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::milliseconds limit,
                          const CancelToken* cancel, std::string_view search) {
  process::Spec spec = runtime::cli_command("shopify", search);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = folder.string();
  // The password is passed through the environment, never in argv, and only when one is set.
  if (access.password) spec.env.emplace_back("SHOPIFY_CLI_THEME_TOKEN", *access.password);
  spec.timeout = limit;
  auto outcome = process::run(spec, cancel);
  if (!outcome) return err("shopify: " + system_text(outcome.error()));
  // Timeout is tested before cancel, so when both flags are set the timed-out message is returned.
  // In both cases the captured output is discarded.
  if (outcome->timed_out) return err(std::string(kCliTimedOut));
  if (outcome->cancelled) return err(std::string(kCliStopped));
  CliOutput out;
  out.stdout_text = text::sanitize_utf8(outcome->out);
  out.stderr_text = text::sanitize_utf8(outcome->err);
  // A non-zero exit is still an Ok result with the output, left for the caller to explain with
  // parse_cli_failure.
  out.success = outcome->exit_code == 0 && outcome->signal == 0;
  return out;
}

Result<CliOutput> run_cli(const StoreAccess& access, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::milliseconds limit,
                          const CancelToken* cancel) {
  return run_cli(access, args, folder, limit, cancel, runtime::cli_search_path());
}

namespace {

// Builds the value with nlohmann's own DOM builder, refusing nesting deeper
// than 128; the reader is not strict, so it stops after one value.
class LimitedDom {
 public:
  using json = nlohmann::json;
  // The second argument turns off exceptions in the DOM builder, so errors arrive through
  // parse_error instead.
  explicit LimitedDom(json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // Depth is counted on entry: 128 nested containers are accepted, and the 129th returns false,
  // which stops sax_parse.
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_object(n); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Records the failure and returns false so parsing stops at the first syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr int kMaxDepth = 128;
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace

// strict=false lets text follow the value; for example, `{"a":1} done` from pos 0 gives {"a":1}. A
// pos at or past the end gives none. Any exception, a false result, a recorded error or a
// discarded value all give none.
std::optional<nlohmann::json> json_value_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  nlohmann::json value;
  LimitedDom sax(value);
  std::string_view rest = text.substr(pos);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(rest.begin(), rest.end(), &sax, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || sax.failed() || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> first_json_value(std::string_view text) {
  // Only the first '{' or '[' is tried: in `[warn] {"x":1}` the attempt at "[warn]" fails and the
  // later brace is never tried.
  std::size_t pos = text.find_first_of("{[");
  if (pos == std::string_view::npos) return std::nullopt;
  return json_value_at(text, pos);
}

namespace {

// White space and the box-drawing characters the CLI frames its messages with.
bool is_frame_or_space(std::int32_t c) {
  switch (c) {
    case 0x2502: case 0x256D: case 0x256E: case 0x2570: case 0x256F: case 0x2500: case 0x2503: case 0x2501:
      return true;
    default:
      return text::is_white_space(c);
  }
}

std::string structured_message(std::string_view text) {
  // The search is for the literal `{"error"`, with no space after the brace, and parsing starts
  // there.
  std::size_t at = text.find("{\"error\"");
  if (at == std::string_view::npos) return {};
  auto value = first_json_value(text.substr(at));
  if (!value || !value->is_object()) return {};
  auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return {};
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return {};
  std::string sentence = message->get<std::string>();
  auto steps = error->find("nextSteps");
  if (steps != error->end() && steps->is_array() && !steps->empty() && steps->front().is_string())
    sentence += " " + steps->front().get<std::string>();
  // An empty found message comes back as " " so parse_cli_failure's empty test does not fall back
  // to the framed text.
  return sentence.empty() ? std::string(" ") : sentence;  // a found message, even an empty one, decides
}

// Works line by line, dropping a trailing '\r'. Lines that start, after leading space, with a JSON
// or markup character are dropped. The rest are trimmed of frame characters and white space, and
// empty lines, a bare "error" and lines beginning "To investigate" are skipped. The survivors are
// joined with single spaces.
std::string framed_text(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The "<=" lets a last line without a newline, and empty input, pass through once; the break
  // below ends the loop.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string lead = text::trim_start(line);
    char first = lead.empty() ? '\0' : lead.front();
    bool dropped = first == '{' || first == '[' || first == '<' || first == '"' || first == '}' || first == ']';
    if (!dropped) {
      std::string trimmed = text::trim_if(line, is_frame_or_space);
      if (!trimmed.empty() && trimmed != "error" && trimmed.rfind("To investigate", 0) != 0) {
        if (!out.empty()) out += ' ';
        out += trimmed;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}


}  // namespace

std::string parse_cli_failure(std::string_view raw) {
  // Sanitising first means the JSON reader and the text helpers only see valid UTF-8.
  std::string input = text::sanitize_utf8(raw);
  std::string sentence = structured_message(input);
  if (sentence.empty()) sentence = framed_text(input);
  sentence = text::collapse_white_space(sentence);
  if (sentence.empty()) return "The Shopify CLI failed without a message";
  std::string lower = text::to_lower(sentence);
  // The test is case-insensitive, and "authoriz" matches "Unauthorized", "authorization" and
  // "authorize".
  if (lower.find("authoriz") != std::string::npos || lower.find("log in") != std::string::npos ||
      lower.find("logged in") != std::string::npos)
    sentence += " \u2014 Sign in with Shopify, or save a Theme Access password for this store.";
  // The cap counts the appended advice too, so a long message can cut it short.
  return text::take_chars(sentence, 600);
}

}  // namespace quillmark::deploy

namespace quillmark::shopify {

// An ESC followed by '[' drops bytes up to and including a final byte in 0x40–0x7E. An ESC
// followed by ']' drops bytes up to BEL or ESC backslash. Any other ESC drops itself and the next
// whole character. A lone trailing ESC is dropped, and an unterminated sequence removes the rest
// of the string.
std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\x1b') {
      // Copying byte by byte keeps multi-byte UTF-8 intact because 0x1B never occurs inside a
      // UTF-8 sequence.
      out += s[i++];
      continue;
    }
    ++i;  // the ESC
    if (i >= s.size()) break;
    if (s[i] == '[') {
      ++i;
      while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i++]);
        if (c >= 0x40 && c <= 0x7e) break;
      }
    } else if (s[i] == ']') {
      ++i;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '\x07') break;
        if (c == '\x1b') {
          if (i < s.size() && s[i] == '\\') {
            ++i;
            break;
          }
          // An ESC not followed by "\" is ignored; the next character is examined as usual.
        }
      }
    } else {
      (void)text::next_char(s, i);  // the character after ESC, whole
    }
  }
  return out;
}

}  // namespace quillmark::shopify
