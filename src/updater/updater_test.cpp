/*
 * Exercises the Updater end to end against a local UpdateServer and a real installation in a
 * temporary directory. Artifacts are built and signed with a test key, the feed names them, and
 * each test checks both the result or message and which version the installed program reports.
 * Table-driven tests run several cases on one fixture: each case rewrites the server's routes,
 * then a fresh Updater checks. The last test drives the same flow through the page commands and
 * collects the progress payloads they emit.
 */
#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <random>

#include "core/json.h"
#include "support/temp_dir.h"
#include "updater/installation.h"
#include "updater/minisign.h"
#include "updater/semver.h"
#include "updater/testing/release_kit.h"
#include "updater/testing/update_server.h"
#include "updater/update_feed.h"
#include "updater/updater_commands.h"

namespace quorin::updater {
namespace {

namespace fs = std::filesystem;
using quorin::test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace quorin::updater::test_support;

// Paths on the local server; the feed path is also the suffix the build's configured endpoint must
// have.
constexpr char kFeedPath[] = "/v1/updates/latest.json";
constexpr char kArtifactPath[] = "/downloads/quorin.tar.gz";

// The fixed seed makes every call with the same size return the same bytes, so an installed file
// can be compared with a fresh call. Random bytes do not compress, so the gzip artifact stays over
// 300 KiB.
std::string random_bytes(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A feed with a single platform entry, for this build's platform. The signature member is left out
// entirely when absent, which the parser treats as unsigned.
std::string feed_json(const std::string& version, const std::string& url,
                      const std::optional<std::string>& signature) {
  Json entry = {{"url", url}};
  if (signature) entry["signature"] = *signature;
  Json feed = {{"version", version},
               {"notes", "Faster search."},
               {"pubDate", "2026-12-01T12:00:00Z"},
               {"platforms", {{std::string(current_platform()), entry}}}};
  return feed.dump();
}

// Members initialize in declaration order: temp first, then the paths and the key inside it, then
// the server. Last comes an installation of 0.1.0 under root, which settings() names as the
// program to replace.
class UpdaterTest : public ::testing::Test {
 public:  // the tables of cases below prepare through it
  TempDir temp;
  fs::path root = temp / "install";
  fs::path work = temp / "work";
  SigningKey key = make_signing_key(temp / "keys");
  UpdateServer server;
  fs::path installed = make_installation(root, "0.1.0");

  // Points at the fixture's server and key; the 20 second timeouts keep a hanging case from
  // blocking the suite much longer than that.
  UpdaterSettings settings() const {
    UpdaterSettings settings;
    settings.endpoints = {server.url(kFeedPath)};
    settings.public_key = key.setting;
    settings.current_version = "0.1.0";
    settings.program = installed;
    settings.feed_timeout = std::chrono::seconds(20);
    settings.download_timeout = std::chrono::seconds(20);
    settings.stall_timeout = std::chrono::seconds(20);
    return settings;
  }

  // An artifact of version whose program prints "quorin VERSION", laid out as a release is: the
  // web extension in lib/web-extensions (300 KiB here, so that a download reports progress more
  // than once).
  fs::path artifact(const std::string& version) {
    return make_artifact(
        work, version, std::string(current_platform()), version_script(version),
        {{"lib/web-extensions/libquorin_web_extension.so", random_bytes(300 * 1024)}});
  }

  // Serves the artifact and a feed that names it with its signature.
  void publish(const std::string& version, const fs::path& file,
               const std::optional<std::string>& signature) {
    // Serves the file's exact bytes, then a feed that names its URL on this server.
    server.serve(kArtifactPath, read_file(file));
    server.serve(kFeedPath, feed_json(version, server.url(kArtifactPath), signature));
  }

  // The trusted comment names the version; the edited-comment case searches for that text.
  void publish_signed(const std::string& version) {
    const fs::path file = artifact(version);
    publish(version, file, sign_file(key, file, "quorin " + version));
  }

  std::string current_program_says() const {
    // Runs the program through the current symlink, quoted for the shell, and returns what it
    // prints.
    return run_and_read("'" + (root / "current" / "bin" / "quorin").string() + "'");
  }

  // Nothing of a refused update is left, and the installed version still starts.
  void expect_untouched() const {
    // current must still point at the old version, and root must hold only current and versions:
    // no previous link and no leftover download file.
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / "0.1.0");
    EXPECT_EQ(current_program_says(), "quorin 0.1.0\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(root / "versions")) {
      versions.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(versions, (std::vector<std::string>{"0.1.0"}));
  }
};

TEST_F(UpdaterTest, NewerSignedUpdateInstallsAndStartsAsTheNewVersion) {
  publish_signed("0.2.0");
  Updater updater(settings());

  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->current_version, "0.1.0");
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->notes, "Faster search.");
  EXPECT_EQ((*found)->date, "2026-12-01T12:00:00Z");

