/*
 * Tests AssetScope against real files in a temporary folder: a scope is built from patterns with
 * $HOME and $APPDATA, then URLs or paths are opened, and the tests compare whether they open and
 * the exact refusal messages. The cases cover percent-decoding done once, canonical resolution of
 * `..` and symbolic links, NUL bytes, the image file size limit, things that are no regular file,
 * and refusals outside that read alike whether or not the file exists. Each test builds its own
 * folders, so the tests share no state.
 */
#include "asset_scheme/asset_scope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/image_limits.h"
#include "support/temp_dir.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

TEST(AssetScope, ResolvesOnceAndCanonicallyBeforeTheScopeTest) {
  quorin::test_support::TempDir root;
  fs::create_directories(root / "home" / "shots");
  fs::create_directories(root / "data");
  fs::create_directories(root / "other");
  std::ofstream(root / "home" / "shots" / "a b.png") << "x";
  std::ofstream(root / "data" / "d.png") << "x";
  std::ofstream(root / "other" / "o.png") << "x";
  fs::create_symlink(root / "other" / "o.png", root / "home" / "out.png");
  // home-link is passed as $HOME below, so the scope must match through it to the real home
  // folder.
  fs::create_symlink(root / "home", root / "home-link");

  // $HOME is given through a symbolic link: it still matches its real folder.
  const AssetScope scope({"$HOME/**", "/nonexistent/**", "$APPDATA/**", "/etc/hosts"},
                         (root / "home-link").string(), (root / "data").string());
  // Four patterns yield three folders, so one of them grants nothing.
  ASSERT_EQ(scope.folders().size(), 3u);
  // Expected paths and messages use canonical paths, since the scope matches and reports real
  // paths even when the temporary folder is reached through a link.
  const std::string home = fs::canonical(root / "home").string();
  const std::string other = fs::canonical(root / "other").string();

  struct Case {
    std::string url;
    bool allowed;
  };
  // "%2F..%2F..%2F" decodes once to "/../../", which resolves to /etc/passwd outside. Built
  // through asset_url_for_path, "%2F" becomes "%252F", so one decoding leaves a literal "%2F..%2F"
  // name that does not exist, and the case is refused.
  const std::vector<Case> cases = {
      {asset_url_for_path(home + "/shots/a b.png"), true},
      {"asset://localhost" + home + "/shots/a%20b.png", true},
      {asset_url_for_path((root / "data" / "d.png").string()), true},
      {asset_url_for_path((root / "home-link" / "shots" / "a b.png").string()), true},
      {asset_url_for_path(other + "/o.png"), false},
      {asset_url_for_path(home + "/../other/o.png"), false},
      {asset_url_for_path(home + "/out.png"), false},                        // link out of scope
      {"asset://localhost" + home + "%2F..%2F..%2F" + "etc/passwd", false},  // decoded .. resolved
      {asset_url_for_path(home + "/shots/a b.png") + "%00", false},
      {asset_url_for_path(home + "%2F..%2Fother%2Fo.png"), false},  // decoded only once
      {"asset://localhost" + home + "/shots/a%2", false},
      {"asset://elsewhere" + home + "/shots/a%20b.png", false},
      {"asset://localhost/etc/passwd", false},
      {asset_url_for_path(home), false},  // the folder itself is not below itself
  };
  for (const auto& c : cases) {
    // The URL is streamed into the failure, so a failing case names itself.
    EXPECT_EQ(scope.open(c.url).has_value(), c.allowed) << c.url;
  }
  EXPECT_EQ(scope.open(asset_url_for_path(home + "/shots/a b.png"))->path,
            fs::path(home + "/shots/a b.png"));
  EXPECT_EQ(scope.open(asset_url_for_path(other + "/o.png")).error(),
            "Asset " + other + "/o.png is outside the allowed scope.");
  // The NUL message is given, not "not found", even though home/x does not exist.
  EXPECT_EQ(scope.open(asset_url_for_path(home + "/x") + "%00").error(),
            "The asset path contains a NUL byte.");
}

