/*
 * Turns a stored chat history into transcript items for display: cleaned merchant text for user
 * messages, trimmed answers for assistant messages, and one item per tool call with its label and
 * a short summary of its arguments. chat_items walks the history, and tool_summary picks a summary
 * helper by tool name. Each helper falls back to fixed or empty text when an argument is missing
 * or not a string, so a malformed call still yields an item.
 */
#include "agent/display.hpp"

#include "agent/history_notes.hpp"
#include "agent/tools_labels.hpp"
#include "base/text.hpp"

namespace quillmark::display {

namespace {

constexpr std::string_view kParagraph = "\n\n";
constexpr std::string_view kAttachedImages = "\n\n[Attached images:";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The argument at `key` when `args` is an object and the value is text.
const std::string* text_arg(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  // The pointer refers into `args` and is only valid while `args` lives.
  return &it->get_ref<const std::string&>();
}

std::string arg_or(const json::Json& args, std::string_view key, std::string_view fallback) {
  const std::string* v = text_arg(args, key);
  // A text value that is present but empty is returned as is; the fallback applies only when the
  // value is absent or not text.
  return v ? *v : std::string(fallback);
}

std::string spaced(std::string s) {
  for (char& c : s)
    if (c == '-' || c == '_') c = ' ';
  return s;
}

std::string without_leading_underscores(std::string s) {
  // When no byte other than "_" is found, as in "__" or "", everything is erased; "__color"
  // becomes "color".
  s.erase(0, s.find_first_not_of('_') == std::string::npos ? s.size() : s.find_first_not_of('_'));
  return s;
}

std::string add_section_summary(const json::Json& args) {
  std::string type = spaced(arg_or(args, "type", ""));
  std::string_view page = text_arg(args, "page") ? std::string_view(*text_arg(args, "page")) : std::string_view();
  // The page is normalized before it is rebuilt, so "templates/index.json", "index.json" and
  // "index" all give "templates/index.json". A missing page gives "templates/.json".
  if (starts_with(page, "templates/")) page.remove_prefix(10);
  if (page.size() >= 5 && page.substr(page.size() - 5) == ".json") page.remove_suffix(5);
  std::string where = tools::describe_path("templates/" + std::string(page) + ".json");
  if (starts_with(where, "the ")) where.erase(0, 4);
  return type + " section on " + where;
}

std::string update_settings_summary(const json::Json& args) {
  // For example, setting "_font_size" and type "rich-text" give "font size on every rich text".
  return spaced(without_leading_underscores(arg_or(args, "setting", ""))) + " on every " +
         spaced(without_leading_underscores(arg_or(args, "type", "")));
}

std::string find_labels_summary(const json::Json& args) {
  std::string out = "labels: ";
  if (!args.is_object()) return out;
  auto it = args.find("labels");
  if (it == args.end() || !it->is_array()) return out;
  int taken = 0;
  for (const auto& label : *it) {
    if (!label.is_string()) continue;
    // Up to four labels are shown. Non-string entries are skipped before this check, so they do
    // not count: ["a", 1, "b"] gives "labels: a, b".
    if (taken == 4) break;
    if (taken++) out += ", ";
    out += label.get<std::string>();
  }
  return out;
}

// The merchant's words of a user message as the transcript shows them.
std::string user_text(const json::Json& content) {
  std::string text;
  if (content.is_string()) {
    text = content.get<std::string>();
  } else if (content.is_array()) {
    bool first = true;
    for (const auto& part : content) {
      if (!part.is_object()) continue;
      auto t = part.find("text");
      if (t == part.end() || !t->is_string()) continue;
      if (!first) text += "\n";
      text += t->get<std::string>();
      first = false;
    }
  }
  // When history::merchant_words finds something, it replaces the whole joined text before
  // paragraphs are filtered.
  if (auto words = history::merchant_words(text)) text = std::move(*words);

  std::string kept;
  bool any = false;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(kParagraph, start);
    std::string_view para = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Paragraphs are split on blank lines. Context blocks and attached-file blocks are dropped,
    // and the kept ones are rejoined with "\n\n".
    bool drop = para.size() > 8 && (starts_with(para, "Context: ") || starts_with(para, "<attached_file"));
    if (!drop) {
      if (any) kept += kParagraph;
      kept += para;
      any = true;
    }
    if (end == std::string::npos) break;
    start = end + kParagraph.size();
  }
  // Everything from the first "[Attached images:" paragraph to the end is cut. This runs on the
  // rejoined text, so the marker only counts when a blank line precedes it.
  if (auto cut = kept.find(kAttachedImages); cut != std::string::npos) kept.resize(cut);
  return text::trim(kept);
}

}  // namespace

