#pragma once
// Colour modes, sample types and the pixel layout of a surface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tintwerk::raster {

// Numeric value = position; stored in files.
enum class ColorMode : std::uint8_t {
  Bitmap = 0,
  Grayscale,
  Indexed,
  Rgb,
  Cmyk,
  Lab,
  Multichannel,
  Duotone
};

enum class SampleType : std::uint8_t { U8 = 0, U16 = 1, F32 = 2 };

std::string_view colorModeName(ColorMode m);           // "Rgb"
std::optional<ColorMode> colorModeFromName(std::string_view s);
std::string_view sampleTypeName(SampleType s);         // "U8"
std::optional<SampleType> sampleTypeFromName(std::string_view s);

constexpr int colorChannels(ColorMode m) {
  switch (m) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return 1;
    case ColorMode::Cmyk:
      return 4;
    default:
      return 3;
  }
}

constexpr int bytesPerSample(SampleType s) {
  return s == SampleType::U8 ? 1 : s == SampleType::U16 ? 2 : 4;
}

struct PixelFormat {
  ColorMode mode = ColorMode::Rgb;
  SampleType sample = SampleType::U8;
  bool alpha = true;

  constexpr int colorChannels() const { return raster::colorChannels(mode); }
  constexpr int channels() const { return colorChannels() + (alpha ? 1 : 0); }
  constexpr int bytesPerSample() const { return raster::bytesPerSample(sample); }
  constexpr int bytesPerPixel() const { return channels() * bytesPerSample(); }

  friend constexpr bool operator==(const PixelFormat&, const PixelFormat&) = default;

  // One-channel 8-bit plane: masks, selections, extra channels.
  static constexpr PixelFormat mask8() { return {ColorMode::Grayscale, SampleType::U8, false}; }
};

// Largest pixel: CMYK + alpha in F32.
inline constexpr int kMaxBytesPerPixel = 5 * 4;
inline constexpr int kMaxChannels = 5;

}  // namespace tintwerk::raster
