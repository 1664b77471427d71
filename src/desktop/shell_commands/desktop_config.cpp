/*
 * Turns the JSON configuration record into a DesktopConfig and builds the window's page URL from
 * it. read_desktop_config parses with duplicate keys refused, then reads required keys with at()
 * and optional window and security fields with value() defaults. A missing required key or a wrong
 * type throws, and the catch turns that into a "Could not read" failure, so a caller gets a Result
 * and never an exception. window_page_url uses only dev_url and window.url from the result.
 */
#include "shell_commands/desktop_config.h"

#include "core/json.h"

namespace quorin::desktop {
namespace {

// Keeps only the string items, in order, so ["a", 3, "b"] gives {"a", "b"}; a value that is not an
// array gives an empty list.
std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<DesktopConfig> read_desktop_config(std::string_view json_text) {
  // A record that names a key twice, such as "version", fails here and is not resolved to one of
  // the values.
  auto parsed = parse_json(json_text, /*reject_duplicate_keys=*/true);
  if (!parsed) return fail("Could not read the configuration record: {}", parsed.error());
  const Json& record = *parsed;
  try {
    DesktopConfig config;
    config.product_name = record.at("productName").get<std::string>();
    config.version = record.at("version").get<std::string>();
    config.identifier = record.at("identifier").get<std::string>();
    config.dev_url = record.at("build").at("devUrl").get<std::string>();

    // Any count other than one window is refused, including an empty array, because the shell
    // opens a single window.
    const Json& windows = record.at("app").at("windows");
    if (!windows.is_array() || windows.size() != 1) {
      return fail("The configuration record must name exactly one window.");
    }
    const Json& window = windows[0];
    config.window.label = window.value("label", "main");
    config.window.url = window.value("url", "index.html");
    // The title falls back to the product name just read, so this has to come after productName.
    config.window.title = window.value("title", config.product_name);
    config.window.width = window.value("width", 800);
    config.window.height = window.value("height", 600);
    config.window.min_width = window.value("minWidth", 0);
    config.window.min_height = window.value("minHeight", 0);
    config.window.center = window.value("center", false);

    const Json& security = record.at("app").at("security");
    config.csp = security.value("csp", "");
    config.asset_scope = strings(security.at("assetProtocol").at("scope"));
    config.deep_link_schemes =
        strings(record.at("plugins").at("deep-link").at("desktop").at("schemes"));

    // Each capability sets windows, local and remote, while its permissions are appended to
    // permission_sets.
    for (const auto& capability : record.at("capabilities")) {
      config.grant.windows = strings(capability.at("windows"));
      config.grant.local = capability.value("local", false);
      config.grant.remote = capability.value("remote", false);
      for (const auto& permission : capability.at("permissions")) {
        // A permission is either a bare set name or an object with an identifier and an optional
        // allow list of URL patterns.
        if (permission.is_string()) {
          config.grant.permission_sets.push_back(permission.get<std::string>());
          continue;
        }
        config.grant.permission_sets.push_back(permission.at("identifier").get<std::string>());
        for (const auto& allowed : permission.value("allow", Json::array())) {
          if (allowed.contains("url")) config.grant.opener_urls.push_back(allowed["url"]);
        }
      }
    }
    return config;
  } catch (const std::exception& error) {
    return fail("Could not read the configuration record: {}", error.what());
  }
}

std::string window_page_url(const DesktopConfig& config) {
  // "index.html" stands for the server's base URL itself, so it is returned unchanged.
  if (config.window.url == "index.html") return config.dev_url;
  std::string base = config.dev_url;
  if (!base.ends_with('/')) base += '/';
  return base + config.window.url;
}

}  // namespace quorin::desktop
