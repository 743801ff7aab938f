// Round, aliased and sampled tips: coverage against the tip rules.

#include <gtest/gtest.h>

#include <cmath>

#include "tintwerk/paint/stroke.hpp"

namespace tintwerk::paint {
namespace {

StrokeSetup setupWith(double size, double hardness) {
  StrokeSetup s;
  s.brush.size = size;
  s.brush.hardness = hardness;
  s.color = {1, 0, 0};
  return s;
}

Dab dabAt(double x, double y, double radius) {
  Dab d;
  d.x = x;
  d.y = y;
  d.radius = radius;
  return d;
}

// Reference coverage of a round unrotated dab at distance d (pixels) without supersampling.
double reference(double R, double h, double dist) {
  const auto [A, B] = edgeProfile(h);
  const double r = R;
  const double a = std::clamp(0.3 * r, 0.25, 1.2);
  const double sigma = std::max({r * B, a, 0.001});
  const double k = std::max(std::min(r * A, r - a), 0.0);
  if (dist > std::max(r, k + 2.6 * sigma) + 0.5) return 0;
  if (dist <= k) return 1;
  const double t = (dist - k) / sigma;
  return std::pow(std::clamp(1 - t * t / 64, 0.0, 1.0), 64);
}

TEST(EdgeProfile, InterpolatesTheTable) {
  struct Case { double h, A, B; };
  for (const Case& c : {Case{0, 0, 0.664}, Case{1, 1, 0}, Case{0.5, 0.63, 0.29}, Case{0.05, 0.07, 0.622},
                        Case{0.95, 0.945, 0.055}, Case{-3, 0, 0.664}, Case{7, 1, 0}}) {
    const auto [A, B] = edgeProfile(c.h);
    EXPECT_NEAR(A, c.A, 1e-9) << c.h;
    EXPECT_NEAR(B, c.B, 1e-9) << c.h;
  }
}

TEST(RoundTip, CoverageFollowsTheProfileAcrossHardness) {
  for (double h : {0.0, 0.3, 0.75, 1.0}) {
    SCOPED_TRACE(h);
    Stroke s(setupWith(40, h));
    s.stampDab(dabAt(100, 100, 20));  // centre on a pixel corner
    for (int dx : {0, 3, 10, 17, 19, 20, 21, 25, 40}) {
      const double dist = std::hypot(dx + 0.5, 0.5);
      EXPECT_NEAR(s.buffer().coverage(100 + dx, 100), reference(20, h, dist), 2e-5) << dx;
    }
  }
}

TEST(RoundTip, HardnessOneIsADiscWithOnlyTheMinimumBand) {
  Stroke s(setupWith(40, 1));
  s.stampDab(dabAt(100.5, 100.5, 20));
  // a = 1.2 for r = 20: full coverage to 18.8, nothing beyond the extent + 0.5.
  EXPECT_FLOAT_EQ(s.buffer().coverage(100 + 18, 100), 1.f);
  EXPECT_LT(s.buffer().coverage(100 + 20, 100), 0.6f);
  EXPECT_GT(s.buffer().coverage(100 + 19, 100), 0.4f);
  EXPECT_EQ(s.buffer().coverage(100 + 23, 100), 0.f);
}

TEST(RoundTip, HardnessZeroHasNoSolidCore) {
  Stroke s(setupWith(40, 0));
  s.stampDab(dabAt(100.5, 100.5, 20));
  EXPECT_FLOAT_EQ(s.buffer().coverage(100, 100), 1.f);  // d = 0 only
  EXPECT_LT(s.buffer().coverage(101, 100), 1.f);
}

TEST(RoundTip, FlowScalesCoverage) {
  Stroke s(setupWith(20, 1));
  Dab d = dabAt(50.5, 50.5, 10);
  d.flow = 0.25;
  s.stampDab(d);
  EXPECT_FLOAT_EQ(s.buffer().coverage(50, 50), 0.25f);
}

TEST(RoundTip, RotatedEllipseMatchesTheUnrotatedOneTurned) {
  // A 90° turn of an ellipse with its long axis along x puts the long axis along y.
  Stroke a(setupWith(40, 0.5)), b(setupWith(40, 0.5));
  Dab d = dabAt(100, 100, 20);
  d.roundness = 0.4;
  a.stampDab(d);
  d.angle = 3.14159265358979323846 / 2;
  b.stampDab(d);
  for (int i = -25; i < 25; i += 3)
    for (int j = -25; j < 25; j += 4)
      EXPECT_NEAR(a.buffer().coverage(100 + i, 100 + j), b.buffer().coverage(100 + j, 100 + i), 2e-4)
          << i << "," << j;
  EXPECT_GT(a.buffer().coverage(100 + 15, 100), 0.5f);
  EXPECT_EQ(a.buffer().coverage(100, 100 + 15), 0.f);
}

TEST(RoundTip, SmallDabsAreSupersampled) {
  // r = 1: the 4×4 average at a pixel next to the centre lies between its sub-sample extremes.
  Stroke s(setupWith(2, 1));
  s.stampDab(dabAt(10.5, 10.5, 1));
  double acc = 0;
  for (double oy : {-0.375, -0.125, 0.125, 0.375})
    for (double ox : {-0.375, -0.125, 0.125, 0.375}) {
      const double dist = std::hypot(1 + ox, oy);
      const double a = 0.3;
      const double sigma = a;  // B = 0 at hardness 1
      const double k = 1 - a;
      double v = 0;
      if (dist <= std::max(1.0, k + 2.6 * sigma) + 0.75) v = dist <= k ? 1 : std::pow(std::clamp(1 - std::pow((dist - k) / sigma, 2) / 64, 0.0, 1.0), 64);
      acc += v;
    }
  EXPECT_NEAR(s.buffer().coverage(11, 10), acc / 16, 1e-5);
}

TEST(AliasedTip, OddDiametersCentreOnPixelCentresEvenOnCorners) {
  for (int diam : {3, 4}) {
    SCOPED_TRACE(diam);
    StrokeSetup st = setupWith(diam, 1);
    st.brush.aliased = true;
    st.brush.spacing = 10;
    Stroke s(st);
    const Sample p{10.3, 20.8};
    s.addSamples(std::span<const Sample>(&p, 1));
    s.finish();
    // Centre: 3 → (10.5, 20.5); 4 → (10, 21). Coverage is 1 inside radius, 0 outside.
    const double cx = diam == 3 ? 10.5 : 10.0, cy = diam == 3 ? 20.5 : 21.0;
    int count = 0;
    for (int y = 14; y < 28; ++y)
      for (int x = 4; x < 18; ++x) {
        const float v = s.buffer().coverage(x, y);
        const bool in = std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= diam / 2.0;
        EXPECT_EQ(v, in ? 1.f : 0.f) << x << "," << y;
        count += in;
      }
    EXPECT_EQ(count, diam == 3 ? 9 : 12);
  }
}

TEST(SampledTip, LevelChainAveragesBlocks) {
  std::vector<std::uint16_t> px(8 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 2000);
  const SampledTip t = SampledTip::fromGrey16(8, 4, px);
  ASSERT_EQ(t.levels.size(), 3u);  // 8×4, 4×2, 2×1
  EXPECT_EQ(t.levels[1].width, 4);
  EXPECT_EQ(t.levels[2].height, 1);
  EXPECT_NEAR(t.levels[1].v[0], (0 + 1 + 8 + 9) * 2000 / 4.0 / 65535.0, 1e-6);
}

TEST(SampledTip, SolidBitmapCoversTheDabSquare) {
  std::vector<std::uint16_t> px(16 * 16, 65535);
  StrokeSetup st = setupWith(32, 1);
  st.brush.tip = TipKind::Sampled;
  st.tip = std::make_shared<SampledTip>(SampledTip::fromGrey16(16, 16, px));
  Stroke s(st);
  s.stampDab(dabAt(100, 100, 16));
  EXPECT_FLOAT_EQ(s.buffer().coverage(100, 100), 1.f);
  EXPECT_FLOAT_EQ(s.buffer().coverage(100 + 14, 100 - 14), 1.f);  // a corner of the square
  EXPECT_EQ(s.buffer().coverage(100 + 20, 100), 0.f);
}

TEST(NonFinite, InputsGiveNoCoverage) {
  Stroke s(setupWith(10, 1));
  Dab d = dabAt(NAN, 5, 5);
  EXPECT_TRUE(s.stampDab(d).empty());
  d = dabAt(5, 5, INFINITY);
  EXPECT_TRUE(s.stampDab(d).empty());
  const Sample bad[] = {{NAN, 1}, {1, INFINITY}};
  EXPECT_TRUE(s.addSamples(bad).empty());
  EXPECT_EQ(s.buffer().tileCount(), 0u);
}

}  // namespace
}  // namespace tintwerk::paint

