// Stroke: smoothing, stamp placement, dynamics, tips, accumulation and finishing.

#include "tintwerk/paint/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::paint {
namespace {

// Degree-to-radian factor: angles are kept in degrees in the settings and converted when a dab is
// built.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Caps each stamp loop in placeFrom at 1,048,576 stamps for one segment, so a very long segment or
// a tiny spacing cannot loop without end.
constexpr std::uint64_t kMaxStampsPerSegment = 1u << 20;

// One salt per random quantity.
enum Salt : std::uint64_t {
  // Each random quantity of a dab draws from strokeRandom with its own salt, so the size, angle
  // and other jitters of the same dab index give different values instead of moving together.
  kSaltCount = 0x6a09e667f3bcc908ull,
  kSaltSize = 0xbb67ae8584caa73bull,
  kSaltAngle = 0x3c6ef372fe94f82bull,
  kSaltRoundness = 0xa54ff53a5f1d36f1ull,
  kSaltFlipX = 0x510e527fade682d1ull,
  kSaltFlipY = 0x9b05688c2b3e6c1full,
  kSaltScatter = 0x1f83d9abfb41bd6bull,
  kSaltScatter2 = 0x5be0cd19137e2179ull,
  kSaltOpacity = 0xcbbb9d5dc1059ed8ull,
  kSaltFlow = 0x629a292a367cd507ull,
  kSaltWetness = 0x9159015a3070dd17ull,
  kSaltMix = 0x152fecd8f70e5939ull,
  kSaltDepth = 0x67332667ffc00b31ull,
  kSaltFgBg = 0x8eb44a8768581511ull,
  kSaltHue = 0xdb0c2e0d64f98fa7ull,
  kSaltSaturation = 0x47b5481dbefa4fa4ull,
  kSaltBrightness = 0xd807aa98a3030242ull,
  kSaltNoise = 0x12835b0145706fbeull,
};

// Bit mixer built from an additive step and xor-shift and multiply rounds; every step maps 64-bit
// values one to one, so distinct inputs give distinct outputs.
std::uint64_t splitmix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Edge table: hardness 0, 0.1, ..., 1 → core A, softness B.
constexpr double kEdgeA[11] = {0.00, 0.14, 0.28, 0.40, 0.52, 0.63, 0.70, 0.78, 0.84, 0.89, 1.00};
// edgeProfile interpolates these two tables: A times the radius is the fully covered core, and B
// times the radius is the falloff width sigma. At hardness 1 the width is 0, so rasterise falls
// back to its anti-alias floor.
constexpr double kEdgeB[11] = {0.664, 0.58, 0.50, 0.44, 0.36, 0.29, 0.24, 0.19, 0.15, 0.11, 0.00};

// Branch-free so the row loops vectorise.
inline float positive(float x) { return x > 0.f ? x : 0.f; }
// Approximates exp(-t2) as (1 - t2/64)^64 through six squarings. For example, t2 = 1 gives about
// 0.365 against 0.368. From t2 = 64 (t = 8) onwards the value is exactly 0.
inline float fastGauss(float t2) {
  float x = positive(1.f - t2 * (1.f / 64.f));
  x *= x;  // ^2
  x *= x;  // ^4
  x *= x;  // ^8
  x *= x;  // ^16
  x *= x;  // ^32
  return x * x;
}

// Piecewise-linear response curve over points sorted by ascending input. Inputs outside the first
// or last point clamp to that point's output, and an empty curve returns its input unchanged. For
// example, with points (0,0) and (1,0.5), c = 0.4 maps to 0.2. A zero-width segment returns its
// right-hand value.
double curveAt(const Dynamic& d, double c) {
  if (d.curve.empty()) return c;
  const auto& p = d.curve;
  if (c <= p.front().first) return p.front().second;
  if (c >= p.back().first) return p.back().second;
  for (std::size_t i = 1; i < p.size(); ++i)
    if (c <= p[i].first) {
      const double w = p[i].first - p[i - 1].first;
      const double t = w > 0 ? (c - p[i - 1].first) / w : 1;
      return p[i - 1].second + t * (p[i].second - p[i - 1].second);
    }
  return p.back().second;
}

// Combines the X and Y tilts into one angle from the vertical, in degrees, as atan(sqrt(tan²x +
// tan²y)). Clamping to ±89.99 keeps tan finite. For example, 45/0 gives 45, and 45/45 gives about
// 54.7.
double tiltOf(const Sample& s) {
  const double tx = std::clamp(s.tiltX, -89.99, 89.99) * kDeg;
  const double ty = std::clamp(s.tiltY, -89.99, 89.99) * kDeg;
  const double a = std::tan(tx), b = std::tan(ty);
  return std::min(std::atan(std::sqrt(a * a + b * b)) / kDeg, 90.0);
}

// Inputs that the dynamics need for one dab: the sample, the dab index n (used by Fade), and the
// current and first stroke directions in radians.
struct StampCtx {
  const Sample* s;
  std::uint64_t n;
  double dir = 0, initialDir = 0;
};

// Maps the chosen control to 0..1 and passes it through the curve. Fade falls from 1 to 0 over
// fadeSteps dabs (n = 5 of 20 gives 0.75), and a step count of 0 or less counts as 1. An upright
// pen gives 1 for tilt and a flat pen gives 0. Controls without a case here count as 1.
double controlValue(const Dynamic& d, const StampCtx& c) {
  double v = 1;
  switch (d.control) {
    case Control::Fade:
      v = 1 - std::min(double(c.n) / std::max(d.fadeSteps, 1), 1.0);
      break;
    case Control::PenPressure:
      v = std::clamp(c.s->pressure, 0.0, 1.0);
      break;
    case Control::PenTilt:
      v = 1 - std::min(tiltOf(*c.s) / 90.0, 1.0);
      break;
    case Control::StylusWheel:
      v = std::clamp(c.s->wheel, 0.0, 1.0);
      break;
    case Control::Rotation: {
      // Rotation wraps into 0..360 first, so -90° becomes 270° and gives 0.75.
      double r = std::fmod(c.s->rotation, 360.0);
      if (r < 0) r += 360;
      v = r / 360;
      break;
    }
    default:
      v = 1;
  }
  return curveAt(d, v);
}

// Scales the control into [minimum, 1], reduces it by jitter × u, then floors the result at
// minimum. For example, minimum 0.2, control 0.5, jitter 0.5 and u = 0.4 give 0.8 × 0.6 = 0.48.
// With neither jitter nor a control the result is exactly 1.
double generic(const Dynamic& d, const StampCtx& c, double u) {
  if (d.jitter <= 0 && d.control == Control::Off) return 1;
  const double m = d.minimum;
  return std::max(m, (1 - d.jitter * u) * (m + (1 - m) * controlValue(d, c)));
}

// Returns h in [0,1), with s and v on the scale of the input channels. A grey input (max equals
// min) gives hue 0.
void rgbToHsv(const Rgb& c, double& h, double& s, double& v) {
  const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  v = mx;
  const double d = mx - mn;
  s = mx > 0 ? d / mx : 0;
  if (d <= 0) {
    h = 0;
    return;
  }
  if (mx == c.r)
    h = std::fmod((c.g - c.b) / d, 6.0);
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2;
  else
    h = (c.r - c.g) / d + 4;
  // The red sector's fmod can be negative; after dividing by 6 it wraps into [0,1).
  h /= 6;
  if (h < 0) h += 1;
}

// Hue is wrapped into [0,1) first, so hue jitter that runs past either end wraps around the colour
// wheel instead of clamping.
Rgb hsvToRgb(double h, double s, double v) {
  h = h - std::floor(h);
  const double i = std::floor(h * 6), f = h * 6 - i;
  const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
  double r = 0, g = 0, b = 0;
  // i is the 60° sector, from 0 to 5. The modulo and the default case keep a value that rounding
  // pushes to 6 within red.
  switch (static_cast<int>(i) % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return {float(r), float(g), float(b)};
}

// Reflects a point and a tip across a line through (cx, cy) at screen angle a (anticlockwise).
Dab reflect(const Dab& d, double cx, double cy, double a) {
  // Unit direction of the mirror line. The y component is negated because screen y points down
  // while angles run anticlockwise.
  const double ex = std::cos(a), ey = -std::sin(a);
  Dab r = d;
  const double px = d.x - cx, py = d.y - cy;
  const double dot = px * ex + py * ey;
  // Mirror image 2(p·e)e − p. For example, a line at angle 0 through (0,0) maps (3,4) to (3,−4).
  r.x = cx + 2 * dot * ex - px;
  r.y = cy + 2 * dot * ey - py;
  // Tip axis (cos θ, −sin θ) reflects to angle 2a − θ; the tip's handedness flips.
  r.angle = 2 * a - d.angle;
  r.flipY = !d.flipY;
  // The projection axis is mirrored the same way, so a squashed tip squashes along the mirrored
  // axis.
  r.projectionAngle = 2 * a - d.projectionAngle;
  return r;
}

// Point reflection through the centre. Unlike a mirror, this is a rotation, so the flips are kept
// and only the angles turn by π.
Dab rotate180(const Dab& d, double cx, double cy) {
  Dab r = d;
  r.x = 2 * cx - d.x;
  r.y = 2 * cy - d.y;
  r.angle = d.angle + kPi;
  r.projectionAngle = d.projectionAngle + kPi;
  return r;
}

// Combines coverage c with the other buffer's value t, both in 0..1, at full strength. For
// example, Multiply of 0.8 and 0.5 gives 0.4, and HardMix of 0.6 and 0.5 gives 1.
double texModeApply(TextureMode m, double c, double t) {
  switch (m) {
    case TextureMode::Multiply: return c * t;
    case TextureMode::Subtract: return std::max(c + t - 1, 0.0);
    case TextureMode::Darken: return std::min(c, t);
    case TextureMode::Overlay: return c < 0.5 ? 2 * c * t : 1 - 2 * (1 - c) * (1 - t);
    case TextureMode::ColorDodge: return std::min(c / std::max(1 - t, 0.001), 1.0);
    case TextureMode::ColorBurn: return 1 - std::min((1 - c) / std::max(t, 0.001), 1.0);
    case TextureMode::LinearBurn: return std::max(c + t - 1, 0.0);
    case TextureMode::HardMix: return c + t > 1 ? 1.0 : 0.0;
    case TextureMode::LinearHeight: return c * std::clamp((t - (1 - c)) * 4 + 0.5, 0.0, 1.0);
    case TextureMode::Height: return t >= 1 - c ? c : 0.0;
  }
  return c;
}

// Like texModeApply, but depth d in 0..1 scales the effect; for most modes, d = 0 returns c
// unchanged. The result is clamped to 0..1.
double textureDepthApply(TextureMode m, double c, double t, double d) {
  d = std::clamp(d, 0.0, 1.0);
  // The height modes use depth quantised to 1/255 steps and scaled to 0..12. For example, d = 0.5
  // rounds to 128 and gives about 6.02.
  const double d12 = std::round(d * 255) * 12 / 255;
  double r = c;
  switch (m) {
    case TextureMode::Multiply: r = c * (1 - d + d * t); break;
    case TextureMode::Subtract: r = c - d * t; break;
    case TextureMode::Darken: r = std::min(c, 1 - d + d * t); break;
    case TextureMode::Overlay: {
      const double ov = c < 0.5 ? 2 * c * t : 1 - 2 * (1 - c) * (1 - t);
      r = c + d * (ov - c);
      break;
    }
    case TextureMode::ColorDodge: r = c / std::max(1 - d * t, 0.001); break;
    case TextureMode::ColorBurn: r = 1 - (1 - c) / std::max(1 - d + d * t, 0.001); break;
    case TextureMode::LinearBurn: r = c + d * (std::max(c + t - 1, 0.0) - c); break;
    case TextureMode::HardMix: r = c + d * ((c + t > 1 ? 1.0 : 0.0) - c); break;
    case TextureMode::LinearHeight: {
      const double q = d12 * c;
      r = q >= 1 ? q - t : q * (1 - t);
      break;
    }
    case TextureMode::Height: r = d12 * c - t; break;
  }
  return std::clamp(r, 0.0, 1.0);
}

// Aligns an aliased dab to the pixel grid: an odd diameter centres on a pixel centre (3.2 → 3.5),
// and an even diameter centres on a pixel corner (3.2 → 3). Values within 1e-7 of an integer are
// first snapped, so 2.9999999 does not floor to 2.
double snapAliased(double v, bool odd) {
  const double rv = std::round(v);
  if (std::fabs(v - rv) < 1e-7) v = rv;
  return odd ? std::floor(v) + 0.5 : std::round(v);
}

}  // namespace

// Deterministic in (seed, n, salt), so replaying the same samples gives the same dabs. The top 24
// bits divided by 2^24 give a value in [0,1) in steps of 2^-24.
double strokeRandom(std::uint64_t seed, std::uint64_t n, std::uint64_t salt) {
  std::uint64_t x = (n * 0xd1b54a32d192ed03ull) ^ salt;
  x = splitmix(x) ^ seed;
  x = splitmix(x);
  return double(x >> 40) / 16777216.0;
}

// Non-finite hardness counts as 0. The index is capped at 9, so hardness 1 lands on the last entry
// with t = 1. For example, hardness 0.35 gives h = 3.5, i = 3 and t = 0.5, so A = 0.46 and B =
// 0.40.
std::pair<double, double> edgeProfile(double hardness) {
  const double h = std::clamp(std::isfinite(hardness) ? hardness : 0.0, 0.0, 1.0) * 10;
  const int i = std::min(static_cast<int>(std::floor(h)), 9);
  const double t = h - i;
  return {kEdgeA[i] + t * (kEdgeA[i + 1] - kEdgeA[i]), kEdgeB[i] + t * (kEdgeB[i + 1] - kEdgeB[i])};
}

// Radius at which a round tip's coverage falls to one half, computed with the same core and sigma
// formulas as rasterise at roundness 1. With fullSize it returns the plain half-size. For example,
// size 20 at hardness 0 gives r = 10, k = 0 and sigma = 6.64, so about 0.83 × 6.64 ≈ 5.5 px.
double brushOutlineRadius(double size, double hardness, bool fullSize) {
  const double r = std::max(std::isfinite(size) ? size / 2 : 0.5, 0.5);
  if (fullSize) return r;
  const auto [A, B] = edgeProfile(hardness);
  const double a = std::clamp(0.3 * r, 0.25, 1.2);
  const double sigma = std::max({r * B, a, 0.001});
  const double k = std::max(std::min(r * A, r - a), 0.0);
  // (1 − t²/64)^64 = ½
  const double t = std::sqrt(64 * (1 - std::pow(0.5, 1.0 / 64)));
  return k + t * sigma;
}

// Accepts 2 to 8 numbers. Pressure defaults to 1 and the other fields to 0. The index is used only
// in error messages.
Expected<Sample> sampleFromJson(const Json& j, std::size_t index) {
  if (!j.is_array() || j.size() < 2 || j.size() > 8)
    return unexpected(strprintf("point %zu must be [x, y, pressure?, tiltX?, tiltY?, rotation?, timeMs?, wheel?]", index));
  double v[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) return unexpected(strprintf("point %zu: element %zu must be a number", index, i));
    v[i] = j[i].get<double>();
  }
  Sample s;
  s.x = v[0];
  s.y = v[1];
  s.pressure = v[2];
  s.tiltX = v[3];
  s.tiltY = v[4];
  s.rotation = v[5];
  s.time = v[6];
  // A time counts as given only when the seventh element is present, so smoothing and build-up can
  // tell a missing time from a time of zero.
  s.hasTime = j.size() > 6;
  s.wheel = v[7];
  return s;
}

