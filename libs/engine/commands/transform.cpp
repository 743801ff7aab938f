// Transform commands: Free Transform's engine command, Transform Again (on a copy), the quarter
// turns and flips, and Transform Selection.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/algo/selection.hpp"
#include "tintwerk/algo/transform.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine {
// Named rather than anonymous: the family shares a unity batch with the others.
namespace xformcmd {

using namespace cmd;
using doc::Document;
using raster::Rect;
using raster::Surface;
namespace xf = algo::xform;

// User-facing text returned whenever a lock blocks a transform or a turn.
constexpr const char* kLocked = "Could not complete the Free Transform command because the layer is locked.";
constexpr const char* kNothing = "nothing to transform";
// Upper limit on the length of the `layers` list; the error text in readLayers quotes the same
// number.
constexpr std::size_t kMaxLayers = 10000;

// --- reading the request -------------------------------------------------------------------------

bool finiteNumber(const Json& v, double limit) {
  // Non-numbers, NaN, infinities and magnitudes above `limit` all fail.
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::fabs(d) <= limit;
}

// A missing `rect` is not an error: the empty optional lets the caller fall back to content
// bounds. A reversed or zero-size rect fails with the "nothing to transform" message, not a
// parameter error.
Expected<std::optional<xf::Frame>, CommandError> readRect(const Params& p, const Json& j) {
  if (!p.has("rect")) return std::optional<xf::Frame>{};
  const Json& r = j["rect"];
  const std::string msg = "`rect` must be [x0, y0, x1, y1] with x0 < x1 and y0 < y1, each within ±1048576";
  if (!r.is_array() || r.size() != 4) return unexpected(p.error(msg));
  for (const Json& v : r)
    if (!finiteNumber(v, xf::kCoordLimit)) return unexpected(p.error(msg));
  xf::Frame f{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
  if (!(f.x0 < f.x1 && f.y0 < f.y1)) return unexpected(CommandError::failed(kNothing));
  return std::optional<xf::Frame>(f);
}

// Widens a fractional frame outward to whole pixels. For example, [0.5, 1.2, 10.1, 20] becomes [0,
// 1, 11, 20].
Rect pixelsOf(const xf::Frame& f) {
  return {std::int32_t(std::floor(f.x0)), std::int32_t(std::floor(f.y0)), std::int32_t(std::ceil(f.x1)),
          std::int32_t(std::ceil(f.y1))};
}

// True when any key of the relative form is present, even if the others are absent.
bool hasRelative(const Params& p) {
  for (const char* k : {"scaleX", "scaleY", "rotate", "dx", "dy"})
    if (p.has(k)) return true;
  return false;
}

// The mapping of the frame: `quad`, else `matrix`, else the relative form.
Expected<xf::Matrix, CommandError> readMapping(const Params& p, const Json& j, const xf::Frame& f) {
  // Only the first form present is read, in the order `quad`, `matrix`, relative keys; any other
  // keys given alongside are ignored.
  if (p.has("quad")) {
    const Json& q = j["quad"];
    const std::string msg = "`quad` must be four points [[x, y], [x, y], [x, y], [x, y]] within ±4194304";
    if (!q.is_array() || q.size() != 4) return unexpected(p.error(msg));
    std::array<xf::Point, 4> pts;
    for (std::size_t i = 0; i < 4; ++i) {
      // Quad points may reach four times the coordinate limit, so corners can be dragged well
      // beyond the frame.
      if (!q[i].is_array() || q[i].size() != 2 || !finiteNumber(q[i][0], 4 * xf::kCoordLimit) ||
          !finiteNumber(q[i][1], 4 * xf::kCoordLimit))
        return unexpected(p.error(msg));
      pts[i] = {q[i][0].get<double>(), q[i][1].get<double>()};
    }
    // fromQuad maps the frame's corners onto the four points and yields nothing when they give no
    // usable mapping.
    auto m = xf::fromQuad(f, pts);
    if (!m) return unexpected(CommandError::failed("degenerate quad"));
    return *m;
  }
  if (p.has("matrix")) {
    const Json& m = j["matrix"];
    if (!m.is_array() || m.size() != 6) return unexpected(p.error("matrix must be [a, b, c, d, e, f]"));
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) {
      // Entries are bounded so that no product of them leaves the double range.
      if (!finiteNumber(m[i], xf::kCoordLimit)) return unexpected(p.error("matrix must be [a, b, c, d, e, f]"));
      v[i] = m[i].get<double>();
    }
    // A matrix with no inverse would collapse the frame, so it is refused with the library's
    // collapse message.
    const xf::Matrix r = xf::fromAffine(v[0], v[1], v[2], v[3], v[4], v[5]);
    if (!xf::inverse(r)) return unexpected(CommandError::failed(xf::kCollapses));
    return r;
  }
  if (!hasRelative(p))
    return unexpected(p.error("pass `quad` (where the rect's corners go), `matrix`, or `scaleX`/`scaleY`/`rotate`/`dx`/`dy`"));
  TW_TRY(sx, p.number("scaleX", -1e8, 1e8));
  TW_TRY(sy, p.number("scaleY", -1e8, 1e8));
  TW_TRY(rot, p.number("rotate", -36000, 36000));
  TW_TRY(dx, p.number("dx", -xf::kCoordLimit, xf::kCoordLimit));
  TW_TRY(dy, p.number("dy", -xf::kCoordLimit, xf::kCoordLimit));
  // Scales are percentages and default to 100, so fx is 1 when `scaleX` is absent. For example,
  // scaleX −50 gives fx −0.5, a mirrored half width.
  const double fx = sx.value_or(100) / 100, fy = sy.value_or(100) / 100;
  // Scales within 1e-6 of zero are refused, because they would squash the frame to nothing.
  if (std::fabs(fx) < 1e-6 || std::fabs(fy) < 1e-6)
    return unexpected(CommandError::failed("`scaleX` and `scaleY` must not be 0"));
  return xf::fromRelative(f, fx, fy, rot.value_or(0), dx.value_or(0), dy.value_or(0));
}

// An unknown name fails inside choice(). A listed name is dereferenced directly, relying on
// interpolationFromName knowing every name in the list.
Expected<xf::Interpolation, CommandError> readInterpolation(const Params& p, xf::Interpolation fallback) {
  TW_TRY(name, p.choice("interpolation", {"nearest", "bilinear", "bicubic", "bicubicSharper", "bicubicSmoother",
                                          "bicubicAutomatic"}));
  if (!name) return fallback;
  return *xf::interpolationFromName(*name);
}

// --- targets -------------------------------------------------------------------------------------

struct Target {
  // Pixels moves layer content; Mask moves layer masks; QuickMask moves the selection plane;
  // Channel moves one document channel.
  enum class Kind { Pixels, Mask, QuickMask, Channel } kind = Kind::Pixels;
  // Index into d.channels, read only for the Channel kind.
  std::size_t channel = 0;
};

Expected<Target, CommandError> readTarget(const Params& p, const Json& j, const Document& d) {
  Target t;
  // Without `target`, an active quick mask makes the quick mask the target; otherwise pixels are
  // moved.
  if (!p.has("target")) {
    if (d.quick_mask) t.kind = Target::Kind::QuickMask;
    return t;
  }
  const Json& v = j["target"];
  // The channel form must be an object with exactly one key, `channel`, holding a non-negative
  // integer below the number of channels.
  if (v.is_object() && v.size() == 1 && v.contains("channel") && v["channel"].is_number_integer() &&
      v["channel"].get<std::int64_t>() >= 0) {
    t.kind = Target::Kind::Channel;
    t.channel = v["channel"].get<std::size_t>();
    if (t.channel >= d.channels.size()) return unexpected(CommandError::failed("this channel can't be transformed"));
    return t;
  }
  if (v == "pixels") return t;
  if (v == "mask") t.kind = Target::Kind::Mask;
  else if (v == "quickMask") t.kind = Target::Kind::QuickMask;
  else return unexpected(p.error("`target` must be \"pixels\", \"mask\", \"quickMask\" or {\"channel\": index}"));
  return t;
}

// Bounds of the pixels that are not clear (alpha surfaces) or the canvas (opaque ones).
Rect contentBounds(const Surface& s, const Rect& canvas) {
  const raster::PixelFormat fmt = s.format();
  // Surfaces without alpha, or whose default pixel is not clear, count as covering the whole
  // canvas.
  if (!fmt.alpha || s.defaultSample(fmt.channels() - 1) > 0) return canvas;
  Rect out;
  const int ch = fmt.channels();
  std::vector<float> buf;
  // Only stored tiles are scanned. Untiled areas hold the clear default pixel and add nothing.
  for (const auto& [c, t] : s.tiles()) {
    const Rect r = raster::tileRect(c);
    // A tile lying wholly inside the bounds found so far cannot widen them, so it is skipped
    // without being read.
    if (out.x0 <= r.x0 && out.y0 <= r.y0 && out.x1 >= r.x1 && out.y1 >= r.y1 && !out.empty()) continue;
    buf.resize(std::size_t(r.area()) * std::size_t(ch));
    s.readRegion(r, buf.data());
    // The bounds start inverted (min at the far edge, max at the near edge), so a tile with no
    // visible pixel leaves x0 ≥ x1 and is not united.
    std::int32_t x0 = r.x1, y0 = r.y1, x1 = r.x0, y1 = r.y0;
    for (std::int32_t y = r.y0; y < r.y1; ++y)
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        if (buf[(std::size_t(y - r.y0) * std::size_t(r.width()) + std::size_t(x - r.x0)) * std::size_t(ch) +
                std::size_t(ch - 1)] > 0) {
          // A pixel is visible when its last channel (alpha) is above zero; the max edges are
          // exclusive, hence +1.
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    if (x0 < x1) out = out.unite(Rect{x0, y0, x1, y1});
  }
  return out;
}

// --- drawing one surface ---------------------------------------------------------------------------

// Moves the pixels of `s` inside `frame` (weighted by `sel` when given) through the plan: the
// frame is cleared where its pixels left, and the transformed pixels are laid over the result.
void transformSurface(Surface& s, const xf::Plan& plan, const Surface* sel) {
  // Works in three stages: lift the frame's pixels into a source image weighted by the selection,
  // write back what stays behind, then render the plan in bands and composite each band over the
  // surface.
  const Rect F = plan.source;
  if (F.empty()) return;
  const raster::PixelFormat fmt = s.format();
  const int nc = fmt.channels();
  const bool hasA = fmt.alpha;
  // The source image always has an alpha channel. Opaque formats get an extra one, set to 1 below,
  // so the selection weight has a channel to scale.
  const int ch = hasA ? nc : nc + 1;
  const std::size_t n = std::size_t(F.area());
  std::vector<float> clear(static_cast<std::size_t>(nc), 0.f);
  // `clear` is the default pixel, with zero alpha for alpha formats. Opaque pixels blend toward it
  // where they are moved away.
  for (int c = 0; c < nc; ++c) clear[std::size_t(c)] = s.defaultSample(c);
  if (hasA) clear[std::size_t(nc - 1)] = 0;

  xf::Image src(F, ch, true);
  std::vector<float> hole(n * std::size_t(nc));
  s.readRegion(F, hole.data());
  std::vector<float> m;
  if (sel) {
    m.resize(n);
    sel->readRegion(F, m.data());
  }
  for (std::size_t i = 0; i < n; ++i) {
    float* o = &src.data[i * std::size_t(ch)];
    float* h = &hole[i * std::size_t(nc)];
    // k is the selection weight, clamped to [0, 1]. With no selection, every pixel moves fully.
    const float k = sel ? std::clamp(m[i], 0.f, 1.f) : 1.f;
    std::copy_n(h, nc, o);
    if (!hasA) o[nc] = 1.f;
    // The moving copy's alpha is scaled by k, so partly selected pixels move partly.
    o[ch - 1] *= k;
    // What stays behind.
    if (hasA) {
      // What stays behind keeps 1 − k of the alpha. For example, alpha 0.8 with k 0.25 moves 0.2
      // and leaves 0.6.
      h[nc - 1] *= 1 - k;
      // Clear pixels keep no colour.
      if (!(h[nc - 1] > 0)) std::fill_n(h, nc, 0.f);
    } else {
      // Opaque pixels cannot become clear, so they fade toward the default pixel by k. For
      // example, value 1 with default 0 and k 0.5 leaves 0.5.
      for (int c = 0; c < nc; ++c) h[c] = h[c] * (1 - k) + clear[std::size_t(c)] * k;
    }
  }
  // The mask and the leftover buffers are emptied before rendering, so their memory is free while
  // the bands are drawn.
  m = {};
  (void)s.writeRegion(F, hole);
  hole = {};

  std::vector<float> dst;
  // render hands over the transformed result one band at a time. Each band is composited over the
  // surface, which by now holds only what stayed behind.
  xf::render(plan, std::move(src), {}, [&](xf::Image&& band) {
    const Rect B = band.rect;
    const std::size_t bn = std::size_t(B.area());
    bool any = false;
    // A band with no visible pixel is skipped without reading the surface.
    for (std::size_t i = 0; i < bn && !any; ++i) any = band.data[i * std::size_t(ch) + std::size_t(ch - 1)] > 0;
    if (!any) return;
    dst.resize(bn * std::size_t(nc));
    s.readRegion(B, dst.data());
    for (std::size_t i = 0; i < bn; ++i) {
      const float* b = &band.data[i * std::size_t(ch)];
      const float as = b[ch - 1];
      if (!(as > 0)) continue;
      float* d = &dst[i * std::size_t(nc)];
      if (hasA) {
        const float ad = d[nc - 1];
        // Source-over with straight colour: ao = as + ad(1 − as), and each colour is the
        // alpha-weighted mix divided by ao. For example, as 0.5 over ad 1 gives ao 1 and a colour
        // half source, half destination.
        const float ao = as + ad * (1 - as);
        for (int c = 0; c < nc - 1; ++c) d[c] = ao > 0 ? (b[c] * as + d[c] * ad * (1 - as)) / ao : 0.f;
        d[nc - 1] = ao;
      } else {
        // Opaque surfaces mix straight by the source alpha.
        for (int c = 0; c < nc; ++c) d[c] = b[c] * as + d[c] * (1 - as);
      }
    }
    (void)s.writeRegion(B, dst);
  });
}

// Maps each anchor and both control handles through the matrix. A point the matrix fails to map
// keeps its place.
void transformPath(doc::Path& path, const xf::Matrix& m) {
  for (auto& sp : path.subpaths)
    for (auto& k : sp.knots)
      for (doc::Point* pt : {&k.anchor, &k.in_ctrl, &k.out_ctrl}) {
        double x, y;
        if (m.map(pt->x, pt->y, x, y)) pt->x = x, pt->y = y;
      }
}

// --- the record of the last transform ----------------------------------------------------------

Json matrixJson(const xf::Matrix& m) {
  // Writes every entry of m.m in order; againRequest reads the first nine of them back.
  Json a = Json::array();
  for (double v : m.m) a.push_back(v);
  return a;
}

// Every bicubic variant is recorded as plain "bicubic", so Transform Again repeats a sharper or
// smoother transform as plain bicubic.
const char* interpName(xf::Interpolation i) {
  switch (i) {
    case xf::Interpolation::Nearest: return "nearest";
    case xf::Interpolation::Bilinear: return "bilinear";
    default: return "bicubic";
  }
}

// --- edit.transform --------------------------------------------------------------------------------

struct Request {
  std::vector<LayerId> layers;
  Target target;
  std::optional<xf::Frame> rect;
  // When set, runTransform uses it and never reads a mapping from the request.
  std::optional<xf::Matrix> matrix;  // given directly (Transform Again)
  Json mapping;                      // the request, for matrices built from the frame
  // Bicubic unless the request names another interpolation.
  xf::Interpolation interp = xf::Interpolation::Bicubic;
  bool explicitLayers = false;
};

// Checks the shape of `layers` and its conflicts to give clearer messages; targetLayers then
// resolves the actual ids.
Expected<std::vector<LayerId>, CommandError> readLayers(const Params& p, const Json& j, const OpenDocument& od,
                                                        const Target& t) {
  if (p.has("layers")) {
    const Json& v = j["layers"];
    const bool ok = v.is_array() && !v.empty() && v.size() <= kMaxLayers &&
                    std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_number_unsigned(); });
    if (!ok) {
      std::string got = v.dump();
      // Long input is shown cut to 80 characters: 77 kept plus "...".
      if (got.size() > 80) got = got.substr(0, 77) + "...";
      return unexpected(p.error("`layers` is a non-empty list of at most 10000 layer ids, got " + got));
    }
    // `layers` cannot be combined with `layer`, or with a mask or channel target.
    if (p.has("layer") || t.kind == Target::Kind::Mask || t.kind == Target::Kind::Channel)
      return unexpected(p.error("`layers` moves layers: pass it without `layer` or a mask or channel `target`"));
  }
  TW_TRY(ids, targetLayers(od, p));
  return ids;
}

