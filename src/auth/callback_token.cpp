/*
 * Pulls the one-time sign-in token out of a deep-link callback URL. The query after the first "?"
 * is split at "&", and the first "token=" piece whose decoded value is not empty wins.
 */
#include "auth/callback_token.h"

#include "core/text.h"
#include "core/utf8.h"

namespace quorin {
namespace {

// Form decoding that never fails: what cannot be decoded is kept as it stands.
std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0 &&
               hex_digit_value(raw[i + 2]) >= 0) {
      // Two hex digits make one byte: "%41" gives 4*16+1 = 65, an "A". A trailing "%4" lacks its
      // second digit and is kept as typed.
      bytes.push_back(
          static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return lossy_utf8(bytes);
}

}  // namespace

std::optional<std::string> parse_callback_token(std::string_view url) {
  if (url.find("auth/callback") == std::string_view::npos) return std::nullopt;
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() >= 6 && piece.starts_with("token=")) {
      std::string_view raw = piece.substr(6);
      // A fragment stuck to the last parameter is cut off, so "token=abc#top" gives "abc".
      raw = raw.substr(0, raw.find('#'));
      std::string token = decode_query_value(raw);
      // An empty value does not end the search: "token=&token=xyz" goes on to the next piece and
      // answers "xyz".
      if (!token.empty()) return token;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace quorin
