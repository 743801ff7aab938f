#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/color/dissolve.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/fill.hpp"
#include "tintwerk/compose/path_coverage.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using doc::Layer;
using raster::Rect;

namespace {

Document makeDoc(std::uint32_t w, std::uint32_t h, raster::SampleType depth = raster::SampleType::F32) {
  Document d;
  d.size = {w, h};
  d.depth = depth;
  return d;
}

// A pixel layer filled with one straight-alpha colour over rect.
Layer solid(const Document& d, const char* name, float r, float g, float b, float a, Rect rect) {
  Layer l;
  l.name = name;
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px(static_cast<std::size_t>(rect.area()) * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  EXPECT_TRUE(l.raster()->surface.writeRegion(rect, px).ok());
  return l;
}

Layer group(const char* name, color::BlendMode mode, std::vector<Layer> children) {
  Layer g;
  g.name = name;
  g.blend = mode;
  doc::GroupContent gc;
  gc.children = std::move(children);
  g.content = std::move(gc);
  return g;
}

doc::LayerId add(Document& d, Layer l) { return doc::insertAt(d, {}, d.layers.size(), std::move(l)); }

std::array<float, 4> at(const CompositeBuffer& b, int x, int y) {
  const float* p = b.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void expectPixel(const CompositeBuffer& b, int x, int y, std::array<float, 4> want, float tol = 1e-5f) {
  auto got = at(b, x, y);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c << " at " << x << "," << y;
}

const Rect k8{0, 0, 8, 8};

}  // namespace

TEST(Compositor, NormalOpacityOverBackground) {
  Document d = makeDoc(8, 8);
  add(d, solid(d, "white", 1, 1, 1, 1, k8));
  Layer red = solid(d, "red", 1, 0, 0, 1, k8);
  red.opacity = 0.5f;
  add(d, red);
  auto out = renderRegion(d, k8);
  expectPixel(out, 3, 3, {1, 0.5f, 0.5f, 1});
}

TEST(Compositor, ClipRuns) {
  struct Case {
    const char* name;
    bool baseVisible;
    bool clippedAtBottom;
    std::array<float, 4> expect;
  };
  const Case cases[] = {
      // Clipped green over a half-width base: only where the base has pixels.
      {"visible base clips", true, false, {0, 1, 0, 1}},
      // A hidden base hides its clipped layers.
      {"hidden base hides clip", false, false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Document d = makeDoc(8, 8);
    Layer base = solid(d, "base", 1, 0, 0, 1, {0, 0, 4, 8});
    base.visible = c.baseVisible;
    add(d, base);
    Layer clip = solid(d, "clip", 0, 1, 0, 1, k8);
    clip.clipped = true;
    add(d, clip);
    auto out = renderRegion(d, k8);
    expectPixel(out, 1, 1, c.expect);
    expectPixel(out, 6, 1, {0, 0, 0, 0});  // outside the base: nothing
  }
  // A clipped layer at the bottom of a list draws as an ordinary layer.
  Document d = makeDoc(8, 8);
  Layer lone = solid(d, "lone", 0, 0, 1, 1, k8);
  lone.clipped = true;
  add(d, lone);
  expectPixel(renderRegion(d, k8), 6, 6, {0, 0, 1, 1});
}

TEST(Compositor, PassThroughGroupMatchesUngroupedUnitAndNormalGroupIsolates) {
  // Backdrop grey; child: Multiply red. Pass-through lets Multiply reach the backdrop,
  // a Normal group isolates it (Multiply onto transparency is just the colour).
  Document d = makeDoc(8, 8);
  add(d, solid(d, "grey", 0.5f, 0.5f, 0.5f, 1, k8));
  Layer m = solid(d, "mul", 1, 0, 0, 1, k8);
  m.blend = color::BlendMode::Multiply;
  Document pass = d;
  add(pass, group("g", color::BlendMode::PassThrough, {m}));
  expectPixel(renderRegion(pass, k8), 2, 2, {0.5f, 0, 0, 1});
  Document iso = d;
  add(iso, group("g", color::BlendMode::Normal, {m}));
  expectPixel(renderRegion(iso, k8), 2, 2, {1, 0, 0, 1});
  // At 50 % the pass-through group equals the Multiply result mixed half-way with the backdrop.
  Document half = d;
  Layer g = group("g", color::BlendMode::PassThrough, {m});
  g.opacity = 0.5f;
  add(half, g);
  expectPixel(renderRegion(half, k8), 2, 2, {0.5f, 0.25f, 0.25f, 1});
}

TEST(Compositor, PassThroughGroupUnderClippedLayersStillBlendsWithTheBackdrop) {
  // White backdrop on the left half only. Inside the group: a red Exclusion square over
  // columns 2..5, and an Invert. Clipped to the group: green Lighter Color.
  // Left (over white): red excl white = cyan, brighter than green, so cyan stays.
  // Right (over nothing): red, darker than green, so green wins. Columns 0..1 and 6..7 lie
  // outside the group's pixels: the invert and the clipped layer leave them alone.
  Document d = makeDoc(8, 8);
  add(d, solid(d, "white", 1, 1, 1, 1, {0, 0, 4, 8}));
  Layer red = solid(d, "red", 1, 0, 0, 1, {2, 0, 6, 8});
  red.blend = color::BlendMode::Exclusion;
  add(d, group("g", color::BlendMode::PassThrough, {red}));
  Layer green = solid(d, "green", 0, 1, 0, 1, k8);
  green.blend = color::BlendMode::LighterColor;
  green.clipped = true;
  add(d, green);
  auto out = renderRegion(d, k8);
  expectPixel(out, 3, 1, {0, 1, 1, 1});
  expectPixel(out, 4, 1, {0, 1, 0, 1});
  expectPixel(out, 0, 1, {1, 1, 1, 1});
  expectPixel(out, 7, 1, {0, 0, 0, 0});
  // An adjustment inside such a group changes nothing outside the group's pixels.
  Layer inv;
  inv.name = "invert";
  inv.content = doc::AdjustmentContent{"invert", nlohmann::json::object()};
  d.layers[1].group()->children.push_back(inv);
  out = renderRegion(d, k8);
  expectPixel(out, 0, 1, {1, 1, 1, 1});
  // Inside: invert(cyan) = red on the left, then Lighter Color with green: green.
  expectPixel(out, 3, 1, {0, 1, 0, 1});
}

TEST(Compositor, AdjustmentInsidePassThroughGroupReachesBelowTheGroup) {
  // Backdrop grey 0.25 below the group; inside, a half-width blue layer under an Invert.
  struct Case {
    const char* name;
    color::BlendMode mode;
    float fill;
    std::array<float, 4> outside;  // where only the backdrop lies under the group
    std::array<float, 4> inside;   // where the blue child lies under the invert
  };
  const Case cases[] = {
      // Pass-through: the invert sees the backdrop and the child as one stack.
      {"pass-through", color::BlendMode::PassThrough, 1.f, {0.75f, 0.75f, 0.75f, 1}, {1, 1, 0, 1}},
      // A Normal group isolates: the invert acts on the child only.
      {"normal", color::BlendMode::Normal, 1.f, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 0, 1}},
      // Pass-through with fill below 1 stays isolated (blended as Normal, fill 0.5).
      {"pass-through fill", color::BlendMode::PassThrough, 0.5f, {0.25f, 0.25f, 0.25f, 1}, {0.625f, 0.625f, 0.125f, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = makeDoc(8, 8);
    add(d, solid(d, "grey", 0.25f, 0.25f, 0.25f, 1, k8));
    Layer inv;
    inv.name = "invert";
    inv.content = doc::AdjustmentContent{"invert", nlohmann::json::object()};
    Layer g = group("g", c.mode, {solid(d, "blue", 0, 0, 1, 1, {0, 0, 4, 8}), inv});
    g.fill_opacity = c.fill;
    add(d, g);
    auto out = renderRegion(d, k8);
    expectPixel(out, 6, 2, c.outside);
    expectPixel(out, 1, 2, c.inside);
  }
}

TEST(Compositor, AdjustmentLayerQuantisesToDocumentDepth) {
  struct Case { raster::SampleType depth; float k; };
  for (const Case c : {Case{raster::SampleType::U8, 255.f}, Case{raster::SampleType::U16, 32768.f}}) {
    Document d = makeDoc(8, 8, c.depth);
    Layer a = solid(d, "a", 0.3f, 0.6f, 0.9f, 1, k8);
    Layer b = solid(d, "b", 0.77f, 0.11f, 0.5f, 1, k8);
    b.opacity = 0.37f;  // mixes to values off the depth's grid
    add(d, a);
    add(d, b);
    Layer adj;
    adj.name = "curves";
    adj.content = doc::AdjustmentContent{"curves", nlohmann::json::object()};
    add(d, adj);
    auto out = renderRegion(d, k8);
    for (float v : out.rgba) {
      const float scaled = v * c.k;
      EXPECT_NEAR(scaled, std::round(scaled), 1e-3) << v;
    }
  }
}

TEST(Compositor, BlendIfHidesBrightLayerPixels) {
  Document d = makeDoc(8, 8);
  add(d, solid(d, "black", 0, 0, 0, 1, k8));
  Layer l;
  l.name = "ramp";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  // Grey levels 126..133 along x.
  std::vector<float> px(64 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float* p = &px[(y * 8 + x) * 4];
      p[0] = p[1] = p[2] = (126 + x) / 255.f;
      p[3] = 1;
    }
  ASSERT_TRUE(l.raster()->surface.writeRegion(k8, px).ok());
  doc::BlendIfEntry e;
  e.this_layer.white_low = e.this_layer.white_high = 128;
  l.blend_if.write(0, e);
  add(d, l);
  auto out = renderRegion(d, k8);
  for (int x = 0; x < 8; ++x) {
    const float want = (126 + x) <= 128 ? (126 + x) / 255.f : 0.f;
    EXPECT_NEAR(at(out, x, 0)[0], want, 1e-5) << "level " << 126 + x;
  }
}

TEST(Compositor, KnockoutShallowAndDeep) {
  // Background white; below the group a red layer; in the group a knocking-out layer of zero
  // fill. Deep shows the Background, shallow shows what lies below the group.
  for (doc::Knockout k : {doc::Knockout::Deep, doc::Knockout::Shallow}) {
    Document d = makeDoc(8, 8);
    doc::LayerId bg = add(d, solid(d, "Background", 1, 1, 1, 1, k8));
    d.background = bg;
    add(d, solid(d, "red", 1, 0, 0, 1, k8));
    Layer ko = solid(d, "ko", 0, 0, 1, 1, k8);
    ko.fill_opacity = 0.f;
    ko.advanced.knockout = k;
    add(d, group("g", color::BlendMode::PassThrough, {ko}));
    auto out = renderRegion(d, k8);
    if (k == doc::Knockout::Deep) expectPixel(out, 1, 1, {1, 1, 1, 1});
    else expectPixel(out, 1, 1, {1, 0, 0, 1});
  }
}

TEST(Compositor, ExcludedChannelsKeepTheBackdrop) {
  Document d = makeDoc(8, 8);
  add(d, solid(d, "grey", 0.5f, 0.5f, 0.5f, 1, k8));
  Layer l = solid(d, "blue", 0, 0, 1, 1, k8);
  l.excluded_channels = 0b001;  // red untouched
  add(d, l);
  expectPixel(renderRegion(d, k8), 0, 0, {0.5f, 0, 1, 1});
}

TEST(Compositor, DissolvePatternFollowsTheHash) {
  Document d = makeDoc(64, 64);
  Layer l = solid(d, "red", 1, 0, 0, 1, {0, 0, 64, 64});
  l.blend = color::BlendMode::Dissolve;
  l.opacity = 0.5f;
  add(d, l);
  auto out = renderRegion(d, {0, 0, 64, 64});
  int shown = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool expectShown = color::dissolveShows(x, y, 0.5f);
      EXPECT_EQ(at(out, x, y)[3] > 0.5f, expectShown) << x << "," << y;
      shown += expectShown;
    }
  EXPECT_GT(shown, 64 * 64 / 3);
  EXPECT_LT(shown, 64 * 64 * 2 / 3);
}

namespace {
Document randomDoc(std::uint32_t w, std::uint32_t h) {
  Document d = makeDoc(w, h);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  const color::BlendMode modes[] = {color::BlendMode::Normal, color::BlendMode::Multiply,
                                    color::BlendMode::Screen, color::BlendMode::Overlay,
                                    color::BlendMode::SoftLight};
  for (int li = 0; li < 5; ++li) {
    Layer l;
    l.name = "L" + std::to_string(li);
    l.blend = modes[li];
    l.opacity = 0.4f + 0.1f * li;
    l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
    std::vector<float> px(std::size_t(w) * h * 4);
    for (auto& v : px) v = u(rng);
    EXPECT_TRUE(l.raster()->surface.writeRegion({0, 0, int(w), int(h)}, px).ok());
    if (li == 2) {
      l.mask = doc::LayerMask{};
      std::vector<float> m(std::size_t(w) * h);
      for (auto& v : m) v = u(rng);
      EXPECT_TRUE(l.mask->surface.writeRegion({0, 0, int(w), int(h)}, m).ok());
    }
    if (li == 4) l.clipped = true;
    add(d, l);
  }
  return d;
}
}  // namespace

TEST(Compositor, TiledRenderEqualsOnePieceAndThreadsDoNotMatter) {
  Document d = randomDoc(300, 300);
  const Rect whole{0, 0, 300, 300};
  auto tiled = renderRegion(d, whole);
  // The same pixels composited as small independent pieces.
  for (int y0 = 0; y0 < 300; y0 += 100)
    for (int x0 = 0; x0 < 300; x0 += 100) {
      auto piece = renderRegion(d, {x0, y0, x0 + 100, y0 + 100});
      for (int y = y0; y < y0 + 100; ++y)
        for (int x = x0; x < x0 + 100; ++x)
          for (int c = 0; c < 4; ++c) ASSERT_EQ(at(piece, x, y)[c], at(tiled, x, y)[c]);
    }
  setMaxThreads(1);
  auto single = renderRegion(d, whole);
  setMaxThreads(0);
  EXPECT_EQ(single.rgba, tiled.rgba);
}

TEST(Compositor, EmptyAndHugeRectanglesGiveEmptyBuffers) {
  Document d = makeDoc(8, 8);
  EXPECT_TRUE(renderRegion(d, {4, 4, 4, 9}).rgba.empty());
  EXPECT_TRUE(renderRegion(d, {0, 0, 40000, 40000}).rgba.empty());  // more than 2^30 pixels
}

TEST(Compositor, FillLayersAndVectorMasks) {
  Document d = makeDoc(16, 16);
  Layer f;
  f.name = "fill";
  doc::FillContent fc;
  fc.color = {0.2f, 0.4f, 0.6f};
  f.content = fc;
  // Vector mask: the left half.
  doc::VectorMask vm;
  doc::Subpath sp;
  sp.closed = true;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {8.0, 0.0}, {8.0, 16.0}, {0.0, 16.0}})
    sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
  vm.path.subpaths.push_back(sp);
  f.vector_mask = vm;
  add(d, f);
  auto out = renderRegion(d, {0, 0, 16, 16});
  expectPixel(out, 3, 3, {0.2f, 0.4f, 0.6f, 1});
  EXPECT_NEAR(at(out, 12, 3)[3], 0.f, 1e-6);
}

TEST(Compositor, FeatheredMaskIsAGaussianEdge) {
  Document d = makeDoc(64, 8);
  Layer l = solid(d, "white", 1, 1, 1, 1, {0, 0, 64, 8});
  l.mask = doc::LayerMask{};
  // Left of x = 32 revealed, well beyond the blur's reach above, below and to the left.
  const Rect m{-32, -32, 96, 40};
  std::vector<float> half(static_cast<std::size_t>(m.area()), 0.f);
  for (int y = m.y0; y < m.y1; ++y)
    for (int x = m.x0; x < 32; ++x) half[std::size_t(y - m.y0) * 128 + std::size_t(x - m.x0)] = 1.f;
  ASSERT_TRUE(l.mask->surface.writeRegion(m, half).ok());
  l.mask->feather = 4.f;
  add(d, l);
  auto out = renderRegion(d, {0, 0, 64, 8});
  // σ = 4: the two pixels beside the edge sum to one; pixel centres 4.5 px inside and
  // outside the edge (x = 32) get Φ(4.5 / 4) ≈ 0.8697 and 0.1303.
  EXPECT_NEAR(at(out, 31, 4)[3] + at(out, 32, 4)[3], 1.f, 0.01f);
  EXPECT_NEAR(at(out, 27, 4)[3], 0.8697f, 0.01f);
  EXPECT_NEAR(at(out, 36, 4)[3], 0.1303f, 0.01f);
  EXPECT_NEAR(at(out, 2, 4)[3], 1.f, 1e-4f);
}

TEST(Compositor, ReducedRenderPointSamplesQualifyingStacks) {
  // A 2-pixel checker of red and blue: at factor 2 the proxy sees only the even pixels (red),
  // while a stack with a vector mask falls back to averaging the full render.
  Document d = makeDoc(64, 64);
  Layer l;
  l.name = "checker";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float* p = &px[(y * 64 + x) * 4];
      const bool even = (x % 2 == 0) && (y % 2 == 0);
      p[0] = even ? 1.f : 0.f;
      p[2] = even ? 0.f : 1.f;
      p[1] = 0;
      p[3] = 1;
    }
  ASSERT_TRUE(l.raster()->surface.writeRegion({0, 0, 64, 64}, px).ok());
  add(d, l);
  auto proxy = renderReduced(d, {0, 0, 64, 64}, 32, 32);
  ASSERT_EQ(proxy.rgba.size(), 32u * 32u * 4u);
  EXPECT_NEAR(proxy.rgba[0], 1.f, 1e-6);  // point sample of the even pixel
  Document masked = d;
  doc::VectorMask vm;
  doc::Subpath sp;
  sp.closed = true;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {64.0, 0.0}, {64.0, 64.0}, {0.0, 64.0}})
    sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
  vm.path.subpaths.push_back(sp);
  masked.layers[0].vector_mask = vm;
  auto full = renderReduced(masked, {0, 0, 64, 64}, 32, 32);
  EXPECT_NEAR(full.rgba[0], 0.25f, 1e-5);  // one red pixel in four, averaged
  EXPECT_NEAR(full.rgba[2], 0.75f, 1e-5);
}

