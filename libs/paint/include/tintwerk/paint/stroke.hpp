#pragma once
// A brush stroke: pointer samples in, a floating-point coverage buffer out, and the composite
// of that buffer onto a surface.
//
// Stages: smoothing → pose → stamp placement → per-dab dynamics → tip rasterisation →
// accumulation into sparse 64×64 float tiles → finishing (dual brush, wet edges, texture) →
// compositing in the stroke's blend mode, clipped by the selection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/paint/brush_settings.hpp"
#include "tintwerk/raster/rect.hpp"
#include "tintwerk/raster/surface.hpp"

namespace tintwerk::paint {

using raster::Rect;

// One pointer sample in document pixels.
struct Sample {
  double x = 0, y = 0;
  double pressure = 1;
  double tiltX = 0, tiltY = 0;  // degrees
  double rotation = 0;          // degrees
  double time = 0;              // milliseconds; valid when hasTime
  bool hasTime = false;
  double wheel = 0;
};

// [x, y, pressure?, tiltX?, tiltY?, rotation?, timeMs?, wheel?]; fails with a message naming
// the point's index.
Expected<Sample> sampleFromJson(const Json& j, std::size_t index);

// A grey tip bitmap (0..1) with its chain of half-size levels.
struct SampledTip {
  struct Level {
    int width = 0, height = 0;
    std::vector<float> v;
  };
  std::vector<Level> levels;
  // From 16-bit samples; the chain stops at a 1-pixel side.
  static SampledTip fromGrey16(int width, int height, std::span<const std::uint16_t> samples);
};

// A grey texture pattern (0..1), sampled with wrap-around.
struct TexturePattern {
  int width = 0, height = 0;
  std::vector<float> v;
  // The built-in noise source used when the brush names no pattern.
  static TexturePattern noise(std::uint64_t seed, int size = 64);
};

enum class SymmetryMode : std::uint8_t { Vertical, Horizontal, Dual, Diagonal, Line };

struct Symmetry {
  SymmetryMode mode = SymmetryMode::Vertical;
  double cx = 0, cy = 0;  // centre (a point on the line for Line)
  double rotation = 0;    // degrees anticlockwise (the line's direction for Line)
};

// One tip impression.
struct Dab {
  double x = 0, y = 0;
  Rgb color;
  std::uint64_t index = 0;
  double radius = 0.5;
  double flow = 1;
  double angle = 0;  // radians, anticlockwise
  double roundness = 1;
  double opacity = 1;
  double depth = 1;
  double projectionAngle = 0;
  double squash = 1;
  double wetness = 0, mix = 0;
  bool flipX = false, flipY = false;
};

// Sparse 64×64 tiles of float coverage, with optional colour and peak planes.
class StrokeBuffer {
 public:
  static constexpr int kShift = 6;
  static constexpr int kSize = 64;
  static constexpr int kPixels = kSize * kSize;
  struct Tile {
    float cov[kPixels];
    std::unique_ptr<float[]> color;  // 3 planes of kPixels
    std::unique_ptr<float[]> peak;
  };
  // Returns tiles to a per-thread pool, so stroke after stroke reuses warm memory.
  struct TileRecycler {
    void operator()(Tile* t) const noexcept;
  };

  StrokeBuffer(bool colorPlanes, bool peakPlane) : color_(colorPlanes), peak_(peakPlane) {}
  Tile& tile(std::int32_t tx, std::int32_t ty);
  const Tile* find(std::int32_t tx, std::int32_t ty) const;
  float coverage(std::int32_t x, std::int32_t y) const;
  // Colour at a pixel (the stroke colour where no plane exists).
  bool hasColor() const { return color_; }
  bool hasPeak() const { return peak_; }
  std::size_t tileCount() const { return tiles_.size(); }
  template <class F>
  void forEachTile(F&& f) const {
    for (const auto& [k, t] : tiles_) f(unkey(k).first, unkey(k).second, *t);
  }
  template <class F>
  void forEachTileMut(F&& f) {
    for (auto& [k, t] : tiles_) f(unkey(k).first, unkey(k).second, *t);
  }
  Rect bounds() const;

  // Adds one dab's coverage row: v[i] at (x0 + i, y), capped at `cap`.
  void accumulateRow(std::int32_t x0, std::int32_t y, const float* v, int n, float cap,
                     const Rgb* color);

