/*
 * Reads an absolute URL whose scheme is not special and writes it in the WHATWG basic URL parser's
 * serialised form. The input is first trimmed and stripped of tabs and line breaks. The scheme is
 * then read and lower-cased, and a special scheme is returned at once. The rest is split at the
 * first "?" or "#" into a path part and a query/fragment tail. The path part is either an opaque
 * path, or a slash path with an optional "//" authority. Helpers percent-encode each part with
 * nested encode-set predicates, parse and serialise bracketed IPv6 hosts, and resolve dot
 * segments. The output string is built in serialisation order, and no state is kept between calls.
 */
#include "auth/absolute_url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorin {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a non-hex character, so callers test the result with >= 0.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// ASCII only: bytes at or above 0x80 pass through unchanged, so the result never depends on the
// locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets. Every byte of a non-ASCII code point is in all of them, so the text
// is encoded byte by byte.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// Each set widens the set it calls. The path set holds all of the query set, and the userinfo set
// all of the path set.
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Each byte is encoded on its own with upper-case hex. For byte 0xC3, 0xC3 >> 4 = 12 gives 'C' and
// 0xC3 & 0x0F = 3 gives '3', so it becomes "%C3".
void append_encoded(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_set(byte)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

std::string encoded(std::string_view text, bool (*in_set)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text, in_set);
  return out;
}

bool is_forbidden_host_byte(char c) {
  // The length 17 is given because the literal starts with a NUL, where a length-less constructor
  // would stop. '%' is not in the set, so a host such as "H%zz" is kept.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(c) != std::string_view::npos;
}

// The caller has already lower-cased the scheme, so only the lower-case forms are compared.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// The input without leading and trailing C0 controls and spaces, and without any tab or newline.
std::string preprocessed(std::string_view input) {
  // Bytes at or below 0x20 are the C0 controls and space. Bytes at or above 0x80 are kept.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    // Tab, LF and CR are dropped anywhere, before the scheme is read: "quo\trin:" becomes
    // "quorin:".
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

using Ipv6Address = std::array<uint16_t, 8>;

// The standard's IPv6 parser, on the text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // Starts all zero, so the pieces a "::" stands for need no separate fill.
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  // Past the end, at() returns '\0', which is neither ':', '.', a hex digit nor a decimal digit.
  // Every look-ahead therefore stays in range.
  auto at = [&](size_t i) { return i < input.size() ? input[i] : '\0'; };
  auto at_end = [&] { return pointer >= input.size(); };
  // A leading colon must be "::". compress records the piece index where the zero run will go,
  // which is 1 here.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    // A second "::" is refused, as in "1::2::3".
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits per piece. In "12345::" the fifth digit is neither ':' nor the end,
    // so the address is refused.
    while (length < 4 && !at_end() && hex_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // An embedded IPv4 part: the pointer rewinds over the digits just read as hex to reread them
    // as decimal. It needs two free pieces, hence the limit of index 6.
    if (!at_end() && at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (at_end() || !is_digit(at(pointer))) return std::nullopt;
        while (!at_end() && is_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal numbers fill one 16-bit piece: 192 then 168 gives 192 * 0x100 + 168 =
        // 0xc0a8.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A colon after a piece must be followed by more text, so "::1:" is refused.
    if (!at_end() && at(pointer) == ':') {
      ++pointer;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after compress to the end of the address. For "1::2", compress is 1 and
    // pieces [1, 2] were read. The one swap puts 2 at index 7, leaving 1:0:0:0:0:0:0:2.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  // Starting at 1 with a strict > means a single zero piece is never compressed, and the first of
  // two equal runs wins. For [1:0:0:2:0:0:0:3], the run of three at index 4 wins.
  size_t longest = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    // Jumps over the whole zero run so it is not counted again from each of its pieces.
    i += run == 0 ? 1 : run;
  }
  std::string out;
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0, both colons are written. Elsewhere the previous piece already wrote one, so
      // [abcd::] becomes "abcd" + ":" + ":".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    bool started = false;
    // Leading zero digits are skipped, but shift 0 always writes one digit, so a zero piece prints
    // as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0x0F;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// The host of a URL whose scheme is not special: an IPv6 address in brackets, or an opaque host.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (input.starts_with('[')) {
    // The bracketed text must end with ']', so "[::1]x" is refused here rather than read as a host
    // followed by text.
    if (!input.ends_with(']')) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialise_ipv6(*address) + "]";
  }
  for (const char c : input) {
    if (is_forbidden_host_byte(c)) return std::nullopt;
  }
  // Only C0 controls and non-ASCII bytes are encoded. "%zz" stays, while each byte of a two-byte
  // character becomes its own escape.
  return encoded(input, in_c0_control_set);
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}
// Checked only at the lengths of ".%2e", "%2e." and "%2e%2e". The segment is folded to lower case,
// so "%2E%2e" also counts as "..".
bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  if (segment.size() != 4 && segment.size() != 6) return false;
  std::string folded;
  for (const char c : segment) folded.push_back(lower(c));
  return folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// port stays empty when there is no colon or no digits after it.
struct Authority {
  std::string username;
  std::string password;
  std::string host;
  std::optional<uint32_t> port;
};

// The text between "//" and the first "/", "?" or "#".
std::optional<Authority> parse_authority(std::string_view text) {
  Authority authority;
  // The last '@' ends the userinfo, so any earlier '@' is encoded into the username: "a@b@h" gives
  // "a%40b".
  const size_t at_sign = text.rfind('@');
  std::string_view host_and_port = text;
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at_sign);
    host_and_port = text.substr(at_sign + 1);
    // Text after '@' is required, so "u@" and "u@/x" are refused.
    if (host_and_port.empty()) return std::nullopt;
    // The first colon splits username from password, and later colons are encoded: "u:p:w" gives
    // the password "p%3Aw".
    const size_t colon = userinfo.find(':');
    authority.username = encoded(userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) {
      authority.password = encoded(userinfo.substr(colon + 1), in_userinfo_set);
    }
  }
  // The port begins at the first ":" outside brackets.
  bool inside_brackets = false;
  size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address and cannot start the port.
  for (size_t i = 0; i < host_and_port.size(); ++i) {
    const char c = host_and_port[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = host_and_port.substr(0, colon);
  if (colon != std::string_view::npos && host_text.empty()) return std::nullopt;
  auto host = parse_opaque_host(host_text);
  if (!host) return std::nullopt;
  authority.host = std::move(*host);
  if (colon != std::string_view::npos) {
    const std::string_view digits = host_and_port.substr(colon + 1);
    uint32_t port = 0;
    // The limit is checked after each digit, so a long digit string is refused before uint32_t can
    // overflow: 65535 * 10 + 9 still fits. "0080" gives 80, and empty digits leave no port.
    for (const char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (!digits.empty()) authority.port = port;
  }
  return authority;
}

// The segments of a path that begins after a "/" and ends at "?", "#" or the end.
std::vector<std::string> parse_segments(std::string_view text) {
  std::vector<std::string> path;
  while (true) {
    const size_t slash = text.find('/');
    // Encoded before the dot checks, so "%2e" forms are recognised as they appear in the input.
    const std::string segment = encoded(text.substr(0, slash), in_path_set);
    const bool more = slash != std::string_view::npos;
    // A ".." at the end, or a final ".", adds an empty segment so the path keeps its trailing "/".
    // "a/.." pops "a" and then pushes "", which serialises as "/".
    if (is_double_dot(segment)) {
      if (!path.empty()) path.pop_back();
      if (!more) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (!more) path.emplace_back();
    } else {
      path.push_back(segment);
    }
    if (!more) return path;
    text.remove_prefix(slash + 1);
  }
}

// An opaque path keeps its spaces, except one right before the query or the fragment.
std::string encode_opaque_path(std::string_view text, bool followed_by_query_or_fragment) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A space at the end of the path turns into "%20" only when a query or fragment follows. Every
    // other space is kept as is.
    if (text[i] == ' ') {
      const bool last = i + 1 == text.size();
      out += last && followed_by_query_or_fragment ? "%20" : " ";
    } else {
      append_encoded(out, text.substr(i, 1), in_c0_control_set);
    }
  }
  return out;
}

}  // namespace

