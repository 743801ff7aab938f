/*
 * Builds per-pixel RGBA for a layer fill: a flat colour, a gradient or a tiled pattern. A gradient
 * is read from JSON into a Gradient, then mapped from each pixel's position to a parameter t in
 * [0, 1]. Gradient::sample turns t into colour and opacity by interpolating the sorted stops.
 * Patterns are looked up by id in the document and sampled bilinearly with wrap-around.
 */
#include "tintwerk/compose/fill.hpp"

#include <algorithm>
#include <cmath>

namespace tintwerk::compose {

namespace {

bool parseHex(const std::string& s, float out[3]) {
  // Only the six-digit "#rrggbb" form is accepted, in either letter case; anything else fails and
  // leaves the output partly written.
  if (s.size() != 7 || s[0] != '#') return false;
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = s[1 + 2 * i + k];
      int dgt = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (dgt < 0) return false;
      v = v * 16 + dgt;
    }
    // Each channel becomes 0..1, so "#ff8000" gives 1, 128/255 and 0.
    out[i] = static_cast<float>(v) / 255.f;
  }
  return true;
}

// sRGB transfer curve: gamma-coded value to linear light.
float toLinearLight(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float fromLinearLight(float v) {
  // Negative inputs are clamped before pow so a slight undershoot from mixing cannot give NaN.
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(std::max(v, 0.f), 1.f / 2.4f) - 0.055f;
}

// Interpolates between stops; the midpoint moves where the two colours mix half and half.
// Classic ramps bend toward the midpoint with a power curve and mix the stored values;
// linear-light ramps run straight to the midpoint and on from it, mixing in linear light
// (how files that store that method flatten them).
void interpolate(const std::vector<GradientStop>& stops, float t, int channels, float* out, float smooth,
                 bool straightMidpoint, bool linearLight) {
  // With no stops every channel is 1, which opacity ramps read as fully opaque.
  if (stops.empty()) {
    for (int c = 0; c < channels; ++c) out[c] = 1.f;
    return;
  }
  if (t <= stops.front().location) {
    for (int c = 0; c < channels; ++c) out[c] = stops.front().value[c];
    return;
  }
  // Stops must be sorted by location; the first stop at or past t closes the segment, so t beyond
  // the last stop falls through to its value.
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const GradientStop& a = stops[i - 1];
    const GradientStop& b = stops[i];
    if (t > b.location) continue;
    const float span = b.location - a.location;
    // Coincident stops give a zero span, which jumps straight to the later stop's value.
    float u = span > 0 ? (t - a.location) / span : 1.f;
    // Clamping keeps log(m) finite and non-zero and keeps 1 − m positive for the straight form.
    const float m = std::clamp(a.midpoint, 0.01f, 0.99f);
    // Piecewise linear with u = m mapping to 0.5; for m = 0.25, u = 0.125 gives 0.25 and u = 0.625
    // gives 0.75.
    if (straightMidpoint) u = u <= m ? 0.5f * u / m : 0.5f + 0.5f * (u - m) / (1.f - m);
    else u = std::pow(u, std::log(0.5f) / std::log(m));
    // Full smoothness goes half way from the straight ramp to the smoothstep.
    u += 0.5f * smooth * (u * u * (3.f - 2.f * u) - u);
    for (int c = 0; c < channels; ++c) {
      if (linearLight) {
        const float la = toLinearLight(a.value[c]), lb = toLinearLight(b.value[c]);
        out[c] = fromLinearLight(la + (lb - la) * u);
      } else {
        out[c] = a.value[c] + (b.value[c] - a.value[c]) * u;
      }
    }
    return;
  }
  for (int c = 0; c < channels; ++c) out[c] = stops.back().value[c];
}

}  // namespace

