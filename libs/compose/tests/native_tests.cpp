/*
 * Checks the compositor's native CMYK and Lab paths against mixes worked out by hand. Each test
 * builds a float document with makeDoc, appends single-colour layers with flat and addLayer,
 * renders with renderNativeCmyk or renderNativeLab, and compares single pixels within a tolerance.
 * CMYK stacks that fail qualifiesForNativeCmyk are checked against the RGB composite converted to
 * inks. Lab results are decoded with labToDisplay and compared with renderRegion. Some tests
 * install an ink adjust hook or CMYK transforms through free functions and clear them with nullptr
 * before their assertions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/compose/native.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/raster/convert.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using doc::Layer;
using raster::Rect;

namespace {

// F32 sample depth stores layer values without rounding, which the 1e-5 tolerances below depend
// on.
Document makeDoc(raster::ColorMode mode, std::uint32_t w, std::uint32_t h) {
  Document d;
  d.size = {w, h};
  d.mode = mode;
  d.depth = raster::SampleType::F32;
  return d;
}

// A layer of the document's format holding `samples` (colour channels then alpha) over rect.
Layer flat(const Document& d, std::vector<float> samples, Rect rect) {
  Layer l;
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px;
  // The same samples are repeated once per pixel of rect, so samples must hold exactly as many
  // values as layerFormat(true) has channels, or writeRegion gets a buffer of the wrong length.
  for (std::int64_t i = 0; i < rect.area(); ++i) px.insert(px.end(), samples.begin(), samples.end());
  // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions returning
  // void; a failed write still returns the layer.
  EXPECT_TRUE(l.raster()->surface.writeRegion(rect, px).ok());
  return l;
}

// Inserting at the root path {} at index layers.size() puts each new layer above the earlier ones,
// and every test relies on this stacking order.
void addLayer(Document& d, Layer l) { doc::insertAt(d, {}, d.layers.size(), std::move(l)); }

// Reads as many floats as the surface format has channels, so the result includes alpha only when
// the format does.
std::vector<float> pixelOf(const raster::Surface& s, int x, int y) {
  std::vector<float> v(static_cast<std::size_t>(s.format().channels()));
  s.readPixel(x, y, v.data());
  return v;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-5f) {
  // The size is asserted first so the per-channel loop never reads past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

// The bottom layer covers only the left half with opaque inks; the top covers everything with
// alpha 0.5 at opacity 0.5, giving coverage a = 0.25, so at (1,1) each ink is 0.25·top +
// 0.75·bottom.
TEST(NativeCmyk, InksMixByCoverageOverAccumulatedAlpha) {
  Document d = makeDoc(raster::ColorMode::Cmyk, 8, 4);
  addLayer(d, flat(d, {0.2f, 0.4f, 0.6f, 0.1f, 1.f}, Rect{0, 0, 4, 4}));
  Layer top = flat(d, {0.8f, 0.f, 0.f, 0.5f, 0.5f}, Rect{0, 0, 8, 4});
  top.opacity = 0.5f;
  addLayer(d, std::move(top));
  auto s = renderNativeCmyk(d, d.canvas(), false);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->format().alpha);
  // Over opaque inks: a = 0.25, α = 1.
  expectNear(pixelOf(*s, 1, 1), {0.25f * 0.8f + 0.75f * 0.2f, 0.75f * 0.4f, 0.75f * 0.6f,
                                 0.25f * 0.5f + 0.75f * 0.1f, 1.f});
  // Over nothing: the inks are the layer's own, alpha a.
  expectNear(pixelOf(*s, 6, 1), {0.8f, 0.f, 0.f, 0.5f, 0.25f});
  // Flattened onto paper: inks scaled by alpha, no alpha channel.
  auto f = renderNativeCmyk(d, d.canvas(), true);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->format().alpha);
  // Flattened at (6,1): cyan 0.8 × 0.25 = 0.2 and black 0.5 × 0.25 = 0.125.
  expectNear(pixelOf(*f, 6, 1), {0.2f, 0.f, 0.f, 0.125f});
  // At (1,1) alpha is 1, so the flattened inks equal the mix: 0.2 + 0.15 = 0.35, 0.3, 0.45 and
  // 0.125 + 0.075 = 0.2.
  expectNear(pixelOf(*f, 1, 1), {0.35f, 0.3f, 0.45f, 0.2f});
}

// An invert adjustment over opaque inks (0.1, 0.2, 0.3, 0.4), masked at 1 on the first two pixels
// and 0.5 on the last two.
TEST(NativeCmyk, LayerMaskAndInvertApplyInInks) {
  Document d = makeDoc(raster::ColorMode::Cmyk, 4, 1);
  addLayer(d, flat(d, {0.1f, 0.2f, 0.3f, 0.4f, 1.f}, Rect{0, 0, 4, 1}));
  Layer inv;
  inv.content = doc::AdjustmentContent{"invert", doc::Json::object()};
  doc::LayerMask m;
  m.surface = raster::Surface(raster::PixelFormat::mask8());
  const std::vector<float> half = {1.f, 1.f, 0.5f, 0.5f};
  ASSERT_TRUE(m.surface.writeRegion(Rect{0, 0, 4, 1}, half).ok());
  inv.mask = std::move(m);
  addLayer(d, std::move(inv));
  auto s = renderNativeCmyk(d, d.canvas(), false);
  ASSERT_TRUE(s);
  // Under a full mask each ink becomes 1 − ink.
  expectNear(pixelOf(*s, 0, 0), {0.9f, 0.8f, 0.7f, 0.6f, 1.f}, 1e-2f);
  // Under a half mask each ink is 0.5·(1 − x) + 0.5·x = 0.5, whatever x was.
  expectNear(pixelOf(*s, 3, 0), {0.5f, 0.5f, 0.5f, 0.5f, 1.f}, 1e-2f);
}

TEST(NativeCmyk, StacksThatDoNotQualifyFallBackToRgb) {
  struct Case {
    const char* what;
    void (*change)(Document&);
  };
  // Each case breaks a stack that qualifies in one way, and each break must disqualify it.
  const Case cases[] = {
      {"multiply layer", [](Document& d) { d.layers.back().blend = color::BlendMode::Multiply; }},
      {"clipped layer", [](Document& d) { d.layers.back().clipped = true; }},
      {"excluded channel", [](Document& d) { d.layers.back().excluded_channels = 1; }},
      {"levels without an ink form",
       [](Document& d) {
         // Adds an adjustment layer of kind "levels" with empty parameters on top of the stack.
         Layer a;
         a.content = doc::AdjustmentContent{"levels", doc::Json::object()};
         addLayer(d, std::move(a));
       }},
      {"group at half opacity",
       [](Document& d) {
         // Moves the top layer into a new group at opacity 0.5, leaving the base layer outside the
         // group.
         Layer g;
         g.opacity = 0.5f;
         doc::GroupContent gc;
         gc.children.push_back(std::move(d.layers.back()));
         d.layers.pop_back();
         g.content = std::move(gc);
         addLayer(d, std::move(g));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts fresh: a base layer with no ink and a 2×2 ink patch at top-left, which
    // qualifies before the change.
    Document d = makeDoc(raster::ColorMode::Cmyk, 4, 4);
    addLayer(d, flat(d, {0.f, 0.f, 0.f, 0.f, 1.f}, Rect{0, 0, 4, 4}));
    addLayer(d, flat(d, {0.3f, 0.2f, 0.1f, 0.f, 1.f}, Rect{0, 0, 2, 2}));
    EXPECT_TRUE(qualifiesForNativeCmyk(d));
    c.change(d);
    EXPECT_FALSE(qualifiesForNativeCmyk(d));
    // Once disqualified, the native renderer returns nothing rather than a partial result.
    EXPECT_FALSE(renderNativeCmyk(d, d.canvas(), true));
    // The fallback is the RGB composite converted to inks.
    const raster::Surface s = renderCmyk(d, d.canvas(), true);
    // Rect{1,1,2,2} is the single pixel (1,1) inside the ink patch; its RGBA, converted to four
    // inks by fromRgb, must equal renderCmyk's flattened pixel.
    const CompositeBuffer b = renderRegion(d, Rect{1, 1, 2, 2});
    std::vector<float> want(4);
    raster::fromRgb(s.format(), b.rgba.data(), 1.f, want.data());
    expectNear(pixelOf(s, 1, 1), want);
  }
}

TEST(NativeCmyk, InkHookHandlesTheOtherKinds) {
  // The hook receives n pixels of five floats each, four inks then alpha, and returns false for
  // kinds it declines. Here it handles only threshold, setting each ink to 0 or 1 at 0.5 and
  // leaving alpha alone.
  setInkAdjustHook([](const doc::AdjustmentContent& a, float* px, std::size_t n, const AdjustContext&) {
    if (a.kind != "threshold") return false;
    for (std::size_t i = 0; i < n; ++i)
      for (int ch = 0; ch < 4; ++ch) px[i * 5 + ch] = px[i * 5 + ch] >= 0.5f ? 1.f : 0.f;
    return true;
  });
  Document d = makeDoc(raster::ColorMode::Cmyk, 2, 1);
  addLayer(d, flat(d, {0.2f, 0.7f, 0.5f, 0.1f, 1.f}, Rect{0, 0, 2, 1}));
  Layer t;
  t.content = doc::AdjustmentContent{"threshold", doc::Json::object()};
  addLayer(d, std::move(t));
  auto s = renderNativeCmyk(d, d.canvas(), false);
  // Cleared before the ASSERT, because a failing ASSERT returns from the test and would leave the
  // hook installed.
  setInkAdjustHook(nullptr);
  ASSERT_TRUE(s);
  // 0.2 → 0, 0.7 → 1, 0.5 → 1 because the comparison is >=, and 0.1 → 0.
  expectNear(pixelOf(*s, 0, 0), {0.f, 1.f, 1.f, 0.f, 1.f});
}

TEST(NativeLab, NormalMixMatchesTheDisplayCompositeAndOtherModesUseChannelValues) {
  Document d = makeDoc(raster::ColorMode::Lab, 300, 300);  // two bands
  // The fixed seed gives the same colours on every run.
  std::mt19937 rng(7);
  // Colours well inside the display gamut, so the display path loses nothing to clipping.
  std::uniform_real_distribution<float> l(0.3f, 0.8f), ab(0.45f, 0.55f);
  const std::vector<float> bottom = {l(rng), ab(rng), ab(rng), 1.f};
  const std::vector<float> top = {l(rng), ab(rng), ab(rng), 0.6f};
  addLayer(d, flat(d, bottom, Rect{0, 0, 300, 300}));
  // The top layer covers rows 200 to 300. Alpha 0.6 × opacity 0.5 gives a = 0.3 there, and rows
  // above show the bottom layer alone.
  Layer t = flat(d, top, Rect{0, 200, 300, 300});
  t.opacity = 0.5f;
  addLayer(d, std::move(t));
  CompositeBuffer lab = renderNativeLab(d, d.canvas());
  ASSERT_EQ(lab.rect, d.canvas());
  // Raw channel values mix linearly: a = 0.3.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(lab.pixel(5, 250)[ch], 0.3f * top[ch] + 0.7f * bottom[ch], 1e-5f);
    EXPECT_NEAR(lab.pixel(5, 100)[ch], bottom[ch], 1e-6f);
  }
  // Decoded, the Normal result equals the display composite's mix in L*a*b*.
  labToDisplay(lab);
  const CompositeBuffer rgb = renderRegion(d, d.canvas());
  for (int y : {100, 255, 299})
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(lab.pixel(7, y)[ch], rgb.pixel(7, y)[ch], 2e-4f);

  // Difference works on the channel values themselves.
  d.layers.back().blend = color::BlendMode::Difference;
  // At opacity 1, a = 0.6, so each channel is 0.6·|top − bottom| + 0.4·bottom.
  d.layers.back().opacity = 1.f;
  // Renders only one pixel, yet pixel() still takes canvas coordinates (0, 250).
  CompositeBuffer diff = renderNativeLab(d, Rect{0, 250, 1, 251});
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(diff.pixel(0, 250)[ch], 0.6f * std::fabs(top[ch] - bottom[ch]) + 0.4f * bottom[ch], 1e-5f);
}

TEST(NativeLab, TransparentPixelsStayAndOtherModesGiveNothing) {
  Document d = makeDoc(raster::ColorMode::Lab, 4, 4);
  addLayer(d, flat(d, {1.f, 128.f / 255.f, 128.f / 255.f, 1.f}, Rect{0, 0, 2, 2}));
  CompositeBuffer b = renderNativeLab(d, d.canvas());
  labToDisplay(b);
  for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(b.pixel(0, 0)[ch], 1.f, 1e-3f);  // L 100 is white
  // Outside the 2×2 layer every channel, alpha included, is exactly zero.
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(b.pixel(3, 3)[ch], 0.f);
  // A non-Lab document yields an empty buffer rather than a render.
  EXPECT_TRUE(renderNativeLab(makeDoc(raster::ColorMode::Rgb, 4, 4), Rect{0, 0, 4, 4}).rgba.empty());
}

}  // namespace

TEST(NativeCmyk, ThresholdJudgesTheInksAndPrintsBlackInkAlone) {
  // Threshold adjustments here go through the compositor's own ink routine instead of a test hook.
  setInkAdjustHook(adjust::compositorAdjustInks);
  // Colour-managed conversions that would judge every pixel light and print black as a
  // four-colour black: the threshold uses neither.
  raster::setCmykTransforms(
      [](const float*, float* rgb, std::size_t n) { std::fill(rgb, rgb + 3 * n, 1.f); },
      [](const float*, float* cmyk, std::size_t n) {
        // Every RGB input converts to the same four-ink black.
        for (std::size_t i = 0; i < n; ++i) std::copy_n(std::array<float, 4>{0.7f, 0.6f, 0.6f, 1.f}.data(), 4, cmyk + 4 * i);
      });
  Document d = makeDoc(raster::ColorMode::Cmyk, 2, 1);
  // Pixel 0 holds black ink 0.6 only, and pixel 1 holds cyan 0.3 only.
  addLayer(d, flat(d, {0.f, 0.f, 0.f, 0.6f, 1.f}, Rect{0, 0, 1, 1}));  // 40 % light: below the level
  addLayer(d, flat(d, {0.3f, 0.f, 0.f, 0.f, 1.f}, Rect{1, 0, 2, 1}));  // light cyan: above it
  Layer t;
  t.content = doc::AdjustmentContent{"threshold", doc::Json::object()};
  addLayer(d, std::move(t));
  auto s = renderNativeCmyk(d, d.canvas(), false);
  // Reset before the ASSERT for the same reason the hook is cleared before it in the earlier test.
  raster::setCmykTransforms(nullptr, nullptr);
  ASSERT_TRUE(s);
  // Pixel 0 becomes black ink alone rather than the transform's (0.7, 0.6, 0.6, 1), and pixel 1
  // gets no ink although the transform called it light, so neither transform decided the result.
  expectNear(pixelOf(*s, 0, 0), {0.f, 0.f, 0.f, 1.f, 1.f});
  expectNear(pixelOf(*s, 1, 0), {0.f, 0.f, 0.f, 0.f, 1.f});
}