// Adds the layers linked to the given ones; keeps the top-most of nested ones.
std::vector<LayerId> withLinked(const Document& d, std::vector<LayerId> ids) {
  // The given ids stay first, in their order. Each layer that shares a link group with one of them
  // is appended once; ids not found are skipped.
  std::vector<LayerId> all = ids;
  for (LayerId id : ids) {
    const Layer* l = doc::findLayer(d, id);
    if (!l || !l->link_group) continue;
    doc::forEachLayer(d.layers, [&](const Layer& o, int) {
      if (o.link_group == l->link_group && std::find(all.begin(), all.end(), o.id) == all.end()) all.push_back(o.id);
    });
  }
  return all;
}

// Raster surfaces of a layer (a group's raster descendants), for bounds and drawing.
void collectLayers(Layer& l, std::vector<Layer*>& out) {
  // Collects every layer of the subtree, the layer itself first, depth first, whatever its kind.
  // Callers pick out the rasters.
  out.push_back(&l);
  if (auto* g = l.group())
    for (auto& c : g->children) collectLayers(c, out);
}

// The JSON reply, together with the matrix used, which `remember` stores for Transform Again.
struct Outcome {
  Json result;
  xf::Matrix matrix;
};

// Runs a transform request on `d` (a copy of the current version).
Expected<Outcome, CommandError> runTransform(const std::string& id, Document& d, const Request& rq, const Json& j) {
  // Gathers the planes and vector paths of the target, finds the frame (the given rect, or content
  // bounds narrowed by the selection), builds the matrix, plans once, and applies that plan to
  // every plane. It changes `d` in place and leaves committing to the caller.
  Params p(id, j);
  const Rect canvas = d.canvas();
  const Surface* sel = d.selection ? &*d.selection : nullptr;
  std::vector<Surface*> surfaces;
  std::vector<doc::Path*> paths;
  bool maskLike = false;
  Rect bounds;
  if (rq.target.kind == Target::Kind::QuickMask || rq.target.kind == Target::Kind::Channel) {
    maskLike = true;
    if (rq.target.kind == Target::Kind::QuickMask) {
      if (!d.selection) return unexpected(CommandError::failed(kNothing));
      surfaces.push_back(&*d.selection);
      bounds = algo::maskBounds(*d.selection);
      // The quick mask is the selection itself, so it is not also used to weight the move.
      sel = nullptr;
    } else {
      surfaces.push_back(&d.channels[rq.target.channel].surface);
      // A channel counts as covering the whole canvas.
      bounds = canvas;
    }
  } else {
    std::vector<Layer*> layers;
    for (LayerId lid : withLinked(d, rq.layers)) {
      Layer* l = doc::findLayer(d, lid);
      if (!l) return unexpected(CommandError::noSuchLayer(lid));
      // A layer already gathered, for example as a child of a named group, is not collected again.
      // Only the named layer itself is checked.
      if (std::find(layers.begin(), layers.end(), l) == layers.end()) collectLayers(*l, layers);
    }
    bool anyContent = false, onlyAdjust = true;
    for (Layer* l : layers) {
      // All locks and position locks always refuse. The pixel lock refuses only pixel moves, so a
      // mask can still move on a pixel-locked layer.
      if (l->locks.all || l->locks.position || (rq.target.kind == Target::Kind::Pixels && l->locks.pixels))
        return unexpected(CommandError::failed(kLocked));
      if (rq.target.kind == Target::Kind::Mask) {
        if (!l->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
        maskLike = true;
        surfaces.push_back(&l->mask->surface);
        // With a mask target, every layer's mask joins whether linked or not, and its content
        // bounds add to the frame.
        bounds = bounds.unite(contentBounds(l->mask->surface, canvas));
        anyContent = true;
        continue;
      }
      const doc::ContentKind k = l->kind();
      // onlyAdjust stays true while only adjustments and groups are seen; it selects the more
      // specific error below.
      if (k != doc::ContentKind::Adjustment && k != doc::ContentKind::Group) onlyAdjust = false;
      if (k == doc::ContentKind::Raster) {
        Surface& s = l->raster()->surface;
        surfaces.push_back(&s);
        bounds = bounds.unite(contentBounds(s, canvas));
        anyContent = true;
      } else if (k == doc::ContentKind::Text || k == doc::ContentKind::Shape || k == doc::ContentKind::Smart) {
        return unexpected(CommandError::failed(std::string("Could not transform: ") + doc::contentDisplayName(k) +
                                               " layers keep their own geometry; rasterize the layer first"));
      }
      // A linked mask and vector mask move with their layer.
      if (l->mask && l->mask->linked) surfaces.push_back(&l->mask->surface);
      if (l->vector_mask && l->vector_mask->linked) paths.push_back(&l->vector_mask->path);
    }
    // Pixel targets need at least one raster layer among the gathered layers.
    if (rq.target.kind == Target::Kind::Pixels && !anyContent) {
      if (onlyAdjust) return unexpected(CommandError::failed("Adjustment layers have nothing to transform"));
      return unexpected(CommandError::failed(kNothing));
    }
  }
  // With a selection, the frame shrinks to where content and selection overlap.
  if (sel) bounds = bounds.intersect(algo::maskBounds(*sel));
  xf::Frame frame;
  if (rq.rect) frame = *rq.rect;
  else {
    if (bounds.empty()) return unexpected(CommandError::failed(kNothing));
    frame = {double(bounds.x0), double(bounds.y0), double(bounds.x1), double(bounds.y1)};
  }
  xf::Matrix m;
  if (rq.matrix) m = *rq.matrix;
  else {
    // The mapping is read only now because `quad` and the relative form are both defined relative
    // to the frame.
    TW_TRY(built, readMapping(p, j, frame));
    m = built;
  }
  // Output is clipped to the canvas grown on every side by its longer side. For example, a
  // 1000×600 canvas at the origin clips to [−1000, −1000, 2000, 1600].
  const std::int64_t grow = std::max<std::int64_t>(canvas.width(), canvas.height());
  const Rect clip{std::int32_t(canvas.x0 - grow), std::int32_t(canvas.y0 - grow), std::int32_t(canvas.x1 + grow),
                  std::int32_t(canvas.y1 + grow)};
  auto pl = xf::plan(pixelsOf(frame), m, rq.interp, clip);
  if (!pl.ok()) {
    // For mask-like planes, any planning failure other than a collapse is reported as the mask
    // being too large.
    if (pl.error() != xf::kCollapses && maskLike) return unexpected(CommandError::failed("the mask is too large to transform"));
    return unexpected(CommandError::failed(pl.error()));
  }
  for (Surface* s : surfaces) {
    // Each plane gets its own copy of the plan, with clampToUnit set for every sample type except
    // F32.
    xf::Plan sp = pl.value();
    sp.clampToUnit = s->format().sample != raster::SampleType::F32;
    transformSurface(*s, sp, sel);
  }
  // Paths are mapped by the matrix directly, with no resampling.
  for (doc::Path* path : paths) transformPath(*path, m);
  Outcome out;
  out.matrix = m;
  out.result = Json{{"rect", Json::array({frame.x0, frame.y0, frame.x1, frame.y1})},
                    {"matrix", matrixJson(m)},
                    {"interpolation", interpName(rq.interp)}};
  // Only layer targets list layers in the reply.
  if (rq.target.kind == Target::Kind::Pixels || rq.target.kind == Target::Kind::Mask) out.result["layers"] = rq.layers;
  return out;
}

// Produces the same forms readTarget accepts, so againRequest can parse the record back.
Json targetJson(const Target& t) {
  switch (t.kind) {
    case Target::Kind::Mask: return "mask";
    case Target::Kind::QuickMask: return "quickMask";
    case Target::Kind::Channel: return Json{{"channel", t.channel}};
    default: return "pixels";
  }
}

void remember(Engine& e, const Request& rq, const xf::Matrix& m) {
  // Each successful Free Transform replaces the previous record.
  e.lastTransform = Json{{"matrix", matrixJson(m)}, {"interpolation", interpName(rq.interp)}, {"target", targetJson(rq.target)}};
}

// Parses the target, layers, rect and interpolation, checks that some mapping is given, runs the
// transform on a copy of the document, commits the copy and records the transform for Transform
// Again.
CommandResult transform(Engine& e, const Json& j) {
  const std::string id = "edit.transform";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  Request rq;
  TW_TRY(target, readTarget(p, j, od->doc()));
  rq.target = target;
  if (target.kind == Target::Kind::Pixels || target.kind == Target::Kind::Mask) {
    TW_TRY(ids, readLayers(p, j, *od, target));
    rq.layers = ids;
    // The Background layer stays when the selection picks the layers.
    if (!p.has("layer") && !p.has("layers") && od->doc().background && rq.layers.size() > 1)
      rq.layers.erase(std::remove(rq.layers.begin(), rq.layers.end(), *od->doc().background), rq.layers.end());
  } else if (p.has("layers")) {
    TW_TRY(ids, readLayers(p, j, *od, target));
    (void)ids;
  }
  TW_TRY(rect, readRect(p, j));
  rq.rect = rect;
  TW_TRY(interp, readInterpolation(p, xf::Interpolation::Bicubic));
  rq.interp = interp;
  // Checked before the document is copied. readMapping would repeat the check later.
  if (!p.has("quad") && !p.has("matrix") && !hasRelative(p))
    return unexpected(p.error("pass `quad` (where the rect's corners go), `matrix`, or `scaleX`/`scaleY`/`rotate`/`dx`/`dy`"));
  // All work happens on a copy, so a failure leaves the open document unchanged.
  Document d = od->doc();
  TW_TRY(out, runTransform(id, d, rq, j));
  e.commit(*od, "Free Transform", std::move(d));
  // Only a successful transform is recorded.
  remember(e, rq, out.matrix);
  return out.result;
}

// Rebuilds a request from the record written by `remember`. `rect` is left empty, so the frame
// comes from the content bounds of the current targets.
Expected<Request, CommandError> againRequest(Engine& e, const OpenDocument& od) {
  if (!e.lastTransform) return unexpected(CommandError::failed("there is no transform to repeat"));
  const Json& r = *e.lastTransform;
  Request rq;
  xf::Matrix m;
  // Reads nine entries back from the record written by matrixJson.
  for (std::size_t i = 0; i < 9; ++i) m.m[i] = r["matrix"][i].get<double>();
  rq.matrix = m;
  // The name was written by interpName, so the lookup is dereferenced directly.
  rq.interp = *xf::interpolationFromName(r["interpolation"].get<std::string>());
  const Json& t = r["target"];
  // Anything not recognised as mask, quick mask or channel stays a pixel target.
  if (t == "mask") rq.target.kind = Target::Kind::Mask;
  else if (t == "quickMask") rq.target.kind = Target::Kind::QuickMask;
  else if (t.is_object()) {
    rq.target.kind = Target::Kind::Channel;
    rq.target.channel = t["channel"].get<std::size_t>();
    // The channel count may have changed since the transform was recorded.
    if (rq.target.channel >= od.doc().channels.size())
      return unexpected(CommandError::failed("this channel can't be transformed"));
  }
  return rq;
}

CommandResult again(Engine& e, const Json& j) {
  const std::string id = "edit.transform.again";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(rq, againRequest(e, *od));
  if (rq.target.kind == Target::Kind::Pixels || rq.target.kind == Target::Kind::Mask) {
    TW_TRY(ids, targetLayers(*od, p));
    rq.layers = ids;
  }
  Document d = od->doc();
  // rq.matrix is set, so runTransform never reads a mapping and gets an empty request.
  TW_TRY(out, runTransform(id, d, rq, Json::object()));
  e.commit(*od, "Transform Again", std::move(d));
  return out.result;
}

// Duplicates the active layer just above itself, then repeats the recorded matrix as a pixel move
// of the copy alone, whatever target was recorded.
CommandResult againCopy(Engine& e, const Json& j) {
  const std::string id = "edit.transform.againCopy";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(rq, againRequest(e, *od));
  if (!od->selection.active) return unexpected(CommandError::failed("no active layer"));
  Document d = od->doc();
  const LayerId src = *od->selection.active;
  Layer copy = *doc::findLayer(d, src);
  doc::assignFreshIds(d, copy);
  copy.name += " copy";
  // Clearing the link keeps withLinked from pulling the original's linked partners into the move.
  copy.link_group.reset();
  const LayerId cid = copy.id;
  auto path = *doc::findPath(d.layers, src);
  const doc::LayerPath parent(path.begin(), path.end() - 1);
  doc::insertAt(d, parent, path.back() + 1, std::move(copy));
  rq.target.kind = Target::Kind::Pixels;
  rq.layers = {cid};
  TW_TRY(out, runTransform(id, d, rq, Json::object()));
  // The copy becomes the active and only selected layer.
  e.commit(*od, "Transform Again", std::move(d), LayerSelection{cid, {cid}});
  out.result["layer"] = cid;
  return out.result;
}

// --- quarter turns and flips --------------------------------------------------------------------

enum class Turn { R180, Cw, Ccw, FlipH, FlipV };

// Rearranges the frame's pixels exactly (raw stored bytes) into the turned rectangle.
void turnSurface(Surface& s, const Rect& F, const Rect& G, Turn t, const Surface* sel) {
  // Moves raw stored bytes, so the samples are rearranged exactly, with no resampling or rounding.
  const std::size_t bpp = std::size_t(s.format().bytesPerPixel());
  const std::vector<std::uint8_t> in = s.readRegionRaw(F);
  const std::int64_t w = F.width(), h = F.height();
  const std::int64_t gw = G.width();
  std::vector<std::uint8_t> out(std::size_t(G.area()) * bpp);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      std::int64_t nx = x, ny = y;
      switch (t) {
        // For example, Cw on a 3×2 frame sends source (x 2, y 0) to (nx 1, ny 2) in the 2×3
        // result.
        case Turn::R180: nx = w - 1 - x, ny = h - 1 - y; break;
        case Turn::Cw: nx = h - 1 - y, ny = x; break;
        case Turn::Ccw: nx = y, ny = w - 1 - x; break;
        case Turn::FlipH: nx = w - 1 - x; break;
        case Turn::FlipV: ny = h - 1 - y; break;
      }
      // Rows are laid out with the turned width gw, which for quarter turns is the frame's height.
      std::memcpy(&out[std::size_t(ny * gw + nx) * bpp], &in[std::size_t(y * w + x) * bpp], bpp);
    }
  (void)sel;
  // Clear the frame, then lay the turned pixels in.
  const raster::PixelFormat fmt = s.format();
  // The frame is filled with the default pixel, its alpha set to zero for alpha formats.
  std::vector<float> clear(std::size_t(F.area()) * std::size_t(fmt.channels()));
  for (std::size_t i = 0; i < clear.size(); i += std::size_t(fmt.channels()))
    for (int c = 0; c < fmt.channels(); ++c)
      clear[i + std::size_t(c)] = fmt.alpha && c == fmt.channels() - 1 ? 0.f : s.defaultSample(c);
  (void)s.writeRegion(F, clear);
  (void)s.writeRegionRaw(G, out);
}

