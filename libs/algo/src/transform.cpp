/*
 * Builds 3×3 row-major projective matrices from a target quad, from affine coefficients or from a
 * scale, rotation and offset, and turns them into pixels, treating a positive w as in front of the
 * horizon. plan inverts the forward matrix and, for bicubic sampling, picks per-axis pre-reduction
 * sizes. It also bounds the destination by mapping only the part of the source frame that lies in
 * front of the horizon. render then takes that Plan: it shrinks the source if asked and
 * premultiplies it, walks the destination in bands of rows, maps each pixel centre through
 * Plan::backward, samples, fades the source edges and un-premultiplies, and hands each band to a
 * callback. plan must come first, because render reads backward, dest and the reduced sizes from
 * it.
 */
#include "tintwerk/algo/transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::algo::xform {

namespace {

// Returns false at the first NaN or infinity.
bool finiteAll(std::initializer_list<double> v) {
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

// Twice the signed area of triangle o, a, b, which is zero when the three points are collinear.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

// Fails when w is zero, negative or NaN (the negated comparison also catches NaN), or when the
// divided result is not finite.
bool Matrix::map(double x, double y, double& ox, double& oy) const {
  const double ww = w(x, y);
  if (!(ww > 0)) return false;
  ox = (m[0] * x + m[1] * y + m[2]) / ww;
  oy = (m[3] * x + m[4] * y + m[5]) / ww;
  return std::isfinite(ox) && std::isfinite(oy);
}

bool Matrix::finite() const {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  return true;
}

// Row-major product a·b, so the result applies b first and then a.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a.m[std::size_t(i * 3 + k)] * b.m[std::size_t(k * 3 + j)];
      r.m[std::size_t(i * 3 + j)] = s;
    }
  return r;
}

// Matching is exact and case-sensitive; the four bicubic names all map to one mode, and an unknown
// name gives nullopt.
std::optional<Interpolation> interpolationFromName(std::string_view n) {
  if (n == "nearest") return Interpolation::Nearest;
  if (n == "bilinear") return Interpolation::Bilinear;
  if (n == "bicubic" || n == "bicubicSharper" || n == "bicubicSmoother" || n == "bicubicAutomatic")
    return Interpolation::Bicubic;
  return std::nullopt;
}

// Maps the frame's corners (x0,y0), (x1,y0), (x1,y1) and (x0,y1) onto q[0] to q[3] in that order.
std::optional<Matrix> fromQuad(const Frame& f, const std::array<Point, 4>& q) {
  const double W = f.x1 - f.x0, H = f.y1 - f.y0;
  if (!(W > 0) || !(H > 0) || !finiteAll({f.x0, f.y0, f.x1, f.y1})) return std::nullopt;
  double span = 0;
  for (const Point& p : q) {
    if (!finiteAll({p.x, p.y})) return std::nullopt;
    // span is the largest coordinate distance from q[0]. eps grows with span² because cross is an
    // area: a span of 1000 gives eps = 1e-3.
    span = std::max({span, std::fabs(p.x - q[0].x), std::fabs(p.y - q[0].y)});
  }
  // Three corners on one line leave no projective map (relative to the quad's size).
  const double eps = 1e-9 * span * span;
  // A quad whose corners all coincide has span 0 and is rejected.
  if (!(span > 0)) return std::nullopt;
  // The four cyclic triples cover every choice of three corners.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(cross(q[std::size_t(i)], q[std::size_t((i + 1) % 4)], q[std::size_t((i + 2) % 4)])) <= eps)
      return std::nullopt;
  // Unit square → quad (corners (0,0), (1,0), (1,1), (0,1)).
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y, dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
  double g = 0, h = 0;
  // dx3 = dy3 = 0 means a parallelogram, which needs no perspective terms, so g and h stay 0.
  if (dx3 != 0 || dy3 != 0) {
    const double det = dx1 * dy2 - dx2 * dy1;
    if (std::fabs(det) <= eps) return std::nullopt;
    g = (dx3 * dy2 - dx2 * dy3) / det;
    h = (dx1 * dy3 - dx3 * dy1) / det;
  }
  Matrix s;
  // Square-to-quad coefficients, with the perspective terms g and h in the bottom row.
  s.m = {q[1].x - q[0].x + g * q[1].x, q[3].x - q[0].x + h * q[3].x, q[0].x,
         q[1].y - q[0].y + g * q[1].y, q[3].y - q[0].y + h * q[3].y, q[0].y,
         g, h, 1};
  Matrix n;
  // Normalises the frame to the unit square: for frame (10,20,110,70), x = 60 maps to 0.5.
  n.m = {1 / W, 0, -f.x0 / W, 0, 1 / H, -f.y0 / H, 0, 0, 1};
  Matrix r = multiply(s, n);
  if (!r.finite()) return std::nullopt;
  // The frame's centre is in front of the horizon.
  if (r.w(f.cx(), f.cy()) < 0)
    for (double& v : r.m) v = -v;
  // The inverse is discarded; this only rejects matrices that inverse cannot invert.
  if (!inverse(r)) return std::nullopt;
  return r;
}

