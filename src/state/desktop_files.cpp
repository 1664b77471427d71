// The state's part of dragging and sharing memory objects' files: the store lookups and the file
// checks that come before any window is touched.

#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "state/app_state.h"

namespace quorin {
namespace {

// This duplicates the helper in app_state.cpp, where filesystem errors also count as a missing
// file.
bool is_regular_file(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

Status AppState::start_memory_object_file_drag(const AppHandle& app,
                                               std::span<const std::string> memory_object_ids,
                                               const FileDragStarter& start_file_drag) const {
  // Every id is resolved before any file is checked. With ids {id whose file is gone, unknown id},
  // the store's error for the unknown id is answered, not the missing file.
  std::vector<std::string> paths;
  paths.reserve(memory_object_ids.size());
  for (const auto& id : memory_object_ids) {
    auto path = database.memory_object_local_path(id);
    if (!path) return pass_error(path);
    paths.push_back(std::move(*path));
  }
  for (const auto& path : paths) {
    if (!is_regular_file(path)) return fail("File was not found at {}.", lossy_utf8(path));
  }
  // An empty id list still reaches start_file_drag, with no paths.
  return start_file_drag(app, paths);
}

Status AppState::share_memory_object(const AppHandle& app, std::string_view memory_object_id,
                                     std::string_view /*title*/,
                                     const FileSharer& share_file) const {
  auto path = database.memory_object_local_path(memory_object_id);
  if (!path) return pass_error(path);
  // The message says "Image" whatever the object's type.
  if (!is_regular_file(*path)) return fail("Image file was not found at {}.", lossy_utf8(*path));
  return share_file(app, *path);
}

}  // namespace quorin
