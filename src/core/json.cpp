#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace quorin {
namespace {

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  out += text;
  // Keep a double recognisable as one when it has an integral value (2.0, not 2).
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class J>
void append_value(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded:
      out += "null";
      break;
    case nlohmann::detail::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::detail::value_t::number_integer:
      out += std::to_string(value.template get<int64_t>());
      break;
    case nlohmann::detail::value_t::number_unsigned:
      out += std::to_string(value.template get<uint64_t>());
      break;
    case nlohmann::detail::value_t::number_float:
      append_double(out, value.template get<double>());
      break;
    case nlohmann::detail::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      break;
    case nlohmann::detail::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, element);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::detail::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_value(out, element);
      }
      out.push_back('}');
      break;
    }
    case nlohmann::detail::value_t::binary:
      out += "null";
      break;
  }
}

// Whether any of the eight bytes is not printable ASCII or is '"' or '\\'. A borrow between bytes
// may flag a clean byte after a flagged one, but never hides a flagged byte.
bool needs_care(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const uint64_t control = word - kOnes * 0x20;
  const uint64_t quote = (word ^ (kOnes * '"')) - kOnes;
  const uint64_t backslash = (word ^ (kOnes * '\\')) - kOnes;
  return ((word | control | quote | backslash) & kHighBits) != 0;
}

// Thrown from the parser's callback to stop at the first level too deep.
struct NestedTooDeep {};

template <class J>
Result<J> parse_impl(std::string_view text, bool reject_duplicate_keys) {
  // One set of seen keys per open object; the callback sees keys before their values.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  typename J::parser_callback_t callback = [&](int depth, nlohmann::detail::parse_event_t event,
                                               J& parsed) {
    using nlohmann::detail::parse_event_t;
    // `depth` counts the values already open around the one that starts.
    if ((event == parse_event_t::object_start || event == parse_event_t::array_start) &&
        depth >= kMaxJsonNesting) {
      throw NestedTooDeep{};
    }
    if (!reject_duplicate_keys) return true;
    if (event == parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == parse_event_t::key && !seen.empty()) {
      const auto& key = parsed.template get_ref<const std::string&>();
      if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
    if (!duplicate.empty()) return fail("duplicate field `{}`", duplicate);
    return value;
  } catch (const NestedTooDeep&) {
    return fail(kJsonNestedTooDeep);
  } catch (const std::exception& error) {
    return fail(std::string(error.what()));
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Runs that need no escaping (most of a recognised text, a Base64 image) are copied whole;
  // they are found eight bytes at a time. An ill-formed sequence becomes U+FFFD on the way.
  const char* data = text.data();
  const size_t size = text.size();
  size_t run_start = 0;
  size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (!needs_care(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      size_t invalid = 0;
      const size_t length = utf8_detail::utf8_sequence_length(text, i, &invalid);
      if (length != 0) {
        i += length;
        continue;
      }
      out.append(data + run_start, i - run_start);
      out += "\xEF\xBF\xBD";
      i += invalid;
      run_start = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(data + run_start, i - run_start);
    run_start = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(data + run_start, size - run_start);
  out.push_back('"');
}

void append_json_double(std::string& out, double value) { append_double(out, value); }

std::string to_json_text(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string to_json_text(const OrderedJson& value) {
  std::string out;
  append_value(out, value);
  return out;
}

bool json_nesting_within(std::string_view text, int limit) {
  bool in_string = false;
  bool escaped = false;
  int depth = 0;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Result<Json> parse_json(std::string_view text, bool reject_duplicate_keys) {
  return parse_impl<Json>(text, reject_duplicate_keys);
}

Result<OrderedJson> parse_ordered_json(std::string_view text, bool reject_duplicate_keys) {
  return parse_impl<OrderedJson>(text, reject_duplicate_keys);
}

bool is_json_integer(const Json& value) { return value.is_number_integer(); }
bool is_json_integer(const OrderedJson& value) { return value.is_number_integer(); }

}  // namespace quorin
