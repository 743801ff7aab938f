#pragma once
// Writing a Document as a PSD or PSB file. The whole file is built in memory; nothing is
// written anywhere by this code (callers write the bytes atomically).
//
// What goes back verbatim: every image resource kept in metadata.psd_resources whose id this
// writer does not produce from document fields, every global block of
// metadata.psd_global_blocks, and each layer's psd_blocks (effects, type, fills, adjustments,
// vector data, smart objects) except those the writer regenerates because the document
// changed them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::psd {

// Fatal texts.
inline constexpr const char* kSectionTooLarge = "section too large for 32-bit length (use PSB)";
inline constexpr const char* kTooManyLayers = "more than 32767 layers";
inline constexpr const char* kTooLargeForPsb = "document exceeds 300000 px, the largest PSB";
inline constexpr const char* kEmptyDocument = "the document has no pixels to write";
inline constexpr const char* kWriteCancelled = "cancelled";
// Warnings.
inline constexpr const char* kWarnWidePsb = "document exceeds 30000 px; written as PSB";
inline constexpr const char* kWarnLargePsb = "encoded size exceeds 2 GB; written as PSB";
inline constexpr const char* kWarnChannelLimit = "only 56 channels fit in PSD; the rest were dropped";
inline constexpr const char* kWarnQuickMaskDropped =
    "Quick Mask was dropped because the PSD channel limit was reached";
inline constexpr const char* kWarnMultichannel32 =
    "32-bit Multichannel written as 16 bits/channel (32-bit Multichannel isn't supported)";
inline constexpr const char* kWarnMultichannelLayers = "Multichannel documents have no layers: the layers were not written";
inline constexpr const char* kWarnFreeText = "free-form text metadata is not supported by PSD/PSB; it will be dropped";

// Composite pixels of the rows [y0, y1) of the canvas in the document's mode: per pixel the
// colour channels and then alpha, 0..1 (CMYK as ink amounts, Lab as L/100, a and b offset by
// 0.5 as the document stores them). `out` holds width*(y1-y0)*(channels+1) floats.
using CompositeRowsFn = std::function<Status(std::uint32_t y0, std::uint32_t y1, float* out)>;

// The pixels of a layer that the document holds no surface for (a text, shape or smart layer
// without its cached rendering, a fill without its cache), in the layer format of the
// document; nothing when there is no rendering.
using LayerPixelsFn = std::function<std::optional<raster::Surface>(const doc::Layer&)>;

struct WriteOptions {
  // Ask for PSB even when PSD would do.
  bool psb = false;
  // Without this a document that needs PSB lengths fails with kSectionTooLarge instead of
  // switching to PSB.
  bool allow_psb_switch = true;
  CompositeRowsFn composite;
  LayerPixelsFn layer_pixels;
  // Progress 0..1; returning false cancels ("cancelled").
  std::function<bool(float)> progress;
  // Largest PSD file (bytes) before PSB lengths are needed; lowered by tests.
  std::uint64_t psd_limit = (std::uint64_t(1) << 31) - 1;
};

struct WriteResult {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;
  bool psb = false;
};

Expected<WriteResult> writePsd(const doc::Document& d, const WriteOptions& options = {});

// PackBits with the per-row limits of PSD channel data: appends the encoding of n bytes to out.
void packBits(const std::uint8_t* src, std::size_t n, std::vector<std::uint8_t>& out);

// The blend key written for a mode that has no key of its own, and the mode it stands for.
color::BlendMode psdFallbackBlendMode(color::BlendMode m);

}  // namespace tintwerk::psd
