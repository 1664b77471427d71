#pragma once
// Internal: reading the JSON arguments of one menu or tray command. Every reader answers
// "invalid args `{key}` for command `{area}|{name}`: {explanation}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

// A JSON whole number from 0, or nothing.
std::optional<uint64_t> whole_number(const OrderedJson& value);

class ShellArgs {
 public:
  ShellArgs(std::string_view command, const OrderedJson& args) : command_(command), args_(args) {}

  // The value under the key, or nullptr when missing (a null value counts as missing).
  const OrderedJson* find(std::string_view key) const;
  Result<uint32_t> rid(std::string_view key = "rid") const;
  Result<std::optional<uint32_t>> optional_rid(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  Result<uint32_t> position(std::string_view key) const;

  std::unexpected<std::string> invalid(std::string_view key, std::string_view explanation) const;
  std::string_view command() const { return command_; }

 private:
  std::string_view command_;
  const OrderedJson& args_;
};

}  // namespace quorin
