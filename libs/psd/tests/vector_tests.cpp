// Vector masks and shape layers: path records, fill and stroke descriptions.

#include <gtest/gtest.h>

#include "psd_builder.hpp"
#include "tintwerk/doc/shape.hpp"
#include "tintwerk/psd/reader.hpp"
#include "vector_path.hpp"

using namespace tintwerk;
using namespace tintwerk::psd;
using namespace psdtest;

namespace {

// Canvas size used both to turn pixel positions into path fractions when building records and to
// turn them back into pixels when reading.
constexpr std::uint32_t kW = 16, kH = 8;

// A 26-byte path record.
Bytes record(std::uint16_t selector, std::vector<std::int32_t> words = {}, std::int16_t op = -1,
             std::uint16_t count = 0) {
  // Selectors 0 and 3 carry a knot count and an operation right after the selector; any other
  // selector goes straight to its 32-bit words. Resizing to 26 zero-pads short records, so
  // record(6) is the selector followed by 24 zero bytes.
  Bytes b;
  be16(b, selector);
  if (selector == 0 || selector == 3) {
    be16(b, count);
    // An op of -1 is written as 0xFFFF, the value the tests use for an outline with no operation.
    be16(b, static_cast<std::uint16_t>(op));
  }
  for (std::int32_t w : words) be32(b, static_cast<std::uint32_t>(w));
  b.resize(26, 0);
  return b;
}

// Fixed point with 24 fraction bits: y = 6 on the 8-pixel-high canvas is 0.75, stored as 12582912.
std::int32_t fx(double fraction) { return static_cast<std::int32_t>(fraction * 16777216.0); }

// A corner knot at pixel (x, y) of the kW × kH canvas: controls on the anchor.
Bytes corner(double x, double y) {
  // Each point is written vertical first, then horizontal; the three points (before, anchor,
  // after) are equal, so the segments on both sides are straight.
  const std::int32_t v = fx(y / kH), h = fx(x / kW);
  return record(2, {v, h, v, h, v, h});
}

// Flag bits as the tests read them: 1 inverts the path, 2 unlinks it, 4 disables it. Each subpath
// gets a selector-0 length record with its knot count and operation, followed by one corner record
// per point.
Bytes vmsk(std::uint32_t flags, const std::vector<std::pair<std::int16_t, std::vector<std::pair<double, double>>>>& subpaths) {
  Bytes b;
  // The version must be 3; a test patches it to 2 and expects the mask to be rejected.
  be32(b, 3);
  be32(b, flags);
  append(b, record(6));  // fill rule record
  for (const auto& [op, pts] : subpaths) {
    append(b, record(0, {}, op, static_cast<std::uint16_t>(pts.size())));
    for (auto [x, y] : pts) append(b, corner(x, y));
  }
  return b;
}

// A rectangle from (2, 2) to (10, 6) in canvas pixels.
const std::vector<std::pair<double, double>> kRect = {{2, 2}, {10, 2}, {10, 6}, {2, 6}};

TEST(PsdVectorPath, RecordsBecomeSubpathsInDocumentPixels) {
  const Bytes data = vmsk(0, {{1, kRect}, {2, {{4, 3}, {6, 3}, {6, 5}}}});
  // Flags 0 gives an enabled, linked, non-inverted mask.
  auto vm = readVectorMask(data, kW, kH);
  ASSERT_TRUE(vm);
  EXPECT_TRUE(vm->enabled);
  EXPECT_TRUE(vm->linked);
  EXPECT_FALSE(vm->path.inverted);
  ASSERT_EQ(vm->path.subpaths.size(), 2u);
  const auto& a = vm->path.subpaths[0];
  // Subpaths announced by a selector-0 length record come back closed.
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(a.op, doc::PathOp::Combine);
  ASSERT_EQ(a.knots.size(), 4u);
  // 10 / 16 = 0.625 goes into fixed point and back to 10 pixels.
  EXPECT_NEAR(a.knots[1].anchor.x, 10.0, 1e-5);
  EXPECT_NEAR(a.knots[2].anchor.y, 6.0, 1e-5);
  EXPECT_EQ(vm->path.subpaths[1].op, doc::PathOp::Subtract);
  EXPECT_EQ(vm->path.subpaths[1].knots.size(), 3u);
}

TEST(PsdVectorPath, OutlinesWithoutAnOperationJoinThePreviousComponent) {
  // Rectangle (combine), then a subtracted component of two triangles: the second carries no
  // operation and joins the first; an operation-less first outline combines.
  auto vm = readVectorMask(vmsk(0, {{1, kRect}, {2, {{3, 3}, {4, 3}, {4, 4}}}, {-1, {{6, 3}, {7, 3}, {7, 4}}}}), kW, kH);
  ASSERT_TRUE(vm);
  ASSERT_EQ(vm->path.subpaths.size(), 3u);
  EXPECT_EQ(vm->path.subpaths[0].op, doc::PathOp::Combine);
  EXPECT_EQ(vm->path.subpaths[1].op, doc::PathOp::Subtract);
  // The third outline has no operation (-1), so it joins the subtracted component before it.
  EXPECT_EQ(vm->path.subpaths[2].op, doc::PathOp::Join);
  auto lone = readVectorMask(vmsk(0, {{-1, kRect}, {-1, kRect}}), kW, kH);
  ASSERT_TRUE(lone);
  // With no operation on the first outline there is nothing to join, so it combines.
  EXPECT_EQ(lone->path.subpaths[0].op, doc::PathOp::Combine);
  EXPECT_EQ(lone->path.subpaths[1].op, doc::PathOp::Join);
}

TEST(PsdVectorPath, FlagsOperationsAndDamage) {
  struct Case {
    std::int16_t op;
    doc::PathOp want;
  };
  // Operation codes 0 to 3 map to Exclude, Combine, Subtract and Intersect; -1 on a first outline
  // combines.
  for (const Case& c : {Case{0, doc::PathOp::Exclude}, Case{1, doc::PathOp::Combine}, Case{2, doc::PathOp::Subtract},
                        Case{3, doc::PathOp::Intersect}, Case{-1, doc::PathOp::Combine}}) {
    auto vm = readVectorMask(vmsk(0, {{c.op, kRect}}), kW, kH);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->path.subpaths[0].op, c.want) << c.op;
  }
  // All three flag bits at once: inverted, unlinked and disabled.
  auto flagged = readVectorMask(vmsk(1 | 2 | 4, {{1, kRect}}), kW, kH);
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->path.inverted);
  EXPECT_FALSE(flagged->linked);
  EXPECT_FALSE(flagged->enabled);
  // A knot before any length record, more knots than announced, or a wrong version: ignored.
  Bytes orphan;
  be32(orphan, 3);
  be32(orphan, 0);
  append(orphan, corner(1, 1));
  // A knot with no preceding length record makes the whole mask unreadable.
  EXPECT_FALSE(readVectorMask(orphan, kW, kH));
  Bytes extra = vmsk(0, {{1, kRect}});
  append(extra, corner(1, 1));
  // One knot beyond the announced count of 4 is rejected as well.
  EXPECT_FALSE(readVectorMask(extra, kW, kH));
  Bytes v2 = vmsk(0, {{1, kRect}});
  // Byte 3 is the low byte of the big-endian version word.
  v2[3] = 2;
  EXPECT_FALSE(readVectorMask(v2, kW, kH));
  // Every truncation reads safely.
  const Bytes full = vmsk(0, {{1, kRect}});
  // Each prefix of a valid mask is parsed and the result discarded; the only check is that parsing
  // returns.
  for (std::size_t n = 0; n < full.size(); ++n) (void)readVectorMask(std::span(full).first(n), kW, kH);
}