TEST(Compositor, ReducedRenderDrawsShapesWhereTheyLie) {
  // A red shape over the right half of a 64 × 64 canvas, seen at half size: its outline is in
  // document coordinates, so it still covers the right half of the small view.
  Document d = makeDoc(64, 64);
  Layer l;
  l.name = "shape";
  doc::ShapeContent sh;
  doc::Subpath sp;
  sp.closed = true;
  for (auto [x, y] : {std::pair{32.0, 0.0}, {64.0, 0.0}, {64.0, 64.0}, {32.0, 64.0}})
    sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
  sh.path.subpaths.push_back(sp);
  doc::FillContent red;
  red.color = {1, 0, 0};
  sh.fill = doc::fillJson(red);
  l.content = sh;
  add(d, l);
  auto small = renderReduced(d, {0, 0, 64, 64}, 32, 32);
  ASSERT_EQ(small.rgba.size(), 32u * 32u * 4u);
  EXPECT_NEAR(small.rgba[(5 * 32 + 24) * 4 + 0], 1.f, 1e-5);
  EXPECT_NEAR(small.rgba[(5 * 32 + 24) * 4 + 3], 1.f, 1e-5);
  EXPECT_NEAR(small.rgba[(5 * 32 + 8) * 4 + 3], 0.f, 1e-5);
}

