// Paths: the document's saved paths, work path and clipping path; Make Selection, Make Work
// Path, Fill Path and Stroke Path; vector masks of layers.

#include <algorithm>
#include <cmath>
#include <map>

#include "commands/path_util.hpp"
#include "commands/registry.hpp"
#include "commands/select_util.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/vector/coverage.hpp"

namespace tintwerk::engine {

// Strokes each point list with a painting tool in one history state (paint.cpp).
CommandResult strokePointLists(Engine& e, const Json& params, const std::string& command,
                               const std::vector<Json>& lists, const std::string& history);
// Blends a colour into a pixel layer through a coverage (edit.cpp).
namespace cmd {
// The coverage callback is handed a rectangle and fills one float per pixel of it, row after row;
// fillPath supplies mask bytes scaled into 0..1.
Status blendColorThrough(doc::Document& d, LayerId id, const doc::RgbColor& c, color::BlendMode mode, float opacity,
                         const std::function<void(const raster::Rect&, float*)>& coverage);
}

namespace pathcmd {

using namespace cmd;
using doc::Document;
using raster::Rect;

// The reserved name that selects the document's work path instead of a saved path; nameParam falls
// back to it when `name` is missing.
constexpr const char* kWork = "work";
// The reserved name that selects the active layer's shape path or vector mask; renamePath refuses
// both reserved names as new names.
constexpr const char* kLayerPath = "layer";

// --- path objects ----------------------------------------------------------------------------

const char* opName(doc::PathOp op) {
  // Produces the same strings that pathFrom's `op` table accepts, so the output of pathJson can be
  // read back by pathFrom.
  switch (op) {
    case doc::PathOp::Combine: return "combine";
    case doc::PathOp::Subtract: return "subtract";
    case doc::PathOp::Intersect: return "intersect";
    case doc::PathOp::Exclude: return "exclude";
    case doc::PathOp::Join: return "join";
  }
  // Reached only for a value outside the listed enumerators.
  return "combine";
}

Json pointJson(const doc::Point& p) { return Json::array({p.x, p.y}); }

// Every knot is written in object form with both controls, including corners, and pathFrom reads
// that form back.
Json pathJson(const doc::Path& p) {
  Json subs = Json::array();
  for (const auto& sp : p.subpaths) {
    Json knots = Json::array();
    for (const auto& k : sp.knots)
      knots.push_back(Json{{"anchor", pointJson(k.anchor)}, {"in", pointJson(k.in_ctrl)},
                           {"out", pointJson(k.out_ctrl)}, {"smooth", k.smooth}});
    // Subpaths keep their input order, because the boolean op of each one applies in sequence.
    subs.push_back(Json{{"closed", sp.closed}, {"op", opName(sp.op)}, {"knots", std::move(knots)}});
  }
  // Any rule other than EvenOdd is written as "nonZero".
  return Json{{"subpaths", std::move(subs)},
              {"fillRule", p.fill_rule == doc::FillRule::EvenOdd ? "evenOdd" : "nonZero"},
              {"inverted", p.inverted}};
}

// Counts knots across all subpaths, the same total that pathFrom and toWorkPath compare with
// vector::kMaxKnots.
std::size_t knotCount(const doc::Path& p) {
  std::size_t n = 0;
  for (const auto& sp : p.subpaths) n += sp.knots.size();
  return n;
}

Json pathSummary(const doc::Path& p) { return Json{{"knots", knotCount(p)}, {"subpaths", p.subpaths.size()}}; }

// Accepts exactly two numbers; on failure `out` is left as it was and the caller decides on the
// error.
bool readPoint(const Json& j, doc::Point& out) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return false;
  out = {j[0].get<double>(), j[1].get<double>()};
  return true;
}

// {"subpaths": [{"closed", "op", "knots": [{"anchor", "in", "out", "smooth"} or [x, y]]}],
//  "fillRule", "inverted"}; a knot given as [x, y] is a corner.
Expected<doc::Path, std::string> pathFrom(const Json& j) {
  const std::string bad = "`path` must be {subpaths: [{closed, op, knots: [{anchor: [x, y], in, out, smooth}]}], "
                          "fillRule, inverted}";
  // Only `subpaths` is required; `fillRule` and `inverted` keep the doc::Path defaults when
  // absent.
  if (!j.is_object() || !j.contains("subpaths") || !j["subpaths"].is_array()) return unexpected(bad);
  // Unknown keys are refused, so a misspelt key is reported instead of quietly falling back to a
  // default.
  for (const auto& [k, v] : j.items())
    if (k != "subpaths" && k != "fillRule" && k != "inverted") return unexpected("`path` has an unknown key `" + k + "`");
  doc::Path p;
  if (j.contains("fillRule")) {
    const Json& r = j["fillRule"];
    if (r == "nonZero") p.fill_rule = doc::FillRule::NonZero;
    else if (r == "evenOdd") p.fill_rule = doc::FillRule::EvenOdd;
    else return unexpected(std::string("`fillRule` must be \"nonZero\" or \"evenOdd\""));
  }
  if (j.contains("inverted")) {
    if (!j["inverted"].is_boolean()) return unexpected(std::string("`inverted` must be true or false"));
    p.inverted = j["inverted"].get<bool>();
  }
  // The running total spans all subpaths. Two subpaths of 3 and 5 knots reach 8 before the second
  // one's knots are read, so an oversized list fails early.
  std::size_t total = 0;
  for (const Json& s : j["subpaths"]) {
    if (!s.is_object() || !s.contains("knots") || !s["knots"].is_array()) return unexpected(bad);
    doc::Subpath sp;
    // A subpath with no `closed` key is closed.
    sp.closed = s.value("closed", true);
    if (s.contains("op")) {
      // Built once on first use and shared by all later calls.
      static const std::map<std::string, doc::PathOp> ops = {{"combine", doc::PathOp::Combine},
                                                             {"subtract", doc::PathOp::Subtract},
                                                             {"intersect", doc::PathOp::Intersect},
                                                             {"exclude", doc::PathOp::Exclude},
                                                             {"join", doc::PathOp::Join}};
      // A non-string `op` is sent to end() so that it gets the same message as an unknown name.
      const auto it = s["op"].is_string() ? ops.find(s["op"].get<std::string>()) : ops.end();
      if (it == ops.end())
        return unexpected(std::string("`op` must be \"combine\", \"subtract\", \"intersect\", \"exclude\" or \"join\""));
      sp.op = it->second;
    }
    total += s["knots"].size();
    // The limit is checked against the array sizes before any knot of this subpath is parsed.
    if (total > vector::kMaxKnots) return unexpected(std::string("the path has too many points"));
    for (const Json& k : s["knots"]) {
      doc::Knot knot;
      // A bare [x, y] knot is a corner, with both controls on the anchor.
      if (readPoint(k, knot.anchor)) {
        knot.in_ctrl = knot.out_ctrl = knot.anchor;
      } else if (k.is_object() && k.contains("anchor") && readPoint(k["anchor"], knot.anchor)) {
        // Controls default to the anchor, so a knot that gives only `in` keeps its `out` on the
        // anchor.
        knot.in_ctrl = knot.out_ctrl = knot.anchor;
        if (k.contains("in") && !readPoint(k["in"], knot.in_ctrl)) return unexpected(bad);
        if (k.contains("out") && !readPoint(k["out"], knot.out_ctrl)) return unexpected(bad);
        knot.smooth = k.value("smooth", false);
      } else {
        return unexpected(bad);
      }
      sp.knots.push_back(knot);
    }
    p.subpaths.push_back(std::move(sp));
  }
  // A final check on the assembled path; any reason text it returns becomes the error.
  if (auto why = vector::checkPath(p)) return unexpected(*why);
  return p;
}

// --- finding paths ----------------------------------------------------------------------------

const doc::Layer* activeLayer(const OpenDocument& od) {
  // Null when there is no active layer or its id is not found in the document.
  return od.selection.active ? doc::findLayer(od.doc(), *od.selection.active) : nullptr;
}

// The active layer's shape path, else its vector mask.
const doc::Path* layerPath(const doc::Layer* l) {
  if (!l) return nullptr;
  // Shape content comes before the vector mask, so a shape layer that also has a vector mask
  // reports its shape path.
  if (const auto* sh = std::get_if<doc::ShapeContent>(&l->content)) return &sh->path;
  if (l->vector_mask) return &l->vector_mask->path;
  return nullptr;
}

// Reserved names are matched before saved names. The returned pointer points into the document
// held by `od`, not into any copy a command makes.
Expected<const doc::Path*, CommandError> findPath(const OpenDocument& od, const std::string& name) {
  const Document& d = od.doc();
  if (name == kWork) {
    if (!d.work_path) return unexpected(CommandError::failed("there is no work path"));
    return &*d.work_path;
  }
  if (name == kLayerPath) {
    const doc::Path* p = layerPath(activeLayer(od));
    if (!p) return unexpected(CommandError::failed("the active layer has no shape path or vector mask"));
    return p;
  }
  for (const auto& np : d.paths)
    if (np.name == name) return &np.path;
  return unexpected(CommandError::failed("no path named \"" + name + "\""));
}

// A string is resolved by name and copied; any other value is parsed as an inline path object,
// with parse errors tagged through Params.
Expected<doc::Path, CommandError> pathParam(const OpenDocument& od, const Params& p, const char* key) {
  const Json& v = p.json()[key];
  if (v.is_string()) {
    TW_TRY(found, findPath(od, v.get<std::string>()));
    return *found;
  }
  auto parsed = pathFrom(v);
  if (!parsed.ok()) return unexpected(p.error(parsed.error()));
  return *parsed;
}

// A missing `name` means the work path; an explicit empty string is passed through for callers to
// reject.
Expected<std::string, CommandError> nameParam(const Params& p) {
  TW_TRY(name, p.str("name"));
  return name.value_or(kWork);
}

// The canvas area a path covers (its control bounds, grown by `grow`); the whole canvas when
// inverted or when a first subpath starts from the whole plane.
Rect pathArea(const doc::Path& p, const Rect& canvas, double grow) {
  // An inverted path, or one whose first subpath subtracts or intersects, starts from the whole
  // plane, so its coverage can reach any pixel.
  const bool whole = p.inverted || (!p.subpaths.empty() && (p.subpaths[0].op == doc::PathOp::Subtract ||
                                                            p.subpaths[0].op == doc::PathOp::Intersect));
  if (whole) return canvas;
  // The sentinels survive only when there are no knots; x1 < x0 then yields an empty rectangle.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& sp : p.subpaths)
    for (const auto& k : sp.knots)
      for (const doc::Point& q : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
      }
  if (x1 < x0) return {};
  // Values are clamped to ±1e9 before the int32 cast so far-off coordinates cannot overflow it.
  // For example, x0 = 10.3 and x1 = 20.2 with grow 1 give columns 9..22.
  const Rect r{static_cast<std::int32_t>(std::max(std::floor(x0 - grow), -1e9)),
               static_cast<std::int32_t>(std::max(std::floor(y0 - grow), -1e9)),
               static_cast<std::int32_t>(std::min(std::ceil(x1 + grow), 1e9)),
               static_cast<std::int32_t>(std::min(std::ceil(y1 + grow), 1e9))};
  // The result never extends past the canvas.
  return r.intersect(canvas);
}

// The path's coverage as mask bytes over the canvas area it reaches; without anti-aliasing a
// pixel is in when at least half of it is covered.
algo::MaskBuffer pathMask(const doc::Path& p, const Rect& canvas, bool antiAlias) {
  // The area is grown by one pixel so anti-aliased pixels just outside the control bounds are
  // still covered.
  const Rect r = pathArea(p, canvas, 1);
  // The mask spans only `r`; when `r` is empty it is returned empty, and callers test m.empty()
  // before feathering or converting it.
  algo::MaskBuffer m(r);
  if (r.empty()) return m;
  // A single row buffer is reused for every scanline.
  std::vector<float> cov(static_cast<std::size_t>(r.width()));
  // The region is built once and then sampled row by row.
  const vector::Region reg = vector::pathRegion(p);
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    // Coverage is sampled one pixel-tall strip at a time across the full width of `r`.
    vector::regionCoverage(reg, {r.x0, y, r.x1, y + 1}, cov.data());
    std::uint8_t* row = m.row(y);
    for (std::size_t i = 0; i < cov.size(); ++i)
      row[i] = antiAlias ? algo::toByte(cov[i]) : static_cast<std::uint8_t>(cov[i] >= 0.5f ? 255 : 0);
  }
  return m;
}

