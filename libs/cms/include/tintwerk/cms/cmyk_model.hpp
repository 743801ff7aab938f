#pragma once
// The synthetic press behind the built-in CMYK profile: solid inks and overprints measured in
// CIELAB, a dot-gain and Yule–Nielsen model between them, black as a filter over the coloured
// inks, and separations with medium grey-component replacement under a total ink limit.

#include <array>
#include <cstdint>
#include <vector>

namespace tintwerk::cms {

using Lab = std::array<double, 3>;
using Ink = std::array<double, 4>;  // C, M, Y, K on 0..1

struct InkModel {
  Lab paper{95, 0, -2};
  Lab cyan{55, -37, -50}, magenta{48, 74, -3}, yellow{89, -5, 93};
  Lab cyanMagenta{24, 22, -46}, cyanYellow{50, -65, 27}, magentaYellow{47, 68, 48};
  Lab cmy{23, 0, 0}, black{16, 0, 0};
  double totalInk = 3.0;  // 300 %

  // Absolute CIELAB (D50) of an ink combination printed on the paper.
  Lab print(const Ink& ink) const;
  // The separation of a media-relative colour (paper = L 100, a 0, b 0): medium GCR, at most
  // `totalInk`, colours outside the gamut clipped to the nearest printable one.
  Ink separate(const Lab& relative) const;
  // Relative to the paper (the paper prints as L 100, a 0, b 0).
  Lab printRelative(const Ink& ink) const;
};

const InkModel& coatedPress();

// The profile built from a model: A2B (CMYK → Lab) and B2A (Lab → CMYK) tables for the
// perceptual, relative and saturation intents, the paper as media white.
std::vector<std::uint8_t> buildCmykProfile(const InkModel& m, const char* description);

// CIELAB ↔ XYZ under D50 (Y of white 1).
std::array<double, 3> labToXyz(const Lab& lab);
Lab xyzToLab(const std::array<double, 3>& xyz);

}  // namespace tintwerk::cms
