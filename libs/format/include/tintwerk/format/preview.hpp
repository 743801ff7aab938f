#pragma once
// Bundle previews: the composite scaled to fit 256 x 256 (thumbnail) and 1024 x 1024, as PNG.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"
#include "tintwerk/format/inkl.hpp"

namespace tintwerk::format {

inline constexpr int kThumbnailFit = 256;
inline constexpr int kCompositeFit = 1024;

// Size of a w x h image scaled down (never up) to fit within fit x fit; at least 1 x 1.
std::pair<std::uint32_t, std::uint32_t> fitSize(std::uint32_t w, std::uint32_t h, int fit);

// 8-bit RGBA (straight alpha), row-major, to PNG bytes.
Expected<std::vector<std::uint8_t>> encodePngRgba8(const std::uint8_t* rgba, std::uint32_t w,
                                                   std::uint32_t h);

// Whether this build can render previews (it needs the compositor).
bool previewRenderingAvailable();

// Canvases up to this area are rendered whole for the previews (box-filtered, exact); larger
// ones are sampled from decimated layers, or rendered whole only up to the second limit.
inline constexpr std::uint64_t kExactPreviewPixels = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kMaxFullPreviewPixels = std::uint64_t(256) << 20;

// Renders both previews from the composite in bands; an absent member could not be rendered
// (or the cancel flag was set). Progress is reported at 15% (thumbnail) and 40% (composite).
Previews renderPreviews(const doc::Document& d, const std::function<void(float)>& progress = {},
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace tintwerk::format
