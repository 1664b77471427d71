/*
 * Derives what the store records about a watched-folder file, mostly from its path alone: whether
 * it is watched, its image or PDF type, MIME type, title and file name, plus stat-based metadata
 * and signatures, a SHA-256 of its bytes and its initial JSON metadata. Name, stem and extension
 * are read straight off the path's text, and any part that is not valid UTF-8 counts as absent,
 * which callers turn into "Naamloos" or "download". Extensions are lower-cased before any lookup,
 * so every check is case-insensitive.
 */
#include "sqlite/file_facts.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/json.h"
#include "core/mime_types.h"
#include "core/sha256.h"
#include "core/system_error.h"
#include "core/text.h"
#include "core/time.h"

namespace quorin {
namespace {

constexpr std::string_view kUntitled = "Naamloos";

// A path part as UTF-8, or absent when it is empty or not valid UTF-8.
std::optional<std::string> utf8_part(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// The last component's text, read off the path's text: on this platform it is what
// path::filename() gives, without building a path for it. Asked for every file of every scan.
std::string_view file_name_text(const std::filesystem::path& path) {
  // Splits on the last '/' of the native text; a path ending in a slash yields an empty name.
  const std::string_view text = path.native();
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> file_name(const std::filesystem::path& path) {
  const std::string name(file_name_text(path));
  // Rejects empty, "." and ".." before the UTF-8 check, so these yield no name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return utf8_part(name);
}

// The extension after the last dot of a name whose dot is not its first character; "" for a
// trailing dot; absent without such a dot or when it is not UTF-8.
std::optional<std::string_view> extension_text(const std::filesystem::path& path) {
  const std::string_view name = file_name_text(path);
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension: ".DS_Store" has none, while
  // ".hidden.png" gives "png". The ".." test excludes the name whose last dot sits at position 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::optional<std::string> stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // Without a usable dot the whole name is the stem, so ".DS_Store" keeps its leading dot;
  // "two.dots.gif" gives "two.dots".
  if (dot == std::string::npos || dot == 0) return utf8_part(name);
  return utf8_part(name.substr(0, dot));
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const auto ext = extension_text(path);
  if (!ext) return std::nullopt;
  // Unicode lower-casing leaves nothing to do beyond ASCII's for an ASCII extension.
  if (is_ascii(*ext)) return lower_ascii(std::string(*ext));
  return lower_ascii(to_lower_unicode(*ext));
}

}  // namespace

Result<FileMetadata> read_file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  // errno is read straight after the failed stat, before anything else can change it.
  if (::stat(path.c_str(), &info) != 0) return fail(std::string(errno_text(errno)));
  return file_metadata_from_stat(info);
}

FolderEntrySignature folder_entry_signature(const struct stat& info) {
  // Holds file-type bits, permission bits, size and mtime in nanoseconds, e.g. tv_sec 2 and
  // tv_nsec 5 give 2000000005.
  return FolderEntrySignature{static_cast<int64_t>(info.st_mode & S_IFMT),
                              static_cast<int64_t>(info.st_mode & 07777),
                              static_cast<int64_t>(info.st_size),
                              static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                                  static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<FolderEntrySignature> read_folder_entry_signature(
    const std::filesystem::path& path) {
  struct stat info {};
  // Falls back to lstat when following the link fails, so a dangling symbolic link still gets the
  // link's own signature.
  if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return folder_entry_signature(info);
}

FileMetadata file_metadata_from_stat(const struct stat& info) {
  FileMetadata metadata;
  // A negative size is clamped to 0.
  metadata.length = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
  metadata.is_regular_file = S_ISREG(info.st_mode);
  metadata.is_directory = S_ISDIR(info.st_mode);
  // An mtime before the epoch leaves `modified` at FileMetadata's default.
  if (info.st_mtim.tv_sec >= 0) {
    using namespace std::chrono;
    const auto since = seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec);
    metadata.modified = system_clock::time_point(duration_cast<system_clock::duration>(since));
  }
  return metadata;
}

bool is_watched_folder_file(const std::filesystem::path& path) {
  const std::string_view name = file_name_text(path);
  // Empty names and names starting with '.' are never watched, even with an extension such as
  // ".hidden.png".
  if (name.empty() || name.front() == '.') return false;
  const auto ext = extension_text(path);
  if (!ext) return false;
  // One ASCII character that is not white space settles it without decoding the text.
  if (std::any_of(ext->begin(), ext->end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !is_unicode_whitespace(c);
      })) {
    return true;
  }
  return !trim_unicode_whitespace(*ext).empty();
}

bool is_supported_image_extension(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 9> kImages = {"png",  "jpg", "jpeg", "heic", "tif",
                                                              "tiff", "gif", "webp", "bmp"};
  const auto ext = lower_extension(path);
  // Exact match of the lower-cased extension, so "a.HEIC" is an image.
  return ext && std::find(kImages.begin(), kImages.end(), *ext) != kImages.end();
}

std::string object_type_for_path(const std::filesystem::path& path) {
  // Images are checked before PDF; anything else, including a path with no extension, is
  // "download".
  if (is_supported_image_extension(path)) return "image";
  if (lower_extension(path) == "pdf") return "pdf";
  return "download";
}

std::string mime_type_for_path(const std::filesystem::path& path) {
  const auto ext = lower_extension(path).value_or("");
  // A missing extension and any extension the lookup does not know fall back to
  // application/octet-stream, as for "README" and "archive.zip".
  return std::string(mime_type_for_extension(ext).value_or("application/octet-stream"));
}

std::string title_for_path(const std::filesystem::path& path) {
  const auto raw = stem(path);
  if (!raw) return std::string(kUntitled);
  // A stem that trims to nothing, as in "   .png", gets "Naamloos", like a stem that is not UTF-8.
  std::string trimmed = trim_unicode_whitespace(*raw);
  return trimmed.empty() ? std::string(kUntitled) : trimmed;
}

std::string file_name_for_path(const std::filesystem::path& path) {
  return file_name(path).value_or(std::string(kUntitled));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    // errno is copied first so building the message cannot change it.
    return fail("Could not open {} for hashing: {}", path.native(), errno_text(error));
  }
  Sha256 hasher;
  std::array<char, 16 * 1024> chunk;
  while (true) {
    in.read(chunk.data(), chunk.size());
    // gcount covers a short last read; 40000 bytes are read as 16384, 16384 and 7232, and the last
    // read sets eof and ends the loop after hashing them.
    const auto got = in.gcount();
    if (got > 0) hasher.update(std::string_view(chunk.data(), static_cast<size_t>(got)));
    if (in.eof()) break;
    // Reached only when a read failed without reaching end of file.
    if (!in) {
      const int error = errno;
      return fail("Could not hash {}: {}", path.native(), errno_text(error));
    }
  }
  return hasher.hex_digest();
}

std::string watched_file_metadata_json(const std::filesystem::path& path) {
  std::string out = "{\"detectedBy\":\"folder_watcher\",\"fileName\":\"";
  // The name is already valid UTF-8 or "Naamloos", so escaping quotes, backslashes and control
  // bytes is all that keeps the literal valid.
  out += escape_json_string(file_name_for_path(path));
  out += "\"}";
  return out;
}

std::string update_metadata_file_name(std::string_view metadata_json, std::string_view name) {
  auto parsed = parse_json(metadata_json);
  // Text that does not parse becomes an empty object; a parsed value that is not an object is
  // written back without a fileName.
  Json value = parsed ? std::move(*parsed) : Json::object();
  if (value.is_object()) value["fileName"] = std::string(name);
  return to_json_text(value);
}

std::string escape_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

int64_t current_timestamp_ms() { return now_ms(); }

std::optional<int64_t> system_time_to_timestamp_ms(std::chrono::system_clock::time_point time) {
  return unix_time_ms(time);
}

}  // namespace quorin