// Solid colour block: a versioned descriptor holding an RGBC colour object whose channels are on a
// 0–255 scale.
Bytes soco(double r, double g, double b) {
  return versioned(descriptor("null", {itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", r), itemDouble("Grn ", g), itemDouble("Bl  ", b)}))}));
}

// Three zeroed merged channels of kW × kH bytes, one per RGB channel.
File canvas() {
  File f;
  f.width = kW, f.height = kH;
  for (int c = 0; c < 3; ++c) f.merged.push_back(Bytes(std::size_t(kW) * kH, 0));
  return f;
}

TEST(PsdPaths, PathResourcesBecomeTheDocumentsPaths) {
  File f = canvas();
  const Bytes mask = vmsk(0, {{-1, kRect}});
  // Skipping 8 bytes drops the mask's version and flags words, which saved path resources do not
  // have.
  const Bytes saved(mask.begin() + 8, mask.end());  // the records without the mask's header
  Bytes work;
  // Work path: one subpath with no operation and three corners.
  append(work, record(0, {}, -1, 3));
  for (auto [x, y] : std::vector<std::pair<double, double>>{{1, 1}, {8, 1}, {1, 7}}) append(work, corner(x, y));
  // Pascal string: length byte 7, then the name of the saved path to clip with.
  Bytes clip{7, 'O', 'u', 't', 'l', 'i', 'n', 'e'};
  // 16.16 fixed point: 2 whole plus 0x8000 / 65536 = 0.5.
  be32(clip, 0x00028000);  // flatness 2.5
  be16(clip, 1);
  Bytes damaged;
  append(damaged, corner(1, 1));  // a knot before its subpath
  // Resource 2000 is a saved path, 1025 the work path, 2999 the clipping path, 2001 a damaged
  // saved path and 4000 a resource the reader does not interpret.
  f.resources = {{2000, saved}, {1025, work}, {2999, clip}, {2001, damaged}, {4000, Bytes{5}}};
  f.resourceNames = {{2000, "Outline"}, {2001, "Broken"}};
  auto r = readPsd(build(f));
  ASSERT_TRUE(r) << r.error();
  const auto& d = r->document;
  // Only resource 2000 becomes a path, because 2001 fails to parse.
  ASSERT_EQ(d.paths.size(), 1u);
  EXPECT_EQ(d.paths[0].name, "Outline");
  // psd_raw keeps the resource bytes exactly as stored.
  EXPECT_EQ(d.paths[0].psd_raw, saved);
  ASSERT_EQ(d.paths[0].path.subpaths.size(), 1u);
  // The third corner of kRect is (10, 6).
  EXPECT_NEAR(d.paths[0].path.subpaths[0].knots[2].anchor.x, 10.0, 1e-5);
  ASSERT_TRUE(d.work_path);
  ASSERT_EQ(d.work_path->subpaths.size(), 1u);
  // The work path's third corner is (1, 7).
  EXPECT_NEAR(d.work_path->subpaths[0].knots[2].anchor.y, 7.0, 1e-5);
  ASSERT_TRUE(d.clipping_path);
  // The clipping path refers to a saved path by name.
  EXPECT_EQ(d.clipping_path->name, "Outline");
  EXPECT_DOUBLE_EQ(d.clipping_path->flatness, 2.5);
  // Only what is not a path stays verbatim: the damaged path and the unknown resource.
  ASSERT_EQ(d.metadata.psd_resources.size(), 2u);
  // Kept resources start with their big-endian id, so byte 1 is its low byte: 2001 gives 209 and
  // 4000 gives 160; they stay in file order.
  EXPECT_EQ(d.metadata.psd_resources[0].data[1], 2001 % 256);
  EXPECT_EQ(d.metadata.psd_resources[1].data[1], 4000 % 256);
  // A clipping path resource with only its name has flatness 0.
  f.resources = {{2999, Bytes{1, 'A'}}};
  auto bare = readPsd(build(f));
  ASSERT_TRUE(bare);
  ASSERT_TRUE(bare->document.clipping_path);
  EXPECT_EQ(bare->document.clipping_path->name, "A");
  // With no bytes after the name, flatness stays 0.
  EXPECT_EQ(bare->document.clipping_path->flatness, 0);
}

TEST(PsdShapes, FillVectorAndStrokeBecomeAShape) {
  File f = canvas();
  Record shape;
  shape.name = "Rectangle 1";
  const Bytes content = descriptor("solidColorLayer", {itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", 0), itemDouble("Grn ", 0), itemDouble("Bl  ", 255)}))});
  // fillEnabled false in the stroke record switches off the SoCo fill; the stroke's own paint
  // comes from strokeStyleContent.
  const Bytes vstk = versioned(descriptor("strokeStyle", {
      itemBool("strokeEnabled", true), itemBool("fillEnabled", false),
      itemUnit("strokeStyleLineWidth", "#Pxl", 3),
      itemEnum("strokeStyleLineAlignment", "strokeStyleLineAlignment", "strokeStyleAlignOutside"),
      itemEnum("strokeStyleLineJoinType", "strokeStyleLineJoinType", "strokeStyleRoundJoin"),
      itemUnit("strokeStyleOpacity", "#Prc", 50), itemObject("strokeStyleContent", content)}));
  // A red SoCo fill, a rectangle path and a stroke on one layer make a shape layer.
  shape.blocks = {{"SoCo", soco(255, 0, 0)}, {"vmsk", vmsk(0, {{1, kRect}})}, {"vstk", vstk}};
  Record masked;  // a pixel layer with a disabled vector mask
  masked.left = 0, masked.top = 0, masked.right = 1, masked.bottom = 1;
  masked.channels = {{0, {9}, 0, {}}, {1, {9}, 0, {}}, {2, {9}, 0, {}}};
  // Flag 4 disables the mask; the layer has pixels, so it stays a pixel layer that carries a
  // vector mask.
  masked.blocks = {{"vmsk", vmsk(4, {{1, kRect}})}};
  f.layers = {shape, masked};
  auto r = readPsd(build(f));
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers;
  const auto* sh = std::get_if<doc::ShapeContent>(&L[0].content);
  ASSERT_NE(sh, nullptr);
  EXPECT_FALSE(L[0].vector_mask);  // the path belongs to the shape
  ASSERT_EQ(sh->path.subpaths.size(), 1u);
  EXPECT_TRUE(sh->fill.is_null());  // fill switched off by the stroke record
  auto st = doc::strokeFromJson(sh->stroke);
  ASSERT_TRUE(st);
  EXPECT_DOUBLE_EQ(st->width, 3);
  EXPECT_EQ(st->align, doc::StrokeAlign::Outside);
  EXPECT_EQ(st->join, doc::StrokeJoin::Round);
  // 50 with the percent unit becomes 0.5.
  EXPECT_FLOAT_EQ(st->opacity, 0.5f);
  // Blue 255 on the descriptor's 0–255 scale becomes 1.
  EXPECT_FLOAT_EQ(st->paint.color.b, 1.f);
  ASSERT_TRUE(L[1].vector_mask);
  EXPECT_FALSE(L[1].vector_mask->enabled);
  EXPECT_EQ(L[1].vector_mask->path.subpaths[0].knots.size(), 4u);
  // No warning may mention vector masks, so neither layer lost its path on import.
  for (const auto& w : r->warnings) EXPECT_EQ(w.find("vector masks"), std::string::npos) << w;
}

TEST(PsdVectorPath, DensityAndFeatherComeFromTheMaskParameters) {
  File f = canvas();
  Record r;
  r.left = 0, r.top = 0, r.right = 1, r.bottom = 1;
  r.channels = {{0, {9}, 0, {}}, {1, {9}, 0, {}}, {2, {9}, 0, {}}};
  r.blocks = {{"vmsk", vmsk(0, {{1, kRect}})}};
  // Mask record without pixels: rectangle, default colour, flags (parameters present),
  // parameter bits (vector density, vector feather) and their values.
  Bytes m;
  // Four zero edges: an empty rectangle, so no mask pixels follow.
  for (int i = 0; i < 4; ++i) be32(m, 0);
  m.push_back(0);
  // 0x10 marks that parameter bits follow the flags.
  m.push_back(0x10);
  // Bit 4 announces a density byte, bit 8 a 64-bit feather value.
  m.push_back(4 | 8);
  // Density 51 / 255 = 0.2.
  m.push_back(51);
  beF64(m, 2.5);
  r.mask = m;
  f.layers = {r};
  auto res = readPsd(build(f));
  ASSERT_TRUE(res) << res.error();
  const auto& vm = res->document.layers[0].vector_mask;
  ASSERT_TRUE(vm);
  EXPECT_FLOAT_EQ(vm->density, 0.2f);
  EXPECT_FLOAT_EQ(vm->feather, 2.5f);
  // The record holds no pixels, so the layer gets no pixel mask; the parameters land on the vector
  // mask only.
  EXPECT_FALSE(res->document.layers[0].mask);
}

TEST(PsdShapes, ASoftVectorMaskMakesTheShapeAFillWithThatMask) {
  // Vector density below 100 % or a vector feather: the fill covers the canvas and the mask
  // shows part of it outside the outline. A hard mask, or a shape with a stroke, stays a shape.
  struct Case { int params; std::uint8_t density; bool stroke; bool fillLayer; };
  // Density 204 is 80 %, a soft mask; params 8 adds only a feather; params 4 with 255 is a hard
  // mask; params 0 writes no mask record at all; the last case adds a stroke.
  const Case cases[] = {{4, 204, false, true}, {8, 255, false, true}, {4, 255, false, false},
                        {0, 0, false, false}, {4, 204, true, false}};
  for (const auto& c : cases) {
    File f = canvas();
    Record shape;
    shape.blocks = {{"SoCo", soco(0, 0, 255)}, {"vmsk", vmsk(0, {{1, kRect}})}};
    if (c.stroke)
      shape.blocks.push_back({"vstk", versioned(descriptor("strokeStyle", {itemBool("strokeEnabled", true)}))});
    if (c.params) {
      Bytes m;
      for (int i = 0; i < 4; ++i) be32(m, 0);
      m.push_back(0);
      m.push_back(0x10);
      m.push_back(std::uint8_t(c.params));
      // The density byte is written only with bit 4 and the feather only with bit 8, in that
      // order.
      if (c.params & 4) m.push_back(c.density);
      if (c.params & 8) beF64(m, 1.5);
      shape.mask = m;
    }
    f.layers = {shape};
    auto r = readPsd(build(f));
    ASSERT_TRUE(r) << r.error();
    const auto& l = r->document.layers[0];
    if (c.fillLayer) {
      const auto* fill = std::get_if<doc::FillContent>(&l.content);
      ASSERT_NE(fill, nullptr) << c.params;
      EXPECT_FLOAT_EQ(fill->color.b, 1.f);
      ASSERT_TRUE(l.vector_mask);
      // In the feather-only case no density byte is written, and 255 / 255 = 1, full density, is
      // expected.
      EXPECT_FLOAT_EQ(l.vector_mask->density, c.density / 255.f);
      EXPECT_FLOAT_EQ(l.vector_mask->feather, c.params & 8 ? 1.5f : 0.f);
      EXPECT_EQ(l.vector_mask->path.subpaths.size(), 1u);
    } else {
      EXPECT_NE(std::get_if<doc::ShapeContent>(&l.content), nullptr) << c.params;
      // A shape keeps its path as content, not as a separate vector mask.
      EXPECT_FALSE(l.vector_mask);
    }
  }
}

}  // namespace
