// Compositing a finished stroke buffer onto a surface.

#include <algorithm>
#include <cmath>

#include "tintwerk/color/composite.hpp"
#include "tintwerk/paint/stroke.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::paint {

// For each stroke tile, clipped to o.only, that has some positive coverage: the target region is
// read, each covered pixel is blended, and the region is written back. The union of the regions
// written is returned.
Rect compositeStroke(const StrokeBuffer& buffer, raster::Surface& target, const CompositeOptions& o) {
  const raster::PixelFormat fmt = target.format();
  const int ch = fmt.channels();
  const int cc = fmt.colorChannels();
  const bool hasAlpha = fmt.alpha;
  // Alpha is reduced only when the format has alpha and it is not locked.
  const bool eraseAlpha = o.erase && hasAlpha && !o.lockTransparency;
  // Erasing where alpha can't change paints the background colour.
  const Rgb paint = o.erase ? o.background : o.color;
  const bool rgbLike = cc == 3 || cc == 1;
  // Formats that are neither grey nor RGB, and every erase, use plain source-over whatever the
  // mode.
  const bool normal = o.mode == color::BlendMode::Normal || o.mode == color::BlendMode::PassThrough ||
                      !rgbLike || o.erase;
  color::BlendParams bp;
  bp.mode = o.mode;
  bp.variant = color::BlendVariant::Paint;
  bp.limit = o.limit;

  Rect changed;
  std::vector<float> px, sel, cols;
  buffer.forEachTile([&](std::int32_t tx, std::int32_t ty, const StrokeBuffer::Tile& t) {
    Rect r = Rect::xywh(tx * StrokeBuffer::kSize, ty * StrokeBuffer::kSize, StrokeBuffer::kSize,
                        StrokeBuffer::kSize);
    if (!o.only.empty()) r = r.intersect(o.only);
    if (r.empty()) return;
    bool any = false;
    // Coverage is checked before any pixels are read, so tiles with no positive coverage are
    // neither written nor counted in the result.
    for (std::int32_t y = r.y0; y < r.y1 && !any; ++y)
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        if (t.cov[(y - ty * StrokeBuffer::kSize) * StrokeBuffer::kSize + (x - tx * StrokeBuffer::kSize)] > 0.f) {
          any = true;
          break;
        }
    if (!any) return;
    px.resize(static_cast<std::size_t>(r.area()) * ch);
    target.readRegion(r, px.data());
    if (o.selection) {
      sel.resize(static_cast<std::size_t>(r.area()));
      o.selection->readRegion(r, sel.data());
    }
    const int w = static_cast<int>(r.width());
    float paintPx[raster::kMaxChannels];
    const float prgb[3] = {paint.r, paint.g, paint.b};
    raster::fromRgb(fmt, prgb, 1.f, paintPx);
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        const int li = (y - ty * StrokeBuffer::kSize) * StrokeBuffer::kSize + (x - tx * StrokeBuffer::kSize);
        const float c = t.cov[li];
        if (c <= 0.f) continue;
        const std::size_t pi = static_cast<std::size_t>((y - r.y0) * w + (x - r.x0));
        // Strength is coverage × opacity × selection, capped at 1. The !(a > 0) test also skips
        // NaN.
        float a = c * o.opacity;
        if (o.selection) a *= sel[pi];
        if (!(a > 0.f)) continue;
        a = std::min(a, 1.f);
        float* d = &px[pi * ch];
        float src[raster::kMaxChannels];
        Rgb pc = paint;
        // Per-pixel colour from the buffer replaces the paint colour, except when erasing.
        if (t.color && !o.erase) {
          pc = {t.color[li], t.color[StrokeBuffer::kPixels + li], t.color[2 * StrokeBuffer::kPixels + li]};
          const float rgb[3] = {pc.r, pc.g, pc.b};
          raster::fromRgb(fmt, rgb, 1.f, src);
        } else {
          std::copy(paintPx, paintPx + ch, src);
        }
        if (eraseAlpha) {
          // Erasing scales alpha alone: a = 0.25 on alpha 0.8 leaves 0.6.
          d[cc] *= 1.f - a;
          continue;
        }
        const float oldA = hasAlpha ? d[cc] : 1.f;
        // A pixel with locked transparency, or a format without alpha, acts as an opaque backdrop.
        const float ab = (hasAlpha && !o.lockTransparency) ? oldA : 1.f;
        if (o.behind && hasAlpha && !o.lockTransparency) {
          // Paint goes under the existing pixel: with ab = 0.5 and a = 1, ao = 1 and the colour is
          // half old, half new.
          const float ao = ab + a * (1.f - ab);
          for (int k = 0; k < cc; ++k) d[k] = ao > 0.f ? (a * (1.f - ab) * src[k] + ab * d[k]) / ao : 0.f;
          d[cc] = ao;
          continue;
        }
        if (o.behind) continue;  // nothing lies beneath an opaque or locked pixel
        if (normal) {
          // Source-over: a = 0.5 over ab = 0 gives ao = 0.5 and the source colour.
          const float ao = a + ab * (1.f - a);
          for (int k = 0; k < cc; ++k) d[k] = ao > 0.f ? (ab * (1.f - a) * d[k] + a * src[k]) / ao : 0.f;
          if (hasAlpha) d[cc] = o.lockTransparency ? oldA : ao;
          continue;
        }
        // Grey backdrops are spread to three channels, and a grey source uses its converted value,
        // before the blend mode is applied.
        color::Rgba bk{d[0], cc == 3 ? d[1] : d[0], cc == 3 ? d[2] : d[0], ab};
        color::Rgba sr{pc.r, pc.g, pc.b, a};
        if (cc == 1) sr.r = sr.g = sr.b = src[0];
        const color::Rgba out = color::compositePixel(bp, bk, sr, x, y);
        d[0] = out.r;
        if (cc == 3) {
          d[1] = out.g;
          d[2] = out.b;
        }
        if (hasAlpha) d[cc] = o.lockTransparency ? oldA : out.a;
      }
    }
    (void)target.writeRegion(r, px);
    changed = changed.unite(r);
  });
  return changed;
}

}  // namespace tintwerk::paint
