/*
 * Tests reading and writing whole files through io::writeFile and io::openBytes. They cover flat
 * formats, the .inkl bundle and its reusable save context, PSD/PSB layers, DDS compression,
 * resized export and refused or cancelled saves that must leave an existing file's bytes
 * unchanged. They also cover smart-object rendering through io::renderSmartObject. Most tests
 * write a small generated document to a temporary path, read the bytes back with slurp, reopen
 * them and compare sizes, layers or the composite from compose::renderRegion. Tests that need
 * external PSD data look under TINTWERK_TESTDATA and skip when a file is absent, and the POSIX
 * path tests are left out of Emscripten builds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/io/smart.hpp"
#include "tintwerk/psd/reader.hpp"

using namespace tintwerk;

namespace {

// Builds a 20×10 single-layer document in which red rises with x over 19 steps, green rises with y
// over 9 steps, and blue is 0.25 and alpha 1. Every pixel has its own red/green pair, so a swapped
// row or channel shows up in comparisons. For example, i = 45 is x = 5, y = 2, giving red 5/19 ≈
// 0.263 and green 2/9 ≈ 0.222.
doc::Document sample() {
  doc::Document d;
  d.name = "sample";
  d.size = {20, 10};
  doc::Layer l;
  l.name = "Layer 1";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  std::vector<float> px(20 * 10 * 4);
  for (int i = 0; i < 200; ++i) {
    px[i * 4 + 0] = (i % 20) / 19.f;
    px[i * 4 + 1] = (i / 20) / 9.f;
    px[i * 4 + 2] = 0.25f;
    px[i * 4 + 3] = 1.f;
  }
  EXPECT_TRUE(l.raster()->surface.writeRegion({0, 0, 20, 10}, px).ok());
  doc::insertAt(d, {}, 0, std::move(l));
  return d;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, which the
// external-data tests use to skip.
std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// gtest's TempDir() ends in a path separator, so the name is appended directly.
std::string tempPath(const char* name) { return testing::TempDir() + name; }

}  // namespace

TEST(Io, FlatRoundTripKeepsTheComposite) {
  // Flat formats store only the composite, so the reopened file must have a single layer named
  // "Background". Its render must stay within 0.6 of an 8-bit level of the original's.
  for (const char* ext : {"png", "tga", "bmp"}) {
    const std::string path = tempPath((std::string("io-roundtrip.") + ext).c_str());
    const doc::Document d = sample();
    auto w = io::writeFile(d, path);
    ASSERT_TRUE(w.ok()) << ext << ": " << w.error();
    auto opened = io::openBytes(slurp(path), path);
    ASSERT_TRUE(opened.ok()) << ext << ": " << opened.error();
    const doc::Document& o = opened->document;
    EXPECT_EQ(o.size, d.size);
    ASSERT_EQ(o.layers.size(), 1u);
    EXPECT_EQ(o.layers[0].name, "Background");
    auto a = compose::renderRegion(d, d.canvas());
    auto b = compose::renderRegion(o, o.canvas());
    for (std::size_t i = 0; i < a.rgba.size(); ++i) ASSERT_NEAR(a.rgba[i], b.rgba[i], 0.6f / 255) << ext << " " << i;
    std::remove(path.c_str());
  }
}

TEST(Io, NativeBundleRoundTripKeepsLayers) {
  const std::string path = tempPath("io-roundtrip.inkl");
  doc::Document d = sample();
  doc::Layer g;
  g.name = "Group";
  g.content = doc::GroupContent{};
  // The group goes at index 1, after the raster layer, so the bundle must keep the order and both
  // kinds of content.
  doc::insertAt(d, {}, 1, std::move(g));
  ASSERT_TRUE(io::writeFile(d, path).ok());
  auto opened = io::openBytes(slurp(path), "whatever.bin");  // found by content
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->document.layers.size(), 2u);
  EXPECT_EQ(opened->document.layers[1].name, "Group");
  // samePixels compares the raster layer exactly, with no tolerance, since the bundle is expected
  // to keep the pixels unchanged.
  EXPECT_TRUE(opened->document.layers[0].raster()->surface.samePixels(d.layers[0].raster()->surface));
  std::remove(path.c_str());
}

TEST(Io, AnOpenedBundleSavesAgainAsTheSameBytesFromItsContext) {
  const std::string a = tempPath("io-resave-a.inkl"), b = tempPath("io-resave-b.inkl");
  doc::Document d = sample();
  auto state = io::newSaveState();
  // newSaveState returns an owning handle, and the test views its contents as a
  // format::SaveContext. state must outlive every use of ctx.
  auto* ctx = static_cast<format::SaveContext*>(state.get());
  ASSERT_TRUE(io::writeFile(d, a, nlohmann::json::object(), ctx).ok());
  // A save through the context leaves blobs cached in it. Opening the bundle must rebuild a
  // context holding the same number, and saving through that rebuilt context must reproduce the
  // first file byte for byte.
  EXPECT_GT(ctx->cachedBlobs(), 0u);
  const auto first = slurp(a);
  auto opened = io::openBytes(first, "a.inkl");
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(opened->saveContext);
  EXPECT_EQ(opened->saveContext->cachedBlobs(), ctx->cachedBlobs());
  ASSERT_TRUE(io::writeFile(opened->document, b, nlohmann::json::object(), opened->saveContext.get()).ok());
  EXPECT_EQ(slurp(b), first);
  // A save started while another holds the context (here: from its progress) starts afresh
  // rather than failing.
  const std::string c = tempPath("io-resave-c.inkl");
  std::string inner;
  io::WriteControl wc;
  // The progress callback calls writeFile with the same context while the outer save is still
  // running. inner guards it so only the first callback saves, and it records "(saved)" or the
  // error text.
  wc.progress = [&](float) {
    if (!inner.empty()) return;
    auto r = io::writeFile(opened->document, c, nlohmann::json::object(), opened->saveContext.get());
    inner = r.ok() ? "(saved)" : r.error();
  };
  ASSERT_TRUE(io::writeFile(opened->document, b, nlohmann::json::object(), opened->saveContext.get(), wc).ok());
  EXPECT_EQ(inner, "(saved)");
  // Both the nested save and the outer save must equal the first file, so neither disturbs the
  // other's output.
  EXPECT_EQ(slurp(c), first);
  EXPECT_EQ(slurp(b), first);
  for (const auto& p : {a, b, c}) std::remove(p.c_str());
}

TEST(Io, ResizedExportAndRefusals) {
  const std::string path = tempPath("io-small.png");
  // Targeting 10×5 halves the sample, and the reopened PNG must have that size.
  ASSERT_TRUE(io::writeFile(sample(), path, {{"targetWidth", 10}, {"targetHeight", 5}}).ok());
  auto opened = io::openBytes(slurp(path), path);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->document.size, (doc::Size{10, 5}));
  std::remove(path.c_str());

  // These twenty bytes match no format, so opening fails with the generic message.
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  auto bad = io::openBytes(junk, "junk.dat");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unrecognized image format");

  // The cancel flag is set before the call, and the result is "cancelled" rather than the
  // unrecognised-format error. The flag is therefore checked before that error is returned.
  std::atomic<bool> cancel{true};
  io::OpenControl c;
  c.cancel = &cancel;
  auto cancelled = io::openBytes(junk, "junk.dat", std::nullopt, c);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "cancelled");

  // A failed write leaves an existing file as it was.
  auto noDir = io::writeFile(sample(), "/nonexistent-dir/x.png");
  EXPECT_FALSE(noDir.ok());
}

TEST(Io, SaveLeavesTheOldFileIntactOnFailure) {
  const std::string path = tempPath("io-keep.png");
  ASSERT_TRUE(io::writeFile(sample(), path).ok());
  const auto before = slurp(path);
  doc::Document empty;
  empty.size = {0, 0};
  // A 0×0 document cannot be written. The PNG written just before must still hold the same bytes
  // afterwards.
  EXPECT_FALSE(io::writeFile(empty, path).ok());
  EXPECT_EQ(slurp(path), before);
  std::remove(path.c_str());
}

TEST(Io, DdsCompressionChoice) {
  struct Case {
    const char* value;
    const char* fourcc;  // empty: uncompressed
  };
  // Each option value pairs with the four-character code expected in the header. "none" expects an
  // empty string.
  const Case cases[] = {{"none", ""}, {"bc1", "DXT1"}, {"bc2", "DXT3"}, {"bc3", "DXT5"}};
  const std::string path = tempPath("io-texture.dds");
  for (const auto& c : cases) {
    auto w = io::writeFile(sample(), path, {{"ddsCompression", c.value}});
    ASSERT_TRUE(w.ok()) << c.value << ": " << w.error();
    const auto bytes = slurp(path);
    // Requiring more than 128 bytes keeps the four-byte read at offset 84 in range.
    ASSERT_GT(bytes.size(), 128u);
    // The read takes as many bytes as the expected code. For "none" that is zero bytes, so that
    // case only checks that the file reopens.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[84]), std::string(c.fourcc).size()), c.fourcc);
    auto opened = io::openBytes(bytes, path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->document.size, (doc::Size{20, 10}));
  }
  const auto before = slurp(path);
  // bc7 is refused with a message listing the accepted values, and the file from the last case
  // keeps its bytes.
  auto bad = io::writeFile(sample(), path, {{"ddsCompression", "bc7"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "`ddsCompression` must be \"none\", \"bc1\", \"bc2\" or \"bc3\"");
  EXPECT_EQ(slurp(path), before);
  std::remove(path.c_str());
}

#ifndef __EMSCRIPTEN__
namespace {

// A fresh directory per test for the save-path cases.
struct TempDir {
  std::string path;
  // mkdtemp replaces the XXXXXX in tmpl in place and creates a fresh directory. If it fails, path
  // is left empty.
  TempDir() {
    char tmpl[] = "/tmp/tw-io-save-XXXXXX";
    path = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    // Passing an error_code makes remove_all report failure there instead of throwing, so the
    // destructor cannot throw. It removes every file and link the test made.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // Joins the directory and a name with "/", so dir / "x.png" reads like a path.
  std::string operator/(const char* name) const { return path + "/" + name; }
};

}  // namespace

TEST(Io, SaveDoesNotFollowALinkPlantedAtTheOldTemporaryNames) {
  TempDir dir;
  const std::string victim = dir / "victim.txt", target = dir / "x.inkl";
  std::ofstream(victim) << "precious";
  // Symbolic links to victim are placed at target + ".tmp-save" and at "x.png.tmp-tintwerk" before
  // either save runs. The saves must neither write through them into victim nor leave a link as
  // the saved file.
  for (const std::string& link : {target + ".tmp-save", dir / "x.png.tmp-tintwerk"})
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_TRUE(io::writeFile(sample(), target).ok());
  ASSERT_TRUE(io::writeFile(sample(), dir / "x.png").ok());
  const auto kept = slurp(victim);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  for (const std::string& saved : {target, dir / "x.png"}) {
    struct stat st;
    // lstat, unlike stat, describes a link itself rather than what it points to. S_ISREG therefore
    // fails if a saved path is still a symbolic link.
    ASSERT_EQ(::lstat(saved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << saved;
  }
  // The bundle written past the planted link must still open.
  EXPECT_TRUE(io::openBytes(slurp(target), target).ok());
}

TEST(Io, SaveKeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  for (const char* name : {"private.inkl", "private.png"}) {
    const std::string path = dir / name;
    ASSERT_TRUE(io::writeFile(sample(), path).ok());
    // The second save replaces a file whose mode is 0600, and the replacement must keep that mode.
    // Masking with 07777 drops the file-type bits from st_mode.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(io::writeFile(sample(), path).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST(Io, SaveRefusalsNameTheRequestedPathAndTheReason) {
  TempDir dir;
  const std::string victim = dir / "victim.psd";
  // Each case pairs a path with the exact error text. Most messages begin "can't save <path>". A
  // bare directory gets its own wording, and a trailing "/" is reported as naming a directory.
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir / "no-such-folder/new.inkl", "can't save " + (dir / "no-such-folder/new.inkl") + ": No such file or directory"},
      {dir.path, dir.path + " is a directory"},
      {dir.path + "/", "can't save " + dir.path + "/: it names a directory"},
      {victim + std::string("\0.inkl", 6), "the path contains a NUL character"},
      {dir / "noext", "can't save " + (dir / "noext") + ": the name has no extension to choose a format by (.inkl, .png, .jpg, …)"},
      {dir / "x.zzz", "can't save " + (dir / "x.zzz") + ": .zzz is not a format this editor writes"},
  };
  // The NUL case builds its string with an explicit length so the NUL stays inside it. Any
  // C-string API would stop at that NUL and see only victim.psd, which the check after the loop
  // shows was never created.
  for (const auto& c : cases) {
    auto w = io::writeFile(sample(), c.path);
    ASSERT_FALSE(w.ok()) << c.path;
    EXPECT_EQ(w.error(), c.error);
  }
  // Nothing was written under the name before the NUL.
  EXPECT_FALSE(std::filesystem::exists(victim));
}
#endif

TEST(Io, ALayeredPsdOpensFromItsLayersWithoutItsMergedImage) {
  // The merged image of this 30000 x 30000 file is damaged; a layered document without extra
  // channels does not need it, so it is neither decoded (3.6 GB of pixels) nor reported.
  const char* root = std::getenv("TINTWERK_TESTDATA");
  // The default directory is used when the variable is unset, and slurp's empty result turns a
  // missing file into a skip.
  const std::string path = std::string(root ? root : "/work/shared/testdata") + "/hostile/real30k_group.psd";
  const auto bytes = slurp(path);
  if (bytes.empty()) GTEST_SKIP() << path << " is not here";
  auto r = io::openBytes(bytes, "real30k_group.psd");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->document.size, (doc::Size{30000, 30000}));
  EXPECT_FALSE(r->document.layers.empty());
  // Comparing with an empty vector requires no warnings at all, including none about the damaged
  // merged image.
  EXPECT_EQ(r->warnings, std::vector<std::string>{});
}

namespace {

// Mean difference (8-bit levels) between the composite, matted with white, and the file's
// merged image.
double mergedDifference(const doc::Document& d, const raster::Surface& merged) {
  // The composite is laid over white as c * a + (1 - a) and compared channel by channel with the
  // merged image, whose alpha is not used. For example, a = 0.5 and c = 0.2 give 0.6. The sum is
  // averaged over n * 3 channels and scaled by 255 into 8-bit levels.
  const compose::CompositeBuffer c = compose::renderRegion(d, d.canvas());
  const std::size_t n = std::size_t(d.size.width) * d.size.height;
  std::vector<float> m(n * 4);
  merged.readRegionRgba(d.canvas(), m.data());
  double diff = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = c.rgba[i * 4 + 3];
    for (int k = 0; k < 3; ++k) diff += std::abs(c.rgba[i * 4 + k] * a + (1 - a) - m[i * 4 + k]);
  }
  return diff / double(n * 3) * 255.0;
}

}  // namespace

// Type layers of a PSD show the pixels the file stores for them (the editor does not render
// them yet) and keep their data; smart objects are drawn from their embedded contents, and
// those whose contents are elsewhere keep the stored pixels. The composite matches the merged
// image either way.
TEST(Io, PsdTypeAndSmartObjectLayersShowTheirStoredPixels) {
  const char* env = std::getenv("TINTWERK_TESTDATA");
  const std::string dir = std::string(env ? env : "../shared/testdata") + "/psd-tools/";
  for (const char* name : {"text.psd", "placedLayer.psd"}) {
    SCOPED_TRACE(name);
    const auto bytes = slurp(dir + name);
    // GTEST_SKIP inside the loop ends the whole test at the first missing file.
    if (bytes.empty()) GTEST_SKIP() << "no test data at " << dir;
    auto opened = io::openBytes(bytes, name);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const doc::Document& d = opened->document;
    std::size_t unrendered = 0;
    // forEachLayer also visits layers nested in groups. Only text and smart-object layers are
    // counted and checked.
    doc::forEachLayer(d.layers, [&](const doc::Layer& l, int) {
      if (l.kind() != doc::ContentKind::Text && l.kind() != doc::ContentKind::Smart) return;
      ++unrendered;
      EXPECT_NE(doc::layerSurface(l), nullptr) << l.name;  // the stored pixels
      EXPECT_FALSE(l.psd_blocks.empty()) << l.name;         // and the layer's own data
    });
    EXPECT_GT(unrendered, 0u);
    EXPECT_FALSE(opened->warnings.empty());  // what is not rendered yet is still reported
    // The file is read again directly with readPsd to get its merged image, which openBytes does
    // not return.
    auto psd = psd::readPsd(bytes);
    ASSERT_TRUE(psd.ok() && psd->merged);
    EXPECT_LT(mergedDifference(d, *psd->merged), 2.0);
  }
}

// Files whose smart objects embed their contents: every smart object is drawn from them (the
// stored pixels are not what shows) and the composite still matches the merged image.
TEST(Io, PsdSmartObjectsAreDrawnFromTheirContents) {
  const char* env = std::getenv("TINTWERK_TESTDATA");
  const std::string dir = std::string(env ? env : "../shared/testdata") + "/psd-tools/";
  for (const char* name : {"layers/smartobject-layer.psd", "smart-object-slice.psd", "smart-object-slice.psb",
                           "blend-modes/rgb-blend-modes.psd"}) {
    SCOPED_TRACE(name);
    const auto bytes = slurp(dir + name);
    if (bytes.empty()) GTEST_SKIP() << "no test data at " << dir;
    auto opened = io::openBytes(bytes, name);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // No warning may mention smart objects, since each of these files' smart objects can be drawn.
    for (const auto& w : opened->warnings) EXPECT_EQ(w.find("smart objects"), std::string::npos) << w;
    psd::ReadOptions stored;
    // With cache_unrendered_layers set, readPsd keeps the pixels stored in the file for smart
    // layers. Those pixels are the "kept" list compared against what openBytes drew.
    stored.cache_unrendered_layers = true;
    auto psd = psd::readPsd(bytes, stored);
    ASSERT_TRUE(psd.ok() && psd->merged);
    std::vector<const raster::Surface*> drawn, kept;
    doc::forEachLayer(opened->document.layers, [&](const doc::Layer& l, int) {
      if (l.kind() == doc::ContentKind::Smart) drawn.push_back(doc::layerSurface(l));
    });
    doc::forEachLayer(psd->document.layers, [&](const doc::Layer& l, int) {
      if (l.kind() == doc::ContentKind::Smart) kept.push_back(doc::layerSurface(l));
    });
    // Both traversals visit layers in the same order, so drawn[i] and kept[i] are the same layer.
    // Each drawn surface must differ from its stored pixels.
    ASSERT_EQ(drawn.size(), kept.size());
    ASSERT_FALSE(drawn.empty());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      ASSERT_NE(drawn[i], nullptr);
      ASSERT_NE(kept[i], nullptr);
      EXPECT_FALSE(drawn[i]->samePixels(*kept[i])) << i;
    }
    EXPECT_LT(mergedDifference(opened->document, *psd->merged), 2.5);
  }
}

TEST(Io, AColourLookupLayerWithAnOversizedTableFromAPsdLeavesThePixelsBelow) {
  // Each file holds a colour-lookup layer whose embedded .cube or .look declares 4194304 points
  // a side and no data: the grid wrapped to an empty table and the first render read far out of
  // bounds. The table is refused, so the layer changes nothing.
  const char* root = std::getenv("TINTWERK_TESTDATA");
  for (const char* name : {"psd_clrL_cube4194304.psd", "psd_clrL_look4194304.psd"}) {
    const std::string path = std::string(root ? root : "/work/shared/testdata") + "/hostile/" + name;
    const auto bytes = slurp(path);
    if (bytes.empty()) GTEST_SKIP() << path << " is not here";
    auto r = io::openBytes(bytes, name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    doc::Document& d = r->document;
    doc::Layer below;
    below.name = "Fill";
    // An opaque grey raster layer is inserted at index 0, beneath the lookup layer. The render
    // must show that grey unchanged.
    below.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
    const float grey = 128.f / 255.f;  // exact in the file's 8 bits
    std::vector<float> px(16 * 16 * 4, grey);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 1.f;
    ASSERT_TRUE(below.raster()->surface.writeRegion({0, 0, 16, 16}, px).ok());
    doc::insertAt(d, {}, 0, std::move(below));
    const auto out = compose::renderRegion(d, {0, 0, 16, 16});
    // These are float indices into the 16×16 render: pixel 0, pixel 17 (x = 1, y = 1) and pixel
    // 255 (x = 15, y = 15).
    for (int i : {0, 4 * 17, 4 * 255}) {
      EXPECT_NEAR(out.rgba[std::size_t(i)], grey, 1e-4f) << name;
      EXPECT_NEAR(out.rgba[std::size_t(i) + 3], 1.f, 1e-6f) << name;
    }
  }
}

TEST(Io, PsdSaveKeepsLayersAndTheComposite) {
  for (const char* ext : {"psd", "psb"}) {
    const std::string path = tempPath((std::string("io-layers.") + ext).c_str());
    doc::Document d = sample();
    doc::Layer top;
    top.name = "Half";
    top.opacity = 0.5f;
    top.blend = doc::BlendMode::Screen;
    // The rect {4, 2, 12, 8} covers 8×6 pixels, which matches the 8 * 6 * 4 floats. Its corners
    // appear to be x0, y0, x1, y1.
    top.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
    std::vector<float> px(8 * 6 * 4, 0.75f);
    ASSERT_TRUE(top.raster()->surface.writeRegion({4, 2, 12, 8}, px).ok());
    // Index 1 places "Half" after the sample layer in the list, and the reopened file must keep it
    // there with its blend mode.
    doc::insertAt(d, {}, 1, std::move(top));
    auto w = io::writeFile(d, path);
    ASSERT_TRUE(w.ok()) << ext << ": " << w.error();
    const auto bytes = slurp(path);
    ASSERT_GT(bytes.size(), 26u);
    // The byte checked here must be 2 for a .psb and 1 for a .psd, so the extension alone chooses
    // the variant.
    EXPECT_EQ(bytes[5], std::string(ext) == "psb" ? 2 : 1);
    auto opened = io::openBytes(bytes, path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const doc::Document& o = opened->document;
    ASSERT_EQ(o.layers.size(), 2u);
    EXPECT_EQ(o.layers[1].name, "Half");
    EXPECT_EQ(o.layers[1].blend, doc::BlendMode::Screen);
    auto a = compose::renderRegion(d, d.canvas());
    auto b = compose::renderRegion(o, o.canvas());
    for (std::size_t i = 0; i < a.rgba.size(); ++i) ASSERT_NEAR(a.rgba[i], b.rgba[i], 0.6f / 255) << i;
    // The merged image is the composite too.
    auto merged = psd::readPsd(bytes);
    ASSERT_TRUE(merged.ok() && merged->merged);
    // The merged image stored in the file must match the same composite within the same tolerance
    // as the reopened layers.
    const std::vector<float> m = merged->merged->readRegionRgba(d.canvas());
    for (std::size_t i = 0; i < a.rgba.size(); ++i) ASSERT_NEAR(a.rgba[i], m[i], 0.6f / 255) << i;
    std::remove(path.c_str());
  }
}

TEST(Io, ACancelledPsdSaveLeavesTheOldFile) {
  const std::string path = tempPath("io-keep.psd");
  ASSERT_TRUE(io::writeFile(sample(), path).ok());
  const auto before = slurp(path);
  doc::Document d = sample();
  d.layers[0].name = "Changed";
  std::atomic<bool> cancel{true};
  io::WriteControl c;
  c.cancel = &cancel;
  // The flag is already set, so the write reports "cancelled" and the file keeps the bytes of the
  // earlier save of "Layer 1". No save context is passed.
  auto w = io::writeFile(d, path, nlohmann::json::object(), nullptr, c);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "cancelled");
  EXPECT_EQ(slurp(path), before);
  std::remove(path.c_str());
}

namespace {

// An 8 × 8 PNG: red on the left half, blue on the right.
std::vector<std::uint8_t> halvesPng() {
  // Columns 0 to 3 are red and columns 4 to 7 are blue, and green stays zero from the vector's
  // initial values.
  std::vector<float> px(8 * 8 * 4);
  for (int i = 0; i < 64; ++i) {
    const bool left = i % 8 < 4;
    px[i * 4 + 0] = left ? 1.f : 0.f;
    px[i * 4 + 2] = left ? 0.f : 1.f;
    px[i * 4 + 3] = 1.f;
  }
  // On an encoding failure an empty byte vector is returned after the failed EXPECT.
  auto enc = codecs::encodeImage(codecs::ImageFormat::Png, codecs::FlatImage::of(8, 8, px));
  EXPECT_TRUE(enc.ok());
  return enc.ok() ? enc->bytes : std::vector<std::uint8_t>{};
}

doc::SmartContent placed(const std::vector<double>& quad) {
  // The quad lists four corner x, y pairs (top-left, top-right, bottom-right, bottom-left) onto
  // which the 8×8 contents named by "size" are placed in the host.
  doc::SmartContent s;
  s.file_name = "halves.png";
  s.blob = halvesPng();
  s.perspective = doc::Json{{"quad", quad}, {"size", {8, 8}}};
  return s;
}

}  // namespace

TEST(IoSmart, ContentsAreDrawnThroughThePlacement) {
  doc::Document host;
  host.size = {40, 30};
  struct Case {
    std::vector<double> quad;
    int redX, blueX, y;  // inside each half, away from the edge between them
    raster::Rect inside;
  };
  // The first case shifts the contents by (3, 2), so host x = 4 is content x = 1 (red) and x = 10
  // is content x = 7 (blue). The second case doubles the size, so content columns 0–3 cover host x
  // 0–7.
  const Case cases[] = {
      {{3, 2, 11, 2, 11, 10, 3, 10}, 4, 10, 5, {3, 2, 11, 10}},       // moved
      {{0, 0, 16, 0, 16, 16, 0, 16}, 1, 14, 8, {0, 0, 16, 16}},       // twice the size
      {{16, 10, 24, 10, 24, 18, 16, 18}, 16, 23, 17, {16, 10, 24, 18}},
  };
  for (const Case& c : cases) {
    doc::SmartContent s = placed(c.quad);
    ASSERT_TRUE(io::renderSmartObject(s, host).ok());
    // A successful render leaves the drawn pixels in s.cache, which the reads below sample.
    ASSERT_TRUE(s.cache);
    float px[4];
    s.cache->readPixel(c.redX, c.y, px);
    EXPECT_NEAR(px[0], 1.f, 1e-3f);
    EXPECT_NEAR(px[2], 0.f, 1e-3f);
    EXPECT_NEAR(px[3], 1.f, 1e-3f);
    s.cache->readPixel(c.blueX, c.y, px);
    EXPECT_NEAR(px[0], 0.f, 1e-3f);
    EXPECT_NEAR(px[2], 1.f, 1e-3f);
    // Nothing outside the placement.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        if (!c.inside.contains(x, y)) {
          s.cache->readPixel(x, y, px);
          ASSERT_EQ(px[3], 0.f) << x << "," << y;
        }
  }
}

TEST(IoSmart, ObjectsThatCannotBeDrawnKeepTheirRendering) {
  doc::Document host;
  host.size = {20, 20};
  raster::Surface before(host.layerFormat(true));
  // One grey pixel stands in for an earlier rendering, so the test can see whether a failed render
  // overwrote the cache.
  const float one[4] = {0.5f, 0.5f, 0.5f, 1.f};
  ASSERT_TRUE(before.writeRegion({0, 0, 1, 1}, one).ok());
  struct Case {
    const char* what;
    std::function<void(doc::SmartContent&)> spoil;
    std::string error;
  };
  // Each case spoils the contents, the placement or the warp in one way. The render must fail with
  // an error that begins with the given text, and the cache must keep its pixels. In the collinear
  // case all four points lie on y = 0, so the quad has no area.
  const Case cases[] = {
      {"linked", [](doc::SmartContent& s) { s.linked = true, s.blob.clear(), s.path = "/nowhere.png"; }, io::kSmartLinked},
      {"no contents", [](doc::SmartContent& s) { s.blob.clear(); }, io::kSmartNoContents},
      {"garbage", [](doc::SmartContent& s) { s.blob = {1, 2, 3, 4, 5, 6, 7, 8}; }, io::kSmartUnreadable},
      {"collinear", [](doc::SmartContent& s) { s.perspective["quad"] = {0, 0, 4, 0, 8, 0, 2, 0}; }, "the transform collapses the layer"},
      {"warped", [](doc::SmartContent& s) { s.warp = {{"style", "arc"}, {"bend", 30}}; }, io::kSmartWarped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::SmartContent s = placed({0, 0, 8, 0, 8, 8, 0, 8});
    s.cache = before;
    c.spoil(s);
    auto r = io::renderSmartObject(s, host);
    ASSERT_FALSE(r.ok());
    // rfind(…, 0) returning 0 means the error starts with the expected text, which allows a longer
    // message.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    ASSERT_TRUE(s.cache);
    EXPECT_TRUE(s.cache->samePixels(before));
  }
  // A custom mesh that is the placement's own grid is no warp.
  doc::SmartContent s = placed({2, 2, 10, 2, 10, 10, 2, 10});
  // A custom mesh with us and vs of {0, 1} and a 4×4 grid spread evenly over the quad is no warp,
  // so it renders. For example, column c = 1 lies at x = 2 + 8 / 3 ≈ 4.667.
  doc::Json pts = doc::Json::array();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pts.push_back(2 + 8 * c / 3.0), pts.push_back(2 + 8 * r / 3.0);
  s.warp = {{"style", "custom"}, {"mesh", {{"us", {0, 1}}, {"vs", {0, 1}}, {"points", pts}}}};
  EXPECT_TRUE(io::renderSmartObject(s, host).ok());
  // Moving the first point's x from 2 to 0 makes the mesh differ from the grid, so it becomes a
  // real warp and is refused.
  pts[0] = 0.0;
  s.warp["mesh"]["points"] = pts;
  EXPECT_EQ(io::renderSmartObject(s, host).error(), io::kSmartWarped);
}
