/*
 * Tests the layer helpers on small layers: Blend-If trimming, mask coverage with density from
 * raster and vector masks, excluded channels by color mode, and surface lookup by content kind.
 */
#include <gtest/gtest.h>

#include "tintwerk/doc/layer.hpp"

using namespace tintwerk::doc;
using tintwerk::raster::ColorMode;

// Writing channel 2 pads channels 0 and 1 with defaults; making the last channels default trims
// them, and all defaults leave the list empty.
TEST(BlendIf, WriteExtendsAndTrims) {
  BlendIf b;
  BlendIfEntry custom;
  custom.this_layer.black_high = 40;
  b.write(2, custom);
  ASSERT_EQ(b.ranges.size(), 3u);
  EXPECT_TRUE(b.ranges[0].isDefault());
  EXPECT_EQ(b.ranges[2], custom);
  b.write(0, custom);
  // Channels 1 and 2 are now default, so only channel 0 is left.
  b.write(2, BlendIfEntry{});  // back to default on the last channel shortens the list
  EXPECT_EQ(b.ranges.size(), 1u);
  b.write(0, BlendIfEntry{});
  EXPECT_TRUE(b.empty());
}

// Mask values 0 and 1 at density 0.5 give 0.5 and 1. The third pixel lies outside the written area
// and also gives 0.5.
TEST(Layer, MaskCoverageAppliesDensityAndEnabled) {
  Layer l;
  l.mask = LayerMask{};
  const float m[2] = {0.f, 1.f};
  ASSERT_TRUE(l.mask->surface.writeRegion({0, 0, 2, 1}, m).ok());
  l.mask->density = 0.5f;
  float cov[3];
  maskCoverage(l, {0, 0, 3, 1}, cov);
  EXPECT_FLOAT_EQ(cov[0], 0.5f);  // 1 - 0.5 * (1 - 0)
  EXPECT_FLOAT_EQ(cov[1], 1.f);
  EXPECT_FLOAT_EQ(cov[2], 0.5f);  // outside the tiles: the default (black)
  // A disabled mask leaves full coverage.
  l.mask->enabled = false;
  maskCoverage(l, {0, 0, 3, 1}, cov);
  EXPECT_FLOAT_EQ(cov[0], 1.f);
}

// A closed rectangle 1.5 pixels wide and one high covers pixel 0 fully, half of pixel 1, and none
// of pixel 2.
TEST(Layer, MaskCoverageIncludesTheVectorMask) {
  Layer l;
  l.vector_mask = VectorMask{};
  Subpath sp;
  sp.closed = true;
  for (Point p : {Point{0, 0}, Point{1.5, 0}, Point{1.5, 1}, Point{0, 1}}) sp.knots.push_back({p, p, p, false});
  l.vector_mask->path.subpaths.push_back(sp);
  float cov[3];
  maskCoverage(l, {0, 0, 3, 1}, cov);
  EXPECT_FLOAT_EQ(cov[0], 1.f);
  EXPECT_FLOAT_EQ(cov[1], 0.5f);
  EXPECT_FLOAT_EQ(cov[2], 0.f);
  // With density and a layer mask, the two multiply.
  l.vector_mask->density = 0.5f;
  l.mask = LayerMask{};
  l.mask->density = 0.5f;
  maskCoverage(l, {0, 0, 3, 1}, cov);
  // Pixel 1: the vector mask gives 1 - 0.5 * 0.5 = 0.75 and the empty layer mask gives 0.5, so
  // coverage is their product. Pixel 2 pairs vector 0, which gives 0.5, with the same 0.5.
  EXPECT_FLOAT_EQ(cov[1], 0.5f * 0.75f);
  EXPECT_FLOAT_EQ(cov[2], 0.5f * 0.5f);
  l.vector_mask->enabled = false;
  maskCoverage(l, {0, 0, 3, 1}, cov);
  EXPECT_FLOAT_EQ(cov[2], 0.5f);
}

// 0b101 survives in RGB, grayscale keeps only bit 0, and CMYK and Lab exclude nothing.
TEST(Layer, ExcludedChannelsOnlyInRgbAndGray) {
  Layer l;
  l.excluded_channels = 0b101;
  EXPECT_EQ(effectiveExcludedChannels(l, ColorMode::Rgb), 0b101u);
  EXPECT_EQ(effectiveExcludedChannels(l, ColorMode::Grayscale), 1u);
  EXPECT_EQ(effectiveExcludedChannels(l, ColorMode::Cmyk), 0u);
  EXPECT_EQ(effectiveExcludedChannels(l, ColorMode::Lab), 0u);
}

// A default layer has a surface; a text layer has one only once its cache is set; a fill layer
// never has one.
TEST(Layer, SurfaceLookupByKind) {
  Layer raster;
  EXPECT_NE(layerSurface(raster), nullptr);
  Layer text;
  text.content = TextContent{};
  EXPECT_EQ(layerSurface(text), nullptr);  // no cache yet
  std::get<TextContent>(text.content).cache = Surface{};
  EXPECT_NE(layerSurface(text), nullptr);
  Layer fill;
  fill.content = FillContent{};
  EXPECT_EQ(layerSurface(fill), nullptr);
  EXPECT_STREQ(contentDisplayName(text.kind()), "Type");
  EXPECT_EQ(labelColorFromName("seafoam"), LabelColor::Seafoam);
}
