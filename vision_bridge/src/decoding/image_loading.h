#pragma once
// Turning image files and pixel buffers into the 8-bit grey images the engine reads.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "decoding/pix.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge {

// What tells one file from another at the same path: a file put in its place has another inode,
// one rewritten or touched another size or modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A regular file opened for reading, and its identity read on that descriptor.
struct OpenedFile {
  UniqueFd fd;
  FileIdentity identity;
};

// nullopt when there is no path or it is not a regular file that can be opened (a FIFO or a
// device is never opened).
std::optional<OpenedFile> open_image_file(const char* path);

// The whole of the opened file, or nullopt when it is empty, beyond the file size limit or cannot
// be read to its end. Reading it once means the header check and the decoder see the same bytes.
std::optional<std::vector<uint8_t>> read_opened_file(const OpenedFile& file);

// The first frame or page of a PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC file's bytes, as stored
// (no orientation applied), as 8-bit grey; nullptr when they are not one of those, are damaged
// or exceed the size limits. The shared image decoders (image_decoding/image_pix.h) read them,
// screenshot PNGs excepted, which take the fast path of png_image.h.
PixPtr decode_image_bytes(std::span<const uint8_t> data);

// The three above in turn; nullptr when any of them fails.
PixPtr load_image_file(const char* path);

// nullptr with `error` set when the description is unusable.
PixPtr load_pixel_buffer(const VNPixelBufferRaw* buffer, std::string& error);

// Any Leptonica image as opaque 8-bit grey; transparent pixels become white.
PixPtr to_grey(PixPtr pix);

}  // namespace quorin::vision_bridge
