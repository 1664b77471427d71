/*
 * Output words, split on whitespace, are counted into a multiset, and each expected word uses up
 * one matching count; expected "the the" against output "the" matches 1 of 2.
 */
#include "word_accuracy.h"

#include <map>
#include <sstream>

namespace quorin::bench {

WordScore score_words(const std::vector<std::string>& expected, std::string_view output) {
  std::map<std::string, long long> available;
  WordScore score;
  std::istringstream stream{std::string(output)};
  for (std::string word; stream >> word;) {
    ++available[word];
    ++score.recognised;
  }
  for (const std::string& word : expected) {
    ++score.expected;
    auto it = available.find(word);
    if (it != available.end() && it->second > 0) {
      --it->second;
      ++score.matched;
    }
  }
  return score;
}

}  // namespace quorin::bench