  std::vector<DownloadProgress> steps;
  auto downloaded = updater.download([&](const DownloadProgress& step) { steps.push_back(step); });
  ASSERT_TRUE(downloaded) << downloaded.error();
  const uint64_t size =
      fs::file_size(work / ("quorin-0.2.0-" + std::string(current_platform()) + ".tar.gz"));
  // At least the first report at 0, one during the 300 KiB transfer, and the final finished
  // report.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front().downloaded, 0u);
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].downloaded, steps[i - 1].downloaded);
  EXPECT_TRUE(steps.back().finished);
  EXPECT_EQ(steps.back().downloaded, size);
  // The first report already knows the total, from the length the server announced.
  EXPECT_EQ(steps.front().total, std::optional<uint64_t>(size));
  // Until it is installed, the running version is all there is.
  EXPECT_EQ(current_program_says(), "quorin 0.1.0\n");

  auto installed_info = updater.install();
  ASSERT_TRUE(installed_info) << installed_info.error();
  EXPECT_EQ(installed_info->version, "0.2.0");
  EXPECT_EQ(current_program_says(), "quorin 0.2.0\n");
  EXPECT_EQ(read_file(root / "current" / "lib" / "web-extensions" / "libquorin_web_extension.so"),
            random_bytes(300 * 1024));
  // The old version stays until the new one has started.
  EXPECT_EQ(fs::read_symlink(root / "previous"), fs::path("versions") / "0.1.0");
  // The program path named in settings still runs the old version after the install.
  EXPECT_EQ(run_and_read("'" + installed.string() + "'"), "quorin 0.1.0\n");

  // The old version, still running, leaves everything as it is.
  auto old_installation = find_installation(installed);
  ASSERT_TRUE(old_installation) << old_installation.error();
  ASSERT_TRUE(finish_started_installation(*old_installation));
  EXPECT_TRUE(fs::exists(installed));

  auto new_installation = find_installation(root / "versions" / "0.2.0" / "bin" / "quorin");
  ASSERT_TRUE(new_installation) << new_installation.error();
  // Only when the new version finishes its start are the old version's directory and the previous
  // link removed.
  ASSERT_TRUE(finish_started_installation(*new_installation));
  EXPECT_FALSE(fs::exists(root / "versions" / "0.1.0"));
  EXPECT_FALSE(fs::is_symlink(root / "previous"));
  EXPECT_EQ(current_program_says(), "quorin 0.2.0\n");
}

TEST_F(UpdaterTest, LegacySignatureOfTheKeyIsAccepted) {
  const fs::path file = artifact("0.2.0");
  // Signed in the legacy form; it must still verify with the same key.
  publish("0.2.0", file, sign_file(key, file, "legacy form", SignatureForm::kLegacy));
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  auto installed_info = updater.download_and_install();
  ASSERT_TRUE(installed_info) << installed_info.error();
  EXPECT_EQ(current_program_says(), "quorin 0.2.0\n");
}

