#pragma once
// JSON values and their compact text.
//
// `Json` keeps object keys in ascending byte order (request bodies, stored metadata);
// `OrderedJson` keeps them in insertion order (records whose key order is fixed).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quorin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text (no white space). Integers without a fraction, doubles in the shortest form that
// reads back to the same value, non-finite doubles as null, strings escaped as JSON requires
// (control characters as \u00xx, non-ASCII passed through, ill-formed UTF-8 as U+FFFD).
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

// Appends one JSON string literal (with its quotes) to out.
void append_json_string(std::string& out, std::string_view text);
// Appends a double as to_json_text writes it.
void append_json_double(std::string& out, double value);

// How deep any JSON text from outside may nest (bridge calls, gateway answers, the update feed,
// harness lines). The parser itself keeps its own stack, but copies, comparisons and the writer
// recurse once per level, so deeper text is refused as it is read, with kJsonNestedTooDeep.
inline constexpr int kMaxJsonNesting = 128;
inline constexpr char kJsonNestedTooDeep[] = "nested deeper than 128 levels.";

// How long one JSON message from outside may be (a bridge call, a harness line): refused unread
// when longer, with kJsonMessageTooLarge. Far above what a front end sends (a full-screen RGBA image
// as an array of bytes is about 30 MB), far below what would hold the main loop for long.
inline constexpr size_t kMaxJsonMessageBytes = 64 * 1024 * 1024;
inline constexpr char kJsonMessageTooLarge[] = "larger than 64 MiB.";

// Parses one complete JSON text: leading and trailing white space only, no comments, nested at
// most kMaxJsonNesting levels. With reject_duplicate_keys, an object that names a key twice is an
// error.
Result<Json> parse_json(std::string_view text, bool reject_duplicate_keys = false);
Result<OrderedJson> parse_ordered_json(std::string_view text, bool reject_duplicate_keys = false);

// Whether no bracket or brace outside a string opens more than `limit` levels deep. The parser and
// the JSON copies recurse once per level, so text from outside is checked before it is parsed.
bool json_nesting_within(std::string_view text, int limit);

// JSON integer tests that tell a written integer from a float (12.0 is not an integer).
bool is_json_integer(const Json& value);
bool is_json_integer(const OrderedJson& value);

}  // namespace quorin