// Builds a mip chain: level 0 is the 16-bit input scaled to 0..1, and each further level halves
// both sides with a 2×2 box average. Bad dimensions or too few pixels return a tip with no levels,
// and rasterise then draws a round tip.
SampledTip SampledTip::fromGrey16(int w, int h, std::span<const std::uint16_t> px) {
  SampledTip t;
  if (w <= 0 || h <= 0 || px.size() < std::size_t(w) * std::size_t(h)) return t;
  Level l0{w, h, std::vector<float>(std::size_t(w) * h)};
  for (std::size_t i = 0; i < l0.v.size(); ++i) l0.v[i] = px[i] / 65535.f;
  t.levels.push_back(std::move(l0));
  // Stops as soon as either side reaches 1; for example, 5×3 → 2×1 stops there.
  while (t.levels.back().width > 1 && t.levels.back().height > 1) {
    const Level& p = t.levels.back();
    Level n{std::max(p.width / 2, 1), std::max(p.height / 2, 1), {}};
    n.v.resize(std::size_t(n.width) * n.height);
    for (int y = 0; y < n.height; ++y)
      for (int x = 0; x < n.width; ++x) {
        // On an odd side the last row or column is clamped, so it is averaged with itself.
        const int x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
        const int y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
        n.v[std::size_t(y) * n.width + x] =
            0.25f * (p.v[std::size_t(y0) * p.width + x0] + p.v[std::size_t(y0) * p.width + x1] +
                     p.v[std::size_t(y1) * p.width + x0] + p.v[std::size_t(y1) * p.width + x1]);
      }
    t.levels.push_back(std::move(n));
  }
  return t;
}