 private:
  static std::uint64_t key(std::int32_t tx, std::int32_t ty) {
    return (std::uint64_t(std::uint32_t(tx)) << 32) | std::uint32_t(ty);
  }
  static std::pair<std::int32_t, std::int32_t> unkey(std::uint64_t k) {
    return {std::int32_t(std::uint32_t(k >> 32)), std::int32_t(std::uint32_t(k))};
  }
  bool color_, peak_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Tile, TileRecycler>> tiles_;
  std::uint64_t lastKey_ = ~0ull;
  Tile* last_ = nullptr;
};

struct StrokeSetup {
  BrushSettings brush;
  Rgb color;       // resolved paint colour
  Rgb background;  // resolved background colour
  std::uint64_t seed = 0;
  double zoom = 1;
  Rect clip;  // dabs are accumulated only inside; empty: unbounded
  std::shared_ptr<const SampledTip> tip;          // for sampled and stored tips
  std::shared_ptr<const TexturePattern> pattern;  // for the texture (noise when absent)
  std::vector<Symmetry> symmetry;
  // Per-dab colour source (Mixer Brush); may refuse the dab, which ends the stroke.
  std::function<Status(Dab&)> dabHook;
  // Pencil block: a square tip of this side, pixel-snapped, no dynamics.
  std::optional<double> block;
};

// The random number of quantity `salt` for dab n (uniform in [0, 1)).
double strokeRandom(std::uint64_t seed, std::uint64_t n, std::uint64_t salt);

// Round tip edge profile for hardness h: {A (core), B (softness)} from the edge table.
std::pair<double, double> edgeProfile(double hardness);

// Radius of the brush outline cursor for a round tip: the tip's radius with `fullSize`, else
// where an unrotated dab's coverage falls to one half.
double brushOutlineRadius(double size, double hardness, bool fullSize);

class Stroke {
 public:
  explicit Stroke(StrokeSetup setup);
  // Smooths and places the samples; returns the damaged rectangle of this batch.
  Rect addSamples(std::span<const Sample> samples);
  // Catch-up and finishing; returns the damaged rectangle. Further samples are ignored.
  Rect finish();
  // Fill mode: the closed region of the points, softened over size × (1 − hardness)/2.
  Rect fillPolygon(std::span<const Sample> points);

  bool finished() const { return finished_; }
  const Status& status() const { return status_; }
  Rect damage() const { return damage_; }
  std::uint64_t dabCount() const { return dabIndex_; }
  const StrokeBuffer& buffer() const { return buf_; }
  const StrokeSetup& setup() const { return s_; }
  // Places one dab directly (tests, benchmarks).
  Rect stampDab(const Dab& d) { return rasterise(d, buf_, 1.f, false); }
  // The same through the plain per-pixel evaluation, which the row fast path must match.
  Rect stampDabReference(const Dab& d);

 private:
  void smoothAndPlace(Sample s, Rect& dmg);
  void placeFrom(const Sample& s, Rect& dmg);
  void stamp(const Sample& s, double dirRad, Rect& dmg);
  void dualStamp(const Sample& s, double dirRad, Rect& dmg);
  double spacingDistance(const Sample& s) const;
  double sizeFactor(const Sample& s, std::uint64_t n) const;
  void emitDab(Dab d, Rect& dmg);
  Rect rasterise(const Dab& d, StrokeBuffer& into, float capScale, bool dualTip);
  struct RoundRowShape {
    float rho, k, inv2, invS, cut2, flow, cap;
  };
  void roundRows(const Dab& d, const Rect& box, StrokeBuffer& into, const RoundRowShape& sh);
  void applyFinishing();
  float textureAt(std::int32_t x, std::int32_t y) const;

  StrokeSetup s_;
  StrokeBuffer buf_;
  StrokeBuffer dual_;
  Status status_;
  Rect damage_;
  bool finished_ = false;
  bool anyRaw_ = false;
  bool strokeColorSet_ = false;
  Rgb strokeColor_;
  Sample lastRaw_, smoothed_, lastPlaced_;
  bool havePlaced_ = false;
  double carry_ = 0, dualCarry_ = 0;
  double buildUpTime_ = 0;
  std::optional<double> initialDir_;
  std::uint64_t stampIndex_ = 0;
  std::uint64_t dabIndex_ = 0;
  std::shared_ptr<const TexturePattern> pattern_;
  bool reference_ = false;
  std::vector<StrokeBuffer::Tile*> tileRow_;  // one dab's tiles along the current tile row
  std::vector<float> row_;
};

// --- compositing --------------------------------------------------------------------------------

struct CompositeOptions {
  color::BlendMode mode = color::BlendMode::Normal;
  bool erase = false;   // reduce alpha by the coverage (or paint the background without alpha)
  bool behind = false;  // existing pixels over the paint
  float opacity = 1;
  const raster::Surface* selection = nullptr;  // 8-bit, 255 = selected
  bool lockTransparency = false;
  Rgb color;
  Rgb background;
  float limit = 1;  // blend limit of the document
  // Only tiles meeting this rectangle are composited; empty: all.
  Rect only;
};

// Composites the stroke buffer onto `target` (any format); returns the changed rectangle.
Rect compositeStroke(const StrokeBuffer& buffer, raster::Surface& target, const CompositeOptions& o);

}  // namespace tintwerk::paint
