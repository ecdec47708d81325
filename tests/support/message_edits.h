#pragma once

#include <algorithm>
#include <string>
#include <vector>

// Least number of edits (insertions, deletions, substitutions) that turn
// `sent` into some stretch of `received`: what the receiver prints before and
// after the message costs nothing. sent.size() when nothing of it came
// through.
inline int MessageEdits(const std::string& sent, const std::string& received) {
  const std::size_t m = received.size();
  std::vector<int> previous(m + 1, 0);
  std::vector<int> current(m + 1, 0);
  for (std::size_t i = 1; i <= sent.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= m; ++j) {
      const int substitute = previous[j - 1] + (sent[i - 1] == received[j - 1] ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return *std::min_element(previous.begin(), previous.end());
}
