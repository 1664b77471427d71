#pragma once
// Reads a whole file into memory. For small files of known size (settings, manifests, process
// facts); the AI image encoding keeps its own size-capped reader.

#include <filesystem>
#include <optional>
#include <string>

namespace quorin {

// The file's bytes; absent when it cannot be opened.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quorin
