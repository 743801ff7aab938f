/*
 * Tests the mask-modify operations feather, expand, contract, border and smooth, along with a
 * squared distance transform. Each case builds a MaskBuffer, runs one operation against the fixed
 * canvas kModifyCanvas, and checks bytes at chosen points against hand-derived values or a
 * brute-force or formula reference. The bool argument on feather and contract decides whether the
 * canvas edge counts as a boundary to soften or shrink; smooth takes the same flag, passed as
 * false here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tintwerk/algo/distance.hpp"
#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

const Rect kModifyCanvas{0, 0, 200, 120};

// The exhaustive search costs w·h per pixel. If no pixel were set, best would stay kFarSquared, so
// the transform must return that exact value as well.
TEST(Distance, MatchesBruteForce) {
  std::mt19937 rng(7);
  const int w = 23, h = 17;
  std::vector<std::uint8_t> f(std::size_t(w * h));
  // About one pixel in 13 becomes a feature.
  for (auto& v : f) v = (rng() % 13) == 0;
  const std::vector<double> d = squaredDistance(f, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double best = kFarSquared;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          if (f[std::size_t(v * w + u)]) best = std::min(best, double((u - x) * (u - x) + (v - y) * (v - y)));
      EXPECT_EQ(d[std::size_t(y * w + x)], best) << x << "," << y;
    }
}

TEST(Feather, TinyRadiusLeavesTheMaskUnchanged) {
  const MaskBuffer m(Rect{10, 10, 20, 20}, 255);
  const MaskBuffer f = feather(m, 0.05, kModifyCanvas, false);
  EXPECT_EQ(f.rect, m.rect);
  EXPECT_EQ(f.data, m.data);
}

// Reference: the normalised Gaussian applied to one step edge along x.
double stepReference(double sigma, int dx) {
  // k = ceil(3σ) truncates the kernel, and dividing by sum renormalises the truncated weights.
  const int k = int(std::ceil(3 * sigma));
  double sum = 0, in = 0;
  for (int i = -k; i <= k; ++i) {
    const double g = std::exp(-double(i) * i / (2 * sigma * sigma));
    sum += g;
    if (dx + i < 0) in += g;  // selected for x < edge
  }
  return in / sum;
}

TEST(Feather, SpreadsAnEdgeOverThreeSigma) {
  // Selected for x < 100 across the full height: only the vertical edge blurs.
  for (double sigma : {2.0, 10.0}) {
    const MaskBuffer m(Rect{0, 0, 100, 120}, 255);
    const MaskBuffer f = feather(m, sigma, kModifyCanvas, false);
    const int k = featherReach(sigma);
    // Only the right edge spreads: the mask touches the canvas at x = 0 and covers the full
    // height, so only the rect's right side grows by k.
    EXPECT_EQ(f.rect, (Rect{0, 0, 100 + k, 120}));
    for (int dx = -k - 2; dx <= k + 2; ++dx) {
      const double want = stepReference(sigma, dx) * 255;
      // The wider tolerance for σ = 10 allows for a fast blur drifting further from the exact
      // Gaussian.
      EXPECT_NEAR(f.at(100 + dx, 60), want, sigma > 4 ? 2.0 : 0.6) << sigma << " " << dx;
    }
    // Radius 10: the spread reaches about 30 pixels on either side and no farther.
    EXPECT_EQ(f.at(100 + k, 60), 0);
    // At 100 − k − 1 the whole kernel lies inside the selection, so the value stays 255.
    EXPECT_EQ(f.at(100 - k - 1, 60), 255);
  }
}

TEST(Feather, CanvasEdgesStayUnlessAskedOtherwise) {
  const MaskBuffer all(kModifyCanvas, 255);
  // false treats the canvas edge as selected beyond, so a full-canvas mask stays 255 everywhere.
  const MaskBuffer kept = feather(all, 20, kModifyCanvas, false);
  for (auto v : kept.data) ASSERT_EQ(v, 255);
  const MaskBuffer soft = feather(all, 20, kModifyCanvas, true);
  EXPECT_LT(soft.at(0, 60), 140);
  EXPECT_GT(soft.at(0, 60), 115);  // half the kernel lies outside: about 0.5
  // x = 100 lies more than 3σ = 60 from both canvas edges, so it stays fully selected.
  EXPECT_EQ(soft.at(100, 60), 255);
}

TEST(Expand, SinglePixelByOne) {
  const MaskBuffer m(Rect{50, 50, 51, 51}, 255);
  const MaskBuffer e = expand(m, 1, kModifyCanvas);
  EXPECT_EQ(e.at(50, 50), 255);
  EXPECT_EQ(e.at(51, 50), 255);  // d = 1: clamp(2 - 1) = 1
  EXPECT_EQ(e.at(49, 51), 149);  // d = sqrt 2: 0.586 * 255 + 0.5 = 149.9, truncated
  EXPECT_EQ(e.at(52, 50), 0);    // d = 2
}

TEST(Expand, LargeRadiusUsesTheExactTransform) {
  const MaskBuffer m(Rect{50, 50, 51, 51}, 255);
  const MaskBuffer e = expand(m, 8, kModifyCanvas);
  EXPECT_EQ(e.at(58, 50), 255);   // d = 8
  EXPECT_EQ(e.at(59, 50), 0);     // d = 9
  EXPECT_EQ(e.at(56, 56), 131);   // d = 8.485: 0.515
  // The rect grows by radius + 1 on every side: 50 − 9 = 41 and 51 + 9 = 60.
  EXPECT_EQ(e.rect, (Rect{41, 41, 60, 60}));
}

TEST(Contract, KeepsTheCoreAndTheCanvasEdge) {
  const MaskBuffer sq(Rect{10, 10, 15, 15}, 255);
  for (int r : {1, 6}) {
    const MaskBuffer c = contract(sq, r, kModifyCanvas, false);
    for (int y = 10; y < 15; ++y)
      for (int x = 10; x < 15; ++x) {
        // d is 1 for an edge pixel (x = 10 gives 10 − 9). r = 1 keeps the inner 3×3 where d ≥ 2; r
        // = 6 clears the whole 5×5, since d is at most 3.
        const int d = std::min(std::min(x - 9, 15 - x), std::min(y - 9, 15 - y));
        EXPECT_EQ(c.at(x, y), d - r >= 1 ? 255 : 0) << r << " " << x << "," << y;
      }
  }
  const MaskBuffer all(kModifyCanvas, 255);
  const MaskBuffer kept = contract(all, 2, kModifyCanvas, false);
  // With false, the canvas edge counts as still selected beyond it, so the corner survives.
  EXPECT_EQ(kept.at(0, 0), 255);
  const MaskBuffer shrunk = contract(all, 2, kModifyCanvas, true);
  // With true, a contraction of 2 clears columns 0 and 1, and column 2 stays.
  EXPECT_EQ(shrunk.at(0, 50), 0);
  EXPECT_EQ(shrunk.at(1, 50), 0);
  EXPECT_EQ(shrunk.at(2, 50), 255);
}

TEST(Border, BandAroundTheEdgeOnly) {
  const MaskBuffer sq(Rect{40, 40, 80, 80}, 255);
  const MaskBuffer b = border(sq, 4, kModifyCanvas);
  EXPECT_EQ(b.at(60, 60), 0);   // deep inside
  EXPECT_EQ(b.at(20, 60), 0);   // far outside
  EXPECT_EQ(b.at(40, 60), 255);  // just inside the edge
  EXPECT_EQ(b.at(39, 60), 255);  // just outside
  // At x = 37 the value reaches 128, the rim of the 4-pixel band.
  EXPECT_EQ(b.at(37, 60), 128);  // e = 2.5: the rim
}

TEST(Smooth, RemovesSpecksAndFillsPinholes) {
  MaskBuffer m(Rect{0, 0, 40, 40});
  m.row(5)[5] = 255;  // a speck
  for (int y = 20; y < 30; ++y)
    for (int x = 20; x < 30; ++x) m.row(y)[x] = 255;
  m.row(25)[25] = 0;  // a pinhole
  // With radius 2, the isolated speck is removed, the pinhole is filled, and the square's interior
  // stays selected.
  const MaskBuffer s = smooth(m, 2, kModifyCanvas, false);
  EXPECT_EQ(s.at(5, 5), 0);
  EXPECT_EQ(s.at(25, 25), 255);
  EXPECT_EQ(s.at(22, 22), 255);
}

}  // namespace
}  // namespace tintwerk::algo
