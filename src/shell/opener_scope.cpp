#include "shell/opener_scope.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorin {

Status check_openable_url(std::string_view url) {
  // The patterns end in "*", which matches anything (also nothing) after the prefix.
  static constexpr std::array<std::string_view, 4> kAllowedPrefixes = {"mailto:", "tel:",
                                                                       "http://", "https://"};
  // URL schemes are case-insensitive: "HTTPS://x" is the same address as "https://x".
  const auto same_letter = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  };
  for (const std::string_view prefix : kAllowedPrefixes) {
    if (url.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), url.begin(), [&](char p, char u) {
          return same_letter(u, p);
        })) {
      return {};
    }
  }
  return fail("Not allowed to open url {}.", url);
}

}  // namespace quorin
