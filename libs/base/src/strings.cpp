/*
 * Small string helpers: printf-style formatting into std::string, joining, {key} substitution,
 * edit distance, and number text that reads back as the same double.
 */
#include "tintwerk/base/strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tintwerk {

// Makes two passes: it measures with a null buffer, then writes into the resized string. size + 1
// counts the terminator that std::string already has room for. ap is copied because the first pass
// uses it up. A negative or zero length gives an empty string.
std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// An unmatched '{' or an unknown key copies the brace and goes on, so "{unknown} stays" is
// unchanged. With duplicate keys, the first pair wins.
std::string fillPlaceholders(std::string_view text,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view key = text.substr(i + 1, close - i - 1);
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const auto& kv) { return kv.first == key; });
        if (it != values.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// Levenshtein distance over two rolling rows, so memory is O(len(b)). "kitten" to "sitting" gives
// 3.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string formatNumber(double v) {
  // Integers below 1e15 print with no decimals, e.g. 3 gives "3".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    return strprintf("%.0f", v);
  }
  // Tries the shortest precision that parses back equal; 0.1 already matches at 6 digits, giving
  // "0.1". NaN never compares equal, so it falls through to 17 digits.
  for (int prec = 6; prec <= 17; ++prec) {
    std::string s = strprintf("%.*g", prec, v);
    if (std::strtod(s.c_str(), nullptr) == v) return s;
  }
  return strprintf("%.17g", v);
}

}  // namespace tintwerk
