// PSD/PSB writing: documents written and read back keep their layer tree, properties, pixels
// and verbatim blocks; the limits (PSB switch, channel count, row length) and the fallbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tintwerk/psd/blend_keys.hpp"
#include "tintwerk/psd/compression.hpp"
#include "tintwerk/psd/reader.hpp"
#include "tintwerk/psd/writer.hpp"

using namespace tintwerk;
using namespace tintwerk::psd;

namespace {

using raster::ColorMode;
using raster::PixelFormat;
using raster::Rect;
using raster::SampleType;
using raster::Surface;

// A layer surface over `r` whose samples come from a pattern of position and channel.
Surface wtPattern(const PixelFormat& fmt, const Rect& r, float alpha = 1.f) {
  // Samples are (x·7 + y·3 + c·11) mod 256 over 255, interleaved by channel in row-major order; at
  // (1, 2) channel 0 is 13 / 255. With an alpha format the last channel holds the constant alpha
  // instead.
  Surface s(fmt);
  const int ch = fmt.channels();
  std::vector<float> v(std::size_t(r.width()) * std::size_t(r.height()) * std::size_t(ch));
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < ch; ++c)
        v[i++] = fmt.alpha && c == ch - 1 ? alpha : float(((x * 7 + y * 3 + c * 11) % 256)) / 255.f;
  // The calling test fails here if the surface rejects the region.
  EXPECT_TRUE(s.writeRegion(r, v).ok());
  return s;
}

// The id comes from the document's counter, so each layer made here gets a new id; the surface
// uses the document's layer format.
doc::Layer wtRaster(doc::Document& d, const std::string& name, const Rect& r, float alpha = 1.f) {
  doc::Layer l;
  l.id = d.next_layer_id++;
  l.name = name;
  l.content = doc::RasterContent{wtPattern(d.layerFormat(true), r, alpha)};
  return l;
}

doc::Document wtDoc(std::uint32_t w, std::uint32_t h, ColorMode m = ColorMode::Rgb, SampleType s = SampleType::U8) {
  doc::Document d;
  d.size = {w, h};
  d.mode = m;
  d.depth = s;
  return d;
}

// Composite of the bottom layer only (enough for the merged image's layout).
WriteOptions wtOptions(const doc::Document& d) {
  // The callback fills rows y0 to y1 across the full width, colour channels plus alpha
  // interleaved, starting from zeros, and copies in only the bottom layer's pixels, so the merged
  // image equals that layer. It captures d by reference, so the options must not be used after d
  // is gone.
  WriteOptions o;
  o.composite = [&d](std::uint32_t y0, std::uint32_t y1, float* out) -> Status {
    const int ch = raster::colorChannels(d.mode) + 1;
    const Rect r{0, std::int32_t(y0), std::int32_t(d.size.width), std::int32_t(y1)};
    std::vector<float> v(std::size_t(r.width()) * std::size_t(r.height()) * std::size_t(ch), 0.f);
    // If there are no layers or the bottom layer is not a raster, the rows stay zero.
    if (!d.layers.empty() && d.layers.front().raster()) d.layers.front().raster()->surface.readRegion(r, v.data());
    std::copy(v.begin(), v.end(), out);
    return {};
  };
  return o;
}

// A composite is supplied only when the caller passed none. A failed write or read is recorded by
// EXPECT and yields an empty ImportResult, so tests stop at their layer-count ASSERT. The
// WriteResult is copied out when asked, for tests that inspect bytes or warnings.
ImportResult wtRoundTrip(const doc::Document& d, WriteResult* written = nullptr, WriteOptions o = {}) {
  if (!o.composite) {
    auto base = wtOptions(d);
    o.composite = base.composite;
  }
  auto w = writePsd(d, o);
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
  if (!w.ok()) return {};
  if (written) *written = *w;
  auto r = readPsd(w->bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : ImportResult{};
}

// Same samples (32-bit CMYK is stored inverted, so float samples may differ in the last bit).
bool wtSamePixels(const Surface& a, const Surface& b, const Rect& r) {
  // Both surfaces are read as RGBA over r; differing sizes fail, and each sample may differ by at
  // most 1e-6.
  const std::vector<float> x = a.readRegionRgba(r), y = b.readRegionRgba(r);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i] - y[i]) > 1e-6f) return false;
  return true;
}

