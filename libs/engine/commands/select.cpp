// Select menu and the selection tools' commands: marquees, lassos, magic wand, grow and
// similar, inverse, reselect, modify, save and load, luminosity and Quick Mask.

#include <algorithm>
#include <cmath>

#include "commands/registry.hpp"
#include "commands/select_util.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {

namespace cmd {

// Availability gate for commands that act on an existing selection. It checks for an open document
// first, so with nothing open the caller sees the no-document message rather than the no-selection
// one. The empty return means available.
Availability needSelection(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (!od->doc().selection) return unexpected(std::string(algo::kMsgNoSelection));
  return {};
}

// An absent key is not an error: it yields an empty optional, and callers supply their default
// with value_or. A present value must be a finite number inside the inclusive range, so with lo 0
// and hi 1000 a feather of 1000 passes and 1000.5 fails. A string or boolean fails with the same
// range message.
Expected<std::optional<double>, CommandError> numberIn(const Params& p, const char* key, double lo, double hi) {
  if (!p.has(key)) return std::optional<double>{};
  const Json& v = p.json()[key];
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < lo || v.get<double>() > hi)
    return unexpected(p.error(std::string(key) + " must be a number in " + formatNumber(lo) + ".." + formatNumber(hi)));
  return std::optional<double>(v.get<double>());
}

// Renders the composite over r and quantizes it to 8-bit RGBA, one band of kTileSize rows at a
// time. The pixels start zeroed, so a band whose render comes back at the wrong size is skipped
// and stays transparent black. An empty rect returns an image with no pixels.
algo::Rgba8Image compositeRgba8(const doc::Document& d, const raster::Rect& r) {
  algo::Rgba8Image img;
  img.rect = r;
  if (r.empty()) return img;
  img.px.assign(std::size_t(r.area()) * 4, 0);
  // Bands of tile rows keep the float buffer small.
  for (std::int32_t y = r.y0; y < r.y1; y += raster::kTileSize) {
    const raster::Rect band{r.x0, y, r.x1, std::min(r.y1, y + raster::kTileSize)};
    const compose::CompositeBuffer b = compose::renderRegion(d, band);
    if (b.rgba.size() != std::size_t(band.area()) * 4) continue;
    // Each band spans the full width of r, so its rows are contiguous in img.px. Band row y starts
    // (y - r.y0) * width * 4 bytes in.
    std::uint8_t* dst = img.px.data() + std::size_t(y - r.y0) * std::size_t(r.width()) * 4;
    for (std::size_t i = 0; i < b.rgba.size(); ++i) dst[i] = raster::quantizeU8(b.rgba[i]);
  }
  return img;
}

// Builds the shared {selected, bounds?} result. Bounds come from the selection mask's own extent,
// not the canvas, and are reported as x, y, width and height.
Json selectionResult(const doc::Document& d) {
  Json j{{"selected", d.selection.has_value()}};
  if (d.selection) {
    const raster::Rect b = algo::maskBounds(*d.selection);
    j["bounds"] = Json{{"x", b.x0}, {"y", b.y0}, {"width", b.width()}, {"height", b.height()}};
  }
  return j;
}

// Funnel for every selection change in this file. An all-empty mask is turned into no selection at
// all, so a present selection always has something in it. The change is recorded as a history
// state named stateName.
void commitSelection(Engine& e, OpenDocument& od, doc::Document d, std::optional<raster::Surface> sel,
                     const std::string& stateName) {
  if (sel && algo::maskIsEmpty(*sel)) sel.reset();
  d.selection = std::move(sel);
  e.commit(od, stateName, std::move(d));
}

}  // namespace cmd

namespace {

using namespace cmd;
using algo::CombineMode;
using algo::MaskBuffer;
using algo::PointF;
using doc::Document;
using raster::Rect;
using raster::Surface;

// The names accepted for `mode`. modeParam dereferences combineModeFromName's result, so each name
// here must map to a mode. When `mode` is absent, Replace is used.
const std::vector<std::string> kModes = {"replace", "add", "subtract", "intersect"};

Expected<CombineMode, CommandError> modeParam(const Params& p) {
  TW_TRY(m, p.choice("mode", kModes));
  return m ? *algo::combineModeFromName(*m) : CombineMode::Replace;
}

// Combines a new mask with the selection by `mode` and commits; the result reports the
// selection afterwards.
Json commitMask(Engine& e, OpenDocument& od, const MaskBuffer& m, CombineMode mode, const std::string& name) {
  // Works on a copy of the document. An empty new mask is passed to combine as no mask rather than
  // an empty surface. The result is read from od.doc() after the commit, so it reports the
  // selection as stored.
  Document d = od.doc();
  std::optional<Surface> fresh;
  if (!m.empty()) fresh = algo::toSurface(m);
  std::optional<Surface> sel = algo::combine(d.selection, fresh, mode);
  commitSelection(e, od, std::move(d), std::move(sel), name);
  return selectionResult(od.doc());
}

// Each point may be an [x, y] array (extra elements ignored) or an {x, y} object. Coordinates must
// be finite and no larger than 1e9 in magnitude. The count is checked before reserve, so reserve
// never exceeds a million entries. Fewer than three valid points is an error.
Expected<std::vector<PointF>, CommandError> pointsParam(const Params& p) {
  if (!p.has("points") || !p.json()["points"].is_array())
    return unexpected(p.error("`points` must be a list of [x, y] points"));
  const Json& a = p.json()["points"];
  if (a.size() > 1000000) return unexpected(p.error("too many points (at most 1000000)"));
  std::vector<PointF> out;
  out.reserve(a.size());
  for (const Json& v : a) {
    double x, y;
    if (v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number()) {
      x = v[0].get<double>();
      y = v[1].get<double>();
    } else if (v.is_object() && v.contains("x") && v.contains("y") && v["x"].is_number() && v["y"].is_number()) {
      x = v["x"].get<double>();
      y = v["y"].get<double>();
    } else {
      return unexpected(p.error("`points` must be a list of [x, y] points"));
    }
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9)
      return unexpected(p.error("`points` must be a list of [x, y] points"));
    out.push_back({x, y});
  }
  if (out.size() < 3) return unexpected(p.error(algo::kMsgNeedsThreePoints));
  return out;
}

