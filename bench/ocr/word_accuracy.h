#pragma once
// Word accuracy of recognised text against the rendered words.

#include <string>
#include <string_view>
#include <vector>

namespace quorin::bench {

struct WordScore {
  long long expected = 0;    // words rendered
  long long recognised = 0;  // words in the output
  long long matched = 0;     // rendered words found, each output word used at most once
  double accuracy() const { return expected > 0 ? double(matched) / double(expected) : 1.0; }
  WordScore& operator+=(const WordScore& other) {
    expected += other.expected;
    recognised += other.recognised;
    matched += other.matched;
    return *this;
  }
};

// Exact, case-sensitive word matching as multisets, so line order does not matter.
WordScore score_words(const std::vector<std::string>& expected, std::string_view output);

}  // namespace quorin::bench