// First block with the key, or nullptr when none has it.
const doc::PsdBlock* wtBlock(const std::vector<doc::PsdBlock>& list, const std::string& key) {
  for (const auto& b : list)
    if (b.key == key) return &b;
  return nullptr;
}

}  // namespace

TEST(PsdWriter, LayerTreeAndPropertiesComeBack) {
  doc::Document d = wtDoc(40, 30);
  d.resolution_dpi = 300;
  // The tree: a bottom layer, then a group holding a hidden, masked layer and a clipped layer that
  // reaches outside the canvas.
  doc::Layer bottom = wtRaster(d, "Bottom", Rect{0, 0, 40, 30});
  doc::Layer a = wtRaster(d, "Ünïcode 😀 name", Rect{5, 4, 25, 20}, 0.6f);
  a.blend = doc::BlendMode::Multiply;
  a.opacity = 0.5f;
  // Opacities go through bytes: 0.5 comes back as 128 / 255 and 0.25 as 64 / 255.
  a.fill_opacity = 0.25f;
  a.visible = false;
  a.locks.transparency = true;
  a.label = doc::LabelColor::Green;
  a.psd_id = 77;
  doc::LayerMask m;
  // 128 / 255 is exact in an 8-bit mask, so the read-back region can be compared for equality.
  std::vector<float> mv(10 * 10, 128 / 255.f);
  ASSERT_TRUE(m.surface.writeRegion(Rect{8, 8, 18, 18}, mv).ok());
  m.enabled = false;
  a.mask = std::move(m);
  // A layer block the writer does not interpret must come back with its bytes unchanged.
  a.psd_blocks.push_back({"abcd", {1, 2, 3, 4, 5, 6}});
  // Starts above and left of the canvas, so pixels outside it are written and compared too.
  doc::Layer clip = wtRaster(d, "Clipped", Rect{-10, -5, 12, 9});
  clip.clipped = true;
  clip.blend = doc::BlendMode::Exclusion;
  doc::Layer group;
  group.id = d.next_layer_id++;
  group.name = "Group";
  group.blend = doc::BlendMode::PassThrough;
  group.opacity = 0.8f;
  doc::GroupContent g;
  g.expanded = false;
  g.children.push_back(std::move(a));
  g.children.push_back(std::move(clip));
  group.content = std::move(g);
  d.layers.push_back(std::move(bottom));
  d.layers.push_back(std::move(group));
  // Marks the bottom layer as the background.
  d.background = d.layers.front().id;
  // Begins with the big-endian id 0x0FA0; after reading, the bytes are compared as a whole.
  d.metadata.psd_resources.push_back({"8BIM", {0x0F, 0xA0, 0, 0, 0, 0, 0, 4, 9, 8, 7, 6}});  // id 4000
  d.metadata.psd_global_blocks.push_back({"Txt2", {1, 2, 3, 4}});

  ImportResult r = wtRoundTrip(d);
  const doc::Document& b = r.document;
  ASSERT_EQ(b.layers.size(), 2u);
  EXPECT_DOUBLE_EQ(b.resolution_dpi, 300);
  EXPECT_EQ(b.layers[0].name, "Bottom");
  ASSERT_TRUE(b.layers[1].group());
  const auto& gb = *b.layers[1].group();
  EXPECT_EQ(b.layers[1].name, "Group");
  EXPECT_EQ(b.layers[1].blend, doc::BlendMode::PassThrough);
  // 0.8 × 255 = 204 exactly.
  EXPECT_FLOAT_EQ(b.layers[1].opacity, 204 / 255.f);
  EXPECT_FALSE(gb.expanded);
  ASSERT_EQ(gb.children.size(), 2u);
  const doc::Layer& ra = gb.children[0];
  EXPECT_EQ(ra.name, "Ünïcode 😀 name");
  EXPECT_EQ(ra.blend, doc::BlendMode::Multiply);
  // 0.5 × 255 = 127.5 rounds up to 128.
  EXPECT_FLOAT_EQ(ra.opacity, 128 / 255.f);
  // 0.25 × 255 = 63.75 rounds to 64.
  EXPECT_FLOAT_EQ(ra.fill_opacity, 64 / 255.f);
  EXPECT_FALSE(ra.visible);
  EXPECT_TRUE(ra.locks.transparency);
  EXPECT_EQ(ra.label, doc::LabelColor::Green);
  EXPECT_EQ(ra.psd_id, 77u);
  ASSERT_TRUE(ra.mask);
  EXPECT_FALSE(ra.mask->enabled);
  EXPECT_EQ(ra.mask->surface.readRegion(Rect{8, 8, 18, 18}), mv);
  ASSERT_NE(wtBlock(ra.psd_blocks, "abcd"), nullptr);
  EXPECT_EQ(wtBlock(ra.psd_blocks, "abcd")->data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  const doc::Layer& rc = gb.children[1];
  EXPECT_TRUE(rc.clipped);
  EXPECT_EQ(rc.blend, doc::BlendMode::Exclusion);
  // Pixels, including a layer partly outside the canvas.
  const auto& srcGroup = *d.layers[1].group();
  EXPECT_TRUE(wtSamePixels(srcGroup.children[0].raster()->surface, ra.raster()->surface, Rect{0, 0, 40, 30}));
  // Compared over the layer's own rectangle, including the part left of and above the canvas.
  EXPECT_TRUE(wtSamePixels(srcGroup.children[1].raster()->surface, rc.raster()->surface, Rect{-10, -5, 12, 9}));
  EXPECT_TRUE(wtSamePixels(d.layers[0].raster()->surface, b.layers[0].raster()->surface, Rect{0, 0, 40, 30}));
  // Verbatim resource and global block.
  bool found = false;
  // Matched by content anywhere in the list, not by position.
  for (const auto& res : b.metadata.psd_resources) found |= res.data == d.metadata.psd_resources[0].data;
  EXPECT_TRUE(found);
  ASSERT_NE(wtBlock(b.metadata.psd_global_blocks, "Txt2"), nullptr);
  EXPECT_EQ(wtBlock(b.metadata.psd_global_blocks, "Txt2")->data, d.metadata.psd_global_blocks[0].data);
}

TEST(PsdWriter, DeepDocumentsKeepTheirSamples) {
  for (SampleType s : {SampleType::U16, SampleType::F32}) {
    for (ColorMode m : {ColorMode::Rgb, ColorMode::Cmyk, ColorMode::Grayscale}) {
      SCOPED_TRACE(std::string(raster::sampleTypeName(s)) + " " + std::string(raster::colorModeName(m)));
      // 300 pixels is wider than one tile, so rows cross tile borders.
      doc::Document d = wtDoc(300, 20, m, s);  // wider than a tile
      d.layers.push_back(wtRaster(d, "One", Rect{0, 0, 300, 20}));
      // The second layer is half transparent and inset, so partial alpha and empty borders are
      // compared as well.
      d.layers.push_back(wtRaster(d, "Two", Rect{3, 2, 280, 15}, 0.5f));
      WriteResult w;
      ImportResult r = wtRoundTrip(d, &w);
      ASSERT_EQ(r.document.layers.size(), 2u);
      EXPECT_EQ(r.document.depth, s);
      EXPECT_EQ(r.document.mode, m);
      for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(wtSamePixels(d.layers[i].raster()->surface, r.document.layers[i].raster()->surface,
                                 Rect{0, 0, 300, 20}));
      // For 16-bit documents the layer data is expected under the Lr16 key; the test only searches
      // the bytes for that key.
      if (s == SampleType::U16) {
        const std::string key = "Lr16";
        EXPECT_NE(std::search(w.bytes.begin(), w.bytes.end(), key.begin(), key.end()), w.bytes.end());
      }
    }
  }
}

TEST(PsdWriter, OpacityBytesAreRoundedAndClamped) {
  struct Case {
    float opacity;
    int byte;
  } cases[] = {{0.999f, 255}, {0.5f, 128}, {1.5f, 255}, {-0.2f, 0}, {0.002f, 1}, {NAN, 255}};
  for (const auto& c : cases) {
    doc::Document d = wtDoc(4, 4);
    d.layers.push_back(wtRaster(d, "L", Rect{0, 0, 4, 4}));
    d.layers[0].opacity = c.opacity;
    d.layers[0].fill_opacity = c.opacity;
    ImportResult r = wtRoundTrip(d);
    ASSERT_EQ(r.document.layers.size(), 1u);
    EXPECT_FLOAT_EQ(r.document.layers[0].opacity, c.byte / 255.f) << c.opacity;
    EXPECT_FLOAT_EQ(r.document.layers[0].fill_opacity, c.byte / 255.f) << c.opacity;
  }
}

TEST(PsdWriter, ModesWithoutAKeyFallBackWithAWarningAndImportedKeysGoBack) {
  doc::Document d = wtDoc(4, 4);
  d.layers.push_back(wtRaster(d, "Glow", Rect{0, 0, 4, 4}));
  // Glow has no PSD key, so it is written as Color Dodge with a warning.
  d.layers[0].blend = doc::BlendMode::Glow;
  d.layers.push_back(wtRaster(d, "Kept", Rect{0, 0, 4, 4}));
  // A kept original blend key block, here with the key zzzz, must go back unchanged.
  d.layers[1].psd_blocks.push_back({kOriginalBlendKey, {'z', 'z', 'z', 'z'}});
  WriteResult w;
  ImportResult r = wtRoundTrip(d, &w);
  ASSERT_EQ(r.document.layers.size(), 2u);
  EXPECT_EQ(r.document.layers[0].blend, doc::BlendMode::ColorDodge);
  EXPECT_NE(std::find_if(w.warnings.begin(), w.warnings.end(),
                         [](const std::string& s) { return s.find("has no PSD equivalent") != std::string::npos; }),
            w.warnings.end());
  const doc::PsdBlock* k = wtBlock(r.document.layers[1].psd_blocks, kOriginalBlendKey);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->data, (std::vector<std::uint8_t>{'z', 'z', 'z', 'z'}));
  // Every mode either has its own key or a fallback that has one.
  for (int i = 0; i < 34; ++i) {
    // Ids 0 to 33 must all name a mode, and the fallback of each mode, which may be the mode
    // itself, must have a key.
    auto m = color::blendModeFromId(i);
    ASSERT_TRUE(m);
    EXPECT_NE(psdKeyForBlendMode(psdFallbackBlendMode(*m)), nullptr) << i;
  }
}

