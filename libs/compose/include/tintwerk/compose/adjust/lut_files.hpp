#pragma once
// Colour lookup files: .cube, .3dl and .look.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::compose::adjust {

struct LookupTable {
  std::string title;
  std::string format;         // "cube", "3dl", "look"
  int size = 0;               // cube grid size n (n³ RGB triples, red fastest); 0 for 1D
  std::vector<float> values;  // 3·n³ values, or 3·m for a one-dimensional table
  int size1d = 0;
  float domainMin[3] = {0, 0, 0}, domainMax[3] = {1, 1, 1};
};

// Largest cube every reader and the table builder accept (points a side; 256³ RGB triples are
// 192 MiB of floats), and the longest one-dimensional table.
inline constexpr std::int64_t kMaxLookupGrid = 256;
inline constexpr std::int64_t kMaxLookup1D = 65536;

// Reads a lookup file. The kind comes from the name (".3dl", ".look", any case); a ".cube"
// name or one without an extension is LOOK when the text starts with "<" and CUBE otherwise;
// any other extension is refused. Failures are one line of text.
Expected<LookupTable> readLookupFile(std::string_view fileName, std::string_view bytes);

}  // namespace tintwerk::compose::adjust
