#pragma once
// Small text helpers shared by the libraries.

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk {

// printf-style formatting into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Joins parts with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Replaces every "{name}" in text with the matching value.
std::string fillPlaceholders(std::string_view text,
                             const std::vector<std::pair<std::string, std::string>>& values);

// Levenshtein edit distance (bytes).
std::size_t editDistance(std::string_view a, std::string_view b);

// Shortest round-trip text of a double ("0.5", "1", "1e-07").
std::string formatNumber(double v);

}  // namespace tintwerk