TEST(PsdWriter, PsbWhenTheDocumentNeedsIt) {
  {
    // 40000 pixels is over the PSD width limit of 30000, so the writer switches to PSB and warns.
    doc::Document d = wtDoc(40000, 2);
    WriteResult w;
    ImportResult r = wtRoundTrip(d, &w);
    EXPECT_TRUE(w.psb);
    // Bytes 4–5 are the big-endian version after the 8BPS signature; 2 means PSB.
    EXPECT_EQ(w.bytes[5], 2);
    EXPECT_NE(std::find(w.warnings.begin(), w.warnings.end(), kWarnWidePsb), w.warnings.end());
    EXPECT_EQ(r.document.size.width, 40000u);
  }
  // Lengths beyond what PSD can say: PSB rather than a broken PSD, or the failure when
  // switching is not allowed.
  doc::Document d = wtDoc(64, 64);
  d.layers.push_back(wtRaster(d, "L", Rect{0, 0, 64, 64}));
  WriteOptions o = wtOptions(d);
  // A tiny limit makes the sections too long to be stated in PSD lengths, forcing the switch.
  o.psd_limit = 100;
  auto w = writePsd(d, o);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w->psb);
  EXPECT_NE(std::find(w->warnings.begin(), w->warnings.end(), kWarnLargePsb), w->warnings.end());
  auto back = readPsd(w->bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(wtSamePixels(d.layers[0].raster()->surface, back->document.layers[0].raster()->surface, Rect{0, 0, 64, 64}));
  // With switching forbidden, the same document fails with kSectionTooLarge instead of being
  // written.
  o.allow_psb_switch = false;
  auto refused = writePsd(d, o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kSectionTooLarge);
}