Matrix fromAffine(double a, double b, double c, double d, double e, double f) {
  Matrix r;
  // Gives x' = a·x + c·y + e and y' = b·x + d·y + f.
  r.m = {a, c, e, b, d, f, 0, 0, 1};
  return r;
}

// Scales by sx and sy, rotates by rotateDeg about the frame centre, then shifts by dx and dy, so
// the centre lands at (cx+dx, cy+dy).
Matrix fromRelative(const Frame& fr, double sx, double sy, double rotateDeg, double dx, double dy) {
  const double t = rotateDeg * 3.14159265358979323846 / 180;
  // Exact quarter turns keep exact entries (a 90° turn maps pixels onto pixels).
  double cs = std::cos(t), sn = std::sin(t);
  const double q = rotateDeg / 90;
  if (std::fabs(q - std::round(q)) < 1e-12) {
    // Wraps negative quarter turns into 0 to 3: −90° gives q = −1, then (−1 % 4 + 4) % 4 = 3, so
    // cs = 0 and sn = −1.
    const long k = ((long(std::llround(q)) % 4) + 4) % 4;
    cs = k == 0 ? 1 : k == 2 ? -1 : 0;
    sn = k == 1 ? 1 : k == 3 ? -1 : 0;
  }
  const double cx = fr.cx(), cy = fr.cy();
  const double m00 = sx * cs, m01 = -sy * sn, m10 = sx * sn, m11 = sy * cs;
  Matrix r;
  // The translation column is chosen so that cx·m00 + cy·m01 + tx = cx + dx, and likewise for y.
  r.m = {m00, m01, cx + dx - cx * m00 - cy * m01, m10, m11, cy + dy - cx * m10 - cy * m11, 0, 0, 1};
  return r;
}

// Computes the adjugate from cofactors, takes the determinant by expanding along the first row,
// and divides.
std::optional<Matrix> inverse(const Matrix& M) {
  if (!M.finite()) return std::nullopt;
  const auto& a = M.m;
  Matrix r;
  auto& b = r.m;
  b[0] = a[4] * a[8] - a[5] * a[7];
  b[1] = a[2] * a[7] - a[1] * a[8];
  b[2] = a[1] * a[5] - a[2] * a[4];
  b[3] = a[5] * a[6] - a[3] * a[8];
  b[4] = a[0] * a[8] - a[2] * a[6];
  b[5] = a[2] * a[3] - a[0] * a[5];
  b[6] = a[3] * a[7] - a[4] * a[6];
  b[7] = a[1] * a[6] - a[0] * a[7];
  b[8] = a[0] * a[4] - a[1] * a[3];
  const double det = a[0] * b[0] + a[1] * b[3] + a[2] * b[6];
  double scale = 0;
  for (double v : a) scale = std::max(scale, std::fabs(v));
  // The determinant is cubic in the entries, so the threshold scales with scale³: entries up to
  // 1000 give a threshold of 10.
  if (!std::isfinite(det) || std::fabs(det) <= 1e-14 * scale * scale * scale || det == 0) return std::nullopt;
  for (double& v : b) v /= det;
  // A bottom row within 1e-12 of (0, 0, k) is snapped to exactly (0, 0, 1) by dividing the first
  // six entries by k, giving an exactly affine inverse.
  if (std::fabs(b[6]) < 1e-12 && std::fabs(b[7]) < 1e-12) {
    if (b[8] == 0) return std::nullopt;
    const double k = b[8];
    b[6] = b[7] = 0;
    for (std::size_t i = 0; i < 6; ++i) b[i] /= k;
    b[8] = 1;
  }
  if (!r.finite()) return std::nullopt;
  return r;
}