TexturePattern TexturePattern::noise(std::uint64_t seed, int size) {
  TexturePattern p{size, size, std::vector<float>(std::size_t(size) * size)};
  // White noise: each texel is a deterministic value from seed and texel index.
  for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = float(strokeRandom(seed, i, kSaltNoise));
  return p;
}

// --- stroke buffer ----------------------------------------------------------------------------

namespace {

// Freed stroke tiles of this thread, up to 16 MB.
struct TilePool {
  static constexpr std::size_t kMax = 1024;
  std::vector<StrokeBuffer::Tile*> free;
  // Reserving kMax up front means the push_back in the recycler never reallocates.
  TilePool() { free.reserve(kMax); }  // so returning a tile never allocates
  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;
  ~TilePool() {
    for (StrokeBuffer::Tile* t : free) delete t;
  }
};
// thread_local gives each thread its own pool, so recycling needs no locking; a tile freed on a
// thread goes to that thread's pool.
thread_local TilePool tilePool;

// Recycled tiles come back with their colour and peak arrays already released by the recycler, so
// only the coverage needs clearing here; tile() adds the arrays again when the buffer needs them.
StrokeBuffer::Tile* newTile() {
  if (tilePool.free.empty()) return new StrokeBuffer::Tile();  // value-initialised: zero coverage
  StrokeBuffer::Tile* t = tilePool.free.back();
  tilePool.free.pop_back();
  std::memset(t->cov, 0, sizeof t->cov);
  return t;
}

}  // namespace

// Deleter of the buffer's tile pointers. It releases the extra arrays and pools the tile, or
// deletes it once the pool holds kMax tiles.
void StrokeBuffer::TileRecycler::operator()(Tile* t) const noexcept {
  if (!t) return;
  if (tilePool.free.size() >= TilePool::kMax) {
    delete t;
    return;
  }
  t->color.reset();
  t->peak.reset();
  tilePool.free.push_back(t);
}

// A one-entry cache of the last key skips the map lookup when successive runs fall in the same
// tile. Missing tiles are created with zero coverage; zero-filled colour and peak arrays are added
// only when the buffer was set up with them.
StrokeBuffer::Tile& StrokeBuffer::tile(std::int32_t tx, std::int32_t ty) {
  const std::uint64_t k = key(tx, ty);
  if (k == lastKey_ && last_) return *last_;
  auto& slot = tiles_[k];
  if (!slot) {
    slot.reset(newTile());
    if (color_) slot->color = std::make_unique<float[]>(3 * kPixels);
    if (peak_) slot->peak = std::make_unique<float[]>(kPixels);
  }
  lastKey_ = k;
  last_ = slot.get();
  return *slot;
}

// Lookup only; unlike tile(), it never creates a tile.
const StrokeBuffer::Tile* StrokeBuffer::find(std::int32_t tx, std::int32_t ty) const {
  auto it = tiles_.find(key(tx, ty));
  return it == tiles_.end() ? nullptr : it->second.get();
}

float StrokeBuffer::coverage(std::int32_t x, std::int32_t y) const {
  const Tile* t = find(x >> kShift, y >> kShift);
  // The arithmetic shift and the mask also place negative coordinates correctly; for example, x =
  // −1 falls in tile −1 at local column kSize − 1.
  return t ? t->cov[(y & (kSize - 1)) * kSize + (x & (kSize - 1))] : 0.f;
}

// The result is the union of whole tiles, so it can be larger than the covered pixels.
Rect StrokeBuffer::bounds() const {
  Rect r;
  for (const auto& [k, t] : tiles_) {
    const auto [tx, ty] = unkey(k);
    r = r.unite(Rect::xywh(tx * kSize, ty * kSize, kSize, kSize));
  }
  return r;
}

// Splits the row into runs that each stay inside one tile. Each pixel moves toward cap as a' = a +
// v(cap − a); for example, cap 0.8, a = 0.4 and v = 0.5 give 0.6. Coverage never rises past cap by
// this rule, and pixels already at cap are left alone.
void StrokeBuffer::accumulateRow(std::int32_t x0, std::int32_t y, const float* v, int n, float cap,
                                 const Rgb* color) {
  const std::int32_t ty = y >> kShift;
  const int row = (y & (kSize - 1)) * kSize;
  int i = 0;
  while (i < n) {
    const std::int32_t x = x0 + i;
    const std::int32_t tx = x >> kShift;
    const int lx = x & (kSize - 1);
    const int run = std::min(n - i, kSize - lx);
    // Skip runs without coverage so no empty tile is created.
    bool any = false;
    for (int k = 0; k < run; ++k) any |= v[i + k] > 0.f;
    if (any) {
      Tile& t = tile(tx, ty);
      float* cov = t.cov + row + lx;
      const float* src = v + i;
      if (!color && !t.peak) {
        for (int k = 0; k < run; ++k) {
          const float a = cov[k];
          // Both branches are computed and one is selected, so the loop has no branch and can
          // vectorise.
          const float add = src[k] * (cap - a);
          cov[k] = (src[k] > 0.f && a < cap) ? a + add : a;
        }
      } else {
        for (int k = 0; k < run; ++k) {
          const float vv = src[k];
          if (vv <= 0.f) continue;
          const float a = cov[k];
          // The peak records the strongest single dab before the cap test, so it is updated even
          // where coverage is already saturated.
          if (t.peak) {
            float& p = t.peak[row + lx + k];
            p = std::max(p, vv);
          }
          if (a >= cap) continue;
          const float a2 = a + vv * (cap - a);
          cov[k] = a2;
          if (t.color && color) {
            // w is the share of the still-uncovered part that this dab took. For example, a = 0.5
            // → a2 = 0.75 gives w = 0.5, so the colour moves halfway toward the dab's colour.
            const float w = a >= 1.f ? 0.f : (a2 - a) / (1.f - a);
            float* c = t.color.get();
            const int idx = row + lx + k;
            // The first coverage of a pixel sets its colour outright instead of blending with the
            // zeroed array.
            if (a <= 0.f) {
              c[idx] = color->r;
              c[kPixels + idx] = color->g;
              c[2 * kPixels + idx] = color->b;
            } else {
              c[idx] += w * (color->r - c[idx]);
              c[kPixels + idx] += w * (color->g - c[kPixels + idx]);
              c[2 * kPixels + idx] += w * (color->b - c[2 * kPixels + idx]);
            }
          }
        }
      }
    }
    // Runs without coverage still advance i, so the next run starts at the next tile boundary.
    i += run;
  }
}

// --- stroke ---------------------------------------------------------------------------------

Stroke::Stroke(StrokeSetup setup)
    : s_(std::move(setup)),
      buf_(s_.dabHook || (s_.brush.colorDynamics.enabled && s_.brush.colorDynamics.perTip),
           s_.brush.wetEdges),
      dual_(false, false) {
  // A textured brush with no given pattern falls back to noise from a fixed seed, so textureAt
  // always has a pattern to sample.
  if (s_.brush.texture.enabled) {
    pattern_ = s_.pattern ? s_.pattern
                          : std::make_shared<const TexturePattern>(TexturePattern::noise(0x7e47ull));
  }
  // Starting value of the colour cached for the whole stroke when colour dynamics are not per tip.
  strokeColor_ = s_.color;
}

// Size dynamics with a control take precedence over pressureSize. Size jitter is not included
// here; stamp applies it afterwards.
double Stroke::sizeFactor(const Sample& s, std::uint64_t n) const {
  const BrushSettings& b = s_.brush;
  if (b.shapeDynamics.enabled && b.shapeDynamics.size.control != Control::Off) {
    StampCtx c{&s, n};
    const Dynamic& d = b.shapeDynamics.size;
    return d.minimum + (1 - d.minimum) * controlValue(d, c);
  }
  if (b.pressureSize) return std::clamp(s.pressure, 0.0, 1.0);
  return 1;
}

// Spacing is a fraction of the current diameter, so lighter pressure with pressure size also
// tightens spacing. For example, size 20, spacing 0.25 and factor 0.5 give 2.5 px. Block mode
// spaces by block size instead, with a floor of 0.5 px.
double Stroke::spacingDistance(const Sample& s) const {
  if (s_.block) return std::max(*s_.block * std::max(s_.brush.spacing, 0.01), 0.5);
  const double base = std::max(sizeFactor(s, dabIndex_ ? dabIndex_ - 1 : 0) * s_.brush.size, 1.0);
  return std::max(base * std::max(s_.brush.spacing, 0.01), 0.5);
}

