#pragma once
// Reading the JSON arguments of one IPC call by the argument kinds of the command table.
//
// Every reader answers the shell's argument error on failure:
// "invalid args `{key}` for command `{command}`: {explanation}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

// The one argument of extract_text: an object {localPath, mimeType?} or the array
// [localPath, mimeType-or-null]. mimeType is read but not used.
struct ExtractTextCommand {
  std::string local_path;
  std::optional<std::string> mime_type;
};

class CommandArgs {
 public:
  // Arguments that are not a JSON object carry no keys: every key reads as missing.
  CommandArgs(std::string_view command, const OrderedJson& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer from 0 to 4294967295.
  Result<std::optional<uint32_t>> optional_count(std::string_view key) const;
  // Absent and null read as false.
  Result<bool> optional_flag(std::string_view key) const;
  Result<ExtractTextCommand> extract_text_command(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // The value under key, or null when the key is missing or the arguments are not an object.
  const OrderedJson* find(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view explanation) const;
  std::unexpected<std::string> missing(std::string_view key) const;

  std::string_view command_;
  const OrderedJson& args_;
};

}  // namespace quorin