TEST(Compositor, MalformedFillDefinitionsDrawTheDefault) {
  // Definitions may come from files; wrong types must not stop rendering.
  const nlohmann::json bad[] = {
      {{"type", "linear"}, {"stops", {0.0, 1.0}}},
      {{"type", "linear"}, {"reverse", "yes"}},
      {{"type", 3}},
  };
  for (const auto& g : bad) {
    EXPECT_FALSE(Gradient::fromJson(g)) << g.dump();
    Document d = makeDoc(4, 4);
    Layer f;
    f.name = "fill";
    doc::FillContent fc;
    fc.kind = doc::FillKind::Gradient;
    fc.gradient = g;
    f.content = fc;
    add(d, f);
    auto out = renderRegion(d, {0, 0, 4, 4});
    EXPECT_NEAR(at(out, 0, 0)[3], 1.f, 1e-6) << g.dump();
  }
  Document d = makeDoc(4, 4);
  Layer p;
  p.name = "pattern";
  doc::FillContent pc;
  pc.kind = doc::FillKind::Pattern;
  pc.pattern = {{"id", 7}, {"offset", {"a", "b"}}};
  p.content = pc;
  add(d, p);
  EXPECT_NEAR(at(renderRegion(d, {0, 0, 4, 4}), 1, 1)[3], 0.f, 1e-6);  // no such pattern
}

