/*
 * Tests the selection library: per-mode 256×256 lookup tables that combine mask bytes, mode names,
 * tiled surfaces produced by combining masks, and reading, inverting, coverage and luminosity of
 * masks. Most tests build a MaskBuffer, turn it into a Surface with toSurface, run one operation,
 * and read the result back as bytes with readMask or as a rectangle with maskBounds. combine
 * returns an optional, and an empty result stands for no selection at all. Tile sharing is checked
 * by identity, so a fully selected tile must be the one object returned by fullTile.
 */
#include <gtest/gtest.h>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

TEST(CombineTable, FollowsTheRulePerMode) {
  struct Case {
    CombineMode m;
    int a, b, expect;
  };
  // add max, subtract a(1-b), intersect min, replace b; bytes are v*255 + 0.5 truncated.
  const Case cases[] = {
      {CombineMode::Replace, 200, 10, 10},   {CombineMode::Add, 200, 10, 200},
      {CombineMode::Add, 10, 200, 200},      {CombineMode::Intersect, 200, 10, 10},
      {CombineMode::Subtract, 255, 255, 0},  {CombineMode::Subtract, 255, 0, 255},
      // b = 127/255 just under a half: 255 * 128/255 = 128.
      {CombineMode::Subtract, 255, 127, 128}, {CombineMode::Subtract, 255, 128, 127},
      // 102/255 * (1 - 51/255) = 0.32 -> 81.6 + 0.5 -> 82.
      {CombineMode::Subtract, 102, 51, 82},   {CombineMode::Subtract, 0, 0, 0},
  };
  // The table is indexed as a·256 + b, one 256-entry row per first operand.
  for (const Case& c : cases)
    EXPECT_EQ(combineTable(c.m)[std::size_t(c.a) * 256 + std::size_t(c.b)], c.expect)
        << combineModeName(c.m) << " " << c.a << " " << c.b;
}

TEST(CombineMode, NamesRoundTrip) {
  for (CombineMode m : {CombineMode::Replace, CombineMode::Add, CombineMode::Subtract, CombineMode::Intersect})
    EXPECT_EQ(combineModeFromName(combineModeName(m)), m);
  // An unknown name yields an empty optional.
  EXPECT_FALSE(combineModeFromName("xor"));
}

TEST(Combine, DropsEmptyTilesAndSharesFullOnes) {
  // A 512×256 full mask spans two 256-wide tiles, and each must be the shared fullTile object
  // itself, not a copy with equal pixels.
  const Surface a = toSurface(MaskBuffer(Rect{0, 0, 512, 256}, 255));
  ASSERT_EQ(a.tileCount(), 2u);
  for (const auto& t : a.tiles()) EXPECT_EQ(t.second.identity(), fullTile().identity());
  // b covers x 256..300 in rows 0..10, entirely inside the second tile.
  const Surface b = toSurface(MaskBuffer(Rect{256, 0, 300, 10}, 255));
  // Intersect keeps only the overlap, in the second tile.
  auto r = combine(a, b, CombineMode::Intersect);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tileCount(), 1u);
  EXPECT_EQ(maskBounds(*r), (Rect{256, 0, 300, 10}));
  // Subtracting everything leaves no selection at all.
  EXPECT_FALSE(combine(a, a, CombineMode::Subtract));
  // Disjoint intersect: nothing.
  EXPECT_FALSE(combine(toSurface(MaskBuffer(Rect{0, 0, 4, 4}, 255)), toSurface(MaskBuffer(Rect{600, 600, 604, 604}, 255)),
                       CombineMode::Intersect));
  // Add of a partial tile over a full one stays the shared full tile.
  auto u = combine(a, b, CombineMode::Add);
  ASSERT_TRUE(u);
  for (const auto& t : u->tiles()) EXPECT_EQ(t.second.identity(), fullTile().identity());
  // Replace with nothing: no selection.
  EXPECT_FALSE(combine(a, std::nullopt, CombineMode::Replace));
  // With no second operand, Replace gives no selection, while Add returns a unchanged.
  auto keep = combine(a, std::nullopt, CombineMode::Add);
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep->samePixels(a));
}

TEST(Combine, HalfSelectedSubtractedFromFull) {
  const Surface a = toSurface(MaskBuffer(Rect{0, 0, 3, 1}, 255));
  MaskBuffer half(Rect{1, 0, 2, 1}, toByte(0.5));
  auto r = combine(a, toSurface(half), CombineMode::Subtract);
  ASSERT_TRUE(r);
  // The read covers the whole row, so the untouched pixels at x = 0 and x = 2 must stay 255.
  const MaskBuffer got = readMask(*r, Rect{0, 0, 3, 1});
  EXPECT_EQ(got.data, (std::vector<std::uint8_t>{255, 127, 255}));  // 128 read as 0.502 -> 0.498
}

TEST(Mask, InvertBoundsAndRoundTrip) {
  MaskBuffer m(Rect{2, 3, 6, 5});
  // The rect starts at (2, 3): pixel (2, 3) gets 0, (3, 3) gets 100 and (5, 4) gets 255. Column 2
  // holds only zeros, so the bounds start at x = 3.
  m.row(3)[0] = 0;
  m.row(3)[1] = 100;
  m.row(4)[3] = 255;
  const Surface s = toSurface(m);
  EXPECT_EQ(maskBounds(s), (Rect{3, 3, 6, 5}));
  EXPECT_EQ(readMask(s, m.rect).data, m.data);
  const Rect canvas{0, 0, 10, 10};
  const Surface inv = invertMask(s, canvas);
  // The read rect extends one pixel past the canvas on each side.
  const MaskBuffer iv = readMask(inv, Rect{-1, 0, 11, 10});
  // 255 − 100 = 155.
  EXPECT_EQ(iv.at(3, 3), 155);
  EXPECT_EQ(iv.at(5, 4), 0);
  EXPECT_EQ(iv.at(0, 0), 255);
  EXPECT_EQ(iv.at(-1, 0), 0);   // outside the canvas stays unselected
  EXPECT_EQ(iv.at(10, 5), 0);
  EXPECT_TRUE(maskIsEmpty(emptyMask()));
  EXPECT_TRUE(maskBounds(emptyMask()).empty());
}

TEST(Mask, CoverageIsOneWithoutSelection) {
  doc::Document d;
  d.size = {8, 8};
  const Rect r{0, 0, 4, 2};
  // With no selection, every coverage value is 1.
  for (float v : selectionCoverage(d, r)) EXPECT_EQ(v, 1.f);
  MaskBuffer m(Rect{1, 0, 2, 1}, 51);
  d.selection = toSurface(m);
  const std::vector<float> c = selectionCoverage(d, r);
  // 51/255 = 0.2; coverage is indexed y·4 + x over r, so c[5] is (1, 1), outside the one-row mask.
  EXPECT_FLOAT_EQ(c[1], 0.2f);
  EXPECT_EQ(c[0], 0.f);
  EXPECT_EQ(c[5], 0.f);
}

TEST(Mask, LuminosityWeightsAndAlpha) {
  const std::vector<float> px = {1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0.6f};
  // Three RGBA pixels: opaque red, opaque green, and white at alpha 0.6; each byte is the weighted
  // luminance times alpha, e.g. 0.299·255 = 76.2 → 76.
  const MaskBuffer m = luminosity(px, Rect{0, 0, 3, 1});
  EXPECT_EQ(m.data, (std::vector<std::uint8_t>{76, 150, 153}));  // .299, .587, 1 * .6
}

}  // namespace
}  // namespace tintwerk::algo
