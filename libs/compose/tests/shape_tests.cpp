// Shape layers drawn from their description: fill inside the path, stroke along it.

#include <gtest/gtest.h>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/path_coverage.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using raster::Rect;

namespace {

// Builds a closed rectangle through the corners (x0,y0), (x1,y0), (x1,y1), (x0,y1). Control points
// equal the anchors, so every edge is straight.
doc::Path rectPath(double x0, double y0, double x1, double y1) {
  doc::Subpath sp;
  sp.closed = true;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    doc::Knot k;
    k.anchor = k.in_ctrl = k.out_ctrl = {x, y};
    sp.knots.push_back(k);
  }
  doc::Path p;
  p.subpaths.push_back(sp);
  return p;
}

// A solid colour, used both as the fill and as the stroke paint.
doc::FillContent colour(float r, float g, float b) {
  doc::FillContent f;
  f.color = {r, g, b};
  return f;
}

// One expected sample, where pixel (x,y) spans [x, x+1) × [y, y+1).
struct Probe {
  int x, y;
  float r, a;  // red level and alpha expected
};

// An outside 2 px stroke covers x in [2,4) and [12,14), so pixels 2, 3, 12 and 13 are black and 1
// and 14 are empty. A miter join fills corner pixel (2,2); a round join covers only part of it.
TEST(ShapeLayers, FillAndStrokeAlignments) {
  struct Case {
    const char* what;
    bool filled;
    doc::StrokeAlign align;
    doc::StrokeJoin join;
    std::vector<Probe> probes;
  };
  // Rectangle (4,4)-(12,10), red fill, black stroke 2 px wide.
  const Case cases[] = {
      {"outside, miter", true, doc::StrokeAlign::Outside, doc::StrokeJoin::Miter,
       {{7, 7, 1, 1}, {3, 7, 0, 1}, {2, 7, 0, 1}, {1, 7, 0, 0}, {2, 2, 0, 1}, {12, 7, 0, 1}, {14, 7, 0, 0}}},
      {"outside, round corner", true, doc::StrokeAlign::Outside, doc::StrokeJoin::Round,
       {{3, 7, 0, 1}, {2, 2, 0, 0.25f}}},
      {"centre", true, doc::StrokeAlign::Center, doc::StrokeJoin::Miter,
       {{7, 7, 1, 1}, {4, 7, 0, 1}, {3, 7, 0, 1}, {5, 7, 1, 1}, {2, 7, 0, 0}, {3, 3, 0, 1}}},
      {"inside, no fill", false, doc::StrokeAlign::Inside, doc::StrokeJoin::Miter,
       {{3, 7, 0, 0}, {4, 7, 0, 1}, {5, 7, 0, 1}, {6, 7, 0, 0}, {7, 7, 0, 0}}},
  };
  // A centred stroke covers [3,5), so pixels 3 and 4 are black and 5 is red fill. An inside stroke
  // covers [4,6), and with no fill pixels 6 and 7 stay empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::Document d;
    d.size = {16, 14};
    d.depth = raster::SampleType::F32;
    doc::ShapeContent sh;
    sh.path = rectPath(4, 4, 12, 10);
    if (c.filled) sh.fill = doc::fillJson(colour(1, 0, 0));
    doc::StrokeStyle st;
    st.width = 2;
    st.align = c.align;
    st.join = c.join;
    st.paint = colour(0, 0, 0);
    sh.stroke = doc::strokeJson(st);
    doc::Layer l;
    l.content = std::move(sh);
    // Index 0 in an empty root makes this the document's only layer.
    doc::insertAt(d, {}, 0, std::move(l));
    const CompositeBuffer b = renderRegion(d, d.canvas());
    for (const Probe& p : c.probes) {
      const float* px = b.pixel(p.x, p.y);
      // The round-corner probe only expects partial coverage, so its 0.25 target gets a 0.25
      // tolerance; every other alpha must match to 1e-4.
      EXPECT_NEAR(px[3], p.a, p.a == 0.25f ? 0.25f : 1e-4f) << p.x << "," << p.y;
      // Red is checked only on mostly covered pixels. Empty and partial probes check alpha alone.
      if (p.a > 0.5f) {
        EXPECT_NEAR(px[0], p.r, 1e-4f) << p.x << "," << p.y;
      }
    }
  }
}

