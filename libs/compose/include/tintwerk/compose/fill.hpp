#pragma once
// Content of fill layers: solid colour, gradient and pattern, generated over a rectangle.
//
// Gradient definition (a fill layer's `gradient` JSON, shared with the gradient tool):
//   {"type": "linear"|"radial"|"angle"|"reflected"|"diamond",
//    "angle": degrees (0 = left to right, counter-clockwise), "scale": percent (100),
//    "reverse": bool, "offset": [dx, dy] pixels from the centre of the box,
//    "box": [x0, y0, x1, y1] the rectangle the gradient spans (default: the canvas),
//    "stops": [{"location": 0..1, "color": "#rrggbb", "midpoint": 0..1 (0.5)}],
//    "opacityStops": [{"location": 0..1, "opacity": 0..1, "midpoint": 0..1 (0.5)}],
//    "method": "classic" (default: colours mix as stored) | "linear" (colours mix in linear
//    light) | "perceptual" (drawn as classic for now)}
// Pattern fill (`pattern` JSON): {"id": pattern id in the document, "scale": percent (100),
//   "offset": [dx, dy]}.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/doc/document.hpp"

namespace tintwerk::compose {

struct GradientStop {
  float location = 0;
  float midpoint = 0.5f;
  float value[3] = {0, 0, 0};  // colour (r, g, b) or opacity in value[0]
};

struct Gradient {
  enum class Type { Linear, Radial, Angle, Reflected, Diamond };
  enum class Method { Classic, Linear, Perceptual };
  Type type = Type::Linear;
  Method method = Method::Classic;
  double angle = 90;
  double scale = 100;
  bool reverse = false;
  // 0: straight ramps between stops; 1: each ramp eases in and out (smoothstep).
  float smoothness = 0.f;
  double offsetX = 0, offsetY = 0;
  std::optional<std::array<double, 4>> box;
  std::vector<GradientStop> colors;
  std::vector<GradientStop> opacities;

  // Nothing when the definition is malformed.
  static std::optional<Gradient> fromJson(const nlohmann::json& j);
  // Colour and opacity at position t (0..1) along the gradient.
  void sample(float t, float rgba[4]) const;

 private:
  static std::optional<Gradient> parseGradient(const nlohmann::json& j);
};

// Writes the fill layer's content over r as straight-alpha RGBA (4 floats per pixel).
void renderFill(const doc::Document& d, const doc::FillContent& f, const raster::Rect& r, float* rgba);

}  // namespace tintwerk::compose