// --- commands ---------------------------------------------------------------------------------

CommandResult listPaths(Engine& e, const Json& j) {
  Params p("path.list", j);
  TW_TRY(od, activeDocument(e));
  const Document& d = od->doc();
  Json paths = Json::array();
  for (const auto& np : d.paths) {
    Json x = pathSummary(np.path);
    x["name"] = np.name;
    paths.push_back(std::move(x));
  }
  // Reports the same layer path that the reserved name "layer" resolves to.
  const doc::Path* lp = layerPath(activeLayer(*od));
  // `typePath` is always null here, and a missing work path, clipping path or layer path is also
  // null.
  return Json{{"paths", std::move(paths)},
              {"workPath", d.work_path ? pathSummary(*d.work_path) : Json()},
              {"clippingPath", d.clipping_path ? Json{{"name", d.clipping_path->name}, {"flatness", d.clipping_path->flatness}}
                                               : Json()},
              {"layerPath", lp ? pathSummary(*lp) : Json()},
              {"typePath", Json()}};
}

CommandResult pathInfo(Engine& e, const Json& j) {
  Params p("path.info", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  TW_TRY(path, findPath(*od, name));
  return Json{{"name", name}, {"path", pathJson(*path)}};
}

CommandResult setPath(Engine& e, const Json& j) {
  Params p("path.set", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  // Checked first, so a missing path gets its own message instead of pathFrom's shape error.
  if (!p.has("path")) return unexpected(p.error("missing `path`"));
  auto path = pathFrom(j["path"]);
  if (!path.ok()) return unexpected(p.error(path.error()));
  // All edits go to a copy that is committed whole. Any return before commit leaves the open
  // document untouched.
  Document d = od->doc();
  if (name == kLayerPath) {
    // The layer is looked up in the copy `d`, so the change lands in what gets committed.
    doc::Layer* l = od->selection.active ? doc::findLayer(d, *od->selection.active) : nullptr;
    if (!l) return unexpected(CommandError::failed("no active layer"));
    if (auto* sh = std::get_if<doc::ShapeContent>(&l->content)) {
      sh->path = *path;
      // The cache is dropped so that the shape is rendered again from the new path.
      sh->cache.reset();
    } else if (l->vector_mask) {
      // Only the mask's path is replaced; its enabled, linked, density and feather settings stay
      // as they were.
      l->vector_mask->path = *path;
    } else {
      return unexpected(CommandError::failed("the active layer has no shape path or vector mask"));
    }
  } else if (name == kWork) {
    d.work_path = *path;
  } else {
    // Only saved paths can hit this check, since the two reserved names are handled above.
    if (name.empty()) return unexpected(p.error("`name` must not be empty"));
    auto it = std::find_if(d.paths.begin(), d.paths.end(), [&](const doc::NamedPath& np) { return np.name == name; });
    if (it == d.paths.end()) {
      // A new name appends a saved path with empty stored records.
      d.paths.push_back(doc::NamedPath{name, *path, {}});
    } else {
      it->path = *path;
      it->psd_raw.clear();  // the stored records no longer describe it
    }
  }
  // Writing the work path gets its own history label; every other target uses "Set Path".
  e.commit(*od, name == kWork ? "Work Path" : "Set Path", std::move(d));
  return Json{{"name", name}, {"knots", knotCount(*path)}, {"subpaths", path->subpaths.size()}};
}

CommandResult deletePath(Engine& e, const Json& j) {
  Params p("path.delete", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  Document d = od->doc();
  // Deleting the work path only clears it; the saved paths and the clipping path are not touched.
  if (name == kWork) {
    if (!d.work_path) return unexpected(CommandError::failed("there is no work path"));
    d.work_path.reset();
  } else {
    auto it = std::find_if(d.paths.begin(), d.paths.end(), [&](const doc::NamedPath& np) { return np.name == name; });
    if (it == d.paths.end()) return unexpected(CommandError::failed("no path named \"" + name + "\""));
    d.paths.erase(it);
    // The clipping path refers to a saved path by name, so it is cleared along with that path;
    // renamePath keeps the name in step the same way.
    if (d.clipping_path && d.clipping_path->name == name) d.clipping_path.reset();
  }
  e.commit(*od, "Delete Path", std::move(d));
  return Json{{"name", name}};
}

CommandResult renamePath(Engine& e, const Json& j) {
  Params p("path.rename", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  TW_TRY(to, p.str("to"));
  // `to` is required, unlike `name`, which defaults to the work path.
  if (!to || to->empty()) return unexpected(p.error("`to` must be a non-empty name"));
  if (*to == kWork || *to == kLayerPath) return unexpected(p.error("`to` must not be \"work\" or \"layer\""));
  Document d = od->doc();
  // The path being renamed is skipped, so renaming a path to its own name is allowed.
  for (const auto& np : d.paths)
    if (np.name == *to && np.name != name) return unexpected(CommandError::failed("a path named \"" + *to + "\" exists"));
  std::string history = "Rename Path";
  if (name == kWork) {
    // Renaming the work path saves it.
    if (!d.work_path) return unexpected(CommandError::failed("there is no work path"));
    // The work path is appended to the saved paths under the new name and then cleared, so the
    // path moves rather than being copied twice.
    d.paths.push_back(doc::NamedPath{*to, *d.work_path, {}});
    d.work_path.reset();
    history = "Save Path";
  } else {
    auto it = std::find_if(d.paths.begin(), d.paths.end(), [&](const doc::NamedPath& np) { return np.name == name; });
    if (it == d.paths.end()) return unexpected(CommandError::failed("no path named \"" + name + "\""));
    it->name = *to;
    // Keeps the clipping path pointing at the renamed saved path.
    if (d.clipping_path && d.clipping_path->name == name) d.clipping_path->name = *to;
  }
  e.commit(*od, history, std::move(d));
  return Json{{"name", *to}};
}

CommandResult toSelection(Engine& e, const Json& j) {
  Params p("path.toSelection", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  // Feather radius is limited to 0..1000; absent or 0 means no feathering.
  TW_TRY(feather, numberIn(p, "feather", 0, 1000));
  TW_TRY(aa, p.boolean("antiAlias"));
  TW_TRY(modeName, p.choice("mode", {"replace", "add", "subtract", "intersect"}));
  TW_TRY(path, findPath(*od, name));
  Document d = od->doc();
  const Rect canvas = d.canvas();
  // Checked before allocating a mask that can be as large as the canvas.
  if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  // Anti-aliasing defaults to on.
  algo::MaskBuffer m = pathMask(*path, canvas, aa.value_or(true));
  // Feathering is skipped for an empty mask, which has no pixels to spread.
  if (feather.value_or(0) > 0 && !m.empty()) m = algo::feather(m, *feather, canvas, false);
  // Stays empty when the path covers no canvas pixel, and is handed to combine as no selection.
  std::optional<raster::Surface> fresh;
  if (!m.empty()) fresh = algo::toSurface(m);
  // The choice list above limits `mode` to names this lookup is given; without `mode` the new
  // selection replaces the old.
  const auto mode = modeName ? *algo::combineModeFromName(*modeName) : algo::CombineMode::Replace;
  std::optional<raster::Surface> sel = algo::combine(d.selection, fresh, mode);
  commitSelection(e, *od, std::move(d), std::move(sel), "Make Selection");
  // Read after commit, so the result describes the selection now stored in the document.
  return selectionResult(od->doc());
}

// --- tracing a selection ------------------------------------------------------------------------

// Douglas–Peucker on an open run of points: keeps the points farther than tol from the chords.
void simplify(const std::vector<doc::Point>& pts, std::size_t a, std::size_t b, double tol, std::vector<char>& keep) {
  // An explicit stack of index ranges replaces recursion, so long outlines do not deepen the call
  // stack.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{a, b}};
  while (!stack.empty()) {
    auto [i, k] = stack.back();
    stack.pop_back();
    // Adjacent indices have no point between them to test.
    if (k <= i + 1) continue;
    const doc::Point p = pts[i], q = pts[k];
    const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
    double best = -1;
    std::size_t at = i;
    for (std::size_t m = i + 1; m < k; ++m) {
      // Distance from the chord is |cross| / length; with p = (0,0), q = (4,0) and point (2,3) it
      // is |2·0 − 3·4| / 4 = 3. When the ends coincide, as on a closed ring, the plain distance to
      // p is used.
      const double dist = len > 0 ? std::fabs((pts[m].x - p.x) * dy - (pts[m].y - p.y) * dx) / len
                                  : std::hypot(pts[m].x - p.x, pts[m].y - p.y);
      if (dist > best) best = dist, at = m;
    }
    // Only points strictly farther than `tol` are kept and split on. The range ends are never
    // marked here, so the caller must mark them.
    if (best > tol) {
      keep[at] = 1;
      stack.push_back({i, at});
      stack.push_back({at, k});
    }
  }
}

// The outlines between selected (at least half) and unselected pixels, as closed polygons along
// pixel edges with the selected side on the right, simplified to `tol`.
std::vector<std::vector<doc::Point>> traceMask(const algo::MaskBuffer& m, double tol) {
  // Pixels outside the buffer count as unselected, so selections touching the buffer's border
  // still get closed outlines.
  const std::int64_t w = m.rect.width(), h = m.rect.height();
  const auto in = [&](std::int64_t x, std::int64_t y) {
    // A byte of 128 or more counts as selected, which is about half coverage.
    return x >= 0 && y >= 0 && x < w && y < h && m.data[static_cast<std::size_t>(y * w + x)] >= 128;
  };
  // Directed boundary edges keyed by their start vertex (x, y on the (w+1) × (h+1) grid).
  const std::int64_t vw = w + 1;
  // A multimap is needed because a vertex where two selected pixels touch only at a corner starts
  // two edges.
  std::multimap<std::int64_t, std::int64_t> next;  // start vertex → end vertex
  const auto vid = [&](std::int64_t x, std::int64_t y) { return y * vw + x; };
  // Each selected pixel emits one edge per side that borders an unselected pixel, oriented
  // clockwise on the y-down grid. A lone pixel at (0,0) gives (0,0)→(1,0)→(1,1)→(0,1)→(0,0).
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      if (!in(x, y)) continue;
      if (!in(x, y - 1)) next.emplace(vid(x, y), vid(x + 1, y));
      if (!in(x + 1, y)) next.emplace(vid(x + 1, y), vid(x + 1, y + 1));
      if (!in(x, y + 1)) next.emplace(vid(x + 1, y + 1), vid(x, y + 1));
      if (!in(x - 1, y)) next.emplace(vid(x, y + 1), vid(x, y));
    }
  std::vector<std::vector<doc::Point>> out;
  // Each pass walks one closed loop and erases the edges it uses, so the loop ends once every edge
  // belongs to some outline.
  while (!next.empty()) {
    auto it = next.begin();
    const std::int64_t start = it->first;
    std::int64_t from = it->first, to = it->second;
    next.erase(it);
    std::vector<doc::Point> loop;
    // Vertex ids decode as x = id % vw and y = id / vw.
    loop.push_back({double(from % vw), double(from / vw)});
    // The start vertex is stored only once; the walk stops when it comes back to it.
    while (to != start) {
      loop.push_back({double(to % vw), double(to / vw)});
      // At a vertex with two ways on (pixels touching at a corner), turn right: toward the
      // selected side, so that diagonal neighbours stay separate outlines.
      auto range = next.equal_range(to);
      // Stops if no edge leaves this vertex, and keeps the points walked so far.
      if (range.first == range.second) break;
      auto pick = range.first;
      if (std::distance(range.first, range.second) > 1) {
        // Direction of the edge just walked, compared with each candidate edge by a cross product.
        const double dx = double(to % vw - from % vw), dy = double(to / vw - from / vw);
        for (auto c = range.first; c != range.second; ++c) {
          const double ex = double(c->second % vw - to % vw), ey = double(c->second / vw - to / vw);
          // Moving right (1,0) and then down (0,1) gives 1·1 − 0·0 = 1 > 0, which is a clockwise
          // turn on this grid.
          if (dx * ey - dy * ex > 0) pick = c;  // a right turn on a y-down grid
        }
      }
      from = to;
      to = pick->second;
      next.erase(pick);
    }
    // Drop the points where the outline runs straight on, then simplify between corners.
    std::vector<doc::Point> corners;
    // A vertex is kept only where the direction changes; for (0,0), (1,0), (2,0) the cross product
    // at the middle point is 0, so that point is dropped.
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
      const doc::Point a = loop[(i + n - 1) % n], b = loop[i], c = loop[(i + 1) % n];
      if ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x) != 0) corners.push_back(b);
    }
    // Loops with fewer than three corners cannot form a polygon and are skipped.
    if (corners.size() < 3) continue;
    // Anchor the simplification at the first corner and the one farthest from it.
    std::size_t far = 0;
    // Douglas–Peucker needs two fixed ends; on a closed ring the corner farthest from the first
    // one splits it into two open runs.
    double best = -1;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const double d = std::hypot(corners[i].x - corners[0].x, corners[i].y - corners[0].y);
      if (d > best) best = d, far = i;
    }
    std::vector<doc::Point> ring = corners;
    // The ring is closed with a copy of the first corner so the second run ends back at the start;
    // that copy is skipped when the polygon is built.
    ring.push_back(corners[0]);
    std::vector<char> keep(ring.size(), 0);
    // simplify never marks range ends, so both split points are kept here.
    keep[0] = keep[far] = 1;
    simplify(ring, 0, far, tol, keep);
    simplify(ring, far, ring.size() - 1, tol, keep);
    std::vector<doc::Point> poly;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
      if (keep[i]) poly.push_back({ring[i].x + m.rect.x0, ring[i].y + m.rect.y0});
    if (poly.size() >= 3) out.push_back(std::move(poly));
  }
  return out;
}

