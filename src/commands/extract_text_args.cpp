/*
 * Reads the extract_text argument from an object or a two-element array. It answers the bare
 * explanation on failure, without the key and command prefix. In the object form, localPath must
 * be a string, mimeType may be absent, null or a string, and other keys are ignored. In the array
 * form, element 0 is the path and element 1 is a string or null.
 */
#include "commands/extract_text_args.h"

#include "shell/command_args.h"

namespace quorin {
namespace {

// This type name appears in the invalid-type and short-array explanations.
constexpr std::string_view kExtractTextCommand = "struct ExtractTextCommand";

// A string element or value, or the reader's explanation.
Result<std::string> read_string(const OrderedJson& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const OrderedJson& value) {
  // Null reads as no text rather than as an error.
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return pass_error(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<ExtractTextCommand> read_extract_text_command(const OrderedJson& value) {
  if (value.is_object()) {
    const auto path = value.find("localPath");
    if (path == value.end()) return fail("missing field `localPath`");
    auto local_path = read_string(*path);
    if (!local_path) return pass_error(local_path);
    std::optional<std::string> mime_type;
    if (const auto mime = value.find("mimeType"); mime != value.end()) {
      auto read = read_optional_string(*mime);
      if (!read) return pass_error(read);
      mime_type = std::move(*read);
    }
    return ExtractTextCommand{std::move(*local_path), std::move(mime_type)};
  }
  if (value.is_array()) {
    // Only a short array is rejected before the elements are read. A long one is rejected after
    // both are read, so [5,null,null] reports the type of 5, not the length.
    if (value.size() < 2) {
      return fail("invalid length {}, expected {} with 2 elements", value.size(),
                  kExtractTextCommand);
    }
    auto local_path = read_string(value[0]);
    if (!local_path) return pass_error(local_path);
    auto mime_type = read_optional_string(value[1]);
    if (!mime_type) return pass_error(mime_type);
    if (value.size() > 2) {
      return fail("invalid length {}, expected fewer elements in array", value.size());
    }
    return ExtractTextCommand{std::move(*local_path), std::move(*mime_type)};
  }
  return fail(invalid_type(value, kExtractTextCommand));
}

}  // namespace quorin
