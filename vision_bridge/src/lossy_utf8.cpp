/*
 * Converts bytes to UTF-8 by scanning them one sequence at a time, copying each well-formed
 * sequence and emitting one U+FFFD per ill-formed subpart before resuming right after it.
 */
#include "lossy_utf8.h"

namespace quorin::vision_bridge {
namespace {

// Length of the well-formed sequence at bytes[i], or 0 with *invalid set to the length of the
// maximal subpart that one U+FFFD replaces.
size_t sequence_length(std::string_view bytes, size_t i, size_t* invalid) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return 1;
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    // A second byte from A0 on excludes overlong three-byte encodings.
    need = 2, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    // Capping the second byte at 9F excludes the surrogate range.
    need = 2, high = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    // Capping the second byte at 8F keeps code points at or below U+10FFFF.
    need = 3, high = 0x8F;
  } else {
    *invalid = 1;
    // Continuation bytes, C0, C1 and F5 to FF never start a sequence, so each is replaced alone.
    return 0;
  }
  size_t k = 1;
  for (; k <= need && i + k < bytes.size(); ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  if (k == need + 1) return need + 1;
  *invalid = k;
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 0;
    const size_t n = sequence_length(bytes, i, &invalid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace quorin::vision_bridge