// Whether an operation over r may allocate.
bool fits(const Rect& r) { return r.area() <= algo::kMaxMaskPixels; }

// A feather of zero or less, or an empty mask, returns the mask unchanged. Otherwise the mask's
// rect is grown by the feather reach on every side and clipped to the canvas, and that area must
// fit the mask-size limit before anything is allocated. The final false is the argument modify
// fills from applyAtCanvasBounds.
Expected<MaskBuffer, CommandError> applyFeather(const MaskBuffer& m, double f, const Rect& canvas) {
  if (f <= 0 || m.empty()) return m;
  const int k = algo::featherReach(f);
  const Rect g{m.rect.x0 - k, m.rect.y0 - k, m.rect.x1 + k, m.rect.y1 + k};
  if (!fits(g.intersect(canvas))) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  return algo::feather(m, f, canvas, false);
}

// --- simple steps ---------------------------------------------------------------------------

CommandResult selectAll(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  const Rect c = d.canvas();
  std::optional<Surface> sel;
  if (!c.empty()) sel = algo::fullMask(c);
  commitSelection(e, *od, std::move(d), std::move(sel), "Select All");
  return selectionResult(od->doc());
}

CommandResult deselect(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  // Failing here, rather than committing, keeps a Deselect with nothing to remove out of the
  // history.
  if (!od->doc().selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  commitSelection(e, *od, od->doc(), std::nullopt, "Deselect");
  return selectionResult(od->doc());
}

CommandResult inverse(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  if (!d.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  // The inversion is taken against the canvas, so the result covers what was unselected inside it.
  Surface inv = algo::invertMask(*d.selection, d.canvas());
  commitSelection(e, *od, std::move(d), std::move(inv), "Inverse");
  return selectionResult(od->doc());
}

// Reselect is offered only while a document is open and has no selection.
Availability reselectAvailable(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->doc().selection) return unexpected(std::string("there is already a selection"));
  return {};
}

// Repeats the availability check, so a direct call while a selection exists fails. It then walks
// the undo history from newest to oldest and restores the first stored version that had a
// selection, as a new Reselect state. Entries without a version are skipped. If no entry has a
// selection, it reports that nothing can be restored.
CommandResult reselect(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (auto a = reselectAvailable(e); !a.ok()) return unexpected(CommandError::failed(a.error()));
  const auto& undo = od->history.undo;
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    if (!it->version || !it->version->selection) continue;
    Document d = od->doc();
    commitSelection(e, *od, std::move(d), *it->version->selection, "Reselect");
    return selectionResult(od->doc());
  }
  return unexpected(CommandError::failed("there is no selection to restore"));
}

// --- marquees and lassos ----------------------------------------------------------------------

