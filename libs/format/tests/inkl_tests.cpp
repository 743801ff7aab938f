/*
 * Tests the inkl bundle end to end. A document saves to a zip archive with the JSON manifest
 * first, then optional previews, then zstd-compressed blobs named by the lowercase hex BLAKE3
 * digest of their content. Loading it back must give the same document. Helpers unpack a bundle
 * into owned entries, edit its manifest through an order-keeping JSON type and zip it again, so
 * read tests can build damaged bundles from a good one. A SaveContext keeps compressed blobs
 * between saves; the stats counters show its effect, and a load can seed a context. Each load
 * refusal must begin with kCorruptPrefix.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "inkl_fixtures.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/format/preview.hpp"
#include "tintwerk/format/zip.hpp"

namespace tintwerk::format {
namespace {

using namespace testing;
using OJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The full message is kCorruptPrefix + entry name + this suffix, given when a blob's decompressed
// bytes do not hash to its entry name.
const std::string kMismatch = ": content does not match its hash";

// Previews are off by default, so the saved bytes do not depend on whether a preview renderer
// exists. A failed save records a non-fatal failure and returns empty bytes; a later load of those
// bytes then fails too.
Bytes save(const Document& d, bool previews = false) {
  SaveContext ctx;
  SaveOptions opts;
  opts.renderPreviews = previews;
  auto r = saveInkl(d, ctx, opts);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r->bytes : Bytes{};
}

// The entries of a bundle, in archive order, as owned copies.
std::vector<std::pair<std::string, Bytes>> entriesOf(const Bytes& bundle) {
  std::vector<std::pair<std::string, Bytes>> out;
  auto z = readZip(bundle);
  EXPECT_TRUE(z.ok());
  if (!z.ok()) return out;
  // Entry data points into the bundle, as OneChangedByteInATileIsAHashMismatch shows when it works
  // out an offset from it. Copying the data lets entries outlive the bundle and be edited.
  for (const auto& e : *z) out.emplace_back(e.name, Bytes(e.data.begin(), e.data.end()));
  return out;
}

// Entries are written in the given order, so tests control the archive order, for example Claims
// moves the manifest to the end.
Bytes rebuild(const std::vector<std::pair<std::string, Bytes>>& entries) {
  std::vector<ZipEntryOut> out;
  for (const auto& [n, b] : entries) out.push_back({n, b, std::nullopt});
  auto z = writeZip(out);
  EXPECT_TRUE(z.ok());
  return z.ok() ? *z : Bytes{};
}

// Returns JSON null when the bundle has no manifest, so later lookups give nulls and the
// expectations fail rather than the test throwing.
OJson manifestOf(const Bytes& bundle) {
  for (const auto& [n, b] : entriesOf(bundle)) {
    if (n == "manifest.json") return OJson::parse(b.begin(), b.end());
  }
  return nullptr;
}

// Assumes the manifest is the first entry, as saves write it. The manifest is written back with a
// compact dump(), so the rebuilt bundle may differ from the saved one beyond the edit itself.
Bytes withManifest(const Bytes& bundle, const std::function<void(OJson&)>& edit) {
  auto entries = entriesOf(bundle);
  OJson m = OJson::parse(entries[0].second.begin(), entries[0].second.end());
  edit(m);
  std::string text = m.dump();
  entries[0].second.assign(text.begin(), text.end());
  return rebuild(entries);
}

// OJson keeps members in insertion order, so the keys come out in the order the manifest was
// written.
std::vector<std::string> keysOf(const OJson& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// A 64 x 48 canvas with one layer in one tile. Saved without previews, it holds two entries, the
// manifest and one tile blob, and several read tests index entries[1] on that basis.
Document smallDocument() {
  Document d;
  d.size = {64, 48};
  d.layers.push_back(baseLayer(1, "Layer 1", RasterContent{paintedSurface(d.layerFormat(), {0, 0, 64, 48}, 1)}));
  syncNextLayerId(d);
  return d;
}

// On a successful load the sentinel "(loaded)" makes the comparison against an expected error fail
// with a readable value.
std::string loadError(const Bytes& b) {
  auto r = loadInkl(b);
  return r.ok() ? std::string("(loaded)") : r.error();
}

// --- round trips ---------------------------------------------------------------------------

TEST(Inkl, RoundTripEveryModeAndDepth) {
  // 8 modes times 3 depths gives 24 round trips, each labelled by SCOPED_TRACE.
  const ColorMode modes[] = {ColorMode::Bitmap, ColorMode::Grayscale, ColorMode::Indexed,
                             ColorMode::Rgb,    ColorMode::Cmyk,      ColorMode::Lab,
                             ColorMode::Multichannel, ColorMode::Duotone};
  const SampleType depths[] = {SampleType::U8, SampleType::U16, SampleType::F32};
  for (ColorMode m : modes) {
    for (SampleType s : depths) {
      SCOPED_TRACE(std::string(raster::colorModeName(m)) + " " + std::string(raster::sampleTypeName(s)));
      Document d = richDocument(m, s);
      Bytes b = save(d);
      auto r = loadInkl(b);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r->warnings.empty());
      expectSameDocument(d, r->document);
      EXPECT_GT(r->document.next_layer_id, 12u);
      // Writing the loaded document again gives the same bytes.
      EXPECT_EQ(save(r->document), b);
    }
  }
}

TEST(Inkl, IdenticalTilesAreStoredOnceAndSharedOnLoad) {
  Document d = smallDocument();
  // Same pixels painted separately: distinct buffers, equal bytes.
  d.layers.push_back(baseLayer(2, "Copy", RasterContent{paintedSurface(d.layerFormat(), {0, 0, 64, 48}, 1)}));
  // Seed 1 painted twice gives equal bytes in two buffers, so any sharing after the load must come
  // from the format and not from the fixture.
  ASSERT_NE(d.layers[0].raster()->surface.tiles()[0].second.identity(),
            d.layers[1].raster()->surface.tiles()[0].second.identity());
  Bytes b = save(d);
  OJson m = manifestOf(b);
  const auto& t0 = m["document"]["layers"][0]["content"]["surface"]["tiles"];
  const auto& t1 = m["document"]["layers"][1]["content"]["surface"]["tiles"];
  ASSERT_EQ(t0.size(), 1u);
  EXPECT_EQ(t0[0]["hash"], t1[0]["hash"]);
  const auto& tile = d.layers[0].raster()->surface.tiles()[0].second;
  EXPECT_EQ(t0[0]["hash"], toHex(blake3(tile.data(), tile.bytes())));
  // The bundle holds the manifest plus one blob that both layers' tiles name.
  EXPECT_EQ(entriesOf(b).size(), 2u);  // manifest and one blob
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  // After loading, both layers hold one buffer, because their tiles have the same digest.
  EXPECT_EQ(r->document.layers[0].raster()->surface.tiles()[0].second.identity(),
            r->document.layers[1].raster()->surface.tiles()[0].second.identity());
}

TEST(Inkl, TilesOfOneValueSaveAsTheirBytesAndLoadAsOneSharedValue) {
  // A layer and a mask whose tiles hold one value each, once as written pixel data and once
  // as the shared value: both save to the same bundle (same digests), and loading gives the
  // shared value back, reading as the full tiles.
  const std::uint8_t px[4] = {40, 80, 120, 255}, level = 255;
  // build(false) writes every pixel of two tiles. build(true) stores the same tiles as shared
  // one-value references, each holding one 4-byte pixel or one mask byte.
  auto build = [&](bool shared) {
    Document d;
    d.size = {300, 200};
    raster::Surface s(d.layerFormat());
    raster::Surface m(raster::PixelFormat::mask8());
    for (raster::TileCoord c : {raster::TileCoord{0, 0}, raster::TileCoord{1, 0}}) {
      if (shared) {
        s.setTile(c, raster::TileRef::uniform(s.tileBytes(), px, 4));
        m.setTile(c, raster::TileRef::uniform(m.tileBytes(), &level, 1));
      } else {
        // raw repeats the 4-byte pixel kTilePixels times; ones holds one mask byte per pixel.
        std::vector<std::uint8_t> raw, ones(std::size_t(raster::kTilePixels), level);
        for (int i = 0; i < raster::kTilePixels; ++i) raw.insert(raw.end(), px, px + 4);
        EXPECT_TRUE(s.writeRegionRaw(raster::tileRect(c), raw).ok());
        EXPECT_TRUE(m.writeRegionRaw(raster::tileRect(c), ones).ok());
      }
    }
    Layer l = baseLayer(1, "Flat", RasterContent{std::move(s)});
    l.mask = LayerMask{};
    l.mask->surface = std::move(m);
    d.layers.push_back(std::move(l));
    syncNextLayerId(d);
    return d;
  };
  const Document written = build(false), shared = build(true);
  // This check ensures the written form is really unshared; otherwise the test would compare
  // shared against shared.
  ASSERT_FALSE(written.layers[0].raster()->surface.tiles()[0].second.pooled());
  const Bytes b = save(written);
  // Equal bundles show that a one-value tile is saved from its expanded bytes, giving the same
  // digest as the written tile.
  EXPECT_EQ(save(shared), b);
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  expectSameDocument(written, r->document);
  const auto& ls = r->document.layers[0].raster()->surface;
  const auto& ms = r->document.layers[0].mask->surface;
  ASSERT_EQ(ls.tileCount(), 2u);
  EXPECT_TRUE(ls.tiles()[0].second.pooled());
  // A new uniform reference with the same value has the same identity, so the loaded tile is the
  // pooled one.
  EXPECT_EQ(ls.tiles()[0].second.identity(), raster::TileRef::uniform(ls.tileBytes(), px, 4).identity());
  EXPECT_EQ(ms.tiles()[1].second.identity(), raster::TileRef::uniform(ms.tileBytes(), &level, 1).identity());
  // The region spans tiles (0, 0) and (1, 0), so both loaded tiles read back as full tiles of
  // bytes.
  EXPECT_EQ(ls.readRegionRaw({0, 0, 512, 256}), written.layers[0].raster()->surface.readRegionRaw({0, 0, 512, 256}));
  // Saving the loaded document again gives the same bytes.
  EXPECT_EQ(save(r->document), b);
}

TEST(Inkl, TransparentLayerHasNoTilesAndZeroDefault) {
  Document d = smallDocument();
  d.layers[0].raster()->surface = Surface(d.layerFormat());
  OJson s = manifestOf(save(d))["document"]["layers"][0]["content"]["surface"];
  EXPECT_EQ(s["tiles"], OJson::array());
  // Each of the four zero bytes of the RGBA U8 default pixel becomes two hex digits.
  EXPECT_EQ(s["default"], "00000000");
  EXPECT_EQ(s["format"], (OJson{{"mode", "Rgb"}, {"sample", "U8"}, {"alpha", true}}));
}

TEST(Inkl, DefaultPixelIsStoredAsLowercaseHex) {
  Document d = smallDocument();
  const std::uint8_t px[] = {0xAB, 0x01, 0xFF, 0x10};
  d.layers[0].raster()->surface = Surface::create(d.layerFormat(), px).value();
  OJson s = manifestOf(save(d))["document"]["layers"][0]["content"]["surface"];
  // The bytes appear in memory order as two lowercase digits each, so 0xAB is written "ab".
  EXPECT_EQ(s["default"], "ab01ff10");
}

TEST(Inkl, ManifestMembersFollowTheDeclaredOrder) {
  Document d = richDocument(ColorMode::Rgb, SampleType::U8);
  OJson m = manifestOf(save(d));
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"format_version", "generator", "document",
                                                 "thumbnail", "composite"}));
  EXPECT_EQ(m["format_version"], 1);
  EXPECT_EQ(m["generator"], "inkloom-format 0.17.0");
  EXPECT_EQ(keysOf(m["document"]),
            (std::vector<std::string>{
                "id", "name", "size", "resolution_dpi", "mode", "depth", "icc_profile", "layers",
                "channels", "guides", "ruler_origin", "selection", "metadata", "global_light",
                "paths", "work_path", "clipping_path", "quick_mask", "quick_mask_unselected",
                "patterns", "color_table", "duotone", "layer_comps", "last_applied_comp",
                "last_document_state", "variables", "timeline", "file_encoding", "measurement",
                "notes", "text_styles", "slices"}));
  // The first layer sets every optional field; a plain layer leaves out the four omissible ones.
  EXPECT_EQ(keysOf(m["document"]["layers"][0]),
            (std::vector<std::string>{"id", "name", "visible", "locks", "blend", "opacity",
                                      "fill_opacity", "clipped", "mask", "vector_mask", "effects",
                                      "label", "content", "psd_blocks", "psd_id", "fill_cache",
                                      "link_group", "excluded_channels", "blend_if", "advanced",
                                      "video", "xmp"}));
  // Index 7 is the "Empty" layer, which has only baseLayer fields. Compared with layer 0 it lacks
  // excluded_channels, blend_if, advanced and xmp.
  EXPECT_EQ(keysOf(m["document"]["layers"][7]),
            (std::vector<std::string>{"id", "name", "visible", "locks", "blend", "opacity",
                                      "fill_opacity", "clipped", "mask", "vector_mask", "effects",
                                      "label", "content", "psd_blocks", "psd_id", "fill_cache",
                                      "link_group", "video"}));
  const OJson& l0 = m["document"]["layers"][0];
  EXPECT_EQ(l0["blend"], "Multiply");
  EXPECT_EQ(l0["label"], "Seafoam");
  EXPECT_EQ(l0["id"], 1);
  EXPECT_EQ(l0["blend_if"]["ranges"][2][0], (OJson{{"black", {10, 20}}, {"white", {200, 250}}}));
  EXPECT_EQ(l0["advanced"]["knockout"], "deep");
  // The video source is written as an object keyed by its variant, with that variant's fields
  // inside.
  EXPECT_EQ(l0["video"]["source"], (OJson{{"File", {{"path", "clip.mov"}}}}));
  EXPECT_EQ(keysOf(l0["mask"]), (std::vector<std::string>{"surface", "enabled", "linked", "density", "feather"}));
  EXPECT_EQ(keysOf(l0["effects"]), (std::vector<std::string>{"enabled", "items", "psd_raw", "reference"}));
  EXPECT_EQ(m["document"]["layers"][1]["content"]["kind"], "group");
  EXPECT_EQ(m["document"]["layers"][5]["content"]["source"]["kind"], "embedded");
  EXPECT_EQ(m["document"]["mode"], "Rgb");
  EXPECT_EQ(m["document"]["depth"], "U8");
  EXPECT_EQ(m["document"]["id"].get<std::uint64_t>(), 0xFEDCBA9876543210ull);
  // Byte blocks are blob names.
  std::vector<std::uint8_t> icc{1, 2, 3, 4, 5, 250};
  // The manifest holds the blob name, which is the BLAKE3 hex of the six profile bytes, not the
  // bytes themselves.
  EXPECT_EQ(m["document"]["icc_profile"], toHex(blake3(icc)));
}

TEST(Inkl, FloatsAreWrittenAsTheirShortestDecimal) {
  Document d = smallDocument();
  d.layers[0].opacity = 0.3f;
  d.layers[0].fill_opacity = 1.f / 3.f;
  Bytes b = save(d);
  std::string text;
  for (const auto& [n, e] : entriesOf(b)) {
    if (n == "manifest.json") text.assign(e.begin(), e.end());
  }
  // The trailing commas pin where each value ends, so a longer decimal would not match. 0.3f is
  // written as "0.3", and 1/3 as a float is written as "0.33333334".
  EXPECT_NE(text.find("\"opacity\":0.3,"), std::string::npos);
  EXPECT_NE(text.find("\"fill_opacity\":0.33333334,"), std::string::npos);
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  // Exact equality holds because the shortest decimal parses back to the same float.
  EXPECT_EQ(r->document.layers[0].opacity, 0.3f);
  EXPECT_EQ(r->document.layers[0].fill_opacity, 1.f / 3.f);
}

TEST(Inkl, NonFiniteFloatsAreWrittenAsNull) {
  Document d = smallDocument();
  d.layers[0].opacity = std::numeric_limits<float>::quiet_NaN();
  Bytes b = save(d);
  // JSON cannot hold NaN, so it is written as null and reads back as NaN.
  EXPECT_TRUE(manifestOf(b)["document"]["layers"][0]["opacity"].is_null());
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::isnan(r->document.layers[0].opacity));
}

TEST(Inkl, EntryOrderAndBlobNaming) {
  Document d = richDocument(ColorMode::Rgb, SampleType::U8);
  Bytes b = save(d, true);
  auto entries = entriesOf(b);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].first, "manifest.json");
  std::size_t firstBlob = 1;
  if (previewRenderingAvailable()) {
    EXPECT_EQ(entries[1].first, "thumb.png");
    EXPECT_EQ(entries[2].first, "composite/preview.png");
    firstBlob = 3;
  }
  // Blob entries follow the manifest and any previews in strictly ascending name order.
  for (std::size_t i = firstBlob; i < entries.size(); ++i) {
    const auto& [name, frame] = entries[i];
    if (i > firstBlob) {
      EXPECT_LT(entries[i - 1].first, name);
    }
    // This relies on each saved frame declaring its content size, which sizes raw before
    // decompression.
    std::vector<std::uint8_t> raw(ZSTD_getFrameContentSize(frame.data(), frame.size()));
    ASSERT_FALSE(ZSTD_isError(ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size())));
    // Each blob is named by the digest of its decompressed content, not of the compressed frame.
    EXPECT_EQ(toHex(blake3(raw)), name);
  }
}

// PNG width and height from the IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const Bytes& png) {
  // Reads a big-endian 32-bit value. Width sits at 16 because IHDR follows the 8-byte signature, a
  // 4-byte length and the 4-byte chunk type; height follows at 20.
  auto be = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  return {be(16), be(20)};
}

TEST(Inkl, PreviewsFitTheirBoxes) {
  if (!previewRenderingAvailable()) GTEST_SKIP() << "previews wait for the compositor";
  Document d;
  d.size = {1500, 600};
  d.layers.push_back(baseLayer(1, "L", RasterContent{paintedSurface(d.layerFormat(), {0, 0, 1500, 600}, 3)}));
  Bytes b = save(d, true);
  auto entries = entriesOf(b);
  ASSERT_EQ(entries[1].first, "thumb.png");
  ASSERT_EQ(entries[2].first, "composite/preview.png");
  const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(sig, sig + 8, entries[1].second.begin()));
  // For a 1500 x 600 canvas: a 256 box gives 600 * 256 / 1500 = 102.4, written as 102, and a 1024
  // box gives 409.6, written as 410.
  EXPECT_EQ(pngSize(entries[1].second), std::make_pair(256u, 102u));
  EXPECT_EQ(pngSize(entries[2].second), std::make_pair(1024u, 410u));
  OJson m = manifestOf(b);
  EXPECT_EQ(m["thumbnail"], "thumb.png");
  EXPECT_EQ(m["composite"], "composite/preview.png");
}

TEST(Inkl, PreviewsOfTheLargestCanvasCostWhatItsLayersHold) {
  if (!previewRenderingAvailable()) GTEST_SKIP() << "previews wait for the compositor";
  // 300000 x 300000 with one painted tile over a uniform background: rendering it whole for
  // the previews took about 25 minutes.
  Document d;
  // 300000 per side is the largest canvas a load accepts, as LargestCanvasIsAccepted and the "wide
  // canvas" manifest case show.
  d.size = {300000, 300000};
  const float white[4] = {1, 1, 1, 1};
  // The background stores only a default pixel, and the dot is one 256 x 256 tile. The previews
  // must be made from these, and a square canvas gives square previews.
  Layer bg = baseLayer(1, "Background", RasterContent{Surface::withDefault(d.layerFormat(), white)});
  d.layers.push_back(bg);
  d.layers.push_back(baseLayer(2, "Dot", RasterContent{paintedSurface(d.layerFormat(), {150000, 150000, 150256, 150256}, 4)}));
  Bytes b = save(d, true);
  auto entries = entriesOf(b);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[1].first, "thumb.png");
  EXPECT_EQ(pngSize(entries[1].second), std::make_pair(256u, 256u));
  EXPECT_EQ(pngSize(entries[2].second), std::make_pair(1024u, 1024u));
}

TEST(Inkl, TilesBeyondTheReachAreLeftOutOfASave) {
  Document d = smallDocument();
  Surface& s = d.layers[0].raster()->surface;
  const auto kept = s.tiles()[0].second;
  s.setTile({-1173, 0}, kept);  // 300288 pixels left of the canvas
  s.setTile({0, 1173}, kept);   // below the reach of a 48-pixel-high canvas
  SaveContext ctx;
  auto r = saveInkl(d, ctx, SaveOptions{false, {}, nullptr});
  ASSERT_TRUE(r.ok()) << r.error();
  // Both tiles placed out of reach are counted, and the load sees only the original tile.
  EXPECT_EQ(r->stats.tilesBeyondReach, 2u);
  auto back = loadInkl(r->bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->document.layers[0].raster()->surface.tiles().size(), 1u);
}

TEST(Inkl, ACancelledSaveWritesNothing) {
  // Any leftover file is removed first, so the final check cannot see a stale file.
  const std::string path = ::testing::TempDir() + "tw_cancelled_save.inkl";
  std::remove(path.c_str());
  // The flag is set before the save starts, so the save stops at its first check.
  std::atomic<bool> cancel{true};
  SaveContext ctx;
  SaveOptions opts;
  opts.cancel = &cancel;
  auto r = saveInklFile(smallDocument(), ctx, path, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(Inkl, FitSize) {
  struct Case {
    std::uint32_t w, h;
    int fit;
    std::uint32_t ow, oh;
  };
  // Worked cases: 6000 x 4000 into 256 gives a height of 4000 * 256 / 6000 = 170.67, so 171. 4000
  // x 6000 into 1024 gives a width of 682.67, so 683. 100 x 50 is not enlarged. 5000 x 1 keeps a
  // height of 1. 256 x 256 stays as it is.
  const Case cases[] = {{6000, 4000, 256, 256, 171}, {4000, 6000, 1024, 683, 1024},
                        {100, 50, 256, 100, 50},     {5000, 1, 256, 256, 1},
                        {256, 256, 256, 256, 256}};
  for (const auto& c : cases) {
    EXPECT_EQ(fitSize(c.w, c.h, c.fit), std::make_pair(c.ow, c.oh)) << c.w << "x" << c.h;
  }
}

TEST(Inkl, ExplicitPreviewsAreStoredAsGiven) {
  Document d = smallDocument();
  SaveContext ctx;
  Previews p;
  p.composite = Bytes{1, 2, 3};
  // Only a composite is given, so the bundle should hold no thumbnail.
  auto r = encodeInkl(d, p, ctx);
  ASSERT_TRUE(r.ok()) << r.error();
  auto entries = entriesOf(r->bytes);
  // With no thumbnail, the composite follows the manifest directly at index 1.
  EXPECT_EQ(entries[1].first, "composite/preview.png");
  EXPECT_EQ(entries[1].second, (Bytes{1, 2, 3}));
  OJson m = manifestOf(r->bytes);
  EXPECT_TRUE(m["thumbnail"].is_null());
  EXPECT_EQ(m["composite"], "composite/preview.png");
}

// --- save context --------------------------------------------------------------------------

TEST(InklSaveContext, SecondSaveOfUnchangedDocumentCompressesNothing) {
  Document d = richDocument(ColorMode::Rgb, SampleType::U16);
  SaveContext ctx;
  auto first = saveInkl(d, ctx);
  ASSERT_TRUE(first.ok()) << first.error();
  // The U16 rich document holds more than five blobs, all compressed on the first save.
  EXPECT_GT(first->stats.blobsCompressed, 5u);
  EXPECT_EQ(first->stats.blobsReused, 0u);
  auto second = saveInkl(d, ctx);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->stats.blobsCompressed, 0u);
  // Every blob compressed the first time is reused, and no tile is hashed again.
  EXPECT_EQ(second->stats.blobsReused, first->stats.blobsCompressed);
  EXPECT_EQ(second->stats.tilesHashed, 0u);
  EXPECT_EQ(second->bytes, first->bytes);

  // One changed tile is the only blob compressed next time.
  Document changed = d;
  std::vector<float> px(4, 0.f);
  // Four floats write one RGBA pixel at the origin, inside tile (0, 0) of layer 0, so only that
  // tile's blob changes.
  ASSERT_TRUE(changed.layers[0].raster()->surface.writeRegion({0, 0, 1, 1}, px).ok());
  auto third = saveInkl(changed, ctx);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->stats.blobsCompressed, 1u);
  auto loaded = loadInkl(third->bytes);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  expectSameDocument(changed, loaded->document);
}

TEST(InklSaveContext, AReopenedBundleSavesAgainWithoutCompressingHashingOrRendering) {
  Document d = richDocument(ColorMode::Rgb, SampleType::U8);
  SaveContext first;
  SaveOptions opts;  // previews rendered
  auto saved = saveInkl(d, first, opts);
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_GT(saved->stats.blobsCompressed, 5u);
  if (previewRenderingAvailable()) {
    ASSERT_FALSE(manifestOf(saved->bytes)["thumbnail"].is_null());
  }

  SaveContext seeded;
  // The second argument is the cancel flag; the third is filled from the loaded bundle's blobs.
  auto loaded = loadInkl(saved->bytes, nullptr, &seeded);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_GT(seeded.cachedBlobs(), 0u);
  int renders = 0;
  SaveOptions counting;
  counting.progress = [&](float p) {
    if (p > 0.f && p < 0.4f) ++renders;  // the preview renderer reports between 0 and 40 %
  };
  auto again = saveInkl(loaded->document, seeded, counting);
  ASSERT_TRUE(again.ok()) << again.error();
  // The reopened document saves with no compression, no tile hashing and no preview progress
  // inside the renderer's range.
  EXPECT_EQ(again->stats.blobsCompressed, 0u);
  EXPECT_EQ(again->stats.tilesHashed, 0u);
  EXPECT_EQ(renders, 0);
  // Same digests, same previews, same bytes.
  EXPECT_EQ(again->bytes, saved->bytes);

  // A changed tile is compressed alone, and the previews are rendered again.
  Document changed = loaded->document;
  std::vector<float> px(4, 1.f);
  ASSERT_TRUE(changed.layers[0].raster()->surface.writeRegion({0, 0, 1, 1}, px).ok());
  auto third = saveInkl(changed, seeded, counting);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->stats.blobsCompressed, 1u);
  if (previewRenderingAvailable()) {
    // Changed pixels make the stored previews stale, so they are rendered again.
    EXPECT_GT(renders, 0);
  }
  auto back = loadInkl(third->bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  expectSameDocument(changed, back->document);
}

TEST(InklSaveContext, ABundleWithoutPreviewsGetsThemRenderedAfterReopening) {
  Document d = smallDocument();
  SaveContext plain;
  SaveOptions noPreviews;
  noPreviews.renderPreviews = false;
  auto saved = saveInkl(d, plain, noPreviews);
  ASSERT_TRUE(saved.ok()) << saved.error();
  SaveContext seeded;
  auto loaded = loadInkl(saved->bytes, nullptr, &seeded);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Default options render previews. The blobs still come from the seeded context, although the
  // bundle had no previews.
  auto again = saveInkl(loaded->document, seeded);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->stats.blobsCompressed, 0u);
  if (previewRenderingAvailable()) {
    OJson m = manifestOf(again->bytes);
    EXPECT_EQ(m["thumbnail"], "thumb.png");
    EXPECT_EQ(m["composite"], "composite/preview.png");
  }
}

TEST(InklFile, StreamedFileHoldsTheSameBytesAsTheBundleInMemory) {
  namespace fs = std::filesystem;
  // The process id in the name keeps parallel runs from sharing one file.
  const std::string path = (fs::temp_directory_path() / ("inkl_stream_" + std::to_string(::getpid()) + ".inkl")).string();
  Document d = richDocument(ColorMode::Cmyk, SampleType::U16);
  // Separate contexts make both saves compress from scratch, so their counts can be compared.
  SaveContext a, b;
  auto mem = saveInkl(d, a);
  ASSERT_TRUE(mem.ok()) << mem.error();
  auto st = saveInklFile(d, b, path);
  ASSERT_TRUE(st.ok()) << st.error();
  std::ifstream in(path, std::ios::binary);
  Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, mem->bytes);
  // saveInklFile returns the stats directly, while saveInkl returns them next to the bytes.
  EXPECT_EQ(st->blobsCompressed, mem->stats.blobsCompressed);
  std::filesystem::remove(path);
}

TEST(InklSaveContext, ZeroBudgetKeepsNothing) {
  Document d = smallDocument();
  SaveContext ctx(0);
  ASSERT_TRUE(saveInkl(d, ctx).ok());
  EXPECT_EQ(ctx.cachedBlobs(), 0u);
  auto again = saveInkl(d, ctx);
  ASSERT_TRUE(again.ok());
  // With nothing kept, the second save compresses smallDocument's single tile again.
  EXPECT_EQ(again->stats.blobsCompressed, 1u);
}

TEST(InklSaveContext, ASaveDuringASaveIsRefused) {
  Document d = smallDocument();
  SaveContext ctx;
  std::string inner;
  SaveOptions opts;
  // The callback runs while the outer save holds the context. The check on inner allows only one
  // nested attempt.
  opts.progress = [&](float) {
    if (!inner.empty()) return;
    auto r = saveInkl(d, ctx);
    inner = r.ok() ? "(saved)" : r.error();
  };
  ASSERT_TRUE(saveInkl(d, ctx, opts).ok());
  // The nested save on the same context is refused, and the outer save still completes.
  EXPECT_EQ(inner, "cannot recursively acquire mutex");
}

TEST(InklFile, WritesAtomicallyAndAFailedSaveKeepsTheOldFile) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("inkl_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "doc.inkl").string();
  Document d = smallDocument();
  SaveContext ctx;
  auto r = saveInklFile(d, ctx, path);
  ASSERT_TRUE(r.ok()) << r.error();
  std::ifstream in(path, std::ios::binary);
  Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto loaded = loadInkl(onDisk);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  expectSameDocument(d, loaded->document);

  // A save that fails (here: the context is busy) leaves the previous file untouched.
  std::string inner;
  SaveOptions opts;
  opts.progress = [&](float) {
    if (inner.empty()) {
      auto f = saveInklFile(d, ctx, path);
      inner = f.ok() ? "(saved)" : f.error();
    }
  };
  {
    // The saved file is replaced with marker text, so any later overwrite would show.
    std::ofstream old(path, std::ios::binary | std::ios::trunc);
    old << "old contents";
  }
  // The outer save works in memory; only the nested file save targets path, and that one is
  // refused.
  ASSERT_TRUE(saveInkl(d, ctx, opts).ok());
  EXPECT_EQ(inner, "cannot recursively acquire mutex");
  std::ifstream again(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old contents");
  std::size_t files = 0;
  // Only doc.inkl remains, so the refused save left no other file in the directory.
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

// --- nested bundles ------------------------------------------------------------------------

TEST(Inkl, EmbeddedSmartObjectContentsAreNestedBundles) {
  Document child = richDocument(ColorMode::Cmyk, SampleType::U8);
  auto nested = encodeSmartContents(child);
  ASSERT_TRUE(nested.ok()) << nested.error();
  Document parent = smallDocument();
  SmartContent smart;
  smart.contents_id = "c";
  smart.file_name = "child.inkl";
  smart.blob = *nested;
  parent.layers.push_back(baseLayer(2, "Smart", smart));
  auto r = loadInkl(save(parent));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& blob = std::get<SmartContent>(r->document.layers[1].content).blob;
  EXPECT_EQ(blob, *nested);
  // "child" has no extension, so the blob is recognised from its content.
  EXPECT_TRUE(claimsInkl("child", blob));
  auto inner = loadInkl(blob);
  ASSERT_TRUE(inner.ok()) << inner.error();
  expectSameDocument(child, inner->document);
}

TEST(Inkl, SmartFiltersKeepTheUnfilteredRendering) {
  // The filtered rendering and the one before the filters both come back, so the filters can
  // be changed after reopening.
  Document d = smallDocument();
  SmartContent smart;
  smart.contents_id = "c";
  doc::SmartFilter f;
  f.command = "filter.blur.gaussianBlur";
  f.params = {{"radius", 2}};
  smart.smart_filters.push_back(f);
  smart.cache = paintedSurface(d.layerFormat(), {0, 0, 64, 48}, 5);
  smart.unfiltered = paintedSurface(d.layerFormat(), {0, 0, 64, 48}, 6);
  d.layers.push_back(baseLayer(2, "Smart", smart));
  auto r = loadInkl(save(d));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& back = std::get<SmartContent>(r->document.layers[1].content);
  ASSERT_TRUE(back.unfiltered && back.cache);
  EXPECT_TRUE(back.unfiltered->samePixels(*smart.unfiltered));
  EXPECT_TRUE(back.cache->samePixels(*smart.cache));
  EXPECT_FALSE(back.cache->samePixels(*back.unfiltered));
  // Without filters there is no unfiltered rendering to keep.
  d.layers.pop_back();
  smart.smart_filters.clear();
  smart.unfiltered.reset();
  d.layers.push_back(baseLayer(2, "Smart", smart));
  auto plain = loadInkl(save(d));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(std::get<SmartContent>(plain->document.layers[1].content).unfiltered);
}

// --- reading damaged or hostile bundles ---------------------------------------------------

TEST(InklRead, OneChangedByteInATileIsAHashMismatch) {
  Document d = smallDocument();
  Bytes b = save(d);
  auto z = readZip(b);
  ASSERT_TRUE(z.ok());
  // Entry 1 is smallDocument's only tile blob.
  const auto& tileEntry = (*z)[1];
  std::string hash = tileEntry.name;
  // The entry's data points into b, so this offset lands in the middle of the compressed tile
  // inside the bundle itself. Flipping bit 0x40 there must surface as a digest mismatch for that
  // entry.
  std::size_t at = static_cast<std::size_t>(tileEntry.data.data() - b.data()) + tileEntry.data.size() / 2;
  b[at] ^= 0x40;
  EXPECT_EQ(loadError(b), kCorruptPrefix + hash + kMismatch);
}

TEST(InklRead, ManifestChecks) {
  const Bytes good = save(smallDocument());
  struct Case {
    const char* what;
    std::function<void(OJson&)> edit;
    std::string error;
  };
  // Saves write digests in lower case. The upper-case copy of the same digest must be refused as
  // invalid.
  const std::string tileHash = manifestOf(good)["document"]["layers"][0]["content"]["surface"]["tiles"][0]["hash"];
  std::string upper = tileHash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto layer0 = [](OJson& m) -> OJson& { return m["document"]["layers"][0]; };
  // Notes on the cases: 4294967296 is 2^32, one past the 32-bit range. 8388608 * 256 is 2^31
  // pixels. Each tile case moves the single tile of the 64 x 48 layer just past the reach on one
  // side.
  const Case cases[] = {
      {"newer", [](OJson& m) { m["format_version"] = 2; },
       "bundle written by a newer version (format 2, this build reads up to 1)"},
      {"missing version", [](OJson& m) { m.erase("format_version"); }, "manifest has no format_version"},
      {"version 0", [](OJson& m) { m["format_version"] = 0; }, "format_version 0 is invalid"},
      {"negative version", [](OJson& m) { m["format_version"] = -1; }, "format_version out of range"},
      {"huge version", [](OJson& m) { m["format_version"] = 4294967296ull; }, "format_version out of range"},
      {"string version", [](OJson& m) { m["format_version"] = "1"; }, "format_version out of range"},
      {"empty canvas", [](OJson& m) { m["document"]["size"]["width"] = 0; }, "canvas size 0x48 is empty"},
      {"wide canvas", [](OJson& m) { m["document"]["size"]["width"] = 300001; },
       "canvas 300001x48 exceeds 300000 pixels per side"},
      {"upper-case tile hash",
       [&](OJson& m) { layer0(m)["content"]["surface"]["tiles"][0]["hash"] = upper; },
       "invalid tile hash `" + upper + "`"},
      {"tile beyond 32-bit pixels",
       [&](OJson& m) { layer0(m)["content"]["surface"]["tiles"][0]["tx"] = 8388608; },
       "tile (8388608, 0) lies more than 300000 pixels beyond the canvas"},
      // On a 64 x 48 canvas tiles reach from -1172 to (64 + 300000 - 1) / 256 = 1172 across
      // and to (48 + 300000 - 1) / 256 = 1172 down.
      {"tile far left of the canvas",
       [&](OJson& m) { layer0(m)["content"]["surface"]["tiles"][0]["tx"] = -1173; },
       "tile (-1173, 0) lies more than 300000 pixels beyond the canvas"},
      {"tile far below the canvas",
       [&](OJson& m) { layer0(m)["content"]["surface"]["tiles"][0]["ty"] = 1173; },
       "tile (0, 1173) lies more than 300000 pixels beyond the canvas"},
      {"tile stored twice",
       [&](OJson& m) {
         // Appending a copy of tile 0 lists (0, 0) twice.
         auto& tiles = layer0(m)["content"]["surface"]["tiles"];
         tiles.push_back(tiles[0]);
       },
       "tile (0, 0) is stored twice"},
      {"short blob hash", [](OJson& m) { m["document"]["icc_profile"] = "abc"; }, "invalid blob hash `abc`"},
      {"default size", [&](OJson& m) { layer0(m)["content"]["surface"]["default"] = "000000"; },
       "default pixel has wrong size for its format"},
      {"video frames",
       [&](OJson& m) {
         // The edited list has two frames but the original list has one.
         layer0(m)["video"] = OJson{{"frames", {1, 2}}, {"original_frames", {1}}, {"source", "Blank"},
                                    {"fps", 30}, {"show_altered", true}};
       },
       "video original frame count differs from edited frame count"},
      {"missing blob",
       [](OJson& m) { m["document"]["icc_profile"] = std::string(64, 'a'); },
       "missing blob " + std::string(64, 'a')},
      {"duplicate layer id",
       [&](OJson& m) { m["document"]["layers"].push_back(m["document"]["layers"][0]); },
       "duplicate layer id 1"},
      {"unknown blend", [&](OJson& m) { layer0(m)["blend"] = "Sparkle"; },
       "manifest: unknown blend mode \"Sparkle\""},
      {"missing field", [&](OJson& m) { layer0(m).erase("visible"); }, "manifest: missing `visible`"},
      {"wrong type", [&](OJson& m) { layer0(m)["visible"] = 1; }, "manifest: `visible` has the wrong type"},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the good bundle, and the whole message must match.
    EXPECT_EQ(loadError(withManifest(good, c.edit)), kCorruptPrefix + c.error) << c.what;
  }
}

TEST(InklRead, TilesAtTheEdgeOfTheirReachAndInAnyOrderAreAccepted) {
  const Bytes good = save(smallDocument());
  const OJson first = manifestOf(good)["document"]["layers"][0]["content"]["surface"]["tiles"][0];
  // Three references to the one tile blob, listed backwards, at both ends of the reach.
  Bytes b = withManifest(good, [&](OJson& m) {
    OJson tiles = OJson::array();
    // -1172 and 1172 are the outermost tile indices allowed on both axes of a 64 x 48 canvas.
    for (auto [tx, ty] : {std::pair{1172, 1172}, std::pair{0, 0}, std::pair{-1172, -1172}}) {
      OJson t = first;
      t["tx"] = tx;
      t["ty"] = ty;
      tiles.push_back(t);
    }
    m["document"]["layers"][0]["content"]["surface"]["tiles"] = tiles;
  });
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& tiles = r->document.layers[0].raster()->surface.tiles();
  ASSERT_EQ(tiles.size(), 3u);
  // Loaded tiles come out ordered, with (-1172, -1172) first and (1172, 1172) last, although the
  // manifest listed them the other way round.
  EXPECT_EQ(tiles[0].first, (raster::TileCoord{-1172, -1172}));
  EXPECT_EQ(tiles[2].first, (raster::TileCoord{1172, 1172}));
}

TEST(InklRead, LargestCanvasIsAccepted) {
  Bytes b = withManifest(save(smallDocument()), [](OJson& m) {
    // Only the canvas size changes; the one tile at (0, 0) stays within reach.
    m["document"]["size"] = OJson{{"width", 300000}, {"height", 300000}};
  });
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->document.size, (doc::Size{300000, 300000}));
}

TEST(InklRead, ContainerDamage) {
  const Bytes good = save(smallDocument());
  Bytes shortZip(good.begin(), good.begin() + 10);
  EXPECT_EQ(loadError(shortZip), std::string(kCorruptPrefix) + "not a zip archive (too short)");
  // Half the bundle loses the end-of-central-directory record, which sits at the very end.
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  EXPECT_EQ(loadError(truncated), std::string(kCorruptPrefix) + "zip end-of-central-directory not found");
  // Cut inside the data but keep a (now dangling) end record.
  Bytes cut(122);
  std::copy(good.begin(), good.begin() + 100, cut.begin());
  std::copy(good.end() - 22, good.end(), cut.begin() + 100);
  EXPECT_EQ(loadError(cut), std::string(kCorruptPrefix) + "truncated zip");

  auto entries = entriesOf(good);
  // The first entry is the manifest.
  entries.erase(entries.begin());
  EXPECT_EQ(loadError(rebuild(entries)), std::string(kCorruptPrefix) + "missing manifest.json");

  entries = entriesOf(good);
  // 200 opening brackets go past the 128-level limit, which is reported instead of the parse
  // error.
  std::string deep(200, '[');
  entries[0].second.assign(deep.begin(), deep.end());
  EXPECT_EQ(loadError(rebuild(entries)), std::string(kCorruptPrefix) + "manifest nesting exceeds 128 levels");
  std::string bad = "{\"format_version\": 1,";
  entries[0].second.assign(bad.begin(), bad.end());
  EXPECT_EQ(loadError(rebuild(entries)), std::string(kCorruptPrefix) + "manifest.json is not valid JSON");
}

// A zstd frame that declares `size` content bytes and holds none.
Bytes frameDeclaring(std::uint64_t size) {
  Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // magic; 8-byte content size, single segment
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  f.insert(f.end(), {0x01, 0x00, 0x00});  // last raw block of 0 bytes
  return f;
}

TEST(InklRead, ExpansionLimits) {
  const Bytes good = save(smallDocument());
  const std::string name(64, 'b');
  // A byte block declaring more than its kind can hold is refused before anything is allocated.
  {
    auto entries = entriesOf(good);
    // The declared size goes past the budget. The error names the ICC profile's 64 MiB limit and
    // comes before any output buffer exists.
    entries.emplace_back(name, frameDeclaring(kExpansionBudget + 1));
    Bytes b = withManifest(rebuild(entries), [&](OJson& m) { m["document"]["icc_profile"] = name; });
    EXPECT_EQ(loadError(b), kCorruptPrefix + name + ": the ICC profile expands beyond 67108864 bytes");
  }
  // Within the budget a false size declaration is caught as a mismatch.
  {
    auto entries = entriesOf(good);
    // The frame declares 1000 bytes and holds none, so the load reports a digest mismatch, not a
    // size error.
    entries.emplace_back(name, frameDeclaring(1000));
    Bytes b = withManifest(rebuild(entries), [&](OJson& m) { m["document"]["icc_profile"] = name; });
    EXPECT_EQ(loadError(b), kCorruptPrefix + name + kMismatch);
  }
  // A tile entry that inflates past one tile is stopped at the tile's size.
  const std::size_t tileBytes = 65536 * 4;
  const std::string tileName = manifestOf(good)["document"]["layers"][0]["content"]["surface"]["tiles"][0]["hash"];
  {
    // Eight tiles of zeros, 2 MiB, compress at level 19 to under 4096 bytes.
    Bytes zeros(tileBytes * 8, 0);
    Bytes bomb(ZSTD_compressBound(zeros.size()));
    bomb.resize(ZSTD_compress(bomb.data(), bomb.size(), zeros.data(), zeros.size(), 19));
    ASSERT_LT(bomb.size(), 4096u);
    auto entries = entriesOf(good);
    for (auto& [n, data] : entries) {
      if (n == tileName) data = bomb;
    }
    // Decompression stops at one tile's size, and zeros do not hash to the tile's name.
    EXPECT_EQ(loadError(rebuild(entries)), kCorruptPrefix + tileName + kMismatch);
  }
  // A compressed tile may be at most its raw size plus an eighth plus 4096 bytes.
  {
    auto entries = entriesOf(good);
    for (auto& [n, data] : entries) {
      // The bound is 262144 + 32768 + 4096 = 299008 bytes, and 4097 makes the entry one byte over
      // it.
      if (n == tileName) data.resize(tileBytes + tileBytes / 8 + 4097, 0);
    }
    EXPECT_EQ(loadError(rebuild(entries)),
              kCorruptPrefix + tileName + ": compressed tile exceeds its size bound");
    for (auto& [n, data] : entries) {
      // Trimming to exactly the bound passes the size check, and the zero-padded frame then fails
      // its digest.
      if (n == tileName) data.resize(tileBytes + tileBytes / 8 + 4096);
    }
    EXPECT_EQ(loadError(rebuild(entries)), kCorruptPrefix + tileName + kMismatch);
  }
}

// One zstd frame of `content` written in pieces, so that the frame does not declare its size.
Bytes streamedFrame(const Bytes& content, std::size_t repeat = 1) {
  // No size is pledged, so the frame header carries no content size, and all repeats go into one
  // frame.
  ZSTD_CCtx* cc = ZSTD_createCCtx();
  Bytes out;
  Bytes buf(ZSTD_CStreamOutSize());
  for (std::size_t i = 0; i < repeat; ++i) {
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    // Only the last piece ends the frame.
    const ZSTD_EndDirective mode = i + 1 == repeat ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cc, &o, &in, mode);
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(o.pos));
      // Ending the frame loops until nothing is left to flush; a continued piece loops until its
      // input is used up.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  }
  ZSTD_freeCCtx(cc);
  return out;
}

TEST(InklRead, ByteBlocksAreLimitedByWhatTheyHold) {
  const Bytes good = save(smallDocument());
  const std::string name(64, 'c');
  struct Case {
    const char* what;
    std::uint64_t declared;
    std::function<void(OJson&)> place;
    std::string error;
  } cases[] = {
      {"exif", (64u << 20) + 1, [&](OJson& m) { m["document"]["metadata"]["exif"] = name; },
       "the EXIF block expands beyond 67108864 bytes"},
      {"image resource", (256u << 20) + 1,
       [&](OJson& m) { m["document"]["metadata"]["psd_resources"] = OJson::array({{{"key", "8BIM"}, {"data", name}}}); },
       "a PSD image resource expands beyond 268435456 bytes"},
      {"8 GB resource", 8ull << 30,
       [&](OJson& m) { m["document"]["metadata"]["psd_resources"] = OJson::array({{{"key", "8BIM"}, {"data", name}}}); },
       "a PSD image resource expands beyond 268435456 bytes"},
      {"layer block", (1024ull << 20) + 1,
       [&](OJson& m) { m["document"]["layers"][0]["psd_blocks"] = OJson::array({{{"key", "lnk2"}, {"data", name}}}); },
       "a PSD block expands beyond 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    auto entries = entriesOf(good);
    entries.emplace_back(name, frameDeclaring(c.declared));
    EXPECT_EQ(loadError(withManifest(rebuild(entries), c.place)), kCorruptPrefix + name + ": " + c.error) << c.what;
  }
  // Without a declared size the limit is enforced on the output as it is produced: 17 MiB of
  // zeros as duotone data (at most 16 MiB).
  {
    auto entries = entriesOf(good);
    // Seventeen 1 MiB pieces give 17 MiB, one MiB over the duotone limit, and no size is declared
    // for the load to check in advance.
    entries.emplace_back(name, streamedFrame(Bytes(1 << 20, 0), 17));
    Bytes b = withManifest(rebuild(entries), [&](OJson& m) {
      m["document"]["duotone"] = OJson{{"inks", OJson::array()}, {"psd_raw", name}};
    });
    EXPECT_EQ(loadError(b), kCorruptPrefix + name + ": the duotone data expands beyond 16777216 bytes");
  }
  // A genuine block of unknown size within its limit loads.
  {
    Bytes exif(100000);
    // Gives varied bytes, so the frame is a real compressed block.
    for (std::size_t i = 0; i < exif.size(); ++i) exif[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    const std::string hash = toHex(blake3(exif));
    auto entries = entriesOf(good);
    // The entry is named by its own digest, so the load succeeds.
    entries.emplace_back(hash, streamedFrame(exif));
    auto r = loadInkl(withManifest(rebuild(entries), [&](OJson& m) { m["document"]["metadata"]["exif"] = hash; }));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->document.metadata.exif, exif);
  }
}

TEST(InklRead, ManyReferencesToOneTileLoadWithinLimits) {
  // A large canvas whose tiles all name one uniform tile: one decompression, shared buffers.
  Document d;
  // 8192 / 256 = 32 tiles per side, 1024 in all.
  d.size = {8192, 8192};
  Surface s(d.layerFormat());
  std::vector<float> px(std::size_t(256) * 256 * 4, 0.5f);
  ASSERT_TRUE(s.writeRegion({0, 0, 256, 256}, px).ok());
  for (int ty = 0; ty < 32; ++ty) {
    // Every slot, including (0, 0) itself, gets tile (0, 0)'s reference.
    for (int tx = 0; tx < 32; ++tx) s.setTile({tx, ty}, s.tiles()[0].second);
  }
  d.layers.push_back(baseLayer(1, "Flat", RasterContent{s}));
  Bytes b = save(d);
  // The bundle holds the manifest plus the single shared tile blob.
  EXPECT_EQ(entriesOf(b).size(), 2u);
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& tiles = r->document.layers[0].raster()->surface.tiles();
  ASSERT_EQ(tiles.size(), 1024u);
  EXPECT_EQ(tiles.front().second.identity(), tiles.back().second.identity());
}

TEST(InklRead, DamagedBytesNeverCrashAndAlwaysExplain) {
  // Deterministic single-byte damage all over a small bundle (manifest, blobs, directory):
  // every outcome is a clean load or a corrupt-bundle message.
  Document d = richDocument(ColorMode::Rgb, SampleType::U8);
  const Bytes good = save(d);
  std::uint32_t h = 7;
  for (int i = 0; i < 400; ++i) {
    // Even trials damage the first 4000 bytes, where the manifest starts; odd trials damage
    // anywhere. h >> 29 is between 0 and 7, so one bit of the byte flips.
    h = h * 1664525u + 1013904223u;
    Bytes b = good;
    std::size_t at = (i % 2 == 0) ? h % std::min<std::size_t>(b.size(), 4000) : h % b.size();
    b[at] = static_cast<std::uint8_t>(b[at] ^ (1u << (h >> 29)));
    auto r = loadInkl(b);
    if (!r.ok()) {
      // rfind at position 0 checks that the message begins with the prefix.
      EXPECT_EQ(r.error().rfind(kCorruptPrefix, 0), 0u) << "offset " << at << ": " << r.error();
    }
  }
}

TEST(InklRead, CancelFlagStopsReading) {
  std::atomic<bool> cancel{true};
  auto r = loadInkl(save(smallDocument()), &cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
}

TEST(InklRead, EffectRecordsReadBack) {
  // Missing fields take their defaults, null (non-finite) numbers too; values beyond the limits
  // are clamped.
  Bytes b = withManifest(save(smallDocument()), [](OJson& m) {
    // The drop shadow record gives an out-of-range distance, a null size and an angle of 540; all
    // other fields are left out.
    m["document"]["layers"][0]["effects"]["items"] = OJson::array(
        {OJson{{"DropShadow", OJson{{"distance", 1e30}, {"size", nullptr}, {"angle", 540}}}}});
  });
  auto r = loadInkl(b);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& items = r->document.layers[0].effects.items;
  ASSERT_EQ(items.size(), 1u);
  const auto& sh = std::get<doc::Shadow>(items[0].fx);
  // The distance is clamped to its limit, the null size takes the default of 5, 540 reads back as
  // 180, and the missing opacity takes 0.75.
  EXPECT_EQ(sh.distance, doc::fxlimits::kMaxDistance);
  EXPECT_EQ(sh.size, 5.f);
  EXPECT_EQ(sh.angle, 180.f);
  EXPECT_EQ(sh.common.opacity, 0.75f);
}

TEST(InklRead, BadEffectRecordsAreRefused) {
  struct Case {
    OJson item;
    const char* message;
  };
  const std::vector<Case> cases{
      {OJson{{"Sparkle", OJson::object()}}, "unknown effect kind `Sparkle`"},
      {OJson{{"Stroke", OJson{{"size", "big"}}}}, "effect field `size` must be a number (Stroke)"},
      {OJson{{"Stroke", OJson{{"position", "Around"}}}}, "effect field `position` has an unknown value (Stroke)"},
      {OJson{{"Satin", OJson{{"common", OJson{{"blend", "Sparkle"}}}}}}, "effect field `blend` names no blend mode (Satin)"},
  };
  for (const auto& c : cases) {
    Bytes b = withManifest(save(smallDocument()), [&](OJson& m) {
      m["document"]["layers"][0]["effects"]["items"] = OJson::array({c.item});
    });
    auto r = loadInkl(b);
    ASSERT_FALSE(r.ok()) << c.item.dump();
    // Effect errors are reported under the "manifest: " prefix, after kCorruptPrefix.
    EXPECT_EQ(r.error(), std::string(kCorruptPrefix) + "manifest: " + c.message);
  }
}

TEST(Inkl, Claims) {
  const Bytes b = save(smallDocument());
  // The ".inkl" extension is enough, even with no bytes.
  EXPECT_TRUE(claimsInkl("picture.inkl", {}));
  EXPECT_TRUE(claimsInkl("download", b));
  // Manifest not first: found through the directory.
  auto entries = entriesOf(b);
  // Rotating by one moves the manifest from first to last.
  std::rotate(entries.begin(), entries.begin() + 1, entries.end());
  EXPECT_TRUE(claimsInkl("download", rebuild(entries)));
  EXPECT_FALSE(claimsInkl("picture.png", Bytes{0x89, 'P', 'N', 'G'}));
  // A zip archive with no manifest is not claimed.
  auto other = writeZip({{"readme.txt", {}, std::nullopt}});
  EXPECT_FALSE(claimsInkl("archive.zip", *other));
}

}  // namespace
}  // namespace tintwerk::format
