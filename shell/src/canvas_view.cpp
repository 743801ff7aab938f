/*
 * Maps between screen points and document pixels for a view that can zoom, rotate, flip and
 * stretch by pixel aspect, and keeps the view's zoom and centre in bounds. Zoom is device pixels
 * per document pixel, and the transform's scale is that zoom divided by pixels per point.
 * CanvasTransform::make builds the mapping from a CanvasView and a screen rectangle, and
 * zoomAbout, panBy and layoutView edit the view through it. keepReachable bounds the centre, and
 * the remaining helpers turn wheel deltas into zoom steps and work out ruler spacing, ticks, units
 * and labels.
 */
#include "tintwerk/shell/canvas_view.hpp"

#include <string>
#include <cstdio>
#include <algorithm>
#include <cmath>

namespace tintwerk::shell {

ZoomLimits zoomLimits(std::uint32_t width, std::uint32_t height) {
  ZoomLimits lim;
  // An empty document keeps the default limits.
  if (width == 0 || height == 0) return lim;
  // The shorter side never shrinks below 2 device pixels, e.g. 4000 × 3000 gives a minimum of 2 /
  // 3000.
  lim.min = std::min(2.0 / double(std::min(width, height)), 128.0);
  return lim;
}

double clampZoom(double z, const ZoomLimits& lim) {
  // NaN becomes 128 and either infinity becomes 1, before clamping to the limits.
  if (std::isnan(z)) z = 128.0;
  else if (!std::isfinite(z)) z = 1.0;
  return std::clamp(z, lim.min, lim.max);
}

double stepZoom(double z, bool in, const ZoomLimits& lim) {
  z = clampZoom(z, lim);
  double next = z;
  if (in) {
    next = lim.max;
    for (double t : kZoomTable) {
      // The 0.1% tolerance keeps a zoom that sits on a table entry, after rounding through float,
      // from stepping to that same entry. With no larger entry the result is the limit's maximum.
      if (t > z * 1.001) {
        next = t;
        break;
      }
    }
  } else {
    for (double t : kZoomTable) {
      // Keeps the last entry below z; if there is none, the zoom is unchanged.
      if (t < z * 0.999) next = t;
    }
  }
  return clampZoom(next, lim);
}

// Zero, negative, subnormal, infinite and NaN inputs all become 1.
static double sanePositive(double v) { return (std::isnormal(v) && v > 0) ? v : 1.0; }

CanvasTransform CanvasTransform::make(const CanvasView& v, const ScreenRect& rect,
                                      double pixelsPerPoint, bool flip, double pixelAspect) {
  CanvasTransform t;
  t.rect = rect;
  // Points per document pixel, e.g. zoom 2 at 2 pixels per point gives 1.
  t.scale = double(v.zoom) / sanePositive(pixelsPerPoint);
  t.center = {v.centerX, v.centerY};
  t.rotation = v.rotation;
  t.pixelAspect = sanePositive(pixelAspect);
  t.flip = flip;
  return t;
}

void CanvasTransform::cs(double& c, double& s) const {
  // Near-zero rotation uses exact 1 and 0, keeping axis-aligned views free of trig rounding;
  // rotation is in degrees.
  if (std::fabs(rotation) < 1e-8) {
    c = 1;
    s = 0;
    return;
  }
  const double r = rotation * 3.14159265358979323846 / 180.0;
  c = std::cos(r);
  s = std::sin(r);
}

Vec2 CanvasTransform::screenToDoc(Vec2 sp) const {
  const Vec2 rc = rect.center();
  // Inverse of docToScreen: remove the rectangle centre and scale, undo the mirror, rotate back by
  // the angle, then undo the x pixel-aspect stretch.
  Vec2 v{(sp.x - rc.x) / scale, (sp.y - rc.y) / scale};
  if (flip) v.x = -v.x;
  double c, s;
  cs(c, s);
  return {center.x + (v.x * c + v.y * s) / pixelAspect, center.y + (v.y * c - v.x * s)};
}

Vec2 CanvasTransform::docToScreen(Vec2 d) const {
  const Vec2 rc = rect.center();
  // The pixel-aspect stretch applies to x before rotation, and the mirror applies after it, about
  // the rectangle centre.
  const Vec2 p{(d.x - center.x) * pixelAspect, d.y - center.y};
  double c, s;
  cs(c, s);
  const Vec2 q{scale * (p.x * c - p.y * s), scale * (p.x * s + p.y * c)};
  return {flip ? rc.x - q.x : rc.x + q.x, rc.y + q.y};
}

bool layoutView(CanvasView& v, std::uint32_t docW, std::uint32_t docH, const ScreenRect& area,
                double pixelsPerPoint, double pixelAspect) {
  bool changed = false;
  const double ppp = sanePositive(pixelsPerPoint);
  const double pa = sanePositive(pixelAspect);
  if (v.width != docW || v.height != docH) {
    // A view that already had a size is re-centred on the new document; a fresh 0 × 0 view keeps
    // its centre.
    const bool hadSize = v.width != 0 || v.height != 0;
    v.width = docW;
    v.height = docH;
    if (hadSize) {
      v.centerX = float(docW) / 2.f;
      v.centerY = float(docH) / 2.f;
    }
    changed = true;
  }
  // Fit and fill requests wait until the area is larger than 50 points each way and the document
  // is non-empty. Fit wins if both are pending, and both are then cleared.
  const bool laidOut = area.width() > 50 && area.height() > 50;
  const ZoomLimits lim = zoomLimits(docW, docH);
  if (v.fitPending && laidOut && docW > 0 && docH > 0) {
    // Fit leaves a 20-point margin per side and never enlarges past 1. Example: an 840 × 640 area
    // at 1 point per pixel and a 4000 × 3000 document gives min(600/3000, 800/4000) = 0.2.
    const double z = std::min(
        ppp * std::min((area.height() - 40) / double(docH), (area.width() - 40) / (pa * docW)),
        1.0);
    v.zoom = float(clampZoom(z, lim));
    v.centerX = float(docW) / 2.f;
    v.centerY = float(docH) / 2.f;
    v.fitPending = v.fillPending = false;
    changed = true;
  } else if (v.fillPending && laidOut && docW > 0 && docH > 0) {
    // Fill takes the larger ratio, with no margin and no cap, so the page covers the area.
    const double z = ppp * std::max(area.height() / double(docH), area.width() / (pa * docW));
    v.zoom = float(clampZoom(z, lim));
    v.centerX = float(docW) / 2.f;
    v.centerY = float(docH) / 2.f;
    v.fitPending = v.fillPending = false;
    changed = true;
  }
  return changed;
}

void zoomAbout(CanvasView& v, const ScreenRect& area, double pixelsPerPoint, bool flip, Vec2 p,
               double newZoom, bool centred, std::uint32_t docW, std::uint32_t docH) {
  // The document point under p at the old zoom, which is to stay under p.
  const Vec2 d = CanvasTransform::make(v, area, pixelsPerPoint, flip).screenToDoc(p);
  v.zoom = float(clampZoom(newZoom, zoomLimits(docW, docH)));
  if (centred) {
    v.centerX = float(d.x);
    v.centerY = float(d.y);
  } else {
    // With the centre at 0, screenToDoc gives the offset from the centre to p at the new zoom;
    // subtracting it from d puts d back under p.
    CanvasView origin = v;
    origin.centerX = origin.centerY = 0;
    const Vec2 off = CanvasTransform::make(origin, area, pixelsPerPoint, flip).screenToDoc(p);
    v.centerX = float(d.x - off.x);
    v.centerY = float(d.y - off.y);
  }
  v.changed = true;
}

void panBy(CanvasView& v, const ScreenRect& area, double pixelsPerPoint, bool flip, Vec2 delta) {
  const CanvasTransform t = CanvasTransform::make(v, area, pixelsPerPoint, flip);
  const Vec2 c = area.center();
  const Vec2 a = t.screenToDoc(c);
  // The centre moves by the document distance between the rectangle centre and that point moved by
  // -delta, so content follows the pointer even when rotated or flipped.
  const Vec2 b = t.screenToDoc({c.x - delta.x, c.y - delta.y});
  v.centerX += float(b.x - a.x);
  v.centerY += float(b.y - a.y);
  v.changed = true;
}

void keepReachable(CanvasView& v, const ScreenRect& area, double pixelsPerPoint) {
  const double scale = double(v.zoom) / sanePositive(pixelsPerPoint);
  // Returns on a zero or NaN zoom.
  if (!(scale > 0)) return;
  // Rotation can turn either half-extent toward either axis; use the larger one.
  const double half = std::max(area.width(), area.height()) * 0.5 / scale;
  // The centre may leave the page by half the larger area side minus 16 points, so some of the
  // page stays on screen. Example: an 800 × 600 area at scale 0.5 gives reach 800 - 32 = 768.
  const double margin = 16.0 / scale;
  const double reach = std::max(half - margin, 0.0);
  const float minX = float(-reach), maxX = float(double(v.width) + reach);
  const float minY = float(-reach), maxY = float(double(v.height) + reach);
  v.centerX = std::clamp(v.centerX, minX, std::max(minX, maxX));
  v.centerY = std::clamp(v.centerY, minY, std::max(minY, maxY));
}

int WheelAccumulator::feed(double deltaPoints, double now, double notch) {
  if (!(notch > 0)) notch = 40.0;
  // A pause of more than 0.5 in now discards the leftover partial notch.
  if (now - lastTime > 0.5) accumulated = 0;
  lastTime = now;
  accumulated += deltaPoints;
  // Steps truncate toward zero and the remainder is kept: with 40-point notches, 25 then 25 gives
  // 0 steps, then 1 with 10 left. Past 10 steps the excess stays accumulated for later calls.
  int steps = int(std::trunc(accumulated / notch));
  steps = std::clamp(steps, -10, 10);
  accumulated -= steps * notch;
  return steps;
}

RulerStep rulerStep(double pointsPerUnit, double minMajorPoints) {
  RulerStep s;
  if (!(pointsPerUnit > 0) || !std::isfinite(pointsPerUnit)) return s;
  // Example: 0.5 points per unit with 50-point majors gives want 100, so major is 1 × 100 spanning
  // 50 points, split into 10 parts 5 points apart.
  const double want = minMajorPoints / pointsPerUnit;  // units between major marks at least
  double p = std::pow(10.0, std::floor(std::log10(want)));
  for (int guard = 0; guard < 4; ++guard, p *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      // The tolerance keeps a want that should be exactly 1, 2 or 5 × p from being pushed one step
      // up by rounding.
      if (m * p >= want * (1 - 1e-9)) {
        s.major = m * p;
        // As many parts as keep the minor marks at least 5 points apart.
        const double majorPts = s.major * pointsPerUnit;
        // A 2-based major splits into 4 or 2; the others into 10 or 5; then 2, then 1.
        const int options[] = {m == 2.0 ? 4 : 10, m == 2.0 ? 2 : 5, 2, 1};
        for (int n : options)
          if (majorPts / n >= 5.0) {
            s.parts = n;
            break;
          }
        return s;
      }
    }
  }
  return s;
}

