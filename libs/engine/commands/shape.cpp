// Shape layers: New Shape Layer from the live shapes (rectangle, rounded rectangle, ellipse,
// triangle, polygon and star, line) or a custom outline, their info, edits and rasterizing, and
// the Combine Shapes operations.

#include <algorithm>
#include <cmath>

#include "commands/path_util.hpp"
#include "commands/registry.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/fill.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/vector/coverage.hpp"
#include "tintwerk/vector/shapes.hpp"

namespace tintwerk::engine {

// Blends a colour into a pixel layer through a coverage (edit.cpp).
namespace cmd {
// The coverage callback receives a rectangle and a float buffer to fill, one value per pixel in
// row-major order. The pixel mode of createShape passes one that reads a path mask and scales it
// from 0..255 to 0..1.
Status blendColorThrough(doc::Document& d, LayerId id, const doc::RgbColor& c, color::BlendMode mode, float opacity,
                         const std::function<void(const raster::Rect&, float*)>& coverage);
}

namespace shapecmd {

using namespace cmd;
using doc::Document;
using raster::Rect;

// Every coordinate and size read from the parameters is bounded by this absolute value. It keeps
// box and point values within ±10,000,000 before they reach the outline builders.
constexpr double kMaxCoord = 1e7;
// These are the accepted values of `kind`. "custom" is listed so readGeometry accepts it, but
// liveFrom turns it away, because a custom shape keeps no parametric description.
const std::vector<std::string> kShapeKinds = {"rectangle", "roundedRectangle", "ellipse", "triangle",
                                              "polygon",   "star",             "line",    "custom"};

// The parametric description a shape layer keeps (its `live` JSON).
struct Live {
  // One of kShapeKinds. It selects which of the fields below outlineOf and liveJson use.
  std::string kind;
  // Used by every kind except "line", which draws from `from`, `to` and `weight` instead.
  vector::Box box;
  // Corner radius. outlineOf passes it for both "rectangle" and "roundedRectangle".
  double radius = 0;
  // Point count for "polygon" and "star". readGeometry limits it to 3..100 when it comes from a
  // command.
  int sides = 5;
  // Passed as the third argument of polygonOutline, only for "star".
  double starRatio = 0.5;
  // Endpoints of a "line". readGeometry also sets them from the box keys, so switching the kind to
  // "line" still has a segment.
  vector::Point from, to;
  double weight = 1;
};

// Writes only the keys that matter to the kind, so the stored JSON stays small. A star gets box,
// sides and starRatio but no radius. liveFrom reads the result back and fills any absent key with
// its default.
Json liveJson(const Live& l) {
  Json j{{"kind", l.kind}};
  // A line stores no box. The branch returns early, so box, radius and sides never appear for it.
  if (l.kind == "line") {
    j["from"] = {l.from.x, l.from.y};
    j["to"] = {l.to.x, l.to.y};
    j["weight"] = l.weight;
    return j;
  }
  j["box"] = {l.box.x, l.box.y, l.box.w, l.box.h};
  if (l.kind == "rectangle" || l.kind == "roundedRectangle") j["radius"] = l.radius;
  if (l.kind == "polygon" || l.kind == "star") j["sides"] = l.sides;
  if (l.kind == "star") j["starRatio"] = l.starRatio;
  return j;
}

// Returns the number under `k`, or `fallback` when the key is missing or not numeric. For example,
// "sides":"six" gives 5.
double num(const Json& j, const char* k, double fallback) {
  return j.contains(k) && j[k].is_number() ? j[k].get<double>() : fallback;
}

// Returns nothing for a non-object, a missing or non-string kind, an unknown kind, or "custom".
// Every other field is optional: a missing or malformed value silently keeps its default instead
// of failing. shapeInfo therefore reports such a layer as "custom" only when the kind itself is
// unusable.
std::optional<Live> liveFrom(const Json& j) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return std::nullopt;
  Live l;
  l.kind = j["kind"].get<std::string>();
  if (std::find(kShapeKinds.begin(), kShapeKinds.end(), l.kind) == kShapeKinds.end() || l.kind == "custom")
    return std::nullopt;
  // A point is taken only when it is a two-number array; otherwise `out` keeps the value it had.
  const auto pt = [&](const char* k, vector::Point& out) {
    if (j.contains(k) && j[k].is_array() && j[k].size() == 2 && j[k][0].is_number() && j[k][1].is_number())
      out = {j[k][0].get<double>(), j[k][1].get<double>()};
  };
  // A box needs exactly four numbers; anything else leaves the default box in place.
  if (j.contains("box") && j["box"].is_array() && j["box"].size() == 4) {
    const Json& b = j["box"];
    if (b[0].is_number() && b[1].is_number() && b[2].is_number() && b[3].is_number())
      l.box = {b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
  }
  l.radius = num(j, "radius", 0);
  // The double is truncated toward zero, so a stored 5.9 becomes 5.
  l.sides = static_cast<int>(num(j, "sides", 5));
  l.starRatio = num(j, "starRatio", 0.5);
  pt("from", l.from);
  pt("to", l.to);
  l.weight = num(j, "weight", 1);
  return l;
}

// Builds the single closed outline of a live shape. "rectangle", "roundedRectangle" and any
// unmatched kind fall through to rectangleOutline, which takes the radius. A star is a polygon
// outline with an inner ratio.
doc::Subpath outlineOf(const Live& l) {
  if (l.kind == "ellipse") return vector::ellipseOutline(l.box);
  if (l.kind == "triangle") return vector::triangleOutline(l.box);
  if (l.kind == "polygon") return vector::polygonOutline(l.box, l.sides);
  if (l.kind == "star") return vector::polygonOutline(l.box, l.sides, l.starRatio);
  if (l.kind == "line") return vector::lineOutline(l.from, l.to, l.weight);
  return vector::rectangleOutline(l.box, l.radius);
}

// --- reading the parameters ----------------------------------------------------------------------

Expected<std::optional<double>, CommandError> coord(const Params& p, const char* key) {
  // An absent key yields an empty optional. A value outside ±kMaxCoord is an error.
  return p.number(key, -kMaxCoord, kMaxCoord);
}

// Geometry keys over `base` (the defaults, or the layer's live shape being edited). The box is
// `rect` [x, y, w, h], or the corners x, y and x2, y2, or x, y with width and height; a line
// runs from (x, y) to (x2, y2) or `from` to `to`.
Expected<Live, CommandError> readGeometry(const Params& p, Live l) {
  // `l` arrives by value as the base and only the keys present change it. Box keys are read in
  // this precedence: `rect`, then x/y (with x2/y2 corners, or with width/height), then
  // width/height alone. After that, from/to, radius, sides, starRatio and weight are applied on
  // top.
  const Json& j = p.json();
  TW_TRY(kind, p.choice("kind", kShapeKinds));
  if (kind) l.kind = *kind;
  TW_TRY(x, coord(p, "x"));
  TW_TRY(y, coord(p, "y"));
  TW_TRY(x2, coord(p, "x2"));
  TW_TRY(y2, coord(p, "y2"));
  TW_TRY(width, p.number("width", 0, kMaxCoord));
  TW_TRY(height, p.number("height", 0, kMaxCoord));
  if (p.has("rect")) {
    const Json& r = j["rect"];
    bool ok = r.is_array() && r.size() == 4;
    for (std::size_t i = 0; ok && i < 4; ++i)
      ok = r[i].is_number() && std::fabs(r[i].get<double>()) <= kMaxCoord && (i < 2 || r[i].get<double>() >= 0);
    if (!ok) return unexpected(p.error("`rect` must be [x, y, width, height] with a width and height of at least 0"));
    l.box = {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
    // With `rect`, a line runs along the box diagonal from top-left to bottom-right. For example,
    // [10, 20, 30, 40] gives (10,20) to (40,60).
    l.from = {l.box.x, l.box.y};
    l.to = {l.box.x + l.box.w, l.box.y + l.box.h};
  } else if (x || y) {
    if (!x || !y) return unexpected(p.error("`x` and `y` go together"));
    if (x2 || y2) {
      if (!x2 || !y2) return unexpected(p.error("`x2` and `y2` go together"));
      // The box is built from the two corners, while from/to keep the order given, so a line's
      // direction follows the points as sent.
      l.box = vector::boxFromCorners({*x, *y}, {*x2, *y2});
      l.from = {*x, *y};
      l.to = {*x2, *y2};
    } else {
      // A missing width or height keeps the base size. For a click in createShape at x=10, y=20,
      // the base is 100×100, so the box is {10, 20, 100, 100}.
      l.box = {*x, *y, width.value_or(l.box.w), height.value_or(l.box.h)};
      l.from = {*x, *y};
      // Without a second point, a line runs horizontally across the box width from (x, y).
      l.to = {*x + l.box.w, *y};
    }
  } else if (width || height) {
    // Width or height alone resizes the box and keeps its position.
    l.box.w = width.value_or(l.box.w);
    l.box.h = height.value_or(l.box.h);
  }
  // Explicit `from`/`to` come after the box keys, so they override the endpoints those keys set.
  for (const char* k : {"from", "to"}) {
    if (!p.has(k)) continue;
    const Json& v = j[k];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
        std::fabs(v[0].get<double>()) > kMaxCoord || std::fabs(v[1].get<double>()) > kMaxCoord)
      return unexpected(p.error(std::string("`") + k + "` must be [x, y]"));
    (std::string(k) == "from" ? l.from : l.to) = {v[0].get<double>(), v[1].get<double>()};
  }
  // The option names the shape tools send stand for the same settings.
  for (const char* k : {"cornerRadius", "radius"}) {
    // Both names are read in turn, so when both are present the later one ("radius") wins. The
    // same holds for "sides" over "polygonSides" and "weight" over "lineWeight".
    TW_TRY(r, p.number(k, 0, kMaxCoord));
    if (r) l.radius = *r;
  }
  for (const char* k : {"polygonSides", "sides"}) {
    TW_TRY(n, p.integer(k, 3, 100));
    if (n) l.sides = static_cast<int>(*n);
  }
  // A ratio of 0 is outside the accepted range (0.01..1).
  TW_TRY(star, p.number("starRatio", 0.01, 1));
  if (star) l.starRatio = *star;
  for (const char* k : {"lineWeight", "weight"}) {
    TW_TRY(w, p.number(k, 0, 10000));
    if (w) l.weight = *w;
  }
  // A rounded rectangle that would otherwise have square corners gets one eighth of its shorter
  // side. For a 200×80 box that is a radius of 10.
  if (l.kind == "roundedRectangle" && !p.has("cornerRadius") && !p.has("radius") && l.radius <= 0)
    l.radius = std::min(l.box.w, l.box.h) / 8;
  return l;
}

// A linear gradient at 90° from the foreground colour (location 0) to the background colour
// (location 1). The colours are read when called, so the result follows the engine's current
// colours.
Json defaultShapeGradient(const Engine& e) {
  return Json{{"type", "linear"},
              {"angle", 90},
              {"scale", 100},
              {"reverse", false},
              {"stops", Json::array({{{"location", 0}, {"color", colorHex(e.foreground)}},
                                     {{"location", 1}, {"color", colorHex(e.background)}}})}};
}

// A paint: "none" (nothing), a colour ("#rrggbb" or [r, g, b]), "gradient" (foreground to
// background) or a fill object {kind, color, gradient, pattern}.
Expected<std::optional<doc::FillContent>, CommandError> readPaint(Engine& e, const Params& p, const char* key) {
  // Callers check `p.has(key)` first. Returning an empty optional for "none" means "no paint",
  // which is a success and distinct from an error.
  const Json& v = p.json()[key];
  if (v == "none") return std::optional<doc::FillContent>();
  doc::FillContent f;
  if (v == "gradient") {
    f.kind = doc::FillKind::Gradient;
    f.gradient = defaultShapeGradient(e);
    return std::optional<doc::FillContent>(f);
  }
  // A fill object is parsed with doc::fillFromJson. A gradient fill is also checked with
  // compose::Gradient::fromJson, so a bad definition is refused here instead of being stored.
  if (v.is_object()) {
    auto parsed = doc::fillFromJson(v);
    if (!parsed) return unexpected(p.error(std::string("`") + key + "` must have a `kind` of \"Color\", \"Gradient\" or \"Pattern\""));
    if (parsed->kind == doc::FillKind::Gradient && !compose::Gradient::fromJson(parsed->gradient))
      return unexpected(p.error(std::string("`") + key + "` has a gradient that is not a gradient definition"));
    return std::optional<doc::FillContent>(*parsed);
  }
  // Anything else must be a colour. An absent colour falls back to the foreground.
  TW_TRY(c, p.color(key));
  f.color = c.value_or(e.foreground);
  return std::optional<doc::FillContent>(f);
}

// Stroke changes over `base`: {width, color or paint, opacity 0..100, align, cap, join,
// miterLimit, dashes, dashOffset}; "none" removes the stroke.
Expected<std::optional<doc::StrokeStyle>, CommandError> readStroke(Engine& e, const Params& p, const char* key,
                                                                   doc::StrokeStyle s) {
  // `s` is the starting stroke, and only the keys given change it. createShape passes the
  // foreground-coloured default; editShape passes the layer's current stroke.
  const Json& v = p.json()[key];
  if (v == "none") return std::optional<doc::StrokeStyle>();
  // A string or array is a paint alone: the base stroke with that paint. "none" was already
  // handled above.
  if (!v.is_object()) {
    // A bare paint: a stroke of that paint.
    TW_TRY(paint, readPaint(e, p, key));
    if (paint) s.paint = *paint;
    return std::optional<doc::StrokeStyle>(s);
  }
  // Unknown keys are refused, so a misspelt option produces an error instead of being ignored.
  static const std::vector<std::string> keys = {"width", "color", "paint", "opacity", "align", "cap",
                                                "join",  "miterLimit", "dashes", "dashOffset"};
  for (const auto& [k, _] : v.items())
    if (std::find(keys.begin(), keys.end(), k) == keys.end())
      return unexpected(p.error("`" + std::string(key) + "` has an unknown key `" + k + "`"));
  // The stroke object gets its own Params so the same range and choice checks apply to its keys.
  // `wrap` prefixes their errors with the outer key's name.
  Params sp(std::string("stroke"), v);
  const auto wrap = [&](CommandError err) { return p.error("`" + std::string(key) + "`: " + err.message); };
  auto width = sp.number("width", 0.01, 1000);
  if (!width.ok()) return unexpected(wrap(width.error()));
  if (*width) s.width = **width;
  if (sp.has("color") || sp.has("paint")) {
    // When both are given, "paint" is used and "color" is ignored.
    auto paint = readPaint(e, sp, sp.has("paint") ? "paint" : "color");
    if (!paint.ok()) return unexpected(wrap(paint.error()));
    // A paint of "none" inside the object removes the whole stroke, not just its colour.
    if (!*paint) return std::optional<doc::StrokeStyle>();
    s.paint = **paint;
  }
  auto opacity = sp.number("opacity", 0, 100);
  if (!opacity.ok()) return unexpected(wrap(opacity.error()));
  // Opacity is given as 0..100 and stored as 0..1, so 40 becomes 0.4.
  if (*opacity) s.opacity = static_cast<float>(**opacity / 100);
  auto align = sp.choice("align", {"inside", "center", "outside"});
  if (!align.ok()) return unexpected(wrap(align.error()));
  if (*align) s.align = **align == "inside" ? doc::StrokeAlign::Inside
                        : **align == "outside" ? doc::StrokeAlign::Outside : doc::StrokeAlign::Center;
  auto cap = sp.choice("cap", {"butt", "round", "square"});
  if (!cap.ok()) return unexpected(wrap(cap.error()));
  if (*cap) s.cap = **cap == "round" ? doc::StrokeCap::Round : **cap == "square" ? doc::StrokeCap::Square : doc::StrokeCap::Butt;
  auto join = sp.choice("join", {"miter", "round", "bevel"});
  if (!join.ok()) return unexpected(wrap(join.error()));
  if (*join) s.join = **join == "round" ? doc::StrokeJoin::Round : **join == "bevel" ? doc::StrokeJoin::Bevel : doc::StrokeJoin::Miter;
  auto miter = sp.number("miterLimit", 1, 100);
  if (!miter.ok()) return unexpected(wrap(miter.error()));
  if (*miter) s.miter_limit = **miter;
  if (sp.has("dashes")) {
    const Json& d = v["dashes"];
    // Accepts up to 64 lengths, each from 0 to 10000. An empty list passes and is stored as no
    // dashes.
    bool ok = d.is_array() && d.size() <= 64;
    double total = 0;
    for (std::size_t i = 0; ok && i < d.size(); ++i) {
      ok = d[i].is_number() && d[i].get<double>() >= 0 && d[i].get<double>() <= 10000;
      if (ok) total += d[i].get<double>();
    }
    // Dashes of no total length would never advance along the outline.
    if (!ok || (!d.empty() && !(total > 0)))
      return unexpected(p.error("`" + std::string(key) + "`: `dashes` must be at most 64 lengths of 0 to 10000, not all 0"));
    // Reached only after every entry has been checked to be a number, so the conversion cannot
    // fail on type.
    s.dashes = d.get<std::vector<double>>();
  }
  auto offset = sp.number("dashOffset", -10000, 10000);
  if (!offset.ok()) return unexpected(wrap(offset.error()));
  if (*offset) s.dash_offset = **offset;
  return std::optional<doc::StrokeStyle>(s);
}

// "new" and "combine" both map to Combine. The difference survives only in `isNew`, which is true
// when `op` is absent or "new". createShape uses it to start a fresh work path, and to append with
// Combine to an `addTo` layer.
Expected<doc::PathOp, CommandError> readOp(const Params& p, bool& isNew) {
  TW_TRY(op, p.choice("op", {"new", "combine", "subtract", "intersect", "exclude"}));
  isNew = !op || *op == "new";
  if (!op || *op == "new" || *op == "combine") return doc::PathOp::Combine;
  if (*op == "subtract") return doc::PathOp::Subtract;
  if (*op == "intersect") return doc::PathOp::Intersect;
  return doc::PathOp::Exclude;
}

// --- shape info ----------------------------------------------------------------------------------

const doc::ShapeContent* shapeOf(const doc::Layer& l) { return std::get_if<doc::ShapeContent>(&l.content); }

// The caller must pass a shape layer, because shapeOf is dereferenced unchecked. Bounds are taken
// over anchors and both control points, so a curved outline can report a box larger than what is
// drawn. With no knots, x1 stays below x0 and the bounds become null.
Json shapeInfo(const doc::Layer& l) {
  const doc::ShapeContent& sh = *shapeOf(l);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& sp : sh.path.subpaths)
    for (const auto& k : sp.knots)
      for (const doc::Point& q : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
      }
  Json bounds = x1 >= x0 ? Json::array({x0, y0, x1 - x0, y1 - y0}) : Json(nullptr);
  // The kind is "custom" whenever the live JSON is absent or rejected by liveFrom.
  const auto live = liveFrom(sh.live);
  return Json{{"layer", l.id},
              {"name", l.name},
              {"kind", live ? Json(live->kind) : Json("custom")},
              {"path", pathcmd::pathJson(sh.path)},
              {"fill", sh.fill.is_object() ? sh.fill : Json(nullptr)},
              {"stroke", sh.stroke.is_object() ? sh.stroke : Json(nullptr)},
              {"live", sh.live.is_object() ? sh.live : Json(nullptr)},
              {"bounds", bounds}};
}

// Read-only lookup. A missing layer and a non-shape layer give the same error.
Expected<const doc::Layer*, CommandError> shapeLayer(const Document& d, LayerId id) {
  const doc::Layer* l = doc::findLayer(d, id);
  if (!l || !shapeOf(*l)) return unexpected(CommandError::failed("the layer is not a shape layer"));
  return l;
}

// Mutable twin of the lookup above. Commands use it on their working copy of the document.
Expected<doc::Layer*, CommandError> shapeLayer(Document& d, LayerId id) {
  doc::Layer* l = doc::findLayer(d, id);
  if (!l || !shapeOf(*l)) return unexpected(CommandError::failed("the layer is not a shape layer"));
  return l;
}

// Supplies the default layer name and the pixel-mode undo label. "custom" and any unknown kind map
// to "Shape".
const char* kindLabel(const std::string& kind) {
  if (kind == "rectangle") return "Rectangle";
  if (kind == "roundedRectangle") return "Rounded Rectangle";
  if (kind == "ellipse") return "Ellipse";
  if (kind == "triangle") return "Triangle";
  if (kind == "polygon") return "Polygon";
  if (kind == "star") return "Star";
  if (kind == "line") return "Line";
  return "Shape";
}

// --- commands ------------------------------------------------------------------------------------

CommandResult createShape(Engine& e, const Json& j) {
  // Reads the geometry, the outline and the paint, then branches on `vectorMode`. "path" adds to
  // the work path, "pixels" paints into a pixel layer, an `addTo` id appends to an existing shape
  // layer, and otherwise a new shape layer is placed. Each branch commits one undo step.
  Params p("shape.create", j);
  TW_TRY(od, activeDocument(e));
  const Document& cur = od->doc();
  Live base;
  base.kind = "rectangle";
  // Without a box: centred, half the canvas; a click (x, y alone) gives 100 × 100 px there.
  base.box = {cur.size.width / 4.0, cur.size.height / 4.0, cur.size.width / 2.0, cur.size.height / 2.0};
  // A click sends x and y without a second corner, so the shape defaults to 100×100 at that point.
  if (p.has("x") && !p.has("x2")) base.box.w = base.box.h = 100;
  // The default line runs horizontally through the middle of the box.
  base.from = {base.box.x, base.box.y + base.box.h / 2};
  base.to = {base.box.x + base.box.w, base.box.y + base.box.h / 2};
  TW_TRY(live, readGeometry(p, base));
  TW_TRY(name, p.str("name"));
  TW_TRY(keepAspect, p.boolean("keepAspect"));
  TW_TRY(mode, p.choice("vectorMode", {"shape", "path", "pixels"}));
  TW_TRY(addTo, p.id("addTo"));
  bool isNew = true;
  TW_TRY(op, readOp(p, isNew));
  // The outline.
  doc::Path shape;
  bool parametric = live.kind != "custom";
  if (!parametric) {
    if (!p.has("path")) return unexpected(p.error("a custom shape needs its `path`"));
    // `path` may be a path value, "work" or a name, as the registered syntax lists.
    TW_TRY(src, pathcmd::pathParam(*od, p, "path"));
    const bool keep = keepAspect.value_or(true);
    // Without a box of its own the outline stays where it is.
    shape = p.has("rect") || p.has("x") ? vector::fitPathToBox(src, live.box, keep) : src;
  } else {
    // Rejects a line of zero length or weight, and a box with no width or height. The `!(v > 0)`
    // form also rejects NaN.
    if (live.kind == "line" ? !(std::hypot(live.to.x - live.from.x, live.to.y - live.from.y) > 0) || !(live.weight > 0)
                            : !(live.box.w > 0) || !(live.box.h > 0))
      return unexpected(CommandError::failed("the shape has no area"));
    shape.subpaths.push_back(outlineOf(live));
  }
  if (auto why = vector::checkPath(shape)) return unexpected(p.error(*why));
  // Every outline is set to Combine first, so only the first one carries `op`. That op decides how
  // the new shape meets existing outlines in the work path or the `addTo` layer.
  for (auto& sp : shape.subpaths) sp.op = doc::PathOp::Combine;
  if (!shape.subpaths.empty()) shape.subpaths.front().op = op;
  // Fill and stroke: explicit `fill` / `stroke`, else the tool options.
  std::optional<doc::FillContent> fill = doc::FillContent{};
  fill->color = e.foreground;
  if (p.has("fill")) {
    TW_TRY(f, readPaint(e, p, "fill"));
    fill = f;
  } else {
    TW_TRY(gradientFill, p.boolean("shapeFillGradient"));
    if (p.has("shapeFill")) {
      TW_TRY(f, readPaint(e, p, "shapeFill"));
      fill = f;
    }
    // The gradient flag turns any fill, including a shapeFill colour, into the default gradient.
    // It cannot revive a shapeFill of "none".
    if (fill && gradientFill.value_or(false)) {
      fill->kind = doc::FillKind::Gradient;
      fill->gradient = defaultShapeGradient(e);
    }
  }
  // Stroke starts absent, so a shape has no stroke unless one is asked for.
  std::optional<doc::StrokeStyle> stroke;
  doc::StrokeStyle strokeBase;
  strokeBase.paint.color = e.foreground;
  TW_TRY(strokeWidth, p.number("strokeWidth", 0, 1000));
  // strokeWidth changes the base width only when positive. Both `stroke` and `shapeStroke` start
  // from that base.
  if (strokeWidth && *strokeWidth > 0) strokeBase.width = *strokeWidth;
  if (p.has("stroke")) {
    TW_TRY(s, readStroke(e, p, "stroke", strokeBase));
    stroke = s;
  } else if (p.has("shapeStroke")) {
    TW_TRY(gradientStroke, p.boolean("shapeStrokeGradient"));
    TW_TRY(s, readStroke(e, p, "shapeStroke", strokeBase));
    stroke = s;
    if (stroke && gradientStroke.value_or(false)) {
      stroke->paint.kind = doc::FillKind::Gradient;
      stroke->paint.gradient = defaultShapeGradient(e);
    }
    // A stroke width of 0 in the options bar means no stroke.
    if (strokeWidth && *strokeWidth <= 0) stroke.reset();
  }

  // All changes go to this copy and are committed at the end, so every early return leaves the
  // open document untouched.
  Document d = cur;
  const std::string m = mode.value_or("shape");
  if (m == "path") {
    if (addTo) return unexpected(p.error("`addTo` is for shape layers"));
    // "new", or no existing work path, starts an empty path. Otherwise the outline is appended to
    // the current work path under `op`.
    doc::Path work = isNew || !d.work_path ? doc::Path{} : *d.work_path;
    for (auto& sp : shape.subpaths) work.subpaths.push_back(sp);
    if (auto why = vector::checkPath(work)) return unexpected(CommandError::failed(*why));
    d.work_path = work;
    const std::size_t subpaths = work.subpaths.size();
    e.commit(*od, "Work Path", std::move(d));
    return Json{{"name", "work"}, {"subpaths", subpaths}};
  }
  if (m == "pixels") {
    if (addTo) return unexpected(p.error("`addTo` is for shape layers"));
    TW_TRY(id, targetLayer(*od, p));
    // Only a colour fill can be painted here. A gradient, a pattern or "none" is refused, and the
    // stroke is not used in this mode.
    if (!fill || fill->kind != doc::FillKind::Color)
      return unexpected(CommandError::failed("pixel shapes are filled with a colour"));
    const Rect canvas = d.canvas();
    if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
    // `op` is dropped in this mode: the first outline goes back to Combine before the mask is
    // drawn.
    shape.subpaths.front().op = doc::PathOp::Combine;
    const algo::MaskBuffer mask = pathcmd::pathMask(shape, canvas, true);
    // Each pixel of the requested rectangle takes the mask value at its canvas position, scaled to
    // 0..1. A mask byte of 128 becomes about 0.502.
    const auto cover = [&](const Rect& r, float* out) {
      const std::size_t w = static_cast<std::size_t>(r.width());
      for (std::int32_t y = r.y0; y < r.y1; ++y)
        for (std::int32_t x = r.x0; x < r.x1; ++x)
          out[static_cast<std::size_t>(y - r.y0) * w + static_cast<std::size_t>(x - r.x0)] = mask.at(x, y) / 255.f;
    };
    // The colour is blended at full opacity in Normal mode. Any status error becomes a command
    // failure.
    if (auto st = blendColorThrough(d, id, fill->color, color::BlendMode::Normal, 1.f, cover); !st.ok())
      return unexpected(CommandError::failed(st.error()));
    e.commit(*od, kindLabel(live.kind), std::move(d));
    return Json{{"layer", id}};
  }
  if (addTo) {
    TW_TRY(target, shapeLayer(d, *addTo));
    auto& sh = std::get<doc::ShapeContent>(target->content);
    // With "new", the appended outline joins the target by Combine. Otherwise the first appended
    // outline keeps `op`.
    if (isNew) shape.subpaths.front().op = doc::PathOp::Combine;
    for (auto& sp : shape.subpaths) sh.path.subpaths.push_back(sp);
    if (auto why = vector::checkPath(sh.path)) return unexpected(CommandError::failed(*why));
    sh.live = Json();  // several outlines are no longer one parametric shape
    // Resetting the cache makes the layer render again from the new path.
    sh.cache.reset();
    const LayerId lid = target->id;
    e.commit(*od, "Combine Shapes", std::move(d), LayerSelection{lid, {lid}});
    return shapeInfo(*doc::findLayer(od->doc(), lid));
  }
  // A boolean `op` only has meaning against an existing shape layer, so without `addTo` it is
  // refused.
  if (!isNew) return unexpected(p.error("`op` combines into the shape layer `addTo` names"));
  if (!fill && !stroke) return unexpected(CommandError::failed("the shape has neither fill nor stroke"));
  doc::ShapeContent sc;
  sc.path = std::move(shape);
  sc.fill = fill ? doc::fillJson(*fill) : Json();
  sc.stroke = stroke ? doc::strokeJson(*stroke) : Json();
  // Custom shapes keep an empty live value, so shapeInfo reports them as "custom".
  if (parametric) sc.live = liveJson(live);
  doc::Layer l;
  l.name = name && !name->empty() ? *name : nextLayerName(d, kindLabel(live.kind));
  l.content = std::move(sc);
  // The new layer is placed relative to the active layer, then selected and made active by the
  // commit.
  const LayerId lid = doc::placeNewLayer(d, std::move(l), od->selection.active);
  e.commit(*od, "New Shape Layer", std::move(d), LayerSelection{lid, {lid}});
  return shapeInfo(*doc::findLayer(od->doc(), lid));
}

// Read-only: nothing is committed, and the reply is the shapeInfo of the target layer.
CommandResult infoShape(Engine& e, const Json& j) {
  Params p("shape.info", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  TW_TRY(l, shapeLayer(od->doc(), id));
  return shapeInfo(*l);
}

// Either replaces the outline with `path`, or rebuilds it from live geometry merged over the
// stored parameters. Either way it then applies fill and stroke changes and commits once as "Edit
// Shape".
CommandResult editShape(Engine& e, const Json& j) {
  Params p("shape.edit", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  TW_TRY(l, shapeLayer(d, id));
  auto& sh = std::get<doc::ShapeContent>(l->content);
  // Only these keys switch on a geometry edit. polygonSides and lineWeight alone do not, though
  // readGeometry reads them once another key here is present.
  static const char* geometryKeys[] = {"kind", "rect", "x", "y", "x2", "y2", "width", "height", "from", "to",
                                       "radius", "cornerRadius", "sides", "starRatio", "weight"};
  bool geometry = false;
  for (const char* k : geometryKeys) geometry = geometry || p.has(k);
  if (p.has("path") && geometry) return unexpected(p.error("give either `path` or the live shape's geometry"));
  // A new path makes the shape custom by dropping its live description.
  if (p.has("path")) {
    TW_TRY(path, pathcmd::pathParam(*od, p, "path"));
    sh.path = path;
    sh.live = Json();
  } else if (geometry) {
    auto old = liveFrom(sh.live);
    // A custom shape, or one whose live JSON liveFrom rejects, can only be changed through `path`.
    if (!old) return unexpected(CommandError::failed("the shape has no live geometry; give its `path`"));
    TW_TRY(live, readGeometry(p, *old));
    if (live.kind == "custom") return unexpected(p.error("a live shape can't become a custom shape; give its `path`"));
    if (live.kind == "line" ? !(std::hypot(live.to.x - live.from.x, live.to.y - live.from.y) > 0) || !(live.weight > 0)
                            : !(live.box.w > 0) || !(live.box.h > 0))
      return unexpected(CommandError::failed("the shape has no area"));
    // The first outline's op and the path's fill rule carry over, so the rebuilt outline combines
    // with the layer the same way as before.
    const doc::PathOp op = sh.path.subpaths.empty() ? doc::PathOp::Combine : sh.path.subpaths.front().op;
    doc::Path path;
    path.fill_rule = sh.path.fill_rule;
    path.subpaths.push_back(outlineOf(live));
    path.subpaths.front().op = op;
    if (auto why = vector::checkPath(path)) return unexpected(p.error(*why));
    sh.path = std::move(path);
    sh.live = liveJson(live);
  }
  if (p.has("fill")) {
    TW_TRY(f, readPaint(e, p, "fill"));
    // A fill of "none" clears the fill.
    sh.fill = f ? doc::fillJson(*f) : Json();
  }
  if (p.has("stroke")) {
    doc::StrokeStyle base;
    base.paint.color = e.foreground;
    // Partial stroke changes keep the rest of the current stroke. A shape without a stroke starts
    // from a foreground-coloured default.
    if (auto old = doc::strokeFromJson(sh.stroke)) base = *old;
    TW_TRY(s, readStroke(e, p, "stroke", base));
    sh.stroke = s ? doc::strokeJson(*s) : Json();
  }
  // Checked after both edits, so removing the fill while adding a stroke in the same call is
  // allowed.
  if (!doc::fillFromJson(sh.fill) && !doc::strokeFromJson(sh.stroke))
    return unexpected(CommandError::failed("the shape has neither fill nor stroke"));
  sh.cache.reset();
  e.commit(*od, "Edit Shape", std::move(d));
  return shapeInfo(*doc::findLayer(od->doc(), id));
}

// Shared by two commands. `id` only names the command in parameter errors. The layer keeps its id,
// name, mask, effects, opacity and blend mode; only its content becomes pixels.
CommandResult rasterizeShape(Engine& e, const Json& j, const char* id) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  Document d = od->doc();
  TW_TRY(l, shapeLayer(d, lid));
  // Only the all-lock is checked before the content is replaced.
  if (l->locks.all) return unexpected(CommandError::failed("the layer is locked"));
  const Rect canvas = d.canvas();
  if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  // The shape's own fill and stroke alone; masks, effects, mode and opacity stay on the layer.
  doc::Layer alone = *l;
  alone.mask.reset();
  alone.vector_mask.reset();
  alone.effects = doc::Effects{};
  alone.opacity = alone.fill_opacity = 1.f;
  alone.blend = color::BlendMode::Normal;
  // The stripped copy is rendered over the whole canvas. Its effects, masks and opacity are reset
  // so they are not baked into the pixels while the layer still applies them.
  const compose::CompositeBuffer b = compose::layerContent(d, alone, canvas);
  doc::Layer px = pixelLayerFrom(d, b, l->name);
  l->content = std::move(px.content);
  // The fill cache is reset so nothing drawn from the old shape content is reused.
  l->fill_cache.reset();
  e.commit(*od, "Rasterize Shape", std::move(d));
  return Json{{"layer", lid}};
}

// The selected shape layers (two or more, else none), bottom-most first.
std::vector<LayerId> selectedShapes(const OpenDocument& od) {
  // Each selected shape layer is paired with its place in the layer tree. Sorting by that place
  // gives the bottom-to-top order. Selected layers that are not shapes are skipped, so two shapes
  // plus a pixel layer still qualify.
  std::vector<std::pair<doc::LayerPath, LayerId>> order;
  for (LayerId s : od.selection.selected)
    if (const doc::Layer* l = doc::findLayer(od.doc(), s); l && shapeOf(*l))
      if (auto at = doc::findPath(od.doc().layers, s)) order.push_back({*at, s});
  std::sort(order.begin(), order.end());
  std::vector<LayerId> out;
  if (order.size() >= 2)
    for (const auto& o : order) out.push_back(o.second);
  return out;
}

// Merges the shape layers into the top-most: its outlines follow the bottom layer's, and every
// outline from the layers above the bottom one takes `op`. The others are removed.
Expected<LayerId, CommandError> mergeInto(Document& d, const std::vector<LayerId>& shapes, doc::PathOp op) {
  // Expects two or more shape layers in bottom-to-top order, as selectedShapes returns them. The
  // top layer survives and keeps its fill, stroke and name.
  const LayerId top = shapes.back();
  // The bottom layer's outlines keep their own ops.
  doc::Path merged = shapeOf(*doc::findLayer(d, shapes.front()))->path;
  for (std::size_t i = 1; i < shapes.size(); ++i)
    for (doc::Subpath sp : shapeOf(*doc::findLayer(d, shapes[i]))->path.subpaths) {
      sp.op = op;
      merged.subpaths.push_back(std::move(sp));
    }
  // The fill rule comes from the surviving top layer, not from the bottom one whose outlines lead
  // the path.
  merged.fill_rule = shapeOf(*doc::findLayer(d, top))->path.fill_rule;
  if (auto why = vector::checkPath(merged)) return unexpected(CommandError::failed(*why));
  auto& sh = std::get<doc::ShapeContent>(doc::findLayer(d, top)->content);
  sh.path = std::move(merged);
  sh.live = Json();
  sh.cache.reset();
  // Every layer except the last, which is the top, is removed. A failed removal is ignored.
  for (std::size_t i = 0; i + 1 < shapes.size(); ++i) (void)doc::removeById(d, shapes[i]);
  return top;
}

// Works in three ways. With two or more shape layers selected and neither `layer` nor `subpath`
// given, the layers merge into one. With `subpath`, that one outline takes `op`. Otherwise every
// outline but the first takes `op`.
CommandResult combineShapes(Engine& e, const Json& j, const char* id, doc::PathOp op) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  // An index is accepted from 0 up to 2^30 here and is bounded by the actual count below.
  TW_TRY(subpath, p.integer("subpath", 0, 1 << 30));
  Document d = od->doc();
  const std::vector<LayerId> shapes = selectedShapes(*od);
  if (!p.has("layer") && !subpath && !shapes.empty()) {
    TW_TRY(top, mergeInto(d, shapes, op));
    e.commit(*od, "Combine Shapes", std::move(d), LayerSelection{top, {top}});
    return shapeInfo(*doc::findLayer(od->doc(), top));
  }
  TW_TRY(lid, targetLayer(*od, p));
  TW_TRY(l, shapeLayer(d, lid));
  auto& sh = std::get<doc::ShapeContent>(l->content);
  if (subpath) {
    if (*subpath >= static_cast<std::int64_t>(sh.path.subpaths.size()))
      return unexpected(p.error("`subpath` must be below " + std::to_string(sh.path.subpaths.size())));
    // Index 0 is allowed, so the first outline's op can be set this way too.
    sh.path.subpaths[static_cast<std::size_t>(*subpath)].op = op;
  } else {
    // With a single outline there is nothing for it to combine with, so this is refused.
    if (sh.path.subpaths.size() < 2) return unexpected(CommandError::failed("the shape has only one outline"));
    for (std::size_t i = 1; i < sh.path.subpaths.size(); ++i) sh.path.subpaths[i].op = op;
  }
  // Changing ops makes the path no longer one parametric shape.
  sh.live = Json();
  sh.cache.reset();
  e.commit(*od, "Combine Shapes", std::move(d));
  return shapeInfo(*doc::findLayer(od->doc(), lid));
}

// Bakes a shape into plain polygons. It draws the path as a canvas-sized mask, traces the mask's
// edges with a tolerance (default 0.1) and replaces the path with the closed traced outlines.
// Several selected shape layers are merged first with Combine in the same undo step.
CommandResult mergeComponents(Engine& e, const Json& j) {
  Params p("layer.combineShapes.mergeShapeComponents", j);
  TW_TRY(tol, p.number("tolerance", 0.01, 10));
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  LayerSelection sel = od->selection;
  LayerId lid = 0;
  // With several shape layers selected they become one first, in the same step.
  if (const std::vector<LayerId> shapes = selectedShapes(*od); !p.has("layer") && !shapes.empty()) {
    TW_TRY(top, mergeInto(d, shapes, doc::PathOp::Combine));
    lid = top;
    sel = LayerSelection{top, {top}};
  } else {
    TW_TRY(target, targetLayer(*od, p));
    lid = target;
  }
  TW_TRY(l, shapeLayer(d, lid));
  auto& sh = std::get<doc::ShapeContent>(l->content);
  const Rect canvas = d.canvas();
  if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  // Only the part inside the canvas is drawn, so outlines beyond its edges are lost in the traced
  // result.
  const algo::MaskBuffer m = pathcmd::pathMask(sh.path, canvas, true);
  doc::Path baked;
  baked.fill_rule = doc::FillRule::EvenOdd;  // outlines and their holes fill together
  for (auto& poly : pathcmd::traceMask(m, tol.value_or(0.1))) {
    doc::Subpath sp;
    sp.closed = true;
    // Each traced point becomes a knot whose control points equal its anchor, giving straight
    // segments.
    for (const doc::Point& q : poly) sp.knots.push_back({q, q, q, false});
    baked.subpaths.push_back(std::move(sp));
  }
  // A shape entirely off the canvas traces to nothing and is refused.
  if (baked.subpaths.empty()) return unexpected(CommandError::failed("the shape covers nothing on the canvas"));
  if (auto why = vector::checkPath(baked)) return unexpected(CommandError::failed(*why));
  sh.path = std::move(baked);
  sh.live = Json();
  sh.cache.reset();
  // The selection becomes the merged layer when layers were merged; otherwise it is unchanged.
  e.commit(*od, "Merge Shape Components", std::move(d), sel);
  return shapeInfo(*doc::findLayer(od->doc(), lid));
}

}  // namespace shapecmd