TEST_F(UpdaterTest, EqualOlderAndPreReleaseVersionsAreNoUpdate) {
  // Equal, older, a pre-release of the current version, and the current version with build
  // metadata: none has higher precedence than 0.1.0.
  for (const std::string version : {"0.1.0", "0.0.9", "0.1.0-rc.1", "0.1.0+build.7"}) {
    SCOPED_TRACE(version);
    publish_signed(version);
    Updater updater(settings());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    // A check that finds nothing leaves no release to download.
    auto downloaded = updater.download();
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              "Could not download the update: no update is known; check for one first.");
  }
  expect_untouched();
}

// Every way a download can go wrong: each refuses with its message, leaves nothing behind and
// the installed version still starts.
TEST_F(UpdaterTest, RefusedUpdatesLeaveTheRunningVersionInstalled) {
  // A second key pair, which the updater does not trust.
  const SigningKey other_key = make_signing_key(temp / "other-keys");
  struct Case {
    std::string name;
    std::function<void(UpdaterTest&)> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tampered artifact",
       [](UpdaterTest& t) {
         const fs::path file = t.artifact("0.2.0");
         const std::string signature = sign_file(t.key, file, "quorin 0.2.0");
         std::string bytes = read_file(file);
         // Flips one bit in the middle after signing, so only the verification of the full file
         // can catch it.
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(file, bytes);
         t.publish("0.2.0", file, signature);
       },
       "Could not download the update: the update's signature is not valid: the file does not "
       "match the signature."},
      {"another key",
       [&other_key](UpdaterTest& t) {
         const fs::path file = t.artifact("0.2.0");
         // Refused by the envelope check, before any byte of the artifact is downloaded.
         t.publish("0.2.0", file, sign_file(other_key, file, "quorin 0.2.0"));
       },
       "Could not download the update: the update's signature is not valid: it was made with "
       "another key"},
      {"edited trusted comment",
       [](UpdaterTest& t) {
         const fs::path file = t.artifact("0.2.0");
         std::string signature = sign_file(t.key, file, "quorin 0.2.0");
         const size_t at = signature.find("quorin 0.2.0");
         // Swaps the 12 characters of the trusted comment for another version of the same length,
         // leaving the signature lines as they were.
         signature.replace(at, 12, "quorin 9.9.9");
         t.publish("0.2.0", file, signature);
       },
       "Could not download the update: the update's signature is not valid: the trusted "
       "comment does not match its signature."},
      {"unsigned artifact",
       [](UpdaterTest& t) { t.publish("0.2.0", t.artifact("0.2.0"), std::nullopt); },
       "Could not download the update: the update is not signed."},
      {"signature that is not minisign",
       [](UpdaterTest& t) { t.publish("0.2.0", t.artifact("0.2.0"), "signed, honestly"); },
       "Could not download the update: the update's signature is not valid: the signature is "
       "not a minisign signature."},
      {"artifact that never ends",
       [](UpdaterTest& t) {
         t.publish_signed("0.2.0");
         // The feed keeps its valid signature; only the artifact route turns into a body that
         // never ends.
         t.server.serve_endless(kArtifactPath);
       },
       "Could not download the update: it is larger than the limit of 4194304 bytes."},
      {"artifact announced larger than the limit",
       [](UpdaterTest& t) {
         t.publish_signed("0.2.0");
         // An announced length of 1 TiB gets the same size-limit message as the endless body.
         t.server.serve_announced(kArtifactPath, uint64_t{1} << 40);
       },
       "Could not download the update: it is larger than the limit of 4194304 bytes."},
      {"artifact that is not there",
       [](UpdaterTest& t) {
         t.publish_signed("0.2.0");
         // The feed points at a path that is not served. The signature is well formed, so the
         // refusal comes from the 404 and not from the envelope check.
         t.server.serve(kFeedPath, feed_json("0.2.0", t.server.url("/missing.tar.gz"),
                                             sign_file(t.key, t.artifact("0.2.0"), "x")));
       },
       "Could not download the update: the server answered with status 404."},
      {"signed archive of another version",
       [](UpdaterTest& t) {
         const fs::path file = t.artifact("0.1.5");
         // Signature and comment are consistent, so only the install step finds that the archive's
         // own version differs from the feed's.
         t.publish("0.2.0", file, sign_file(t.key, file, "quorin 0.1.5"));
       },
       "Could not install the update: the update archive holds version \"0.1.5\", not 0.2.0."},
      {"signed archive of another platform",
       [](UpdaterTest& t) {
         const fs::path file =
             make_artifact(t.work, "0.2.0", "linux-riscv64", version_script("0.2.0"));
         t.publish("0.2.0", file, sign_file(t.key, file, "quorin 0.2.0"));
       },
       "Could not install the update: the update archive is for \"linux-riscv64\", not "
       "linux-x86_64."},
      {"signed file that is not an archive",
       [](UpdaterTest& t) {
         const fs::path file = t.work / "notes.txt";
         // Any signed file passes the download; the install step is the one that rejects a file
         // that is not tar.
         write_file(file, "just some text, long enough to not look like anything at all\n");
         t.publish("0.2.0", file, sign_file(t.key, file, "text"));
       },
       "Could not install the update: the update is not a tar archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    UpdaterSettings limited = settings();
    // 4 MiB, which is 4194304 bytes, the figure in the size messages; the artifacts here stay
    // below it.
    limited.max_artifact_bytes = 4 << 20;
    // A longer total timeout than the fixture's, so the endless body reaches the size limit first.
    limited.download_timeout = std::chrono::seconds(60);
    Updater updater(limited);
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    auto installed_info = updater.download_and_install();
    ASSERT_FALSE(installed_info);
    // StartsWith, because some messages end with text from lower layers, such as the tar error.
    EXPECT_THAT(installed_info.error(), StartsWith(c.message));
    // Checked after every case, so leftovers from one case would fail the test at once.
    expect_untouched();
  }
}

