/*
 * Provides the per-plane image operations behind layer effects: a box blur whose width may be
 * fractional, squared Euclidean distance transforms, dilation built on those distances, tone-curve
 * tables built from contour points, position-fixed noise and plane cropping. The blur runs each
 * row through a fixed-point prefix sum, transposes the plane, blurs the former columns as rows and
 * transposes back. The distance transform runs a lower-envelope pass down every column, then along
 * every row of the column results, and can also track the nearest feature pixel. Scratch vectors
 * are passed into the per-row helpers so one allocation serves a whole plane.
 */
#include "tintwerk/compose/effects/masks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tintwerk/color/dissolve.hpp"

namespace tintwerk::compose::effects {

namespace {

// Blur sums are formed on values in 1/65536 steps as whole numbers, so a pixel's result does
// not depend on where the running sum started.
constexpr double kFixedScale = 65536.0;
// Square tile edge for the transpose, so that both the reads and the scattered writes stay within
// a small area of each plane.
constexpr int kTransposeBlock = 32;

// A box of width w as 2K+1 taps: the inner 2K−1 taps weigh 1 and the two end taps share what is
// left of w, so fractional widths change the blur smoothly.
struct BoxTaps {
  int reach = 0;        // K
  double end = 1.0;     // weight of the two end taps
  double total = 1.0;   // sum of all weights (= the width)
};

// Widths are clamped to 1..512. Example: width 3 gives r 1.5, reach ceil(1.0) = 1, end 1.5 − 1 +
// 0.5 = 1, i.e. three full taps; width 4 gives r 2, reach 2, end 0.5, i.e. three inner taps and
// two half taps, total 4.
BoxTaps boxTaps(float width) {
  BoxTaps t;
  const double w = std::clamp(static_cast<double>(width), 1.0, 512.0);
  const double r = w / 2.0;
  t.reach = static_cast<int>(std::ceil(r - 0.5));
  // Widths up to 1 (r ≤ 0.5) leave a single tap of weight 1, which effectBlur treats as no blur at
  // all.
  if (t.reach <= 0) {
    t.reach = 0;
    t.end = 1.0;
    t.total = 1.0;
    return t;
  }
  t.end = r - t.reach + 0.5;
  t.total = w;
  return t;
}

// One blurred row: `in` (n values) into `out`.
void blurRow(const float* in, float* out, int n, const BoxTaps& t, std::vector<std::int64_t>& prefix) {
  // prefix[i] is the sum of the first i values in 1/65536 fixed point, so any run of taps is one
  // subtraction.
  prefix.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + static_cast<std::int64_t>(std::llround(double(in[i]) * kFixedScale));
  // Recovers a single fixed-point value from two neighbouring prefix sums.
  auto at = [&](int i) -> std::int64_t {  // fixed-point value at i, 0 outside
    if (i < 0 || i >= n) return 0;
    return prefix[std::size_t(i) + 1] - prefix[std::size_t(i)];
  };
  auto sumTo = [&](int i) -> std::int64_t {  // sum of values before index i
    return prefix[std::size_t(std::clamp(i, 0, n))];
  };
  const int K = t.reach;
  const double scale = 1.0 / (t.total * kFixedScale);
  for (int x = 0; x < n; ++x) {
    // inner sums indices x−K+1..x+K−1 and ends the taps at x−K and x+K; sumTo clamps and at
    // returns 0 off the row, so taps beyond the row count as 0.
    const std::int64_t inner = sumTo(x + K) - sumTo(x - K + 1);
    const std::int64_t ends = at(x - K) + at(x + K);
    // The sum is always divided by the full width, so pixels near the row ends lose the weight of
    // taps beyond the row rather than being renormalised.
    out[x] = static_cast<float>((double(inner) + t.end * double(ends)) * scale);
  }
}

void transpose(const float* in, float* out, int w, int h) {
  for (int by = 0; by < h; by += kTransposeBlock)
    for (int bx = 0; bx < w; bx += kTransposeBlock) {
      const int ey = std::min(by + kTransposeBlock, h), ex = std::min(bx + kTransposeBlock, w);
      for (int y = by; y < ey; ++y)
        for (int x = bx; x < ex; ++x) out[std::size_t(x) * std::size_t(h) + std::size_t(y)] = in[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    }
}

// Cost given to non-feature pixels; being finite, it keeps meet() free of infinity minus infinity.
constexpr double kInfinity = 1e20;

// One-dimensional squared distances of f (n values) by the lower envelope of parabolas.
void distance1d(const double* f, int n, double* d, int* arg, std::vector<int>& v, std::vector<double>& z) {
  v.resize(static_cast<std::size_t>(n));
  z.resize(static_cast<std::size_t>(n) + 1);
  // v holds the apexes of the parabolas in the lower envelope and z the boundaries between their
  // regions; parabola k rules from z[k] to z[k+1].
  int k = 0;
  v[0] = 0;
  z[0] = -std::numeric_limits<double>::infinity();
  z[1] = std::numeric_limits<double>::infinity();
  // The x where the parabolas rooted at q and p (heights f[q], f[p]) intersect.
  auto meet = [&](int q, int p) { return ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * q - 2.0 * p); };
  for (int q = 1; q < n; ++q) {
    // z[0] is −infinity, so k never falls below 0.
    double s = meet(q, v[std::size_t(k)]);
    // A parabola whose region would start at or after the new intersection is hidden entirely by
    // q's and is dropped.
    while (s <= z[std::size_t(k)]) {
      --k;
      s = meet(q, v[std::size_t(k)]);
    }
    ++k;
    v[std::size_t(k)] = q;
    z[std::size_t(k)] = s;
    z[std::size_t(k) + 1] = std::numeric_limits<double>::infinity();
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[std::size_t(k) + 1] < q) ++k;
    // Since the boundaries increase, k only moves forward as q grows, which keeps the read-off
    // pass linear.
    const int p = v[std::size_t(k)];
    d[q] = double(q - p) * double(q - p) + f[p];
    if (arg) arg[q] = p;
  }
}

}  // namespace