TEST(PsdWriter, ChannelLimitDropsTheQuickMaskFirst) {
  for (bool quick : {false, true}) {
    doc::Document d = wtDoc(8, 8);
    d.layers.push_back(wtRaster(d, "L", Rect{0, 0, 8, 8}));
    d.background = d.layers[0].id;
    // 60 alpha channels are more than the header's channel count can hold.
    for (int i = 0; i < 60; ++i) {
      doc::Channel c;
      c.name = "Alpha " + std::to_string(i + 1);
      d.channels.push_back(std::move(c));
    }
    if (quick) {
      d.quick_mask = true;
      d.selection = Surface(PixelFormat::mask8());
    }
    WriteResult w;
    ImportResult r = wtRoundTrip(d, &w);
    // Header bytes 12–13 hold the big-endian channel count: 56 = 3 colour channels + 53 kept alpha
    // channels, so the last 7 are dropped.
    EXPECT_EQ((w.bytes[12] << 8) | w.bytes[13], 56);
    EXPECT_EQ(r.document.channels.size(), 53u);
    EXPECT_EQ(r.document.channels.back().name, "Alpha 53");
    EXPECT_NE(std::find(w.warnings.begin(), w.warnings.end(), kWarnChannelLimit), w.warnings.end());
    // The quick-mask warning appears only when there was a quick mask to drop.
    EXPECT_EQ(std::find(w.warnings.begin(), w.warnings.end(), kWarnQuickMaskDropped) != w.warnings.end(), quick);
  }
}

