#pragma once
// UTF-8 well-formedness and lossy repair, header only so that modules that link nothing of the
// application (the text recognition bridge) share the one implementation.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {
namespace utf8_detail {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at bytes[i], or 0 when it is ill-formed. On 0, *invalid_len
// is the length of the maximal subpart to replace by one U+FFFD.
inline size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t* invalid_len) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    *invalid_len = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k == need + 1) return need + 1;
  *invalid_len = k;
  return 0;
}

}  // namespace utf8_detail

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// True when the bytes are well-formed UTF-8.
inline bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 0;
    const size_t n = utf8_detail::utf8_sequence_length(bytes, i, &invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The bytes as UTF-8 with every ill-formed sequence (each maximal invalid subpart) replaced by
// U+FFFD, as the Unicode standard recommends.
inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 0;
    const size_t n = utf8_detail::utf8_sequence_length(bytes, i, &invalid);
    if (n == 0) {
      append_utf8(out, utf8_detail::kReplacement);
      i += invalid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace quorin
