// Stroke stages: placement, dynamics, accumulation, smoothing, finishing, compositing, live.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tintwerk/paint/live_stroke.hpp"

namespace tintwerk::paint {
namespace {

// Records every dab's position through the hook.
struct Recorder {
  std::vector<Dab> dabs;
  // The lambda captures this, so the Recorder must outlive every call the Stroke makes through it;
  // it copies each dab and returns an ok Status.
  std::function<Status(Dab&)> hook() {
    return [this](Dab& d) -> Status {
      dabs.push_back(d);
      return {};
    };
  }
};

// Shared test defaults: a brush of the given size and hardness (1 unless stated) painting pure
// red, with every other setting at its default.
StrokeSetup basic(double size, double hardness = 1) {
  StrokeSetup s;
  s.brush.size = size;
  s.brush.hardness = hardness;
  s.color = {1, 0, 0};
  return s;
}

std::vector<Sample> line(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y1}}; }

TEST(Placement, StampsEverySpacingDistanceCarriedAcrossSegments) {
  Recorder rec;
  StrokeSetup s = basic(20);
  s.brush.spacing = 0.25;  // 5 px
  s.dabHook = rec.hook();
  Stroke st(s);
  // Spacing is 0.25 × 20 = 5 px. The samples cut the path into segments of 7, 5 and 11 px, yet
  // dabs fall every 5 px along the whole path, so leftover distance carries into the next segment.
  const std::vector<Sample> pts = {{0, 0}, {7, 0}, {12, 0}, {23, 0}};
  st.addSamples(pts);
  std::vector<double> xs;
  for (const Dab& d : rec.dabs) xs.push_back(d.x);
  EXPECT_EQ(xs, (std::vector<double>{0, 5, 10, 15, 20}));
}

TEST(Placement, TinySpacingStillKeepsHalfAPixel) {
  Recorder rec;
  StrokeSetup s = basic(1);
  s.brush.spacing = 0.01;
  s.dabHook = rec.hook();
  Stroke st(s);
  st.addSamples(line(0, 0, 10, 0));
  // Spacing 0.01 × 1 px = 0.01 px is raised to 0.5 px, so the 10 px line gets dabs at 0, 0.5, …,
  // 10, which is 21 in all.
  ASSERT_EQ(rec.dabs.size(), 21u);
  for (std::size_t i = 1; i < rec.dabs.size(); ++i) EXPECT_NEAR(rec.dabs[i].x - rec.dabs[i - 1].x, 0.5, 1e-12);
}

TEST(Placement, PressureSizeScalesSpacingAndRadius) {
  Recorder rec;
  StrokeSetup s = basic(40);
  s.brush.pressureSize = true;
  s.brush.spacing = 0.5;
  s.dabHook = rec.hook();
  Stroke st(s);
  const std::vector<Sample> pts = {{0, 0, 0.5}, {100, 0, 0.5}};
  st.addSamples(pts);
  ASSERT_GE(rec.dabs.size(), 2u);
  EXPECT_NEAR(rec.dabs[1].x, 10, 1e-9);  // 0.5 × 40 × 0.5
  // Pressure 0.5 halves the 40 px size to 20, giving the first dab a radius of 10.
  EXPECT_NEAR(rec.dabs[0].radius, 10, 1e-9);
}

TEST(Accumulation, OpacityCapsOverlappingDabsAndFlowApproachesIt) {
  for (double flow : {1.0, 0.1}) {
    SCOPED_TRACE(flow);
    StrokeSetup s = basic(30);
    s.brush.flow = flow;
    s.brush.spacing = 0.01;
    s.brush.transfer.enabled = true;
    s.brush.transfer.opacity.minimum = 0.5;  // jitter 0, control off: generic value 1 …
    s.brush.transfer.opacity.control = Control::PenPressure;  // … pressure 0 → the floor 0.5
    Stroke st(s);
    std::vector<Sample> pts = {{0, 0, 0}, {10, 0, 0}};
    st.addSamples(pts);
    const float c = st.buffer().coverage(1, 0);
    // The opacity value caps coverage: with flow 1 the first dab already reaches 0.5, and later
    // dabs add nothing.
    EXPECT_LE(c, 0.5f + 1e-6f);
    if (flow == 1.0) {
      EXPECT_FLOAT_EQ(c, 0.5f);
    }
    // 0.5·(1 − 0.9^n) after n full-coverage dabs (n = 21: 0.3 px is raised to 0.5 px): 0.1 flow gets there gradually.
    if (flow == 0.1) {
      EXPECT_NEAR(c, 0.5 * (1 - std::pow(0.9, 21)), 1e-5);
    }
  }
}