TEST(PsdWriter, ExtraChannelsAndTheCompositeComeBack) {
  doc::Document d = wtDoc(20, 10);
  d.layers.push_back(wtRaster(d, "Background", Rect{0, 0, 20, 10}));
  d.background = d.layers[0].id;
  doc::Channel c;
  c.name = "Spot Ink";
  c.spot = true;
  c.color = {0.f, 1.f, 0.f};
  c.opacity = 0.75f;
  std::vector<float> v(20 * 10);
  // i mod 256 over 255 is exact in 8 bits, so the read-back values compare equal.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 256) / 255.f;
  ASSERT_TRUE(c.surface.writeRegion(d.canvas(), v).ok());
  d.channels.push_back(std::move(c));
  ImportResult r = wtRoundTrip(d);
  ASSERT_EQ(r.document.channels.size(), 1u);
  const doc::Channel& rc = r.document.channels[0];
  EXPECT_EQ(rc.name, "Spot Ink");
  EXPECT_TRUE(rc.spot);
  // The spot opacity of 0.75 must come back exactly.
  EXPECT_FLOAT_EQ(rc.opacity, 0.75f);
  EXPECT_EQ(rc.surface.readRegion(d.canvas()), v);
  ASSERT_TRUE(r.merged);
  // The merged image equals the bottom layer because the composite callback copies only that
  // layer.
  EXPECT_TRUE(wtSamePixels(*r.merged, d.layers[0].raster()->surface, d.canvas()));
}

TEST(PsdWriter, PackBitsRoundTripsAndLongRowsAreStoredRaw) {
  std::mt19937 rng(7);
  // Lengths around the 128-byte PackBits packet limit and far beyond it.
  for (std::size_t n : {1u, 2u, 3u, 127u, 128u, 129u, 300u, 5000u}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<std::uint8_t> src(n);
      for (std::size_t i = 0; i < n; ++i)
        src[i] = kind == 0 ? std::uint8_t(rng()) : kind == 1 ? std::uint8_t(i / 5) : std::uint8_t(i % 3 == 0 ? 1 : 2);
      std::vector<std::uint8_t> enc;
      packBits(src.data(), n, enc);
      // At worst one header byte per 128 literals: n = 129 may take at most 131 bytes.
      EXPECT_LE(enc.size(), n + (n + 127) / 128);
      std::vector<std::uint8_t> dec(n);
      ASSERT_TRUE(unpackBits(enc, dec).ok());
      EXPECT_EQ(dec, src) << n << " " << kind;
    }
  }
  // A 32-bit row of 20000 noisy pixels packs to more than 65535 bytes: raw in PSD.
  doc::Document d = wtDoc(20000, 2, ColorMode::Grayscale, SampleType::F32);
  doc::Layer l;
  l.name = "Noise";
  Surface s(d.layerFormat(true));
  std::vector<float> px(20000 * 2 * 2);
  // Odd indices are alpha, always 1; even ones are noise.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 2 ? 1.f : float(rng() % 100000) / 100000.f;
  ASSERT_TRUE(s.writeRegion(d.canvas(), px).ok());
  l.content = doc::RasterContent{s};
  d.layers.push_back(std::move(l));
  WriteResult w;
  ImportResult r = wtRoundTrip(d, &w);
  // Storing the long rows raw keeps the file a PSD.
  EXPECT_FALSE(w.psb);
  ASSERT_EQ(r.document.layers.size(), 1u);
  EXPECT_TRUE(wtSamePixels(d.layers[0].raster()->surface, r.document.layers[0].raster()->surface, d.canvas()));
}