TEST_F(UpdaterTest, StalledServersTimeOut) {
  UpdaterSettings quick = settings();
  // The stall timeout stays at 20 seconds, so it is these 2 second totals that end both transfers.
  quick.feed_timeout = std::chrono::seconds(2);
  quick.download_timeout = std::chrono::seconds(2);
  {
    server.serve_stalled(kFeedPath);
    Updater updater(quick);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error(),
                StartsWith("Could not check for updates: the update feed could not be fetched: "));
    EXPECT_THAT(found.error(), HasSubstr("timed out"));
  }
  {
    publish_signed("0.2.0");
    // Announces 10 MiB, within the default 512 MiB limit, so the transfer waits for bytes until
    // the timeout.
    server.serve_announced(kArtifactPath, 10 << 20);
    Updater updater(quick);
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download();
    ASSERT_FALSE(downloaded);
    EXPECT_THAT(downloaded.error(), StartsWith("Could not download the update: "));
    EXPECT_THAT(downloaded.error(), HasSubstr("timed out"));
  }
  expect_untouched();
}

TEST_F(UpdaterTest, FeedsThatCannotBeReadAreReported) {
  struct Case {
    std::string name;
    std::function<void(UpdaterTest&)> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not JSON",
       [](UpdaterTest& t) { t.server.serve(kFeedPath, "<html>Service unavailable</html>"); },
       "Could not check for updates: the update feed is not JSON: "},
      {"nested deeper than any reader walks",
       [](UpdaterTest& t) {
         // 100000 open brackets go far past the 128 levels the parser allows, as the expected
         // message names.
         t.server.serve(kFeedPath, R"({"version":"0.2.0","notes":)" + std::string(100000, '[') +
                                       std::string(100000, ']') + "}");
       },
       "Could not check for updates: the update feed is not JSON: nested deeper than 128 "
       "levels."},
      {"never ends", [](UpdaterTest& t) { t.server.serve_endless(kFeedPath); },
       "Could not check for updates: the update feed could not be fetched: it is larger than "
       "the limit of 1048576 bytes."},
      {"missing", [](UpdaterTest& t) { t.server.forget(kFeedPath); },
       "Could not check for updates: the update feed could not be fetched: the server answered "
       "with status 404."},
      {"without a version",
       [](UpdaterTest& t) { t.server.serve(kFeedPath, R"({"notes":"","pubDate":""})"); },
       "Could not check for updates: the update feed has no \"version\"."},
      {"version that is not semantic",
       [](UpdaterTest& t) {
         // Fails on the version before platforms or the signature are read.
         t.server.serve(kFeedPath, feed_json("v2", t.server.url(kArtifactPath), "x"));
       },
       "Could not check for updates: the update feed's version \"v2\" is not a semantic "
       "version."},
      {"no release for this platform",
       [](UpdaterTest& t) {
         // Only a plan9 entry, so a newer version has nothing for this build.
         t.server.serve(
             kFeedPath,
             R"({"version":"0.2.0","notes":"","pubDate":"","platforms":{"plan9":{"url":"https://x"}}})");
       },
       "Could not check for updates: the update feed has no release of 0.2.0 for linux-x86_64."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    Updater updater(settings());
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error(), StartsWith(c.message));
  }
  expect_untouched();
}

