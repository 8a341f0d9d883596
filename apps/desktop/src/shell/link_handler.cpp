#include "shell/link_handler.hpp"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <memory>

namespace quillmark::shell {

namespace fs = std::filesystem;

namespace {

std::string take_error(GError*& error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// The program a handler runs, as the desktop would find it; empty when it
// does not exist (any more).
fs::path handler_program(GAppInfo* info) {
  // The first word of its command line, unquoted as the desktop does.
  const char* commandline = g_app_info_get_commandline(info);
  gchar** argv = nullptr;
  if (!commandline || !g_shell_parse_argv(commandline, nullptr, &argv, nullptr)) return {};
  char* found = argv[0] ? g_find_program_in_path(argv[0]) : nullptr;  // an absolute path is checked as it is
  g_strfreev(argv);
  fs::path path = found ? found : "";
  g_free(found);
  return path;
}

// An argument of Exec=: as it is when it holds no character the desktop
// entry format reserves, else quoted as the format asks: inside double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash; the key file
// then doubles every backslash.
std::string exec_argument(const std::string& arg) {
  bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
                                   std::string::npos;
  if (plain) return arg;
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

// A line's value as a key file takes it: no line break may end it early.
std::string key_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

std::string desktop_entry_for(const fs::path& program) {
  // The icon beside the program when it has one (a build or a package);
  // else the one installed into the icon theme.
  fs::path icon = program.parent_path() / "icons" / "128x128@2x.png";
  std::error_code ec;
  std::string icon_name = fs::is_regular_file(icon, ec) ? icon.string() : "app.quillmark.desktop";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.5\n"
      "Name=Quillmark\n"
      "GenericName=Theme editor\n"
      "Comment=Build Shopify themes with your own AI coding agent\n"
      "TryExec={}\n"
      "Exec={} %u\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Development;WebDevelopment;\n"
      "MimeType=x-scheme-handler/{};\n"
      "StartupNotify=true\n"
      "StartupWMClass=quillmark\n",
      key_value(program.string()), key_value(exec_argument(program.string())), key_value(icon_name), kLinkScheme);
}

Result<LinkHandler> claim_link_scheme(const fs::path& program) {
  if (GAppInfo* current = g_app_info_get_default_for_uri_scheme(kLinkScheme)) {
    fs::path runs = handler_program(current);
    g_object_unref(current);
    if (!runs.empty()) return LinkHandler::Works;
  }

  fs::path folder = fs::path(g_get_user_data_dir()) / "applications";
  fs::path file = folder / kDesktopId;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return err(fmt::format("couldn't make the folder {}: {}", folder.string(), g_strerror(errno)));
  }
  GError* error = nullptr;
  std::string entry = desktop_entry_for(program);
  if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), &error)) {
    return err(fmt::format("couldn't write {}: {}", file.string(), take_error(error, "unknown error")));
  }
  // Read from its place among the user's applications, the entry has its
  // desktop id, which is what the default names.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return err(fmt::format("the desktop entry {} could not be read back", file.string()));
  std::string type = fmt::format("x-scheme-handler/{}", kLinkScheme);
  bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) return err(fmt::format("couldn't make Quillmark open {} links: {}", kLinkScheme, take_error(error, "unknown error")));
  return LinkHandler::Claimed;
}

}  // namespace quillmark::shell