// Returns only this call's damage and also adds it to damage_. Points with non-finite x or y are
// skipped, after finish() nothing is drawn, and a failed dab hook stops the rest.
Rect Stroke::addSamples(std::span<const Sample> samples) {
  Rect dmg;
  if (finished_) return dmg;
  for (const Sample& in : samples) {
    if (!status_.ok()) break;
    if (!std::isfinite(in.x) || !std::isfinite(in.y)) continue;
    Sample s = in;
    const Pose& p = s_.brush.pose;
    // Pose overrides replace the pen's own values with fixed ones before smoothing.
    if (p.enabled) {
      if (p.overridePressure) s.pressure = p.pressure;
      if (p.overrideTiltX) s.tiltX = p.tiltX;
      if (p.overrideTiltY) s.tiltY = p.tiltY;
      if (p.overrideRotation) s.rotation = p.rotation;
    }
    smoothAndPlace(s, dmg);
  }
  damage_ = damage_.unite(dmg);
  return dmg;
}

void Stroke::smoothAndPlace(Sample s, Rect& dmg) {
  const Smoothing& sm = s_.brush.smoothing;
  const bool smoothing = sm.enabled && sm.amount > 0;
  // The first sample seeds both the raw and the smoothed state and is placed directly, so a stroke
  // always starts under the pen.
  if (!anyRaw_) {
    anyRaw_ = true;
    lastRaw_ = s;
    smoothed_ = s;
    placeFrom(s, dmg);
    return;
  }
  const Sample prevRaw = lastRaw_;
  lastRaw_ = s;
  if (!smoothing) {
    placeFrom(s, dmg);
    return;
  }
  // Moves the smoothed state a fraction f toward the raw sample. Rotation takes the shorter arc;
  // for example, from 350 to 10 it moves +20 scaled by f, not −340.
  auto moveToward = [&](double f) {
    Sample& m = smoothed_;
    m.x += f * (s.x - m.x);
    m.y += f * (s.y - m.y);
    m.pressure += f * (s.pressure - m.pressure);
    m.tiltX += f * (s.tiltX - m.tiltX);
    m.tiltY += f * (s.tiltY - m.tiltY);
    m.wheel += f * (s.wheel - m.wheel);
    double dr = std::fmod(s.rotation - m.rotation, 360.0);
    if (dr > 180) dr -= 360;
    if (dr < -180) dr += 360;
    m.rotation += f * dr;
    if (s.hasTime) {
      m.time = s.time;
      m.hasTime = true;
    }
  };
  // Pulled string: the smoothed point does not move until the raw point is more than r away, then
  // it is dragged to trail by exactly r. For example, amount 0.2 gives r = 20, and a raw point 30
  // px away moves it 10/30 of the way.
  if (sm.pulledString) {
    double r = sm.amount * 100;
    if (sm.adjustForZoom && s_.zoom > 0) r /= s_.zoom;
    const double d = std::hypot(s.x - smoothed_.x, s.y - smoothed_.y);
    if (d <= r) return;
    moveToward((d - r) / d);
    placeFrom(smoothed_, dmg);
    return;
  }
  // A repeated raw position adds nothing unless catch-up is on, so a still pen does not creep
  // toward the target.
  if (s.x == prevRaw.x && s.y == prevRaw.y && !sm.catchUp) return;
  // Capping amount at 0.95 keeps at least 5% movement per step.
  const double f = 1 - std::min(sm.amount, 0.95);
  const double dt = (s.hasTime && prevRaw.hasTime) ? s.time - prevRaw.time : -1;
  if (dt > 0 && std::isfinite(dt)) {
    // With timestamps, the gap is split into 16 ms steps (at most 64), and k is chosen so that the
    // n steps together match one f per 16 ms. For example, dt = 40 and amount 0.5 give n = 3 and k
    // ≈ 0.439, leaving 0.5^2.5 ≈ 0.18 of the gap. Faster samples place more points along the way.
    const int n = std::clamp(static_cast<int>(std::ceil(dt / 16)), 1, 64);
    const double k = 1 - std::pow(1 - f, std::min(dt / 16, 64.0) / n);
    for (int i = 0; i < n; ++i) {
      moveToward(k);
      placeFrom(smoothed_, dmg);
    }
  } else {
    moveToward(f);
    placeFrom(smoothed_, dmg);
  }
}

// Places stamps along the segment from the last placed point to s. carry_ is the distance along
// the new segment at which the next stamp falls.
void Stroke::placeFrom(const Sample& s, Rect& dmg) {
  if (!status_.ok()) return;
  const BrushSettings& b = s_.brush;
  // The first placement stamps at once and sets carry_ to one spacing, so the next stamp falls one
  // spacing further along.
  if (!havePlaced_) {
    havePlaced_ = true;
    lastPlaced_ = s;
    stamp(s, 0, dmg);
    carry_ = spacingDistance(s);
    if (b.dualBrush.enabled) {
      dualStamp(s, 0, dmg);
      dualCarry_ = std::max(std::max(b.dualBrush.size, 1.0) * b.dualBrush.spacing, 0.5);
    }
    return;
  }
  const Sample a = lastPlaced_;
  lastPlaced_ = s;
  const double dx = s.x - a.x, dy = s.y - a.y;
  const double L = std::hypot(dx, dy);
  // Direction in radians, anticlockwise on screen, which is why dy is negated.
  const double dir = L > 0 ? std::atan2(-dy, dx) : (initialDir_ ? 0 : 0);
  // initialDir_ is taken from the first segment of nonzero length and then kept.
  if (L > 0 && !initialDir_) initialDir_ = dir;
  auto lerp = [&](double t) {
    Sample m;
    m.x = a.x + t * dx;
    m.y = a.y + t * dy;
    m.pressure = a.pressure + t * (s.pressure - a.pressure);
    m.tiltX = a.tiltX + t * (s.tiltX - a.tiltX);
    m.tiltY = a.tiltY + t * (s.tiltY - a.tiltY);
    // Rotation is interpolated linearly here, unlike the shortest-arc step in smoothing.
    m.rotation = a.rotation + t * (s.rotation - a.rotation);
    m.wheel = a.wheel + t * (s.wheel - a.wheel);
    m.time = a.time + t * (s.time - a.time);
    m.hasTime = s.hasTime;
    return m;
  };
  // Without spacing, exactly one stamp goes at the end of each segment of nonzero length.
  if (!b.spacingEnabled && !s_.block) {
    if (L > 0) stamp(s, dir, dmg);
  } else if (L > 0) {
    std::uint64_t count = 0;
    // For example, spacing 5, carry 2 and L = 12 give stamps at 2, 7 and 12 (the 1e-9 tolerance
    // keeps the end), and carry becomes 17 − 12 = 5 for the next segment.
    while (carry_ <= L + 1e-9 && count < kMaxStampsPerSegment && status_.ok()) {
      const Sample m = lerp(std::min(carry_ / L, 1.0));
      stamp(m, dir, dmg);
      carry_ += std::max(spacingDistance(m), 0.25);
      ++count;
    }
    carry_ -= L;
  }
  // The dual tip has its own carry and a fixed spacing, from its size and spacing settings only.
  if (b.dualBrush.enabled && L > 0) {
    const double sp = std::max(std::max(b.dualBrush.size, 1.0) * b.dualBrush.spacing, 0.5);
    std::uint64_t count = 0;
    while (dualCarry_ <= L + 1e-9 && count < kMaxStampsPerSegment) {
      dualStamp(lerp(std::min(dualCarry_ / L, 1.0)), dir, dmg);
      dualCarry_ += std::max(sp, 0.25);
      ++count;
    }
    dualCarry_ -= L;
  }
  // Build-up places stamps by time as well.
  if (b.buildUp && s.hasTime && a.hasTime && s.time > a.time) {
    const double dt = s.time - a.time;
    const double interval = 1000.0 / std::max(b.buildUpRate, 0.1);
    buildUpTime_ += dt;
    // At most ceil(2L) time stamps per segment, and at least one, so a still pen cannot pile up
    // many stamps.
    const std::uint64_t cap = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(2 * L)));
    std::uint64_t count = 0;
    while (buildUpTime_ >= interval && count < cap && status_.ok()) {
      buildUpTime_ -= interval;
      const double t = std::clamp((dt - buildUpTime_) / dt, 0.0, 1.0);
      stamp(lerp(t), dir, dmg);
      ++count;
    }
    // Leftover time is capped at one interval, so a long pause does not owe a burst of stamps
    // later.
    buildUpTime_ = std::min(buildUpTime_, interval);
  }
}