TEST(Compositor, GradientSpansItsBox) {
  // Black to white, left to right, across x 10..20 of a 40 px canvas: flat outside the box.
  Document d = makeDoc(40, 1);
  Layer f;
  doc::FillContent fc;
  fc.kind = doc::FillKind::Gradient;
  fc.gradient = {{"type", "linear"}, {"angle", 0}, {"box", {10, 0, 20, 1}},
                 {"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}}};
  f.content = fc;
  add(d, f);
  auto out = renderRegion(d, {0, 0, 40, 1});
  EXPECT_NEAR(at(out, 2, 0)[0], 0.f, 1e-6);
  // Sampled at each pixel's top-left corner: pixel 10 sits on the box edge.
  EXPECT_NEAR(at(out, 10, 0)[0], 0.f, 1e-3);
  EXPECT_NEAR(at(out, 11, 0)[0], 0.1f, 1e-3);
  EXPECT_NEAR(at(out, 14, 0)[0], 0.4f, 1e-3);
  EXPECT_NEAR(at(out, 30, 0)[0], 1.f, 1e-6);
}

TEST(Compositor, LinearGradientRunsToWhereItsLineLeavesTheBox) {
  // Angle 45 on an 8 × 2 canvas, centre (4, 1): the line leaves the box through the top and
  // bottom edges, 1 / sin 45° from the centre, so that is half the ramp (not the box's
  // projection onto the angle).
  Document d = makeDoc(8, 2);
  Layer f;
  doc::FillContent fc;
  fc.kind = doc::FillKind::Gradient;
  fc.gradient = {{"type", "linear"}, {"angle", 45},
                 {"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}}};
  f.content = fc;
  add(d, f);
  auto out = renderRegion(d, {0, 0, 8, 2});
  EXPECT_NEAR(at(out, 4, 1)[0], 0.5f, 1e-4);
  EXPECT_NEAR(at(out, 5, 1)[0], 0.75f, 1e-4);  // along = cos 45°, over twice 1 / sin 45°
  EXPECT_NEAR(at(out, 4, 0)[0], 0.75f, 1e-4);  // one row up: the same distance along
  EXPECT_NEAR(at(out, 6, 1)[0], 1.f, 1e-4);
  EXPECT_NEAR(at(out, 2, 1)[0], 0.f, 1e-4);
}

TEST(Compositor, GradientSmoothnessEasesEachRamp) {
  // Black to white; u = 0.25 along the ramp: straight 0.25, smoothstep 3u² − 2u³ = 0.15625.
  // Full smoothness goes half way from the straight ramp to the smoothstep: 0.203125.
  struct Case { nlohmann::json smoothness; float want; };
  const Case cases[] = {{nullptr, 0.25f}, {0.0, 0.25f}, {1.0, 0.203125f}, {0.5, 0.2265625f}, {7.0, 0.203125f}, {-3.0, 0.25f}};
  for (const auto& c : cases) {
    nlohmann::json j = {{"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}},
                        {"opacityStops", {{{"location", 0}, {"opacity", 0.0}}, {{"location", 1}, {"opacity", 1.0}}}}};
    if (!c.smoothness.is_null()) j["smoothness"] = c.smoothness;
    auto g = Gradient::fromJson(j);
    ASSERT_TRUE(g) << j.dump();
    float rgba[4];
    g->sample(0.25f, rgba);
    EXPECT_NEAR(rgba[0], c.want, 1e-5) << j.dump();
    EXPECT_NEAR(rgba[3], c.want, 1e-5) << j.dump();  // opacity ramps ease the same way
    g->sample(0.5f, rgba);
    EXPECT_NEAR(rgba[0], 0.5f, 1e-5) << j.dump();  // the middle stays put
  }
}

TEST(Compositor, GradientMethodDecidesHowColoursMix) {
  // Red to blue with the midpoint at 0.25 of the ramp, sampled at t. Classic: u = t^(ln 0.5 /
  // ln 0.25) = sqrt(t), the stored values mixed. Linear light: u runs straight to 0.5 at the
  // midpoint, and the colours mix in linear light.
  auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  struct Case {
    const char* method;
    float t;
    double red, blue;
  };
  const Case cases[] = {
      {"classic", 0.0625f, 0.75, 0.25},
      {"classic", 0.25f, 0.5, 0.5},
      {"linear", 0.125f, encode(0.75), encode(0.25)},
      {"linear", 0.25f, encode(0.5), encode(0.5)},
      {"linear", 0.625f, encode(0.25), encode(0.75)},
      {"perceptual", 0.25f, 0.5, 0.5},  // drawn as classic
  };
  for (const Case& c : cases) {
    const nlohmann::json j = {{"method", c.method},
                              {"stops", {{{"location", 0}, {"color", "#ff0000"}, {"midpoint", 0.25}},
                                         {{"location", 1}, {"color", "#0000ff"}}}}};
    auto g = Gradient::fromJson(j);
    ASSERT_TRUE(g) << j.dump();
    float rgba[4];
    g->sample(c.t, rgba);
    EXPECT_NEAR(rgba[0], c.red, 1e-4) << c.method << " at " << c.t;
    EXPECT_NEAR(rgba[1], 0.f, 1e-6) << c.method << " at " << c.t;
    EXPECT_NEAR(rgba[2], c.blue, 1e-4) << c.method << " at " << c.t;
  }
  EXPECT_FALSE(Gradient::fromJson({{"method", "cubic"}}));
}

TEST(Compositor, AngleGradientSweepsClockwiseFromItsAngle) {
  // Angle 0 on an 8 × 8 canvas, centre (4, 4), pixels sampled at their corners: a quarter
  // turn clockwise on screen (straight below the centre) is a quarter of the way, straight
  // above is three quarters.
  Document d = makeDoc(8, 8);
  Layer f;
  doc::FillContent fc;
  fc.kind = doc::FillKind::Gradient;
  fc.gradient = {{"type", "angle"}, {"angle", 0},
                 {"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}}};
  f.content = fc;
  add(d, f);
  auto out = renderRegion(d, {0, 0, 8, 8});
  EXPECT_NEAR(at(out, 4, 7)[0], 0.25f, 1e-3);
  EXPECT_NEAR(at(out, 4, 1)[0], 0.75f, 1e-3);
  EXPECT_NEAR(at(out, 1, 4)[0], 0.5f, 1e-3);
}

TEST(Compositor, ShapeGradientSpansThePathBounds) {
  // A rectangle over x 4..12 of a 16 px canvas with a left-to-right gradient: aligned with
  // the layer it runs across the rectangle; unaligned, across the canvas.
  struct Case { bool aligned; float at5, at11; };
  for (const Case c : {Case{true, 1.f / 8, 7.f / 8}, Case{false, 5.f / 16, 11.f / 16}}) {
    Document d = makeDoc(16, 2);
    Layer l;
    doc::ShapeContent sh;
    doc::Subpath sp;
    sp.closed = true;
    for (auto [x, y] : {std::pair{4.0, 0.0}, {12.0, 0.0}, {12.0, 2.0}, {4.0, 2.0}})
      sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
    sh.path.subpaths.push_back(sp);
    doc::FillContent fc;
    fc.kind = doc::FillKind::Gradient;
    fc.gradient = {{"type", "linear"}, {"angle", 0}, {"alignWithLayer", c.aligned},
                   {"stops", {{{"location", 0}, {"color", "#000000"}}, {{"location", 1}, {"color", "#ffffff"}}}}};
    sh.fill = doc::fillJson(fc);
    l.content = sh;
    add(d, l);
    auto out = renderRegion(d, {0, 0, 16, 2});
    EXPECT_NEAR(at(out, 5, 1)[0], c.at5, 1e-3) << c.aligned;
    EXPECT_NEAR(at(out, 11, 1)[0], c.at11, 1e-3) << c.aligned;
    EXPECT_NEAR(at(out, 13, 1)[3], 0.f, 1e-6);  // outside the path
  }
}

TEST(PathCoverage, SubpathOperations) {
  // Two overlapping squares: [0,8)×[0,8) and [4,12)×[0,8), sampled at x = 2, 6, 10.
  auto square = [](double x0, doc::PathOp op) {
    doc::Subpath sp;
    sp.closed = true;
    sp.op = op;
    for (auto [x, y] : {std::pair{x0, 0.0}, {x0 + 8, 0.0}, {x0 + 8, 8.0}, {x0, 8.0}})
      sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
    return sp;
  };
  struct Case { doc::PathOp first, second; std::array<float, 3> expect; };
  const Case cases[] = {
      {doc::PathOp::Combine, doc::PathOp::Combine, {1, 1, 1}},
      {doc::PathOp::Combine, doc::PathOp::Subtract, {1, 0, 0}},
      {doc::PathOp::Combine, doc::PathOp::Intersect, {0, 1, 0}},
      {doc::PathOp::Combine, doc::PathOp::Exclude, {1, 0, 1}},
      // Subtracting first starts from the whole plane.
      {doc::PathOp::Subtract, doc::PathOp::Combine, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    doc::Path p;
    p.subpaths = {square(0, c.first), square(4, c.second)};
    float cov[12];
    pathCoverage(p, {0, 4, 12, 5}, cov);
    EXPECT_NEAR(cov[2], c.expect[0], 1e-6);
    EXPECT_NEAR(cov[6], c.expect[1], 1e-6);
    EXPECT_NEAR(cov[10], c.expect[2], 1e-6);
  }
}

TEST(PathCoverage, JoinedOutlinesFormOneComponent) {
  // Base square [0,16)×[0,8); then a component of two overlapping squares [2,8) and [6,12),
  // applied as a whole by its first outline's operation. Sampled at x = 1, 4, 7, 10, 13.
  auto square = [](double x0, double x1, doc::PathOp op) {
    doc::Subpath sp;
    sp.closed = true;
    sp.op = op;
    for (auto [x, y] : {std::pair{x0, 0.0}, {x1, 0.0}, {x1, 8.0}, {x0, 8.0}})
      sp.knots.push_back({{x, y}, {x, y}, {x, y}, false});
    return sp;
  };
  struct Case { doc::PathOp op; std::array<float, 5> expect; };
  const Case cases[] = {
      {doc::PathOp::Intersect, {0, 1, 1, 1, 0}},
      // The component is removed whole; joining outline by outline would add [6,12) back.
      {doc::PathOp::Subtract, {1, 0, 0, 0, 1}},
      {doc::PathOp::Exclude, {1, 0, 0, 0, 1}},
      {doc::PathOp::Combine, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    doc::Path p;
    p.subpaths = {square(0, 16, doc::PathOp::Combine), square(2, 8, c.op), square(6, 12, doc::PathOp::Join)};
    float cov[16];
    pathCoverage(p, {0, 4, 16, 5}, cov);
    const int xs[5] = {1, 4, 7, 10, 13};
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(cov[xs[k]], c.expect[static_cast<std::size_t>(k)], 1e-6) << static_cast<int>(c.op) << " x " << xs[k];
  }
  // A hole inside one component follows the fill rule: an inner square wound the other way.
  doc::Path ring;
  doc::Subpath inner = square(4, 12, doc::PathOp::Join);
  std::reverse(inner.knots.begin(), inner.knots.end());
  ring.subpaths = {square(0, 16, doc::PathOp::Combine), inner};
  float cov[16];
  pathCoverage(ring, {0, 4, 16, 5}, cov);
  EXPECT_NEAR(cov[1], 1.f, 1e-6);
  EXPECT_NEAR(cov[8], 0.f, 1e-6);
}

TEST(PathCoverage, FillRulesOfStarsAndOverlappingOutlines) {
  auto outline = [](std::vector<doc::Point> pts) {
    doc::Subpath sp;
    sp.closed = true;
    for (const doc::Point& p : pts) sp.knots.push_back({p, p, p, false});
    return sp;
  };
  // A five-pointed star through every second point of a pentagon (centre (16, 16), radius
  // 14): its middle is wound twice, its arms once.
  std::vector<doc::Point> pentagram;
  for (int k = 0; k < 5; ++k) {
    const double a = (-90.0 + 144.0 * k) * 3.14159265358979323846 / 180.0;
    pentagram.push_back({16 + 14 * std::cos(a), 16 + 14 * std::sin(a)});
  }
  const std::vector<doc::Subpath> star = {outline(pentagram)};
  // The same star cut along the chord from its third point to its first into two outlines
  // (the chord runs once each way, so the windings add up to the star's); both cover the middle.
  const std::vector<doc::Subpath> pieces = {
      outline({pentagram[0], pentagram[1], pentagram[2]}),
      outline({pentagram[2], pentagram[3], pentagram[4], pentagram[0]}),
  };
  struct Case {
    const char* what;
    std::vector<doc::Subpath> outlines;
    doc::FillRule rule;
    bool inverted;
    float middle, arm, outside;
  };
  const Case cases[] = {
      {"one outline, non-zero", star, doc::FillRule::NonZero, false, 1, 1, 0},
      {"one outline, even-odd", star, doc::FillRule::EvenOdd, false, 0, 1, 0},
      {"one outline, even-odd, inverted", star, doc::FillRule::EvenOdd, true, 1, 0, 1},
      {"overlapping outlines, non-zero", pieces, doc::FillRule::NonZero, false, 1, 1, 0},
      {"overlapping outlines, even-odd", pieces, doc::FillRule::EvenOdd, false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::Path p;
    p.subpaths = c.outlines;
    p.fill_rule = c.rule;
    p.inverted = c.inverted;
    std::vector<float> cov(32 * 32);
    pathCoverage(p, {0, 0, 32, 32}, cov.data());
    EXPECT_NEAR(cov[16 * 32 + 16], c.middle, 1e-6);  // inside the inner pentagon
    EXPECT_NEAR(cov[7 * 32 + 15], c.arm, 1e-6);      // inside the upper arm
    EXPECT_NEAR(cov[1 * 32 + 1], c.outside, 1e-6);
    // The same path as a vector mask on a red layer.
    Document d = makeDoc(32, 32);
    Layer l = solid(d, "red", 1, 0, 0, 1, {0, 0, 32, 32});
    l.vector_mask = doc::VectorMask{};
    l.vector_mask->path = p;
    add(d, l);
    auto out = renderRegion(d, d.canvas());
    EXPECT_NEAR(at(out, 16, 16)[3], c.middle, 1e-6);
    EXPECT_NEAR(at(out, 15, 7)[3], c.arm, 1e-6);
  }
}

TEST(Compositor, LayerContentAppliesCoverageAcrossPieces) {
  Document d = makeDoc(300, 4);
  Layer l = solid(d, "red", 1, 0, 0, 1, {0, 0, 300, 4});
  l.opacity = 0.25f;  // opacity is not part of the layer's own pixels
  l.mask = doc::LayerMask{};
  std::vector<float> m(300 * 4, 0.f);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 280; ++x) m[y * 300 + x] = 1.f;
  ASSERT_TRUE(l.mask->surface.writeRegion({0, 0, 300, 4}, m).ok());
  auto out = layerContent(d, l, {0, 0, 300, 4});
  ASSERT_EQ(out.rgba.size(), 300u * 4u * 4u);
  expectPixel(out, 270, 2, {1, 0, 0, 1});  // second piece, revealed
  EXPECT_NEAR(at(out, 290, 2)[3], 0.f, 1e-6);  // hidden by the mask
  expectPixel(out, 10, 1, {1, 0, 0, 1});
}