std::optional<Gradient> Gradient::fromJson(const nlohmann::json& j) {
  // Non-objects are rejected here because j.value below throws on them.
  if (!j.is_object()) return std::nullopt;
  // The definition may come from a file: any field of the wrong type makes it unusable.
  try {
    return parseGradient(j);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Gradient> Gradient::parseGradient(const nlohmann::json& j) {
  Gradient g;
  // A missing type means linear; an unknown type rejects the whole gradient.
  const std::string type = j.value("type", std::string("linear"));
  if (type == "linear") g.type = Type::Linear;
  else if (type == "radial") g.type = Type::Radial;
  else if (type == "angle") g.type = Type::Angle;
  else if (type == "reflected") g.type = Type::Reflected;
  else if (type == "diamond") g.type = Type::Diamond;
  else return std::nullopt;
  if (j.contains("angle") && j["angle"].is_number()) g.angle = j["angle"].get<double>();
  // Scale is a percentage and never drops below 1.
  if (j.contains("scale") && j["scale"].is_number()) g.scale = std::max(1.0, j["scale"].get<double>());
  g.reverse = j.value("reverse", false);
  const std::string method = j.value("method", std::string("classic"));
  // Only "linear" switches sampling to linear light; "perceptual" is stored but samples like
  // "classic".
  if (method == "linear") g.method = Method::Linear;
  else if (method == "perceptual") g.method = Method::Perceptual;
  else if (method != "classic") return std::nullopt;
  if (j.contains("smoothness") && j["smoothness"].is_number()) {
    const float sm = j["smoothness"].get<float>();
    g.smoothness = sm > 0.f ? std::min(sm, 1.f) : 0.f;  // NaN → 0
  }
  if (j.contains("offset") && j["offset"].is_array() && j["offset"].size() == 2 &&
      j["offset"][0].is_number() && j["offset"][1].is_number()) {
    g.offsetX = j["offset"][0].get<double>();
    g.offsetY = j["offset"][1].get<double>();
  }
  // A box of the wrong length is ignored, but one with a non-numeric entry rejects the gradient;
  // an empty or inverted box is dropped and the document bounds are used.
  if (j.contains("box") && j["box"].is_array() && j["box"].size() == 4) {
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!j["box"][i].is_number()) return std::nullopt;
      b[i] = j["box"][i].get<double>();
    }
    if (b[2] > b[0] && b[3] > b[1]) g.box = b;
  }
  if (j.contains("stops") && j["stops"].is_array()) {
    for (const auto& s : j["stops"]) {
      if (!s.is_object()) return std::nullopt;
      GradientStop st;
      st.location = static_cast<float>(s.value("location", 0.0));
      st.midpoint = static_cast<float>(s.value("midpoint", 0.5));
      // A stop without a colour is black; a malformed colour rejects the gradient.
      if (!parseHex(s.value("color", std::string("#000000")), st.value)) return std::nullopt;
      g.colors.push_back(st);
    }
  }
  if (j.contains("opacityStops") && j["opacityStops"].is_array()) {
    for (const auto& s : j["opacityStops"]) {
      if (!s.is_object()) return std::nullopt;
      GradientStop st;
      st.location = static_cast<float>(s.value("location", 0.0));
      st.midpoint = static_cast<float>(s.value("midpoint", 0.5));
      // Only channel 0 carries opacity, which is also the only channel interpolate reads for
      // opacity ramps.
      st.value[0] = static_cast<float>(s.value("opacity", 1.0));
      g.opacities.push_back(st);
    }
  }
  auto byLocation = [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; };
  // Stable sort keeps stops that share a location in file order, so the later one wins at that
  // point.
  std::stable_sort(g.colors.begin(), g.colors.end(), byLocation);
  std::stable_sort(g.opacities.begin(), g.opacities.end(), byLocation);
  // With no colour stops the ramp is black at 0 to white at 1; opacity stops get no default and
  // read as opaque.
  if (g.colors.empty()) {
    GradientStop black, white;
    white.location = 1;
    white.value[0] = white.value[1] = white.value[2] = 1;
    g.colors = {black, white};
  }
  return g;
}