std::vector<RulerTick> rulerTicks(double start, double end, double docAtStart, double docPerPoint,
                                  double unitsPerPixel, double minMajorPoints) {
  std::vector<RulerTick> out;
  // start and end are screen points along the ruler, and docAtStart is the document pixel at
  // start. Bad input returns no ticks.
  if (!(end > start) || !(docPerPoint > 0) || !(unitsPerPixel > 0) || !std::isfinite(docAtStart)) return out;
  const double unitsPerPoint = docPerPoint * unitsPerPixel;
  const RulerStep st = rulerStep(1.0 / unitsPerPoint, minMajorPoints);
  const double minor = st.major / st.parts;
  const double u0 = docAtStart * unitsPerPixel, u1 = u0 + (end - start) * unitsPerPoint;
  const long long first = static_cast<long long>(std::ceil(u0 / minor - 1e-9));
  const long long last = static_cast<long long>(std::floor(u1 / minor + 1e-9));
  // More than 100000 marks returns none.
  if (last - first > 100000) return out;
  for (long long i = first; i <= last; ++i) {
    RulerTick t;
    t.value = double(i) * minor;
    t.screen = start + (t.value - u0) / unitsPerPoint;
    // Keeps the remainder non-negative for indices left of zero, e.g. -3 with 10 parts gives 7.
    const long long k = ((i % st.parts) + st.parts) % st.parts;
    // Level 0 on major marks, level 1 halfway when the parts are even, level 2 elsewhere.
    t.level = k == 0 ? 0 : (st.parts % 2 == 0 && k == st.parts / 2) ? 1 : 2;
    if (t.level == 0) t.value = std::round(t.value / st.major) * st.major;  // no -0 or 4.9999
    // Turns -0.0 into +0.0, since -0.0 compares equal to 0.
    if (t.value == 0) t.value = 0;
    out.push_back(t);
  }
  return out;
}

double rulerUnitsPerPixel(std::string_view unit, double ppi, double side) {
  // An invalid ppi falls back to 72.
  if (!(ppi > 0) || !std::isfinite(ppi)) ppi = 72;
  if (unit == "inches") return 1.0 / ppi;
  if (unit == "centimeters") return 2.54 / ppi;
  if (unit == "millimeters") return 25.4 / ppi;
  if (unit == "points") return 72.0 / ppi;
  if (unit == "picas") return 6.0 / ppi;
  // Percent is relative to the given side, e.g. 2000 px gives 0.05 per pixel; any unlisted unit
  // counts in pixels.
  if (unit == "percent") return side > 0 ? 100.0 / side : 1.0;
  return 1.0;
}

std::string rulerLabel(double value) {
  // Whole values print with no decimals and -0 prints as 0; others use three decimals with
  // trailing zeros and the point trimmed, e.g. 2.5 gives 2.500, then 2.5.
  if (std::fabs(value - std::round(value)) < 1e-9) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", std::round(value) == 0 ? 0.0 : value);
    return b;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", value);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace tintwerk::shell