void registerShapeCommands(std::vector<CommandSpec>& out) {
  using namespace cmd;
  // The reply shape that each command sends back after its parameter syntax.
  const std::string info = " → {layer, name, kind, path, fill, stroke, live, bounds}";
  const std::string paint = "\"none\"|colour|\"gradient\"|{kind, color, gradient, pattern}";
  const std::string stroke = "\"none\"|colour|{width, color, paint, opacity, align, cap, join, miterLimit, dashes, dashOffset}";
  // The geometry keys shared by shape.create and shape.edit.
  const std::string geometry =
      "\"kind\":\"rectangle\"|\"roundedRectangle\"|\"ellipse\"|\"triangle\"|\"polygon\"|\"star\"|\"line\"|\"custom\","
      "\"rect\":[x,y,w,h]?,\"x\":x?,\"y\":y?,\"x2\":x?,\"y2\":y?,\"width\":w?,\"height\":h?,\"from\":[x,y]?,\"to\":[x,y]?,"
      "\"radius\":px?,\"cornerRadius\":px?,\"sides\":3..100?,\"polygonSides\":3..100?,\"starRatio\":0.01..1?,"
      "\"weight\":px?,\"lineWeight\":px?";
  out.push_back({"shape.create", "New Shape Layer", {},
                 "{" + geometry + ",\"path\":path|\"work\"|name?,\"keepAspect\":bool=true,\"fill\":" + paint +
                     "=foreground,\"stroke\":" + stroke + "=\"none\",\"shapeFill\":" + paint +
                     "?,\"shapeStroke\":" + stroke + "?,\"strokeWidth\":0..1000?,\"shapeFillGradient\":bool?,"
                     "\"shapeStrokeGradient\":bool?,\"name\":text?,\"vectorMode\":\"shape\"|\"path\"|\"pixels\"=\"shape\","
                     "\"op\":\"new\"|\"combine\"|\"subtract\"|\"intersect\"|\"exclude\"=\"new\",\"addTo\":id?,\"layer\":id?}" + info,
                 needDocument, shapecmd::createShape, "", true, {}});
  out.push_back({"shape.edit", "Edit Shape", {},
                 "{\"layer\":id?," + geometry + ",\"path\":path|\"work\"|name?,\"fill\":" + paint + "?,\"stroke\":" + stroke +
                     "?}" + info,
                 needActiveLayer, shapecmd::editShape, "", true, {}});
  out.push_back({"shape.info", "Shape Layer Info", {}, "{\"layer\":id?}" + info, needActiveLayer, shapecmd::infoShape, "",
                 false, {}});
  // The two rasterize ids run the same handler and differ only in the id used for parameter
  // errors.
  out.push_back({"shape.rasterize", "Rasterize Shape", {}, "{\"layer\":id?} → {layer}", needActiveLayer,
                 [](Engine& e, const Json& j) { return shapecmd::rasterizeShape(e, j, "shape.rasterize"); }, "", true, {}});
  out.push_back({"layer.rasterize.shape", "Shape", {}, "{\"layer\":id?} → {layer}", needActiveLayer,
                 [](Engine& e, const Json& j) { return shapecmd::rasterizeShape(e, j, "layer.rasterize.shape"); }, "", true, {}});
  // Maps each Combine Shapes command to its label and the path op it applies.
  const struct {
    const char* id;
    const char* label;
    doc::PathOp op;
  } ops[] = {{"layer.combineShapes.unite", "Unite Shapes", doc::PathOp::Combine},
             {"layer.combineShapes.subtractFrontShape", "Subtract Front Shape", doc::PathOp::Subtract},
             {"layer.combineShapes.intersectShapeAreas", "Intersect Shape Areas", doc::PathOp::Intersect},
             {"layer.combineShapes.excludeOverlappingShapes", "Exclude Overlapping Shapes", doc::PathOp::Exclude}};
  for (const auto& o : ops) {
    // Id and op are copied into locals so each lambda keeps its own pair after the loop moves on.
    const char* cid = o.id;
    const doc::PathOp op = o.op;
    out.push_back({cid, o.label, {}, "{\"layer\":id?,\"subpath\":index? (default all but the first)}" + info,
                   needActiveLayer, [cid, op](Engine& e, const Json& j) { return shapecmd::combineShapes(e, j, cid, op); }, "",
                   true, {}});
  }
  out.push_back({"layer.combineShapes.mergeShapeComponents", "Merge Shape Components", {},
                 "{\"layer\":id?,\"tolerance\":0.01..10=0.1}" + info, needActiveLayer, shapecmd::mergeComponents, "", true, {}});
}

}  // namespace tintwerk::engine
