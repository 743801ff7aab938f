#pragma once
// Typed views of a shape layer's fill and stroke, which the layer stores as JSON:
//   fill:   {"kind": "Color"|"Gradient"|"Pattern", "color": {"r","g","b"}, "gradient": …,
//            "pattern": …}, or null when the shape is not filled
//   stroke: {"width", "paint" (a fill as above), "opacity", "align", "cap", "join",
//            "miter_limit", "dashes", "dash_offset"}, or null without a stroke

#include <optional>
#include <vector>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::doc {

enum class StrokeAlign : std::uint8_t { Inside, Center, Outside };
enum class StrokeCap : std::uint8_t { Butt, Round, Square };
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
  double width = 1;
  FillContent paint;
  float opacity = 1.f;
  StrokeAlign align = StrokeAlign::Center;
  StrokeCap cap = StrokeCap::Butt;
  StrokeJoin join = StrokeJoin::Miter;
  double miter_limit = 4;
  std::vector<double> dashes;
  double dash_offset = 0;
};

Json fillJson(const FillContent& f);
// Nothing for null or a malformed value.
std::optional<FillContent> fillFromJson(const Json& j);

Json strokeJson(const StrokeStyle& s);
std::optional<StrokeStyle> strokeFromJson(const Json& j);

}  // namespace tintwerk::doc
