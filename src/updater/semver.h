#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorin::updater {

struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::string build;                     // after "+"; plays no part in precedence

  std::string to_string() const;
};

// Accepts exactly MAJOR.MINOR.PATCH[-PRE][+BUILD] without leading zeros in numbers; a leading
// "v" is not part of a semantic version and is refused.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a version with a pre-release is lower than the same version
// without one, pre-release identifiers compared one by one (numeric ones as numbers and below
// alphanumeric ones, a shorter list lower when all before are equal). Build metadata is ignored,
// so 1.0.0+a and 1.0.0+b are equal.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quorin::updater
