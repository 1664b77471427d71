#pragma once
// The parts of the compiled-in configuration record that the desktop shell acts on.

#include <string>
#include <vector>

#include "core/result.h"

namespace quorin::desktop {

struct WindowConfig {
  std::string label;
  std::string url;  // page name, "index.html" for the development server's base URL itself
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = false;
};

// The grant of the shell's own commands: the windows it covers and whether it covers the
// application's own content and remote pages.
struct CommandGrant {
  std::vector<std::string> windows;
  bool local = false;
  bool remote = false;
  std::vector<std::string> permission_sets;  // "core:default", "dialog:default", ...
  std::vector<std::string> opener_urls;      // "mailto:*", ...
};

struct DesktopConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  WindowConfig window;
  std::string csp;
  std::vector<std::string> asset_scope;  // "$HOME/**", ...
  std::vector<std::string> deep_link_schemes;
  CommandGrant grant;
};

// Reads a configuration record in the JSON form of config/app_config.json.in.
Result<DesktopConfig> read_desktop_config(std::string_view json_text);

// The URL of the window's page: the development server URL for "index.html", any other page
// name joined to it.
std::string window_page_url(const DesktopConfig& config);

}  // namespace quorin::desktop