// Sparse files: nothing of them is read when they are refused.
TEST(AssetScope, AFileOverTheImageFileLimitIsRefusedLikeOneOutside) {
  quorin::test_support::TempDir root;
  for (const auto& [name, size] :
       {std::pair{"at.png", kMaxImageFileBytes}, std::pair{"over.png", kMaxImageFileBytes + 1}}) {
    // resize_file makes sparse files of exactly the limit and one byte over: the first opens, and
    // the second gets the same message as a file outside.
    std::ofstream(root / name).close();
    fs::resize_file(root / name, size);
  }
  // An empty app data folder leaves $APPDATA out, so only the temporary root is granted.
  const AssetScope scope({"$HOME/**"}, root.path().string(), "");
  const std::string folder = scope.folders().at(0).string();
  const auto at = scope.open(asset_url_for_path(folder + "/at.png"));
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->size, kMaxImageFileBytes);
  EXPECT_EQ(scope.open(asset_url_for_path(folder + "/over.png")).error(),
            "Asset " + folder + "/over.png is outside the allowed scope.");
}

// A refusal tells nothing of what lies outside: a missing file there reads like an existing one,
// and what is no regular file is never opened for reading.
TEST(AssetScope, RefusalsOutsideTellNothingAndOnlyRegularFilesOpen) {
  quorin::test_support::TempDir root;
  fs::create_directories(root / "home" / "sub");
  fs::create_directories(root / "other");
  std::ofstream(root / "other" / "o.png") << "x";
  // Nobody writes to this FIFO, so opening it for reading would block; "not a file" shows that it
  // was refused without being opened.
  ASSERT_EQ(mkfifo((root / "home" / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink(root / "other" / "none.png", root / "home" / "dangling.png");
  fs::create_symlink(root / "other" / "o.png", root / "home" / "out.png");
  fs::create_symlink(root / "other", root / "home" / "folder-out");
  fs::create_symlink("sub/none.png", root / "home" / "dangling-in.png");
  // A link to itself never resolves, and it is refused as outside rather than as not found.
  fs::create_symlink("loop.png", root / "home" / "loop.png");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const AssetScope scope({"$HOME/**"}, (root / "home").string(), "");
  const std::string home = scope.folders().at(0).string();
  const std::string other = fs::canonical(root / "other").string();
  // The read end of the pipe, reached through /proc/self/fd, lies outside every folder and is
  // refused like any file there.
  const std::string pipe = "/proc/self/fd/" + std::to_string(ends[0]);

  const auto outside = [](const std::string& path) {
    return "Asset " + path + " is outside the allowed scope.";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {other + "/o.png", outside(other + "/o.png")},
      {other + "/none.png", outside(other + "/none.png")},
      {other + "/no/folder/none.png", outside(other + "/no/folder/none.png")},
      {home + "/../other/none.png", outside(home + "/../other/none.png")},
      {"/nonexistent/none.png", outside("/nonexistent/none.png")},
      {pipe, outside(pipe)},
      {home + "/none.png", "Asset " + home + "/none.png was not found."},
      {home + "/no/folder/none.png", "Asset " + home + "/no/folder/none.png was not found."},
      // A dangling link is judged by where it points, as one to an existing file is.
      {home + "/dangling.png", outside(home + "/dangling.png")},
      {home + "/out.png", outside(home + "/out.png")},
      {home + "/folder-out/none.png", outside(home + "/folder-out/none.png")},
      {home + "/dangling-in.png", "Asset " + home + "/dangling-in.png was not found."},
      {home + "/loop.png", outside(home + "/loop.png")},
      {home + "/none.png" + std::string(1, '\0') + "x", "The asset path contains a NUL byte."},
      {home + "/sub/../none.png", "Asset " + home + "/sub/../none.png was not found."},
      {home + "/fifo.png", "Asset " + home + "/fifo.png is not a file."},
      {home + "/sub", "Asset " + home + "/sub is not a file."},
  };
  for (const auto& [path, message] : cases) {
    const auto opened = scope.open_path(path);
    // A success shows as "opened", so each case compares one string.
    EXPECT_EQ(opened ? "opened" : opened.error(), message) << path;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(AssetScope, AnEmptyVariableGrantsNothing) {
  // Empty home and app data drop both patterns, so no file opens.
  const AssetScope scope({"$HOME/**", "$APPDATA/**"}, "", "");
  EXPECT_TRUE(scope.folders().empty());
  EXPECT_FALSE(scope.open("asset://localhost/etc/hostname"));
}

}  // namespace
}  // namespace quorin::desktop
