// Live strokes and whole strokes share the same stages, so both give the same pixels.

#include "tintwerk/paint/live_stroke.hpp"

namespace tintwerk::paint {

LiveStroke::LiveStroke(StrokeSetup setup, raster::Surface target, CompositeOptions options)
    : stroke_(std::move(setup)), original_(std::move(target)), preview_(original_), options_(options) {}

void LiveStroke::refresh(const Rect& r0) {
  if (r0.empty()) return;
  // Whole stroke tiles, so every pixel is recomposited from the original exactly once.
  constexpr int S = StrokeBuffer::kSize;
  auto down = [](std::int32_t v) { return v >= 0 ? v / S * S : -((-v + S - 1) / S) * S; };
  Rect r{down(r0.x0), down(r0.y0), down(r0.x1 - 1) + S, down(r0.y1 - 1) + S};
  const std::vector<std::uint8_t> raw = original_.readRegionRaw(r);
  (void)preview_.writeRegionRaw(r, raw);
  CompositeOptions o = options_;
  o.only = r;
  compositeStroke(stroke_.buffer(), preview_, o);
}

Rect LiveStroke::addSamples(std::span<const Sample> samples) {
  const Rect r = stroke_.addSamples(samples);
  refresh(r);
  return r;
}

Rect LiveStroke::finish() {
  const Rect r = stroke_.finish();
  refresh(r);
  return r;
}

raster::Surface LiveStroke::commit() {
  if (!stroke_.finished()) stroke_.finish();
  raster::Surface out = original_;
  compositeStroke(stroke_.buffer(), out, options_);
  return out;
}

void LiveStroke::cancel() { preview_ = original_; }

Expected<StrokeResult> paintStroke(StrokeSetup setup, const raster::Surface& target,
                                   const CompositeOptions& options, std::span<const Sample> points,
                                   bool fill) {
  Stroke s(std::move(setup));
  if (fill) {
    s.fillPolygon(points);
  } else {
    s.addSamples(points);
    s.finish();
  }
  if (!s.status().ok()) return unexpected(s.status().error());
  StrokeResult r{target, {}, s.dabCount()};
  r.damage = compositeStroke(s.buffer(), r.surface, options);
  // Changed tiles, narrowed to the dabs' own extent.
  r.damage = s.damage().intersect(r.damage);
  return r;
}

}  // namespace tintwerk::paint
