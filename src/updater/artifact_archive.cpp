/*
 * Unpacks a tar archive, plain or gzip-compressed, into a destination folder with libarchive.
 * unpack_artifact reads one header after another and has safe_components turn each entry path into
 * checked components. It creates folders with make_folders and streams file contents through
 * write_entry_data, which writes libarchive's data blocks at their offsets. The ArchiveReader owns
 * the libarchive handle for the whole read. Each failure returns at once with a message and leaves
 * the entries already written on disk.
 */
#include "updater/artifact_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system_error.h"

namespace quorin::updater {
namespace {

// Owns a libarchive read handle and frees it when the reader leaves scope; handle is null when
// allocation failed.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() {
    if (handle != nullptr) archive_read_free(handle);
  }
};

// libarchive may have no message set, so a fixed text keeps the fragment readable.
std::string archive_error_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

// The entry's path as components, or nothing when it may not be unpacked.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  // An empty or absolute path is refused before any splitting.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // Using <= lets the part after the last slash be taken. For "./a//b/" the parts are ".", "a",
  // "", "b" and "", and the result is {"a", "b"}, because empty and "." parts add nothing.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Any ".." component refuses the whole path, even one such as "a/../b" that would stay inside.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("could not create {}: {}", folder.string(), error.message());
  return {};
}

Status write_entry_data(archive* reader, const std::filesystem::path& target, mode_t mode,
                        la_int64_t size_of_entry) {
  // O_EXCL fails on a name that already exists, so a second entry with the same path cannot
  // overwrite the first. O_NOFOLLOW refuses a symbolic link at the target, and the process umask
  // further reduces the mode.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("could not create {}: {}", target.string(), errno_text(errno));
  Status status;
  while (status) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is accepted and its block written; only worse codes end the copy.
    if (read < ARCHIVE_WARN) {
      status = fail("the archive is damaged: {}", archive_error_text(reader));
      break;
    }
    // Each block carries its own offset, so a sparse entry can skip holes; seeking before each
    // write puts the bytes where they belong.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      status = fail("could not write {}: {}", target.string(), errno_text(errno));
      break;
    }
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t written = ::write(fd, bytes, size);
      // An interrupted write is retried with the same remaining bytes.
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        status = fail("could not write {}: {}", target.string(), errno_text(errno));
        break;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
    }
  }
  // A sparse entry may end in a hole that no block writes.
  if (status && size_of_entry >= 0 && ::ftruncate(fd, static_cast<off_t>(size_of_entry)) != 0) {
    status = fail("could not write {}: {}", target.string(), errno_text(errno));
  }
  // The install's rename is only as durable as the files it points at.
  if (status && ::fsync(fd) != 0) {
    status = fail("could not write {}: {}", target.string(), errno_text(errno));
  }
  // The file is closed on every path, and a close failure is reported only when nothing failed
  // before it.
  if (::close(fd) != 0 && status) {
    status = fail("could not write {}: {}", target.string(), errno_text(errno));
  }
  return status;
}

}  // namespace

Status unpack_artifact(const std::filesystem::path& archive_path,
                       const std::filesystem::path& destination) {
  ArchiveReader reader;
  if (reader.handle == nullptr) return fail("libarchive could not create a reader");
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_filter_none(reader.handle);
  archive_read_support_format_tar(reader.handle);
  // Reads in 64 KiB blocks; a file that is neither gzip nor tar fails here.
  if (archive_read_open_filename(reader.handle, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("the update is not a tar archive: {}", archive_error_text(reader.handle));
  }
  size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.handle, &entry);
    if (next == ARCHIVE_EOF) break;
    // Header warnings are let through; only errors end the unpacking.
    if (next < ARCHIVE_WARN) {
      return fail("the update is not a valid tar archive: {}", archive_error_text(reader.handle));
    }
    const char* raw_path = archive_entry_pathname(entry);
    // A missing pathname becomes the empty string, which safe_components refuses.
    const std::string path = raw_path != nullptr ? raw_path : "";
    const auto components = safe_components(path);
    if (!components) return fail("the update archive holds an unsafe path \"{}\"", path);
    std::filesystem::path target = destination;
    for (const auto& part : *components) target /= part;
    const mode_t type = archive_entry_filetype(entry);
    // A folder entry whose components are all dropped, such as "./", maps to destination itself,
    // which already exists.
    if (type == AE_IFDIR) {
      if (auto made = make_folders(target); !made) return made;
    } else if (type == AE_IFREG) {
      // A regular file needs at least one component; otherwise target would be the destination
      // folder itself.
      if (components->empty()) return fail("the update archive holds an unsafe path \"{}\"", path);
      // Parent folders are made even when the archive has no entry for them.
      if (auto made = make_folders(target.parent_path()); !made) return made;
      // Only the owner's execute bit decides the mode, and every other permission bit in the
      // archive is dropped.
      const mode_t mode = (archive_entry_perm(entry) & S_IXUSR) != 0 ? 0755 : 0644;
      if (auto written = write_entry_data(reader.handle, target, mode, archive_entry_size(entry));
          !written)
        return written;
    } else {
      return fail("the update archive holds \"{}\", which is neither a file nor a folder", path);
    }
    // Folders count as entries, so an archive holding only folders is not empty.
    ++entries;
  }
  if (entries == 0) return fail("the update archive is empty");
  return {};
}

}  // namespace quorin::updater