// Pixels a blur of this width reads on each side; non-finite widths read none, as effectBlur does
// nothing for them.
int blurReach(float width) {
  if (!std::isfinite(width)) return 0;
  return boxTaps(width).reach;
}

// Blurs in place: rows into tmp, transpose into tr, the former columns blurred as rows back into
// tmp, then transposed back into plane. Reusing tmp is possible because each stage has consumed it
// before it is overwritten.
void effectBlur(float* plane, int w, int h, float width) {
  if (!std::isfinite(width) || w <= 0 || h <= 0) return;
  const BoxTaps t = boxTaps(width);
  if (t.reach == 0) return;  // a single tap of weight 1
  const std::size_t n = std::size_t(w) * std::size_t(h);
  std::vector<float> tmp(n), tr(n);
  std::vector<std::int64_t> prefix;
  for (int y = 0; y < h; ++y) blurRow(plane + std::size_t(y) * w, tmp.data() + std::size_t(y) * w, w, t, prefix);
  transpose(tmp.data(), tr.data(), w, h);
  for (int x = 0; x < w; ++x) blurRow(tr.data() + std::size_t(x) * h, tmp.data() + std::size_t(x) * h, h, t, prefix);
  transpose(tmp.data(), plane, h, w);
}

// Feature pixels (nonzero) start at 0 and the rest at kInfinity; the column pass feeds colD to the
// row pass. When nearest is non-null it receives the flat index y·w + x of the nearest feature
// pixel, or −1 where there is none.
void squaredDistances(const std::uint8_t* feature, int w, int h, float* out, std::int32_t* nearest) {
  if (w <= 0 || h <= 0) return;
  const std::size_t n = std::size_t(w) * std::size_t(h);
  // Columns first (as transposed rows), then rows.
  std::vector<double> colD(n), f(static_cast<std::size_t>(std::max(w, h))), d(f.size());
  // The per-column arg results are only kept when nearest is requested.
  std::vector<int> colArg(nearest ? n : 0), arg(f.size());
  std::vector<int> v;
  std::vector<double> z;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[std::size_t(y)] = feature[std::size_t(y) * w + x] ? 0.0 : kInfinity;
    distance1d(f.data(), h, d.data(), nearest ? arg.data() : nullptr, v, z);
    for (int y = 0; y < h; ++y) {
      colD[std::size_t(y) * w + x] = d[std::size_t(y)];
      if (nearest) colArg[std::size_t(y) * w + x] = arg[std::size_t(y)];
    }
  }
  for (int y = 0; y < h; ++y) {
    const double* row = colD.data() + std::size_t(y) * w;
    distance1d(row, w, d.data(), nearest ? arg.data() : nullptr, v, z);
    for (int x = 0; x < w; ++x) {
      const double dd = d[std::size_t(x)];
      out[std::size_t(y) * w + x] = static_cast<float>(std::min(dd, kInfinity));
      if (nearest) {
        const int cx = arg[std::size_t(x)];
        // Distances near kInfinity come from pixels with no feature pixel anywhere, e.g. an
        // all-zero feature plane.
        const bool found = dd < kInfinity / 2;
        // colArg at (y, cx) is the row of the nearest feature in column cx, so that row and cx
        // give the feature's flat index.
        nearest[std::size_t(y) * w + x] = found ? static_cast<std::int32_t>(colArg[std::size_t(y) * w + cx]) * w + cx : -1;
      }
    }
  }
}

