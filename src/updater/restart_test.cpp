/*
 * Runs an installed copy of the update probe against a local HTTP update server that serves a
 * signed 0.2.0 artifact. The probe's printed output shows that it checked, downloaded and
 * installed the update, then re-executed into the new version's script with its original
 * arguments.
 */
#include "updater/restart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_dir.h"
#include "updater/testing/release_kit.h"
#include "updater/testing/update_server.h"
#include "updater/update_feed.h"

namespace quorin::updater {
namespace {

namespace fs = std::filesystem;
using quorin::test_support::TempDir;
using ::testing::HasSubstr;
using namespace quorin::updater::test_support;

// The installed program updates itself through the commands and restarts: what runs after the
// restart is the new version, with the same arguments.
TEST(Restart, InstalledProgramRestartsAsTheNewVersion) {
  TempDir temp;
  const fs::path root = temp / "install";
  const SigningKey key = make_signing_key(temp / "keys");
  // Version 0.1.0 is the probe program itself, so running ROOT/current/bin/quorin performs the
  // update. The 0.2.0 artifact's program is the version script, which echoes its version and its
  // arguments.
  make_installation(root, "0.1.0", QUORIN_UPDATE_PROBE);
  const fs::path artifact = make_artifact(temp / "work", "0.2.0", std::string(current_platform()),
                                          version_script("0.2.0"));
  UpdateServer server;
  server.serve("/quorin.tar.gz", read_file(artifact));
  // The feed lists only this platform, with a prehashed minisign signature whose trusted comment
  // is "quorin 0.2.0".
  const Json feed = {{"version", "0.2.0"},
                     {"notes", "New."},
                     {"pubDate", "2026-12-01T12:00:00Z"},
                     {"platforms",
                      {{std::string(current_platform()),
                        {{"url", server.url("/quorin.tar.gz")},
                         {"signature", sign_file(key, artifact, "quorin 0.2.0")}}}}}};
  server.serve("/latest.json", feed.dump());

  const std::string feed_url = server.url("/latest.json");
  // The probe is started through the current symlink, so program_to_restart resolves to the
  // installation's current program, which by then points at 0.2.0.
  const std::string output = run_and_read("'" + (root / "current" / "bin" / "quorin").string() +
                                          "' '" + feed_url + "' '" + key.setting + "' 0.1.0");
  EXPECT_THAT(output, HasSubstr("check {\"available\":true,\"currentVersion\":\"0.1.0\","
                                "\"version\":\"0.2.0\""));
  EXPECT_THAT(output, HasSubstr("progress {\"downloaded\":"));
  EXPECT_THAT(output, HasSubstr("download_and_install {\"currentVersion\":\"0.1.0\","
                                "\"version\":\"0.2.0\""));
  // The last line comes from the 0.2.0 script after the exec: "quorin 0.2.0" followed by the three
  // arguments the probe was started with.
  EXPECT_THAT(output,
              ::testing::EndsWith("quorin 0.2.0 " + feed_url + " " + key.setting + " 0.1.0\n"));
  // The old version stays on disk until the new one confirms its start.
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.0" / "bin" / "quorin"));
  // After the install, current is a relative symlink to versions/0.2.0.
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / "0.2.0");
}

}  // namespace
}  // namespace quorin::updater
