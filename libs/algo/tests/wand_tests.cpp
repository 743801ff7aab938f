/*
 * Builds small RGBA8 images with image() and set(), describes a click with at(), and checks the
 * masks that magicWand and growSelection return. A mask's rect bounds what was selected (possibly
 * grown by one for anti-aliasing) and 255 marks a selected pixel. The cases pin the per-channel
 * tolerance edge, the rule that fully transparent pixels match whatever their colour, flood
 * filling against global matching, the anti-aliased border values, and growing from an existing
 * selection.
 */
#include <gtest/gtest.h>

#include <array>

#include "tintwerk/algo/selection.hpp"

namespace tintwerk::algo {
namespace {

Rgba8Image image(int w, int h, std::array<std::uint8_t, 4> fill) {
  Rgba8Image img;
  img.rect = Rect{0, 0, w, h};
  img.px.resize(std::size_t(w) * std::size_t(h) * 4);
  for (std::size_t i = 0; i < img.px.size(); ++i) img.px[i] = fill[i % 4];
  return img;
}
void set(Rgba8Image& img, int x, int y, std::array<std::uint8_t, 4> c) {
  // at() hands out a read-only pointer, so the helper casts constness away to write the four bytes
  // of the pixel in place.
  std::uint8_t* p = const_cast<std::uint8_t*>(img.at(x, y));
  for (int i = 0; i < 4; ++i) p[i] = c[std::size_t(i)];
}
WandOptions at(int x, int y, double tol, bool contiguous = true, bool aa = false) {
  WandOptions o;
  o.x = x;
  o.y = y;
  o.tolerance = tol;
  o.contiguous = contiguous;
  o.antiAlias = aa;
  return o;
}

TEST(Wand, ToleranceZeroSelectsExactlyTheFlatArea) {
  Rgba8Image img = image(10, 8, {200, 10, 10, 255});
  for (int y = 2; y < 5; ++y)
    for (int x = 3; x < 7; ++x) set(img, x, y, {20, 30, 40, 255});
  const MaskBuffer m = magicWand(img, at(4, 3, 0));
  EXPECT_EQ(m.rect, (Rect{3, 2, 7, 5}));
  for (auto v : m.data) EXPECT_EQ(v, 255);
}

TEST(Wand, ToleranceBoundaryPerChannel) {
  // Red steps of 32 and 33 from the seed; each case a separate image.
  struct Case {
    int delta;
    double tol;
    bool selected;
  };
  // The cases fix the boundary: a step of 32 passes at tolerance 32 and at 31.999 but not at
  // 31.99, a step of 33 fails at 32, and tolerance 0 rejects a one-step difference.
  const Case cases[] = {{32, 32, true}, {33, 32, false}, {32, 31.999, true}, {32, 31.99, false}, {1, 0, false}};
  for (const Case& c : cases) {
    Rgba8Image img = image(2, 1, {100, 50, 50, 255});
    set(img, 1, 0, {std::uint8_t(100 + c.delta), 50, 50, 255});
    const MaskBuffer m = magicWand(img, at(0, 0, c.tol));
    EXPECT_EQ(m.at(1, 0) == 255, c.selected) << c.delta << " " << c.tol;
  }
}

TEST(Wand, TransparentPixelsOfAnyColourMatch) {
  Rgba8Image img = image(3, 1, {255, 0, 0, 0});
  set(img, 1, 0, {0, 255, 7, 0});
  set(img, 2, 0, {0, 255, 7, 1});
  // Pixel 1 has alpha 0 like the seed and matches despite a different colour; pixel 2 has the same
  // colour but alpha 1, and tolerance 0 rejects it.
  const MaskBuffer m = magicWand(img, at(0, 0, 0));
  EXPECT_EQ(m.at(1, 0), 255);
  EXPECT_EQ(m.at(2, 0), 0);
}

TEST(Wand, ContiguousVersusGlobal) {
  Rgba8Image img = image(9, 3, {0, 0, 0, 255});
  // The white column at x = 4 splits the black area in two, so the contiguous fill stops at x = 4
  // and its rect is {0, 0, 4, 3}.
  for (int y = 0; y < 3; ++y) set(img, 4, y, {255, 255, 255, 255});  // a wall
  const MaskBuffer c = magicWand(img, at(0, 0, 10));
  EXPECT_EQ(c.rect, (Rect{0, 0, 4, 3}));
  // Global matching takes the black pixels right of the wall too, but still not the wall itself.
  const MaskBuffer g = magicWand(img, at(0, 0, 10, false));
  EXPECT_EQ(g.at(8, 2), 255);
  EXPECT_EQ(g.at(4, 1), 0);
  // A seed outside the image (x = 9 on a width of 9, or x = -1) yields an empty mask rather than
  // failing.
  EXPECT_TRUE(magicWand(img, at(9, 0, 10)).empty());
  EXPECT_TRUE(magicWand(img, at(-1, 0, 10)).empty());
}

TEST(Wand, FloodFollowsWindingCorridors) {
  // A serpentine corridor exercises the seeds above and below each span.
  Rgba8Image img = image(7, 7, {0, 0, 0, 255});
  const char* rows[] = {".......", "######.", ".......", ".######", ".......", "######.", "......."};
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      if (rows[y][x] == '#') set(img, x, y, {255, 255, 255, 255});
  // Seeding at the bottom-left corner, the fill must turn at each row's open end and come back
  // along the next row up, so every '.' is reached and no '#' is.
  const MaskBuffer m = magicWand(img, at(0, 6, 0));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(m.at(x, y), rows[y][x] == '.' ? 255 : 0) << x << "," << y;
}

TEST(Wand, AntiAliasedOnlyOnTheBorder) {
  // Left half matches (x < 5) on a 10 x 6 image.
  Rgba8Image img = image(10, 6, {0, 0, 0, 255});
  for (int y = 0; y < 6; ++y)
    for (int x = 5; x < 10; ++x) set(img, x, y, {255, 255, 255, 255});
  const MaskBuffer m = magicWand(img, at(0, 0, 0, true, true));
  // The matched area is x < 5, so the mask reaches one column further, to x = 5, while the image's
  // own edges bound it on the other sides.
  EXPECT_EQ(m.rect, (Rect{0, 0, 6, 6}));  // grown by one, clipped to the image
  // Top row: the neighbours above lie outside and take the pixel's own value.
  EXPECT_EQ(m.at(4, 0), 227);  // (1785 / 2295 * .5 + .5) * 255 = 226.7
  EXPECT_EQ(m.at(5, 0), 28);   // 510 / 18 = 28.3
  for (int y = 1; y < 5; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(m.at(x, y), 255);
    // Matched edge pixel: six of nine neighbours selected -> (1530/2295 * .5 + .5) * 255 = 212.5.
    EXPECT_EQ(m.at(4, y), 213);
    // First unmatched pixel: three of nine -> 42.5.
    EXPECT_EQ(m.at(5, y), 43);
    // At x = 6 no pixel of the 3x3 neighbourhood is selected, so the value stays 0.
    EXPECT_EQ(m.at(6, y), 0);
  }
}

TEST(Grow, AddsConnectedPixelsNearTheSelectedColours) {
  Rgba8Image img = image(8, 1, {10, 10, 10, 255});
  set(img, 3, 0, {200, 0, 0, 255});
  set(img, 6, 0, {15, 10, 10, 255});
  MaskBuffer sel(Rect{0, 0, 1, 1}, 255);
  // The seed colour is (10, 10, 10) with tolerance 5: pixel 6 (15, 10, 10) lies within it, while
  // the red pixel at x = 3 does not and blocks the contiguous growth.
  const MaskBuffer g = growSelection(img, sel, 5, true);
  EXPECT_EQ(g.at(2, 0), 255);
  EXPECT_EQ(g.at(3, 0), 0);
  EXPECT_EQ(g.at(4, 0), 0);  // beyond the red wall
  const MaskBuffer s = growSelection(img, sel, 5, false);
  EXPECT_EQ(s.at(4, 0), 255);
  EXPECT_EQ(s.at(6, 0), 255);
  EXPECT_EQ(s.at(3, 0), 0);
  // A selection whose only pixel has value 100 rather than 255 grows into an empty mask.
  EXPECT_TRUE(growSelection(img, MaskBuffer(Rect{0, 0, 1, 1}, 100), 5, true).empty());
}

}  // namespace
}  // namespace tintwerk::algo