TEST(Accumulation, BuildsUpExactly) {
  StrokeSetup s = basic(40);
  s.brush.flow = 0.3;
  Stroke st(s);
  Dab d;
  d.x = 20.5;
  d.y = 20.5;
  d.radius = 20;
  d.flow = 0.3;
  st.stampDab(d);
  st.stampDab(d);
  // The dab centre 20.5 lies in pixel (20, 20), where the hard dab gives full strength. The first
  // stamp adds 0.3 and the second adds 0.3 of the remaining 0.7, giving 0.51.
  EXPECT_NEAR(st.buffer().coverage(20, 20), 0.3 + 0.3 * 0.7, 1e-6);
}

TEST(Dynamics, RandomNumbersFollowTheSplitmixRule) {
  auto step = [](std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  const std::uint64_t seed = 12345, salt = 0xabcdefull;
  for (std::uint64_t n : {0ull, 1ull, 77ull}) {
    // The expected value is rebuilt by hand. The index n is scrambled by a multiplication and the
    // salt, stepped, XORed with the seed and stepped again. The top 24 bits divided by 2^24 then
    // give a number in [0, 1).
    std::uint64_t x = (n * 0xd1b54a32d192ed03ull) ^ salt;
    x = step(step(x) ^ seed);
    EXPECT_DOUBLE_EQ(strokeRandom(seed, n, salt), double(x >> 40) / 16777216.0);
  }
}

// Turns on size, angle and roundness jitter plus threefold scatter, so the painted result depends
// heavily on the seed.
StrokeSetup jittery(std::uint64_t seed) {
  StrokeSetup s = basic(20, 0.5);
  s.seed = seed;
  s.brush.shapeDynamics.enabled = true;
  s.brush.shapeDynamics.size.jitter = 0.8;
  s.brush.shapeDynamics.angle.jitter = 1;
  s.brush.shapeDynamics.roundness.jitter = 0.7;
  s.brush.scattering.enabled = true;
  s.brush.scattering.scatter.jitter = 2;
  s.brush.scattering.count = 3;
  return s;
}

TEST(Dynamics, SameSeedRepaintsIdenticallyOtherSeedsDiffer) {
  auto run = [](std::uint64_t seed) {
    Stroke st(jittery(seed));
    st.addSamples(line(10, 50, 200, 80));
    st.finish();
    std::vector<float> v;
    for (int y = 0; y < 140; ++y)
      for (int x = 0; x < 240; ++x) v.push_back(st.buffer().coverage(x, y));
    return v;
  };
  // Compares the full 240 × 140 coverage grid, so any change in a random draw or its order shows
  // up.
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

TEST(Dynamics, CountIsLimitedToSixteen) {
  Recorder rec;
  StrokeSetup s = basic(10);
  s.brush.scattering.enabled = true;
  s.brush.scattering.count = 20;
  s.dabHook = rec.hook();
  Stroke st(s);
  const Sample p{5, 5};
  st.addSamples(std::span<const Sample>(&p, 1));
  // One sample with count 20 yields exactly 16 dabs, so the per-sample count is clamped to 16.
  EXPECT_EQ(rec.dabs.size(), 16u);
  // The JSON form clamps as well.
  BrushSettings b;
  ASSERT_TRUE(mergeJson(b, Json{{"scattering", {{"count", 20}}}}).ok());
  EXPECT_EQ(b.scattering.count, 16);
}

TEST(Dynamics, FadeShrinksTheSizeOverFadeSteps) {
  Recorder rec;
  StrokeSetup s = basic(40);
  s.brush.spacing = 0.01;
  s.brush.shapeDynamics.enabled = true;
  s.brush.shapeDynamics.size.control = Control::Fade;
  s.brush.shapeDynamics.size.fadeSteps = 4;
  s.dabHook = rec.hook();
  Stroke st(s);
  st.addSamples(line(0, 0, 3, 0));
  ASSERT_GE(rec.dabs.size(), 5u);
  // Control part c = 1 − min(n/4, 1) with the stamp's dab index n; the floor radius is 0.5.
  EXPECT_NEAR(rec.dabs[0].radius, 20, 1e-9);
  // n = 1 gives c = 0.75 and a radius of 0.75 × 20 = 15. n = 2 gives 0.5 × 20 = 10. At n = 4, c is
  // 0 and the radius drops to the floor.
  EXPECT_NEAR(rec.dabs[1].radius, 15, 1e-9);
  EXPECT_NEAR(rec.dabs[2].radius, 10, 1e-9);
  EXPECT_NEAR(rec.dabs[4].radius, 0.5, 1e-9);
}

TEST(Smoothing, FollowModeTreatsAmountOneAsPointNineFive) {
  auto positions = [](double amount) {
    Recorder rec;
    StrokeSetup s = basic(2);
    s.brush.spacing = 10;
    s.brush.spacingEnabled = false;
    s.brush.smoothing.enabled = true;
    s.brush.smoothing.amount = amount;
    s.brush.smoothing.catchUpOnEnd = false;
    s.dabHook = rec.hook();
    Stroke st(s);
    st.addSamples(line(0, 0, 100, 0));
    std::vector<double> xs;
    for (const Dab& d : rec.dabs) xs.push_back(d.x);
    return xs;
  };
  // Amounts 1.0 and 0.95 place the dabs identically, so follow mode caps the amount at 0.95.
  const auto one = positions(1.0);
  EXPECT_EQ(one, positions(0.95));
  // With spacing off, the two samples give two dabs. Catch-up is off, so nothing pulls the
  // position on to 100.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_NEAR(one[1], 5, 1e-9);  // f = 0.05 of the way
}

TEST(Smoothing, PulledStringWaitsUntilTheStringIsTaut) {
  Recorder rec;
  StrokeSetup s = basic(2);
  s.brush.spacingEnabled = false;
  s.brush.smoothing.enabled = true;
  s.brush.smoothing.amount = 0.1;  // r = 10
  s.brush.smoothing.pulledString = true;
  s.brush.smoothing.catchUpOnEnd = true;
  s.zoom = 2;  // adjusted: r = 5
  s.dabHook = rec.hook();
  Stroke st(s);
  const std::vector<Sample> pts = {{0, 0}, {4, 0}, {12, 0}};
  st.addSamples(pts);
  // The string is 5 px long. The sample at 4 stays within it of the anchor at 0 and draws nothing,
  // while the sample at 12 pulls the anchor to 12 − 5 = 7.
  ASSERT_EQ(rec.dabs.size(), 2u);
  EXPECT_NEAR(rec.dabs[1].x, 7, 1e-9);
  st.finish();  // catch-up on end reaches the pointer
  EXPECT_NEAR(rec.dabs.back().x, 12, 1e-9);
}

TEST(Finishing, WetEdgesHalveInteriorsAndKeepRims) {
  StrokeSetup s = basic(40, 0);
  s.brush.wetEdges = true;
  Stroke st(s);
  const Sample p{50.5, 50.5};
  st.addSamples(std::span<const Sample>(&p, 1));
  // Values are read before finish so that the wet-edge change applied by finish can be measured.
  const float centreBefore = st.buffer().coverage(50, 50);
  const float rimBefore = st.buffer().coverage(50 + 28, 50);
  st.finish();
  EXPECT_NEAR(st.buffer().coverage(50, 50), centreBefore * 0.5, 1e-6);  // peak 1: s = 0
  ASSERT_GT(rimBefore, 0.f);
  ASSERT_LT(rimBefore, 0.5f);
  // Below coverage 0.5, s = 1 − 2c lies in (0, 1]. The factor 0.5 + 0.5·s²(3 − 2s) then rises from
  // 0.5 towards 1 as coverage falls, so faint rims keep nearly all their coverage while the
  // interior is halved.
  const double sv = 1 - 2.0 * rimBefore;
  EXPECT_NEAR(st.buffer().coverage(50 + 28, 50), rimBefore * (0.5 + 0.5 * sv * sv * (3 - 2 * sv)), 1e-6);
}

TEST(Finishing, DualBrushModesCombineCoverage) {
  // Dual tip smaller than the main tip: multiply leaves coverage only where both lie.
  StrokeSetup s = basic(40, 1);
  s.brush.dualBrush.enabled = true;
  s.brush.dualBrush.size = 10;
  s.brush.dualBrush.hardness = 1;
  s.brush.dualBrush.mode = TextureMode::Multiply;
  Stroke st(s);
  const Sample p{50.5, 50.5};
  st.addSamples(std::span<const Sample>(&p, 1));
  st.finish();
  EXPECT_FLOAT_EQ(st.buffer().coverage(50, 50), 1.f);
  // Main radius 20, dual radius 5: the pixel 12 px from the centre lies inside the main dab only,
  // so multiplying by the dual coverage of 0 clears it.
  EXPECT_EQ(st.buffer().coverage(50 + 12, 50), 0.f);
}

TEST(Finishing, TextureMultiplyDepthZeroLeavesCoverage) {
  StrokeSetup s = basic(20, 1);
  s.brush.texture.enabled = true;
  s.brush.texture.depth = 0;
  Stroke st(s);
  const Sample p{20.5, 20.5};
  st.addSamples(std::span<const Sample>(&p, 1));
  st.finish();
  EXPECT_FLOAT_EQ(st.buffer().coverage(20, 20), 1.f);
}

TEST(Symmetry, VerticalMirrorsAcrossTheCentre) {
  StrokeSetup s = basic(6, 1);
  s.symmetry.push_back({SymmetryMode::Vertical, 50, 50, 0});
  Stroke st(s);
  const Sample p{20.5, 30.5};
  st.addSamples(std::span<const Sample>(&p, 1));
  EXPECT_FLOAT_EQ(st.buffer().coverage(20, 30), 1.f);
  EXPECT_FLOAT_EQ(st.buffer().coverage(79, 30), 1.f);  // 100 − 20.5 = 79.5
  // Vertical mode flips x only; the y-mirrored spot at 100 − 30.5 = 69.5 stays empty.
  EXPECT_EQ(st.buffer().coverage(20, 69), 0.f);
}

TEST(Symmetry, DualGivesFourCopies) {
  StrokeSetup s = basic(4, 1);
  s.symmetry.push_back({SymmetryMode::Dual, 50, 50, 0});
  Stroke st(s);
  const Sample p{20.5, 30.5};
  st.addSamples(std::span<const Sample>(&p, 1));
  // Dual mode flips x, y and both at once: 100 − 20.5 = 79.5 and 100 − 30.5 = 69.5 land in pixels
  // 79 and 69.
  for (auto [x, y] : {std::pair{20, 30}, {79, 30}, {20, 69}, {79, 69}})
    EXPECT_FLOAT_EQ(st.buffer().coverage(x, y), 1.f) << x << "," << y;
}

// A float RGB layer with alpha whose default pixel is (r, g, b, a); it serves as the layer being
// painted.
raster::Surface rgbLayer(float r, float g, float b, float a) {
  raster::Surface s(raster::PixelFormat{raster::ColorMode::Rgb, raster::SampleType::F32, true});
  const float px[4] = {r, g, b, a};
  s.setDefaultSamples(px);
  return s;
}

TEST(Composite, SelectionScalesTheCoverage) {
  StrokeSetup s = basic(40, 1);
  raster::Surface sel(raster::PixelFormat::mask8());
  const float half = 128 / 255.f;
  sel.setDefaultSamples(std::span<const float>(&half, 1));
  CompositeOptions o;
  o.color = {1, 0, 0};
  o.selection = &sel;
  const Sample p{50.5, 50.5};
  auto r = paintStroke(s, rgbLayer(0, 0, 1, 1), o, std::span<const Sample>(&p, 1));
  ASSERT_TRUE(r.ok());
  float px[4];
  r->surface.readPixel(50, 50, px);
  // The selection value 128/255 scales the red dab's coverage, so red reaches that fraction and
  // the blue layer keeps the rest. Alpha stays 1 because the layer is opaque.
  EXPECT_NEAR(px[0], half, 1e-6);
  EXPECT_NEAR(px[2], 1 - half, 1e-6);
  EXPECT_FLOAT_EQ(px[3], 1.f);
}

TEST(Composite, EraseBehindAndLockedTransparency) {
  const Sample p{50.5, 50.5};
  StrokeSetup s = basic(40, 1);
  struct Case {
    bool erase, behind, lock;
    float bgAlpha;
    std::array<float, 4> want;
  };
  // Traces at opacity 0.5. Erase halves the opaque layer's alpha to 0.5. Behind puts red under
  // half-transparent blue: alpha 0.5 + 0.5 × 0.5 = 0.75, red 0.25/0.75, blue 0.5/0.75. Locked
  // transparency keeps alpha 0.5 and mixes red halfway, giving (0.5, 0, 0.5). Erase with the lock
  // keeps alpha and moves halfway to the white background, giving (0.5, 0.5, 1).
  for (const Case& c : {Case{true, false, false, 1, {0, 0, 1, 0.5f}},
                        Case{false, true, false, 0.5f, {1.f / 3, 0, 2.f / 3, 0.75f}},
                        Case{false, false, true, 0.5f, {0.5f, 0, 0.5f, 0.5f}},
                        Case{true, false, true, 0.5f, {0.5f, 0.5f, 1.f, 0.5f}}}) {
    CompositeOptions o;
    o.color = {1, 0, 0};
    o.background = {1, 1, 1};
    o.opacity = 0.5f;
    o.erase = c.erase;
    o.behind = c.behind;
    o.lockTransparency = c.lock;
    auto r = paintStroke(s, rgbLayer(0, 0, 1, c.bgAlpha), o, std::span<const Sample>(&p, 1));
    ASSERT_TRUE(r.ok());
    float px[4];
    r->surface.readPixel(50, 50, px);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], c.want[std::size_t(k)], 1e-6) << c.erase << c.behind << c.lock << k;
  }
}

