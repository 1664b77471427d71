/*
 * Checks the embedded configuration record field by field. Each test reads a fresh copy through
 * config(), which parses the record's JSON text with duplicate keys refused. The tests compare the
 * product names, the single window, the content and asset rules, the build and plugin settings and
 * the one capability grant against fixed values or build_settings constants. The last test reads
 * the generated icon arrays directly and checks the window icon's alpha and the .icns header.
 */
#include "quorin/app_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/json.h"
#include "quorin/app_icons.h"
#include "quorin/build_settings.h"

namespace quorin {
namespace {

Json config() {
  // With duplicate keys refused, a record that repeats a key fails to parse here rather than
  // keeping one of the values.
  auto parsed = parse_json(app_config::kAppConfigJson, /*reject_duplicate_keys=*/true);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  // On failure the expectation above reports the parser's message, and a default-constructed Json
  // is returned instead of the record.
  return parsed.value_or(Json());
}

TEST(AppConfig, NamesThePackageAndTheOneCentredWindow) {
  const Json record = config();
  EXPECT_EQ(record["productName"], "Quorin");
  EXPECT_EQ(record["version"], "0.1.1");
  EXPECT_EQ(record["identifier"], "com.quorin.desktop");
  EXPECT_EQ(record["package"]["name"], "quorin-desktop");
  EXPECT_EQ(record["package"]["description"], "Quorin desktop shell");
  // ASSERT rather than EXPECT, because the next line indexes element 0 and must only run when
  // exactly one window is present.
  ASSERT_EQ(record["app"]["windows"].size(), 1u);
  EXPECT_EQ(record["app"]["windows"][0],
            Json::parse(R"({"label":"main","url":"index.html","title":"Quorin","width":1120,
                "height":760,"minWidth":860,"minHeight":620,"center":true})"));
}

TEST(AppConfig, LimitsContentAndAssetsToTheirScopes) {
  const Json security = config()["app"]["security"];
  EXPECT_EQ(security["csp"],
            "default-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: "
            "http://asset.localhost blob: data:; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(security["assetProtocol"]["scope"],
            Json::parse(R"(["$HOME/**","/media/**","/run/media/**","/mnt/**","$APPDATA/**"])"));
}

TEST(AppConfig, ConfiguresDeepLinksUpdatesAndTheGrant) {
  const Json record = config();
  EXPECT_EQ(record["build"]["frontendDist"], "../.output/public");
  // The dev URL is compared with the build_settings constant, so the record and that constant must
  // change together.
  EXPECT_EQ(record["build"]["devUrl"], build_settings::kDevServerUrl);
  EXPECT_EQ(record["plugins"]["deep-link"], Json::parse(R"({"desktop":{"schemes":["quorin"]}})"));
  EXPECT_EQ(
      record["plugins"]["updater"]["endpoints"],
      Json::array({std::string(build_settings::kGatewayBaseUrl) + "/v1/updates/latest.json"}));
  const std::string pubkey = record["plugins"]["updater"]["pubkey"];
  // Only the key's length is checked; its content is not compared.
  EXPECT_EQ(pubkey.size(), 152u);

  ASSERT_EQ(record["capabilities"].size(), 1u);
  const Json grant = record["capabilities"][0];
  EXPECT_EQ(grant["windows"], Json::array({"main"}));
  EXPECT_TRUE(grant["local"].get<bool>());
  EXPECT_FALSE(grant["remote"].get<bool>());
  std::vector<std::string> sets;
  for (const auto& permission : grant["permissions"]) {
    // A permission is either a bare identifier string or an object carrying an identifier plus
    // extra fields, so both forms are reduced to the identifier for the ordered comparison below.
    sets.push_back(permission.is_string() ? permission.get<std::string>()
                                          : permission["identifier"].get<std::string>());
  }
  EXPECT_EQ(sets,
            (std::vector<std::string>{"core:default", "dialog:default", "opener:default",
                                      "deep-link:default", "updater:default", "process:default"}));
  // Index 2 is the object form of opener:default, whose allow list must hold exactly these four
  // URL patterns in this order.
  EXPECT_EQ(grant["permissions"][2]["allow"],
            Json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                {"url":"https://*"}])"));
}

TEST(AppConfig, EmbedsTheDrawnIcons) {
  int opaque = 0;
  for (int i = 0; i < app_icons::kWindowIconSize * app_icons::kWindowIconSize; ++i) {
    if (app_icons::kWindowIconRgba[i * 4 + 3] == 255) ++opaque;
  }
  EXPECT_GT(opaque, 500);  // the tile covers most of the icon; the corners are transparent
  // Byte 3 is the alpha of pixel (0, 0).
  EXPECT_EQ(app_icons::kWindowIconRgba[3], 0);

  // More than the 8 header bytes must exist before the magic and the length below are read.
  ASSERT_GT(app_icons::kAppIconIcnsSize, 8u);
  EXPECT_EQ(std::memcmp(app_icons::kAppIconIcns, "icns", 4), 0);
  const unsigned char* length = app_icons::kAppIconIcns + 4;
  // Bytes 4 to 7 hold the file length as a big-endian 32-bit number that also counts the 8-byte
  // header, so it must equal the whole embedded size.
  EXPECT_EQ(static_cast<size_t>(length[0] << 24 | length[1] << 16 | length[2] << 8 | length[3]),
            app_icons::kAppIconIcnsSize);
}

}  // namespace
}  // namespace quorin