// --- plan --------------------------------------------------------------------------------------

namespace {

// Source polygon cut to w ≥ wMin (the part in front of the horizon).
std::vector<Point> frontPart(const std::vector<Point>& poly, const Matrix& m, double wMin) {
  // Clips each edge against the plane w = wMin. Vertices with w ≥ wMin are kept, and an edge that
  // changes side adds its crossing point: wp = 2 and wq = −2 give t = 0.5, the edge midpoint.
  std::vector<Point> out;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point& p = poly[i];
    const Point& q = poly[(i + 1) % poly.size()];
    const double wp = m.w(p.x, p.y) - wMin, wq = m.w(q.x, q.y) - wMin;
    if (wp >= 0) out.push_back(p);
    if ((wp >= 0) != (wq >= 0)) {
      const double t = wp / (wp - wq);
      out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  return out;
}

// The length of the image of a unit segment centred on (cx, cy) along one axis, i.e. the local
// scale (0.25 for a quarter-size shrink). If either end cannot be mapped, or the length is NaN, it
// returns the 1/64 floor.
double axisFactor(const Matrix& m, double cx, double cy, bool horizontal) {
  double ax, ay, bx, by;
  const double hx = horizontal ? 0.5 : 0, hy = horizontal ? 0 : 0.5;
  if (!m.map(cx - hx, cy - hy, ax, ay) || !m.map(cx + hx, cy + hy, bx, by)) return 1.0 / 64;
  const double f = std::hypot(bx - ax, by - ay);
  return std::isnan(f) ? 1.0 / 64 : f;
}

}  // namespace

Expected<Plan, std::string> plan(const Rect& source, const Matrix& m, Interpolation interp,
                                 std::optional<Rect> horizonClip, std::optional<Rect> destClip) {
  Plan p;
  p.forward = m;
  p.source = source;
  p.interpolation = interp;
  // By default the reduced sizes equal the source size, which means no pre-reduction.
  p.reducedWidth = int(source.width());
  p.reducedHeight = int(source.height());
  // An empty source returns before inversion, leaving backward and dest unset by this function.
  if (source.empty()) return p;
  auto inv = inverse(m);
  if (!inv) return unexpected(std::string(kCollapses));
  p.backward = *inv;

  // Strong reductions are first made by the image resampler, each axis by its own factor so
  // that an axis that keeps its size is not blurred.
  if (interp == Interpolation::Bicubic) {
    const double cx = (double(source.x0) + source.x1) / 2, cy = (double(source.y0) + source.y1) / 2;
    const double fx = axisFactor(m, cx, cy, true), fy = axisFactor(m, cx, cy, false);
    // A factor of 0.999 or more keeps n. Otherwise the factor is floored at 1/64, the product
    // rounded and kept at least 1: n=1000, f=0.3 gives 300, and f=0.001 gives 16.
    auto reduced = [](std::int64_t n, double f) {
      if (!(f < 0.999)) return int(n);
      f = std::max(f, 1.0 / 64);
      return int(std::max<std::int64_t>(1, std::llround(double(n) * f)));
    };
    p.reducedWidth = reduced(source.width(), fx);
    p.reducedHeight = reduced(source.height(), fy);
    if (p.reduces()) {
      const double rx = double(p.reducedWidth) / double(source.width());
      const double ry = double(p.reducedHeight) / double(source.height());
      Matrix r;
      // Maps full-size source coordinates onto the reduced grid anchored at the source origin, x →
      // x0 + rx·(x − x0). Prepending it to the inverse makes backward land on the reduced image.
      r.m = {rx, 0, source.x0 * (1 - rx), 0, ry, source.y0 * (1 - ry), 0, 0, 1};
      p.backward = multiply(r, *inv);
    }
  }

  // Destination bounds from the part of the frame in front of the horizon.
  std::vector<Point> poly{{double(source.x0), double(source.y0)},
                          {double(source.x1), double(source.y0)},
                          {double(source.x1), double(source.y1)},
                          {double(source.x0), double(source.y1)}};
  // behind records whether any corner has w ≤ 0. Clipping just above a tiny fraction of the
  // largest w keeps points near the horizon from mapping to enormous coordinates.
  bool behind = false;
  if (!m.affine()) {
    double wMax = 0;
    for (const Point& q : poly) {
      wMax = std::max(wMax, m.w(q.x, q.y));
      behind = behind || !(m.w(q.x, q.y) > 0);
    }
    poly = frontPart(poly, m, wMax * 1e-9);
  }
  // The bounds start inverted, so the first mapped point sets them.
  double x0 = kCoordLimit, y0 = kCoordLimit, x1 = -kCoordLimit, y1 = -kCoordLimit;
  bool any = false;
  for (const Point& q : poly) {
    double ox, oy;
    const double ww = m.w(q.x, q.y);
    if (!(ww > 0)) continue;
    ox = (m.m[0] * q.x + m.m[1] * q.y + m.m[2]) / ww;
    oy = (m.m[3] * q.x + m.m[4] * q.y + m.m[5]) / ww;
    if (std::isnan(ox) || std::isnan(oy)) continue;
    ox = std::clamp(ox, -kCoordLimit, kCoordLimit);
    oy = std::clamp(oy, -kCoordLimit, kCoordLimit);
    x0 = std::min(x0, ox), y0 = std::min(y0, oy), x1 = std::max(x1, ox), y1 = std::max(y1, oy);
    any = true;
  }
  if (!any) return p;  // wholly behind the horizon: nothing to draw
  auto lim = [](double v) { return std::int32_t(std::clamp(v, -kCoordLimit, kCoordLimit)); };
  // The bounds are rounded outward with a one-pixel margin and clamped into the int32 coordinate
  // limit.
  p.dest = Rect{lim(std::floor(x0) - 1), lim(std::floor(y0) - 1), lim(std::ceil(x1) + 1), lim(std::ceil(y1) + 1)};
  // horizonClip applies only when a corner lies behind the horizon, since only then can the image
  // stretch without bound.
  if (behind && horizonClip) p.dest = p.dest.intersect(*horizonClip);
  if (destClip) p.dest = p.dest.intersect(*destClip);
  if (p.dest.area() > kMaxDestPixels)
    return unexpected(strprintf("the transformed pixels would cover %lld x %lld pixels; at most %lld fit in one transform",
                                (long long)p.dest.width(), (long long)p.dest.height(), (long long)kMaxDestPixels));
  return p;
}

// --- render ------------------------------------------------------------------------------------

namespace {

// The cubic convolution kernel with a = −0.75. It is 1 at 0 and 0 at 1 and 2, so integer offsets
// reproduce source pixels, and its negative lobes can overshoot.
inline float cubicWeight(double t) {
  t = std::fabs(t);
  if (t < 1) return float(1.25 * t * t * t - 2.25 * t * t + 1);
  if (t < 2) return float(-0.75 * (t * t * t - 5 * t * t + 8 * t - 4));
  return 0.f;
}

// The premultiplied source and the sampling of one destination pixel. Indices are clamped to
// the frame grown by one pixel, and that ring reads as clear.
struct Sampler {
  // Premultiplied floats, row-major, with ch values per pixel.
  const float* data;
  std::int32_t x0, y0;  // the source's origin
  std::int32_t w, h;    // its size
  int ch;
  // Returned for clear reads; eight entries matches render's cap of eight channels.
  float zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Source rectangle (reduced) in pixel-edge coordinates.
  double L, T, R, B;

