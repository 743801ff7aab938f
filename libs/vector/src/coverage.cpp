#include "tintwerk/vector/coverage.hpp"

#include <algorithm>
#include <cmath>

namespace tintwerk::vector {

namespace {

// A Boolean function of the accumulated area's membership: bit a is f(a).
using Fn = std::uint8_t;
constexpr Fn kFalse = 0b00, kTrue = 0b11, kSame = 0b10, kNot = 0b01;

bool apply(Fn f, bool a) { return ((f >> (a ? 1 : 0)) & 1) != 0; }
// First f, then g.
Fn then(Fn f, Fn g) {
  return static_cast<Fn>((apply(g, apply(f, false)) ? 1 : 0) | (apply(g, apply(f, true)) ? 2 : 0));
}

Fn partFn(Combine op, bool s) {
  switch (op) {
    case Combine::Union: return s ? kTrue : kSame;
    case Combine::Difference: return s ? kFalse : kSame;
    case Combine::Intersect: return s ? kSame : kFalse;
    case Combine::Xor: return s ? kNot : kSame;
    case Combine::ReverseDifference: return s ? kNot : kFalse;
    case Combine::Complement: return kNot;
    case Combine::Replace: return s ? kTrue : kFalse;
  }
  return kSame;
}

// Whether a point is in the combined region, kept up to date as the parts' windings change:
// a tree of the parts' functions composed in order, so one part's change costs log(parts).
class Membership {
 public:
  Membership(const std::vector<Region::Part>& parts, bool start) : parts_(parts), start_(start) {
    while (size_ < parts.size()) size_ *= 2;
    tree_.assign(2 * size_, kSame);
    inside_.assign(parts.size(), 0);
    wind_.assign(parts.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) tree_[size_ + i] = partFn(parts[i].op, false);
    for (std::size_t i = size_ - 1; i >= 1; --i) tree_[i] = then(tree_[2 * i], tree_[2 * i + 1]);
  }

  bool value() const { return apply(tree_[1], start_); }

  void cross(std::uint32_t part, int dir) {
    const int w = wind_[part] += dir;
    const bool in = parts_[part].rule == FillRule::EvenOdd ? (w & 1) != 0 : w != 0;
    if (in != (inside_[part] != 0)) set(part, in);
  }

  // Back to no winding in any of the given parts.
  void reset(std::uint32_t part) {
    wind_[part] = 0;
    if (inside_[part]) set(part, false);
  }

 private:
  void set(std::uint32_t part, bool in) {
    inside_[part] = in ? 1 : 0;
    std::size_t i = size_ + part;
    tree_[i] = partFn(parts_[part].op, in);
    for (i /= 2; i >= 1; i /= 2) tree_[i] = then(tree_[2 * i], tree_[2 * i + 1]);
  }

  const std::vector<Region::Part>& parts_;
  bool start_;
  std::size_t size_ = 1;
  std::vector<Fn> tree_;
  std::vector<char> inside_;
  std::vector<int> wind_;
};

constexpr int kMaxSplitDepth = 23;
constexpr std::size_t kMaxRowSplits = 262144;

struct Crossing {
  const Region::Edge* e;
  double xa, xb;  // x at the band's top and bottom
};

// One pixel row's accumulation: cell[c] holds the area inside column c itself, delta[c] the
// height that reaches every column from c on (summed left to right at the end).
class RowRaster {
 public:
  RowRaster(const std::vector<const Region::Edge*>& active, Membership& in, std::int32_t x0, std::size_t width)
      : active_(active), in_(in), x0_(x0), w_(width), cell_(width + 1, 0.0), delta_(width + 1, 0.0),
        items_(kMaxSplitDepth + 1) {}

  void clear() {
    std::fill(cell_.begin(), cell_.end(), 0.0);
    std::fill(delta_.begin(), delta_.end(), 0.0);
    splits_ = 0;
  }