AbsoluteUrl read_absolute_url(std::string_view raw) {
  // Built once so each failure path returns the same empty refusal.
  const AbsoluteUrl refused{AbsoluteUrl::Kind::kRefused, {}};
  const std::string input = preprocessed(raw);
  const std::string_view text = input;

  // The scheme: an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
  if (text.empty() || !is_alpha(text[0])) return refused;
  size_t end = 1;
  while (end < text.size() && (is_alpha(text[end]) || is_digit(text[end]) || text[end] == '+' ||
                               text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  if (end == text.size() || text[end] != ':') return refused;
  std::string scheme;
  for (size_t i = 0; i < end; ++i) scheme.push_back(lower(text[i]));
  // Special schemes are returned with empty text before anything else is checked, so even "ws:x"
  // is only named.
  if (is_special_scheme(scheme)) return {AbsoluteUrl::Kind::kSpecialScheme, {}};

  std::string_view rest = text.substr(end + 1);
  // The query and the fragment end whatever path there is.
  const size_t path_end = rest.find_first_of("?#");
  const std::string_view before_query = rest.substr(0, path_end);
  std::string_view after_path =
      path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);

  std::string out = scheme + ":";
  if (before_query.starts_with('/')) {
    std::optional<Authority> authority;
    std::string_view path_text = before_query.substr(1);
    bool has_path = true;
    if (path_text.starts_with('/')) {
      const std::string_view after_slashes = path_text.substr(1);
      const size_t slash = after_slashes.find('/');
      authority = parse_authority(after_slashes.substr(0, slash));
      if (!authority) return refused;
      has_path = slash != std::string_view::npos;
      path_text = has_path ? after_slashes.substr(slash + 1) : std::string_view();
    }
    const std::vector<std::string> path =
        has_path ? parse_segments(path_text) : std::vector<std::string>();
    if (authority) {
      out += "//";
      if (!authority->username.empty() || !authority->password.empty()) {
        out += authority->username;
        if (!authority->password.empty()) out += ":" + authority->password;
        out += "@";
      }
      out += authority->host;
      if (authority->port) out += ":" + std::to_string(*authority->port);
    } else if (path.size() > 1 && path[0].empty()) {
      // Keeps a path that begins with "//" from reading back as a host.
      out += "/.";
    }
    for (const auto& segment : path) out += "/" + segment;
  } else {
    // No leading '/', so the text is an opaque path and dot segments are left alone.
    out += encode_opaque_path(before_query, !after_path.empty());
  }

  if (after_path.starts_with('?')) {
    const size_t hash = after_path.find('#');
    out += "?";
    // after_path starts with '?', so the query is hash - 1 bytes long. For "?q#f", hash is 2 and
    // the query is "q".
    append_encoded(out, after_path.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                   in_query_set);
    after_path = hash == std::string_view::npos ? std::string_view() : after_path.substr(hash);
  }
  if (after_path.starts_with('#')) {
    out += "#";
    // Everything after the first '#' is the fragment, including any further '#' or '?'.
    append_encoded(out, after_path.substr(1), in_fragment_set);
  }
  return {AbsoluteUrl::Kind::kNormalised, std::move(out)};
}

}  // namespace quorin