TEST(Composite, BlendModeUsesThePaintingGuards) {
  // Multiply red over grey: (0.5, 0, 0).
  StrokeSetup s = basic(40, 1);
  CompositeOptions o;
  o.color = {1, 0, 0};
  o.mode = color::BlendMode::Multiply;
  const Sample p{50.5, 50.5};
  auto r = paintStroke(s, rgbLayer(0.5f, 0.5f, 0.5f, 1), o, std::span<const Sample>(&p, 1));
  float px[4];
  r->surface.readPixel(50, 50, px);
  EXPECT_NEAR(px[0], 0.5, 1e-6);
  EXPECT_NEAR(px[1], 0, 1e-6);
}

TEST(Live, CommitEqualsTheWholeStrokeAcrossBatches) {
  StrokeSetup s = jittery(99);
  s.brush.wetEdges = true;
  s.brush.smoothing.enabled = true;
  s.brush.smoothing.amount = 0.4;
  raster::Surface target(raster::PixelFormat{raster::ColorMode::Rgb, raster::SampleType::U8, true});
  CompositeOptions o;
  o.color = {0.2f, 0.6f, 0.9f};
  o.opacity = 0.8f;
  std::vector<Sample> pts;
  for (int i = 0; i < 40; ++i) pts.push_back({10 + i * 7.3, 100 + 40 * std::sin(i * 0.3), 0.5 + 0.01 * i, 0, 0, 0, i * 16.0, 0});
  for (auto& p : pts) p.hasTime = true;
  auto whole = paintStroke(s, target, o, pts);
  ASSERT_TRUE(whole.ok());
  LiveStroke live(s, target, o);
  Rect seen;
  // Feeds the 40 samples in batches of 7, the last holding 5, and unites the returned rectangles
  // to check that some area was reported as changed.
  for (std::size_t i = 0; i < pts.size(); i += 7) {
    const std::size_t n = std::min<std::size_t>(7, pts.size() - i);
    seen = seen.unite(live.addSamples(std::span<const Sample>(pts.data() + i, n)));
  }
  EXPECT_FALSE(seen.empty());
  // The preview shows the unfinished stroke; the commit is the finished one.
  EXPECT_FALSE(live.preview().samePixels(target));
  live.finish();
  // Batching must not change smoothing, random draws or wet edges: the finished live stroke must
  // equal the one-shot paintStroke result. After that, cancel must return the preview to the
  // untouched target.
  EXPECT_TRUE(live.commit().samePixels(whole->surface));
  live.cancel();
  EXPECT_TRUE(live.preview().samePixels(target));
}

TEST(Fill, FillsTheClosedRegionSoftly) {
  StrokeSetup s = basic(20, 0);  // soft width 10
  Stroke st(s);
  const std::vector<Sample> sq = {{10, 10}, {110, 10}, {110, 110}, {10, 110}};
  st.fillPolygon(sq);
  EXPECT_FLOAT_EQ(st.buffer().coverage(60, 60), 1.f);
  // The ramp is centred on the polygon edge and rises 0.1 per px across the 10 px soft width, so a
  // point 0.5 px inside gives 0.55.
  EXPECT_NEAR(st.buffer().coverage(10, 60), 0.5 + 0.5 / 10, 1e-5);  // 0.5 px inside the edge
  // Pixel row 125 lies 15 px outside the bottom edge, beyond the 5 px outer half of the ramp.
  EXPECT_EQ(st.buffer().coverage(60, 125), 0.f);
}

}  // namespace
}  // namespace tintwerk::paint