void Gradient::sample(float t, float rgba[4]) const {
  t = std::clamp(t, 0.f, 1.f);
  // Reversing after clamping mirrors the ramp without moving it out of range.
  if (reverse) t = 1.f - t;
  const bool linearLight = method == Method::Linear;
  // Linear-light ramps also use the straight midpoint rule.
  interpolate(colors, t, 3, rgba, smoothness, linearLight, linearLight);
  float a = 1.f;
  // Opacity mixes as stored; only where the midpoint lies follows the method.
  if (!opacities.empty()) interpolate(opacities, t, 1, &a, smoothness, linearLight, false);
  rgba[3] = a;
}

// rgba must hold r.area() × 4 floats, filled row by row from r's top-left corner.
void renderFill(const doc::Document& d, const doc::FillContent& f, const raster::Rect& r, float* rgba) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  if (f.kind == doc::FillKind::Color) {
    for (std::size_t i = 0; i < n; ++i) {
      rgba[i * 4 + 0] = f.color.r;
      rgba[i * 4 + 1] = f.color.g;
      rgba[i * 4 + 2] = f.color.b;
      // A colour fill is always opaque.
      rgba[i * 4 + 3] = 1.f;
    }
    return;
  }
  if (f.kind == doc::FillKind::Gradient) {
    auto g = Gradient::fromJson(f.gradient);
    // An unusable definition falls back to the default black-to-white linear ramp.
    if (!g) g = Gradient::fromJson(nlohmann::json::object());
    const std::array<double, 4> box = g->box.value_or(std::array<double, 4>{0, 0, double(d.size.width), double(d.size.height)});
    const double bw = box[2] - box[0], bh = box[3] - box[1];
    // The centre is the box's middle shifted by the offset.
    const double cx = (box[0] + box[2]) / 2.0 + g->offsetX, cy = (box[1] + box[3]) / 2.0 + g->offsetY;
    const double rad = g->angle * M_PI / 180.0;
    // Screen y points down, so the sine is negated to make positive angles turn counter-clockwise
    // on screen.
    const double ux = std::cos(rad), uy = -std::sin(rad);
    // Linear gradients run from the centre to where the angle's line leaves the box; radial
    // ones reach its half diagonal.
    const double exitX = std::fabs(ux) > 1e-12 ? bw / 2.0 / std::fabs(ux) : HUGE_VAL;
    const double exitY = std::fabs(uy) > 1e-12 ? bh / 2.0 / std::fabs(uy) : HUGE_VAL;
    // For angle 0 and a 200-wide box, ux = 1 and uy = 0, so exitX = 100 and exitY is infinite,
    // giving halfExtent 100; the floor avoids dividing by zero.
    const double halfExtent = std::max(std::min(exitX, exitY), 1e-9);
    const double radius = std::hypot(bw, bh) / 2.0;
    // Scale percent becomes a factor; 100 gives 1.
    const double s = g->scale / 100.0;
    std::size_t i = 0;
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x, ++i) {
        // Sampled at the pixel's corner, as files flatten their gradients.
        const double px = x - cx, py = y - cy;
        const double along = px * ux + py * uy;
        double t = 0;
        switch (g->type) {
          case Gradient::Type::Linear:
            // t runs 0 to 1 across twice the half-extent, with 0.5 at the centre; in the example
            // above a pixel 100 to the right of centre gets t = 1.
            t = 0.5 + along / (2.0 * halfExtent * s);
            break;
          case Gradient::Type::Reflected:
            // Mirrored about the centre line, reaching 1 at the half-extent on both sides.
            t = std::fabs(along) / (halfExtent * s);
            break;
          case Gradient::Type::Radial:
            t = std::hypot(px, py) / (radius * s);
            break;
          case Gradient::Type::Diamond:
            // Sums the distances along and across the angle, giving diamond-shaped contours.
            t = (std::fabs(along) + std::fabs(-px * uy + py * ux)) / (radius * s);
            break;
          case Gradient::Type::Angle: {
            // Sweeps clockwise on screen from the angle's direction.
            double a = rad - std::atan2(-py, px);
            // fmod keeps the sign of its argument, so 4π is added first to land in [0, 2π).
            a = std::fmod(a + 4 * M_PI, 2 * M_PI);
            t = a / (2 * M_PI);
            break;
          }
        }
        // t outside 0..1 is clamped inside sample, so the ends extend past the ramp.
        g->sample(static_cast<float>(t), rgba + i * 4);
      }
    }
    return;
  }
  // Pattern: bilinear samples at (x − 0.5, y − 0.5) in pattern space, wrapping both ways,
  // accumulated premultiplied.
  const doc::Pattern* pat = nullptr;
  const std::string id = f.pattern.is_object() && f.pattern.contains("id") && f.pattern["id"].is_string()
                             ? f.pattern["id"].get<std::string>()
                             : std::string();
  for (const auto& p : d.patterns)
    if (p.id == id) pat = &p;
  if (!pat || pat->width == 0 || pat->height == 0) {
    // An unknown id or an empty pattern gives a fully transparent fill.
    std::fill(rgba, rgba + n * 4, 0.f);
    return;
  }
  const double scale = f.pattern.is_object() && f.pattern.contains("scale") && f.pattern["scale"].is_number()
                           ? std::max(0.01, f.pattern["scale"].get<double>() / 100.0)
                           : 1.0;
  double ox = 0, oy = 0;
  if (f.pattern.is_object() && f.pattern.contains("offset") && f.pattern["offset"].is_array() &&
      f.pattern["offset"].size() == 2 && f.pattern["offset"][0].is_number() && f.pattern["offset"][1].is_number()) {
    ox = f.pattern["offset"][0].get<double>();
    oy = f.pattern["offset"][1].get<double>();
  }
  const int pw = static_cast<int>(pat->width), ph = static_cast<int>(pat->height);
  std::vector<float> px = pat->pixels.readRegionRgba({0, 0, pw, ph});
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x, ++i) {
      // Pixel centres map into pattern space and the half-texel shift puts texel centres on
      // integers; at scale 1 and no offset x = 3 gives sx = 3, weight 0, exactly texel 3.
      const double sx = (x + 0.5 - ox) / scale - 0.5, sy = (y + 0.5 - oy) / scale - 0.5;
      const double fx = std::floor(sx), fy = std::floor(sy);
      const float wx = static_cast<float>(sx - fx), wy = static_cast<float>(sy - fy);
      // C++ remainder keeps the sign, so negatives are lifted; v = −1, m = 4 gives 3.
      auto wrap = [](long v, int m) { long r2 = v % m; return static_cast<int>(r2 < 0 ? r2 + m : r2); };
      const int x0 = wrap(static_cast<long>(fx), pw), x1 = wrap(static_cast<long>(fx) + 1, pw);
      const int y0 = wrap(static_cast<long>(fy), ph), y1 = wrap(static_cast<long>(fy) + 1, ph);
      const float w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
      const int idx[4] = {y0 * pw + x0, y0 * pw + x1, y1 * pw + x0, y1 * pw + x1};
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const float* s = &px[static_cast<std::size_t>(idx[k]) * 4];
        // Colour is weighted by alpha so transparent texels do not bleed their colour into
        // neighbours.
        acc[0] += w[k] * s[0] * s[3];
        acc[1] += w[k] * s[1] * s[3];
        acc[2] += w[k] * s[2] * s[3];
        acc[3] += w[k] * s[3];
      }
      float* o = rgba + i * 4;
      o[3] = acc[3];
      // Dividing by the summed alpha undoes the premultiply; fully transparent results get colour
      // 0.
      for (int c = 0; c < 3; ++c) o[c] = acc[3] > 0 ? acc[c] / acc[3] : 0.f;
    }
  }
}

}  // namespace tintwerk::compose