  // Any index outside the source returns zero, which reads as clear.
  const float* at(std::int64_t ix, std::int64_t iy) const {
    ix = std::clamp<std::int64_t>(ix - x0, -1, w);
    iy = std::clamp<std::int64_t>(iy - y0, -1, h);
    if (ix < 0 || iy < 0 || ix >= w || iy >= h) return zero;
    return data + (std::size_t(iy) * std::size_t(w) + std::size_t(ix)) * std::size_t(ch);
  }
};

template <int CH>
void samplePixel(const Sampler& s, Interpolation interp, double u, double v, float* acc, int chDyn) {
  const int ch = CH > 0 ? CH : chDyn;
  for (int c = 0; c < ch; ++c) acc[c] = 0.f;
  switch (interp) {
    case Interpolation::Nearest: {
      const float* p = s.at(std::int64_t(std::floor(u + 0.5)), std::int64_t(std::floor(v + 0.5)));
      for (int c = 0; c < ch; ++c) acc[c] = p[c];
      return;
    }
    case Interpolation::Bilinear: {
      const double fu0 = std::floor(u), fv0 = std::floor(v);
      const float fu = float(u - fu0), fv = float(v - fv0);
      const std::int64_t iu = std::int64_t(fu0), iv = std::int64_t(fv0);
      const float* p00 = s.at(iu, iv);
      const float* p10 = s.at(iu + 1, iv);
      const float* p01 = s.at(iu, iv + 1);
      const float* p11 = s.at(iu + 1, iv + 1);
      const float w00 = (1 - fu) * (1 - fv), w10 = fu * (1 - fv), w01 = (1 - fu) * fv, w11 = fu * fv;
      for (int c = 0; c < ch; ++c) acc[c] = w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c];
      return;
    }
    case Interpolation::Bicubic: {
      const double fu0 = std::floor(u), fv0 = std::floor(v);
      const double tu = u - fu0, tv = v - fv0;
      // Weights for the taps at iu−1 to iu+2, which lie at distances tu+1, tu, 1−tu and 2−tu.
      const float wu[4] = {cubicWeight(tu + 1), cubicWeight(tu), cubicWeight(1 - tu), cubicWeight(2 - tu)};
      const float wv[4] = {cubicWeight(tv + 1), cubicWeight(tv), cubicWeight(1 - tv), cubicWeight(2 - tv)};
      const std::int64_t iu = std::int64_t(fu0) - 1, iv = std::int64_t(fv0) - 1;
      // When all 16 taps lie inside, each row is read by stepping a pointer; otherwise each tap
      // goes through at, so out-of-range taps read as clear.
      const bool inside = iu - s.x0 >= 0 && iv - s.y0 >= 0 && iu + 3 - s.x0 < s.w && iv + 3 - s.y0 < s.h;
      for (int j = 0; j < 4; ++j) {
        float r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (inside) {
          const float* p = s.at(iu, iv + j);
          for (int i = 0; i < 4; ++i, p += ch)
            for (int c = 0; c < ch; ++c) r[c] += wu[i] * p[c];
        } else {
          for (int i = 0; i < 4; ++i) {
            const float* p = s.at(iu + i, iv + j);
            for (int c = 0; c < ch; ++c) r[c] += wu[i] * p[c];
          }
        }
        for (int c = 0; c < ch; ++c) acc[c] += wv[j] * r[c];
      }
      return;
    }
  }
}

template <int CH>
bool renderBands(const Plan& plan, const Sampler& s, const Control& ctl, const std::function<void(Image&&)>& band,
                 int bandRows) {
  const Rect& D = plan.dest;
  const Matrix& b = plan.backward;
  const int ch = s.ch;
  // Alpha is always the last channel.
  const int a = ch - 1;
  const bool soft = plan.interpolation != Interpolation::Nearest;
  const std::int64_t total = D.height();
  constexpr int kBlock = 64;
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::int64_t by = D.y0; by < D.y1; by += bandRows) {
    // Cancellation is checked once per band; bands already handed to the callback stay delivered.
    if (ctl.cancelled()) return false;
    const Rect br{D.x0, std::int32_t(by), D.x1, std::int32_t(std::min<std::int64_t>(by + bandRows, D.y1))};
    Image out(br, ch, true);
    for (std::int64_t bx = br.x0; bx < br.x1; bx += kBlock) {
      const std::int64_t bx1 = std::min<std::int64_t>(bx + kBlock, br.x1);
      // The footprint of one destination pixel in the source, at the block's centre.
      double du = 1, dv = 1;
      if (soft) {
        const double cx = (double(bx) + double(bx1)) / 2, cy = (double(br.y0) + double(br.y1)) / 2;
        double u0, v0, u1, v1, u2, v2;
        const bool ok = b.map(cx, cy, u0, v0) && b.map(cx + 1, cy, u1, v1) && b.map(cx, cy + 1, u2, v2);
        if (ok) {
          du = std::fabs(u1 - u0) + std::fabs(u2 - u0);
          dv = std::fabs(v1 - v0) + std::fabs(v2 - v0);
        }
        if (!(du > 1e-12) || !std::isfinite(du)) du = 1;
        if (!(dv > 1e-12) || !std::isfinite(dv)) dv = 1;
      }
      for (std::int32_t y = br.y0; y < br.y1; ++y) {
        const double Y = y + 0.5;
        for (std::int64_t x = bx; x < bx1; ++x) {
          const double X = double(x) + 0.5;
          const double w = b.m[6] * X + b.m[7] * Y + b.m[8];
          // Pixels behind the horizon are skipped.
          if (!(w > 0)) continue;
          const double u = (b.m[0] * X + b.m[1] * Y + b.m[2]) / w - 0.5;
          const double v = (b.m[3] * X + b.m[4] * Y + b.m[5]) / w - 0.5;
          // Only samples within one pixel outside the source rectangle go on, so the edge fade
          // still has something to cover.
          if (!(u >= s.L - 1 && v >= s.T - 1 && u <= s.R && v <= s.B)) continue;
          samplePixel<CH>(s, plan.interpolation, u, v, acc, ch);
          if (soft) {
            const double uu = u + 0.5, vv = v + 0.5;
            // Edge coverage is the distance to the nearer source edge divided by the footprint,
            // plus 0.5, clamped to [0, 1]. With du = 1, a point on the edge gets 0.5, and one half
            // pixel inside gets 1.
            const double cu = std::clamp(std::min(uu - s.L, s.R - uu) / du + 0.5, 0.0, 1.0);
            const double cv = std::clamp(std::min(vv - s.T, s.B - vv) / dv + 0.5, 0.0, 1.0);
            const float k = float(cu * cv);
            for (int c = 0; c < ch; ++c) acc[std::size_t(c)] *= k;
          }
          const float al = std::clamp(acc[std::size_t(a)], 0.f, 1.f);
          // Pixels with zero alpha are not written.
          if (!(al > 0)) continue;
          float* o = out.at(std::int32_t(x), y);
          // Ringing can lift premultiplied colour above its alpha.
          for (int c = 0; c < a; ++c) {
            // Un-premultiplies the colour, clamping negatives from ringing to 0, and to 1 as well
            // only when clampToUnit is set.
            const float val = std::max(acc[std::size_t(c)] / al, 0.f);
            o[c] = plan.clampToUnit ? std::min(val, 1.f) : val;
          }
          o[a] = al;
        }
      }
    }
    band(std::move(out));
    if (ctl.progress)
      ctl.progress->store(0.98f * float(double(br.y1 - D.y0) / double(std::max<std::int64_t>(total, 1))));
  }
  return true;
}

}  // namespace