// Flips and 180° turns keep the rectangle. Quarter turns swap width and height about the doubled
// centre; for example, [0, 0, 4, 2] becomes [1, −1, 3, 3].
Rect turnedRect(const Rect& F, Turn t) {
  if (t != Turn::Cw && t != Turn::Ccw) return F;
  // About the frame's centre, rounded down to whole pixels.
  const std::int64_t w = F.width(), h = F.height();
  const std::int64_t cx2 = std::int64_t(F.x0) + F.x1, cy2 = std::int64_t(F.y0) + F.y1;
  const std::int32_t x0 = std::int32_t((cx2 - h) >> 1), y0 = std::int32_t((cy2 - w) >> 1);
  return Rect::xywh(x0, y0, std::int32_t(h), std::int32_t(w));
}

// Gathers the planes the same way runTransform does, turns them all by whole pixels into one
// shared rectangle, maps linked vector masks by the matching matrix, and commits.
CommandResult turn(Engine& e, const Json& j, const char* id, const char* name, Turn t) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(target, readTarget(p, j, od->doc()));
  Document d = od->doc();
  const Rect canvas = d.canvas();
  std::vector<Surface*> surfaces;
  std::vector<doc::Path*> paths;
  Rect bounds;
  std::vector<LayerId> ids;
  if (target.kind == Target::Kind::QuickMask || target.kind == Target::Kind::Channel) {
    if (target.kind == Target::Kind::QuickMask) {
      if (!d.selection) return unexpected(CommandError::failed(kNothing));
      surfaces.push_back(&*d.selection);
      bounds = algo::maskBounds(*d.selection);
    } else {
      surfaces.push_back(&d.channels[target.channel].surface);
      bounds = canvas;
    }
  } else {
    TW_TRY(picked, targetLayers(*od, p));
    ids = picked;
    std::vector<Layer*> layers;
    for (LayerId lid : withLinked(d, ids)) collectLayers(*doc::findLayer(d, lid), layers);
    for (Layer* l : layers) {
      // Unlike runTransform, the pixel lock refuses here for every target, masks included.
      if (l->locks.all || l->locks.position || l->locks.pixels) return unexpected(CommandError::failed(kLocked));
      if (target.kind == Target::Kind::Mask) {
        if (!l->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
        surfaces.push_back(&l->mask->surface);
        bounds = bounds.unite(contentBounds(l->mask->surface, canvas));
        continue;
      }
      const doc::ContentKind k = l->kind();
      if (k == doc::ContentKind::Raster) {
        surfaces.push_back(&l->raster()->surface);
        bounds = bounds.unite(contentBounds(l->raster()->surface, canvas));
      } else if (k == doc::ContentKind::Text || k == doc::ContentKind::Shape || k == doc::ContentKind::Smart) {
        return unexpected(CommandError::failed(std::string("Could not transform: ") + doc::contentDisplayName(k) +
                                               " layers keep their own geometry; rasterize the layer first"));
      }
      if (l->mask && l->mask->linked) surfaces.push_back(&l->mask->surface);
      if (l->vector_mask && l->vector_mask->linked) paths.push_back(&l->vector_mask->path);
    }
  }
  // Except for the quick mask, the selection only narrows the rectangle that turns; it does not
  // weight the pixels.
  if (d.selection && target.kind != Target::Kind::QuickMask) bounds = bounds.intersect(algo::maskBounds(*d.selection));
  if (bounds.empty()) return unexpected(CommandError::failed(kNothing));
  // G is computed once and shared, so every plane lands on the same rectangle.
  const Rect G = turnedRect(bounds, t);
  for (Surface* s : surfaces) turnSurface(*s, bounds, G, t, nullptr);
  // The same motion for vector masks, as a matrix on pixel edges.
  xf::Matrix m;
  const double X0 = bounds.x0, Y0 = bounds.y0, W = double(bounds.width()), H = double(bounds.height());
  switch (t) {
    // For R180, x goes to 2·X0 + W − x, so the frame's left edge X0 maps onto its right edge X0 +
    // W.
    case Turn::R180: m = xf::fromAffine(-1, 0, 0, -1, 2 * X0 + W, 2 * Y0 + H); break;
    case Turn::FlipH: m = xf::fromAffine(-1, 0, 0, 1, 2 * X0 + W, 0); break;
    case Turn::FlipV: m = xf::fromAffine(1, 0, 0, -1, 0, 2 * Y0 + H); break;
    case Turn::Cw: m = xf::fromAffine(0, 1, -1, 0, G.x0 + Y0 + H, G.y0 - X0); break;
    case Turn::Ccw: m = xf::fromAffine(0, -1, 1, 0, G.x0 - Y0, G.y0 + X0 + W); break;
  }
  for (doc::Path* path : paths) transformPath(*path, m);
  // The reply gives the rectangle that turned and where it went.
  e.commit(*od, name, std::move(d));
  Json out{{"rect", Json::array({bounds.x0, bounds.y0, bounds.x1, bounds.y1})},
           {"to", Json::array({G.x0, G.y0, G.x1, G.y1})}};
  if (!ids.empty()) out["layers"] = ids;
  return out;
}

