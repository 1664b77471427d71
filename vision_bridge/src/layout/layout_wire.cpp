/*
 * Turns a page layout into the answer the helper process sends, and parses that answer's body back
 * into lines checked against the image. encode_layout leaves room for the header, appends the line
 * count and then each line's box, piece count and pieces as native 32-bit words, and writes the
 * header last, once the body size is known. decode_layout reads the body through a Reader that
 * keeps a cursor and refuses any rectangle outside the image.
 */
#include "layout/layout_wire.h"

#include <cstring>

namespace quorin::vision_bridge::layout_wire {
namespace {

void put(std::vector<std::byte>& out, uint32_t value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

void put(std::vector<std::byte>& out, const Rect& r) {
  // Negative coordinates travel as their bit pattern; the read side casts them back to int32_t.
  for (int value : {r.left, r.top, r.right, r.bottom}) put(out, static_cast<uint32_t>(value));
}

class Reader {
 public:
  explicit Reader(std::span<const std::byte> body) : body_(body) {}

  bool next(uint32_t& value) {
    // at_ only grows after this check passes, so it never exceeds the body size and the
    // subtraction cannot wrap.
    if (body_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, body_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }

  // A rectangle inside a `width` x `height` image.
  bool next(Rect& r, int width, int height) {
    uint32_t values[4];
    for (uint32_t& value : values) {
      if (!next(value)) return false;
    }
    r = Rect{.left = static_cast<int32_t>(values[0]),
             .top = static_cast<int32_t>(values[1]),
             .right = static_cast<int32_t>(values[2]),
             .bottom = static_cast<int32_t>(values[3])};
    // Rejects inverted boxes and boxes outside the image; a stored 0xFFFFFFFF reads as -1 and
    // fails the first test.
    return 0 <= r.left && r.left <= r.right && r.right <= width && 0 <= r.top &&
           r.top <= r.bottom && r.bottom <= height;
  }

  size_t left() const { return body_.size() - at_; }

 private:
  std::span<const std::byte> body_;
  size_t at_ = 0;
};

}  // namespace

std::vector<std::byte> encode_layout(const std::vector<LineLayout>& lines) {
  std::vector<std::byte> out(sizeof(ResponseHeader));
  put(out, static_cast<uint32_t>(lines.size()));
  for (const LineLayout& line : lines) {
    put(out, line.box);
    put(out, static_cast<uint32_t>(line.pieces.size()));
    for (const Rect& piece : line.pieces) put(out, piece);
  }
  // The size counts only the body: for no lines it is 4, the count alone.
  const ResponseHeader header{.size = out.size() - sizeof(ResponseHeader)};
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

Result<std::vector<LineLayout>> decode_layout(std::span<const std::byte> body, int width,
                                              int height) {
  constexpr size_t kLineSize = 5 * sizeof(uint32_t);
  constexpr size_t kPieceSize = 4 * sizeof(uint32_t);
  Reader reader(body);
  uint32_t count = 0;
  // Each line takes at least 20 bytes (box and piece count), so a count is refused before
  // allocating: 40 bytes left allow at most 2 lines.
  if (!reader.next(count) || count > reader.left() / kLineSize) {
    return fail("the page layout process gave an unreadable answer (its line count)");
  }
  std::vector<LineLayout> lines(count);
  for (LineLayout& line : lines) {
    uint32_t pieces = 0;
    if (!reader.next(line.box, width, height) || !reader.next(pieces) ||
        pieces > reader.left() / kPieceSize) {
      return fail("the page layout process gave an unreadable answer (a line)");
    }
    line.pieces.resize(pieces);
    for (Rect& piece : line.pieces) {
      if (!reader.next(piece, width, height)) {
        return fail("the page layout process gave an unreadable answer (a piece of a line)");
      }
    }
  }
  if (reader.left() != 0) {
    return fail("the page layout process gave an unreadable answer (bytes after the last line)");
  }
  return lines;
}

}  // namespace quorin::vision_bridge::layout_wire
