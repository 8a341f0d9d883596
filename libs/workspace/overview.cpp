#include "workspace/overview.hpp"

#include "base/text.hpp"
#include "workspace/words.hpp"

namespace quillmark::overview {

bool is_thumbnail_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& data_dir,
                                                    std::string_view project_id) {
  if (!is_thumbnail_id(project_id)) return std::nullopt;
  return data_dir / "thumbnails" / (std::string(project_id) + ".jpg");
}

std::string change_title(std::string_view text) {
  std::string title = words::collapse_white_space(text);
  constexpr std::string_view kContext = "Context:";
  if (std::string_view(title).substr(0, kContext.size()) == kContext) {
    std::string_view rest = std::string_view(title).substr(kContext.size());
    std::string name;
    if (auto open = rest.find('"'); open != std::string_view::npos) {
      std::string_view after = rest.substr(open + 1);
      name = std::string(after.substr(0, after.find('"')));
    }
    title = name.empty() ? std::string("Change a section") : "Change the " + name + " section";
  }
  title = text::trim(title);
  while (!title.empty() && (title.back() == '.' || title.back() == ' ')) title.pop_back();
  if (title.empty()) return "AI change";
  return words::upper_first(title);
}

}  // namespace quillmark::overview