TEST_F(UpdaterTest, ServerWithoutATrustedCertificateIsRefused) {
  // HTTPS with a self-signed certificate that the client does not trust.
  UpdateServer tls_server(make_self_signed_certificate(temp.path()));
  tls_server.serve(kFeedPath, feed_json("0.2.0", tls_server.url(kArtifactPath), "x"));
  UpdaterSettings over_tls = settings();
  over_tls.endpoints = {tls_server.url(kFeedPath)};
  Updater updater(over_tls);
  auto found = updater.check();
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(),
              StartsWith("Could not check for updates: the update feed could not be fetched: "));
  EXPECT_THAT(found.error(), HasSubstr("certificate"));

  // The same for an artifact behind it.
  const fs::path file = artifact("0.2.0");
  tls_server.serve(kArtifactPath, read_file(file));
  // The feed comes over plain HTTP and is fetched; only the artifact sits behind the untrusted
  // certificate.
  server.serve(kFeedPath, feed_json("0.2.0", tls_server.url(kArtifactPath),
                                    sign_file(key, file, "quorin 0.2.0")));
  Updater plain(settings());
  ASSERT_TRUE(plain.check());
  auto downloaded = plain.download();
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error(), HasSubstr("certificate"));
  expect_untouched();
}

TEST_F(UpdaterTest, MalformedPublicKeyAcceptsNoUpdate) {
  publish_signed("0.2.0");
  // Empty, the right length but all A, not Base64, and a Base64 value that is not a usable key.
  for (const std::string& setting :
       {std::string(), std::string(152, 'A'), std::string("not base64 at all!"),
        std::string("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldRPQo=")}) {
    SCOPED_TRACE(setting);
    UpdaterSettings broken = settings();
    broken.public_key = setting;
    Updater updater(broken);
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error(), StartsWith("Could not check for updates: the update public key of "
                                          "this build is not valid: "));
    // With the check refused no release is known, so downloading fails too.
    EXPECT_FALSE(updater.download_and_install());
  }
  expect_untouched();
}

TEST_F(UpdaterTest, FullDiskDuringDownloadLeavesNoFile) {
  publish_signed("0.2.0");
  Updater updater(settings());
  ASSERT_TRUE(updater.check());
  // A file-size limit below the artifact's size: writes past it fail as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // The download fails partway through, once the file reaches 100 KiB.
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto downloaded = updater.download();
  // Restored before any assertion, so a failing check cannot leave the limit in place for later
  // tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error(),
              StartsWith("Could not download the update: could not write the download: "));
  expect_untouched();
}

TEST_F(UpdaterTest, ProgramOutsideAnInstallationIsNotReplaced) {
  publish_signed("0.2.0");
  UpdaterSettings loose = settings();
  // A program file with no installation layout around it.
  write_file(temp / "build" / "quorin", version_script("0.1.0"));
  loose.program = temp / "build" / "quorin";
  Updater updater(loose);
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download_and_install();
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(),
            "Could not download the update: " + (temp / "build" / "quorin").string() +
                " was not started from an installation that it can update.");
  // The installation is checked before any download file is created, so none appears beside the
  // program.
  EXPECT_FALSE(fs::exists(temp / "build" / ".download-"));
  expect_untouched();
}