// An inside stroke of width 1 on the rectangle from 2 to 6 covers column 2. Green at stroke
// opacity 0.5 over the red fill gives red 0.5, green 0.5 and alpha 1 at (2,4).
TEST(ShapeLayers, StrokeOpacityAndTheCachedRenderingWithoutADescription) {
  doc::Document d;
  d.size = {8, 8};
  d.depth = raster::SampleType::F32;
  doc::ShapeContent sh;
  sh.path = rectPath(2, 2, 6, 6);
  doc::StrokeStyle st;
  st.width = 1;
  st.opacity = 0.5f;
  st.align = doc::StrokeAlign::Inside;
  st.paint = colour(0, 1, 0);
  sh.stroke = doc::strokeJson(st);
  sh.fill = doc::fillJson(colour(1, 0, 0));
  doc::Layer l;
  l.content = sh;
  doc::insertAt(d, {}, 0, std::move(l));
  const CompositeBuffer b = renderRegion(d, d.canvas());
  // Half-opaque green over the red fill.
  EXPECT_NEAR(b.pixel(2, 4)[0], 0.5f, 1e-5f);
  EXPECT_NEAR(b.pixel(2, 4)[1], 0.5f, 1e-5f);
  EXPECT_NEAR(b.pixel(2, 4)[3], 1.f, 1e-5f);
  // Without fill or stroke the layer shows its cached rendering (none here: nothing).
  std::get<doc::ShapeContent>(d.layers[0].content).fill = nullptr;
  std::get<doc::ShapeContent>(d.layers[0].content).stroke = nullptr;
  EXPECT_EQ(renderRegion(d, d.canvas()).pixel(4, 4)[3], 0.f);
}

TEST(ShapeLayers, StyleJsonRoundTripsAndRefusesNonsense) {
  doc::StrokeStyle st;
  st.width = 3.5;
  st.align = doc::StrokeAlign::Inside;
  st.cap = doc::StrokeCap::Square;
  st.join = doc::StrokeJoin::Bevel;
  st.dashes = {2, 1};
  st.paint = colour(0.25f, 0.5f, 0.75f);
  // Comparing the re-serialised JSON checks that every field strokeJson writes survives the round
  // trip.
  auto back = doc::strokeFromJson(doc::strokeJson(st));
  ASSERT_TRUE(back);
  EXPECT_EQ(doc::strokeJson(*back), doc::strokeJson(st));
  // A zero width, a null value and an unknown fill kind each give an empty result.
  EXPECT_FALSE(doc::strokeFromJson(doc::Json{{"width", 0}}));
  EXPECT_FALSE(doc::strokeFromJson(nullptr));
  EXPECT_FALSE(doc::fillFromJson(doc::Json{{"kind", "Plaid"}}));
}

}  // namespace

namespace {

// The 2 px line covers y from 3 to 5, so row 4 lies wholly inside it and its coverage depends only
// on the dash pattern along x.
TEST(ShapeLayers, DashesAndDots) {
  // An open horizontal line through y = 4 from x = 0 to 16, stroked 2 px wide.
  doc::Subpath sp;
  for (double x : {0.0, 16.0}) {
    doc::Knot k;
    k.anchor = k.in_ctrl = k.out_ctrl = {x, 4};
    sp.knots.push_back(k);
  }
  doc::Path line;
  line.subpaths.push_back(sp);
  struct Case {
    const char* what;
    std::vector<double> dashes;
    double offset;
    doc::StrokeCap cap;
    std::vector<std::pair<int, float>> probes;  // x → coverage at row 4
  };
  const Case cases[] = {
      {"4 on, 4 off", {4, 4}, 0, doc::StrokeCap::Butt, {{1, 1}, {3, 1}, {5, 0}, {7, 0}, {9, 1}, {13, 0}}},
      {"shifted by 2", {4, 4}, 2, doc::StrokeCap::Butt, {{1, 1}, {3, 0}, {5, 0}, {7, 1}}},
      {"odd pattern repeats", {3}, 0, doc::StrokeCap::Butt, {{1, 1}, {4, 0}, {7, 1}, {10, 0}}},
      // A dot is a disc of radius 1 on the pixel corner: a quarter of it, pi/4, in that pixel.
      {"dots", {0, 8}, 0, doc::StrokeCap::Round, {{0, 0.785f}, {4, 0}, {8, 0.785f}, {12, 0}}},
  };
  // {4,4} gives dashes at [0,4) and [8,12). Offset 2 shifts them to [0,2) and [6,10). A lone {3}
  // repeats as 3 on, 3 off. {0,8} with round caps draws dots at x = 0 and x = 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::StrokeStyle st;
    st.width = 2;
    st.dashes = c.dashes;
    st.dash_offset = c.offset;
    st.cap = c.cap;
    const Rect r{0, 0, 16, 8};
    std::vector<float> cov(static_cast<std::size_t>(r.area()));
    // Coverage is written row by row over r, which is 16 wide, so pixel x of row 4 sits at index
    // 4·16 + x.
    strokeCoverage(line, st, r, cov.data());
    // Partial values such as the dots' π/4 get a 0.1 tolerance, while pixels expected empty must
    // stay within 0.01.
    for (auto [x, want] : c.probes) EXPECT_NEAR(cov[4 * 16 + x], want, want == 0 ? 0.01f : 0.1f) << "x " << x;
  }
}

}  // namespace
