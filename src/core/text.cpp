/*
 * Unicode helpers that decode UTF-8 into code points, classify them by ICU properties and encode
 * them back. Trimming and splitting work on decoded code points, and lower-casing goes through
 * ICU's UnicodeString with the root locale.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorin {

using utf8_detail::kReplacement;
using utf8_detail::utf8_sequence_length;

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t invalid = 0;
    // An ill-formed sequence yields one U+FFFD and skips its maximal invalid subpart, which is at
    // least one byte, so the loop always advances.
    const size_t n = utf8_sequence_length(utf8, i, &invalid);
    if (n == 0) {
      out.push_back(kReplacement);
      i += invalid;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    // The lead byte keeps 7, 5, 4 or 3 payload bits by sequence length, and each continuation byte
    // adds 6. For E2 82 AC: 0x2, then (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_unicode_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_unicode_numeric(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string trim_unicode_whitespace(std::string_view utf8) {
  const std::u32string cps = decode_utf8(utf8);
  size_t begin = 0, end = cps.size();
  while (begin < end && is_unicode_whitespace(cps[begin])) ++begin;
  while (end > begin && is_unicode_whitespace(cps[end - 1])) --end;
  // When nothing is trimmed and the input is well-formed, the original bytes are returned;
  // otherwise re-encoding writes ill-formed bytes as U+FFFD.
  if (begin == 0 && end == cps.size() && is_valid_utf8(utf8)) return std::string(utf8);
  return encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::vector<std::string> split_unicode_whitespace(std::string_view utf8) {
  std::vector<std::string> words;
  std::string current;
  for (char32_t c : decode_utf8(utf8)) {
    if (is_unicode_whitespace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string is cleared here so the next word starts empty.
      current.clear();
    } else {
      append_utf8(current, c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string to_lower_unicode(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorin
