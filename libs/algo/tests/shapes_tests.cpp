#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

const Rect kCanvas{0, 0, 64, 64};

TEST(Shapes, RectangleIsClippedToTheCanvas) {
  const MaskBuffer b = rasterRect(Rect{-5, 60, 3, 70}, kCanvas);
  EXPECT_EQ(b.rect, (Rect{0, 60, 3, 64}));
  for (auto v : b.data) EXPECT_EQ(v, 255);
  EXPECT_TRUE(rasterRect(Rect{10, 10, 10, 20}, kCanvas).empty());
}

TEST(Shapes, OnePixelEllipseCountsSubSamples) {
  // Sub-samples at offsets +-0.375 and +-0.125 from the centre, radius 0.5: the four corner
  // samples ((0.75)^2 * 2 > 1) fall outside, 12 of 16 inside: 12/16 * 255 + 0.5 -> 191.
  MaskBuffer aa = rasterEllipse(Rect{3, 4, 4, 5}, true, kCanvas);
  ASSERT_EQ(aa.rect, (Rect{3, 4, 4, 5}));
  EXPECT_EQ(aa.data[0], 191);
  EXPECT_EQ(rasterEllipse(Rect{3, 4, 4, 5}, false, kCanvas).data[0], 255);
}

TEST(Shapes, EllipseIsSymmetricWithSeventeenLevels) {
  const MaskBuffer e = rasterEllipse(Rect{0, 0, 21, 13}, true, kCanvas);
  for (std::int32_t y = 0; y < 13; ++y)
    for (std::int32_t x = 0; x < 21; ++x) {
      const int v = e.at(x, y);
      EXPECT_EQ(v, e.at(20 - x, y));
      EXPECT_EQ(v, e.at(x, 12 - y));
      bool level = false;
      for (int k = 0; k <= 16; ++k) level |= v == toByte(k / 16.0);
      EXPECT_TRUE(level) << v;
    }
  EXPECT_EQ(e.at(10, 6), 255);
  EXPECT_EQ(e.at(0, 0), 0);
}

TEST(Shapes, PolygonHardAndAntiAliased) {
  // Square with edges on pixel centres: hard selects pixels whose centre is inside [1.5, 4.5).
  const std::vector<PointF> sq = {{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}};
  const MaskBuffer hard = rasterPolygon(sq, false, kCanvas);
  EXPECT_EQ(hard.rect, (Rect{0, 0, 6, 6}));  // box rounded outward plus one
  int count = 0;
  for (auto v : hard.data) count += v == 255;
  EXPECT_EQ(count, 9);
  EXPECT_EQ(hard.at(2, 2), 255);
  EXPECT_EQ(hard.at(4, 4), 0);
  // Anti-aliased: edge pixels half covered, corners a quarter.
  const MaskBuffer aa = rasterPolygon(sq, true, kCanvas);
  EXPECT_EQ(aa.at(2, 2), 255);
  EXPECT_EQ(aa.at(1, 2), 128);
  EXPECT_EQ(aa.at(4, 3), 128);
  EXPECT_EQ(aa.at(1, 1), 64);
  EXPECT_EQ(aa.at(0, 0), 0);
}

TEST(Shapes, PolygonEvenOddLeavesTheOverlapOut) {
  // Two overlapping squares traced as one outline: the doubly covered middle is outside.
  const std::vector<PointF> pts = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 0}, {30, 0}, {30, 5}, {0, 5}};
  const MaskBuffer m = rasterPolygon(pts, false, kCanvas);
  EXPECT_EQ(m.at(5, 2), 255);
  EXPECT_EQ(m.at(15, 2), 0);
  EXPECT_EQ(m.at(25, 2), 255);
  EXPECT_EQ(m.at(15, 7), 255);
}

TEST(Shapes, PolygonRefusesTooFewOrHostilePoints) {
  EXPECT_TRUE(rasterPolygon({{0, 0}, {5, 5}}, true, kCanvas).empty());
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(rasterPolygon({{0, 0}, {inf, 5}, {3, 9}}, true, kCanvas).empty());
  const MaskBuffer big = rasterPolygon({{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}}, true, kCanvas);
  EXPECT_EQ(big.rect, kCanvas);
}

}  // namespace
}  // namespace tintwerk::algo