// Grows the region at 0.5 or above by radius pixels with a one-pixel soft edge, value clamp(radius
// + 1 − d). Example: radius 2, a pixel 2.5 from the region gets 0.5; values already higher are
// kept.
void dilate(float* plane, int w, int h, float radius) {
  // Written as !(radius > 0) so NaN radii are rejected as well.
  if (!(radius > 0.f) || w <= 0 || h <= 0) return;
  const std::size_t n = std::size_t(w) * std::size_t(h);
  std::vector<std::uint8_t> inside(n);
  for (std::size_t i = 0; i < n; ++i) inside[i] = plane[i] >= 0.5f;
  std::vector<float> d2(n);
  squaredDistances(inside.data(), w, h, d2.data());
  for (std::size_t i = 0; i < n; ++i) {
    const float grown = std::clamp(radius + 1.f - std::sqrt(d2[i]), 0.f, 1.f);
    plane[i] = std::max(plane[i], grown);
  }
}

// --- contours ---------------------------------------------------------------------------------

namespace {

// Natural cubic spline through points with increasing x, sampled at x.
struct Spline {
  // Knots (x, y) copied from the points; m stays zero when there are too few points for a curve.
  std::vector<double> x, y, m;  // m: second derivatives
  // Solves the tridiagonal system for the interior second derivatives with both ends held at 0.
  // The x values must increase strictly, as h0 and h1 divide; ContourTable starts a new run at any
  // step under 1e-6.
  explicit Spline(const std::vector<doc::ContourPoint>& p) {
    const std::size_t n = p.size();
    for (const auto& q : p) x.push_back(q.x), y.push_back(q.y);
    m.assign(n, 0.0);
    if (n < 3) return;
    std::vector<double> a(n, 0), b(n, 1), c(n, 0), r(n, 0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
      a[i] = h0 / 6;
      b[i] = (h0 + h1) / 3;
      c[i] = h1 / 6;
      r[i] = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
    }
    // Forward elimination; rows 0 and n−1 have a = 0, b = 1 and c = 0, so they pass through
    // unchanged.
    for (std::size_t i = 1; i < n; ++i) {  // Thomas algorithm
      const double k = a[i] / b[i - 1];
      b[i] -= k * c[i - 1];
      r[i] -= k * r[i - 1];
    }
    m[n - 1] = 0;
    // Back substitution over the interior rows only, since the end derivatives are fixed at 0.
    for (std::size_t i = n - 1; i-- > 1;) m[i] = (r[i] - c[i] * m[i + 1]) / b[i];
    m[0] = 0;
  }
  // Finds the interval holding t by a linear scan; t before the first or after the last knot
  // extrapolates the first or last interval.
  double operator()(double t) const {
    const std::size_t n = x.size();
    std::size_t i = 0;
    while (i + 2 < n && t > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i];
    const double A = (x[i + 1] - t) / h, B = (t - x[i]) / h;
    // The cubic spline value: linear interpolation plus the correction from the second derivatives
    // at both ends of the interval.
    return A * y[i] + B * y[i + 1] + ((A * A * A - A) * m[i] + (B * B * B - B) * m[i + 1]) * h * h / 6;
  }
};

}  // namespace