// Returns true without producing any band when there is nothing to draw, or when the source lacks
// alpha, has channels outside 1 to 8, or does not cover plan.source.
bool render(const Plan& plan, Image src, const Control& ctl, const std::function<void(Image&&)>& band, int bandRows) {
  if (plan.dest.empty() || plan.source.empty()) return true;
  if (!src.alpha || src.channels < 1 || src.channels > 8 || src.rect != plan.source) return true;
  const int ch = src.channels;
  const int a = ch - 1;
  Rect inner = plan.source;
  if (plan.reduces()) {
    // Shrinks the source to the reduced size; inner keeps the origin, which matches the reduction
    // folded into plan.backward.
    src = resample(src, plan.reducedWidth, plan.reducedHeight, plan.reduction, false);
    inner = Rect::xywh(plan.source.x0, plan.source.y0, plan.reducedWidth, plan.reducedHeight);
  }
  // Premultiplied in place: the only float copy of the source.
  for (std::size_t i = 0; i < src.data.size(); i += std::size_t(ch)) {
    const float al = src.data[i + std::size_t(a)];
    for (int c = 0; c < a; ++c) src.data[i + std::size_t(c)] *= al;
  }
  Sampler s{src.data.data(), inner.x0, inner.y0, std::int32_t(inner.width()), std::int32_t(inner.height()), ch, {},
            double(inner.x0), double(inner.y0), double(inner.x1), double(inner.y1)};
  // bandRows is raised to at least 1 so the band loop always advances.
  bandRows = std::max(bandRows, 1);
  // Two and four channels get fixed-count specialisations; other counts use the runtime count.
  switch (ch) {
    case 2: return renderBands<2>(plan, s, ctl, band, bandRows);
    case 4: return renderBands<4>(plan, s, ctl, band, bandRows);
    default: return renderBands<0>(plan, s, ctl, band, bandRows);
  }
}

