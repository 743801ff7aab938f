/*
 * Drives readPsd end to end: each test describes a document as a File of Records, serialises it
 * with build, reads it back and checks the resulting document, layers, surfaces, warnings or exact
 * error text. Small helpers produce the stored sample planes, layer records, mask bodies and
 * section-divider blocks. The same value functions (red, green, blue, ramp) give both the bytes
 * written and the values expected. Parameterised suites cover the compression codes at 8, 16 and
 * 32 bits and a table of hostile files paired with their refusal messages. Later tests cover
 * groups, fills, artboards, resources, extra channels, smart-object placement and the detail
 * parsers readPlacement and readLinkedFiles on cut input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "placed.hpp"
#include "psd_builder.hpp"
#include "tintwerk/psd/blend_keys.hpp"
#include "tintwerk/psd/compression.hpp"
#include "tintwerk/psd/reader.hpp"

using namespace tintwerk;
using namespace tintwerk::psd;
using namespace psdtest;

namespace {

// Stored big-endian plane of w*h samples from a value function (normalised 0..1 levels).
Bytes plane(std::uint32_t w, std::uint32_t h, int depth, double (*f)(std::uint32_t, std::uint32_t)) {
  Bytes b;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      double v = f(x, y);
      // Rounding to the nearest level is why the pixel checks allow half a quantisation step,
      // 0.5/255 or 0.5/65535.
      if (depth == 8) b.push_back(std::uint8_t(std::lround(v * 255)));
      else if (depth == 16) be16(b, std::uint32_t(std::lround(v * 65535)));
      else {
        float fl = float(v);
        // memcpy copies the float's bits into an integer without aliasing trouble; be32 then emits
        // them most significant byte first.
        std::uint32_t u;
        std::memcpy(&u, &fl, 4);
        be32(b, u);
      }
    }
  return b;
}

// (3x + 5y) mod 17 spans 0..16, so dividing by 16 gives levels from 0 to 1 that differ between
// neighbours; for example (1,1) gives 8/16 = 0.5.
double red(std::uint32_t x, std::uint32_t y) { return ((x * 3 + y * 5) % 17) / 16.0; }
double green(std::uint32_t x, std::uint32_t) { return x % 2 ? 1.0 : 0.0; }
double blue(std::uint32_t, std::uint32_t) { return 0.5; }
// Serves as alpha. In the 5x4 layer of the compression test it runs from 0 at the layer origin to
// (4+3)/10 = 0.7 at the far corner.
double ramp(std::uint32_t x, std::uint32_t y) { return (x + y) / 10.0; }

// Builds a record whose right and bottom are left and top plus the size, with a transparency
// channel (id -1) from ramp and colour channels 0..2 from red, green and blue, all stored with one
// compression code.
Record layer(std::int32_t left, std::int32_t top, std::uint32_t w, std::uint32_t h, int depth, int code) {
  Record r;
  r.left = left, r.top = top, r.right = left + std::int32_t(w), r.bottom = top + std::int32_t(h);
  r.channels = {{-1, plane(w, h, depth, ramp), code, {}},
                {0, plane(w, h, depth, red), code, {}},
                {1, plane(w, h, depth, green), code, {}},
                {2, plane(w, h, depth, blue), code, {}}};
  return r;
}

File rgb(std::uint32_t w = 6, std::uint32_t h = 5, std::uint16_t depth = 8) {
  File f;
  f.width = w, f.height = h, f.depth = depth;
  // Each merged plane is all zero and sized width*height*(depth/8) bytes; tests replace merged or
  // add layers as they need.
  for (int c = 0; c < 3; ++c) f.merged.push_back(Bytes(std::size_t(w) * h * (depth / 8), 0));
  return f;
}

// Serialises the description with build and parses those bytes, returning readPsd's result or
// error as it comes.
Expected<ImportResult> read(const File& f, const ReadOptions& o = {}) {
  Bytes b = build(f);
  return readPsd(b, o);
}

// Mask record body: the rectangle as top, left, bottom, right, then the default colour and the
// flags byte. Without params two zero bytes pad it to 20 bytes. Given params replace that padding,
// so a two-byte params also yields 20 bytes, as ShortMaskRecordCarriesItsDensity asserts.
Bytes maskBody(std::int32_t t, std::int32_t l, std::int32_t b, std::int32_t r, std::uint8_t def, std::uint8_t flags,
               Bytes params = {}) {
  Bytes m;
  be32(m, std::uint32_t(t)); be32(m, std::uint32_t(l)); be32(m, std::uint32_t(b)); be32(m, std::uint32_t(r));
  m.push_back(def);
  m.push_back(flags);
  if (params.empty()) { m.push_back(0); m.push_back(0); }
  else append(m, params);
  return m;
}

Bytes u32be(std::uint32_t v) { Bytes b; be32(b, v); return b; }
// Section-divider body: the divider type, then, only when a blend key is given, the 8BIM signature
// and that key. In these tests type 1 opens an expanded group, 2 a collapsed one and 3 marks a
// group's end.
Bytes lsct(std::uint32_t type, const std::string& blend = "") {
  Bytes b = u32be(type);
  if (!blend.empty()) { str(b, "8BIM"); str(b, blend); }
  return b;
}

}  // namespace

// One parameter row: sample depth, the compression code used for the planes, and whether the PSB
// variant is built.
struct CodeCase { int depth; int code; bool psb; };

class LayerCompression : public ::testing::TestWithParam<CodeCase> {};

// Places a 5x4 layer at (2,1) in a 9x7 document and checks every document pixel. Outside the layer
// alpha must be 0; inside, each channel must match its value function at the layer-local position
// within the depth's tolerance.
TEST_P(LayerCompression, PixelsMatchTheStoredSamples) {
  const auto [depth, code, psb] = GetParam();
  File f = rgb(9, 7, std::uint16_t(depth));
  f.psb = psb;
  f.layers.push_back(layer(2, 1, 5, 4, depth, code));
  // Tied to depth: 8-bit rows leave layersInLr false and 16- and 32-bit rows set it, so each depth
  // uses the layer-record placement the builder pairs with that flag.
  f.layersInLr = depth != 8;
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& d = r->document;
  ASSERT_EQ(d.layers.size(), 1u);
  const auto* rc = d.layers[0].raster();
  ASSERT_NE(rc, nullptr);
  // The surface keeps the stored depth: U8, U16 or F32.
  EXPECT_EQ(rc->surface.format().sample, depth == 8 ? raster::SampleType::U8 : depth == 16 ? raster::SampleType::U16 : raster::SampleType::F32);
  auto px = rc->surface.readRegion(raster::Rect{0, 0, 9, 7});
  // Half a quantisation step plus slack for the float conversion. 32-bit samples round-trip
  // through float, so only 1e-6 is allowed.
  const double tol = depth == 8 ? 0.5 / 255 + 1e-6 : depth == 16 ? 0.5 / 65535 + 1e-7 : 1e-6;
  for (std::uint32_t y = 0; y < 7; ++y)
    for (std::uint32_t x = 0; x < 9; ++x) {
      // readRegion yields four floats per pixel, row-major with a row width of 9.
      const float* p = &px[(y * 9 + x) * 4];
      const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
      if (!inside) {
        EXPECT_EQ(p[3], 0.f);
        continue;
      }
      // Layer-local coordinates subtract the origin (2,1). For example, document (6,4) is the last
      // sample (4,3), whose alpha is 0.7.
      const std::uint32_t lx = x - 2, ly = y - 1;
      EXPECT_NEAR(p[0], red(lx, ly), tol);
      EXPECT_NEAR(p[1], green(lx, ly), tol);
      EXPECT_NEAR(p[2], blue(lx, ly), tol);
      EXPECT_NEAR(p[3], ramp(lx, ly), tol);
    }
}

// Codes 0 to 3 at 8 and 16 bits, plus one PSB row per depth. At 32 bits code 1 appears only in the
// PSB row.
INSTANTIATE_TEST_SUITE_P(AllCodes, LayerCompression,
                         ::testing::Values(CodeCase{8, 0, false}, CodeCase{8, 1, false}, CodeCase{8, 2, false},
                                           CodeCase{8, 3, false}, CodeCase{8, 1, true}, CodeCase{16, 0, false},
                                           CodeCase{16, 1, false}, CodeCase{16, 2, false}, CodeCase{16, 3, false},
                                           CodeCase{16, 1, true}, CodeCase{32, 0, false}, CodeCase{32, 2, false},
                                           CodeCase{32, 3, false}, CodeCase{32, 1, true}));

class MergedCompression : public ::testing::TestWithParam<CodeCase> {};

// With no layer records the reader turns the merged image into a single layer named Background and
// records its id as the document background. It still returns the merged surface. Alpha must be
// fully opaque.
TEST_P(MergedCompression, DocumentWithoutLayersOpensAsBackground) {
  const auto [depth, code, psb] = GetParam();
  File f = rgb(5, 3, std::uint16_t(depth));
  f.psb = psb;
  // Replaces rgb's zero planes with the value-function planes at the case's depth.
  f.merged = {plane(5, 3, depth, red), plane(5, 3, depth, green), plane(5, 3, depth, blue)};
  f.mergedCode = code;
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.layers.size(), 1u);
  EXPECT_EQ(r->document.layers[0].name, "Background");
  EXPECT_EQ(r->document.background, r->document.layers[0].id);
  ASSERT_TRUE(r->merged);
  auto px = r->document.layers[0].raster()->surface.readRegion(raster::Rect{0, 0, 5, 3});
  const double tol = depth == 8 ? 0.5 / 255 + 1e-6 : depth == 16 ? 0.5 / 65535 + 1e-7 : 1e-6;
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      EXPECT_NEAR(px[(y * 5 + x) * 4 + 0], red(x, y), tol);
      EXPECT_NEAR(px[(y * 5 + x) * 4 + 1], green(x, y), tol);
      // Blue is the constant 0.5, so only red, green and the opaque alpha are checked.
      EXPECT_EQ(px[(y * 5 + x) * 4 + 3], 1.f);
    }
}

TEST(PsdMerged, UniformTilesShareOneBufferAndNoCopyOfTheMergedImageIsKeptUnasked) {
  // 600 x 300: two full tiles of flat grey and partial tiles at the right and bottom edges.
  for (int code : {0, 1, 3}) {
    // Every sample is 90, so every tile holds one value. 256-pixel tiles give 3 columns by 2 rows,
    // 6 in all; only tiles wholly inside the image are expected to share one buffer.
    File f = rgb(600, 300);
    f.merged = {Bytes(600 * 300, 90), Bytes(600 * 300, 90), Bytes(600 * 300, 90)};
    f.mergedCode = code;
    ReadOptions o;
    // keep_merged is off, so the result must not carry a separate merged surface.
    o.keep_merged = false;
    auto r = read(f, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->merged);  // the Background holds it
    const auto& tiles = r->document.layers[0].raster()->surface.tiles();
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[0].second.identity(), tiles[2].second.identity()) << code;  // (0,0) and (1,0)
    EXPECT_NE(tiles[0].second.identity(), tiles[1].second.identity()) << code;  // (0,1) is cut
    // The 10x10 region from (250,250) to (260,260) straddles four tiles, full and cut alike. Every
    // red sample, at a stride of 4 floats, must still read 90/255.
    auto px = r->document.layers[0].raster()->surface.readRegion(raster::Rect{250, 250, 260, 260});
    for (std::size_t i = 0; i < px.size(); i += 4) ASSERT_NEAR(px[i], 90 / 255.f, 1e-6);
  }
}

// Fewer rows than the layer suite; here PSB appears at 16 bits and at 32 bits with code 0.
INSTANTIATE_TEST_SUITE_P(AllCodes, MergedCompression,
                         ::testing::Values(CodeCase{8, 0, false}, CodeCase{8, 1, false}, CodeCase{8, 2, false},
                                           CodeCase{8, 3, false}, CodeCase{16, 1, true}, CodeCase{16, 3, false},
                                           CodeCase{32, 3, false}, CodeCase{32, 0, true}));

// Layer 1 carries every record field and block the reader interprets plus one unknown block. Layer
// 0 is a plain filler, so the checks use index 1, and its id must differ from the filler's.
TEST(PsdLayers, RecordFieldsAndBlocks) {
  File f = rgb();
  Record a = layer(0, 0, 2, 2, 8, 1);
  a.opacity = 128;
  a.flags = 2;  // hidden
  a.clipping = 1;
  a.blend = "smud";
  a.name = "pascal";
  Bytes luni;
  // luni supplies a Unicode name, which the checks expect in place of the Pascal name 'pascal',
  // converted to UTF-8: the u-umlaut becomes C3 BC.
  unicode(luni, u"Gr\u00fcn");
  // The first byte of iOpa is the fill opacity: 51/255 = 0.2.
  Bytes iopa = {51, 0, 0, 0};
  // brst lists channel 1, and the expected excluded-channel mask of 2 is that channel's bit, 1 <<
  // 1. The lspf and lclr values are checked only through the lock and label expectations.
  a.blocks = {{"luni", luni}, {"lyid", u32be(77)}, {"lspf", u32be(0x80000005)}, {"lclr", {0, 4, 0, 0, 0, 0, 0, 0}},
              {"iOpa", iopa}, {"brst", u32be(1)}, {"knko", {1, 0, 0, 0}}, {"clbl", {0, 0, 0, 0}},
              {"tsly", {0, 0, 0, 0}}, {"lmgm", {1, 0, 0, 0}}, {"zzzz", {9, 8, 7, 6}}};
  f.layers = {layer(0, 0, 1, 1, 8, 0), a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers.at(1);
  EXPECT_EQ(L.name, "Gr\xc3\xbcn");
  EXPECT_FLOAT_EQ(L.opacity, 128 / 255.f);
  EXPECT_FLOAT_EQ(L.fill_opacity, 51 / 255.f);
  EXPECT_FALSE(L.visible);
  EXPECT_TRUE(L.clipped);
  EXPECT_EQ(L.blend, color::BlendMode::Exclusion);
  EXPECT_EQ(L.psd_id, 77u);
  EXPECT_TRUE(L.locks.transparency);
  EXPECT_FALSE(L.locks.pixels);
  EXPECT_TRUE(L.locks.position);
  EXPECT_TRUE(L.locks.all);
  EXPECT_EQ(L.label, doc::LabelColor::Green);
  EXPECT_EQ(L.excluded_channels, 2u);
  // knko 1 reads as a Shallow knockout. clbl and tsly hold 0 and clear their flags; lmgm 1 sets
  // layerMaskHidesEffects.
  EXPECT_EQ(L.advanced.knockout, doc::Knockout::Shallow);
  EXPECT_FALSE(L.advanced.blendClipped);
  EXPECT_FALSE(L.advanced.transparencyShapes);
  EXPECT_TRUE(L.advanced.layerMaskHidesEffects);
  // Only the block the reader does not interpret is kept, verbatim.
  ASSERT_EQ(L.psd_blocks.size(), 1u);
  EXPECT_EQ(L.psd_blocks[0].key, "zzzz");
  EXPECT_EQ(L.psd_blocks[0].data, (std::vector<std::uint8_t>{9, 8, 7, 6}));
  EXPECT_NE(r->document.layers[0].id, L.id);
}

// An unrecognised blend key falls back to Normal. Its four key bytes are kept verbatim in a block
// under kOriginalBlendKey, and kWarnUnknownBlend appears among the warnings.
TEST(PsdLayers, UnknownBlendKeyImportsAsNormalAndKeepsTheKey) {
  File f = rgb();
  Record a = layer(0, 0, 1, 1, 8, 0);
  a.blend = "what";
  f.layers = {a};
  auto r = read(f);
  ASSERT_TRUE(r);
  const auto& L = r->document.layers[0];
  EXPECT_EQ(L.blend, color::BlendMode::Normal);
  ASSERT_EQ(L.psd_blocks.size(), 1u);
  EXPECT_EQ(L.psd_blocks[0].key, kOriginalBlendKey);
  EXPECT_EQ(std::string(L.psd_blocks[0].data.begin(), L.psd_blocks[0].data.end()), "what");
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), kWarnUnknownBlend), r->warnings.end());
}

// The 28 keys are listed in BlendMode order, so key i maps to enum value i and back. A mode
// without a file key, such as Xor, gives nullptr. Lookup is case sensitive: Norm is not norm.
TEST(PsdLayers, BlendKeysMapInModeOrder) {
  const char* keys[] = {"pass", "norm", "diss", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn",
                        "div ", "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit", "pLit", "hMix",
                        "diff", "smud", "fsub", "fdiv", "hue ", "sat ", "colr", "lum "};
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(blendModeFromPsdKey(keys[i]), static_cast<color::BlendMode>(i)) << keys[i];
    EXPECT_STREQ(psdKeyForBlendMode(static_cast<color::BlendMode>(i)), keys[i]);
  }
  EXPECT_EQ(psdKeyForBlendMode(color::BlendMode::Xor), nullptr);
  EXPECT_FALSE(blendModeFromPsdKey("Norm"));
}

// An 8x8 layer gets a user mask (channel id -2) of 4x2 samples whose record rectangle is top 3,
// left 2, bottom 5, right 6.
TEST(PsdLayers, MaskFieldsAndPixels) {
  File f = rgb(8, 8);
  Record a = layer(0, 0, 8, 8, 8, 0);
  // Mask over (2,3)-(6,5), outside colour white, disabled, unlinked, density 50% and feather 2.5.
  Bytes params = {0x03, 128};
  beF64(params, 2.5);
  // The params bytes are a selector byte, the density byte 128 and a big-endian double feather.
  // They replace the two padding bytes of maskBody.
  a.mask = maskBody(3, 2, 5, 6, 255, 0x10 | 0x02 | 0x01, params);
  Bytes mp;
  // Samples 0, 30, ..., 210 fill the 4x2 rectangle row by row, so (2,3) holds 0 and (5,4) holds
  // 210.
  for (int i = 0; i < 8; ++i) mp.push_back(std::uint8_t(i * 30));
  a.channels.push_back({-2, mp, 1, {}, 4, 2});
  f.layers = {a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers[0];
  ASSERT_TRUE(L.mask);
  EXPECT_FALSE(L.mask->enabled);
  EXPECT_FALSE(L.mask->linked);
  EXPECT_NEAR(L.mask->density, 128 / 255.f, 1e-6);
  EXPECT_FLOAT_EQ(L.mask->feather, 2.5f);
  auto m = L.mask->surface.readRegionRaw(raster::Rect{0, 0, 8, 8});
  EXPECT_EQ(m[0], 255);                // outside: default colour
  EXPECT_EQ(m[3 * 8 + 2], 0);          // first mask sample
  EXPECT_EQ(m[4 * 8 + 5], 7 * 30);     // last mask sample
  // Row 5 is at the rectangle's bottom edge and so lies outside it, reading the default 255.
  EXPECT_EQ(m[5 * 8 + 5], 255);
}

TEST(PsdLayers, TilesOfOneValueShareTheProcessWideBufferAndReadAsStored) {
  // A 600 x 300 layer at (10, 0) of flat colour with a flat mask over its left part: full tiles
  // of one value (colour and mask) are the shared buffers of those values; cut tiles hold the
  // values inside and the default outside. Raw channels are read where they lie in the file.
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    File f = rgb(700, 400);
    Record a;
    // The layer spans x 10..610 and y 0..300. Tile (0,0) starts at x 0 and is cut by the left edge
    // at 10. Tile (1,0) covers x 256..511 and y 0..255, wholly inside the layer.
    a.left = 10, a.top = 0, a.right = 610, a.bottom = 300;
    const std::size_t n = 600 * 300;
    a.channels = {{-1, Bytes(n, 255), code, {}}, {0, Bytes(n, 40), code, {}},
                  {1, Bytes(n, 80), code, {}}, {2, Bytes(n, 120), code, {}}};
    // The mask rectangle is top 0, left 0, bottom 300, right 520 in document coordinates, with
    // default 0. Its 520x300 samples of 200 cover tile (0,0) completely, so that tile must be the
    // shared 200 buffer.
    a.mask = maskBody(0, 0, 300, 520, 0, 0);
    a.channels.push_back({-2, Bytes(520 * 300, 200), code, {}, 520, 300});
    f.layers = {a};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    const auto& L = r->document.layers[0];
    const raster::Surface& s = L.raster()->surface;
    const std::uint8_t px[4] = {40, 80, 120, 255}, level = 200;
    // uniform gives the reference buffer for one RGBA value. Equal identity means the layer tile
    // is that same buffer rather than its own.
    const raster::TileRef flat = raster::TileRef::uniform(s.tileBytes(), px, 4);
    ASSERT_NE(s.tile({1, 0}), nullptr);
    EXPECT_EQ(s.tile({1, 0})->identity(), flat.identity());  // (256..511, 0..255) lies inside
    EXPECT_FALSE(s.tile({0, 0})->pooled());                   // cut by the layer's edge
    // Sampled every 7th row and 5th column: outside the layer both colour and alpha read 0; inside
    // they read the stored 40 and 255.
    auto back = s.readRegionRaw({0, 0, 700, 400});
    for (int y = 0; y < 400; y += 7)
      for (int x = 0; x < 700; x += 5) {
        const bool inside = x >= 10 && x < 610 && y < 300;
        const std::uint8_t* q = &back[(std::size_t(y) * 700 + std::size_t(x)) * 4];
        ASSERT_EQ(q[0], inside ? 40 : 0) << x << "," << y;
        ASSERT_EQ(q[3], inside ? 255 : 0) << x << "," << y;
      }
    ASSERT_TRUE(L.mask);
    const raster::Surface& m = L.mask->surface;
    ASSERT_NE(m.tile({0, 0}), nullptr);
    EXPECT_EQ(m.tile({0, 0})->identity(), raster::TileRef::uniform(m.tileBytes(), &level, 1).identity());
    auto mb = m.readRegionRaw({0, 0, 700, 400});
    // Mask samples inside the 520x300 rectangle read 200; elsewhere they read the default 0, even
    // where the layer itself has pixels.
    for (int y = 0; y < 400; y += 3)
      for (int x = 0; x < 700; x += 3)
        ASSERT_EQ(mb[std::size_t(y) * 700 + std::size_t(x)], x < 520 && y < 300 ? 200 : 0) << x << "," << y;
  }
}

TEST(PsdLayers, ShortMaskRecordCarriesItsDensity) {
  // A 20-byte record whose last two bytes are parameters (density), not padding.
  File f = rgb(4, 4);
  Record a = layer(0, 0, 4, 4, 8, 0);
  // A two-byte params block, 0x01 then density 0x40, replaces the padding. The density should read
  // 64/255.
  a.mask = maskBody(0, 0, 2, 2, 0, 0x10, Bytes{0x01, 0x40});
  ASSERT_EQ(a.mask.size(), 20u);
  a.channels.push_back({-2, Bytes(4, 200), 0, {}, 2, 2});
  f.layers = {a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->document.layers[0].mask);
  EXPECT_NEAR(r->document.layers[0].mask->density, 0x40 / 255.f, 1e-6);
  EXPECT_TRUE(r->document.layers[0].mask->linked);
}

// The body holds a user mask (rect 0,0,4,4, sixteen samples of 9) and a real user mask (rect
// 1,1,2,2, channel id -3, one sample of 42) with background 255. The imported mask must come from
// the real one: (1,1) reads 42 and (0,0) reads the real background 255.
TEST(PsdLayers, RealUserMaskWinsOverTheVectorRendering) {
  File f = rgb(4, 4);
  Record a = layer(0, 0, 4, 4, 8, 0);
  Bytes body;
  be32(body, 0); be32(body, 0); be32(body, 4); be32(body, 4);
  body.push_back(0);
  body.push_back(0x08);  // user mask came from vector data
  body.push_back(0);     // real flags
  body.push_back(255);   // real background
  be32(body, 1); be32(body, 1); be32(body, 2); be32(body, 2);
  a.mask = body;
  a.channels.push_back({-2, Bytes(16, 9), 0, {}});
  a.channels.push_back({-3, Bytes{42}, 0, {}});
  f.layers = {a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers[0];
  ASSERT_TRUE(L.mask);
  auto m = L.mask->surface.readRegionRaw(raster::Rect{0, 0, 4, 4});
  EXPECT_EQ(m[1 * 4 + 1], 42);
  EXPECT_EQ(m[0], 255);
}

// Builds two nested groups from divider records and checks the tree. Document layers are bottom
// first like the file, so L[1] is the topmost 'top' and kids[0] the lowest child.
TEST(PsdLayers, SectionDividersBuildNestedGroups) {
  File f = rgb();
  // Each record is a 1x1 pixel layer; the dividers differ from the others only by their lsct
  // block.
  auto px = [] { return layer(0, 0, 1, 1, 8, 0); };
  Record end1 = px(), end2 = px(), a = px(), b = px(), c = px(), inner = px(), outer = px(), top = px();
  end1.blocks = {{"lsct", lsct(3)}};
  end2.blocks = {{"lsct", lsct(3)}};
  a.name = "a", b.name = "b", c.name = "c", top.name = "top";
  inner.name = "inner";
  inner.blocks = {{"lsct", lsct(2, "mul ")}};
  outer.name = "outer";
  outer.blend = "norm";
  // The record's own blend 'norm' is overridden by the divider's 'pass', so the group reads as
  // PassThrough.
  outer.blocks = {{"lsct", lsct(1, "pass")}};
  // File order is bottom first: outer divider, a, inner divider, b, inner, c, outer, top.
  f.layers = {end1, a, end2, b, inner, c, outer, top};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers;
  ASSERT_EQ(L.size(), 2u);
  EXPECT_EQ(L[1].name, "top");
  ASSERT_TRUE(L[0].isGroup());
  EXPECT_EQ(L[0].name, "outer");
  EXPECT_EQ(L[0].blend, color::BlendMode::PassThrough);
  EXPECT_TRUE(L[0].group()->expanded);
  const auto& kids = L[0].group()->children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].name, "a");
  EXPECT_EQ(kids[1].name, "inner");
  EXPECT_EQ(kids[1].blend, color::BlendMode::Multiply);
  EXPECT_FALSE(kids[1].group()->expanded);
  ASSERT_EQ(kids[1].group()->children.size(), 1u);
  EXPECT_EQ(kids[1].group()->children[0].name, "b");
  EXPECT_EQ(kids[2].name, "c");
}

// An end divider with no opening record above it. The divider is dropped, 'a' stays at the top
// level and a warning is added.
TEST(PsdLayers, UnclosedGroupKeepsItsLayers) {
  File f = rgb();
  Record end = layer(0, 0, 1, 1, 8, 0), a = layer(0, 0, 1, 1, 8, 0);
  end.blocks = {{"lsct", lsct(3)}};
  a.name = "a";
  f.layers = {end, a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.layers.size(), 1u);
  EXPECT_EQ(r->document.layers[0].name, "a");
  EXPECT_FALSE(r->warnings.empty());
}

TEST(PsdLayers, BlendingRangesBecomeBlendIfTrimmed) {
  File f = rgb();
  // ranges holds eight 4-byte ranges: a this-layer and an underlying range per channel, in the
  // order grey, red, green, blue. The blue pair is all default and is trimmed, leaving 3 entries.
  // Entry 2's underlying range is (5,6,250,251).
  Record a = layer(0, 0, 1, 1, 8, 0);
  // Grey: this layer (10,20,200,255), underlying default; red: default both; green: default;
  // blue: default — trailing defaults are trimmed away.
  a.ranges = {10, 20, 200, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255,
              0, 0, 255, 255, 5, 6, 250, 251, 0, 0, 255, 255, 0, 0, 255, 255};
  f.layers = {a};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& bi = r->document.layers[0].blend_if;
  ASSERT_EQ(bi.ranges.size(), 3u);
  EXPECT_EQ(bi.ranges[0].this_layer, (doc::BlendRange{10, 20, 200, 255}));
  EXPECT_TRUE(bi.ranges[0].underlying.isDefault());
  EXPECT_TRUE(bi.ranges[1].isDefault());
  EXPECT_EQ(bi.ranges[2].underlying, (doc::BlendRange{5, 6, 250, 251}));
}

TEST(PsdLayers, GradientSmoothnessFromTheInterpolationField) {
  // "Intr" runs 0..4096 for smoothness 0..100 %; without it the record has no smoothness.
  struct Case { std::optional<double> intr; std::optional<double> want; };
  // 2048 of 4096 gives 0.5. 9000 lies past the range and is clamped to 1. A missing field leaves
  // no smoothness key.
  const Case cases[] = {{4096.0, 1.0}, {2048.0, 0.5}, {0.0, 0.0}, {9000.0, 1.0}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    File f = rgb();
    Record grad = layer(0, 0, 2, 2, 8, 0);
    std::vector<Bytes> gradItems = {itemText("Nm  ", u"g")};
    if (c.intr) gradItems.push_back(itemDouble("Intr", *c.intr));
    grad.blocks = {{"GdFl", versioned(descriptor("null", {itemEnum("Type", "GrdT", "Lnr "),
                                                           itemObject("Grad", descriptor("Grdn", gradItems))}))}};
    f.layers = {grad};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    auto* g = std::get_if<doc::FillContent>(&r->document.layers[0].content);
    ASSERT_NE(g, nullptr);
    if (c.want) EXPECT_DOUBLE_EQ(g->gradient.value("smoothness", -1.0), *c.want);
    else EXPECT_FALSE(g->gradient.contains("smoothness"));
  }
}

TEST(PsdLayers, GradientMethodFromTheInterpolationMethodField) {
  // Without the field (older files) or with "Gcls" colours mix as stored: no method recorded.
  struct Case { std::optional<std::string> method; std::optional<std::string> want; };
  // Lnr and Perc map to named methods. Gcls and an absent field both leave no method key.
  const Case cases[] = {{"Lnr ", "linear"}, {"Perc", "perceptual"}, {"Gcls", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    File f = rgb();
    Record grad = layer(0, 0, 2, 2, 8, 0);
    std::vector<Bytes> items = {itemEnum("Type", "GrdT", "Lnr "),
                                itemObject("Grad", descriptor("Grdn", {itemText("Nm  ", u"g")}))};
    if (c.method) items.push_back(itemEnum("gradientsInterpolationMethod", "gradientInterpolationMethodType", *c.method));
    grad.blocks = {{"GdFl", versioned(descriptor("null", items))}};
    f.layers = {grad};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    auto* g = std::get_if<doc::FillContent>(&r->document.layers[0].content);
    ASSERT_NE(g, nullptr);
    if (c.want) EXPECT_EQ(g->gradient.value("method", std::string()), *c.want);
    else EXPECT_FALSE(g->gradient.contains("method"));
  }
}

// Three content kinds: a SoCo solid colour, a GdFl gradient, and a levl adjustment whose record is
// empty (0x0 bounds, no channels, no name).
TEST(PsdLayers, SolidColourAndGradientFills) {
  File f = rgb();
  Record solid = layer(0, 0, 2, 2, 8, 0), grad = layer(0, 0, 2, 2, 8, 0), adj = layer(0, 0, 0, 0, 8, 0);
  // Components are on a 0..255 scale: 255 gives 1.0 and 51 gives 0.2.
  solid.blocks = {{"SoCo", versioned(descriptor("null", {itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", 255), itemDouble("Grn ", 51), itemDouble("Bl  ", 0)}))}))}};
  Bytes gd = versioned(descriptor("null", {itemUnit("Angl", "#Ang", 45), itemEnum("Type", "GrdT", "Lnr ")}));
  grad.blocks = {{"GdFl", gd}};
  adj.name = "";
  adj.channels.clear();
  adj.blocks = {{"levl", Bytes{0, 2, 0, 0}}};
  f.layers = {solid, grad, adj};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& L = r->document.layers;
  auto* s = std::get_if<doc::FillContent>(&L[0].content);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, doc::FillKind::Color);
  EXPECT_FLOAT_EQ(s->color.r, 1.f);
  EXPECT_FLOAT_EQ(s->color.g, 0.2f);
  // SoCo is fully interpreted and keeps no block. GdFl, by contrast, is kept byte for byte next to
  // the parsed gradient, and the layer gets a fill cache.
  EXPECT_TRUE(L[0].psd_blocks.empty());
  auto* g = std::get_if<doc::FillContent>(&L[1].content);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, doc::FillKind::Gradient);
  EXPECT_EQ(g->gradient["angle"], 45.0);
  EXPECT_EQ(g->gradient["type"], "linear");
  EXPECT_TRUE(L[1].fill_cache.has_value());
  ASSERT_EQ(L[1].psd_blocks.size(), 1u);
  EXPECT_EQ(L[1].psd_blocks[0].data, gd);
  auto* a = std::get_if<doc::AdjustmentContent>(&L[2].content);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, "unsupported");
  EXPECT_EQ(a->params["psd_key"], "levl");
  // With an empty record name the adjustment is named from its key: Levels for levl. Its
  // parameters are unsupported, so it is listed in the adjustment-layers warning.
  EXPECT_EQ(L[2].name, "Levels");
  EXPECT_EQ(L[2].psd_blocks.at(0).key, "levl");
  bool listed = false;
  for (const auto& w : r->warnings) listed |= w.find("adjustment layers") != std::string::npos;
  EXPECT_TRUE(listed);
}

// A TySh block of four arbitrary bytes still yields TextContent and keeps the block. No cache is
// built unless cache_unrendered_layers is set, and a warning names the layer.
TEST(PsdLayers, TypeLayersKeepTheirDataButNoCacheByDefault) {
  File f = rgb();
  Record t = layer(0, 0, 2, 2, 8, 0);
  t.name = "Title";
  t.blocks = {{"TySh", Bytes{1, 2, 3, 4}}};
  f.layers = {t};
  auto r = read(f);
  ASSERT_TRUE(r);
  auto* tc = std::get_if<doc::TextContent>(&r->document.layers[0].content);
  ASSERT_NE(tc, nullptr);
  EXPECT_FALSE(tc->cache);
  EXPECT_EQ(r->document.layers[0].psd_blocks.at(0).key, "TySh");
  bool listed = false;
  for (const auto& w : r->warnings) listed |= w.find("Title") != std::string::npos;
  EXPECT_TRUE(listed);
  ReadOptions o;
  o.cache_unrendered_layers = true;
  auto r2 = read(f, o);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(std::get<doc::TextContent>(r2->document.layers[0].content).cache);
}

TEST(PsdDocument, ResourcesAreInterpretedAndKept) {
  File f = rgb();
  Bytes res;
  // Resolution is 16.16 fixed point: 300 << 16 reads as 300 dpi.
  be32(res, 300u << 16); be16(res, 1); be16(res, 1); be32(res, 300u << 16); be16(res, 1); be16(res, 1);
  Bytes guides;
  // Four 32-bit header fields end with the guide count 2. Each guide is a 32-bit position in 1/32
  // pixel plus a direction byte: 320/32 = 10 with direction 0 is vertical, 16/32 = 0.5 with
  // direction 1 is horizontal.
  be32(guides, 1); be32(guides, 0); be32(guides, 0); be32(guides, 2);
  be32(guides, 32 * 10); guides.push_back(0);
  be32(guides, 16); guides.push_back(1);
  // The expectations tie 1005 to resolution, 1032 to guides, 1037 to light angle, 1049 to
  // altitude, 1039 to the ICC profile and 1060 to metadata text. 4000 maps to no field and is only
  // kept.
  f.resources = {{1005, res}, {1032, guides}, {1037, u32be(90)}, {1049, u32be(45)},
                 {1039, Bytes{1, 2, 3}}, {1060, Bytes{'<', 'x', '/', '>'}}, {4000, Bytes{5}}};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& d = r->document;
  EXPECT_DOUBLE_EQ(d.resolution_dpi, 300);
  EXPECT_EQ(d.guides.vertical, std::vector<double>{10});
  EXPECT_EQ(d.guides.horizontal, std::vector<double>{0.5});
  EXPECT_EQ(d.global_light.angle, 90);
  EXPECT_EQ(d.global_light.altitude, 45);
  EXPECT_EQ(d.icc_profile, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(d.metadata.text, "<x/>");
  // All seven resources are kept, interpreted ones included. In the verbatim bytes 0x0FA0 is the
  // id 4000.
  ASSERT_EQ(d.metadata.psd_resources.size(), 7u);
  // Verbatim: id, empty padded name, size, data and pad byte.
  EXPECT_EQ(d.metadata.psd_resources[6].key, "8BIM");
  EXPECT_EQ(d.metadata.psd_resources[6].data, (std::vector<std::uint8_t>{0x0F, 0xA0, 0, 0, 0, 0, 0, 1, 5, 0}));
}

// A 3x2 RGB document with two extra merged channels. Resource 1006 names them with the
// length-prefixed strings MaskA and Spot, and resource 1077 describes their display.
TEST(PsdDocument, ExtraChannelsFromTheMergedImage) {
  File f = rgb(3, 2);
  f.channels = 5;
  f.merged.push_back(Bytes(6, 200));
  f.merged.push_back(Bytes(6, 100));
  Bytes names = {5, 'M', 'a', 's', 'k', 'A', 4, 'S', 'p', 'o', 't'};
  Bytes disp;
  // 1077 holds a 32-bit version, then per channel a 16-bit colour space, four 16-bit components, a
  // 16-bit opacity and a kind byte. Component 65535 gives 1.0, opacity 50 gives 0.5, and kind 2
  // marks the spot channel.
  be32(disp, 1);
  be16(disp, 0); be16(disp, 65535); be16(disp, 0); be16(disp, 0); be16(disp, 0); be16(disp, 50); disp.push_back(1);
  be16(disp, 0); be16(disp, 0); be16(disp, 0); be16(disp, 65535); be16(disp, 0); be16(disp, 100); disp.push_back(2);
  f.resources = {{1006, names}, {1077, disp}};
  f.mergedCode = 1;
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& ch = r->document.channels;
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0].name, "MaskA");
  EXPECT_EQ(ch[1].name, "Spot");
  EXPECT_FALSE(ch[0].spot);
  EXPECT_TRUE(ch[1].spot);
  EXPECT_FLOAT_EQ(ch[0].color.r, 1.f);
  EXPECT_FLOAT_EQ(ch[1].color.b, 1.f);
  EXPECT_FLOAT_EQ(ch[0].opacity, 0.5f);
  EXPECT_EQ(ch[0].surface.readRegionRaw(raster::Rect{0, 0, 3, 2}), std::vector<std::uint8_t>(6, 200));
  EXPECT_EQ(ch[1].surface.readRegionRaw(raster::Rect{0, 0, 3, 2}), std::vector<std::uint8_t>(6, 100));
}

// With a negative layer count the first extra merged channel becomes merged alpha, not a document
// channel. Pixel 1 reads 85/255.
TEST(PsdDocument, MergedTransparencyWhenTheLayerCountIsNegative) {
  File f = rgb(2, 2);
  f.channels = 4;
  f.merged.push_back(Bytes{0, 85, 170, 255});
  f.negativeCount = true;
  f.layers = {layer(0, 0, 2, 2, 8, 0)};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->merged_has_alpha);
  EXPECT_TRUE(r->document.channels.empty());
  auto px = r->merged->readRegion(raster::Rect{0, 0, 2, 2});
  EXPECT_NEAR(px[1 * 4 + 3], 85 / 255.f, 1e-6);
}

// Stored CMYK levels come out inverted, as ink amounts: stored 0 gives 1.0 and stored 255 gives
// 0.0. That is why the first two samples read cyan 1 and magenta 0.
TEST(PsdDocument, CmykSamplesAreInkAmounts) {
  File f;
  f.mode = 4, f.channels = 4, f.width = 1, f.height = 1;
  f.merged = {Bytes{0}, Bytes{255}, Bytes{255}, Bytes{255}};  // full cyan ink only
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  auto px = r->document.layers[0].raster()->surface.readRegion(raster::Rect{0, 0, 1, 1});
  EXPECT_FLOAT_EQ(px[0], 1.f);
  EXPECT_FLOAT_EQ(px[1], 0.f);
}

TEST(PsdDocument, IndexedAndBitmapBecomeDisplayablePixels) {
  File ix;
  ix.mode = 2, ix.channels = 1, ix.width = 2, ix.height = 1;
  // The table holds 256 reds, then 256 greens, then 256 blues, which is why entry 0's blue sits at
  // offset 512.
  ix.modeData.assign(768, 0);
  ix.modeData[1] = 255;          // entry 1 red
  ix.modeData[512 + 0] = 255;    // entry 0 blue
  ix.merged = {Bytes{0, 1}};
  // Resource 1047 stores the transparent index as a 16-bit value, 1 here, so pixel 1 reads with
  // alpha 0.
  ix.resources = {{1047, Bytes{0, 1}}};  // entry 1 is transparent
  auto r = read(ix);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->document.color_table);
  EXPECT_EQ(r->document.color_table->colors.size(), 256u);
  EXPECT_EQ(r->document.color_table->transparent, 1);
  auto px = r->document.layers[0].raster()->surface.readRegion(raster::Rect{0, 0, 2, 1});
  EXPECT_FLOAT_EQ(px[2], 1.f);   // blue
  EXPECT_FLOAT_EQ(px[3], 1.f);
  EXPECT_FLOAT_EQ(px[4 + 3], 0.f);  // transparent index

  File bm;
  // One bit per pixel, with rows padded to whole bytes and a set bit reading as black. 10 pixels
  // need 2 bytes, and 0x40 in the second byte is pixel 8+1 = 9. The raw surface has two bytes per
  // pixel, hence index 9*2.
  bm.mode = 0, bm.channels = 1, bm.depth = 1, bm.width = 10, bm.height = 1;
  bm.merged = {Bytes{0x80, 0x40}};  // pixel 0 and 9 black
  auto b = read(bm);
  ASSERT_TRUE(b) << b.error();
  auto bp = b->document.layers[0].raster()->surface.readRegionRaw(raster::Rect{0, 0, 10, 1});
  EXPECT_EQ(bp[0], 0);
  EXPECT_EQ(bp[2], 255);
  EXPECT_EQ(bp[9 * 2], 0);
}

// Duotone mode data is kept raw with kWarnDuotone. Greyscale (mode 1) with mode data present warns
// with kWarnModeData.
TEST(PsdDocument, ModeDataWarnings) {
  File du;
  du.mode = 8, du.channels = 1, du.width = 1, du.height = 1;
  du.modeData = {1, 2, 3};
  du.merged = {Bytes{7}};
  auto r = read(du);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->document.duotone->psd_raw, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), kWarnDuotone), r->warnings.end());
  File g;
  g.mode = 1, g.channels = 1, g.width = 1, g.height = 1;
  g.modeData = {1, 2};
  g.merged = {Bytes{7}};
  auto r2 = read(g);
  ASSERT_TRUE(r2);
  EXPECT_NE(std::find(r2->warnings.begin(), r2->warnings.end(), kWarnModeData), r2->warnings.end());
}

// Global tagged blocks after the layer records are kept by key in the document metadata.
TEST(PsdDocument, GlobalBlocksAreKept) {
  File f = rgb();
  f.layers = {layer(0, 0, 1, 1, 8, 0)};
  f.globalBlocks = {{"Txt2", Bytes{1, 2, 3, 4}}};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.metadata.psd_global_blocks.size(), 1u);
  EXPECT_EQ(r->document.metadata.psd_global_blocks[0].key, "Txt2");
}

// --- refusals ------------------------------------------------------------------------------

struct Refusal {
  // name labels the generated test, make builds the hostile file, and text is the exact error
  // expected.
  const char* name;
  File (*make)();
  const char* text;
};

// Pads the layer's four channels to 57 with one-sample channels of id 5, which must trigger
// kTooManyChannels.
File tooManyChannels() {
  File f = rgb();
  Record a = layer(0, 0, 1, 1, 8, 0);
  while (a.channels.size() < 57) a.channels.push_back({5, Bytes{1}, 0, {}});
  f.layers = {a};
  return f;
}
// Code -1 with empty encoded bytes gives channel 1 a stored length of 0 for a 2x2 plane.
File channelPastSection() {
  File f = rgb();
  Record a = layer(0, 0, 2, 2, 8, 0);
  a.channels[1].code = -1;
  a.channels[1].encoded = Bytes{};  // length 0 for a 2x2 plane
  f.layers = {a};
  return f;
}
// Channel 1 is given as explicit encoded bytes whose first two hold code 1. The run data after
// them cannot fill the 4x4 plane.
File rleShort() {
  File f = rgb();
  Record a = layer(0, 0, 4, 4, 8, 0);
  Bytes e = {0, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0x03, 1, 0x03, 1, 0x03, 1, 0x03, 1};
  a.channels[1] = {0, {}, -1, e};
  f.layers = {a};
  return f;
}
// Code 0 followed by only three samples for a 16-sample plane.
File rawShort() {
  File f = rgb();
  Record a = layer(0, 0, 4, 4, 8, 0);
  a.channels[1] = {0, {}, -1, Bytes{0, 0, 1, 2, 3}};
  f.layers = {a};
  return f;
}
// The transparency channel has code 2 and compressed data that does not expand to the plane's
// size.
File alphaShort() {
  File f = rgb();
  Record a = layer(0, 0, 4, 4, 8, 0);
  a.channels[0] = {-1, {}, -1, Bytes{0, 2, 0x78, 0x9c, 0x63, 0, 0, 0, 1, 0, 1}};
  f.layers = {a};
  return f;
}
// Code 9, which no decoder handles, precedes the data.
File unknownCode() {
  File f = rgb();
  Record a = layer(0, 0, 2, 2, 8, 0);
  a.channels[1] = {0, {}, -1, Bytes{0, 9, 1, 2, 3, 4}};
  f.layers = {a};
  return f;
}
// These three vary only the header: RGB with two channels, mode 4 with rgb's three merged planes,
// and a file without a merged image.
File rgbTwoChannels() { File f = rgb(); f.channels = 2; return f; }
File cmykThree() { File f = rgb(); f.mode = 4; return f; }
File noMerged() { File f = rgb(); f.hasMerged = false; return f; }
// A layer 40000 wide with no channels must fail its bounds check.
File badBounds() {
  File f = rgb();
  Record a = layer(0, 0, 1, 1, 8, 0);
  a.left = -20000;
  a.right = 20000;
  a.channels.clear();
  f.layers = {a};
  return f;
}

class PsdRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PsdRefusal, FailsWithItsText) {
  auto r = read(GetParam().make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().text);
}

// The name generator turns each case's name into the test name, for example .../rle.
INSTANTIATE_TEST_SUITE_P(
    Hostile, PsdRefusal,
    ::testing::Values(Refusal{"channels", tooManyChannels, kTooManyChannels},
                      Refusal{"nodata", channelPastSection, kChannelNoData},
                      Refusal{"rle", rleShort, kRleTooShort}, Refusal{"raw", rawShort, kChannelSizeMismatch},
                      Refusal{"alpha", alphaShort, kAlphaSizeMismatch}, Refusal{"rgb", rgbTwoChannels, kRgbChannels},
                      Refusal{"cmyk", cmykThree, kFewChannels}, Refusal{"merged", noMerged, kNoMergedImage},
                      Refusal{"bounds", badBounds, kLayerBounds},
                      Refusal{"code", unknownCode, kUnknownCompression}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(PsdRefusal, HeaderChecks) {
  Bytes good = build(rgb());
  // The fixed 26-byte header: signature at 0, version at 4..5, channel count at 12..13, height at
  // 14..17, width at 18..21, depth at 22..23, mode at 24..25. A 25-byte span cuts the header.
  EXPECT_EQ(readPsd(std::span(good.data(), 25)).error(), kTruncatedHeader);
  Bytes b = good;
  b[0] = 'X';
  EXPECT_EQ(readPsd(b).error(), kNotPsd);
  b = good, b[5] = 3;
  EXPECT_EQ(readPsd(b).error(), kBadVersion);
  b = good, b[12] = 0, b[13] = 0;
  EXPECT_EQ(readPsd(b).error(), kBadChannelCount);
  // 0x7F in the height's top byte makes the size far too large.
  b = good, b[14] = 0x7F;
  EXPECT_EQ(readPsd(b).error(), kBadSize);
  b = good, b[23] = 12;
  EXPECT_EQ(readPsd(b).error(), kBadDepth);
  b = good, b[25] = 5;
  EXPECT_EQ(readPsd(b).error(), kBadMode);
  // 28 bytes leave the header whole but nothing after it.
  EXPECT_EQ(readPsd(std::span(good.data(), 28)).error(), kTruncatedFile);
}

// The layer data fails with kRleTooShort. With open_damaged the reader falls back to the merged
// 4x4 planes as a Background layer and reports the reason in damaged_layers. isLayerDataError must
// classify that message as a layer-data error.
TEST(PsdRefusal, DamagedLayersOpenTheMergedImageWhenAsked) {
  File f = rleShort();
  f.merged = {Bytes(16, 10), Bytes(16, 20), Bytes(16, 30)};
  f.width = 4, f.height = 4;
  ReadOptions o;
  o.open_damaged = true;
  auto r = read(f, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->damaged_layers, std::string(kRleTooShort));
  ASSERT_EQ(r->document.layers.size(), 1u);
  EXPECT_EQ(r->document.layers[0].name, "Background");
  EXPECT_TRUE(isLayerDataError(kRleTooShort));
}

// Resource 1026 with an odd length of three bytes is accepted with the kGroupInfoOdd warning.
TEST(PsdRefusal, OddGroupInfoWarns) {
  File f = rgb();
  f.resources = {{1026, Bytes{0, 1, 0}}};
  auto r = read(f);
  ASSERT_TRUE(r);
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), kGroupInfoOdd), r->warnings.end());
}

TEST(PsdRefusal, CancelStopsTheRead) {
  File f = rgb();
  f.layers = {layer(0, 0, 2, 2, 8, 1), layer(0, 0, 2, 2, 8, 1)};
  Bytes b = build(f);
  int calls = 0;
  // The progress callback returns true on calls 1 and 2 and false on the third (3 < 3 fails),
  // which must end the read with kCancelled.
  auto r = readPsd(b, {}, [&](float) { return ++calls < 3; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCancelled);
}

// Every prefix and many single-byte corruptions of a rich file either open or fail with a
// message; none may crash or read out of bounds (run under the sanitizers).
TEST(PsdRefusal, TruncationsAndCorruptionsNeverCrash) {
  File f = rgb(6, 5);
  // One file exercises many parsers: short resource bodies, a masked RLE layer with blending
  // ranges and luni and SoCo blocks, a code-3 layer, and a four-channel merged image with RLE.
  f.resources = {{1005, Bytes(16, 1)}, {1006, Bytes{3, 'a', 'b', 'c'}}, {1077, Bytes(30, 2)}};
  Record a = layer(1, 1, 4, 3, 8, 1);
  a.mask = maskBody(0, 0, 2, 2, 255, 0);
  a.channels.push_back({-2, Bytes{1, 2, 3, 4}, 1, {}, 2, 2});
  a.ranges = Bytes(16, 7);
  a.blocks = {{"luni", Bytes{0, 0, 0, 1, 0, 'x'}}, {"SoCo", versioned(descriptor("null", {itemDouble("Rd  ", 1)}))}};
  Record b = layer(0, 0, 3, 3, 8, 3);
  f.layers = {a, b};
  f.channels = 4;
  f.merged.push_back(Bytes(30, 1));
  f.mergedCode = 1;
  Bytes good = build(f);
  ASSERT_TRUE(readPsd(good));
  // Every prefix, from 0 bytes to one short of the full file.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = readPsd(std::span(good.data(), n));
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // From byte 26, just past the header, each byte is set in turn to 0xFF, 0x7F and 0.
  for (std::size_t i = 26; i < good.size(); ++i) {
    for (std::uint8_t v : {std::uint8_t(0xFF), std::uint8_t(0x7F), std::uint8_t(0x00)}) {
      Bytes c = good;
      c[i] = v;
      auto r = readPsd(c);
      if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
    }
  }
}

TEST(PsdLayers, ArtboardRectangleAndBackground) {
  // Background type 1 white, 2 black, 3 transparent, 4 the record's own colour.
  struct Case { std::int32_t type; doc::ArtboardBackground want; };
  const Case cases[] = {{1, doc::ArtboardBackground::White}, {2, doc::ArtboardBackground::Black},
                        {3, doc::ArtboardBackground::Transparent}, {4, doc::ArtboardBackground::Custom}};
  for (const auto& c : cases) {
    File f = rgb();
    Record end = layer(0, 0, 0, 0, 8, 0), a = layer(0, 0, 1, 1, 8, 0), g = layer(0, 0, 0, 0, 8, 0);
    end.blocks = {{"lsct", lsct(3)}};
    // Fractional edges round to the nearest pixel: right 5.6 gives 6 and bottom 4.4 gives 4. With
    // left 2 and top 1 this is Rect{2,1,6,4} as left, top, right, bottom.
    const Bytes rect = descriptor("classFloatRect", {itemDouble("Top ", 1), itemDouble("Left", 2),
                                                     itemDouble("Btom", 4.4), itemDouble("Rght", 5.6)});
    // Blue 51/255 = 0.2 for the custom background.
    const Bytes clr = descriptor("RGBC", {itemDouble("Rd  ", 255), itemDouble("Grn ", 0), itemDouble("Bl  ", 51)});
    g.blocks = {{"lsct", lsct(1, "pass")},
                {"artb", versioned(descriptor("artboard", {itemObject("artboardRect", rect), itemObject("Clr ", clr),
                                                            itemLong("artboardBackgroundType", c.type)}))}};
    // Bottom first: the end divider, the pixel layer 'a', then the group record carrying the artb
    // block.
    f.layers = {end, a, g};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->document.layers.size(), 1u);
    const auto& ab = r->document.layers[0].group()->artboard;
    ASSERT_TRUE(ab.has_value()) << c.type;
    EXPECT_EQ(ab->rect, (raster::Rect{2, 1, 6, 4}));
    EXPECT_EQ(ab->background, c.want);
    if (c.want == doc::ArtboardBackground::Custom) {
      EXPECT_FLOAT_EQ(ab->custom.r, 1.f);
      EXPECT_FLOAT_EQ(ab->custom.g, 0.f);
      EXPECT_FLOAT_EQ(ab->custom.b, 0.2f);
    }
    // The block is kept for write-back.
    ASSERT_EQ(r->document.layers[0].psd_blocks.size(), 1u);
    EXPECT_EQ(r->document.layers[0].psd_blocks[0].key, "artb");
  }
}

TEST(PsdLayers, ArtboardWithoutAUsableRectangleIsAPlainGroup) {
  File f = rgb();
  Record end = layer(0, 0, 0, 0, 8, 0), g = layer(0, 0, 0, 0, 8, 0);
  end.blocks = {{"lsct", lsct(3)}};
  // NaN, 1e300 and -1e300 edges leave no usable rectangle, so the group gets no artboard.
  const Bytes rect = descriptor("classFloatRect", {itemDouble("Top ", std::nan("")), itemDouble("Left", 1e300),
                                                   itemDouble("Btom", 4), itemDouble("Rght", -1e300)});
  g.blocks = {{"lsct", lsct(1)}, {"artb", versioned(descriptor("artboard", {itemObject("artboardRect", rect),
                                                                            itemDouble("artboardBackgroundType", 1e300)}))}};
  f.layers = {end, g};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.layers.size(), 1u);
  EXPECT_FALSE(r->document.layers[0].group()->artboard.has_value());
  // A usable rectangle with a background type that is no number reads as white.
  const Bytes good = descriptor("classFloatRect", {itemDouble("Top ", 0), itemDouble("Left", 0),
                                                   itemDouble("Btom", 2), itemDouble("Rght", 2)});
  f.layers[1].blocks = {{"lsct", lsct(1)}, {"artb", versioned(descriptor("artboard", {itemObject("artboardRect", good),
                                                                                     itemDouble("artboardBackgroundType", std::nan(""))}))}};
  r = read(f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->document.layers[0].group()->artboard.has_value());
  EXPECT_EQ(r->document.layers[0].group()->artboard->background, doc::ArtboardBackground::White);
}

TEST(PsdDocument, VersionInfoSaysWhetherTheMergedImageIsTheComposite) {
  // Version info: 4-byte version, then the "has real merged data" byte.
  for (std::uint8_t real : {std::uint8_t(0), std::uint8_t(1)}) {
    File f = rgb(2, 2);
    f.layers = {layer(0, 0, 2, 2, 8, 0)};
    // Version 1 as four bytes, then the flag byte under test.
    f.resources = {{1057, Bytes{0, 0, 0, 1, real, 0, 0, 0, 0}}};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->merged_is_composite, real != 0);
  }
  // Without resource 1057 the merged image counts as the composite.
  File f = rgb(2, 2);
  f.layers = {layer(0, 0, 2, 2, 8, 0)};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->merged_is_composite);
}

TEST(PsdDocument, OneUnnamedExtraChannelOfALayeredFileIsTheMergedTransparency) {
  // Positive layer count, one channel beyond RGB: transparency unless a resource names it.
  for (bool named : {false, true}) {
    File f = rgb(2, 2);
    f.channels = 4;
    f.merged.push_back(Bytes{0, 85, 170, 255});
    f.layers = {layer(0, 0, 2, 2, 8, 0)};
    // A one-entry names resource turns the extra channel into a document channel named Alpha.
    // Unnamed, it is merged alpha, and pixel 2 reads 170/255.
    if (named) f.resources = {{1006, Bytes{5, 'A', 'l', 'p', 'h', 'a'}}};
    auto r = read(f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->merged_has_alpha, !named);
    EXPECT_EQ(r->document.channels.size(), named ? 1u : 0u);
    if (!named) {
      EXPECT_NEAR(r->merged->readRegion(raster::Rect{0, 0, 2, 2})[2 * 4 + 3], 170 / 255.f, 1e-6);
    }
  }
}

TEST(PsdLayers, GradientStopMidpointsMoveToTheRampTheyShape) {
  // In the file a stop's midpoint shapes the ramp that ends at it; in the record the one that
  // starts at it (the last stop's is unused and reads 0.5).
  auto objectList = [](const std::string& key, const std::vector<Bytes>& objects) {
    // A list item: the key, the VlLs type, a count, then each object tagged Objc.
    Bytes b;
    descId(b, key);
    str(b, "VlLs");
    be32(b, std::uint32_t(objects.size()));
    for (const auto& o : objects) { str(b, "Objc"); append(b, o); }
    return b;
  };
  // Stops store location on 0..4096 and midpoint in percent, both as longs.
  auto colorStop = [](double location, double mid) {
    return descriptor("Clrt", {itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", 0), itemDouble("Grn ", 0), itemDouble("Bl  ", 0)})),
                               itemLong("Lctn", std::int32_t(location)), itemLong("Mdpn", std::int32_t(mid))});
  };
  auto opacityStop = [](double location, double mid) {
    return descriptor("TrnS", {itemUnit("Opct", "#Prc", 100), itemLong("Lctn", std::int32_t(location)), itemLong("Mdpn", std::int32_t(mid))});
  };
  File f = rgb();
  Record grad = layer(0, 0, 2, 2, 8, 0);
  // Colour stops at 0, 2048 and 4096 have midpoints 50, 13 and 80. Stop 0 takes 13 from stop 1 and
  // stop 1 takes 80 from stop 2, giving 0.13 and 0.8. The location 2048/4096 = 0.5. Opacity stops
  // give 0.3 and 0.5 the same way.
  grad.blocks = {{"GdFl", versioned(descriptor("null", {itemEnum("Type", "GrdT", "Lnr "),
      itemObject("Grad", descriptor("Grdn", {objectList("Clrs", {colorStop(0, 50), colorStop(2048, 13), colorStop(4096, 80)}),
                                             objectList("Trns", {opacityStop(0, 50), opacityStop(4096, 30)})}))}))}};
  f.layers = {grad};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  auto* g = std::get_if<doc::FillContent>(&r->document.layers[0].content);
  ASSERT_NE(g, nullptr);
  const auto& stops = g->gradient.at("stops");
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_DOUBLE_EQ(stops[0]["midpoint"].get<double>(), 0.13);
  EXPECT_DOUBLE_EQ(stops[1]["midpoint"].get<double>(), 0.8);
  EXPECT_DOUBLE_EQ(stops[2]["midpoint"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(stops[1]["location"].get<double>(), 0.5);
  const auto& ops = g->gradient.at("opacityStops");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_DOUBLE_EQ(ops[0]["midpoint"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(ops[1]["midpoint"].get<double>(), 0.5);
}

// --- placed layers ---------------------------------------------------------------------------

namespace {

// A VlLs list of doubles, each tagged doub and stored as a big-endian double.
Bytes itemDoubles(const std::string& key, const std::vector<double>& v) {
  Bytes b;
  descId(b, key);
  str(b, "VlLs");
  be32(b, std::uint32_t(v.size()));
  for (double d : v) {
    str(b, "doub");
    beF64(b, d);
  }
  return b;
}

// Placement block: the soLD key and version 4, then a versioned descriptor holding the contents
// id, the quad as both Trnf and nonAffineTransform, the size and a warp descriptor.
Bytes soLd(const std::u16string& id, const std::vector<double>& quad, double w, double h, const Bytes& warp) {
  Bytes b;
  str(b, "soLD");
  be32(b, 4);
  append(b, versioned(descriptor("null", {itemText("Idnt", id), itemDoubles("Trnf", quad),
                                          itemDoubles("nonAffineTransform", quad),
                                          itemObject("Sz  ", descriptor("Pnt ", {itemDouble("Wdth", w), itemDouble("Hght", h)})),
                                          itemObject("warp", warp)})));
  return b;
}

// A linked-file record: kind, version 7, a length-prefixed id, the Unicode name, type and creator
// codes, a 64-bit data length and a zero byte. The length is written for both kinds, but only liFD
// gets the data appended. The whole record is preceded by its own 64-bit length and padded to a
// multiple of 4.
Bytes linkedFile(const std::string& kind, const std::string& id, const std::u16string& name, const Bytes& data) {
  Bytes rec;
  str(rec, kind);
  be32(rec, 7);
  rec.push_back(std::uint8_t(id.size()));
  str(rec, id);
  unicode(rec, name);
  str(rec, "png ");
  str(rec, "8BIM");
  be64(rec, data.size());
  rec.push_back(0);  // no file-open descriptor
  if (kind == "liFD") append(rec, data);
  Bytes out;
  be64(out, rec.size());
  append(out, rec);
  while (out.size() % 4) out.push_back(0);
  return out;
}

}  // namespace

// Three placed layers: a embeds its file through a liFD record, b points at an external liFE
// record, and c names an id that has no record.
TEST(PsdPlaced, SmartObjectsGetTheirPlacementWarpAndEmbeddedFile) {
  File f = rgb(8, 8);
  const std::vector<double> quad{1, 2, 7, 2, 7, 6, 1, 6};
  // Warp fields map to record keys: warpValue to bend, warpPerspective to hDistort,
  // warpPerspectiveOther to vDistort, and rotation Vrtc to vertical true.
  Bytes warpArc = descriptor("warp", {itemEnum("warpStyle", "warpStyle", "warpArc"), itemDouble("warpValue", 30),
                                      itemDouble("warpPerspective", 5), itemDouble("warpPerspectiveOther", -5),
                                      itemEnum("warpRotate", "Ornt", "Vrtc")});
  Record a = layer(1, 2, 6, 4, 8, 0);
  a.blocks = {{"SoLd", soLd(u"id-a", quad, 12, 8, warpArc)}};
  Record b = layer(0, 0, 2, 2, 8, 0);
  b.blocks = {{"SoLd", soLd(u"id-b", {0, 0, 2, 0, 2, 2, 0, 2}, 2, 2, descriptor("warp", {}))}};
  Record c = layer(0, 0, 2, 2, 8, 0);
  c.blocks = {{"SoLd", soLd(u"id-missing", {0, 0, 2, 0, 2, 2, 0, 2}, 2, 2, descriptor("warp", {}))}};
  f.layers = {a, b, c};
  Bytes lnk = linkedFile("liFD", "id-a", u"duck.png", {1, 2, 3, 4, 5});
  append(lnk, linkedFile("liFE", "id-b", u"far.png", {}));
  f.globalBlocks = {{"lnk2", lnk}};
  auto r = read(f);
  ASSERT_TRUE(r) << r.error();
  const auto& layers = r->document.layers;
  ASSERT_EQ(layers.size(), 3u);
  const auto* sa = std::get_if<tintwerk::doc::SmartContent>(&layers[0].content);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->contents_id, "id-a");
  EXPECT_EQ(sa->file_name, "duck.png");
  EXPECT_EQ(sa->blob, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(sa->linked);
  EXPECT_EQ(sa->perspective["quad"], tintwerk::doc::Json(quad));
  // size comes from the Sz width and height, 12 and 8, not from the quad's extent.
  EXPECT_EQ(sa->perspective["size"], tintwerk::doc::Json({12.0, 8.0}));
  EXPECT_EQ(sa->warp["style"], "arc");
  EXPECT_EQ(sa->warp["bend"], 30.0);
  EXPECT_EQ(sa->warp["hDistort"], 5.0);
  EXPECT_EQ(sa->warp["vDistort"], -5.0);
  EXPECT_EQ(sa->warp["vertical"], true);
  const auto* sb = std::get_if<tintwerk::doc::SmartContent>(&layers[1].content);
  ASSERT_NE(sb, nullptr);
  EXPECT_TRUE(sb->linked);
  EXPECT_EQ(sb->path, "far.png");
  EXPECT_TRUE(sb->blob.empty());
  EXPECT_EQ(sb->warp["style"], "none");
  const auto* sc = std::get_if<tintwerk::doc::SmartContent>(&layers[2].content);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->contents_id, "id-missing");
  // An id with no file record still imports, with an empty blob and not linked.
  EXPECT_TRUE(sc->blob.empty());
  EXPECT_FALSE(sc->linked);
  // The blocks stay for writing back.
  EXPECT_FALSE(layers[0].psd_blocks.empty());
  EXPECT_FALSE(r->document.metadata.psd_global_blocks.empty());
}

TEST(PsdPlaced, DamagedPlacementAndFileRecordsAreSkipped) {
  // A placement cut anywhere, or a quad that is not finite, leaves the layer without one; a
  // file record cut anywhere ends the list at the records before it.
  Bytes good = soLd(u"id", {0, 0, 2, 0, 2, 2, 0, 2}, 2, 2, descriptor("warp", {}));
  // Prefix lengths 0, 7, 14 and so on, all below the full size, fail, and the contents id stays
  // unset each time.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    tintwerk::doc::SmartContent s;
    const bool ok = tintwerk::psd::detail::readPlacement("SoLd", std::span(good.data(), n), s);
    EXPECT_FALSE(ok) << n;
    EXPECT_TRUE(s.contents_id.empty()) << n;
  }
  tintwerk::doc::SmartContent s;
  const double inf = std::numeric_limits<double>::infinity();
  // With one infinite corner the placement still reads, but the quad is dropped.
  ASSERT_TRUE(tintwerk::psd::detail::readPlacement("SoLd", soLd(u"id", {0, 0, inf, 0, 2, 2, 0, 2}, 2, 2, descriptor("warp", {})), s));
  EXPECT_FALSE(s.perspective.contains("quad"));

  Bytes files = linkedFile("liFD", "one", u"a.png", {9, 9});
  const std::size_t first = files.size();
  append(files, linkedFile("liFD", "two", u"b.png", {8, 8, 8}));
  std::uint64_t secondLen = 0;
  // Assembles the second record's 64-bit big-endian length prefix.
  for (int i = 0; i < 8; ++i) secondLen = secondLen << 8 | files[first + std::size_t(i)];
  // Every cut from the start of the second record to one byte short of its end yields only the
  // first record.
  for (std::size_t n = first; n < first + 8 + secondLen; ++n) {
    auto got = tintwerk::psd::detail::readLinkedFiles(std::span(files.data(), n));
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(got[0].id, "one");
    EXPECT_EQ(got[0].data, (Bytes{9, 9}));
  }
  EXPECT_EQ(tintwerk::psd::detail::readLinkedFiles(files).size(), 2u);
}
