#pragma once
// The next image of a caller, decoded and laid out on a thread of the bridge while the caller's
// current image is still being read, so that its recognition can go straight to its lines.
//
// At most one image is prepared at a time, for the thread that asked for it. It is used only by
// a recognition of that thread, of the same path, whose opened file has the identity the
// prepared bytes were read with; anything else recognises the file as if nothing had been
// prepared. A preparation that is not used is dropped.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/image_loading.h"
#include "recognition/text_engine.h"

namespace quorin::vision_bridge {

// Reads the file at `path` now, on the calling thread, and has it decoded and laid out on the
// preparing thread (in that thread's layout helper process, under the image's time limit). Drops
// what was prepared before, for any thread, finished or not. Does nothing when the file cannot
// be read or no layout helper can be found.
void prepare_page_ahead(const char* path);

// The page this thread had prepared for `path` from a file with `identity`, waiting for its
// preparation when it is under way; nothing otherwise. Whatever this thread had prepared is
// gone afterwards, used or not.
std::optional<PreparedPage> take_page_prepared_ahead(std::string_view path,
                                                     const FileIdentity& identity);

// Drops what this thread had prepared for `path`, if it is still there.
void drop_page_prepared_ahead(std::string_view path);

}  // namespace quorin::vision_bridge
