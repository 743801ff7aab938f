#pragma once
// Layer effects drawn by the compositor: shadows and glows behind the layer, overlays, satin,
// inner glows and shadows, strokes and bevels over it, all combined with the backdrop by the
// layer's opacity.

#include <functional>
#include <vector>

#include "tintwerk/color/composite.hpp"
#include "tintwerk/compose/effects/masks.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::compose::effects {

// How far beyond the layer's shape its effects can draw, per side (pixels).
struct Reach {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool none() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};
// The reach of the layer's enabled effects (none when they are not drawn).
Reach reachOf(const doc::Document& d, const doc::Layer& l);
// How many pixels around a piece the shape must be read for the piece's masks.
int marginOf(const doc::Document& d, const doc::Layer& l);
// The rectangle the layer plus its effects can touch: `shapeBounds` (where the layer has
// pixels) grown by the reach.
Rect effectsExtent(const doc::Document& d, const doc::Layer& l, const Rect& shapeBounds);

// One layer with effects over one piece.
struct LayerInput {
  const doc::Document* doc = nullptr;
  const doc::Layer* layer = nullptr;
  Rect r;                       // the piece
  const float* pixels = nullptr;  // the layer's own pixels over r (RGBA), clipped layers applied
  // The layer's shape (alpha, coverage included) over any rectangle; pieces of the same
  // rectangle must give the same values.
  std::function<void(const Rect&, float*)> shape;
  // The layer's pixel bounds, asked for only when an aligned gradient or a linked pattern
  // needs them.
  std::function<Rect()> bounds;
  // The layer's own blend: mode, opacity, fill, limit, Lab.
  color::BlendParams blend;
  // Composites the layer's clipped layers onto the layer's interior over r (RGBA, in place,
  // keeping its alpha); empty when it has none.
  std::function<void(float*)> clips;
  // Coverage over r applied to the whole result (masks that hide effects); null for none.
  const float* hideCoverage = nullptr;
};

// Composites the layer and its effects onto `buf` (the backdrop over r, RGBA).
void composite(const LayerInput& in, float* buf);

// The mask of one effect over r (one value per pixel), for tests: shadows, glows and satin as
// built; strokes as the band they paint; bevels as highlight minus shadow; overlays as the shape.
void effectMask(const doc::EffectItem& item, const doc::Document& d, const Rect& r,
                const std::function<void(const Rect&, float*)>& shape, float* out);

// Time spent in blur and distance transforms since the last reset (benchmarks).
struct Timing {
  double blurSeconds = 0, distanceSeconds = 0;
};
Timing timing();
void resetTiming();
void enableTiming(bool on);

}  // namespace tintwerk::compose::effects