// --- Transform Selection ---------------------------------------------------------------------------

CommandResult transformSelection(Engine& e, const Json& j) {
  const std::string id = "select.transformSelection";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  // Fails at once when the document has no selection at all.
  if (!od->doc().selection) return unexpected(CommandError::failed("Could not transform: nothing is selected"));
  TW_TRY(rect, readRect(p, j));
  TW_TRY(interp, readInterpolation(p, xf::Interpolation::Bilinear));
  Document d = od->doc();
  Surface& s = *d.selection;
  const Rect b = algo::maskBounds(s);
  // Given a `rect`, even an empty-looking selection is transformed, with the frame taken from the
  // rect.
  if (!rect && b.empty()) return unexpected(CommandError::failed("Could not transform: nothing is selected"));
  const xf::Frame f = rect ? *rect : xf::Frame{double(b.x0), double(b.y0), double(b.x1), double(b.y1)};
  xf::Matrix m;
  // `corners` is an alias for `quad`. It is copied under `quad` in a local copy of the request,
  // because readMapping reads `quad`.
  if (p.has("quad") || p.has("corners")) {
    Json jj = j;
    if (!p.has("quad")) jj["quad"] = j["corners"];
    Params pq(id, jj);
    TW_TRY(q, readMapping(pq, jj, f));
    m = q;
  } else if (p.has("matrix")) {
    TW_TRY(q, readMapping(p, j, f));
    m = q;
  } else {
    TW_TRY(sx, p.number("scaleX", -1e8, 1e8));
    TW_TRY(sy, p.number("scaleY", -1e8, 1e8));
    TW_TRY(rot, p.number("rotate", -36000, 36000));
    // Skew stays just short of ±90°, where its tangent grows without bound.
    TW_TRY(kx, p.number("skewX", -89.9, 89.9));
    TW_TRY(ky, p.number("skewY", -89.9, 89.9));
    TW_TRY(dx, p.number("dx", -xf::kCoordLimit, xf::kCoordLimit));
    TW_TRY(dy, p.number("dy", -xf::kCoordLimit, xf::kCoordLimit));
    const double fx = sx.value_or(100) / 100, fy = sy.value_or(100) / 100;
    if (std::fabs(fx) < 1e-6 || std::fabs(fy) < 1e-6)
      return unexpected(CommandError::failed("`scaleX` and `scaleY` must not be 0"));
    // The reference point: a named handle of the frame or a document point.
    double rx = f.cx(), ry = f.cy();
    if (p.has("reference")) {
      const Json& r = j["reference"];
      if (r.is_array() && r.size() == 2 && finiteNumber(r[0], xf::kCoordLimit) && finiteNumber(r[1], xf::kCoordLimit)) {
        rx = r[0].get<double>(), ry = r[1].get<double>();
      } else {
        static const char* names[] = {"topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom",
                                      "bottomRight"};
        int k = -1;
        for (int i = 0; i < 9; ++i)
          if (r.is_string() && r == names[i]) k = i;
        if (k < 0)
          return unexpected(p.error("`reference` must be center, topLeft, top, topRight, left, right, bottomLeft, "
                                    "bottom, bottomRight or a point [x, y]"));
        // The handle index k lies on a 3×3 grid: k % 3 picks left, middle or right, and k / 3
        // picks top, middle or bottom. For example, bottomRight (k 8) gives (x1, y1).
        rx = f.x0 + (f.x1 - f.x0) * (k % 3) / 2;
        ry = f.y0 + (f.y1 - f.y0) * (k / 3) / 2;
      }
    }
    // Degrees are converted to radians.
    const double t = rot.value_or(0) * 3.14159265358979323846 / 180;
    const double cs = std::cos(t), sn = std::sin(t);
    const double tx = std::tan(kx.value_or(0) * 3.14159265358979323846 / 180);
    const double ty = std::tan(ky.value_or(0) * 3.14159265358979323846 / 180);
    // Scale, then skew, then rotate, about the reference point; then move.
    const xf::Matrix S = xf::fromAffine(fx, 0, 0, fy, 0, 0);
    const xf::Matrix K = xf::fromAffine(1, ty, tx, 1, 0, 0);
    const xf::Matrix R = xf::fromAffine(cs, sn, -sn, cs, 0, 0);
    // A = R·K·S, so scaling applies first, then skew, then rotation.
    xf::Matrix A = xf::multiply(R, xf::multiply(K, S));
    // The translation is chosen so the reference point lands on itself plus (dx, dy): from L·r + t
    // = r + d it follows that t = r + d − L·r.
    A.m[2] = rx + dx.value_or(0) - (A.m[0] * rx + A.m[1] * ry);
    A.m[5] = ry + dy.value_or(0) - (A.m[3] * rx + A.m[4] * ry);
    m = A;
  }
  const Rect canvas = d.canvas();
  const std::int64_t grow = std::max<std::int64_t>(canvas.width(), canvas.height());
  const Rect clip{std::int32_t(-grow), std::int32_t(-grow), std::int32_t(canvas.x1 + grow), std::int32_t(canvas.y1 + grow)};
  // The frame is widened outward to whole pixels before planning.
  auto pl = xf::plan(pixelsOf(f), m, interp, clip);
  if (!pl.ok()) {
    if (pl.error() == xf::kCollapses) return unexpected(CommandError::failed(pl.error()));
    return unexpected(CommandError::failed("the mask is too large to transform"));
  }
  // The selection is the plane being moved, so no weighting mask is passed.
  transformSurface(s, pl.value(), nullptr);
  e.commit(*od, "Transform Selection", std::move(d));
  // `d` has been moved into the commit, so the new bounds are read from the committed document.
  const Rect nb = algo::maskBounds(*od->doc().selection);
  return Json{{"bounds", Json::array({nb.x0, nb.y0, nb.x1, nb.y1})}, {"matrix", matrixJson(m)}};
}


