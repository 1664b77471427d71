// The asset scheme's path decoding and scope check on arbitrary URLs, against a scratch tree with
// a sibling folder that shares the scope's name as a prefix, links that lead out of the scope and
// back in, dangling links out and in, a folder, and a link loop: every URL is refused, or opens a regular file whose
// canonical path lies below the scope folder.
//
// The first input byte chooses what comes before the rest: nothing, the scheme's prefix, or the
// asset URL of the scratch tree's root (so that relative climbs are explored).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "asset_scheme/asset_scope.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;
using quorin::desktop::AssetScope;

namespace {

struct Tree {
  fs::path root;
  fs::path scope;
  std::unique_ptr<AssetScope> asset_scope;
};

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

const Tree& tree() {
  static const Tree* made = [] {
    std::string pattern = (fs::temp_directory_path() / "quorin-asset-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    auto* t = new Tree;
    t->root = fs::canonical(pattern);
    t->scope = t->root / "scope";
    fs::create_directories(t->scope / "sub");
    fs::create_directories(t->root / "scope-evil");
    fs::create_directories(t->root / "outside");
    touch(t->scope / "a.png");
    touch(t->scope / "sub" / "b 100%.txt");
    touch(t->root / "scope-evil" / "c.txt");
    touch(t->root / "outside" / "secret");
    fs::create_symlink(t->root / "outside" / "secret", t->scope / "link-out");
    fs::create_symlink(t->root / "outside", t->scope / "folder-out");
    fs::create_symlink(t->scope / "a.png", t->root / "outside" / "link-in");
    fs::create_symlink("loop", t->scope / "loop");
    fs::create_symlink(t->root / "outside" / "none", t->scope / "dangling-out");
    fs::create_symlink("sub/none", t->scope / "dangling-in");
    t->asset_scope = std::make_unique<AssetScope>(
        std::vector<std::string>{"$APPDATA/scope/**", "$HOME/**"}, "", t->root.string());
    std::atexit([] { fs::remove_all(tree().root); });
    return t;
  }();
  return *made;
}

bool below(const fs::path& path, const fs::path& folder) {
  auto [mismatch, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch == folder.end() && path != folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Tree& t = tree();
  std::string url(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 3 == 1) url = std::string(quorin::desktop::kAssetUrlPrefix) + url;
  if (data[0] % 3 == 2) url = quorin::desktop::asset_url_for_path(t.root.string()) + url;
  auto file = t.asset_scope->open(url);
  if (!file) {
    FUZZ_CHECK(!file.error().empty());
    return 0;
  }
  // The open file is a regular file whose real path lies below the scope, and is that path.
  FUZZ_CHECK(file->fd.valid());
  struct stat opened {
  }, named{};
  FUZZ_CHECK(::fstat(file->fd.get(), &opened) == 0 && S_ISREG(opened.st_mode));
  FUZZ_CHECK(opened.st_size == file->size);
  FUZZ_CHECK(file->path.is_absolute() && below(file->path, t.scope));
  std::unique_ptr<char, decltype(&std::free)> real(realpath(file->path.c_str(), nullptr),
                                                   &std::free);
  FUZZ_CHECK(real != nullptr && fs::path(real.get()) == file->path);
  FUZZ_CHECK(::stat(file->path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
             named.st_dev == opened.st_dev);
  return 0;
}
