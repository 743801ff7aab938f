#pragma once
// Decoding single images into a surface plus metadata, and encoding a flat composite.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/codecs/format.hpp"
#include "tintwerk/raster/pixel_format.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::codecs {

struct DecodeLimits {
  std::uint32_t maxWidth = 262144;
  std::uint32_t maxHeight = 262144;
  std::uint64_t maxSingleAllocation = 1073741824ull;
  std::uint64_t maxTotalAllocation = 1073741824ull;
};

struct PaletteEntry {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A JPEG marker segment kept with the document: marker (0xE0..0xEF) and its payload.
struct JpegSegment {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const JpegSegment&, const JpegSegment&) = default;
};

// H.273 colour description (nclx) carried instead of an ICC profile.
struct Cicp {
  int primaries = 2, transfer = 2, matrix = 2;
  bool fullRange = true;
};

// The profile that H.273 code points name: sRGB/BT.709, Display P3 or BT.2020 primaries with the
// sRGB curve, the BT.709 curve, gamma 2.2, gamma 2.8 or linear transfer. Combinations that are
// built-in profiles (sRGB, Display P3, Rec. 2020, linear sRGB) give those; the others a profile
// of the same construction.
struct CicpProfile {
  std::string description;        // "Display P3", "Display P3 (gamma 2.2)"
  std::vector<std::uint8_t> icc;  // a matrix/parametric-curve display profile
  bool isSrgb = false;            // the working default: no profile needs attaching
};
// Fails with "the HDR colour primaries (H.273 code N) ..." for primaries without a built-in profile.
Expected<CicpProfile> profileFromCicp(const Cicp& c);
// The code points whose built-in profile is byte for byte `icc` (none for other profiles).
std::optional<Cicp> cicpOfBuiltInProfile(std::span<const std::uint8_t> icc);

struct SourceSettings {
  std::optional<int> jpegQuality;    // 1..100, estimated from the tables
  std::optional<bool> webpLossless;  // lossy files remember quality 75
  std::optional<int> webpQuality;
};

struct DecodedImage {
  ImageFormat format = ImageFormat::Png;
  std::int32_t width = 0, height = 0;
  // Mode, depth and alpha of the "Background" layer. Indexed images store each pixel's
  // palette colour (three channels) and keep the table in `palette`.
  raster::PixelFormat pixelFormat{};
  raster::Surface pixels;  // document coordinates, covering 0,0 .. width,height
  std::vector<PaletteEntry> palette;
  std::optional<int> transparentIndex;
  // A Targa alpha of attribute type 3: the colour stays opaque and this becomes "Alpha 1".
  std::optional<raster::Surface> extraAlpha;

  std::vector<std::uint8_t> icc;
  std::optional<Cicp> cicp;
  std::vector<std::uint8_t> exif;
  std::string xmp;
  std::vector<JpegSegment> jpegSegments;   // JFIF, Exif, XMP, Photoshop 3.0, Adobe
  std::vector<std::pair<std::string, std::string>> text;  // key, value
  std::optional<double> resolutionDpi;
  SourceSettings source;
  std::vector<std::string> warnings;
};

// Decodes by content; the file name only names nothing here (sniffing wins over extensions).
Expected<DecodedImage> decodeImage(std::span<const std::uint8_t> bytes,
                                   const DecodeLimits& limits = {});
// Decodes as the given format (file.openAs).
Expected<DecodedImage> decodeImageAs(ImageFormat f, std::span<const std::uint8_t> bytes,
                                     const DecodeLimits& limits = {});

// A flattened image to write: straight-alpha RGBA floats, 4 per pixel, rows top-down (the
// layout of compose::CompositeBuffer).
struct FlatImage {
  std::int32_t width = 0, height = 0;
  std::span<const float> rgba;
  raster::ColorMode mode = raster::ColorMode::Rgb;  // Grayscale writes one grey channel
  raster::SampleType depth = raster::SampleType::U8;
  bool hasAlpha = true;             // false: alpha is ignored (treated as opaque)
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> exif;
  std::string xmp;
  std::vector<JpegSegment> jpegSegments;
  std::optional<double> resolutionDpi;
  std::optional<Cicp> cicp;         // written by PNG (cICP) next to or instead of the profile

  static FlatImage of(std::int32_t w, std::int32_t h, std::span<const float> rgba) {
    FlatImage f;
    f.width = w;
    f.height = h;
    f.rgba = rgba;
    return f;
  }
};

enum class MetadataChoice : std::uint8_t { None, Exif, All };
enum class DdsCompression : std::uint8_t { None, Bc1, Bc2, Bc3 };

struct EncodeOptions {
  int quality = 90;                 // JPEG / WebP, 1..100
  bool lossless = false;            // WebP / JPEG XL
  std::optional<int> bitDepth;      // 8, 16 or 32; default: the image's depth where supported
  MetadataChoice metadata = MetadataChoice::All;
  bool embedProfile = true;
  int tgaBits = 0;                  // 0 auto, 24 or 32
  bool tgaRle = true;
  DdsCompression dds = DdsCompression::None;
};

struct EncodedImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;
};

Expected<EncodedImage> encodeImage(ImageFormat f, const FlatImage& image,
                                   const EncodeOptions& options = {});

// Keeps a RGBA buffer alive for a FlatImage built from a surface region.
struct SurfaceImage {
  std::vector<float> rgba;
  FlatImage image;
};
// Straight-alpha RGBA of a surface over 0,0..width,height.
SurfaceImage flatImageFromSurface(const raster::Surface& s, std::int32_t width,
                                  std::int32_t height);

// JPEG quality estimated from quantisation tables (64 entries each, natural order).
int estimateJpegQuality(std::span<const std::uint16_t> luma,
                        std::span<const std::uint16_t> chroma /* empty when absent */);

// Fixed refusal texts shared by the codecs.
inline constexpr const char* kErrUnrecognized = "unrecognized image format";
inline constexpr const char* kErrNoEncoder = "encoding is not available in this build";
inline constexpr const char* kErrNoDecoder = "decoding is not available for this format";
inline constexpr const char* kErrEmptyImage = "cannot encode an empty image";
inline constexpr const char* kErrTooLarge = "image dimensions exceed the decode limits";
inline constexpr const char* kErrNoMemory = "image does not fit in memory";
inline constexpr const char* kErrTruncated = "truncated data";

}  // namespace tintwerk::codecs
