// The tip library: a tip defined from a selection is stored as a file, a preset names it, and
// after a restart (new engine, same preferences and files) the preset paints the same pixels.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine_fixture.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/tip_library.hpp"

namespace tintwerk::engine::test {
namespace {

namespace fs = std::filesystem;

class TipLibrary : public EngineTest {
 protected:
  std::string dir;

  void SetUp() override {
    e.setPreferencesPath("");
    char tmpl[] = "/tmp/tw-tips-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setTipStorage(directoryTipStorage(dir));
  }
  void TearDown() override {
    setTipStorage({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A white 32 × 32 document whose layer holds a 5 × 3 mark at (10, 12): black, with one
  // grey (128) pixel and one half-transparent black pixel, and a rectangle selected round it.
  std::uint64_t markedDocument() {
    newDoc("white", 32, 32);
    const std::uint64_t bg = inspect()["background"];
    Document d = od().doc();
    raster::Surface& s = doc::findLayer(d, bg)->raster()->surface;
    const raster::PixelFormat f = s.format();
    std::vector<float> px(5 * 3 * f.channels(), 0.f);
    for (std::size_t i = 0; i < 15; ++i)
      if (f.alpha) px[i * f.channels() + f.channels() - 1] = 1.f;
    for (int c = 0; c < 3; ++c) px[static_cast<std::size_t>(1 * f.channels() + c)] = 128 / 255.f;
    EXPECT_TRUE(s.writeRegion(raster::Rect::xywh(10, 12, 5, 3), px).ok());
    raster::Surface sel(raster::PixelFormat::mask8());
    std::vector<float> inside(20 * 20, 1.f);
    EXPECT_TRUE(sel.writeRegion(raster::Rect::xywh(6, 6, 20, 20), inside).ok());
    d.selection = sel;
    e.commit(od(), "Mark", std::move(d));
    return bg;
  }
};

TEST_F(TipLibrary, DefinedTipIsTrimmedStoredAsAFileAndPaintsAfterARestart) {
  markedDocument();
  // Preferences kept in a file, as the headless interface keeps them.
  e.setPreferencesPath(dir + "/preferences.json");
  const Json r = run("brush.defineFromSelection", {{"name", "Stamp"}});
  EXPECT_EQ(r["width"], 5);
  EXPECT_EQ(r["height"], 3);
  EXPECT_EQ(r["preset"], "Stamp");
  EXPECT_FALSE(r.contains("warnings"));
  const std::string id = r["tipId"];
  // The file holds the pixels: black is full paint, grey 128 is 1 − 128/255 of it.
  std::ifstream f(fs::path(dir) / "tips" / (id + ".iktip"), std::ios::binary);
  ASSERT_TRUE(f.good());
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto tip = paint::decodeTip(bytes);
  ASSERT_TRUE(tip.ok()) << tip.error();
  EXPECT_EQ(tip->name, "Stamp");
  ASSERT_EQ(tip->samples.size(), 15u);
  EXPECT_EQ(tip->samples[0], 65535);
  EXPECT_NEAR(tip->samples[1], (1.0 - 128 / 255.0) * 65535, 1.0);
  // The current brush and the preset name the tip.
  const Json b = run("brush.get");
  EXPECT_EQ(b["tip"], "sampled");
  EXPECT_EQ(b["tipId"], id);
  EXPECT_EQ(b["size"], 5);
  Json preset;
  const Json list = run("brush.presets.list");
  for (const auto& p : list["presets"])
    if (p["name"] == "Stamp") preset = p;
  ASSERT_TRUE(preset.is_object());
  EXPECT_EQ(preset["brush"]["tipId"], id);

  // A stroke with the preset, then the same after a restart: a new engine with the saved
  // preferences and the tip library re-opened on the same files (nothing held in memory).
  const Json strokeParams = {{"points", {{16, 16}}}, {"preset", "Stamp"}, {"size", 15}, {"seed", 3}, {"color", "#000000"}};
  auto paintIn = [&](Engine& eng) {
    EXPECT_TRUE(eng.execute("file.new", {{"width", 32}, {"height", 32}, {"background", "white"}}).ok());
    auto s = eng.execute("paint.stroke", strokeParams);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().display());
    const auto* l = doc::findLayer(eng.active()->doc(), *eng.active()->selection.active);
    return l->raster()->surface;
  };
  const raster::Surface before = paintIn(e);
  // The sampled tip paints like a stamp: its dark pixels, not a round dab.
  float c[4];
  before.readPixel(16, 16, c);
  EXPECT_LT(c[0], 0.1f);
  before.readPixel(16, 7, c);  // above the 5 × 3 mark scaled to 15 × 9
  EXPECT_GT(c[0], 0.99f);
  // What the session wrote when the preset was made, not what it holds in memory.
  std::ifstream pf(dir + "/preferences.json");
  const std::string prefs((std::istreambuf_iterator<char>(pf)), std::istreambuf_iterator<char>());
  ASSERT_NE(prefs.find("\"Stamp\""), std::string::npos);
  setTipStorage(directoryTipStorage(dir));
  Engine restarted;
  restarted.setPreferencesPath("");
  EXPECT_FALSE(restarted.preferences().load(prefs).wasReset());
  const raster::Surface after = paintIn(restarted);
  EXPECT_TRUE(after.samePixels(before));
  auto back = storedTip(id);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *tip);
}

TEST_F(TipLibrary, MissingOrBrokenTipFilesRefuseTheStrokeAndChangeNothing) {
  markedDocument();
  const std::string id = run("brush.defineFromSelection", {{"name", "Stamp"}})["tipId"];
  // Another machine: the preset without its file.
  char other[] = "/tmp/tw-tips-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  setTipStorage(directoryTipStorage(other));
  const std::uint64_t rev = od().revision;
  const auto states = rows();
  EXPECT_EQ(fail("paint.stroke", {{"points", {{16, 16}}}, {"preset", "Stamp"}}).message,
            "the brush tip `" + id + "` is not in the tip library");
  // A damaged file under the tip's name.
  fs::create_directories(fs::path(other) / "tips");
  std::ofstream(fs::path(other) / "tips" / (id + ".iktip"), std::ios::binary) << "IKTIP1";
  EXPECT_EQ(fail("paint.stroke", {{"points", {{16, 16}}}, {"preset", "Stamp"}}).message,
            "tips/" + id + ".iktip: not a brush tip file");
  // A valid file whose pixels are not the named tip's.
  paint::StoredTip wrong;
  wrong.width = wrong.height = 1;
  wrong.samples = {7};
  std::ofstream(fs::path(other) / "tips" / (id + ".iktip"), std::ios::binary | std::ios::trunc) << *paint::encodeTip(wrong);
  EXPECT_EQ(fail("paint.stroke", {{"points", {{16, 16}}}, {"preset", "Stamp"}}).message,
            "the brush tip `" + id + "` is not in the tip library");
  // A hostile id never reaches the file system.
  EXPECT_EQ(fail("paint.stroke", {{"points", {{16, 16}}}, {"brush", {{"tip", "stored"}, {"tipId", "../../x"}}}}).message,
            "the brush tip `../../x` is not in the tip library");
  EXPECT_EQ(od().revision, rev);
  EXPECT_EQ(rows(), states);
  std::error_code ec;
  fs::remove_all(other, ec);
}

TEST_F(TipLibrary, SelectionWithoutPaintAndNameClashesAreRefused) {
  markedDocument();
  // Only white pixels selected.
  Document d = od().doc();
  raster::Surface sel(raster::PixelFormat::mask8());
  std::vector<float> inside(4 * 4, 1.f);
  ASSERT_TRUE(sel.writeRegion(raster::Rect::xywh(20, 20, 4, 4), inside).ok());
  d.selection = sel;
  e.commit(od(), "Select white", std::move(d));
  EXPECT_EQ(fail("brush.defineFromSelection").message, "the selection holds nothing to make a brush tip from");
  EXPECT_EQ(fail("brush.defineFromSelection", {{"name", "Soft Round 100 px"}}).message,
            "a brush preset named \"Soft Round 100 px\" already exists");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "tips"));
  // Without a selection the whole canvas is used; a default name is given.
  d = od().doc();
  d.selection.reset();
  e.commit(od(), "Deselect", std::move(d));
  const Json r = run("brush.defineFromSelection");
  EXPECT_EQ(r["width"], 5);
  EXPECT_EQ(r["preset"], "Sampled Brush 1");
}

}  // namespace
}  // namespace tintwerk::engine::test
