#pragma once
// The Linux file-event watcher: inotify on one folder, without its sub-folders, read on an
// event thread of its own. An eventfd sits beside the inotify descriptor under one poll, so
// the destructor can wake the thread, stop it and join it.
//
// How inotify events become the pipeline's kinds (one event per flag, with the entry's path,
// or the folder's own path for events on the folder itself):
//
//   IN_CREATE                                          create
//   IN_MODIFY, IN_CLOSE_WRITE, IN_ATTRIB, IN_MOVED_TO  modify (a move into the folder is a
//                                                      rename to this name)
//   IN_DELETE, IN_MOVED_FROM                           remove (a path moved away no longer
//                                                      exists under that name)
//   IN_DELETE_SELF, IN_MOVE_SELF                       remove, with the folder's path
//   IN_Q_OVERFLOW                                      other, with the rescan flag, no path
//   IN_IGNORED, IN_UNMOUNT, anything else              nothing
//
// The folder is followed by its path, as the events name it: when it is deleted, moved away or
// unmounted, the nearest folder above where the path leads that exists is watched instead, and
// once a folder stands at the watched path again it is watched in its place, with one modify
// event for the folder's own path (a change of the watched root). A link on the way (the
// watched path itself, or a folder above it) is watched by the folder that holds it: a link
// made, removed, retargeted or replaced by a folder, and a link's target deleted and made
// again, each lead the watch to whatever the path then names.
//
// inotify already watches a directory non-recursively: changes inside a sub-folder never
// reach the watch of its parent. Symbolic links in the folder are reported as entries.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "watchers/file_event.h"

namespace quorin {

// The events of one inotify record with the given mask, for the given path.
std::vector<FileEvent> file_events_for_inotify_mask(uint32_t mask,
                                                    const std::filesystem::path& path);

}  // namespace quorin