  // Rows [ya, yb) of the band: its trapezoids between membership changes.
  void band(double ya, double yb, int depth) {
    const double h = yb - ya;
    if (!(h > 0)) return;
    const double ym = ya + h / 2;
    std::vector<Crossing>& items = items_[static_cast<std::size_t>(depth)];
    items.clear();
    for (const Region::Edge* e : active_) {
      if (!(e->y0 < ym && e->y1 > ym)) continue;
      const double k = (e->x1 - e->x0) / (e->y1 - e->y0);
      items.push_back({e, e->x0 + (ya - e->y0) * k, e->x0 + (yb - e->y0) * k});
    }
    std::sort(items.begin(), items.end(),
              [](const Crossing& a, const Crossing& b) { return a.xa + a.xb < b.xa + b.xb; });
    // Neighbours out of order at either end cross inside the band: cut it there.
    if (depth < kMaxSplitDepth && splits_ < kMaxRowSplits) {
      std::vector<double> cuts;
      for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const Crossing& a = items[i];
        const Crossing& b = items[i + 1];
        if (!(a.xa > b.xa || a.xb > b.xb)) continue;
        const double da = b.xa - a.xa, db = b.xb - a.xb;
        if (da == db) continue;
        const double yc = ya + h * (da / (da - db));
        if (yc > ya + 1e-9 && yc < yb - 1e-9) cuts.push_back(yc);
      }
      if (!cuts.empty()) {
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        if (splits_ + cuts.size() <= kMaxRowSplits) {
          splits_ += cuts.size();
          double from = ya;
          for (double c : cuts) {
            band(from, c, depth + 1);
            from = c;
          }
          band(from, yb, depth + 1);
          return;
        }
      }
    }
    bool v = in_.value();
    if (v) delta_[0] += h;
    for (const Crossing& c : items) {
      in_.cross(c.e->part, c.e->dir);
      const bool nv = in_.value();
      if (nv == v) continue;
      // Entering the region: the trapezoid's left side adds area to its right; leaving takes it away.
      addLine(c.xa - x0_, c.xb - x0_, h, nv ? 1.0 : -1.0);
      v = nv;
    }
    for (const Crossing& c : items) in_.reset(c.e->part);
  }

  void finish(float* out) const {
    double acc = 0;
    for (std::size_t c = 0; c < w_; ++c) {
      acc += delta_[c];
      // Sums of many band areas leave rounding noise; outside and inside are exactly 0 and 1.
      const double v = acc + cell_[c];
      out[c] = v < 1e-9 ? 0.f : v > 1 - 1e-9 ? 1.f : static_cast<float>(v);
    }
  }

 private:
  // Adds s × the area right of the line from (xa, top) to (xb, bottom) within each column,
  // over height h (x relative to the row's first column).
  void addLine(double xa, double xb, double h, double s) {
    const double w = static_cast<double>(w_);
    if (xa > xb) std::swap(xa, xb);
    if (xb <= 0) {
      delta_[0] += s * h;
      return;
    }
    if (xa >= w) return;
    const double dx = xb - xa;
    if (dx < 1e-12) {
      if (xa < 0) {
        delta_[0] += s * h;
        return;
      }
      const double c = std::floor(xa);
      const auto ci = static_cast<std::size_t>(c);
      cell_[ci] += s * h * (c + 1 - xa);
      delta_[ci + 1] += s * h;
      return;
    }
    const double k = h / dx;
    double x = xa;
    if (x < 0) {
      delta_[0] += s * k * -xa;
      x = 0;
    }
    const double end = std::min(xb, w);
    while (x < end) {
      const double c = std::floor(x);
      const double nx = std::min(c + 1, end);
      const double part = (nx - x) * k;
      const auto ci = static_cast<std::size_t>(c);
      cell_[ci] += s * part * (c + 1 - (x + nx) / 2);
      delta_[ci + 1] += s * part;
      x = nx;
    }
  }

  const std::vector<const Region::Edge*>& active_;
  Membership& in_;
  std::int32_t x0_;
  std::size_t w_;
  std::vector<double> cell_, delta_;
  std::vector<std::vector<Crossing>> items_;
  std::size_t splits_ = 0;
};

}  // namespace

