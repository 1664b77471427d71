#include "core/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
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

// Builds the value from the parser's events. nlohmann's own builder inserts each key through the
// object's operator[], which for an ordered object searches every key before it: quadratic in
// the keys of one object (80,000 keys took seconds). Here a key is appended, and an object's
// keys are checked for repeats once, when it ends (in a hash table), with JSON.parse's meaning:
// a repeated key keeps its first place and its last value.
template <class J>
class TreeBuilder {
 public:
  using Number = typename J::number_integer_t;
  using Unsigned = typename J::number_unsigned_t;
  using Float = typename J::number_float_t;
  using String = typename J::string_t;
  using Object = typename J::object_t;

  explicit TreeBuilder(bool reject_duplicate_keys) : reject_duplicates_(reject_duplicate_keys) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool value) { return put(J(value)); }
  bool number_integer(Number value) { return put(J(value)); }
  bool number_unsigned(Unsigned value) { return put(J(value)); }
  bool number_float(Float value, const String&) { return put(J(value)); }
  bool string(String& value) { return put(J(std::move(value))); }
  bool binary(typename J::binary_t&) { return put(J()); }  // never in JSON text

  bool start_object(size_t) { return open(J::object()); }
  bool key(String& key) {
    auto& object = *open_.back()->template get_ptr<Object*>();
    if constexpr (std::is_same_v<Object, typename OrderedJson::object_t>) {
      auto& items = static_cast<typename Object::Container&>(object);
      items.emplace_back(std::move(key), nullptr);
      next_ = &items.back().second;
    } else {
      const auto [at, added] = object.try_emplace(std::move(key));
      if (!added && reject_duplicates_) return repeated(at->first);
      next_ = &at->second;
    }
    return true;
  }
  bool end_object() {
    J* object = open_.back();
    open_.pop_back();
    if constexpr (std::is_same_v<Object, typename OrderedJson::object_t>) {
      return merge_repeated_keys(*object->template get_ptr<Object*>());
    }
    return true;
  }
  bool start_array(size_t) { return open(J::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (error_.empty()) error_ = error.what();
    return false;
  }

  J& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Where a value goes: the root, the open array's end, or the key just read.
  J* put(J value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J* parent = open_.back();
    if (parent->is_array()) {
      parent->template get_ptr<typename J::array_t*>()->push_back(std::move(value));
      return &parent->template get_ptr<typename J::array_t*>()->back();
    }
    *next_ = std::move(value);
    return next_;
  }
  bool open(J value) {
    // Counts the values already open around the one that starts.
    if (open_.size() >= static_cast<size_t>(kMaxJsonNesting)) {
      error_ = kJsonNestedTooDeep;
      return false;
    }
    open_.push_back(put(std::move(value)));
    return true;
  }
  bool repeated(const std::string& key) {
    if (error_.empty()) error_ = fmt::format("duplicate field `{}`", key);
    return false;
  }
  bool merge_repeated_keys(typename OrderedJson::object_t& object) {
    using Items = typename OrderedJson::object_t::Container;
    auto& items = static_cast<Items&>(object);
    if (items.size() < 2) return true;
    // The first place of each key, in an open-addressed table of places + 1 (0: free): one
    // allocation, not one per key.
    size_t capacity = 16;
    while (capacity < 2 * items.size()) capacity *= 2;
    std::vector<uint32_t> first(capacity, 0);
    const std::hash<std::string_view> hash;
    std::vector<bool> dropped;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& key = items[i].first;
      size_t slot = hash(key) & (capacity - 1);
      while (first[slot] != 0 && items[first[slot] - 1].first != key) {
        slot = (slot + 1) & (capacity - 1);
      }
      if (first[slot] == 0) {
        first[slot] = static_cast<uint32_t>(i + 1);
        continue;
      }
      if (reject_duplicates_) return repeated(key);
      if (dropped.empty()) dropped.assign(items.size(), false);
      // The first keeps its place and takes the later value.
      items[first[slot] - 1].second = std::move(items[i].second);
      dropped[i] = true;
    }
    if (dropped.empty()) return true;
    Items kept;
    kept.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (!dropped[i]) kept.emplace_back(items[i].first, std::move(items[i].second));
    }
    items.swap(kept);
    return true;
  }

  const bool reject_duplicates_;
  J root_;
  std::vector<J*> open_;  // the objects and arrays open, outermost first
  J* next_ = nullptr;     // the value of the key just read
  std::string error_;
};

template <class J>
Result<J> parse_impl(std::string_view text, bool reject_duplicate_keys) {
  TreeBuilder<J> builder(reject_duplicate_keys);
  try {
    if (!J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false)) {
      return fail(builder.error().empty() ? std::string("unreadable JSON") : builder.error());
    }
  } catch (const std::exception& error) {
    return fail(std::string(error.what()));
  }
  return std::move(builder.root());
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
