// The artifact unpacker on arbitrary archive bytes: whatever it makes of them, the scratch folder
// it unpacks into holds nothing but regular files and folders afterwards, and nothing appears
// beside that folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "updater/artifact_archive.h"

namespace fs = std::filesystem;

namespace {

// A private folder for this process: the archive file, and the destination beside it. In memory
// where there is a tmpfs, since the unpacker syncs every file it writes.
const fs::path& scratch() {
  static const fs::path root = [] {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "quorin-archive-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  static const bool removed_at_exit = std::atexit([] { fs::remove_all(root); }) == 0;
  (void)removed_at_exit;
  return root;
}

size_t entries_in(const fs::path& folder) {
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archive = scratch() / "artifact.tar";
  const fs::path destination = scratch() / "unpacked";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }
  fs::create_directory(destination);
  (void)quorin::updater::unpack_artifact(archive, destination);

  // Nothing but the archive and the destination beside it, and only files and folders inside.
  FUZZ_CHECK(entries_in(scratch()) == 2);
  for (auto it = fs::recursive_directory_iterator(destination);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    if (S_ISREG(info.st_mode))
      FUZZ_CHECK((info.st_mode & 07777) == 0755 || (info.st_mode & 07777) == 0644);
  }
  fs::remove_all(destination);
  return 0;
}
