#pragma once
// What the store records about a file of the watched folder. Pure functions of a path, except
// sha256_file and read_file_metadata (which read the file system) and the clock.
//
// A path part (file name, stem, extension) that is not valid UTF-8 counts as absent.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/file_metadata.h"

namespace quorin {

// stat(2) following symbolic links; the error is the operating system's text.
Result<FileMetadata> read_file_metadata(const std::filesystem::path& path);
// What read_file_metadata makes of a stat that the caller made itself.
FileMetadata file_metadata_from_stat(const struct stat& info);
// The signature of a stat the caller made (following links, or of the link itself).
FolderEntrySignature folder_entry_signature(const struct stat& info);
// The entry's signature, following links where they lead; absent when nothing is there.
std::optional<FolderEntrySignature> read_folder_entry_signature(const std::filesystem::path& path);

// A visible file with a non-blank extension.
bool is_watched_folder_file(const std::filesystem::path& path);
// png, jpg, jpeg, heic, tif, tiff, gif, webp, bmp (case-insensitive).
bool is_supported_image_extension(const std::filesystem::path& path);
// "image", "pdf" or "download".
std::string object_type_for_path(const std::filesystem::path& path);
std::string mime_type_for_path(const std::filesystem::path& path);
// The trimmed stem, or "Naamloos".
std::string title_for_path(const std::filesystem::path& path);
// The file name as valid UTF-8, or "Naamloos".
std::string file_name_for_path(const std::filesystem::path& path);

// 64 lower-case hex characters, read in 16 KiB chunks.
Result<std::string> sha256_file(const std::filesystem::path& path);

// {"detectedBy":"folder_watcher","fileName":"<name>"}
std::string watched_file_metadata_json(const std::filesystem::path& path);
// The metadata with `fileName` set, rewritten with sorted keys; non-JSON becomes an object, a
// non-object JSON value is returned unchanged.
std::string update_metadata_file_name(std::string_view metadata_json, std::string_view file_name);
// Escapes text for the inside of a JSON string literal.
std::string escape_json_string(std::string_view text);

// Now in milliseconds since the Unix epoch; 0 before the epoch.
int64_t current_timestamp_ms();
// Absent before the epoch or on overflow.
std::optional<int64_t> system_time_to_timestamp_ms(std::chrono::system_clock::time_point time);

}  // namespace quorin
