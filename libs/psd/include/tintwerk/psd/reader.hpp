#pragma once
// Reading PSD and PSB files into a Document.
//
// Kept verbatim for write-back:
// - metadata.psd_resources: one entry per image resource; `key` is the resource signature
//   ("8BIM"), `data` the rest of the record exactly as in the file (2-byte id, padded Pascal
//   name, 4-byte size, data and its pad byte).
// - metadata.psd_global_blocks and each layer's psd_blocks: `key` is the block key, `data`
//   its payload (length and padding excluded). Blocks whose whole content maps onto layer
//   fields (names, ids, locks, labels, fill opacity, channel restrictions, advanced blending
//   flags, section dividers, solid colour) are not kept; all others are, including those that
//   are also mirrored into fields (gradient and pattern fills, adjustments, type, smart
//   objects, effects, vector masks, patterns).
// - A layer whose blend key names no mode keeps the key as a pseudo-block kOriginalBlendKey
//   whose data is the four key bytes; a writer writes those bytes as the layer's blend key
//   and never writes the pseudo-block itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::psd {

inline constexpr const char* kOriginalBlendKey = "(bk)";

// Fatal texts.
inline constexpr const char* kTruncatedHeader = "truncated PSD header";
inline constexpr const char* kNotPsd = "not a PSD file";
inline constexpr const char* kBadVersion = "unsupported PSD version";
inline constexpr const char* kBadChannelCount = "PSD channel count out of range";
inline constexpr const char* kBadSize = "PSD image size out of range";
inline constexpr const char* kBadDepth = "unsupported PSD bit depth";
inline constexpr const char* kBadMode = "unsupported PSD color mode";
inline constexpr const char* kTruncatedFile = "truncated PSD file";
inline constexpr const char* kRgbChannels = "RGB requires three channels";
inline constexpr const char* kFewChannels = "fewer channels than the color mode requires";
inline constexpr const char* kNoMergedImage = "no merged image";
inline constexpr const char* kCancelled = "cancelled";
// Layer data checks.
inline constexpr const char* kTooManyChannels = "too many channels in layer";
inline constexpr const char* kChannelNoData = "channel has no data";
inline constexpr const char* kAlphaSizeMismatch = "alpha channel size mismatch";
inline constexpr const char* kGroupInfoOdd = "layer group info has odd length";
inline constexpr const char* kLayerBounds = "layer bounds out of range";
inline constexpr const char* kLayerSectionTruncated = "layer section is truncated";
// Warnings.
inline constexpr const char* kWarnUnknownBlend = "an unknown blend mode (imported as Normal)";
inline constexpr const char* kWarnDuotone = "duotone inks are not interpreted (shown as grayscale)";
inline constexpr const char* kWarnModeData = "color mode data is not preserved";
inline constexpr const char* kWarnResources = "the PSD image resources could not be read: ";
inline constexpr const char* kWarnMergedFailed =
    "merged image could not be decoded; opened the available layers instead: ";
inline constexpr const char* kWarnExtraChannels =
    "extra alpha/spot channels in the merged image could not be recovered";
inline constexpr const char* kWarnMultichannel = "Multichannel documents have no layers: ";

struct ReadOptions {
  // Damaged layer data normally fails the read with the check's message; with this set the
  // merged image is opened instead (the caller asks the user first).
  bool open_damaged = false;
  // Keep the file's own pixels of type, shape and smart-object layers as their cached
  // rendering. Off by default: those layers render as layers without a cache.
  bool cache_unrendered_layers = false;
  // Decode the merged image even when the document has layers.
  bool keep_merged = true;
};

// Progress 0..1; returning false cancels the read ("cancelled").
using ProgressFn = std::function<bool(float)>;

struct ImportResult {
  doc::Document document;
  std::vector<std::string> warnings;
  // Whether the layers came from the file's layer records (false: the document was built from
  // the merged image).
  bool has_layer_data = false;
  // The file's merged (composite) image in the document's layer format, with alpha when the
  // file stores the composite's transparency. Colour is as stored: where the composite is
  // transparent it is matted with white.
  std::optional<raster::Surface> merged;
  bool merged_has_alpha = false;
  // False when the file says its merged image is a placeholder rather than the composite of
  // its layers (version information resource, saved without maximum compatibility).
  bool merged_is_composite = true;
  // Set when damaged layer data was skipped (ReadOptions::open_damaged).
  std::optional<std::string> damaged_layers;
};

// Whether an error text of readPsd() means damaged layer data (the case a caller may retry
// with open_damaged after asking the user).
bool isLayerDataError(std::string_view error);

Expected<ImportResult> readPsd(std::span<const std::uint8_t> bytes, const ReadOptions& options = {},
                               const ProgressFn& progress = {});

}  // namespace tintwerk::psd