// --- Image menu geometry ----------------------------------------------------------------------------

// Every pixel plane of the document with its layer (null for channels and the selection).
void forEachPlane(Document& d, const std::function<void(Surface&)>& fn) {
  // Visits each layer's own surface, its mask, a smart object's filter mask and unfiltered plane,
  // then every channel and the selection.
  doc::forEachLayerMut(d.layers, [&](Layer& l) {
    if (auto* s = doc::layerSurface(l)) fn(*s);
    if (l.mask) fn(l.mask->surface);
    if (auto* sc = std::get_if<doc::SmartContent>(&l.content)) {
      if (sc->filter_mask) fn(sc->filter_mask->surface);
      if (sc->unfiltered) fn(*sc->unfiltered);
    }
  });
  for (auto& c : d.channels) fn(c.surface);
  if (d.selection) fn(*d.selection);
}

// Visits layer vector masks, saved paths and the work path.
void forEachVectorPath(Document& d, const std::function<void(doc::Path&)>& fn) {
  doc::forEachLayerMut(d.layers, [&](Layer& l) {
    if (l.vector_mask) fn(l.vector_mask->path);
  });
  for (auto& np : d.paths) fn(np.path);
  if (d.work_path) fn(*d.work_path);
}

// Layers whose geometry lives in their own records (text, shapes, smart objects) cannot be
// resampled or turned with the pixels yet.
std::optional<CommandError> ownGeometry(const Document& d, const char* what) {
  // Only the first offending layer found is reported.
  std::optional<CommandError> err;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) {
    const doc::ContentKind k = l.kind();
    if (!err && (k == doc::ContentKind::Text || k == doc::ContentKind::Shape || k == doc::ContentKind::Smart))
      err = CommandError::failed(std::string(what) + " can't change " + doc::contentDisplayName(k) +
                                 " layers yet: rasterize them first");
  });
  return err;
}

