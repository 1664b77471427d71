// What the shell reads from a configuration record, the compiled-in one first.
#include "shell_commands/desktop_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorin/app_config.h"
#include "quorin/build_settings.h"

namespace quorin::desktop {
namespace {

using Strings = std::vector<std::string>;

TEST(DesktopConfig, TheCompiledInRecordGivesTheShellOneCentredWindowItsScopesAndItsGrant) {
  // Reads the record that is built into the program, so these expectations follow its contents.
  const auto config = read_desktop_config(app_config::kAppConfigJson);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Quorin");
  EXPECT_EQ(config->version, build_settings::kAppVersion);
  EXPECT_EQ(config->identifier, build_settings::kAppIdentifier);
  // This holds when the window names "index.html" or names no url, since a missing url also
  // defaults to "index.html".
  EXPECT_EQ(window_page_url(*config), build_settings::kDevServerUrl);

  const WindowConfig& window = config->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quorin");
  EXPECT_EQ((std::vector<int>{window.width, window.height, window.min_width, window.min_height}),
            (std::vector<int>{1120, 760, 860, 620}));
  EXPECT_TRUE(window.center);

  EXPECT_EQ(config->csp,
            "default-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: "
            "http://asset.localhost blob: data:; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(config->asset_scope,
            (Strings{"$HOME/**", "/media/**", "/run/media/**", "/mnt/**", "$APPDATA/**"}));
  EXPECT_EQ(config->deep_link_schemes, Strings{"quorin"});

  const CommandGrant& grant = config->grant;
  EXPECT_EQ(grant.windows, Strings{"main"});
  EXPECT_TRUE(grant.local);
  EXPECT_FALSE(grant.remote);
  EXPECT_EQ(grant.permission_sets,
            (Strings{"core:default", "dialog:default", "opener:default", "deep-link:default",
                     "updater:default", "process:default"}));
  EXPECT_EQ(grant.opener_urls, (Strings{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(DesktopConfig, APageOtherThanTheIndexIsJoinedToTheDevelopmentServerUrl) {
  struct Case {
    std::string dev_url;
    std::string page;
    std::string url;
  };
  // The third case shows that a dev URL already ending in "/" gets no second slash.
  for (const auto& [dev_url, page, url] : {
           Case{"http://localhost:3000", "index.html", "http://localhost:3000"},
           Case{"http://localhost:3000", "about.html", "http://localhost:3000/about.html"},
           Case{"http://127.0.0.1:5173/app/", "about.html", "http://127.0.0.1:5173/app/about.html"},
       }) {
    DesktopConfig config;
    config.dev_url = dev_url;
    config.window.url = page;
    EXPECT_EQ(window_page_url(config), url) << dev_url << " " << page;
  }
}

TEST(DesktopConfig, AFaultyRecordIsRefusedWithItsReason) {
  // The text has no outer braces and holds a WINDOWS placeholder, so each case can choose its
  // windows array and append extra keys.
  const std::string minimal = R"("productName":"Q","version":"1.0.0","identifier":"q",
      "build":{"devUrl":"http://localhost:3000"},
      "app":{"security":{"assetProtocol":{"scope":[]}},"windows":[WINDOWS]},
      "plugins":{"deep-link":{"desktop":{"schemes":[]}}},"capabilities":[])";
  // more is added after "capabilities" and before the closing brace, so a key in it repeats a key
  // of the minimal record or adds a new one.
  const auto record = [&](const std::string& windows, const std::string& more = "") {
    std::string text = "{" + minimal + more + "}";
    // Replaces the seven characters of "WINDOWS" with the given array contents, so record("")
    // gives an empty windows array.
    text.replace(text.find("WINDOWS"), 7, windows);
    return text;
  };
  // One empty window object is enough, because every window field has a default; this confirms
  // that the failures below come only from what each case changes.
  ASSERT_TRUE(read_desktop_config(record("{}")));
  struct Case {
    std::string text;
    std::string message_start;
  };
  for (const auto& [text, message_start] : {
           // In order: malformed JSON, a duplicated "version" key, no window, two windows, and a
           // record lacking productName, which makes at() throw.
           Case{"{", "Could not read the configuration record: "},
           Case{record("{}", R"(,"version":"2.0.0")"), "Could not read the configuration record: "},
           Case{record(""), "The configuration record must name exactly one window."},
           Case{record("{},{}"), "The configuration record must name exactly one window."},
           Case{R"({"version":"1.0.0"})", "Could not read the configuration record: "},
       }) {
    const auto config = read_desktop_config(text);
    ASSERT_FALSE(config) << text;
    // Only the start of the message is compared, because the text after the prefix comes from the
    // parser or from the thrown exception.
    EXPECT_TRUE(config.error().starts_with(message_start)) << text << ": " << config.error();
  }
}

}  // namespace
}  // namespace quorin::desktop