CommandResult toWorkPath(Engine& e, const Json& j) {
  Params p("select.toWorkPath", j);
  TW_TRY(od, activeDocument(e));
  // Tolerance is limited to 0.5..10 pixels and defaults to 2.
  TW_TRY(tol, numberIn(p, "tolerance", 0.5, 10));
  Document d = od->doc();
  if (!d.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
  // Only the part of the selection on the canvas is traced.
  const Rect b = algo::maskBounds(*d.selection).intersect(d.canvas());
  if (!algo::fits(b)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  const algo::MaskBuffer m = algo::readMask(*d.selection, b);
  doc::Path path;
  path.fill_rule = doc::FillRule::EvenOdd;  // outlines and their holes fill together
  std::size_t knots = 0;
  for (auto& poly : traceMask(m, tol.value_or(2))) {
    doc::Subpath sp;
    sp.closed = true;
    // Traced outlines are straight-sided, so every knot is a corner with both controls on its
    // anchor.
    for (const doc::Point& q : poly) sp.knots.push_back({q, q, q, false});
    knots += sp.knots.size();
    // The knot limit is checked as each outline is added, the same limit that pathFrom enforces on
    // input.
    if (knots > vector::kMaxKnots) return unexpected(CommandError::failed("the selection's outline has too many points"));
    path.subpaths.push_back(std::move(sp));
  }
  // For example, a selection with every byte below 128 has no edges to trace.
  if (path.subpaths.empty()) return unexpected(CommandError::failed("the selection has no outline to trace"));
  // Counted before `path` is moved into the document.
  const std::size_t subpaths = path.subpaths.size();
  d.work_path = std::move(path);
  e.commit(*od, "Make Work Path", std::move(d));
  return Json{{"subpaths", subpaths}, {"knots", knots}};
}

// --- fill and stroke ------------------------------------------------------------------------------

CommandResult fillPath(Engine& e, const Json& j) {
  Params p("path.fill", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  TW_TRY(colorParam, p.color("color"));
  TW_TRY(opacity, p.number("opacity", 0, 100));
  TW_TRY(mode, p.blend("mode"));
  TW_TRY(feather, numberIn(p, "feather", 0, 1000));
  TW_TRY(aa, p.boolean("antiAlias"));
  // The target layer and the path are both resolved before the document is copied.
  TW_TRY(id, targetLayer(*od, p));
  TW_TRY(path, findPath(*od, name));
  // Pass Through is refused because blending a colour into a pixel layer has no group to pass
  // through.
  if (mode && *mode == color::BlendMode::PassThrough) return unexpected(CommandError::failed("Pass Through is for groups"));
  Document d = od->doc();
  const Rect canvas = d.canvas();
  if (!algo::fits(canvas)) return unexpected(CommandError::failed(algo::kMsgTooLarge));
  algo::MaskBuffer m = pathMask(*path, canvas, aa.value_or(true));
  if (feather.value_or(0) > 0 && !m.empty()) m = algo::feather(m, *feather, canvas, false);
  // The callback turns each mask byte in the requested rectangle into a coverage from 0 to 1 by
  // dividing by 255.
  const auto cover = [&](const Rect& r, float* out) {
    const std::size_t w = static_cast<std::size_t>(r.width());
    for (std::int32_t y = r.y0; y < r.y1; ++y)
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        out[static_cast<std::size_t>(y - r.y0) * w + static_cast<std::size_t>(x - r.x0)] = m.at(x, y) / 255.f;
  };
  // With no `color` the engine's foreground colour is used.
  const doc::RgbColor c = colorParam.value_or(e.foreground);
  // Opacity comes in as 0..100 and is passed as a fraction; 50 becomes 0.5.
  if (auto st = blendColorThrough(d, id, c, mode.value_or(color::BlendMode::Normal),
                                  static_cast<float>(opacity.value_or(100) / 100.0), cover);
      !st.ok())
    return unexpected(CommandError::failed(st.error()));
  e.commit(*od, "Fill Path", std::move(d));
  return Json{{"layer", id}, {"name", name}};
}

// Points along each subpath (closed ones come back to their start), about a pixel apart.
std::vector<Json> strokeLists(const doc::Path& path, bool taper) {
  std::vector<Json> lists;
  // Curves are flattened at tolerance 0.05 before the arc lengths are measured.
  for (const auto& line : vector::flattenPath(path, 0.05)) {
    std::vector<doc::Point> pts = line.pts;
    // Closed subpaths repeat their first point so the stroke returns to where it began.
    if (line.closed && pts.size() > 1) pts.push_back(pts.front());
    if (pts.empty()) continue;
    // `along[i]` is the distance along the polyline from its first point to point i.
    std::vector<double> along(pts.size(), 0);
    for (std::size_t i = 1; i < pts.size(); ++i)
      along[i] = along[i - 1] + std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    const double total = along.back();
    Json list = Json::array();
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // Simulated pressure rises over the first quarter and falls over the last.
      double pressure = 1;
      // With total 100, a point at 10 gets min(10, 90) / 25 = 0.4, and a point at 50 gets 2, which
      // is clamped to 1. Without taper, or on a zero-length line, pressure stays 1.
      if (taper && total > 0) pressure = std::clamp(std::min(along[i], total - along[i]) / (total / 4), 0.0, 1.0);
      list.push_back(Json::array({pts[i].x, pts[i].y, pressure}));
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

CommandResult strokePath(Engine& e, const Json& j) {
  Params p("path.stroke", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  TW_TRY(tool, p.choice("tool", {"brush", "pencil"}));
  TW_TRY(taper, p.boolean("simulatePressure"));
  TW_TRY(path, findPath(*od, name));
  const std::vector<Json> lists = strokeLists(*path, taper.value_or(false));
  if (lists.empty()) return unexpected(CommandError::failed("the path has no points to stroke"));
  // The request is forwarded to the painting command without the keys used here, so `layer`,
  // `size`, `hardness`, `color` and `opacity` reach it as given.
  Json params = j;
  params.erase("name");
  params.erase("tool");
  params.erase("simulatePressure");
  // Opacity arrives as 0..100 and is forwarded as a fraction; 40 becomes 0.4.
  if (params.contains("opacity") && params["opacity"].is_number())
    params["opacity"] = params["opacity"].get<double>() / 100.0;
  // Any tool value other than "pencil", including an absent one, strokes with the brush.
  const std::string command = tool.value_or("brush") == "pencil" ? "paint.pencil" : "paint.stroke";
  return strokePointLists(e, params, command, lists, "Stroke Path");
}

// --- clipping path -------------------------------------------------------------------------------

CommandResult clippingSet(Engine& e, const Json& j) {
  Params p("path.clippingPath.set", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  // Flatness is limited to 0..100 and defaults to 0.
  TW_TRY(flatness, numberIn(p, "flatness", 0, 100));
  if (!name) return unexpected(p.error("missing `name` (a saved path)"));
  Document d = od->doc();
  // Only a saved path can become the clipping path; the work path and layer paths are not
  // searched.
  if (std::none_of(d.paths.begin(), d.paths.end(), [&](const doc::NamedPath& np) { return np.name == *name; }))
    return unexpected(CommandError::failed("no saved path named \"" + *name + "\""));
  d.clipping_path = doc::ClippingPath{*name, flatness.value_or(0)};
  e.commit(*od, "Clipping Path", std::move(d));
  return Json{{"name", *name}, {"flatness", flatness.value_or(0)}};
}

CommandResult clippingClear(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  // Clearing when nothing is set is reported as a failure instead of committing an unchanged
  // document.
  if (!d.clipping_path) return unexpected(CommandError::failed("there is no clipping path"));
  d.clipping_path.reset();
  e.commit(*od, "Clear Clipping Path", std::move(d));
  return Json::object();
}

// --- vector masks -------------------------------------------------------------------------------

Json vectorMaskInfo(const doc::Layer& l) {
  // Callers must make sure the layer has a vector mask; it is dereferenced without a check.
  const doc::VectorMask& vm = *l.vector_mask;
  return Json{{"layer", l.id},           {"path", pathJson(vm.path)}, {"enabled", vm.enabled},
              {"linked", vm.linked},     {"density", vm.density},     {"feather", vm.feather}};
}

// Runs `change` on the target layer's copy; it returns an error text or nothing.
template <class Change>
CommandResult editLayer(Engine& e, const Params& p, const char* history, Change change) {
  // Shared flow for the mask commands: find the target layer, edit it in a copy of the document,
  // commit, and report the committed state.
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  Document d = od->doc();
  // The copy has the same layers as the open document, so the id from targetLayer is looked up in
  // the copy and the edit lands there.
  doc::Layer& l = *doc::findLayer(d, id);
  // An error from `change` returns before commit, so the document is left as it was.
  if (auto err = change(l)) return unexpected(*err);
  e.commit(*od, history, std::move(d));
  // Looked up again in the committed document so the reply matches what was stored, and reports
  // only the id when the mask was deleted.
  const doc::Layer& now = *doc::findLayer(od->doc(), id);
  return now.vector_mask ? vectorMaskInfo(now) : Json{{"layer", id}};
}

// Shared precondition for the commands that change an existing mask.
std::optional<CommandError> needMask(const doc::Layer& l) {
  if (!l.vector_mask) return CommandError::failed("the layer has no vector mask");
  return std::nullopt;
}

// The path source is chosen in order: an inline `path`, then `name`, then, for fromPath only, the
// work path. Plain add with neither gets an empty mask.
CommandResult maskAdd(Engine& e, const Json& j, const char* id, bool fromPath) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(hide, p.boolean("hide"));
  TW_TRY(name, p.str("name"));
  std::optional<doc::Path> path;
  if (p.has("path")) {
    auto parsed = pathFrom(j["path"]);
    if (!parsed.ok()) return unexpected(p.error(parsed.error()));
    path = *parsed;
  } else if (name || fromPath) {
    TW_TRY(found, findPath(*od, name.value_or(kWork)));
    path = *found;
  }
  // The path is resolved before editLayer runs, so a bad or missing path fails before the document
  // is copied.
  return editLayer(e, p, "Add Vector Mask", [&](doc::Layer& l) -> std::optional<CommandError> {
    // An existing mask is never replaced here; Reveal All and Hide All are the commands that
    // overwrite one.
    if (l.vector_mask) return CommandError::failed("the layer already has a vector mask");
    doc::VectorMask vm;
    if (path) vm.path = *path;
    // Without a path the mask reveals all; Hide All is the inverted empty path.
    else vm.path.inverted = hide.value_or(false);
    l.vector_mask = vm;
    return std::nullopt;
  });
}

CommandResult maskDelete(Engine& e, const Json& j) {
  Params p("layer.vectorMask.delete", j);
  return editLayer(e, p, "Delete Vector Mask", [&](doc::Layer& l) -> std::optional<CommandError> {
    if (auto err = needMask(l)) return err;
    l.vector_mask.reset();
    return std::nullopt;
  });
}

CommandResult maskAll(Engine& e, const Json& j, bool hide) {
  Params p(hide ? "layer.vectorMask.hideAll" : "layer.vectorMask.revealAll", j);
  return editLayer(e, p, hide ? "Vector Mask: Hide All" : "Vector Mask: Reveal All",
                   [&](doc::Layer& l) -> std::optional<CommandError> {
                     // An existing mask keeps its enabled, linked, density and feather settings
                     // while its path is reset; a layer without a mask gets a default one.
                     doc::VectorMask vm = l.vector_mask.value_or(doc::VectorMask{});
                     vm.path = doc::Path{};
                     vm.path.inverted = hide;
                     l.vector_mask = vm;
                     return std::nullopt;
                   });
}

CommandResult maskFlag(Engine& e, const Json& j, bool linked) {
  Params p(linked ? "layer.vectorMask.linked" : "layer.vectorMask.enabled", j);
  TW_TRY(value, p.boolean(linked ? "linked" : "enabled"));
  return editLayer(e, p, linked ? "Link Vector Mask" : "Enable Vector Mask",
                   [&](doc::Layer& l) -> std::optional<CommandError> {
                     if (auto err = needMask(l)) return err;
                     // The reference points into the copy's mask, and the `linked` argument
                     // chooses which flag it is.
                     bool& flag = linked ? l.vector_mask->linked : l.vector_mask->enabled;
                     // A missing value toggles the flag, so an enabled mask becomes disabled.
                     flag = value.value_or(!flag);
                     return std::nullopt;
                   });
}

CommandResult maskEdit(Engine& e, const Json& j) {
  Params p("layer.vectorMask.edit", j);
  // Density is limited to 0..1 and feather to 0..1000, and each is left unchanged when absent.
  TW_TRY(density, p.number("density", 0, 1));
  TW_TRY(feather, p.number("feather", 0, 1000));
  std::optional<doc::Path> path;
  if (p.has("path")) {
    auto parsed = pathFrom(j["path"]);
    if (!parsed.ok()) return unexpected(p.error(parsed.error()));
    path = *parsed;
  }
  return editLayer(e, p, "Edit Vector Mask", [&](doc::Layer& l) -> std::optional<CommandError> {
    if (auto err = needMask(l)) return err;
    // Only the fields that were given are changed on the mask.
    if (path) l.vector_mask->path = *path;
    if (density) l.vector_mask->density = static_cast<float>(*density);
    if (feather) l.vector_mask->feather = static_cast<float>(*feather);
    return std::nullopt;
  });
}

CommandResult maskInfo(Engine& e, const Json& j) {
  Params p("layer.vectorMask.info", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(id, targetLayer(*od, p));
  const doc::Layer& l = *doc::findLayer(od->doc(), id);
  // Reading the mask's settings does not copy or commit the document.
  if (!l.vector_mask) return unexpected(CommandError::failed("the layer has no vector mask"));
  return vectorMaskInfo(l);
}

}  // namespace pathcmd

// Each entry gives the command id, its label, a text form of its parameters and result, a
// precondition and a handler. The boolean is false for the list and info commands, which commit
// nothing, and true for the rest.
void registerPathCommands(std::vector<CommandSpec>& out) {
  using namespace cmd;
  // Mirrors the object form that pathFrom accepts.
  const std::string pathObj =
      "{subpaths: [{closed: bool, op: \"combine\"|\"subtract\"|\"intersect\"|\"exclude\"|\"join\", knots: "
      "[{anchor: [x,y], in: [x,y], out: [x,y], smooth: bool} | [x,y]]}], fillRule: \"nonZero\"|\"evenOdd\", "
      "inverted: bool}";
  // Text for the `name` key: "work", "layer" or a saved name, with "work" as the default.
  const std::string nameKey = "\"name\":\"work\"|\"layer\"|name=\"work\"";
  out.push_back({"path.list", "List Paths", {}, "{} → {paths [{name, knots, subpaths}], workPath, clippingPath, layerPath, typePath}",
                 needDocument, pathcmd::listPaths, "", false, {}});
  out.push_back({"path.info", "Path Info", {}, "{" + nameKey + "} → {name, path}", needDocument, pathcmd::pathInfo, "", false, {}});
  out.push_back({"path.set", "Set Path", {}, "{" + nameKey + ",\"path\":" + pathObj + "} → {name, knots, subpaths}",
                 needDocument, pathcmd::setPath, "", true, {}});
  out.push_back({"path.delete", "Delete Path", {}, "{" + nameKey + "} → {name}", needDocument, pathcmd::deletePath, "", true, {}});
  out.push_back({"path.rename", "Rename Path", {}, "{" + nameKey + ",\"to\":name} → {name}", needDocument, pathcmd::renamePath, "",
                 true, {}});
  out.push_back({"path.toSelection", "Make Selection from Path", {},
                 "{" + nameKey + ",\"feather\":0..1000=0,\"antiAlias\":bool=true,"
                 "\"mode\":\"replace\"|\"add\"|\"subtract\"|\"intersect\"=\"replace\"} → {selected, bounds?}",
                 needDocument, pathcmd::toSelection, "Cmd+Enter", true, {}});
  out.push_back({"select.toWorkPath", "Make Work Path", {}, "{\"tolerance\":0.5..10=2} → {subpaths, knots}",
                 needSelection, pathcmd::toWorkPath, "", true, {}});
  out.push_back({"path.fill", "Fill Path", {},
                 "{" + nameKey + ",\"layer\":id?,\"color\":colour=foreground,\"opacity\":0..100=100,"
                 "\"mode\":mode=\"normal\",\"feather\":0..1000=0,\"antiAlias\":bool=true} → {layer, name}",
                 needActiveLayer, pathcmd::fillPath, "", true, {}});
  out.push_back({"path.stroke", "Stroke Path", {},
                 "{" + nameKey + ",\"layer\":id?,\"tool\":\"brush\"|\"pencil\"=\"brush\",\"simulatePressure\":bool=false,"
                 "\"size\":0.5..5000?,\"hardness\":0..1?,\"opacity\":0..100?,\"color\":colour?} → {damage, dabs, seed}",
                 needActiveLayer, pathcmd::strokePath, "", true, {}});
  out.push_back({"path.clippingPath.set", "Clipping Path", {}, "{\"name\":name,\"flatness\":0..100=0} → {name, flatness}",
                 needDocument, pathcmd::clippingSet, "", true, {}});
  out.push_back({"path.clippingPath.clear", "Clear Clipping Path", {}, "{}", needDocument, pathcmd::clippingClear, "", true, {}});
  const std::string maskResult = " → {layer, path, enabled, linked, density, feather}";
  // Add and Vector Mask from Current Path share maskAdd; the id passed in labels the Params, and
  // the flag makes the second default to the work path.
  out.push_back({"layer.vectorMask.add", "Add Vector Mask", {},
                 "{\"layer\":id?,\"path\":" + pathObj + "?,\"name\":name?,\"hide\":bool=false}" + maskResult,
                 needActiveLayer, [](Engine& e, const Json& j) { return pathcmd::maskAdd(e, j, "layer.vectorMask.add", false); }, "",
                 true, {}});
  out.push_back({"layer.vectorMask.fromPath", "Vector Mask from Current Path", {},
                 "{\"layer\":id?,\"name\":\"work\"|name=\"work\"}" + maskResult, needActiveLayer,
                 [](Engine& e, const Json& j) { return pathcmd::maskAdd(e, j, "layer.vectorMask.fromPath", true); }, "", true, {}});
  out.push_back({"layer.vectorMask.edit", "Edit Vector Mask", {},
                 "{\"layer\":id?,\"path\":" + pathObj + "?,\"density\":0..1?,\"feather\":0..1000?}" + maskResult,
                 needActiveLayer, pathcmd::maskEdit, "", true, {}});
  out.push_back({"layer.vectorMask.delete", "Delete Vector Mask", {}, "{\"layer\":id?} → {layer}",
                 needActiveLayer, pathcmd::maskDelete, "", true, {}});
  out.push_back({"layer.vectorMask.revealAll", "Vector Mask: Reveal All", {},
                 "{\"layer\":id?}" + maskResult, needActiveLayer,
                 [](Engine& e, const Json& j) { return pathcmd::maskAll(e, j, false); }, "", true, {}});
  out.push_back({"layer.vectorMask.hideAll", "Vector Mask: Hide All", {},
                 "{\"layer\":id?}" + maskResult, needActiveLayer,
                 [](Engine& e, const Json& j) { return pathcmd::maskAll(e, j, true); }, "", true, {}});
  out.push_back({"layer.vectorMask.enabled", "Enable Vector Mask", {},
                 "{\"layer\":id?,\"enabled\":bool? (default: toggle)}" + maskResult, needActiveLayer,
                 [](Engine& e, const Json& j) { return pathcmd::maskFlag(e, j, false); }, "", true, {}});
  out.push_back({"layer.vectorMask.linked", "Link Vector Mask", {},
                 "{\"layer\":id?,\"linked\":bool? (default: toggle)}" + maskResult, needActiveLayer,
                 [](Engine& e, const Json& j) { return pathcmd::maskFlag(e, j, true); }, "", true, {}});
  out.push_back({"layer.vectorMask.info", "Vector Mask Info", {}, "{\"layer\":id?}" + maskResult, needActiveLayer,
                 pathcmd::maskInfo, "", false, {}});
  // The shape commands are registered after the path commands, into the same list.
  registerShapeCommands(out);
}

}  // namespace tintwerk::engine