Surface shiftedPlane(const Surface& s, std::int32_t dx, std::int32_t dy) {
  Surface out = s;
  out.clearTiles();
  // Offsets that are whole tiles move tile references without touching pixels; for example, dx =
  // 2·kTileSize shifts every tile column by 2. Other offsets rewrite each tile's raw bytes at the
  // new place.
  if (dx % raster::kTileSize == 0 && dy % raster::kTileSize == 0) {
    for (const auto& [c, t] : s.tiles()) out.setTile({c.tx + dx / raster::kTileSize, c.ty + dy / raster::kTileSize}, t);
    return out;
  }
  for (const auto& [c, t] : s.tiles()) {
    const Rect r = raster::tileRect(c);
    (void)out.writeRegionRaw({r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}, s.readRegionRaw(r));
  }
  return out;
}

// Keeps only the pixels inside r (the rest takes the default pixel).
Surface clippedPlane(const Surface& s, const Rect& r) {
  Surface out = s;
  out.clearTiles();
  // Only stored pixels inside r are copied; everything else becomes the default pixel.
  const Rect b = s.tileBounds().intersect(r);
  if (!b.empty()) (void)out.writeRegionRaw(b, s.readRegionRaw(b));
  return out;
}

// New canvas of w × h whose origin was at (x0, y0); `clip` drops what lies outside.
void recanvas(Document& d, std::int32_t x0, std::int32_t y0, std::uint32_t w, std::uint32_t h, bool clip) {
  // `keep` is in old coordinates, so clipping happens before the shift. The shift by (−x0, −y0)
  // then makes (x0, y0) the new origin.
  const Rect keep = Rect::xywh(x0, y0, std::int32_t(w), std::int32_t(h));
  forEachPlane(d, [&](Surface& s) {
    if (clip) s = clippedPlane(s, keep);
    s = shiftedPlane(s, -x0, -y0);
  });
  const xf::Matrix m = xf::fromAffine(1, 0, 0, 1, -x0, -y0);
  // Paths move the same way but are never clipped.
  forEachVectorPath(d, [&](doc::Path& p) { transformPath(p, m); });
  d.size = {w, h};
}

constexpr std::int64_t kMaxSide = 300000;

Expected<void, CommandError> checkSize(std::int64_t w, std::int64_t h) {
  // The sides are checked before their product, and with both at most 300000, w·h stays well
  // within int64.
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > xf::kMaxDestPixels)
    return unexpected(CommandError::failed(strprintf("the image would be %lld x %lld pixels: each side 1 to 300000, "
                                                     "at most 268435456 pixels",
                                                     (long long)w, (long long)h)));
  return {};
}