TEST_F(UpdaterTest, InstallNeedsAVerifiedDownload) {
  publish_signed("0.2.0");
  Updater updater(settings());
  // No check or download came first.
  auto installed_info = updater.install();
  ASSERT_FALSE(installed_info);
  EXPECT_EQ(installed_info.error(),
            "Could not install the update: no verified update is downloaded; download it first.");
  expect_untouched();
}

TEST(UpdaterBuildSettings, NameTheConfiguredEndpointAndAValidKey) {
  // Reads the settings of the real build, not the fixture's.
  const UpdaterSettings settings = build_updater_settings();
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_THAT(settings.endpoints[0], ::testing::EndsWith("/v1/updates/latest.json"));
  EXPECT_THAT(settings.endpoints[0], StartsWith("https://"));
  // 152 characters, the same length the malformed-key test uses for its all-A setting.
  EXPECT_EQ(settings.public_key.size(), 152u);
  EXPECT_TRUE(parse_semantic_version(settings.current_version));
  EXPECT_TRUE(parse_public_key_setting(settings.public_key));
}

TEST_F(UpdaterTest, CommandsAnswerWithJsonRecordsAndProgressPayloads) {
  ASSERT_EQ(updater_commands().size(), 4u);
  // Collects the progress events the commands emit.
  struct Progress : EventSink {
    void emit(std::string_view event, const OrderedJson& payload) override {
      if (event == kDownloadProgressEvent) payloads.push_back(payload);
    }
    std::vector<OrderedJson> payloads;
  };
  auto progress = std::make_shared<Progress>();
  // An application handle with this sink and a one-worker runtime; no Updater is managed yet.
  const AppHandle app(progress, std::make_shared<Runtime>(1), PathResolver("com.quorin.desktop"));
  const CommandEntry* check = find_updater_command("plugin:updater|check");
  const CommandEntry* download_and_install =
      find_updater_command("plugin:updater|download_and_install");
  ASSERT_NE(check, nullptr);
  ASSERT_NE(download_and_install, nullptr);
  EXPECT_EQ(download_and_install->runs, CommandRuns::kTask);
  EXPECT_EQ(download_and_install->area->permission_set, "updater:default");
  // Before manage, a command answers that the updater is not available.
  EXPECT_EQ(answer_now(*check, app, OrderedJson::object()).error(),
            "The updater is not available.");
  app.manage(std::make_shared<Updater>(settings()));

  // An equal version gives available false with only currentVersion.
  publish_signed("0.1.0");
  auto none = answer_now(*check, app, OrderedJson::object());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(to_json_text(*none), R"({"available":false,"currentVersion":"0.1.0"})");

  publish_signed("0.2.0");
  // A null argument is accepted like an empty object.
  auto found = answer_now(*check, app, OrderedJson());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(to_json_text(*found), R"({"available":true,"currentVersion":"0.1.0","version":"0.2.0",)"
                                  R"("notes":"Faster search.","date":"2026-12-01T12:00:00Z"})");

  // An array is rejected before the updater runs.
  auto refused = answer_now(*download_and_install, app, OrderedJson::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Invalid arguments for the updater command download_and_install: expected a JSON "
            "object.");

  auto installed_info = answer_now(*download_and_install, app, Json::object());
  ASSERT_TRUE(installed_info) << installed_info.error();
  EXPECT_EQ((*installed_info)["version"], "0.2.0");
  const auto& payloads = progress->payloads;
  // At least the start report and the finished report.
  ASSERT_GE(payloads.size(), 2u);
  EXPECT_EQ(payloads.front()["downloaded"], 0);
  EXPECT_TRUE(payloads.front()["total"].is_number_unsigned());
  EXPECT_EQ(payloads.front()["finished"], false);
  EXPECT_EQ(payloads.back()["finished"], true);
  // The final payload's downloaded equals its total, the size of the verified file.
  EXPECT_EQ(payloads.back()["downloaded"], payloads.back()["total"]);
  EXPECT_EQ(current_program_says(), "quorin 0.2.0\n");
}

}  // namespace
}  // namespace quorin::updater
