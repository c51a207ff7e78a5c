// The application context: the fixed description of the program the shell needs before the
// window opens (identity, window, page security policy, permissions, updater settings) and
// the page's files, stored Brotli-compressed inside the program.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"

namespace app {

struct PageAsset {
  std::string_view key;           // path from the page root, with a leading "/"
  std::string_view content_type;
  std::span<const unsigned char> compressed;
};

struct PageAssets {
  std::span<const PageAsset> files;
  // Script digests ("sha256-…") that apply to every page: the one of main.js.
  std::vector<std::string> script_digests;
  // Digests per HTML page (inline scripts); the page has none.
  std::vector<std::pair<std::string, std::vector<std::string>>> page_digests;
  // The shell's bridge script, with placeholders for the invoke key and the system name.
  std::string_view bridge_script;
  // The window's icon (PNG, 128 × 128).
  std::span<const unsigned char> window_icon;
};

// The table compiled into the program.
const PageAssets& page_assets();

struct Identity {
  std::string identifier = "com.quillmere.app";
  std::string product_name = "Quillmere";
  std::string version = kAppVersion;
  std::string package_name = "quillmere-desktop";
  std::string description = "Desktop app (Windows, macOS): IDML or INDD/INDT \u2192 DOCX";
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "QuillMere Converter";
  std::string page = "index.html";
  int width = 720;
  int height = 560;
  int min_width = 520;
  int min_height = 420;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool file_drop = true;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  std::string csp = "default-src 'self'; style-src 'self'; script-src 'self'";
  const PageAssets* assets = nullptr;
  // Shell commands the main window may call; the application's own commands need no grant.
  std::vector<std::string> allowed_shell_commands;
  UpdaterSettings updater;
  std::vector<std::string> icons;
};

std::expected<AppContext, std::string> build_app_context(const PageAssets& assets, const Settings& settings);

// One answer of the page's scheme.
struct ServedFile {
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // for HTML pages
};

// The file at `path` (e.g. "/main.js"), unpacked; nothing for a path not in the table.
std::optional<ServedFile> serve_page_file(const AppContext& context, std::string_view path);

// The policy sent with an HTML page: the base policy with the script digests added.
std::string page_policy(const AppContext& context, std::string_view path);

bool shell_command_allowed(const AppContext& context, std::string_view window_label, std::string_view command);

// The bridge script for one process: invoke key and system name filled in.
std::string bridge_script(const AppContext& context, std::string_view invoke_key, std::string_view os_name);

std::expected<std::string, std::string> brotli_unpack(std::span<const unsigned char> compressed);

}  // namespace app
