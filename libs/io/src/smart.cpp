/*
 * Draws smart objects from their embedded contents. openSmartContents opens the blob through
 * openBytes, whose PSD path draws smart objects again, so a per-thread nesting counter stops the
 * chain at kMaxNesting. renderSmartObject reads the placement quad, checks that the warp is flat,
 * composites the contents and places them through the quad into the object's cache.
 * renderSmartObjects walks every layer and collects one "name (reason)" per distinct failure.
 */
#include "tintwerk/io/smart.hpp"

#include <algorithm>
#include <cmath>

#include "tintwerk/algo/transform.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/io/io.hpp"

namespace tintwerk::io {

namespace xf = algo::xform;

namespace {

// Smart objects nest (contents that hold smart objects); a chain deeper than this is not
// opened, so a file that embeds itself cannot recurse without end.
constexpr int kMaxNesting = 4;
// thread_local, so opens running on different threads each count only their own depth.
thread_local int nesting = 0;

// The count drops again on every exit from openSmartContents, errors included.
struct NestingGuard {
  NestingGuard() { ++nesting; }
  ~NestingGuard() { --nesting; }
};

// The quad is eight numbers in "quad", x then y for each of four corners. Any missing,
// non-numeric, non-finite or out-of-limit value rejects the whole placement.
std::optional<std::array<xf::Point, 4>> placementQuad(const doc::SmartContent& s) {
  if (!s.perspective.is_object()) return std::nullopt;
  auto it = s.perspective.find("quad");
  if (it == s.perspective.end() || !it->is_array() || it->size() != 8) return std::nullopt;
  std::array<xf::Point, 4> q;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& v = (*it)[i];
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::abs(d) > xf::kCoordLimit) return std::nullopt;
    (i % 2 ? q[i / 2].y : q[i / 2].x) = d;
  }
  return q;
}

// Whether a custom mesh's control points are the placement's own grid: evenly spaced in the
// contents and carried through the placement.
bool identityMesh(const doc::Json& mesh, const std::array<xf::Point, 4>& quad) {
  if (!mesh.is_object()) return false;
  const auto us = mesh.value("us", doc::Json::array()), vs = mesh.value("vs", doc::Json::array());
  const auto pts = mesh.value("points", doc::Json::array());
  if (!us.is_array() || !vs.is_array() || !pts.is_array() || us.size() < 2 || vs.size() < 2) return false;
  // With n knots along an axis the mesh has 3(n - 1) + 1 control points, so 2 knots give 4 and 3
  // give 7. Each point takes two numbers.
  const std::size_t cols = 3 * (us.size() - 1) + 1, rows = 3 * (vs.size() - 1) + 1;
  if (pts.size() != cols * rows * 2) return false;
  auto m = xf::fromQuad(xf::Frame{0, 0, 1, 1}, quad);
  if (!m) return false;
  // Parameter of the k-th control point along an axis: knots, and thirds between them.
  auto param = [](const doc::Json& knots, std::size_t k) {
    // The segment is capped at the last one, so the final point takes its end. With 2 knots, k = 3
    // gives segment 0 at t = 1. Non-numeric knots count as 0 and 1.
    const std::size_t seg = std::min(k / 3, knots.size() - 2);
    const double a = knots[seg].is_number() ? knots[seg].get<double>() : 0;
    const double b = knots[seg + 1].is_number() ? knots[seg + 1].get<double>() : 1;
    return a + (b - a) * double(k - seg * 3) / 3.0;
  };
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      double x, y;
      if (!m->map(param(us, c), param(vs, r), x, y)) return false;
      const auto& px = pts[(r * cols + c) * 2];
      const auto& py = pts[(r * cols + c) * 2 + 1];
      if (!px.is_number() || !py.is_number()) return false;
      if (std::abs(px.get<double>() - x) > 0.01 || std::abs(py.get<double>() - y) > 0.01) return false;
    }
  return true;
}

