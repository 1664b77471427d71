/*
 * Parses semantic version text in three steps: it splits off build metadata after the first "+",
 * then a pre-release after the first "-" of what remains, then splits the rest into exactly three
 * numbers. Every refusal gives the same message, naming the whole input. compare_precedence works
 * on the parsed fields alone and ignores build metadata.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace quorin::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses leading zeros such as "01" but accepts a lone "0". from_chars reports an error for
// values beyond unsigned long long, so "99999999999999999999" is refused rather than wrapped.
Result<unsigned long long> parse_number(std::string_view text, std::string_view whole) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return fail("\"{}\" is not a semantic version", whole);
  }
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("\"{}\" is not a semantic version", whole);
  }
  return value;
}

// Always returns at least one part and keeps empty parts: "a..b" gives "a", "", "b", and "" gives
// one empty part. This lets callers refuse empty identifiers.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (size_t i = 0; i < pre_release.size(); ++i) {
    out += (i == 0 ? "-" : ".");
    out += pre_release[i];
  }
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto invalid = [&] { return fail("\"{}\" is not a semantic version", text); };
  std::string_view rest = text;
  SemanticVersion version;
  // Build metadata is split off first, so a "-" inside it, as in "1.0.0+x-y", does not start a
  // pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view part : split(build, '.')) {
      if (!is_identifier(part)) return invalid();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // find takes the first dash, so in "1.0.0-x-y" the pre-release is the single identifier "x-y";
  // hyphens are allowed inside identifiers.
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      // A numeric pre-release identifier may not have a leading zero, so "01" fails while "0" and
      // "0a" pass.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0')) {
        return invalid();
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3) return invalid();
  auto major = parse_number(numbers[0], text);
  auto minor = parse_number(numbers[1], text);
  auto patch = parse_number(numbers[2], text);
  // All three numbers are parsed before the check, and any failure gives the same message as
  // invalid().
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release is above every one of its pre-releases.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = is_digits(x);
    const bool y_numeric = is_digits(y);
    if (x_numeric && y_numeric) {
      // No leading zeros, so the longer one is the larger number.
      if (auto order = x.size() <=> y.size(); order != 0) return order;
      // Equal lengths mean digit-by-digit order matches numeric order. So "12" against "11" is
      // decided here, while "11" against "2" was decided by length above.
      if (auto order = x <=> y; order != 0) return order;
    } else if (x_numeric != y_numeric) {
      // A numeric identifier ranks below an alphanumeric one, whichever side it is on.
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = x <=> y; order != 0) {
      return order;
    }
  }
  // When every shared identifier is equal, the longer list is higher, so "alpha" < "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quorin::updater