CommandResult canvasSize(Engine& e, const Json& j) {
  Params p("image.canvasSize", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(w, p.integer("width", -kMaxSide, kMaxSide));
  TW_TRY(h, p.integer("height", -kMaxSide, kMaxSide));
  TW_TRY(relative, p.boolean("relative"));
  TW_TRY(anchor, p.choice("anchor", {"topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom",
                                     "bottomRight"}));
  if (!w && !h) return unexpected(p.error("pass `width` and/or `height`"));
  Document d = od->doc();
  const std::int64_t W = d.size.width, H = d.size.height;
  // With `relative`, the values are added to the current size; otherwise a missing side keeps its
  // current value.
  const std::int64_t nw = relative.value_or(false) ? W + w.value_or(0) : w.value_or(W);
  const std::int64_t nh = relative.value_or(false) ? H + h.value_or(0) : h.value_or(H);
  if (auto sz = checkSize(nw, nh); !sz.ok()) return unexpected(sz.error());
  static const char* names[] = {"topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"};
  // Centre is the default anchor (k 4).
  int k = 4;
  for (int i = 0; i < 9; ++i)
    if (anchor && *anchor == names[i]) k = i;
  // The anchor keeps its place: the old canvas sits at the anchor's side of the new one.
  const std::int64_t ox = (W - nw) * (k % 3) / 2, oy = (H - nh) * (k / 3) / 2;
  // Canvas Size never clips, so pixels beyond the new edges are kept.
  recanvas(d, std::int32_t(ox), std::int32_t(oy), std::uint32_t(nw), std::uint32_t(nh), false);
  e.commit(*od, "Canvas Size", std::move(d));
  return Json{{"width", nw}, {"height", nh}, {"offset", Json::array({-ox, -oy})}};
}

CommandResult crop(Engine& e, const Json& j) {
  Params p("image.crop", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(rect, readRect(p, j));
  TW_TRY(del, p.boolean("deleteCropped"));
  Document d = od->doc();
  Rect r;
  // An explicit rect wins; otherwise the selection's bounds are used.
  if (rect) r = pixelsOf(*rect);
  else if (d.selection) r = algo::maskBounds(*d.selection);
  else return unexpected(CommandError::failed("no selection"));
  if (r.empty()) return unexpected(CommandError::failed("the crop is empty"));
  if (auto sz = checkSize(r.width(), r.height()); !sz.ok()) return unexpected(sz.error());
  // `deleteCropped` defaults to true, which drops pixels outside the crop; false keeps them beyond
  // the new edges.
  recanvas(d, r.x0, r.y0, std::uint32_t(r.width()), std::uint32_t(r.height()), del.value_or(true));
  // A selection used as the crop is dropped afterwards; with an explicit rect it stays, shifted.
  if (d.selection && !rect) d.selection.reset();
  e.commit(*od, "Crop", std::move(d));
  return Json{{"rect", Json::array({r.x0, r.y0, r.x1, r.y1})}, {"width", r.width()}, {"height", r.height()}};
}

// Union of the layers' visible content (clear pixels excluded).
Rect layersContent(const Document& d) {
  Rect b;
  doc::forEachLayer(d.layers, [&](const Layer& l, int) {
    if (const Surface* s = doc::layerSurface(l)) {
      const raster::PixelFormat fmt = s->format();
      // Surfaces with a clear default contribute their visible pixels. Others contribute all their
      // tiles plus the whole canvas.
      b = b.unite(fmt.alpha && s->defaultSample(fmt.channels() - 1) == 0 ? contentBounds(*s, d.canvas())
                                                                          : s->tileBounds().unite(d.canvas()));
    }
  });
  return b;
}

CommandResult trim(Engine& e, const Json& j) {
  Params p("image.trim", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(based, p.choice("basedOn", {"transparent", "topLeft", "bottomRight"}));
  TW_TRY(top, p.boolean("top"));
  TW_TRY(bottom, p.boolean("bottom"));
  TW_TRY(left, p.boolean("left"));
  TW_TRY(right, p.boolean("right"));
  if (based && *based != "transparent")
    return unexpected(CommandError::failed("Trim based on a corner colour is not available yet"));
  Document d = od->doc();
  const Rect c = d.canvas();
  // Content outside the canvas cannot make the trim larger than the canvas.
  const Rect b = layersContent(d).intersect(c);
  if (b.empty()) return unexpected(CommandError::failed("the image is fully transparent: nothing would remain"));
  // Sides left out of the trim keep the canvas edge.
  const Rect r{left.value_or(true) ? b.x0 : c.x0, top.value_or(true) ? b.y0 : c.y0, right.value_or(true) ? b.x1 : c.x1,
               bottom.value_or(true) ? b.y1 : c.y1};
  recanvas(d, r.x0, r.y0, std::uint32_t(r.width()), std::uint32_t(r.height()), true);
  e.commit(*od, "Trim", std::move(d));
  return Json{{"rect", Json::array({r.x0, r.y0, r.x1, r.y1})}};
}

CommandResult revealAll(Engine& e, const Json& j) {
  Params p("image.revealAll", j);
  TW_TRY(od, activeDocument(e));
  Document d = od->doc();
  // The canvas grows to cover any content lying beyond it, including negative coordinates.
  const Rect r = layersContent(d).unite(d.canvas());
  if (auto sz = checkSize(r.width(), r.height()); !sz.ok()) return unexpected(sz.error());
  // Nothing is committed when the canvas already covers everything, but the size is still
  // returned.
  if (r != d.canvas()) {
    recanvas(d, r.x0, r.y0, std::uint32_t(r.width()), std::uint32_t(r.height()), false);
    e.commit(*od, "Reveal All", std::move(d));
  }
  return Json{{"width", r.width()}, {"height", r.height()}, {"offset", Json::array({-r.x0, -r.y0})}};
}

// The plane turned with the whole canvas (W × H before the turn).
Surface turnedPlane(const Surface& s, Turn t, std::int64_t W, std::int64_t H) {
  // Works tile by tile. Each tile's destination g is its rectangle turned within the whole canvas:
  // for Cw, a tile spanning x0..x1, y0..y1 goes to H − y1..H − y0 across and x0..x1 down.
  Surface out = s;
  out.clearTiles();
  for (const auto& [c, tile] : s.tiles()) {
    const Rect r = raster::tileRect(c);
    Rect g = r;
    switch (t) {
      case Turn::Cw: g = {std::int32_t(H - r.y1), r.x0, std::int32_t(H - r.y0), r.x1}; break;
      case Turn::Ccw: g = {r.y0, std::int32_t(W - r.x1), r.y1, std::int32_t(W - r.x0)}; break;
      case Turn::R180: g = {std::int32_t(W - r.x1), std::int32_t(H - r.y1), std::int32_t(W - r.x0), std::int32_t(H - r.y0)}; break;
      case Turn::FlipH: g = {std::int32_t(W - r.x1), r.y0, std::int32_t(W - r.x0), r.y1}; break;
      case Turn::FlipV: g = {r.x0, std::int32_t(H - r.y1), r.x1, std::int32_t(H - r.y0)}; break;
    }
    const std::size_t bpp = std::size_t(s.format().bytesPerPixel());
    const std::vector<std::uint8_t> in = s.readRegionRaw(r);
    // The buffer keeps its size, because a turn keeps a tile's area.
    std::vector<std::uint8_t> o(in.size());
    const std::int64_t w = r.width(), h = r.height(), gw = g.width();
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        std::int64_t nx = x, ny = y;
        switch (t) {
          case Turn::R180: nx = w - 1 - x, ny = h - 1 - y; break;
          case Turn::Cw: nx = h - 1 - y, ny = x; break;
          case Turn::Ccw: nx = y, ny = w - 1 - x; break;
          case Turn::FlipH: nx = w - 1 - x; break;
          case Turn::FlipV: ny = h - 1 - y; break;
        }
        std::memcpy(&o[std::size_t(ny * gw + nx) * bpp], &in[std::size_t(y * w + x) * bpp], bpp);
      }
    (void)out.writeRegionRaw(g, o);
  }
  return out;
}

// Refuses when any layer keeps its own geometry, then turns every plane and every vector path with
// the whole canvas and swaps the size for quarter turns.
CommandResult imageRotation(Engine& e, const Json& j, const char* id, const char* name, Turn t) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  if (auto err = ownGeometry(od->doc(), "Image Rotation")) return unexpected(*err);
  Document d = od->doc();
  const std::int64_t W = d.size.width, H = d.size.height;
  forEachPlane(d, [&](Surface& s) { s = turnedPlane(s, t, W, H); });
  xf::Matrix m;
  switch (t) {
    case Turn::R180: m = xf::fromAffine(-1, 0, 0, -1, double(W), double(H)); break;
    case Turn::FlipH: m = xf::fromAffine(-1, 0, 0, 1, double(W), 0); break;
    case Turn::FlipV: m = xf::fromAffine(1, 0, 0, -1, 0, double(H)); break;
    case Turn::Cw: m = xf::fromAffine(0, 1, -1, 0, double(H), 0); break;
    case Turn::Ccw: m = xf::fromAffine(0, -1, 1, 0, 0, double(W)); break;
  }
  forEachVectorPath(d, [&](doc::Path& path) { transformPath(path, m); });
  if (t == Turn::Cw || t == Turn::Ccw) d.size = {d.size.height, d.size.width};
  const doc::Size size = d.size;
  e.commit(*od, name, std::move(d));
  return Json{{"width", size.width}, {"height", size.height}};
}

CommandResult imageSize(Engine& e, const Json& j) {
  Params p("image.imageSize", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(w, p.integer("width", 1, kMaxSide));
  TW_TRY(h, p.integer("height", 1, kMaxSide));
  TW_TRY(percent, p.number("percent", 0.01, 100000));
  TW_TRY(constrain, p.boolean("constrain"));
  TW_TRY(mode, p.choice("resample", {"nearest", "bilinear", "bicubic", "bicubicSmoother", "bicubicSharper",
                                     "bicubicAutomatic"}));
  if (!w && !h && !percent) return unexpected(p.error("pass `width`, `height` or `percent`"));
  if (auto err = ownGeometry(od->doc(), "Image Size")) return unexpected(*err);
  Document d = od->doc();
  const double W = d.size.width, H = d.size.height;
  double sx = 1, sy = 1;
  // `percent` sets both scales; an explicit width or height then overrides its own axis.
  if (percent) sx = sy = *percent / 100;
  if (w) sx = double(*w) / W;
  if (h) sy = double(*h) / H;
  // With constrain on and exactly one side given (no percent), the other side follows. For
  // example, 1000×500 with width 500 gives scale 0.5 on both axes and height 250.
  if (constrain.value_or(true) && (w.has_value() != h.has_value()) && !percent) {
    if (w) sy = sx;
    else sx = sy;
  }
  // A side that was not given is rounded from its scale and is at least 1 pixel.
  const std::int64_t nw = w ? *w : std::max<std::int64_t>(1, std::llround(W * sx));
  const std::int64_t nh = h ? *h : std::max<std::int64_t>(1, std::llround(H * sy));
  if (auto sz = checkSize(nw, nh); !sz.ok()) return unexpected(sz.error());
  // The scales are recomputed from the rounded sizes, so planes and paths match the new size
  // exactly.
  sx = double(nw) / W, sy = double(nh) / H;
  const xf::ResampleMode m = *xf::resampleModeFromName(mode.value_or("bicubicAutomatic"));
  forEachPlane(d, [&](Surface& s) {
    const Rect r = s.tileBounds();
    Surface out = s;
    out.clearTiles();
    if (!r.empty()) {
      // The stored area is scaled outward and is at least 1 pixel on each side. For example, x
      // 0..100 at sx 0.333 becomes 0..34.
      const Rect g{std::int32_t(std::floor(r.x0 * sx)), std::int32_t(std::floor(r.y0 * sy)),
                   std::int32_t(std::max(std::ceil(r.x1 * sx), std::floor(r.x0 * sx) + 1)),
                   std::int32_t(std::max(std::ceil(r.y1 * sy), std::floor(r.y0 * sy) + 1))};
      const raster::PixelFormat fmt = s.format();
      xf::Image img(r, fmt.channels(), fmt.alpha);
      s.readRegion(r, img.data.data());
      // Samples are clamped for every sample type except F32, matching the transform planning.
      xf::Image res = xf::resample(img, int(g.width()), int(g.height()), m, fmt.sample != raster::SampleType::F32);
      // The source image is released before the result is written.
      img = xf::Image();
      (void)out.writeRegion(g, res.data);
    }
    s = std::move(out);
  });
  // Paths are scaled about the origin, like the planes.
  const xf::Matrix pm = xf::fromAffine(sx, 0, 0, sy, 0, 0);
  forEachVectorPath(d, [&](doc::Path& path) { transformPath(path, pm); });
  d.size = {std::uint32_t(nw), std::uint32_t(nh)};
  e.commit(*od, "Image Size", std::move(d));
  return Json{{"width", nw}, {"height", nh}};
}

CommandResult duplicateImage(Engine& e, const Json& j) {
  Params p("image.duplicate", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  Document d = od->doc();
  // The duplicate gets id 0 and, unless `name` is given, the old name plus " copy".
  d.id = 0;
  d.name = name ? *name : d.name + " copy";
  const LayerSelection sel = od->selection;
  // The copy keeps the source's layer selection.
  OpenDocument& copy = e.addDocument(std::move(d), sel);
  return Json{{"document", copy.sessionId}};
}

Availability needSelectionHere(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string("no document open"));
  if (!od->doc().selection) return unexpected(std::string("no selection"));
  return {};
}

// Transform Again also needs an active layer, like Free Transform.
Availability needLastTransform(const Engine& e) {
  if (auto a = needActiveLayer(e); !a.ok()) return a;
  if (!e.lastTransform) return unexpected(std::string("no transform to repeat"));
  return {};
}

}  // namespace xformcmd

void registerTransformCommands(std::vector<CommandSpec>& out) {
  using namespace xformcmd;
  // Parameter text shared by the Free Transform entry.
  const std::string mapping =
      "\"layer\":id?,\"layers\":[ids]?,\"rect\":[x0,y0,x1,y1]?,\"quad\":[[x,y]×4]?,\"matrix\":[a,b,c,d,e,f]?,"
      "\"scaleX\":percent=100,\"scaleY\":percent=100,\"rotate\":degrees=0,\"dx\":px=0,\"dy\":px=0,"
      "\"interpolation\":\"nearest\"|\"bilinear\"|\"bicubic\"=\"bicubic\",\"target\":\"pixels\"|\"mask\"|\"quickMask\"|{channel}";
  out.push_back({"edit.transform", "Free Transform", {}, "{" + mapping + "} → {layers, rect, matrix, interpolation}",
                 needActiveLayer, transform, "", true, {}});
  out.push_back({"edit.transform.again", "Again", {"Edit", "Transform"}, "{\"layer\":id?,\"layers\":[ids]?} → {layers, rect, matrix}",
                 needLastTransform, again, "Cmd+Shift+T", true, {}});
  out.push_back({"edit.transform.againCopy", "Transform Again on a Copy", {}, "{} → {layer, rect, matrix}",
                 needLastTransform, againCopy, "Cmd+Alt+Shift+T", true, {}});
  struct T {
    const char* id;
    const char* label;
    Turn t;
  };
  for (const T& t : {T{"edit.transform.rotate180", "Rotate 180°", Turn::R180},
                     T{"edit.transform.rotate90Cw", "Rotate 90° Clockwise", Turn::Cw},
                     T{"edit.transform.rotate90Ccw", "Rotate 90° Counter Clockwise", Turn::Ccw},
                     T{"edit.transform.flipHorizontal", "Flip Horizontal", Turn::FlipH},
                     T{"edit.transform.flipVertical", "Flip Vertical", Turn::FlipV}}) {
    // The fields are copied into locals so the lambda captures their values, not a reference into
    // the temporary list, which ends with the loop.
    const char* id = t.id;
    const char* label = t.label;
    const Turn turnKind = t.t;
    out.push_back({id, label, {"Edit", "Transform"},
                   "{\"layer\":id?,\"layers\":[ids]?,\"target\":\"pixels\"|\"mask\"|\"quickMask\"|{channel}} → {layers, rect, to}",
                   needActiveLayer,
                   [id, label, turnKind](Engine& e, const Json& j) { return turn(e, j, id, label, turnKind); }, "",
                   true, {}});
  }

  out.push_back({"image.imageSize", "Image Size…", {"Image"},
                 "{\"width\":px?,\"height\":px?,\"percent\":number?,\"constrain\":bool=true,"
                 "\"resample\":\"nearest\"|\"bilinear\"|\"bicubic\"|\"bicubicSmoother\"|\"bicubicSharper\"|"
                 "\"bicubicAutomatic\"=\"bicubicAutomatic\"} → {width, height}",
                 needDocument, imageSize, "", true, {}});
  out.push_back({"image.canvasSize", "Canvas Size…", {"Image"},
                 "{\"width\":px?,\"height\":px?,\"relative\":bool=false,\"anchor\":\"center\"|\"topLeft\"|…=\"center\"} → "
                 "{width, height, offset}",
                 needDocument, canvasSize, "", true, {}});
  out.push_back({"image.crop", "Crop", {"Image"},
                 "{\"rect\":[x0,y0,x1,y1]?,\"deleteCropped\":bool=true} → {rect, width, height}", needDocument, crop, "",
                 true, {}});
  out.push_back({"image.trim", "Trim…", {"Image"},
                 "{\"basedOn\":\"transparent\"=\"transparent\",\"top\":bool=true,\"bottom\":bool=true,\"left\":bool=true,"
                 "\"right\":bool=true} → {rect}",
                 needDocument, trim, "", true, {}});
  out.push_back({"image.revealAll", "Reveal All", {"Image"}, "{} → {width, height, offset}", needDocument, revealAll, "",
                 true, {}});
  out.push_back({"image.duplicate", "Duplicate…", {"Image"}, "{\"name\":text?} → {document}", needDocument,
                 duplicateImage, "", true, {}});
  for (const T& t : {T{"image.imageRotation.180", "180°", Turn::R180},
                     T{"image.imageRotation.90cw", "90° Clockwise", Turn::Cw},
                     T{"image.imageRotation.90ccw", "90° Counter Clockwise", Turn::Ccw},
                     T{"image.imageRotation.flipCanvasHorizontal", "Flip Canvas Horizontal", Turn::FlipH},
                     T{"image.imageRotation.flipCanvasVertical", "Flip Canvas Vertical", Turn::FlipV}}) {
    const char* id = t.id;
    const char* label = t.label;
    const Turn turnKind = t.t;
    out.push_back({id, label, {"Image", "Image Rotation"}, "{} → {width, height}", needDocument,
                   [id, label, turnKind](Engine& e, const Json& j) { return imageRotation(e, j, id, label, turnKind); },
                   "", true, {}});
  }
  out.push_back({"select.transformSelection", "Transform Selection", {"Select"},
                 "{\"rect\":[x0,y0,x1,y1]?,\"quad\":[[x,y]×4]?,\"corners\":[[x,y]×4]?,\"matrix\":[a,b,c,d,e,f]?,"
                 "\"scaleX\":percent=100,\"scaleY\":percent=100,\"rotate\":degrees=0,\"skewX\":degrees=0,"
                 "\"skewY\":degrees=0,\"dx\":px=0,\"dy\":px=0,\"reference\":\"center\"|handle|[x,y]=\"center\","
                 "\"interpolation\":\"nearest\"|\"bilinear\"|\"bicubic\"=\"bilinear\"} → {bounds, matrix}",
                 needSelectionHere, transformSelection, "", true, {}});
}

}  // namespace tintwerk::engine