// Turns one placement into one or more dabs. Each dab gets its own index n, which keys all its
// random draws, and goes to emitDab.
void Stroke::stamp(const Sample& s, double dir, Rect& dmg) {
  const BrushSettings& b = s_.brush;
  const std::uint64_t stampNo = stampIndex_++;
  (void)stampNo;
  const std::uint64_t seed = s_.seed;
  StampCtx ctx{&s, dabIndex_, dir, initialDir_.value_or(0)};

  // Block mode: a single dab with radius half the block size and the plain colour; all dynamics
  // are skipped.
  if (s_.block) {
    Dab d;
    d.index = dabIndex_++;
    d.radius = *s_.block / 2;
    d.color = s_.color;
    d.x = s.x;
    d.y = s.y;
    emitDab(d, dmg);
    return;
  }

  int count = 1;
  // Scattering count: the count is scaled by the count dynamic (not below its minimum), then
  // rounded and clamped to 1..16.
  if (b.scattering.enabled) {
    const double g = generic(b.scattering.countJitter, ctx, strokeRandom(seed, dabIndex_, kSaltCount));
    count = static_cast<int>(std::lround(std::max(b.scattering.countJitter.minimum, g) * b.scattering.count));
    count = std::clamp(count, 1, 16);
  }
  for (int k = 0; k < count && status_.ok(); ++k) {
    const std::uint64_t n = dabIndex_++;
    ctx.n = n;
    auto u = [&](std::uint64_t salt) { return strokeRandom(seed, n, salt); };
    Dab d;
    d.index = n;
    const ShapeDynamics& sd = b.shapeDynamics;
    // Size.
    double size = b.size * sizeFactor(s, n);
    // Size jitter reduces the size by up to jitter, but not below the size minimum.
    if (sd.enabled && sd.size.jitter > 0)
      size *= std::max(sd.size.minimum, 1 - sd.size.jitter * u(kSaltSize));
    d.radius = std::max(size / 2, 0.5);
    // Angle.
    double angle = b.angle;
    if (sd.enabled) {
      const double tilt = tiltOf(s);
      switch (sd.angle.control) {
        case Control::Fade: angle += std::min(double(n) / std::max(sd.angle.fadeSteps, 1), 1.0) * 360; break;
        case Control::PenPressure: angle += std::clamp(s.pressure, 0.0, 1.0) * 360; break;
        case Control::PenTilt:
          // Tilt angle follows the direction the pen leans; a pen with zero tilt on both axes adds
          // nothing.
          angle += (s.tiltX == 0 && s.tiltY == 0) ? 0 : std::atan2(-s.tiltY, s.tiltX) / kDeg;
          break;
        case Control::StylusWheel: angle += std::clamp(s.wheel, 0.0, 1.0) * 360; break;
        case Control::Rotation: angle += s.rotation; break;
        case Control::InitialDirection: angle += ctx.initialDir / kDeg; break;
        case Control::Direction: angle += dir / kDeg; break;
        default: break;
      }
      // Angle jitter adds a uniform offset in ±180 × jitter degrees.
      angle += (2 * u(kSaltAngle) - 1) * sd.angle.jitter * 180;
      if (sd.brushProjection) {
        angle += s.rotation;
        if (tilt > 0) {
          // A tilted pen squashes the tip to cos(tilt) along the lean direction (at least 0.05).
          d.squash = std::max(std::cos(tilt * kDeg), 0.05);
          d.projectionAngle = std::atan2(-s.tiltY, s.tiltX);
        }
      }
    }
    d.angle = angle * kDeg;
    // Roundness.
    double rho = std::clamp(b.roundness, 0.01, 1.0);
    if (sd.enabled) {
      rho = std::clamp(rho * generic(sd.roundness, ctx, u(kSaltRoundness)), 0.01, 1.0);
      // With tilt as the size control, tilt also narrows the tip. For example, tiltScale 1 at 45°
      // tilt multiplies roundness by 1 − 0.5 × 0.5 = 0.75.
      if (sd.size.control == Control::PenTilt && sd.tiltScale > 0)
        rho = std::clamp(rho * (1 - std::min(sd.tiltScale, 2.0) / 2 * tiltOf(s) / 90), 0.01, 1.0);
    }
    d.roundness = rho;
    // Flips.
    d.flipX = b.flipX;
    d.flipY = b.flipY;
    if (sd.enabled && sd.flipXJitter && u(kSaltFlipX) < 0.5) d.flipX = !d.flipX;
    if (sd.enabled && sd.flipYJitter && u(kSaltFlipY) < 0.5) d.flipY = !d.flipY;
    // Scatter.
    d.x = s.x;
    d.y = s.y;
    const Scattering& sc = b.scattering;
    if (sc.enabled && sc.scatter.jitter > 0) {
      // The scatter distance is proportional to the radius. With one axis, the offset runs along
      // (sin dir, cos dir), which is perpendicular to the stroke direction (cos dir, −sin dir).
      const double amount = d.radius * sc.scatter.jitter * controlValue(sc.scatter, ctx);
      if (sc.bothAxes) {
        d.x += (2 * u(kSaltScatter) - 1) * amount;
        d.y += (2 * u(kSaltScatter2) - 1) * amount;
      } else {
        const double o = (2 * u(kSaltScatter) - 1) * amount;
        d.x += o * std::sin(dir);
        d.y += o * std::cos(dir);
      }
    }
    // Transfer.
    const Transfer& tr = b.transfer;
    d.opacity = tr.enabled ? generic(tr.opacity, ctx, u(kSaltOpacity)) : 1;
    // Pressure opacity applies only when no transfer control already sets opacity, so pressure is
    // not applied twice.
    if (b.pressureOpacity && !(tr.enabled && tr.opacity.control != Control::Off))
      d.opacity *= std::clamp(s.pressure, 0.0, 1.0);
    d.flow = b.flow * (tr.enabled ? generic(tr.flow, ctx, u(kSaltFlow)) : 1);
    d.wetness = tr.enabled ? generic(tr.wetness, ctx, u(kSaltWetness)) : 1;
    d.mix = tr.enabled ? generic(tr.mix, ctx, u(kSaltMix)) : 1;
    if (b.texture.enabled && b.texture.eachTip)
      d.depth = b.texture.depth * generic(b.texture.depthJitter, ctx, u(kSaltDepth));
    // Colour.
    d.color = s_.color;
    const ColorDynamics& cd = b.colorDynamics;
    // Without per-tip colour, the first dab computes the colour from index 0 and caches it, so the
    // whole stroke uses one varied colour.
    if (cd.enabled) {
      if (!cd.perTip && strokeColorSet_) {
        d.color = strokeColor_;
      } else {
        const std::uint64_t cn = cd.perTip ? n : 0;
        auto cu = [&](std::uint64_t salt) { return strokeRandom(seed, cn, salt); };
        // Foreground/background mix: fgBg × u of the way from the colour toward the background
        // colour.
        const double m = cd.fgBg * cu(kSaltFgBg);
        Rgb c{float(s_.color.r + m * (s_.background.r - s_.color.r)),
              float(s_.color.g + m * (s_.background.g - s_.color.g)),
              float(s_.color.b + m * (s_.background.b - s_.color.b))};
        double h, sat, val;
        rgbToHsv(c, h, sat, val);
        // Hue jitter moves hue by up to ±0.5 × hueJitter of a full turn; hsvToRgb wraps the
        // result.
        h += (2 * cu(kSaltHue) - 1) * cd.hueJitter * 0.5;
        sat = std::clamp(sat + (2 * cu(kSaltSaturation) - 1) * cd.saturationJitter, 0.0, 1.0);
        val = std::clamp(val + (2 * cu(kSaltBrightness) - 1) * cd.brightnessJitter, 0.0, 1.0);
        // Purity scales saturation; −1 gives grey and positive values deepen the colour.
        sat = std::clamp(sat * (1 + cd.purity), 0.0, 1.0);
        d.color = hsvToRgb(h, sat, val);
        if (!cd.perTip) {
          strokeColor_ = d.color;
          strokeColorSet_ = true;
        }
      }
    }
    emitDab(d, dmg);
  }
}