std::string tool_summary(std::string_view tool_name, const json::Json& args) {
  if (tool_name == "search" || tool_name == "find_image" || tool_name == "search_docs" ||
      tool_name == "find_setting")
    return arg_or(args, "query", "");
  if (tool_name == "remember") return text::take_chars(arg_or(args, "note", ""), 80);
  if (tool_name == "use_image") return "placed a photo";
  if (tool_name == "theme_check") return "whole theme";
  if (tool_name == "list_files") return arg_or(args, "folder", "theme");
  if (tool_name == "view_preview") return arg_or(args, "path", "current page");
  if (tool_name == "find_labels") return find_labels_summary(args);
  if (tool_name == "add_section") return add_section_summary(args);
  if (tool_name == "update_settings") return update_settings_summary(args);
  // Any other tool, including an unnamed one, shows its "path" argument, or nothing. Arguments
  // that did not parse arrive as null and take the fallbacks throughout.
  return arg_or(args, "path", "");
}

std::vector<json::Json> chat_items(const std::vector<json::Json>& history) {
  std::vector<json::Json> items;
  for (const auto& message : history) {
    if (!message.is_object()) continue;
    auto role_it = message.find("role");
    if (role_it == message.end() || !role_it->is_string()) continue;
    const std::string& role = role_it->get_ref<const std::string&>();
    const json::Json content = message.value("content", json::Json());

    if (role == "user") {
      // User messages that history::is_note identifies produce no item. Messages with other roles,
      // such as tool results, are skipped entirely.
      if (history::is_note(message)) continue;
      items.push_back(json::Json{{"kind", "user"}, {"text", user_text(content)}});
    } else if (role == "assistant") {
      // Only string content gives an answer item, and only when it is not blank after trimming.
      // The message's tool calls are read either way.
      if (content.is_string()) {
        std::string answer = text::trim(content.get_ref<const std::string&>());
        if (!answer.empty())
          items.push_back(json::Json{{"kind", "assistant"}, {"text", answer}, {"streaming", false}});
      }
      auto calls = message.find("tool_calls");
      if (calls == message.end() || !calls->is_array()) continue;
      for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        std::string name;
        json::Json args;  // null unless the arguments parse
        auto fn = call.find("function");
        if (fn != call.end() && fn->is_object()) {
          auto n = fn->find("name");
          if (n != fn->end() && n->is_string()) name = n->get<std::string>();
          auto a = fn->find("arguments");
          if (a != fn->end() && a->is_string()) {
            // Parsing with exceptions disabled returns a discarded value on bad JSON, which leaves
            // `args` null.
            auto parsed = json::Json::parse(a->get_ref<const std::string&>(), nullptr, false);
            if (!parsed.is_discarded()) args = std::move(parsed);
          }
        }
        // Every tool item is marked ok; `id` is null when the call has none.
        items.push_back(json::Json{{"kind", "tool"},
                                   {"id", call.value("id", json::Json())},
                                   {"name", std::string(tools::display_label(name))},
                                   {"summary", tool_summary(name, args)},
                                   {"ok", true}});
      }
    }
  }
  return items;
}

}  // namespace quillmark::display