CommandResult rect(Engine& e, const Json& j) {
  Params p("select.rect", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(x, p.integer("x", INT32_MIN, INT32_MAX));
  TW_TRY(y, p.integer("y", INT32_MIN, INT32_MAX));
  // Width and height may be zero, which gives an empty rect; the selection then depends on the
  // mode (replace leaves none).
  TW_TRY(w, p.integer("width", 0, UINT32_MAX));
  TW_TRY(h, p.integer("height", 0, UINT32_MAX));
  TW_TRY(mode, modeParam(p));
  TW_TRY(ellipse, p.boolean("ellipse"));
  TW_TRY(line, p.choice("line", {"row", "column"}));
  TW_TRY(aa, p.boolean("antiAlias"));
  TW_TRY(feather, numberIn(p, "feather", 0, 1000));
  const Rect canvas = od->doc().canvas();
  std::string name = ellipse.value_or(false) ? "Elliptical Marquee" : "Rectangular Marquee";
  MaskBuffer m;
  // A single row or column spans the whole canvas on its long side and uses only `y` or `x`.
  if (line) {
    if (*line == "row") {
      if (!y) return unexpected(p.error("`y` is required for a single row"));
      name = "Single Row Marquee";
      // The +1 is skipped at INT32_MAX, giving a zero-height rect instead of an overflowing edge.
      m = algo::rasterRect(Rect{canvas.x0, std::int32_t(*y), canvas.x1, std::int32_t(*y) + (*y < INT32_MAX ? 1 : 0)}, canvas);
    } else {
      if (!x) return unexpected(p.error("`x` is required for a single column"));
      name = "Single Column Marquee";
      m = algo::rasterRect(Rect{std::int32_t(*x), canvas.y0, std::int32_t(*x) + (*x < INT32_MAX ? 1 : 0), canvas.y1}, canvas);
    }
  } else {
    // 64-bit edges, clamped: a far rectangle must not wrap around.
    const std::int64_t x0 = x.value_or(0), y0 = y.value_or(0);
    const std::int64_t x1 = x0 + w.value_or(0), y1 = y0 + h.value_or(0);
    auto c = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    // For example, x = 2147483640 with width 100 gives x1 = 2147483740, which clamps to INT32_MAX
    // instead of wrapping to a negative edge.
    const Rect r{c(x0), c(y0), c(x1), c(y1)};
    if (ellipse.value_or(false)) {
      // Only the ellipse path checks the size limit here. It tests the part of the rect on the
      // canvas, so a huge ellipse mostly off-canvas still passes.
      if (!fits(r.intersect(canvas))) return unexpected(CommandError::failed(algo::kMsgTooLarge));
      m = algo::rasterEllipse(r, aa.value_or(true), canvas);
    } else {
      m = algo::rasterRect(r, canvas);
    }
  }
  TW_TRY(fm, applyFeather(m, feather.value_or(0), canvas));
  return commitMask(e, *od, fm, mode, name);
}

// Rasterizes the polygon against the canvas, feathers it if asked, then combines it with the
// selection by `mode`.
CommandResult lasso(Engine& e, const Json& j) {
  Params p("select.lasso", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(pts, pointsParam(p));
  TW_TRY(mode, modeParam(p));
  TW_TRY(aa, p.boolean("antiAlias"));
  TW_TRY(feather, numberIn(p, "feather", 0, 1000));
  const Rect canvas = od->doc().canvas();
  const MaskBuffer m = algo::rasterPolygon(pts, aa.value_or(true), canvas);
  TW_TRY(fm, applyFeather(m, feather.value_or(0), canvas));
  return commitMask(e, *od, fm, mode, "Lasso");
}

// Premultiplied RGBA floats of the active pixel layer (or the composite) over r.
std::vector<float> premultipliedImage(const OpenDocument& od, const Rect& r) {
  const Document& d = od.doc();
  std::vector<float> px;
  const doc::Layer* l = od.selection.active ? doc::findLayer(d, *od.selection.active) : nullptr;
  const Surface* s = l ? doc::layerSurface(*l) : nullptr;
  if (s) {
    px = s->readRegionRgba(r);
  } else {
    px = compose::renderRegion(d, r).rgba;
    px.resize(std::size_t(r.area()) * 4, 0.f);
  }
  for (std::size_t i = 0; i < px.size(); i += 4)
    for (int c = 0; c < 3; ++c) px[i + std::size_t(c)] *= px[i + 3];
  return px;
}

// With trace off, or when the search area is empty, the given points are the outline unchanged.
// Otherwise edges are searched within `width` pixels of the points, and the traced outline
// replaces them.
CommandResult magneticLasso(Engine& e, const Json& j) {
  Params p("select.magneticLasso", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(pts, pointsParam(p));
  TW_TRY(width, numberIn(p, "width", 1, 256));
  TW_TRY(contrast, numberIn(p, "contrast", 1, 100));
  TW_TRY(close, p.choice("close", {"magnetic", "straight"}));
  TW_TRY(trace, p.boolean("trace"));
  TW_TRY(mode, modeParam(p));
  TW_TRY(aa, p.boolean("antiAlias"));
  TW_TRY(feather, numberIn(p, "feather", 0, 1000));
  const Rect canvas = od->doc().canvas();
  std::vector<PointF> outline = pts;
  if (trace.value_or(true)) {
    const int band = int(std::lround(width.value_or(10)));
    double minx = pts[0].x, maxx = minx, miny = pts[0].y, maxy = miny;
    for (const PointF& q : pts) {
      minx = std::min(minx, q.x);
      maxx = std::max(maxx, q.x);
      miny = std::min(miny, q.y);
      maxy = std::max(maxy, q.y);
    }
    // The search area is the points' bounding box grown by band + 1 on the low side and band + 2
    // on the high side, then clipped to the canvas. For example, x from 10.5 to 20.2 with width 10
    // gives x from -1 to 33 before clipping.
    const Rect area = Rect{std::int32_t(std::floor(minx)) - band - 1, std::int32_t(std::floor(miny)) - band - 1,
                           std::int32_t(std::ceil(maxx)) + band + 2, std::int32_t(std::ceil(maxy)) + band + 2}
                          .intersect(canvas);
    // Besides the general mask limit, the area is capped at 2^26 pixels (67,108,864).
    if (!fits(area) || area.area() > (std::int64_t(1) << 26))
      return unexpected(CommandError::failed(algo::kMsgTooLarge));
    if (!area.empty()) {
      const algo::EdgeMap em = algo::edgeMap(premultipliedImage(*od, area), area);
      // Contrast is passed as a fraction, so the default of 10 becomes 0.1. Close "straight"
      // passes true.
      outline = algo::traceMagnetic(em, pts, band, contrast.value_or(10) / 100.0,
                                    close.value_or("magnetic") == "straight");
    }
  }
  const MaskBuffer m = algo::rasterPolygon(outline, aa.value_or(true), canvas);
  TW_TRY(fm, applyFeather(m, feather.value_or(0), canvas));
  Json r = commitMask(e, *od, fm, mode, "Magnetic Lasso");
  // Reports how many points the final outline has, traced or not.
  r["outlinePoints"] = outline.size();
  return r;
}

// --- magic wand, grow, similar ------------------------------------------------------------------

// The image the wand samples: the Quick Mask when shown, the composite with sampleAllLayers,
// else the active layer.
Expected<algo::Rgba8Image, CommandError> wandImage(const OpenDocument& od, bool allLayers) {
  const Document& d = od.doc();
  const Rect canvas = d.canvas();
  if (!fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  if (d.quick_mask) {
    const MaskBuffer m = d.selection ? algo::readMask(*d.selection, canvas) : MaskBuffer(canvas);
    algo::Rgba8Image img;
    img.rect = canvas;
    img.px.resize(m.data.size() * 4);
    for (std::size_t i = 0; i < m.data.size(); ++i) {
      img.px[i * 4] = img.px[i * 4 + 1] = img.px[i * 4 + 2] = m.data[i];
      img.px[i * 4 + 3] = 255;
    }
    return img;
  }
  if (!allLayers) {
    const doc::Layer* l = od.selection.active ? doc::findLayer(d, *od.selection.active) : nullptr;
    if (!l) return unexpected(CommandError::failed("no active layer"));
    if (const Surface* s = doc::layerSurface(*l)) return algo::sampleSurface(*s, canvas);
  }
  return compositeRgba8(d, canvas);
}

// Both coordinates are required and are floored, so -0.5 samples pixel -1. Tolerance defaults to
// 32, and contiguous and anti-alias default to true.
CommandResult magicWand(Engine& e, const Json& j) {
  Params p("select.magicWand", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(x, numberIn(p, "x", -1e9, 1e9));
  TW_TRY(y, numberIn(p, "y", -1e9, 1e9));
  if (!x || !y) return unexpected(p.error("`x` and `y` are required"));
  TW_TRY(tol, numberIn(p, "tolerance", 0, 255));
  TW_TRY(contiguous, p.boolean("contiguous"));
  TW_TRY(aa, p.boolean("antiAlias"));
  TW_TRY(all, p.boolean("sampleAllLayers"));
  TW_TRY(mode, modeParam(p));
  TW_TRY(img, wandImage(*od, all.value_or(false)));
  algo::WandOptions o;
  o.x = std::int32_t(std::floor(*x));
  o.y = std::int32_t(std::floor(*y));
  o.tolerance = tol.value_or(32);
  o.contiguous = contiguous.value_or(true);
  o.antiAlias = aa.value_or(true);
  const MaskBuffer m = algo::magicWand(img, o);
  Json r = commitMask(e, *od, m, mode, "Magic Wand");
  // `sampled` reports the image the wand read, which wandImage always builds over the whole
  // canvas.
  r["sampled"] = Json{{"x", img.rect.x0}, {"y", img.rect.y0}, {"width", img.rect.width()}, {"height", img.rect.height()}};
  return r;
}

// Handles both Grow (contiguous) and Similar (not contiguous). Parameters are parsed before the
// selection check, so a bad parameter is reported first. The current selection, read over the
// sampled rect, seeds the search. The result is always added to the selection, and an empty result
// is an error instead of a commit.
CommandResult grow(Engine& e, const Json& j, bool contiguous) {
  Params p(contiguous ? "select.grow" : "select.similar", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(tol, numberIn(p, "tolerance", 0, 255));
  TW_TRY(all, p.boolean("sampleAllLayers"));
  if (!od->doc().selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  TW_TRY(img, wandImage(*od, all.value_or(false)));
  const MaskBuffer sel = algo::readMask(*od->doc().selection, img.rect);
  const MaskBuffer m = algo::growSelection(img, sel, tol.value_or(32), contiguous);
  if (m.empty()) return unexpected(CommandError::failed(algo::kMsgSelectionEmpty));
  Json r = commitMask(e, *od, m, CombineMode::Add, contiguous ? "Grow" : "Similar");
  r["sampled"] = Json{{"x", img.rect.x0}, {"y", img.rect.y0}, {"width", img.rect.width()}, {"height", img.rect.height()}};
  return r;
}

// --- modify -------------------------------------------------------------------------------------

enum class Modify { Feather, Expand, Contract, Border, Smooth };

CommandResult modify(Engine& e, const Json& j, Modify what) {
  static const char* ids[] = {"select.modify.feather", "select.modify.expand", "select.modify.contract",
                              "select.modify.border", "select.modify.smooth"};
  static const char* names[] = {"Feather Selection", "Expand Selection", "Contract Selection", "Border Selection",
                                "Smooth Selection"};
  const int w = static_cast<int>(what);
  Params p(ids[w], j);
  TW_TRY(od, activeDocument(e));
  double lo = 1, hi = 500, def = 1;
  if (what == Modify::Feather) {
    lo = 0.1;
    hi = 1000;
  } else if (what == Modify::Border) {
    hi = 200;
  }
  TW_TRY(radius, numberIn(p, "radius", lo, hi));
  bool atBounds = false;
  // Border does not read applyAtCanvasBounds, so for Border it is neither checked nor used.
  if (what != Modify::Border) {
    TW_TRY(ab, p.boolean("applyAtCanvasBounds"));
    atBounds = ab.value_or(false);
  }
  const Document& cur = od->doc();
  if (!cur.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  const Rect canvas = cur.canvas();
  const double r = radius.value_or(def);
  // Every step but Feather works with the radius rounded half away from zero, so 2.5 becomes 3.
  const int ri = int(std::lround(r));
  const Rect bounds = algo::maskBounds(*cur.selection).intersect(canvas);
  // The work area is the selection's on-canvas bounds grown by the step's reach and clipped again.
  // Feather reaches featherReach(r); the others reach the rounded radius + 2. The limit is a
  // sixteenth of the mask limit because of the distance buffers.
  const std::int64_t reach = what == Modify::Feather ? algo::featherReach(r) : ri + 2;
  const Rect work = Rect{bounds.x0 - std::int32_t(reach), bounds.y0 - std::int32_t(reach),
                         bounds.x1 + std::int32_t(reach), bounds.y1 + std::int32_t(reach)}
                        .intersect(canvas);
  // Distance buffers hold eight bytes per pixel.
  if (!fits(work) || work.area() > algo::kMaxMaskPixels / 16)
    return unexpected(CommandError::failed(algo::kMsgTooLarge));
  // Only the bounded part of the selection is read; each step still gets the canvas so its result
  // can spread into the margin.
  const MaskBuffer m = algo::readMask(*cur.selection, bounds);
  MaskBuffer out;
  switch (what) {
    case Modify::Feather: out = algo::feather(m, r, canvas, atBounds); break;
    case Modify::Expand: out = algo::expand(m, ri, canvas); break;
    case Modify::Contract: out = algo::contract(m, ri, canvas, atBounds); break;
    case Modify::Border: out = algo::border(m, ri, canvas); break;
    case Modify::Smooth: out = algo::smooth(m, ri, canvas, atBounds); break;
  }
  std::optional<Surface> sel;
  // An empty result leaves no selection, as with Contract past the selection's size. cur is copied
  // into commitSelection before the commit replaces it.
  if (!out.empty()) sel = algo::toSurface(out);
  commitSelection(e, *od, cur, std::move(sel), names[w]);
  return selectionResult(od->doc());
}

// --- save and load ---------------------------------------------------------------------------------

// A channel named by index (number or digits) or name.
std::optional<std::size_t> findChannel(const Document& d, const Json& v) {
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && std::size_t(v.get<std::int64_t>()) < d.channels.size())
    return std::size_t(v.get<std::int64_t>());
  if (v.is_string())
    for (std::size_t i = 0; i < d.channels.size(); ++i)
      if (d.channels[i].name == v.get<std::string>()) return i;
  return std::nullopt;
}

// Without a `document` id this is the active document. An unknown id is an error that quotes the
// id.
Expected<OpenDocument*, CommandError> documentParam(Engine& e, const Params& p) {
  TW_TRY(id, p.id("document"));
  if (!id) return activeDocument(e);
  OpenDocument* od = e.findDocument(*id);
  if (!od) return unexpected(CommandError::failed(strprintf("no such document %llu", static_cast<unsigned long long>(*id))));
  return od;
}

// Returns the lowest free "Alpha n" counting from 1. With "Alpha 1" and "Alpha 3" taken it returns
// "Alpha 2".
std::string freshChannelName(const Document& d) {
  for (int n = 1;; ++n) {
    const std::string name = "Alpha " + std::to_string(n);
    if (std::none_of(d.channels.begin(), d.channels.end(), [&](const doc::Channel& c) { return c.name == name; }))
      return name;
  }
}

// Copies the active document's selection into a channel of the target document, which may be
// another open document of the same size. The history state goes on the target, not necessarily on
// the active document. The result gives the channel's index and final name.
CommandResult saveSelection(Engine& e, const Json& j) {
  Params p("select.saveSelection", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(op, p.choice("operation", {"new", "replace", "add", "subtract", "intersect"}));
  TW_TRY(target, documentParam(e, p));
  const Document& src = od->doc();
  if (!src.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  if (target != od && target->doc().size != src.size)
    return unexpected(CommandError::failed("the documents differ in size"));
  Document d = target->doc();
  const Json ch = p.has("channel") ? p.json()["channel"] : Json("new");
  const std::string operation = op.value_or("new");
  std::size_t index;
  // The string "new" always means a new channel, so an existing channel named "new" can be reached
  // only by index. A new channel ignores `operation`.
  if (ch == Json("new")) {
    doc::Channel c;
    c.name = name ? *name : freshChannelName(d);
    c.indicates = doc::ChannelIndicates::SelectedAreas;
    c.surface = *src.selection;
    d.channels.push_back(std::move(c));
    index = d.channels.size() - 1;
  } else {
    auto found = findChannel(d, ch);
    if (!found) return unexpected(CommandError::failed("no such channel"));
    index = *found;
    doc::Channel& c = d.channels[index];
    if (operation == "new" || operation == "replace") {
      c.surface = *src.selection;
    } else {
      std::optional<Surface> cur = c.surface;
      // If combining leaves nothing, the channel stores an empty mask rather than losing its
      // surface.
      auto r = algo::combine(cur, src.selection, *algo::combineModeFromName(operation));
      c.surface = r ? std::move(*r) : algo::emptyMask();
    }
    if (name) c.name = *name;
  }
  const std::string channelName = d.channels[index].name;
  e.commit(*target, "Save Selection", std::move(d));
  return Json{{"channel", index}, {"name", channelName}};
}

// Resolution order matters: a document channel matched by index or name comes first, so a channel
// named "red" shadows the colour channel. Next come the selection names, then the layer-based
// sources, then the composite and its colour channels. "selection" and "quickMask" return the
// selection as is, which may be none.
Expected<std::optional<Surface>, CommandError> loadSource(Engine& e, const Params& p, const OpenDocument& from) {
  const Document& d = from.doc();
  const Rect canvas = d.canvas();
  if (!p.has("channel")) return unexpected(p.error("`channel` is required"));
  const Json& ch = p.json()["channel"];
  if (auto i = findChannel(d, ch)) return std::optional<Surface>(d.channels[*i].surface);
  if (!ch.is_string()) return unexpected(CommandError::failed("no such channel"));
  const std::string s = ch.get<std::string>();
  if (s == "selection" || s == "quickMask") {
    if (s == "quickMask" && !d.quick_mask) return unexpected(CommandError::failed("Quick Mask is not on"));
    return d.selection;
  }
  if (s == "targeted") return unexpected(CommandError::failed("no channel is targeted"));
  // The layer comes from targetLayer's reading of the parameters, looked up in the source
  // document.
  auto layerOf = [&]() -> Expected<const doc::Layer*, CommandError> {
    TW_TRY(id, targetLayer(from, p));
    return doc::findLayer(d, id);
  };
  if (s == "transparency" || s == "mask" || s == "vectorMask") {
    TW_TRY(l, layerOf());
    if (s == "mask" && !l->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
    if (s == "vectorMask" && !l->vector_mask) return unexpected(CommandError::failed("the layer has no vector mask"));
    if (!fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
    if (s == "mask") return std::optional<Surface>(algo::toSurface(algo::readMask(l->mask->surface, canvas)));
    MaskBuffer m(canvas);
    if (s == "vectorMask") {
      // Works on a copy with the raster mask removed and the vector mask forced on, so the
      // coverage reflects the vector mask alone.
      doc::Layer only = *l;
      only.mask.reset();
      only.vector_mask->enabled = true;
      std::vector<float> cov(std::size_t(canvas.area()));
      doc::maskCoverage(only, canvas, cov.data());
      for (std::size_t i = 0; i < cov.size(); ++i) m.data[i] = algo::toByte(cov[i]);
    } else {
      const Surface* sf = doc::layerSurface(*l);
      if (!sf) return unexpected(CommandError::failed("the layer has no pixels"));
      const algo::Rgba8Image img = algo::sampleSurface(*sf, canvas);
      // Transparency keeps only the alpha byte of each sampled pixel.
      for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = img.px[i * 4 + 3];
    }
    return std::optional<Surface>(algo::toSurface(m));
  }
  // The composite or one of its colour channels.
  static const std::vector<std::string> kColor = {"composite", "red", "green", "blue", "gray"};
  auto it = std::find(kColor.begin(), kColor.end(), s);
  if (it == kColor.end()) return unexpected(CommandError::failed("no such channel"));
  if (!fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  const algo::Rgba8Image img = compositeRgba8(d, canvas);
  MaskBuffer m(canvas);
  const long k = it - kColor.begin();
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    const std::uint8_t* px = &img.px[i * 4];
    double v;
    if (k >= 1 && k <= 3) v = px[k - 1] / 255.0;
    else v = (0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]) / 255.0;
    m.data[i] = algo::toByte(v * px[3] / 255.0);
  }
  (void)e;
  return std::optional<Surface>(algo::toSurface(m));
}

// The source document must match the active one in size. With invert, a missing source counts as
// an empty mask, so inverting it selects the whole canvas. "new" maps to Replace; the others
// combine with the current selection.
CommandResult loadSelection(Engine& e, const Json& j) {
  Params p("select.loadSelection", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(invert, p.boolean("invert"));
  TW_TRY(op, p.choice("operation", {"new", "add", "subtract", "intersect"}));
  TW_TRY(from, documentParam(e, p));
  if (from != od && from->doc().size != od->doc().size)
    return unexpected(CommandError::failed("the documents differ in size"));
  TW_TRY(src, loadSource(e, p, *from));
  if (invert.value_or(false)) {
    src = algo::invertMask(src ? *src : algo::emptyMask(), od->doc().canvas());
  }
  const std::string operation = op.value_or("new");
  const CombineMode mode = operation == "new" ? CombineMode::Replace : *algo::combineModeFromName(operation);
  Document d = od->doc();
  std::optional<Surface> sel = algo::combine(d.selection, src, mode);
  commitSelection(e, *od, std::move(d), std::move(sel), "Load Selection");
  return selectionResult(od->doc());
}

// Renders the composite in bands of tile rows and converts each band to a luminosity mask. A band
// that renders at the wrong size is skipped, and its rows keep the buffer's initial bytes. An
// all-empty result ends up as no selection through commitSelection.
CommandResult loadLuminosity(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  const Rect canvas = d.canvas();
  if (!fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  MaskBuffer m(canvas);
  for (std::int32_t y = canvas.y0; y < canvas.y1; y += raster::kTileSize) {
    const Rect band{canvas.x0, y, canvas.x1, std::min(canvas.y1, y + raster::kTileSize)};
    const compose::CompositeBuffer b = compose::renderRegion(d, band);
    if (b.rgba.size() != std::size_t(band.area()) * 4) continue;
    const MaskBuffer part = algo::luminosity(b.rgba, band);
    // Each band spans the full canvas width, so its bytes fill whole rows of m starting at row y.
    std::copy(part.data.begin(), part.data.end(), m.row(y));
  }
  std::optional<Surface> sel = algo::toSurface(m);
  commitSelection(e, *od, std::move(d), std::move(sel), "Load Luminosity");
  return selectionResult(od->doc());
}

CommandResult quickMask(Engine& e, const Json& j) {
  Params p("select.editInQuickMaskMode", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(on, p.boolean("on"));
  // Without `on` the mode toggles. When the requested state equals the current one nothing
  // changes.
  const bool now = on.value_or(!od->doc().quick_mask);
  if (now != od->doc().quick_mask) {
    // A view mode, not an edit: no history state. The selection itself is the overlay, so
    // leaving the mode hands back whatever was painted.
    Document d = od->doc();
    d.quick_mask = now;
    // Swaps the current document directly instead of calling commit, and clears `damaged`.
    od->current = std::make_shared<const Document>(std::move(d));
    od->damaged = std::nullopt;
  }
  return Json{{"quickMask", now}, {"selected", od->doc().selection.has_value()}};
}

// Reads the selection back: bounds, and the bytes of a rectangle when one is given.
CommandResult inspectSelection(Engine& e, const Json& j) {
  Params p("select.inspect", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(x, p.integer("x", INT32_MIN / 2, INT32_MAX / 2));
  TW_TRY(y, p.integer("y", INT32_MIN / 2, INT32_MAX / 2));
  TW_TRY(w, p.integer("width", 1, 65536));
  TW_TRY(h, p.integer("height", 1, 65536));
  const Document& d = od->doc();
  Json r = selectionResult(d);
  r["quickMask"] = d.quick_mask;
  if (x || y || w || h) {
    const Rect area = Rect::xywh(std::int32_t(x.value_or(0)), std::int32_t(y.value_or(0)), std::int32_t(w.value_or(1)),
                                 std::int32_t(h.value_or(1)));
    if (area.area() > 65536) return unexpected(p.error("the rectangle is too large to return (at most 65536 pixels)"));
    const MaskBuffer m = d.selection ? algo::readMask(*d.selection, area) : MaskBuffer(area, 255);
    r["values"] = m.data;
  }
  return r;
}

}  // namespace

// Each row lists, in order, the id, title, menu path, parameter signature, availability check,
// handler, shortcut, a flag, and a trailing empty list. The flag is false only for Quick Mask and
// Inspect. Rows with an empty menu path are the tool commands.
void registerSelectCommands(std::vector<CommandSpec>& out) {
  // Shared signature fragment for the commands that read `mode` through modeParam. res is the
  // common result suffix.
  const std::string mode = "\"mode\":\"replace\"|\"add\"|\"subtract\"|\"intersect\"=\"replace\"";
  const std::string res = " → {selected, bounds?}";
  out.push_back({"select.all", "All", {"Select"}, "{}" + res, needDocument, selectAll, "Cmd+A", true, {}});
  out.push_back({"select.deselect", "Deselect", {"Select"}, "{}" + res, needSelection, deselect, "Cmd+D", true, {}});
  out.push_back({"select.reselect", "Reselect", {"Select"}, "{}" + res, reselectAvailable, reselect, "Cmd+Shift+D",
                 true, {}});
  out.push_back({"select.inverse", "Inverse", {"Select"}, "{}" + res, needSelection, inverse, "Cmd+Shift+I", true, {}});
  out.push_back({"select.rect", "Rectangular Selection", {},
                 "{\"x\":int32,\"y\":int32,\"width\":uint32,\"height\":uint32," + mode +
                     ",\"ellipse\":bool=false,\"line\":\"row\"|\"column\"?,\"antiAlias\":bool=true,"
                     "\"feather\":0..1000=0}" + res,
                 needDocument, rect, "", true, {}});
  out.push_back({"select.lasso", "Lasso", {},
                 "{\"points\":[[x,y]] (at least 3)," + mode + ",\"antiAlias\":bool=true,\"feather\":0..1000=0}" + res,
                 needDocument, lasso, "", true, {}});
  out.push_back({"select.magneticLasso", "Magnetic Lasso", {},
                 "{\"points\":[[x,y]] (at least 3),\"width\":1..256=10,\"contrast\":1..100=10,"
                 "\"close\":\"magnetic\"|\"straight\"=\"magnetic\",\"trace\":bool=true," + mode +
                     ",\"antiAlias\":bool=true,\"feather\":0..1000=0} → {selected, bounds?, outlinePoints}",
                 needDocument, magneticLasso, "", true, {}});
  out.push_back({"select.magicWand", "Magic Wand", {},
                 "{\"x\":px,\"y\":px,\"tolerance\":0..255=32,\"contiguous\":bool=true,\"antiAlias\":bool=true,"
                 "\"sampleAllLayers\":bool=false," + mode + "} → {selected, bounds?, sampled}",
                 needDocument, magicWand, "", true, {}});
  const std::string growParams = "{\"tolerance\":0..255=32,\"sampleAllLayers\":bool=false} → {selected, bounds?, sampled}";
  // Grow and Similar share one signature and one handler and differ only in the contiguous flag.
  out.push_back({"select.grow", "Grow", {"Select"}, growParams, needSelection,
                 [](Engine& e, const Json& j) { return grow(e, j, true); }, "", true, {}});
  out.push_back({"select.similar", "Similar", {"Select"}, growParams, needSelection,
                 [](Engine& e, const Json& j) { return grow(e, j, false); }, "", true, {}});
  // Border's signature omits applyAtCanvasBounds, matching modify, which does not read it for
  // Border.
  out.push_back({"select.modify.border", "Border…", {"Select", "Modify"}, "{\"radius\":1..200=1}" + res, needSelection,
                 [](Engine& e, const Json& j) { return modify(e, j, Modify::Border); }, "", true, {}});
  out.push_back({"select.modify.smooth", "Smooth…", {"Select", "Modify"},
                 "{\"radius\":1..500=1,\"applyAtCanvasBounds\":bool=false}" + res, needSelection,
                 [](Engine& e, const Json& j) { return modify(e, j, Modify::Smooth); }, "", true, {}});
  out.push_back({"select.modify.expand", "Expand…", {"Select", "Modify"},
                 "{\"radius\":1..500=1,\"applyAtCanvasBounds\":bool=false}" + res, needSelection,
                 [](Engine& e, const Json& j) { return modify(e, j, Modify::Expand); }, "", true, {}});
  out.push_back({"select.modify.contract", "Contract…", {"Select", "Modify"},
                 "{\"radius\":1..500=1,\"applyAtCanvasBounds\":bool=false}" + res, needSelection,
                 [](Engine& e, const Json& j) { return modify(e, j, Modify::Contract); }, "", true, {}});
  out.push_back({"select.modify.feather", "Feather…", {"Select", "Modify"},
                 "{\"radius\":0.1..1000=1,\"applyAtCanvasBounds\":bool=false}" + res, needSelection,
                 [](Engine& e, const Json& j) { return modify(e, j, Modify::Feather); }, "", true, {}});
  out.push_back({"select.saveSelection", "Save Selection…", {"Select"},
                 "{\"name\":text?,\"channel\":\"new\"|index|name=\"new\",\"document\":id?,"
                 "\"operation\":\"new\"|\"replace\"|\"add\"|\"subtract\"|\"intersect\"=\"new\"} → {channel, name}",
                 needSelection, saveSelection, "", true, {}});
  out.push_back({"select.loadSelection", "Load Selection…", {"Select"},
                 "{\"channel\":index|name|\"composite\"|\"red\"|\"green\"|\"blue\"|\"gray\"|\"transparency\"|"
                 "\"mask\"|\"vectorMask\"|\"quickMask\"|\"selection\"|\"targeted\",\"layer\":id?,\"document\":id?,"
                 "\"invert\":bool=false,\"operation\":\"new\"|\"add\"|\"subtract\"|\"intersect\"=\"new\"}" + res,
                 needDocument, loadSelection, "", true, {}});
  // Available with any open document. The handler records no history state, so toggling does not
  // add an undo step.
  out.push_back({"select.editInQuickMaskMode", "Edit in Quick Mask Mode", {"Select"},
                 "{\"on\":bool? (default: toggle)} → {quickMask, selected}", needDocument, quickMask, "Q", false, {}});
  out.push_back({"select.loadLuminosity", "Load Luminosity", {}, "{}" + res, needDocument, loadLuminosity,
                 "Cmd+Alt+2", true, {}});
  out.push_back({"select.inspect", "Inspect Selection", {},
                 "{\"x\":px?,\"y\":px?,\"width\":1..65536?,\"height\":1..65536?} → {selected, bounds?, quickMask, "
                 "values? (bytes of the rectangle, row by row; 255 everywhere without a selection)}",
                 needDocument, inspectSelection, "", false, {}});
}

}  // namespace tintwerk::engine