std::uint32_t Region::addPart(FillRule rule, Combine op) {
  parts_.push_back({rule, op});
  return static_cast<std::uint32_t>(parts_.size() - 1);
}

void Region::addPolygon(const std::vector<Point>& pts, std::uint32_t part) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& a = pts[i];
    const Point& b = pts[(i + 1) % pts.size()];
    if (!(a.y != b.y) || !std::isfinite(a.x) || !std::isfinite(b.x)) continue;
    if (a.y < b.y)
      edges_.push_back({a.x, a.y, b.x, b.y, 1, part});
    else
      edges_.push_back({b.x, b.y, a.x, a.y, -1, part});
  }
}

void regionCoverage(const Region& region, const raster::Rect& r, float* out) {
  if (r.empty()) return;
  const std::size_t w = static_cast<std::size_t>(r.width());
  Membership in(region.parts(), region.start);
  const float outside = in.value() ? 1.f : 0.f;
  // Edges wholly right of r change nothing inside it.
  std::vector<const Region::Edge*> edges;
  for (const Region::Edge& e : region.edges())
    if (e.y1 > r.y0 && e.y0 < r.y1 && std::min(e.x0, e.x1) < r.x1) edges.push_back(&e);
  std::sort(edges.begin(), edges.end(), [](const Region::Edge* a, const Region::Edge* b) { return a->y0 < b->y0; });
  std::vector<const Region::Edge*> active;
  RowRaster row(active, in, r.x0, w);
  std::vector<double> ys;
  std::size_t next = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    const double top = y, bottom = static_cast<double>(y) + 1;
    float* o = out + static_cast<std::size_t>(y - r.y0) * w;
    active.erase(std::remove_if(active.begin(), active.end(), [&](const Region::Edge* e) { return e->y1 <= top; }),
                 active.end());
    for (; next < edges.size() && edges[next]->y0 < bottom; ++next)
      if (edges[next]->y1 > top) active.push_back(edges[next]);
    if (active.empty()) {
      std::fill(o, o + w, outside);
      continue;
    }
    ys.assign({top, bottom});
    for (const Region::Edge* e : active) {
      if (e->y0 > top && e->y0 < bottom) ys.push_back(e->y0);
      if (e->y1 > top && e->y1 < bottom) ys.push_back(e->y1);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    row.clear();
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) row.band(ys[i], ys[i + 1], 0);
    row.finish(o);
  }
}

Region pathRegion(const Path& path, double tol) {
  Region reg;
  if (checkPath(path)) return reg;
  const std::vector<Polyline> lines = flattenPath(path, tol);
  const auto joins = [](PathOp op) { return op == PathOp::Combine || op == PathOp::Join; };
  reg.start = !lines.empty() && (lines[0].op == PathOp::Subtract || lines[0].op == PathOp::Intersect);
  for (std::size_t k = 0; k < lines.size();) {
    const PathOp op = lines[k].op;
    Combine c = Combine::Union;
    if (op == PathOp::Subtract) c = Combine::Difference;
    if (op == PathOp::Intersect) c = Combine::Intersect;
    if (op == PathOp::Exclude) c = Combine::Xor;
    const std::uint32_t part = reg.addPart(path.fill_rule, c);
    const bool merging = path.fill_rule == FillRule::EvenOdd && joins(op);
    std::size_t end = k + 1;
    while (end < lines.size() && (lines[end].op == PathOp::Join || (merging && lines[end].op == PathOp::Combine)))
      ++end;
    for (; k < end; ++k)
      if (lines[k].pts.size() > 1) reg.addPolygon(lines[k].pts, part);
  }
  if (path.inverted) reg.addPart(FillRule::NonZero, Combine::Complement);
  return reg;
}

void pathCoverage(const Path& path, const raster::Rect& r, float* out) { regionCoverage(pathRegion(path), r, out); }

}  // namespace tintwerk::vector