TEST(PsdWriter, WorkPathIsWritten) {
  doc::Document d = wtDoc(100, 50);
  doc::Path p;
  doc::Subpath sp;
  sp.closed = true;
  // Controls on the anchors: a closed triangle of corner knots.
  for (auto [x, y] : {std::pair{10.0, 10.0}, {90.0, 10.0}, {50.0, 40.0}}) {
    doc::Knot k;
    k.anchor = k.in_ctrl = k.out_ctrl = {x, y};
    sp.knots.push_back(k);
  }
  p.subpaths.push_back(sp);
  d.work_path = p;
  d.layers.push_back(wtRaster(d, "L", d.canvas()));
  ImportResult r = wtRoundTrip(d);
  ASSERT_TRUE(r.document.work_path);
  ASSERT_EQ(r.document.work_path->subpaths.size(), 1u);
  const auto& knots = r.document.work_path->subpaths[0].knots;
  ASSERT_EQ(knots.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Within 1e-3, because positions go through fixed point on the way out and back.
    EXPECT_NEAR(knots[i].anchor.x, sp.knots[i].anchor.x, 1e-3);
    EXPECT_NEAR(knots[i].anchor.y, sp.knots[i].anchor.y, 1e-3);
  }
}

TEST(PsdWriter, RefusesWhatItCannotWrite) {
  doc::Document empty;
  // A default-constructed document is refused with kEmptyDocument.
  EXPECT_EQ(writePsd(empty).error(), kEmptyDocument);
  WriteOptions o;
  // Returns false once progress reaches one half, and the write fails with kWriteCancelled.
  o.progress = [](float p) { return p < 0.5f; };
  doc::Document d = wtDoc(16, 16);
  d.layers.push_back(wtRaster(d, "L", d.canvas()));
  auto w = writePsd(d, o);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), kWriteCancelled);
}

// Blocks kept from a file go back with the length they were stored with; an odd length keeps
// its pad byte outside the count, so the block reads back byte for byte (layer and global).
TEST(PsdWriter, OddLengthKeptBlocksComeBackUnchanged) {
  // Run once as PSD and once with o.psb set.
  for (bool psb : {false, true}) {
    doc::Document d = wtDoc(8, 8);
    d.layers.push_back(wtRaster(d, "L", Rect{0, 0, 8, 8}));
    // Lengths 5, 3 and 7 are odd and need a pad byte; 2 is even.
    d.layers[0].psd_blocks.push_back({"abcd", {1, 2, 3, 4, 5}});
    d.layers[0].psd_blocks.push_back({"efgh", {6, 7}});
    d.metadata.psd_global_blocks.push_back({"Txt2", {1, 2, 3}});
    d.metadata.psd_global_blocks.push_back({"cinf", {9, 8, 7, 6, 5, 4, 3}});
    WriteOptions o;
    o.psb = psb;
    WriteResult w;
    // o has no composite, so wtRoundTrip supplies one.
    ImportResult r = wtRoundTrip(d, &w, o);
    ASSERT_EQ(r.document.layers.size(), 1u) << psb;
    for (const auto& want : d.layers[0].psd_blocks) {
      const doc::PsdBlock* got = wtBlock(r.document.layers[0].psd_blocks, want.key);
      ASSERT_NE(got, nullptr) << want.key << " psb " << psb;
      EXPECT_EQ(got->data, want.data) << want.key << " psb " << psb;
    }
    for (const auto& want : d.metadata.psd_global_blocks) {
      const doc::PsdBlock* got = wtBlock(r.document.metadata.psd_global_blocks, want.key);
      ASSERT_NE(got, nullptr) << want.key << " psb " << psb;
      EXPECT_EQ(got->data, want.data) << want.key << " psb " << psb;
    }
    // The stored length of "Txt2" is its own 3, followed by one pad byte.
    const std::uint8_t key[] = {'8', 'B', 'I', 'M', 'T', 'x', 't', '2'};
    auto at = std::search(w.bytes.begin(), w.bytes.end(), std::begin(key), std::end(key));
    ASSERT_NE(at, w.bytes.end());
    // Skip signature and key: next come the 4-byte length 3, the 3 data bytes and one zero pad
    // byte, in PSB as well.
    const std::size_t p = static_cast<std::size_t>(at - w.bytes.begin()) + 8;
    ASSERT_LE(p + 8, w.bytes.size());
    EXPECT_EQ((std::vector<std::uint8_t>(w.bytes.begin() + p, w.bytes.begin() + p + 8)),
              (std::vector<std::uint8_t>{0, 0, 0, 3, 1, 2, 3, 0}));
  }
}

