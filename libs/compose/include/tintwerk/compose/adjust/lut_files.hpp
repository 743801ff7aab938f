#pragma once
// Colour lookup files: .cube, .3dl and .look.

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

// Reads a lookup file. The kind comes from the name (".3dl", ".look", any case), else a text
// starting with "<" is LOOK and anything else CUBE. Failures are one line of text.
Expected<LookupTable> readLookupFile(std::string_view fileName, std::string_view bytes);

}  // namespace tintwerk::compose::adjust