// Whether the warp leaves the contents flat (no warp, style none, or a custom mesh whose
// control points are the placement's own grid).
bool flatWarp(const doc::SmartContent& s, const std::array<xf::Point, 4>& quad) {
  if (!s.warp.is_object()) return true;
  const std::string style = s.warp.value("style", std::string("none"));
  if (style == "none") return true;
  // Other named styles count as flat only when bend and both distortions are zero to within 1e-9.
  if (style != "custom") return std::abs(s.warp.value("bend", 0.0)) < 1e-9 &&
                                std::abs(s.warp.value("hDistort", 0.0)) < 1e-9 &&
                                std::abs(s.warp.value("vDistort", 0.0)) < 1e-9;
  return identityMesh(s.warp.value("mesh", doc::Json()), quad);
}

}  // namespace

Expected<doc::Document> openSmartContents(const doc::SmartContent& s) {
  if (s.linked) return unexpected(std::string(kSmartLinked));
  if (s.blob.empty()) return unexpected(std::string(kSmartNoContents));
  // Tested before the guard increments, so depths 0 to 3 open and the fifth level is refused.
  if (nesting >= kMaxNesting) return unexpected(std::string(kSmartTooDeep));
  NestingGuard guard;
  // Detection goes by content; the name, or "contents" when there is none, only names the
  // document.
  auto opened = openBytes(s.blob, s.file_name.empty() ? std::string("contents") : s.file_name);
  if (!opened.ok()) return unexpected(std::string(kSmartUnreadable) + opened.error());
  return std::move(opened->document);
}

Status renderSmartObject(doc::SmartContent& s, const doc::Document& host) {
  if (host.mode != raster::ColorMode::Rgb) return unexpected(std::string(kSmartRgbOnly));
  auto contents = openSmartContents(s);
  if (!contents.ok()) return unexpected(contents.error());
  const doc::Document& c = *contents;
  const raster::Rect canvas = c.canvas();
  if (canvas.empty()) return unexpected(std::string(kSmartNoContents));
  std::array<xf::Point, 4> quad;
  if (auto q = placementQuad(s)) {
    quad = *q;
  } else {
    // Without a placement the contents sit at the origin at their own size.
    const double w = canvas.width(), h = canvas.height();
    quad = {xf::Point{0, 0}, xf::Point{w, 0}, xf::Point{w, h}, xf::Point{0, h}};
  }
  if (!flatWarp(s, quad)) return unexpected(std::string(kSmartWarped));
  const compose::CompositeBuffer flat = compose::renderRegion(c, canvas);
  // A composite whose size doesn't match the contents' canvas is treated as having no contents.
  if (flat.rgba.size() != std::size_t(canvas.area()) * 4) return unexpected(std::string(kSmartNoContents));
  xf::Image img(canvas, 4, true);
  img.data = flat.rgba;
  // The format follows the existing cache when there is one, else the host's layer format with
  // alpha. Only 4-channel formats with alpha are drawn.
  const raster::PixelFormat fmt = s.cache ? s.cache->format() : host.layerFormat(true);
  if (fmt.channels() != 4 || !fmt.alpha) return unexpected(std::string(kSmartRgbOnly));
  auto placed = xf::placeImage(img, quad, fmt, host.canvas());
  if (!placed.ok()) return unexpected(placed.error());
  // The cache is replaced only here, so any failure above leaves the old rendering in place.
  s.cache = std::move(*placed);
  return {};
}

std::vector<std::string> renderSmartObjects(doc::Document& d) {
  std::vector<std::string> failed;
  // A const view of the same document lets renderSmartObject read the host while its layers are
  // changed.
  const doc::Document& host = d;
  doc::forEachLayerMut(d.layers, [&](doc::Layer& l) {
    auto* s = std::get_if<doc::SmartContent>(&l.content);
    if (!s) return;
    if (auto r = renderSmartObject(*s, host); !r) {
      std::string what = l.name + " (" + r.error() + ")";
      // A name and reason already listed, as when two layers share both, is not added again.
      if (std::find(failed.begin(), failed.end(), what) == failed.end()) failed.push_back(std::move(what));
    }
  });
  return failed;
}

}  // namespace tintwerk::io