// A gradient aligned with its layer spans the mask's rectangle when read; the writer keeps that
// rectangle (not the mask's tile bounds) while the mask holds nothing outside it.
TEST(PsdWriter, GradientFillKeepsItsExtent) {
  // Version 16, empty name, class id "Grdf", no items.
  const std::vector<std::uint8_t> gdfl = {0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'G', 'r', 'd', 'f', 0, 0, 0, 0};
  struct Case {
    Rect box;
    Rect maskContent;
    bool kept;  // whether the box comes back
  };
  // Mask equal to the box, mask inside the box, and mask starting one pixel left of it.
  const Case cases[] = {
      {Rect{3, 4, 13, 9}, Rect{3, 4, 13, 9}, true},
      {Rect{3, 4, 13, 9}, Rect{5, 5, 8, 8}, true},
      {Rect{3, 4, 13, 9}, Rect{2, 4, 13, 9}, false},  // mask painted outside: its own bounds win
  };
  for (const Case& c : cases) {
    doc::Document d = wtDoc(20, 12);
    d.layers.push_back(wtRaster(d, "Bottom", Rect{0, 0, 20, 12}));
    doc::Layer g;
    g.id = d.next_layer_id++;
    g.name = "Gradient";
    doc::FillContent f;
    f.kind = doc::FillKind::Gradient;
    f.gradient = doc::Json{{"box", {c.box.x0, c.box.y0, c.box.x1, c.box.y1}}};
    g.content = std::move(f);
    // The fill's rendered pixels over the whole canvas.
    g.fill_cache = wtPattern(d.layerFormat(true), Rect{0, 0, 20, 12});
    // The kept GdFl block goes out with the layer; a gradient fill is expected back.
    g.psd_blocks.push_back({"GdFl", gdfl});
    doc::LayerMask m;
    std::vector<float> ones(std::size_t(c.maskContent.width()) * std::size_t(c.maskContent.height()), 1.f);
    // The mask is 1 only inside maskContent and empty elsewhere.
    ASSERT_TRUE(m.surface.writeRegion(c.maskContent, ones).ok());
    g.mask = std::move(m);
    d.layers.push_back(std::move(g));
    ImportResult r = wtRoundTrip(d);
    ASSERT_EQ(r.document.layers.size(), 2u);
    const auto* rf = std::get_if<doc::FillContent>(&r.document.layers[1].content);
    ASSERT_NE(rf, nullptr);
    ASSERT_EQ(rf->kind, doc::FillKind::Gradient);
    ASSERT_TRUE(rf->gradient.contains("box"));
    const doc::Json want = {c.box.x0, c.box.y0, c.box.x1, c.box.y1};
    // The box comes back only when the mask holds nothing outside it.
    EXPECT_EQ(rf->gradient["box"] == want, c.kept) << rf->gradient["box"].dump();
    ASSERT_TRUE(r.document.layers[1].mask);
    // In every case the mask's pixels come back unchanged.
    EXPECT_EQ(r.document.layers[1].mask->surface.readRegion(Rect{0, 0, 20, 12}),
              d.layers[1].mask->surface.readRegion(Rect{0, 0, 20, 12}));
  }
}