// Dual-tip dabs go into the separate dual_ buffer, which applyFinishing later combines with the
// main coverage. They skip the dab hook and symmetry.
void Stroke::dualStamp(const Sample& s, double dir, Rect& dmg) {
  const DualBrush& db = s_.brush.dualBrush;
  for (int k = 0; k < std::clamp(db.count, 1, 16); ++k) {
    // The random key comes from the stamp counter and k, and XOR-ing the seed keeps these draws
    // apart from the main dabs'.
    const std::uint64_t n = stampIndex_ * 17 + std::uint64_t(k);
    Dab d;
    d.radius = std::max(db.size / 2, 0.5);
    d.roundness = db.roundness;
    d.angle = db.angle * kDeg;
    d.flipX = db.flip;
    d.x = s.x;
    d.y = s.y;
    if (db.scatter > 0) {
      const double amount = d.radius * db.scatter;
      if (db.bothAxes) {
        d.x += (2 * strokeRandom(s_.seed ^ 0xd0a1ull, n, kSaltScatter) - 1) * amount;
        d.y += (2 * strokeRandom(s_.seed ^ 0xd0a1ull, n, kSaltScatter2) - 1) * amount;
      } else {
        const double o = (2 * strokeRandom(s_.seed ^ 0xd0a1ull, n, kSaltScatter) - 1) * amount;
        d.x += o * std::sin(dir);
        d.y += o * std::cos(dir);
      }
    }
    // dualTip = true makes rasterise draw a round tip with the dual hardness and no block,
    // aliasing or texture.
    dmg = dmg.unite(rasterise(d, dual_, 1.f, true));
  }
}

// The hook sees the dab before snapping and symmetry. A failure is stored in status_, and the
// placement loops stop once it is set.
void Stroke::emitDab(Dab d, Rect& dmg) {
  if (s_.dabHook) {
    Status st = s_.dabHook(d);
    if (!st.ok()) {
      status_ = std::move(st);
      return;
    }
  }
  if (s_.block || s_.brush.aliased) {
    // Parity of the rounded diameter picks the snap; for example, radius 2.6 gives diameter 5,
    // which is odd, so the centre goes to x.5.
    const double diam = std::round(2 * d.radius);
    const bool odd = static_cast<std::int64_t>(diam) % 2 != 0;
    d.x = snapAliased(d.x, odd);
    d.y = snapAliased(d.y, odd);
  }
  dmg = dmg.unite(rasterise(d, buf_, 1.f, false));
  // Symmetry copies are made from the snapped dab. Dual mode gives four tips: the dab, two
  // perpendicular mirrors and a 180° rotation.
  for (const Symmetry& sym : s_.symmetry) {
    const double rot = sym.rotation * kDeg;
    std::vector<Dab> copies;
    switch (sym.mode) {
      case SymmetryMode::Vertical: copies.push_back(reflect(d, sym.cx, sym.cy, kPi / 2 + rot)); break;
      case SymmetryMode::Horizontal: copies.push_back(reflect(d, sym.cx, sym.cy, rot)); break;
      case SymmetryMode::Diagonal: copies.push_back(reflect(d, sym.cx, sym.cy, kPi / 4 + rot)); break;
      case SymmetryMode::Line: copies.push_back(reflect(d, sym.cx, sym.cy, rot)); break;
      case SymmetryMode::Dual:
        copies.push_back(reflect(d, sym.cx, sym.cy, kPi / 2 + rot));
        copies.push_back(reflect(d, sym.cx, sym.cy, rot));
        copies.push_back(rotate180(d, sym.cx, sym.cy));
        break;
    }
    for (const Dab& c : copies) dmg = dmg.unite(rasterise(c, buf_, 1.f, false));
  }
}

