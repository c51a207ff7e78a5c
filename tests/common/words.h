// Word sequences of extracted text, and how alike two of them are, for tests that compare what a
// reader sees of two documents.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace qmtest {

// The blank-separated words of the text, in order.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// 2·LCS / (|a| + |b|) over the two word sequences: 1 for the same words in the same order.
inline double word_sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1;
  std::vector<size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) next[j + 1] = a[i] == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
    std::swap(row, next);
  }
  return 2.0 * static_cast<double>(row[b.size()]) / static_cast<double>(a.size() + b.size());
}

}  // namespace qmtest
