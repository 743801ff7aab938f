/*
 * Converts the ColorMode and SampleType enumerations to and from their display names. Each
 * direction uses a fixed table indexed by the enumerator's integer value, so the table order must
 * match the enumerator order.
 */
#include "tintwerk/raster/pixel_format.hpp"

#include <array>

namespace tintwerk::raster {

namespace {
constexpr std::array<std::string_view, 8> kModeNames = {
    "Bitmap", "Grayscale", "Indexed", "Rgb", "Cmyk", "Lab", "Multichannel", "Duotone"};
constexpr std::array<std::string_view, 3> kSampleNames = {"U8", "U16", "F32"};
}  // namespace

std::string_view colorModeName(ColorMode m) { return kModeNames[static_cast<int>(m)]; }

// Linear search with exact, case-sensitive comparison. A name that is not in the table gives
// nullopt rather than a default mode.
std::optional<ColorMode> colorModeFromName(std::string_view s) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == s) return static_cast<ColorMode>(i);
  return std::nullopt;
}

std::string_view sampleTypeName(SampleType s) { return kSampleNames[static_cast<int>(s)]; }

// Same search as colorModeFromName, over the three sample type names.
std::optional<SampleType> sampleTypeFromName(std::string_view s) {
  for (std::size_t i = 0; i < kSampleNames.size(); ++i)
    if (kSampleNames[i] == s) return static_cast<SampleType>(i);
  return std::nullopt;
}

}  // namespace tintwerk::raster