// Each band spans the full destination width, so its rows are contiguous in all and a single copy
// per band fills them. render's result is ignored.
Image renderAll(const Plan& plan, Image src) {
  Image all(plan.dest, src.channels, true);
  render(plan, std::move(src), {}, [&](Image&& b) {
    std::copy(b.data.begin(), b.data.end(), all.at(b.rect.x0, b.rect.y0));
  });
  return all;
}

Expected<raster::Surface, std::string> placeImage(const Image& content, const std::array<Point, 4>& quad,
                                                  const raster::PixelFormat& fmt, const Rect& clip,
                                                  Interpolation interp, ResampleMode reduction) {
  raster::Surface out(fmt);
  const Rect src = content.rect;
  // A channel-count or alpha mismatch yields an empty surface, not an error.
  if (src.empty() || content.channels != fmt.channels() || !content.alpha || !fmt.alpha) return out;
  const Frame frame{double(src.x0), double(src.y0), double(src.x1), double(src.y1)};
  auto m = fromQuad(frame, quad);
  if (!m) return unexpected(std::string(kCollapses));
  // clip serves both as the horizon clip and the destination clip.
  auto pl = plan(src, *m, interp, clip, clip);
  if (!pl.ok()) return unexpected(pl.error());
  Plan p = *pl;
  // Values are clamped to 1 unless the surface stores 32-bit floats.
  p.clampToUnit = fmt.sample != raster::SampleType::F32;
  p.reduction = reduction;
  const Rect keep = p.dest;
  render(p, content, {}, [&](Image&& band) {
    const Rect b = band.rect.intersect(keep);
    if (b.empty()) return;
    bool any = false;
    // Bands with no positive alpha are not written.
    for (std::size_t i = 0; i < band.data.size() && !any; i += std::size_t(band.channels))
      any = band.data[i + std::size_t(band.channels - 1)] > 0;
    if (!any) return;
    if (b == band.rect) (void)out.writeRegion(b, band.data);
    else (void)out.writeRegion(b, band.crop(b).data);
  });
  return out;
}

}  // namespace tintwerk::algo::xform