// Rasterises one dab into the given buffer and returns the box it touched, or an empty rectangle
// when nothing was drawn. Tip-space distances are measured in minor-radius units, where the
// ellipse becomes a circle of radius r.
Rect Stroke::rasterise(const Dab& d, StrokeBuffer& into, float capScale, bool dualTip) {
  const BrushSettings& b = s_.brush;
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.radius) ||
      !std::isfinite(d.angle) || !std::isfinite(d.roundness) || !std::isfinite(d.flow))
    return {};
  // Roundness is floored so that the minor radius R·ρ stays at least 0.5 px.
  const double R = std::max(d.radius, 0.5);
  const bool block = s_.block.has_value() && !dualTip;
  const bool aliased = !dualTip && (b.aliased || block);
  const bool sampled = !dualTip && !block && b.tip != TipKind::Round && s_.tip && !s_.tip->levels.empty();
  const bool square = !dualTip && (b.square || block);
  const double rho = block ? 1.0 : std::min(std::max(d.roundness, 0.5 / R), 1.0);
  const double r = std::max(R * rho, 0.5);
  const auto [A, B] = edgeProfile(dualTip ? b.dualBrush.hardness : b.hardness);
  const double a = std::clamp(0.3 * r, 0.25, 1.2);
  const double sigma = std::max({r * B, a, 0.001});
  const double k = std::max(std::min(r * A, r - a), 0.0);
  // Tips under 3 px in minor radius are supersampled 4×4.
  const bool super = !aliased && !sampled && r < 3;
  double reach;  // in minor-radius units
  if (aliased) reach = r + 0.5;
  else if (sampled) reach = r;
  else reach = std::max(r, k + 2.6 * sigma) + (super ? 0.75 : 0.5);
  // Screen-space extent: the long axis is R/ρ′·… covers reach/ρ′ along it.
  const double ext = (sampled ? R * std::sqrt(2.0) : reach / rho) + 1;
  Rect box{static_cast<std::int32_t>(std::floor(d.x - ext)), static_cast<std::int32_t>(std::floor(d.y - ext)),
           static_cast<std::int32_t>(std::ceil(d.x + ext)) + 1, static_cast<std::int32_t>(std::ceil(d.y + ext)) + 1};
  if (!s_.clip.empty()) box = box.intersect(s_.clip);
  if (box.empty()) return {};

  const float flow = static_cast<float>(std::clamp(d.flow, 0.0, 1.0));
  // Flow scales each dab's per-pixel value, while the cap from opacity bounds how far the coverage
  // can build.
  const float cap = static_cast<float>(std::clamp(d.opacity, 0.0, 1.0)) * capScale;
  if (flow <= 0.f || cap <= 0.f) return {};
  const bool perTipTexture = !dualTip && b.texture.enabled && b.texture.eachTip && pattern_;
  const double ca = std::cos(d.angle), sa = std::sin(d.angle);
  const double cp = std::cos(d.projectionAngle), sp = std::sin(d.projectionAngle);
  const bool projected = d.squash < 1;
  // The fast path handles only round, unrotated, unprojected and untextured tips; ρ = 1 or a
  // whole-turn angle makes the rotation irrelevant.
  const bool fast = !aliased && !sampled && !super && !square && !projected && !perTipTexture &&
                    !b.noise && (rho >= 1 || std::fmod(d.angle, 2 * kPi) == 0);
  const Rgb* color = into.hasColor() ? &d.color : nullptr;
  const int w = static_cast<int>(box.width());
  if (row_.size() < static_cast<std::size_t>(w)) row_.resize(static_cast<std::size_t>(w));
  float* const row = row_.data();

  // Tip-space coordinates of a screen offset.
  auto tipSpace = [&](double dx, double dy, double& u, double& v) {
    // Projection stretches the offset along the projection axis by 1/squash, so the tip appears
    // compressed on screen. For example, squash 0.5 maps 2 px along the axis to 4 in tip space.
    if (projected) {
      const double p = dx * cp - dy * sp;
      const double extra = p / d.squash - p;
      dx += extra * cp;
      dy -= extra * sp;
    }
    u = dx * ca - dy * sa;
    v = dx * sa + dy * ca;
    if (d.flipX) u = -u;
    if (d.flipY) v = -v;
  };
  const float k2 = static_cast<float>(k * k);
  const float inv2 = static_cast<float>(1.0 / (sigma * sigma));
  const float invS = static_cast<float>(1.0 / sigma);
  const float cut2 = static_cast<float>(reach * reach);
  const float kf = static_cast<float>(k);
  auto profile = [&](double dist) -> float {
    if (dist <= k) return 1.f;
    const double t = (dist - k) / sigma;
    return fastGauss(static_cast<float>(t * t));
  };
  auto roundCov = [&](double dx, double dy) -> float {
    double u, v;
    tipSpace(dx, dy, u, v);
    u *= rho;
    const double dist = square ? std::max(std::fabs(u), std::fabs(v)) : std::sqrt(u * u + v * v);
    if (aliased) return dist <= r ? 1.f : 0.f;
    if (dist > reach) return 0.f;
    return profile(dist);
  };
  const SampledTip::Level* lvl = nullptr;
  double tipScale = 1;
  // Picks the mip level at most about twice the drawn size. For example, a 256 px tip drawn at 40
  // px gives log2(6.4) ≈ 2.68, so level 2 (64 px) with tipScale 0.625.
  if (sampled) {
    const auto& L0 = s_.tip->levels[0];
    const double big = std::max(L0.width, L0.height);
    const double drawn = 2 * R;
    int li = drawn > 0 ? static_cast<int>(std::floor(std::log2(std::max(big / drawn, 1.0)))) : 0;
    li = std::clamp(li, 0, static_cast<int>(s_.tip->levels.size()) - 1);
    lvl = &s_.tip->levels[static_cast<std::size_t>(li)];
    tipScale = drawn / std::max(lvl->width, lvl->height);
  }
  auto sampledCov = [&](double dx, double dy) -> float {
    double u, v;
    tipSpace(dx, dy, u, v);
    // Maps tip space to texel coordinates centred on the level; roundness compresses the v axis
    // only.
    const double bx = u / tipScale + lvl->width / 2.0 - 0.5;
    const double by = v / (tipScale * rho) + lvl->height / 2.0 - 0.5;
    if (bx < -1 || by < -1 || bx > lvl->width || by > lvl->height) return 0.f;
    const int x0 = static_cast<int>(std::floor(bx)), y0 = static_cast<int>(std::floor(by));
    const double fx = bx - x0, fy = by - y0;
    // Texels outside the level read as 0, so the bilinear sample fades out at the tip's border.
    auto at = [&](int x, int y) -> double {
      if (x < 0 || y < 0 || x >= lvl->width || y >= lvl->height) return 0;
      return lvl->v[static_cast<std::size_t>(y) * lvl->width + x];
    };
    const double val = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                       fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    if (b.aliased) return val >= 0.5 ? 1.f : 0.f;
    return static_cast<float>(val);
  };

  // Without colour, peak or reference mode, roundRows writes the tiles directly and skips the row
  // buffer.
  if (fast && !reference_ && !color && !into.hasPeak()) {
    roundRows(d, box, into, RoundRowShape{static_cast<float>(rho), kf, inv2, invS, cut2, flow, cap});
    return box;
  }
  for (std::int32_t py = box.y0; py < box.y1; ++py) {
    const double dy = py + 0.5 - d.y;
    if (fast && !reference_) {
      const float dy2 = static_cast<float>(dy * dy);
      if (dy2 > cut2) continue;
      const float rf = static_cast<float>(rho);
      // Only the span of the row inside the cut-off circle can be covered.
      const double hw = std::sqrt(static_cast<double>(cut2 - dy2)) / rho;
      const int i0 = std::clamp(static_cast<int>(std::floor(d.x - hw - box.x0 - 0.5)), 0, w);
      const int i1 = std::clamp(static_cast<int>(std::ceil(d.x + hw - box.x0 + 0.5)), i0, w);
      float dx = static_cast<float>(box.x0 + i0 + 0.5 - d.x) * rf;
      if (k <= 0) {
        for (int i = i0; i < i1; ++i, dx += rf) {
          const float d2 = dx * dx + dy2;
          const float g = fastGauss(d2 * inv2) * flow;
          row[static_cast<std::size_t>(i)] = d2 > cut2 ? 0.f : g;
        }
      } else {
        for (int i = i0; i < i1; ++i, dx += rf) {
          const float d2 = dx * dx + dy2;
          float v = 0.f;
          if (d2 <= k2) v = 1.f;
          else if (d2 <= cut2) {
            const float t = (std::sqrt(d2) - kf) * invS;
            v = fastGauss(t * t);
          }
          row[static_cast<std::size_t>(i)] = v * flow;
        }
      }
      into.accumulateRow(box.x0 + i0, py, row + i0, i1 - i0, cap, color);
      continue;
    } else {
      for (int i = 0; i < w; ++i) {
        const double dx = box.x0 + i + 0.5 - d.x;
        float v;
        if (sampled) {
          v = sampledCov(dx, dy);
        } else if (super) {
          // Sample offsets at ±1/8 and ±3/8 px split the pixel into a 4×4 grid.
          static constexpr double kOff[4] = {-0.375, -0.125, 0.125, 0.375};
          float acc = 0.f;
          for (double oy : kOff)
            for (double ox : kOff) {
              double u, vv;
              tipSpace(dx + ox, dy + oy, u, vv);
              u *= rho;
              const double dist = square ? std::max(std::fabs(u), std::fabs(vv)) : std::sqrt(u * u + vv * vv);
              acc += dist > reach ? 0.f : profile(dist);
            }
          v = acc / 16.f;
        } else {
          v = roundCov(dx, dy);
        }
        // Noise perturbs only partly covered edge pixels, by up to ±2v(1 − v), keyed by pixel
        // position so that overlapping dabs agree. For example, v = 0.5 can move to anywhere in
        // 0..1.
        if (b.noise && !aliased && v > 0.f && v < 1.f) {
          const double h = strokeRandom(s_.seed, (std::uint64_t(std::uint32_t(py)) << 32) |
                                                     std::uint32_t(box.x0 + i), kSaltNoise);
          v = static_cast<float>(std::clamp(v + (h - 0.5) * 4 * v * (1 - v), 0.0, 1.0));
        }
        // Per-tip texture applies here with this dab's depth; stroke-level texture waits for
        // applyFinishing.
        if (perTipTexture && v > 0.f)
          v = static_cast<float>(textureDepthApply(b.texture.mode, v, textureAt(box.x0 + i, py), d.depth));
        row[static_cast<std::size_t>(i)] = v * flow;
      }
    }
    into.accumulateRow(box.x0, py, row, w, cap, color);
  }
  return box;
}

// Forces the general per-pixel path, so the same dab can be drawn without the fast paths; the flag
// is cleared afterwards.
Rect Stroke::stampDabReference(const Dab& d) {
  reference_ = true;
  const Rect r = rasterise(d, buf_, 1.f, false);
  reference_ = false;
  return r;
}

// One row run of an unrotated round dab inside one tile: coverage from the squared distance, then
// accumulation toward the cap. Built for AVX2 as well where the compiler can pick at load time.
namespace {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void roundRun(float* __restrict cov, int run, float base, float rf, float dy2, float inv2, float invS,
              float kf, float flow, float cap) {
  // Updates toward cap with the same rule as accumulateRow. A value of 0 leaves a pixel unchanged,
  // so no coverage test is needed. base is the pixel's x offset from the centre before scaling by
  // ρ.
  if (kf <= 0.f) {
    for (int j = 0; j < run; ++j) {
      const float dx = (base + static_cast<float>(j)) * rf;
      const float v = fastGauss((dx * dx + dy2) * inv2) * flow;
      const float a = cov[j];
      const float grown = a + v * (cap - a);
      cov[j] = a < cap ? grown : a;
    }
  } else {
    for (int j = 0; j < run; ++j) {
      const float dx = (base + static_cast<float>(j)) * rf;
      // positive() makes t zero inside the core, and fastGauss(0) = 1, which matches profile() in
      // rasterise.
      const float t = positive(std::sqrt(dx * dx + dy2) - kf) * invS;
      const float v = fastGauss(t * t) * flow;
      const float a = cov[j];
      const float grown = a + v * (cap - a);
      cov[j] = a < cap ? grown : a;
    }
  }
}
}  // namespace