// Linear contours and contours with fewer than two stops leave the table as the identity; the rest
// fill t_ by sampling their runs.
ContourTable::ContourTable(const doc::Contour& c) {
  if (c.isLinear() || c.stops.size() < 2) return;
  identity_ = false;
  // Runs of points between corners (and vertical steps) are smooth curves; the smoothness
  // mixes each curve with the straight segments through the same points.
  std::vector<std::vector<doc::ContourPoint>> runs(1);
  // A new run starts at a vertical step (x within 1e-6 of the previous point), where the stepping
  // point opens it, and after a corner.
  for (std::size_t i = 0; i < c.stops.size(); ++i) {
    const auto& p = c.stops[i];
    auto& run = runs.back();
    if (!run.empty() && p.x - run.back().x < 1e-6f) {
      runs.push_back({p});
      continue;
    }
    run.push_back(p);
    // A corner point ends its run and opens the next, so both curves pass through it; not after
    // the last stop, nor when the run holds only that point.
    if (p.corner && i + 1 < c.stops.size() && run.size() > 1) runs.push_back({p});
  }
  std::vector<Spline> splines;
  for (const auto& r : runs) splines.emplace_back(r);
  const double smooth = std::clamp(static_cast<double>(c.smoothness), 0.0, 1.0);
  for (std::size_t i = 0; i < t_.size(); ++i) {
    // Entries sample 0..1 evenly: entry 0 at x 0 and the last entry at x 1.
    const double x = double(i) / double(t_.size() - 1);
    // The last run that starts at or before x.
    std::size_t k = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (runs[r].front().x <= x) k = r;
    const auto& run = runs[k];
    double v;
    if (x <= run.front().x) {
      v = run.front().y;
    } else if (x >= run.back().x) {
      v = run.back().y;
    } else {
      std::size_t j = 0;
      while (j + 2 < run.size() && x > run[j + 1].x) ++j;
      const double u = (x - run[j].x) / std::max(1e-9, double(run[j + 1].x - run[j].x));
      const double straight = run[j].y + u * (run[j + 1].y - run[j].y);
      // A two-point run has no curve, so smoothness only bends runs of three or more points;
      // smoothness 0 gives straight segments, 1 the spline.
      v = run.size() > 2 ? straight + smooth * (splines[k](x) - straight) : straight;
    }
    // Overshooting splines are clamped so every entry stays within 0..1.
    t_[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
}

// With N entries, v maps to p = v·(N − 1) and the result is interpolated between the two entries
// around p; v 1 gives the last entry through the check below.
float ContourTable::operator()(float v) const {
  // Into the 0..1 domain, NaN to 0 (a NaN index would be undefined).
  v = v > 0.f ? std::min(v, 1.f) : 0.f;
  if (identity_) return v;
  const float p = v * float(t_.size() - 1);
  const std::size_t i = static_cast<std::size_t>(p);
  if (i >= t_.size() - 1) return t_.back();
  const float f = p - float(i);
  return t_[i] + f * (t_[i + 1] - t_[i]);
}

// --- noise, offsets, planes ---------------------------------------------------------------------

void addNoise(float* plane, const Rect& r, float noise) {
  // Each covered value is scaled by 1 + noise·2·(h − 0.5), h being the dissolve threshold at the
  // document position, so the grain stays put across pieces; zero coverage stays zero and results
  // are clamped to 0..1.
  if (!(noise > 0.f)) return;
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x, ++i) {
      const float m = plane[i];
      if (m <= 0.f) continue;
      const float h = color::dissolveThreshold(x, y);
      plane[i] = std::clamp(m * (1.f + noise * 2.f * (h - 0.5f)), 0.f, 1.f);
    }
}

// Degrees: angle 0 moves toward −x and 90 toward +y. Example: angle 90, distance 10 gives (0, 10);
// non-finite input gives a zero offset.
Offset offsetFor(double angleDeg, double distance) {
  if (!std::isfinite(angleDeg) || !std::isfinite(distance)) return {};
  const double t = angleDeg * M_PI / 180.0;
  return {static_cast<int>(std::lround(-distance * std::cos(t))), static_cast<int>(std::lround(distance * std::sin(t)))};
}

// to must lie within from; each row of to is copied from the matching row of src.
void cropPlane(const std::vector<float>& src, const Rect& from, const Rect& to, float* out) {
  const std::size_t fw = static_cast<std::size_t>(from.width()), tw = static_cast<std::size_t>(to.width());
  for (std::int32_t y = to.y0; y < to.y1; ++y) {
    const float* s = src.data() + std::size_t(y - from.y0) * fw + std::size_t(to.x0 - from.x0);
    std::copy(s, s + tw, out + std::size_t(y - to.y0) * tw);
  }
}

}  // namespace tintwerk::compose::effects
