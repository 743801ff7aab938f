/*
 * Tests the colour adjustments and the lookup-file reader. Each Adjustment is wrapped in a
 * Prepared object for a Settings triple of colour mode, sample depth and gamma, then applied in
 * place to interleaved RGBA floats. The checks cover depth-specific rounding, identity detection,
 * 3D table interpolation and size limits, the JSON round trip through toContent/fromContent, and
 * adjustment layers inside a rendered composite. The second group feeds .cube, .3dl and .look text
 * to readLookupFile, checks its exact refusal messages, and checks how command parameters and
 * stored records rebuild a ColorLookup table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using namespace tintwerk::compose::adjust;
using raster::SampleType;

namespace {

// Pushes one pixel through a fresh Prepared. The array is taken by value and returned changed, so
// each call starts from the caller's unchanged input. Gamma 2.2 is the value the exposure
// expectations below are derived from.
std::array<float, 4> run(const Adjustment& a, std::array<float, 4> px, SampleType depth = SampleType::U8,
                         raster::ColorMode mode = raster::ColorMode::Rgb) {
  Prepared p(a, Settings{mode, depth, 2.2f});
  p.apply(px.data(), 1);
  return px;
}

// Sends an opaque neutral pixel with alpha 1 and reads back only red. Full alpha matters because
// pixels with alpha 0 are skipped by apply.
float grey(const Adjustment& a, float v, SampleType depth = SampleType::U8) { return run(a, {v, v, v, 1}, depth)[0]; }

TEST(Adjust, ThresholdRulesPerDepth) {
  struct Case {
    SampleType depth;
    float level, in;
    float want;
  } cases[] = {
      // 8-bit: 30·128 + 59·128 + 11·128 = 12800 > 12750 -> white; 12700 is not.
      {SampleType::U8, 128, 128 / 255.f, 1},
      {SampleType::U8, 128, 127 / 255.f, 0},
      // 16-bit: T16 = round(128·32768/255) = 16448; the channel must reach it.
      {SampleType::U16, 128, 16448 / 32768.f, 1},
      {SampleType::U16, 128, 16447 / 32768.f, 0},
      // 32-bit: luminance·255 >= 128.
      {SampleType::F32, 128, 128 / 255.f, 1},
      {SampleType::F32, 128, 127.9f / 255.f, 0},
  };
  // Each pair of cases sits on either side of the cut for one depth, so an off-by-one in any
  // depth's rule flips exactly one expectation.
  for (const auto& c : cases) {
    Threshold t;
    // Threshold::level is in the 0..1 range, so the 0..255 level from the table is divided down.
    t.level = c.level / 255.f;
    // Threshold output is exactly 0 or 1, so an exact comparison is used rather than a tolerance.
    EXPECT_EQ(grey(t, c.in, c.depth), c.want) << "depth " << int(c.depth) << " in " << c.in;
  }
}

TEST(Adjust, PosterizeTwoLevelsSplitsAtHalf) {
  Posterize p;
  p.levels = 2;
  // With two levels, values just under and just over one half land on the two extremes, 0 and 1.
  EXPECT_EQ(grey(p, 0.49f), 0.f);
  EXPECT_EQ(grey(p, 0.51f), 1.f);
  // Four levels on 8 bits: 100/255 -> q = floor(100·4/256) = 1 -> floor(255/3)/255.
  p.levels = 4;
  EXPECT_FLOAT_EQ(grey(p, 100 / 255.f), 85 / 255.f);
  // 16-bit rule: 0.3 -> round(9830.4)=9830, q = floor(9830·4/32768) = 1,
  // floor((floor(32768/3)·255 + 16384)/32768) = 85.
  EXPECT_FLOAT_EQ(grey(p, 0.3f, SampleType::U16), 85 / 255.f);
}

TEST(Adjust, ExposureDoublesLinearLight) {
  Exposure e;
  e.exposure = 1;
  // 8-bit: linearise with 2.2, double, re-encode: 0.25 · 2^(1/2.2).
  EXPECT_NEAR(grey(e, 0.25f), 0.25f * std::pow(2.f, 1 / 2.2f), 1e-5);
  // 32-bit: the stored value doubles and is not clamped.
  EXPECT_FLOAT_EQ(grey(e, 0.25f, SampleType::F32), 0.5f);
  // 0.75 doubling to 1.5 proves float depth keeps values above 1.
  EXPECT_FLOAT_EQ(grey(e, 0.75f, SampleType::F32), 1.5f);
  // 8-bit clamps.
  EXPECT_FLOAT_EQ(grey(e, 0.95f), 1.f);
}

TEST(Adjust, IdentityAdjustmentsAreSkipped) {
  Curves straight;  // (0,0)-(1,1), pencil off
  // Straight curves are reported as identity at all three depths, so the skip cannot depend on
  // 8-bit table rounding.
  EXPECT_TRUE(Prepared(straight, {}).identity());
  EXPECT_TRUE(Prepared(straight, {raster::ColorMode::Rgb, SampleType::U16, 2.2f}).identity());
  EXPECT_TRUE(Prepared(straight, {raster::ColorMode::Rgb, SampleType::F32, 2.2f}).identity());
  Curves bent;
  bent.master = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  EXPECT_FALSE(Prepared(bent, {}).identity());
  // The default value of each of these kinds changes nothing. defaultFor returns something that
  // must be dereferenced, and each key used here is expected to be known.
  EXPECT_TRUE(Prepared(*defaultFor("levels"), {}).identity());
  EXPECT_TRUE(Prepared(*defaultFor("hueSaturation"), {}).identity());
  EXPECT_TRUE(Prepared(*defaultFor("brightnessContrast"), {}).identity());
  EXPECT_TRUE(Prepared(*defaultFor("channelMixer"), {}).identity());
  // An unsupported kind with an empty payload also counts as identity, which matches the composite
  // test below where such a layer leaves pixels as they are.
  EXPECT_TRUE(Prepared(Unsupported{"abcd", {}}, {}).identity());
  EXPECT_FALSE(Prepared(Invert{}, {}).identity());
}

// A full 33-point table needs 3·33³ = 107811 floats. One fewer must make the lookup leave the
// pixel exactly as it was, not read past the end.
TEST(Adjust, ColorLookupShortTableLeavesPixels) {
  ColorLookup l;
  l.size = 33;
  l.lut.assign(3 * 33 * 33 * 33 - 1, 0.f);
  EXPECT_EQ(run(l, {0.2f, 0.4f, 0.6f, 1}), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
}

TEST(Adjust, ColorLookupGridBeyondTheCapLeavesPixels) {
  // 4194304³ wraps to 0 in 64 bits, so a size check alone took an empty table for a full one.
  for (int size : {4194304, 2097152, 257}) {
    ColorLookup l;
    l.size = size;
    EXPECT_EQ(run(l, {0.2f, 0.4f, 0.6f, 1}), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1})) << size;
  }
}

TEST(Adjust, ColorLookupInterpolatesAnInvertingCube) {
  // A 2-point cube holding 1 - input: both interpolations are exact for a linear map.
  ColorLookup l;
  l.size = 2;
  // Table layout is three floats per grid point, with red varying fastest, then green, then blue.
  // This is the same order the .cube data built at the end uses.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) l.lut.insert(l.lut.end(), {1.f - r, 1.f - g, 1.f - b});
  for (bool tet : {false, true}) {
    l.tetrahedral = tet;
    // Float depth keeps the result free of 8-bit quantisation, so 1 − input can be checked to 1e-6
    // on each channel.
    auto o = run(l, {0.2f, 0.7f, 0.45f, 1}, SampleType::F32);
    EXPECT_NEAR(o[0], 0.8f, 1e-6);
    EXPECT_NEAR(o[1], 0.3f, 1e-6);
    EXPECT_NEAR(o[2], 0.55f, 1e-6);
  }
}

TEST(Adjust, OnlyCoveredPixelsChangeAndAlphaStays) {
  // The first pixel is half transparent and is still inverted in full, with its alpha kept. The
  // second has alpha 0 and must stay untouched.
  std::array<float, 8> px{0.2f, 0.3f, 0.4f, 0.5f, 0.2f, 0.3f, 0.4f, 0.f};
  Prepared(Invert{}, {}).apply(px.data(), 2);
  EXPECT_FLOAT_EQ(px[0], 0.8f);
  EXPECT_FLOAT_EQ(px[3], 0.5f);
  EXPECT_FLOAT_EQ(px[4], 0.2f);  // transparent pixel untouched
}

TEST(Adjust, LevelsTableQuantisesAndInterpolates) {
  Levels l = std::get<Levels>(*defaultFor("levels"));
  // The five values are input black, input white, gamma, output black, output white. Inputs of 0.1
  // and 0.9 fall outside 0.2..0.8 and clip to 0 and 1. Mid grey maps to t = (0.5 − 0.2)/0.6 = 0.5.
  l.master = {0.2f, 0.8f, 1.f, 0.f, 1.f};
  // Mid grey stays mid grey (t = 0.5), quantised to 8-bit levels.
  EXPECT_NEAR(grey(l, 0.5f), 0.5f, 0.5f / 255.f);
  EXPECT_FLOAT_EQ(grey(l, 0.1f), 0.f);
  EXPECT_FLOAT_EQ(grey(l, 0.9f), 1.f);
  // Gamma 2 at t = 0.25 gives 0.5.
  l.master = {0.f, 1.f, 2.f, 0.f, 1.f};
  EXPECT_NEAR(grey(l, 0.25f, SampleType::F32), 0.5f, 1e-6);
  // levelsValue is the same mapping without any table: gamma 2 maps t to t^(1/2).
  EXPECT_NEAR(levelsValue({0, 1, 2, 0, 1}, 0.25f), 0.5f, 1e-6);
  // Per-channel then master.
  l.master = {0.f, 1.f, 1.f, 0.f, 0.5f};
  // The red-only levels halve the input white to 0.5. The master then caps its output at 0.5, so
  // the two stages multiply.
  l.per_channel[0] = {0.f, 0.5f, 1.f, 0.f, 1.f};
  auto o = run(l, {0.25f, 0.25f, 0.25f, 1}, SampleType::F32);
  EXPECT_NEAR(o[0], 0.25f, 1e-6);   // 0.25 -> 0.5 -> 0.25
  EXPECT_NEAR(o[1], 0.125f, 1e-6);  // master only
}

TEST(Adjust, CurvesPassThroughTheirPoints) {
  const CurvePoints pts{{0, 0}, {0.3f, 0.5f}, {0.7f, 0.6f}, {1, 1}};
  // Both the smooth curve (pencil off) and the straight-segment curve (pencil on) must hit every
  // control point exactly.
  for (bool pencil : {false, true}) {
    for (const auto& [x, y] : pts) EXPECT_NEAR(curveValue(pts, pencil, x), y, 1e-6);
  }
  // Straight segments between points with pencil on.
  EXPECT_NEAR(curveValue(pts, true, 0.5f), 0.55f, 1e-6);
  // Flat outside the points.
  const CurvePoints inner{{0.2f, 0.3f}, {0.8f, 0.9f}};
  // Outside the first and last control points the curve holds the end point's y value rather than
  // extrapolating.
  EXPECT_FLOAT_EQ(curveValue(inner, false, 0.1f), 0.3f);
  EXPECT_FLOAT_EQ(curveValue(inner, false, 0.95f), 0.9f);
}

TEST(Adjust, BrightnessContrastCurve) {
  // Brightness 0 and contrast 0 is the identity table.
  auto id = brightnessContrastTable(0, 0);
  // The table has 4096 entries, indices 0..4095. An identity table holds i/4095 at index i. A
  // stride of 91 samples 46 of them.
  for (int i = 0; i < 4096; i += 91) EXPECT_NEAR(id[std::size_t(i)], i / 4095.f, 1e-6);
  // Positive brightness lifts mid grey; the negative table is its inverse.
  auto up = brightnessContrastTable(60, 0), down = brightnessContrastTable(-60, 0);
  EXPECT_GT(lookup(up.data(), 0.5f), 0.55f);
  // The 2e-3 tolerance allows for two successive table lookups.
  for (float x : {0.1f, 0.3f, 0.5f, 0.8f}) EXPECT_NEAR(lookup(down.data(), lookup(up.data(), x)), x, 2e-3);
  // Below k the curve is x·s with s = 1.375^(|b|/50).
  EXPECT_NEAR(lookup(up.data(), 0.2f), 0.2f * std::pow(1.375f, 60.f / 50.f), 1e-3);
  // Contrast keeps 0, 0.5 and 1 and steepens the middle.
  auto c = brightnessContrastTable(0, 50);
  EXPECT_NEAR(lookup(c.data(), 0.5f), 0.5f, 1e-3);
  EXPECT_NEAR(c[0], 0.f, 1e-6);
  EXPECT_NEAR(c[4095], 1.f, 1e-6);
  EXPECT_LT(lookup(c.data(), 0.25f), 0.25f);
  EXPECT_GT(lookup(c.data(), 0.75f), 0.75f);
}

TEST(Adjust, LegacyBrightnessContrast) {
  // The fields are brightness, contrast and the legacy flag. The legacy form is a straight line
  // rather than a table curve.
  BrightnessContrast b{20, 50, true};
  // scale = 1/(1 - 0.5) = 2, pre = 20/255: 128/255 + (x + 20/255 - 128/255)·2.
  const float x = 100 / 255.f;
  // At float depth the pivot is 127/255, while at 8 bits it is 128/255. The two expectations
  // differ only in that constant.
  EXPECT_NEAR(grey(b, x, SampleType::F32), 127 / 255.f + (x + 20 / 255.f - 127 / 255.f) * 2, 1e-6);
  EXPECT_NEAR(grey(b, x), 128 / 255.f + (x + 20 / 255.f - 128 / 255.f) * 2, 1e-6);
  // With negative contrast the brightness is added after scaling around the pivot rather than
  // before.
  b.contrast = -50;  // scale 0.5, post = 20/255
  EXPECT_NEAR(grey(b, x), 20 / 255.f + 128 / 255.f + (x - 128 / 255.f) * 0.5f, 1e-6);
}

TEST(Adjust, HueSaturation) {
  HueSaturation h = std::get<HueSaturation>(*defaultFor("hueSaturation"));
  h.hue = 120;
  // A hue shift of 120 degrees turns pure red into pure green.
  auto o = run(h, {1, 0, 0, 1});
  EXPECT_NEAR(o[0], 0, 1e-5);
  EXPECT_NEAR(o[1], 1, 1e-5);
  h.hue = 0;
  h.saturation = -100;  // HSL saturation 0 keeps HSL lightness 0.5
  o = run(h, {1, 0, 0, 1});
  EXPECT_NEAR(o[0], 0.5f, 1e-5);
  EXPECT_NEAR(o[2], 0.5f, 1e-5);
  // A reds-only shift leaves a blue pixel alone.
  h.saturation = 0;
  // ranges[0] covers reds, so a 60-degree shift moves red to yellow (green rises to 1) but leaves
  // the blue pixel untouched.
  h.ranges[0].hue = 60;
  o = run(h, {0, 0, 1, 1});
  EXPECT_NEAR(o[2], 1, 1e-5);
  o = run(h, {1, 0, 0, 1});
  EXPECT_NEAR(o[1], 1, 1e-5);  // red moved to yellow
  // Colorize: hue 240, saturation 50 -> t = 0.5; white-on-grey lightness kept.
  HueSaturation c = std::get<HueSaturation>(*defaultFor("hueSaturation"));
  c.colorize = true;
  c.hue = 240;
  c.saturation = 50;
  // Grey 0.5 keeps lightness 0.5. At saturation 0.5 the channels spread to 0.5 ± 0.25, and hue 240
  // puts the high value on blue and the low value on red.
  o = run(c, {0.5f, 0.5f, 0.5f, 1});
  EXPECT_NEAR(o[0], 0.25f, 1e-5);
  EXPECT_NEAR(o[2], 0.75f, 1e-5);
}

// How the master and overlapping range settings combine, as 8-bit files flatten them.
TEST(Adjust, HueSaturationRangesCombineAsChromaFactors) {
  struct Range {
    // The index selects one of the per-hue ranges. The bounds are four hue angles in degrees, and
    // where a lower one exceeds the upper one the range wraps through 0.
    std::size_t index;
    std::array<float, 4> bounds;
    float saturation, lightness;
  };
  struct Case {
    const char* what;
    float masterSaturation;
    std::vector<Range> ranges;
    std::array<float, 4> in;
    std::array<float, 3> want;
  };
  // Chroma factors: -97 % -> 1 - 248/256; +93 % -> floor(65280 / (255 - 236)) / 256 = 3435/256;
  // +50 % -> floor(65280 / (255 - 127)) / 256 = 510/256. A pure colour has HSL saturation 1 at
  // lightness 0.5, so its channels end at 0.5 -+ factor/2.
  const float lowered = 8.f / 256.f * 3435.f / 256.f;
  // Second case: the two −100 ranges together take chroma no lower than factor 0. The +50 range
  // then adds its excess, 510/256 − 1 = 254/256, so red ends at 0.5 + 254/512. Third case: +50
  // lightness lifts blue's lightness from 0.5 to 0.75 first, then master −100 flattens the pixel
  // to grey 0.75.
  const Case cases[] = {
      {"a raised range multiplies a lowered master (adding the settings would leave 0.96)", -97,
       {{4, {195, 225, 255, 285}, 93, 0}},
       {0, 0, 1, 1},
       {0.5f - lowered / 2, 0.5f - lowered / 2, 0.5f + lowered / 2}},
      {"lowering ranges take away at most all chroma, raising ones add on top", 0,
       {{0, {300, 330, 30, 60}, -100, 0}, {1, {330, 345, 15, 30}, -100, 0}, {2, {330, 345, 15, 30}, 50, 0}},
       {1, 0, 0, 1},
       {0.5f + 254.f / 512.f, 0.5f - 254.f / 512.f, 0.5f - 254.f / 512.f}},
      {"range lightness moves the channels before the chroma goes", -100,
       {{4, {195, 225, 255, 285}, 0, 50}},
       {0, 0, 1, 1},
       {0.75f, 0.75f, 0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HueSaturation h = std::get<HueSaturation>(*defaultFor("hueSaturation"));
    h.saturation = c.masterSaturation;
    for (const Range& r : c.ranges) {
      // Ranges not listed in a case keep their default settings from defaultFor.
      h.ranges[r.index].bounds = r.bounds;
      h.ranges[r.index].saturation = r.saturation;
      h.ranges[r.index].lightness = r.lightness;
    }
    const auto o = run(h, c.in);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(o[ch], c.want[ch], 1e-5) << "channel " << ch;
  }
}

TEST(Adjust, BlackWhiteWeights) {
  // Each default weight is used as a fraction, so 40 becomes 0.4. Output is neutral, so any
  // channel can be read.
  BlackWhite bw;  // reds 40: pure red -> 0.4; blue 20 -> 0.2
  EXPECT_NEAR(run(bw, {1, 0, 0, 1})[1], 0.4f, 1e-6);
  EXPECT_NEAR(run(bw, {0, 0, 1, 1})[0], 0.2f, 1e-6);
  // Yellow: primary red (mx - md = 0) and secondary yellows 60: 0.6.
  EXPECT_NEAR(run(bw, {1, 1, 0, 1})[0], 0.6f, 1e-6);
}

TEST(Adjust, ChannelMixerAndSelectiveColor) {
  ChannelMixer m;
  // Each row makes one output channel from red, green and blue weights plus a constant. Blue out
  // is 0.5·0.4 + 0.1 = 0.3.
  m.matrix = {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0.5f, 0.1f}}};
  auto o = run(m, {0.2f, 0.6f, 0.4f, 1});
  EXPECT_NEAR(o[0], 0.6f, 1e-6);
  EXPECT_NEAR(o[1], 0.2f, 1e-6);
  EXPECT_NEAR(o[2], 0.3f, 1e-6);
  SelectiveColor s;
  s.adjustments[0] = {50, 0, 0, 0};  // reds: +50 % cyan
  // The reds weight is max − mid = 0.8 − 0.2 = 0.6. Adding cyan lowers red only, so green stays at
  // 0.2.
  o = run(s, {0.8f, 0.2f, 0.2f, 1});
  // reds weight 0.6, relative factor 1 - 0.8: 0.8 - 0.6·0.5·0.2.
  EXPECT_NEAR(o[0], 0.74f, 1e-6);
  EXPECT_NEAR(o[1], 0.2f, 1e-6);
}

TEST(Adjust, PhotoFilterWithPreservedLuminosityKeepsGreyLuminance) {
  PhotoFilter f;  // Warming 85, density 25 %
  auto o = run(f, {0.5f, 0.5f, 0.5f, 1}, SampleType::F32);
  EXPECT_GT(o[0], o[2]);
  // The luminance weights used to check that preserved luminosity holds grey's luminance near its
  // input of 0.5.
  const float y = 0.222504f * o[0] + 0.716879f * o[1] + 0.060617f * o[2];
  EXPECT_NEAR(y, 0.5f, 1e-3);
  f.density = 0;
  // At zero density the filter has no effect and is reported as identity.
  EXPECT_TRUE(Prepared(f, {}).identity());
}

TEST(Adjust, StoredFormRoundTripsAndClamps) {
  // Every listed kind must have a default and must survive toContent → fromContent → toContent
  // unchanged.
  for (const auto& k : kinds()) {
    auto a = defaultFor(k.key);
    ASSERT_TRUE(a) << k.key;
    auto c = toContent(*a);
    EXPECT_EQ(c.kind, k.key);
    auto back = fromContent(c);
    ASSERT_TRUE(back) << k.key << ": " << back.error();
    EXPECT_EQ(toContent(*back), c) << k.key;
  }
  doc::AdjustmentContent u{"unsupported", {{"psd_key", "xyzw"}, {"raw", "00ff"}}};
  // An unsupported record keeps its key and raw payload verbatim through the round trip.
  EXPECT_EQ(toContent(*fromContent(u)), u);
  doc::AdjustmentContent bc{"brightnessContrast", {{"brightness", 400}, {"contrast", -90}}};
  auto b = std::get<BrightnessContrast>(*fromContent(bc));
  // Out-of-range settings are clamped on load rather than refused: brightness 400 becomes 150.
  EXPECT_EQ(b.brightness, 150);
  EXPECT_EQ(b.contrast, -50);  // -100 only with legacy
  // Refusals cover a parameter of the wrong JSON type, parameters that are not an object, and an
  // unknown kind.
  EXPECT_FALSE(fromContent({"brightnessContrast", {{"brightness", "x"}}}));
  EXPECT_FALSE(fromContent({"levels", Json::array()}));
  EXPECT_FALSE(fromContent({"nosuch", Json::object()}));
}

TEST(Adjust, AdjustmentLayerInCompositeIsQuantisedAndUnsupportedRendersNothing) {
  doc::Document d;
  d.size = {4, 1};
  d.depth = SampleType::U8;
  doc::Layer base;
  // The base layer is a 4×1 raster in the document's 8-bit layer format. The float values written
  // into it are stored at 8-bit precision.
  base.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px{0.1f, 0.2f, 0.3f, 1, 0.4f, 0.5f, 0.6f, 1, 0.7f, 0.8f, 0.9f, 1, 1, 1, 1, 1};
  ASSERT_TRUE(base.raster()->surface.writeRegion({0, 0, 4, 1}, px).ok());
  doc::insertAt(d, {}, 0, std::move(base));
  doc::Layer un;
  un.content = doc::AdjustmentContent{"unsupported", {{"psd_key", "zzzz"}}};
  doc::insertAt(d, {}, 1, std::move(un));
  // This render has only the base and the unsupported layer. It is taken before the curves layer
  // is inserted at index 2.
  auto before = renderRegion(d, d.canvas());
  doc::Layer curves;
  Curves c;
  c.master = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
  curves.content = toContent(c);
  doc::insertAt(d, {}, 2, std::move(curves));
  auto after = renderRegion(d, d.canvas());
  for (std::size_t i = 0; i < 16; ++i) {
    // Index 3 of each pixel is alpha, which the checks skip.
    if (i % 4 == 3) continue;
    EXPECT_NEAR(before.rgba[i], std::round(px[i] * 255) / 255, 1e-6);  // unsupported: as is
    EXPECT_FLOAT_EQ(after.rgba[i] * 255, std::round(after.rgba[i] * 255));
    // Curves fix 0 and 1, so only interior values are required to rise under the bent master
    // curve.
    if (px[i] > 0 && px[i] < 1) {
      EXPECT_GT(after.rgba[i], px[i]);
    }
  }
}

}  // namespace

namespace {

// The quoted title contains '#' to check that a hash inside quotes is not read as a comment start.
// The `extra` text goes between the header and the size line, and every data row is the same
// triple.
std::string cubeText(int n, int rows, const char* extra = "") {
  std::string s = "TITLE \"Test # not a comment\"\n# a comment\n";
  s += extra;
  s += "LUT_3D_SIZE " + std::to_string(n) + "\n";
  for (int i = 0; i < rows; ++i) s += "0.5 0.25 1\n";
  return s;
}

TEST(LookupFiles, CubeRowsMustMatchTheDeclaredSize) {
  // A declared size of 2 needs 2³ = 8 rows, which gives 24 values.
  auto ok = readLookupFile("grade.cube", cubeText(2, 8));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size, 2);
  EXPECT_EQ(ok->values.size(), 24u);
  EXPECT_EQ(ok->title, "Test # not a comment");
  auto bad = readLookupFile("grade.cube", cubeText(2, 7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "expected 8 rows for the declared 2³ cube, found 7");
}

TEST(LookupFiles, CubeRefusals) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {cubeText(2, 8, "DOMAIN_MIN 0 0 1\nDOMAIN_MAX 1 1 1\n"), "DOMAIN_MIN 1 must lie below DOMAIN_MAX 1"},
      {"LUT_3D_SIZE x\n", "bad LUT_3D_SIZE"},
      {"LUT_1D_SIZE two\n", "bad LUT_1D_SIZE"},
      {"0.1 0.2\n", "bad data line `0.1 0.2`"},
      {"DOMAIN_MIN 0 0\n", "bad line `DOMAIN_MIN 0 0`"},
      {"TITLE \"x\"\n", "no LUT_3D_SIZE in .cube file"},
  };
  for (const auto& c : cases) {
    // Each malformed input must be refused with exactly this message.
    auto r = readLookupFile("a.cube", c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // A 1D table is accepted and its size is reported in size1d rather than size.
  auto oneD = readLookupFile("a.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  ASSERT_TRUE(oneD);
  EXPECT_EQ(oneD->size1d, 2);
}

TEST(LookupFiles, GridSizesAndRowCountsAreCheckedBeforeUse) {
  // The .look data holds eight hex digits per float. 64 zeros are therefore 8 floats, against the
  // 24 a 2³ cube needs.
  const std::string look2x8 = "<look><size>2</size><data>" + std::string(8 * 8, '0') + "</data></look>";
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"big.cube", "LUT_3D_SIZE 4194304\n", "unsupported LUT_3D_SIZE 4194304 (2 to 256 points a side)"},
      {"big.cube", "LUT_3D_SIZE 2097152\n", "unsupported LUT_3D_SIZE 2097152 (2 to 256 points a side)"},
      {"big.cube", "LUT_3D_SIZE 1000000000\n", "unsupported LUT_3D_SIZE 1000000000 (2 to 256 points a side)"},
      {"big.cube", "LUT_3D_SIZE 1e30\n", "unsupported LUT_3D_SIZE 1e30 (2 to 256 points a side)"},
      {"one.cube", "LUT_3D_SIZE 1\n0 0 0\n", "unsupported LUT_3D_SIZE 1 (2 to 256 points a side)"},
      {"a.cube", "LUT_1D_SIZE 4\n0 0 0\n1 1 1\n", "expected 4 rows for the declared 1D table, found 2"},
      {"a.cube", "LUT_1D_SIZE 100000\n", "unsupported 1D LUT size 100000"},
      {"big.look", "<LUT><size>\"4194304\"</size><data>\"\"</data></LUT>",
       "unsupported <size> `4194304` in .look (2 to 256 points a side)"},
      {"big.look", "<LUT><size>99999999999999999999</size><data>00000000</data></LUT>",
       "unsupported <size> `99999999999999999999` in .look (2 to 256 points a side)"},
      {"short.look", look2x8, "expected 24 floats in .look <data> for the declared 2³ cube, found 8"},
      {"unknown_ext.xyz", "LUT_3D_SIZE 2\n", "unsupported lookup file `.xyz` (.cube, .3dl or .look)"},
      {"grade.CUBE.png", cubeText(2, 8), "unsupported lookup file `.png` (.cube, .3dl or .look)"},
  };
  // Sizes are refused before any table is allocated, including non-integers like 1e30 and numbers
  // too large for an integer. The extension is taken from the last dot, so grade.CUBE.png is read
  // as .png.
  for (const auto& c : cases) {
    auto r = readLookupFile(c.name, c.text);
    ASSERT_FALSE(r) << c.name << ": " << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // The same refusal reaches the commands; the PSD path (a record with only the source) keeps an
  // empty table, which draws nothing.
  auto cmd = fromCommandParams("colorLookup", {{"fileName", "big.cube"}, {"data", "LUT_3D_SIZE 4194304\n"}});
  // fromCommandParams hands back the reader's message unchanged.
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(), "unsupported LUT_3D_SIZE 4194304 (2 to 256 points a side)");
  doc::AdjustmentContent rec;
  rec.kind = "colorLookup";
  rec.params = {{"size", 0}, {"lut", Json::array()},
                {"source", {{"format", "look"}, {"bytes", "PExVVD48c2l6ZT40MTk0MzA0PC9zaXplPjxkYXRhPjwvZGF0YT48L0xVVD4="}}}};
  // A stored source whose table would be refused does not make fromContent fail for the whole
  // record.
  auto fromFile = fromContent(rec);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(run(*fromFile, {0.2f, 0.4f, 0.6f, 1}), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
}

TEST(LookupFiles, KindFollowsNameThenContent) {
  // A 2-point LOOK table of zeros: 24 floats as hex.
  const std::string look = "<?xml version=\"1.0\"?><look><title>T</title><size>2</size><data>" +
                           std::string(24 * 8, '0') + "</data></look>";
  // Upper-case extensions are accepted. XML look content is read as look even under a .cube name
  // or with no extension.
  for (const char* name : {"x.LOOK", "x.look", "x.cube", "noext"}) {
    auto r = readLookupFile(name, look);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(r->format, "look");
    EXPECT_EQ(r->size, 2);
  }
  // The missing size, missing data, non-hex digits, and hex that does not fill eight digits per
  // float each give their own message.
  EXPECT_EQ(readLookupFile("x.look", "<look><data>00</data></look>").error(), "no <size> in .look");
  EXPECT_EQ(readLookupFile("x.look", "<look><size>2</size></look>").error(), "no <data> in .look");
  EXPECT_EQ(readLookupFile("x.look", "<look><size>2</size><data>zz</data></look>").error(),
            "invalid hexadecimal <data> in .look");
  EXPECT_EQ(readLookupFile("x.look", "<look><size>2</size><data>0000</data></look>").error(),
            "incomplete float in .look <data>");
  // 3DL: mesh line, then integer rows (blue fastest) scaled by the output depth.
  std::string dl = "0 1023\n";
  for (int i = 0; i < 8; ++i) dl += "4095 0 2048\n";
  auto r = readLookupFile("x.3DL", dl);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size, 2);
  // 4095 in the first output slot reads as 1, so the output is taken as 12-bit here.
  EXPECT_NEAR(r->values[0], 1.f, 1e-6);
}

TEST(LookupFiles, ThreeDlDepthComesFromTheFileNotItsLargestValue) {
  // A 2-point cube whose last row (white in, white out) holds `top`; the value it reads as.
  auto white = [](const std::string& head, int top) {
    // Seven black rows, then the last grid point. values[7 * 3] is that point's red output.
    std::string t = head;
    for (int i = 0; i < 7; ++i) t += "0 0 0\n";
    t += std::to_string(top) + " " + std::to_string(top) + " " + std::to_string(top) + "\n";
    auto r = readLookupFile("look.3dl", t);
    EXPECT_TRUE(r) << head << ": " << r.error();
    // Returns −1 when the file is refused, so a refusal also fails the numeric check.
    return r ? r->values[7 * 3] : -1.f;
  };
  const struct {
    const char* head;
    int top;
    float want;
  } cases[] = {
      {"0 1023\n", 4095, 1.f},            // 10-bit mesh, 12-bit output (the common pairing)
      {"0 1023\n", 1023, 1.f},            // 10-bit throughout
      {"0 1023\n", 511, 511.f / 1023},    // a dark 10-bit table stays 10-bit
      {"0 4095\n", 1023, 1023.f / 4095},  // a 12-bit mesh: never less than 12 bits
      {"Mesh 1 12\n0 1\n", 1023, 1023.f / 4095},  // the Mesh line says 12
      {"3DMESH\nMesh 1 16\n0 1\n", 65535, 1.f},
      {"", 4095, 4095.f / 65535},          // nothing says the depth: 16-bit
  };
  // The expected values show depth taken from the mesh line or a Mesh header, at least 12 bits
  // with a 1023 mesh when values exceed 10 bits, and 16 bits when nothing states it.
  for (const auto& c : cases) EXPECT_NEAR(white(c.head, c.top), c.want, 1e-6) << c.head << " " << c.top;
}

TEST(LookupFiles, CommandDataBecomesATableAndIsKeptWithTheRecord) {
  std::string cube = "LUT_3D_SIZE 2\n";
  // The same red-fastest inverting cube as the interpolation test, written as .cube text.
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += std::to_string(1 - r) + " " + std::to_string(1 - g) + " " + std::to_string(1 - b) + "\n";
  auto a = fromCommandParams("colorLookup", {{"fileName", "inv.cube"}, {"data", cube}, {"interpolation", "tetrahedral"}});
  ASSERT_TRUE(a) << a.error();
  // With the inverting table, red 0.25 becomes 1 − 0.25 = 0.75.
  const auto o = run(*a, {0.25f, 0.5f, 0.75f, 1}, SampleType::F32);
  EXPECT_NEAR(o[0], 0.75f, 1e-6);
  // Stored with its source; a record holding only the source rebuilds the table.
  auto c = toContent(*a);
  // Emptying the stored table forces fromContent to rebuild it from the kept source text.
  c.params["lut"] = Json::array();
  auto back = fromContent(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<ColorLookup>(*back).lut, std::get<ColorLookup>(*a).lut);
  // The interpolation choice from the command survives the round trip alongside the rebuilt table.
  EXPECT_TRUE(std::get<ColorLookup>(*back).tetrahedral);
}

}  // namespace
