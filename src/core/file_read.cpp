/*
 * Reads a file's whole contents in binary mode, so line endings are kept as they are; an
 * unopenable file gives no value.
 */
#include "core/file_read.h"

#include <fstream>
#include <sstream>

namespace quorin {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace quorin
