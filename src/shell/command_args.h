#pragma once
// Reading the JSON arguments of one command call, by argument kind, in the wording of the
// command's area. Every reader answers on failure
// "invalid args `{key}` for command `{command}`: {explanation}"; the areas differ in the
// explanation and in what a null value is:
//   back end  "command {command} missing required key {key}", "invalid type: integer `5`,
//             expected a string", ...; null is a value (of the wrong type for a required key)
//   shell     "missing required key", "expected a string", ...; null counts as missing, and the
//             command is named without "plugin:" ("menu|new")

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

struct ArgsWording {
  enum class Explain {
    kValueAndType,  // what was found and what was expected
    kExpectedKind,  // what was expected
  };
  Explain explain;
  bool null_is_missing;
  std::string_view unnamed_prefix;  // left out of the command's name in messages
};

inline constexpr ArgsWording kBackEndWording{ArgsWording::Explain::kValueAndType, false, ""};
inline constexpr ArgsWording kShellWording{ArgsWording::Explain::kExpectedKind, true, "plugin:"};

// The whole numbers from 0 to 4294967295, by what they stand for.
enum class CountKind { kCount, kResourceId, kPosition };

// The back end's explanation of a value of another type: "invalid type: integer `5`, expected
// {expected}".
std::string invalid_type(const OrderedJson& value, std::string_view expected);

// A JSON whole number from 0, or nothing.
std::optional<uint64_t> whole_number(const OrderedJson& value);

class CommandArgs {
 public:
  // Arguments that are not a JSON object carry no keys: every key reads as missing.
  CommandArgs(std::string_view command, const OrderedJson& args,
              const ArgsWording& wording = kBackEndWording);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<uint32_t>> optional_count(std::string_view key,
                                                 CountKind kind = CountKind::kCount) const;
  Result<uint32_t> count(std::string_view key, CountKind kind = CountKind::kCount) const;
  Result<uint32_t> rid(std::string_view key = "rid") const {
    return count(key, CountKind::kResourceId);
  }
  Result<std::optional<uint32_t>> optional_rid(std::string_view key) const {
    return optional_count(key, CountKind::kResourceId);
  }
  Result<uint32_t> position(std::string_view key) const { return count(key, CountKind::kPosition); }
  // Any JSON number (a coordinate).
  Result<double> number(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::optional<bool>> given_flag(std::string_view key) const;
  // Absent and null read as false.
  Result<bool> optional_flag(std::string_view key) const;

  // A required value of a kind of the caller's, read by `read` (which explains a failure).
  template <class T>
  Result<T> value(std::string_view key, Result<T> (*read)(const OrderedJson&)) const {
    const OrderedJson* found = find(key);
    if (found == nullptr) return missing(key);
    auto read_value = read(*found);
    if (!read_value) return invalid(key, read_value.error());
    return read_value;
  }

  // The reader of a value inside the arguments, found at `path` ("target", "filters[0]"): its
  // keys are named by their whole path in messages ("target.label"); a value that is not an
  // object carries no keys.
  CommandArgs within(std::string path, const OrderedJson& value) const;

  // The value under key, or null when the key is missing (or null, where null counts as
  // missing) or the arguments are not an object.
  const OrderedJson* find(std::string_view key) const;
  std::unexpected<std::string> invalid(std::string_view key, std::string_view explanation) const;
  std::unexpected<std::string> missing(std::string_view key) const;

  std::string_view command() const { return command_; }
  const OrderedJson& json() const { return args_; }
  const ArgsWording& wording() const { return wording_; }

 private:
  std::string named(std::string_view key) const;

  std::string_view command_;
  const OrderedJson& args_;
  const ArgsWording& wording_;
  std::string path_;  // of a reader `within`: where its object lies, "" for the arguments
};

}  // namespace quorin