// Unrotated round dabs: each row's covered span is evaluated and accumulated straight into the
// tiles it crosses, looking each tile up once per dab. The loops are branch-free and indexed
// from the row start (no float running sum) so they vectorise.
void Stroke::roundRows(const Dab& d, const Rect& box, StrokeBuffer& into, const RoundRowShape& sh) {
  // tileRow_ holds one tile pointer per tile column of the box and is cleared whenever the row
  // crosses into a new tile row, so each tile is looked up once per tile row.
  constexpr int S = StrokeBuffer::kSize;
  constexpr int kSh = StrokeBuffer::kShift;
  const std::int32_t tx0 = box.x0 >> kSh, tx1 = (box.x1 - 1) >> kSh;
  tileRow_.assign(static_cast<std::size_t>(tx1 - tx0 + 1), nullptr);
  std::int32_t curTy = box.y0 >> kSh;
  const int w = static_cast<int>(box.width());
  const float bx = static_cast<float>(box.x0 + 0.5 - d.x);
  const float rf = sh.rho, inv2 = sh.inv2, invS = sh.invS, kf = sh.k, flow = sh.flow, cap = sh.cap;
  const float cut2 = sh.cut2;
  for (std::int32_t py = box.y0; py < box.y1; ++py) {
    const double dy = py + 0.5 - d.y;
    const float dy2 = static_cast<float>(dy * dy);
    if (dy2 > cut2) continue;
    if ((py >> kSh) != curTy) {
      curTy = py >> kSh;
      std::fill(tileRow_.begin(), tileRow_.end(), nullptr);
    }
    auto d2At = [&](int i) {
      const float dx = (bx + static_cast<float>(i)) * rf;
      return dx * dx + dy2;
    };
    // The span inside the cut-off, trimmed so that every pixel in it has coverage (no empty tiles).
    const double hw = std::sqrt(static_cast<double>(cut2 - dy2)) / sh.rho;
    // Starts from the same analytic span as rasterise, with half a pixel of margin, before
    // trimming.
    int i0 = std::clamp(static_cast<int>(std::floor(d.x - hw - box.x0 - 0.5)), 0, w);
    int i1 = std::clamp(static_cast<int>(std::ceil(d.x + hw - box.x0 + 0.5)), i0, w);
    while (i0 < i1 && d2At(i0) > cut2) ++i0;
    while (i1 > i0 && d2At(i1 - 1) > cut2) --i1;
    const int rowOff = (py & (S - 1)) * S;
    for (int i = i0; i < i1;) {
      const std::int32_t x = box.x0 + i;
      const int lx = x & (S - 1);
      const int run = std::min(i1 - i, S - lx);
      StrokeBuffer::Tile*& tp = tileRow_[static_cast<std::size_t>((x >> kSh) - tx0)];
      if (!tp) tp = &into.tile(x >> kSh, curTy);
      roundRun(tp->cov + rowOff + lx, run, bx + static_cast<float>(i), rf, dy2, inv2, invS, kf, flow, cap);
      i += run;
    }
  }
}

// Samples the pattern tiled in both directions with bilinear filtering. Scale is in percent: 100
// maps one texel to one pixel, and 200 spreads each texel over two. An empty pattern returns 1.
float Stroke::textureAt(std::int32_t x, std::int32_t y) const {
  const TexturePattern& p = *pattern_;
  if (p.width <= 0 || p.height <= 0) return 1.f;
  const Texture& t = s_.brush.texture;
  const double sc = std::max(t.scale, 1.0) / 100.0;
  double fx = (x + 0.5) / sc - 0.5, fy = (y + 0.5) / sc - 0.5;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double ax = fx - x0, ay = fy - y0;
  auto at = [&](double xx, double yy) {
    // The modulo wraps coordinates; negative remainders are moved back into range.
    long ix = static_cast<long>(xx) % p.width, iy = static_cast<long>(yy) % p.height;
    if (ix < 0) ix += p.width;
    if (iy < 0) iy += p.height;
    return double(p.v[static_cast<std::size_t>(iy) * p.width + ix]);
  };
  double v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
             ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
  // Brightness shifts by brightness/255, and contrast scales around 0.5 by (100 + contrast)/100;
  // for example, contrast 100 turns 0.7 into 0.9.
  v = (v + t.brightness / 255.0 - 0.5) * ((100 + t.contrast) / 100.0) + 0.5;
  v = std::clamp(v, 0.0, 1.0);
  if (t.invert) v = 1 - v;
  return static_cast<float>(v);
}

// A second call returns an empty rectangle. The finishing passes rewrite the coverage of every
// tile, so the reported damage is the buffer bounds within all damage so far.
Rect Stroke::finish() {
  if (finished_) return {};
  Rect dmg;
  const Smoothing& sm = s_.brush.smoothing;
  // Catch-up on end jumps the smoothed point to the last raw sample, so the line reaches the pen's
  // final position.
  if (anyRaw_ && sm.enabled && sm.amount > 0 && sm.catchUpOnEnd && status_.ok()) {
    smoothed_ = lastRaw_;
    placeFrom(lastRaw_, dmg);
  }
  finished_ = true;
  applyFinishing();
  dmg = dmg.unite(buf_.bounds().intersect(damage_.unite(dmg)));
  damage_ = damage_.unite(dmg);
  return dmg;
}

// Runs over every covered pixel in this order: combine with the dual tip, dim wet edges, then
// apply the stroke-level texture. Uncovered pixels stay 0.
void Stroke::applyFinishing() {
  const BrushSettings& b = s_.brush;
  const bool dual = b.dualBrush.enabled;
  const bool wet = b.wetEdges;
  const bool tex = b.texture.enabled && !b.texture.eachTip && pattern_;
  if (!dual && !wet && !tex) return;
  buf_.forEachTileMut([&](std::int32_t tx, std::int32_t ty, StrokeBuffer::Tile& t) {
    const StrokeBuffer::Tile* dt = dual ? dual_.find(tx, ty) : nullptr;
    for (int i = 0; i < StrokeBuffer::kPixels; ++i) {
      double c = t.cov[i];
      if (c <= 0) continue;
      // A pixel with no dual tile combines with 0; under Multiply, for example, it drops to 0.
      if (dual) c = std::clamp(texModeApply(b.dualBrush.mode, c, dt ? dt->cov[i] : 0.0), 0.0, 1.0);
      if (wet && t.peak) {
        // Smoothstep of 1 − 2·peak gives a factor from 1 (peak 0) down to 0.5 (peak ≥ 0.5). For
        // example, peak 0.25 gives s = 0.5 and a factor of 0.75, so areas that dabs covered
        // strongly are halved while faint edges keep their coverage.
        const double s = std::clamp(1 - 2.0 * t.peak[i], 0.0, 1.0);
        c *= 0.5 + 0.5 * s * s * (3 - 2 * s);
      }
      if (tex) {
        const std::int32_t x = tx * StrokeBuffer::kSize + (i & (StrokeBuffer::kSize - 1));
        const std::int32_t y = ty * StrokeBuffer::kSize + (i >> StrokeBuffer::kShift);
        c = textureDepthApply(b.texture.mode, c, textureAt(x, y), b.texture.depth);
      }
      t.cov[i] = static_cast<float>(c);
    }
  });
}

// Fills the polygon as one shape instead of stamping dabs, then marks the stroke finished, so
// later samples are ignored and finish() returns an empty rectangle.
Rect Stroke::fillPolygon(std::span<const Sample> pts) {
  Rect dmg;
  if (pts.size() < 3) return dmg;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const Sample& p : pts) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return dmg;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  // Edge softness width from size and hardness, at least 1 px; for example, size 20 at hardness
  // 0.5 gives w = 5.
  const double w = std::max(s_.brush.size * (1 - std::clamp(s_.brush.hardness, 0.0, 1.0)) / 2, 1.0);
  Rect box{static_cast<std::int32_t>(std::floor(x0 - w)), static_cast<std::int32_t>(std::floor(y0 - w)),
           static_cast<std::int32_t>(std::ceil(x1 + w)) + 1, static_cast<std::int32_t>(std::ceil(y1 + w)) + 1};
  if (!s_.clip.empty()) box = box.intersect(s_.clip);
  if (box.empty()) return dmg;
  const std::size_t n = pts.size();
  std::vector<float> row(static_cast<std::size_t>(box.width()));
  const float flow = static_cast<float>(std::clamp(s_.brush.flow, 0.0, 1.0));
  for (std::int32_t py = box.y0; py < box.y1; ++py) {
    const double cy = py + 0.5;
    for (std::int32_t px = box.x0; px < box.x1; ++px) {
      const double cx = px + 0.5;
      bool inside = false;
      double best = 1e300;
      // j starts at the last point, so the closing edge is included. The even-odd crossing test
      // divides by c.y − a.y only when the two ends straddle cy, so that divisor is never 0.
      for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Sample& a = pts[i];
        const Sample& c = pts[j];
        if ((a.y > cy) != (c.y > cy) && cx < (c.x - a.x) * (cy - a.y) / (c.y - a.y) + a.x) inside = !inside;
        const double ex = c.x - a.x, ey = c.y - a.y;
        const double len2 = ex * ex + ey * ey;
        const double t = len2 > 0 ? std::clamp(((cx - a.x) * ex + (cy - a.y) * ey) / len2, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(cx - a.x - t * ex, cy - a.y - t * ey));
      }
      // Signed distance to the nearest edge: a point on the boundary gets 0.5, and full coverage
      // starts w/2 inside.
      const double sd = inside ? best : -best;
      row[static_cast<std::size_t>(px - box.x0)] =
          static_cast<float>(std::clamp(sd / w + 0.5, 0.0, 1.0)) * flow;
    }
    buf_.accumulateRow(box.x0, py, row.data(), static_cast<int>(box.width()), 1.f, nullptr);
  }
  dmg = box;
  damage_ = damage_.unite(dmg);
  finished_ = true;
  return dmg;
}

}  // namespace tintwerk::paint