namespace tintwerk::paint {
namespace {

// The row fast path against the plain per-pixel evaluation: overlapping dabs at fractional
// positions across sizes, hardness, flow and opacity caps; every pixel and every tile agree.
TEST(RoundTip, FastRowsMatchThePerPixelReference) {
  struct Case {
    double size, hardness, flow, opacity, roundness;
  };
  const Case cases[] = {{64, 0, 1, 1, 1},     {300, 0, 0.3, 1, 1},  {100, 1, 1, 1, 1},
                        {100, 0.55, 0.5, 0.6, 1}, {12, 0.8, 1, 1, 0.4}, {7, 0.2, 0.9, 0.5, 1},
                        {40, 0.35, 0.25, 1, 0.7}};
  for (const Case& c : cases) {
    StrokeSetup su = setupWith(c.size, c.hardness);
    Stroke fast(su), ref(su);
    for (int i = 0; i < 9; ++i) {
      Dab d = dabAt(130.37 + i * c.size * 0.23, 141.81 + i * 0.61, c.size / 2);
      d.flow = c.flow;
      d.opacity = c.opacity;
      d.roundness = c.roundness;
      EXPECT_EQ(fast.stampDab(d), ref.stampDabReference(d)) << c.size;
    }
    ASSERT_EQ(fast.buffer().tileCount(), ref.buffer().tileCount()) << c.size << " " << c.hardness;
    float maxDiff = 0, maxCov = 0;
    ref.buffer().forEachTile([&](std::int32_t tx, std::int32_t ty, const StrokeBuffer::Tile& t) {
      const StrokeBuffer::Tile* f = fast.buffer().find(tx, ty);
      ASSERT_NE(f, nullptr);
      for (int i = 0; i < StrokeBuffer::kPixels; ++i) {
        maxDiff = std::max(maxDiff, std::fabs(f->cov[i] - t.cov[i]));
        maxCov = std::max(maxCov, t.cov[i]);
      }
    });
    EXPECT_LT(maxDiff, 2e-5f) << c.size << " " << c.hardness;
    EXPECT_GT(maxCov, 0.2f) << c.size;  // the dabs did paint
    EXPECT_LE(maxCov, static_cast<float>(c.opacity) + 1e-6f);
  }
}

// Tiles come from a recycled pool: a new stroke never sees an earlier stroke's coverage.
TEST(StrokeBufferTiles, RecycledTilesStartEmpty) {
  {
    Stroke a(setupWith(80, 0));
    a.stampDab(dabAt(32, 32, 40));
    ASSERT_GT(a.buffer().coverage(32, 32), 0.9f);
  }
  Stroke b(setupWith(4, 1));
  b.stampDab(dabAt(200, 200, 2));
  b.buffer().forEachTile([&](std::int32_t tx, std::int32_t ty, const StrokeBuffer::Tile& t) {
    for (int i = 0; i < StrokeBuffer::kPixels; ++i) {
      const int x = tx * StrokeBuffer::kSize + i % StrokeBuffer::kSize;
      const int y = ty * StrokeBuffer::kSize + i / StrokeBuffer::kSize;
      if (std::hypot(x + 0.5 - 200, y + 0.5 - 200) > 4) {
        ASSERT_EQ(t.cov[i], 0.f) << x << "," << y;
      }
    }
  });
}

// A long stroke creates only the tiles its dabs reach, whatever the layer's size.
TEST(StrokeBufferTiles, LongStrokeTouchesOnlyItsTiles) {
  StrokeSetup su = setupWith(20, 1);
  su.clip = Rect{0, 0, 60000, 40000};
  Stroke s(su);
  const Sample pts[] = {{100, 100}, {50000, 100}};
  s.addSamples(pts);
  // A 20 px disc at y = 100 stays inside tile row 1 (64..127); x 90..50010 spans tiles 1..781.
  EXPECT_EQ(s.buffer().tileCount(), 781u);
  EXPECT_EQ(s.buffer().bounds(), (Rect{64, 64, 782 * 64, 128}));
}

}  // namespace
}  // namespace tintwerk::paint

namespace tintwerk::paint {
namespace {

// The outline cursor: the tip's radius at full size; otherwise where a real dab's coverage is ½.
TEST(BrushOutline, NormalTipRadiusIsWhereCoverageIsHalf) {
  for (double h : {0.0, 0.3, 0.7, 1.0}) {
    EXPECT_DOUBLE_EQ(brushOutlineRadius(80, h, true), 40);
    const double r = brushOutlineRadius(80, h, false);
    EXPECT_NEAR(reference(40, h, r), 0.5, 1e-9) << h;
    // Painted: inside the outline at least ½, outside below.
    Stroke s(setupWith(80, h));
    s.stampDab(dabAt(200, 200.5, 40));
    const int inside = static_cast<int>(std::floor(200 + r - 0.5 - 0.25)), outside = static_cast<int>(std::ceil(200 + r - 0.5 + 0.25));
    EXPECT_GE(s.buffer().coverage(inside, 200), 0.5f) << h;
    EXPECT_LT(s.buffer().coverage(outside, 200), 0.5f) << h;
  }
}

}  // namespace
}  // namespace tintwerk::paint
