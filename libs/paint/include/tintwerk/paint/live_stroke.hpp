#pragma once
// A stroke painted while the pointer moves: samples arrive in batches, each batch returns its
// damaged area and refreshes a preview of the target; finishing and committing give the same
// pixels as painting the whole point list at once.

#include <span>

#include "tintwerk/paint/stroke.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::paint {

class LiveStroke {
 public:
  LiveStroke(StrokeSetup setup, raster::Surface target, CompositeOptions options);

  // Places the samples' dabs; returns the damaged rectangle (already shown in preview()).
  Rect addSamples(std::span<const Sample> samples);
  // Catch-up and finishing; returns the damaged rectangle.
  Rect finish();
  // The target with the stroke so far composited on it.
  const raster::Surface& preview() const { return preview_; }
  // Finishes when needed and returns the target with the stroke composited.
  raster::Surface commit();
  // Drops the stroke; the preview returns to the original target.
  void cancel();

  const Stroke& stroke() const { return stroke_; }
  const raster::Surface& original() const { return original_; }
  const CompositeOptions& options() const { return options_; }
  Rect damage() const { return stroke_.damage(); }

 private:
  void refresh(const Rect& r);

  Stroke stroke_;
  raster::Surface original_;
  raster::Surface preview_;
  CompositeOptions options_;
};

// The whole stroke at once: places `points`, finishes and composites onto a copy of `target`.
// With `fill` the closed region of the points is filled instead.
struct StrokeResult {
  raster::Surface surface;
  Rect damage;
  std::uint64_t dabs = 0;
};
Expected<StrokeResult> paintStroke(StrokeSetup setup, const raster::Surface& target,
                                   const CompositeOptions& options, std::span<const Sample> points,
                                   bool fill = false);

}  // namespace tintwerk::paint
