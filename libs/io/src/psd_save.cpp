// PSD and PSB saving: the writer gets the document's composite and the renderings of layers
// the document keeps no pixels for from the compositor.

#include <algorithm>
#include <cstring>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/native.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::io {

// Fills writer options with callbacks that produce pixels on demand. composite renders rows
// y0..y1. layer_pixels renders a layer over the whole canvas in the document's layer format.
// progress scales the writer's 0..1 down to 0..0.95 and reports cancellation. writePsd does the
// encoding.
Expected<psd::WriteResult> encodePsd(const doc::Document& d, bool psb, const WriteControl& control) {
  using raster::ColorMode;
  using raster::PixelFormat;
  using raster::Rect;
  psd::WriteOptions o;
  o.psb = psb;
  const auto w = static_cast<std::int32_t>(d.size.width);
  const int cc = raster::colorChannels(d.mode);
  // out receives w * (y1 - y0) pixels. CMYK comes as five channels from the CMYK renderer, Lab
  // from its own renderer and RGB as copied RGBA. Other modes are converted per pixel into cc + 1
  // floats; for example, grey with cc 1 gets 2 floats.
  o.composite = [&d, w, cc](std::uint32_t y0, std::uint32_t y1, float* out) -> Status {
    const Rect r{0, static_cast<std::int32_t>(y0), w, static_cast<std::int32_t>(y1)};
    const std::size_t n = std::size_t(w) * (y1 - y0);
    if (d.mode == ColorMode::Cmyk) {
      raster::Surface s = compose::renderCmyk(d, r, false);
      if (s.format().channels() != 5) return unexpected(std::string("the CMYK composite could not be made"));
      std::vector<float> v = s.readRegion(r);
      std::copy(v.begin(), v.end(), out);
      return {};
    }
    if (d.mode == ColorMode::Lab) {
      compose::CompositeBuffer b = compose::renderNativeLab(d, r);
      if (b.rgba.size() != n * 4) return unexpected(std::string("the Lab composite could not be made"));
      std::copy(b.rgba.begin(), b.rgba.end(), out);
      return {};
    }
    compose::CompositeBuffer b = compose::renderRegion(d, r);
    if (b.rgba.size() != n * 4) return unexpected(std::string("the canvas is too large to flatten in one piece"));
    if (cc == 3) {
      std::copy(b.rgba.begin(), b.rgba.end(), out);
      return {};
    }
    const PixelFormat fmt{d.mode, raster::SampleType::F32, true};
    for (std::size_t i = 0; i < n; ++i) raster::fromRgb(fmt, &b.rgba[i * 4], b.rgba[i * 4 + 3], out + i * std::size_t(cc + 1));
    return {};
  };
  // Yields nothing when the compositor returns no pixels for the layer or the surface refuses the
  // canvas region.
  o.layer_pixels = [&d](const doc::Layer& l) -> std::optional<raster::Surface> {
    const Rect canvas = d.canvas();
    compose::CompositeBuffer b = compose::layerContent(d, l, canvas);
    if (b.rgba.empty()) return std::nullopt;
    const PixelFormat fmt = d.layerFormat(true);
    const int ch = fmt.channels();
    std::vector<float> px(b.rgba.size() / 4 * std::size_t(ch));
    for (std::size_t i = 0; i < b.rgba.size() / 4; ++i) raster::fromRgb(fmt, &b.rgba[i * 4], b.rgba[i * 4 + 3], &px[i * std::size_t(ch)]);
    raster::Surface s(fmt);
    if (!s.writeRegion(canvas, px).ok()) return std::nullopt;
    return s;
  };
  // Stops at 0.95, leaving the last step of progress to the caller's write.
  o.progress = [&control](float p) {
    if (control.progress) control.progress(0.95f * p);
    return !(control.cancel && control.cancel->load(std::memory_order_relaxed));
  };
  return psd::writePsd(d, o);
}

}  // namespace tintwerk::io
