#pragma once
// The next images of a caller, recognised on threads of the bridge while the caller is still on
// an earlier one: each is read, decoded and laid out on a preparing thread of its own (in that
// thread's layout helper process, under the image's time limit), and its lines are read by the
// shared line threads as soon as no caller is waiting for lines of its own, so that the caller's
// recognition of it finds its lines read, or joins in on those still left.
//
// The images asked for belong to the thread that asked; at most images_prepared_ahead() are in
// hand at a time. One is used only by a recognition of that thread, of the same path and the same
// options, whose opened file has the identity the prepared bytes were read with; anything else
// recognises the file as if nothing had been prepared. What is not used is dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/image_loading.h"
#include "recognition/text_engine.h"

namespace quorin::vision_bridge {

// How many images are prepared ahead at most: enough layouts under way that the line threads
// never wait for one (chosen from the cores this process may use).
size_t images_prepared_ahead();

// Has the first images_prepared_ahead() of `next_paths` prepared for this thread with
// `options`, keeping those already under way and what was asked for `current` (the call's own
// image). Everything else this thread had asked for is dropped, and, when it asks for any, so is
// what other threads had.
// A file that cannot be read is simply not prepared.
void prepare_pages_ahead(std::string_view current, const std::vector<std::string>& next_paths,
                         EngineOptions options);

// What a recognition taken from the images prepared ahead gives.
struct LinesReadAhead {
  bool read = false;  // false: `error` is the recognition's failure
  std::vector<RecognizedLine> lines;
  std::string error;
};

// The recognition this thread had prepared for `path` with `options`, from a file with
// `identity`: waits for its layout if it is under way and reads the lines still left on this
// thread too. Nothing when nothing usable was prepared; what this thread had prepared for `path`
// is gone afterwards, used or not.
std::optional<LinesReadAhead> take_lines_read_ahead(std::string_view path,
                                                    const FileIdentity& identity,
                                                    EngineOptions options);

// Drops what this thread had prepared for `path`, if it is still there.
void drop_page_prepared_ahead(std::string_view path);

}  // namespace quorin::vision_bridge
