#pragma once
// Unicode text helpers. Strings are UTF-8 in std::string; input that may not be UTF-8
// (file names, gateway bodies) goes through lossy_utf8 first.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace quorin {

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path's native bytes as lossy UTF-8: the text form written into messages and JSON.
std::string path_text(const std::filesystem::path& path);

// Decodes well-formed UTF-8 (call lossy_utf8 first for untrusted bytes).
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view code_points);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Unicode Alphabetic property.
bool is_unicode_alphabetic(char32_t c);
// Unicode general categories Nd, Nl and No.
bool is_unicode_numeric(char32_t c);

// Removes Unicode white space at both ends.
std::string trim_unicode_whitespace(std::string_view utf8);
// Splits at every run of Unicode white space; no empty pieces.
std::vector<std::string> split_unicode_whitespace(std::string_view utf8);
// Full, locale-independent Unicode lower-casing.
std::string to_lower_unicode(std::string_view utf8);

}  // namespace quorin
