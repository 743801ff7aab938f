// Export As sizing, presets and save refusals, through a stand-in writer that records what it
// was asked to write.
#include <cstdio>
#include <fstream>

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

// Tests Export As sizing, export presets and save refusals without touching real image writers.
// SetUp swaps the engine's file writer for a lambda that records the options it receives, counts
// its calls and writes a 1500-byte file. Tests then run the export and save commands and compare
// the reported size, the recorded options and the write count; a refusal shows up as a count that
// does not move. Each test starts from a fresh white document, mostly 300 by 200 pixels.
class ExportTest : public EngineTest {
 protected:
  Json lastOptions;
  int writes = 0;

  // Installed before each test body, so every write in these tests goes to the recording lambda.
  void SetUp() override {
    e.fileIo.write = [this](const doc::Document&, const std::string& path, const Json& options,
                            const WriteControl&) -> Expected<std::vector<std::string>> {
      lastOptions = options;
      ++writes;
      // 1500 bytes is what the export message reports as "1.5 KB".
      std::ofstream(path, std::ios::binary) << std::string(1500, 'x');
      return std::vector<std::string>{};
    };
  }
  std::string path(const char* name) { return ::testing::TempDir() + name; }
};

TEST_F(ExportTest, PixelSizingWithAndWithoutLockedAspect) {
  newDoc("white", 300, 200);
  // Traced on 300 by 200: width 150 locked gives 150 × 200 / 300 = 100; height 50 gives width 75.
  // With both sides locked the smaller ratio wins: min(120/300, 120/200) = 0.4 gives 120 by 80,
  // and min(600/300, 100/200) = 0.5 gives 150 by 100. Unlocked sides are kept as given, or stay at
  // the canvas size when absent. Scale is a percentage: 50 gives 150 by 100, while 0.1 gives 0.3
  // by 0.2 pixels, which becomes 1 by 1.
  struct Case { Json params; int w, h; } cases[] = {
      {{{"sizing", "pixels"}, {"width", 150}, {"lockAspect", true}}, 150, 100},
      {{{"sizing", "pixels"}, {"height", 50}, {"lockAspect", true}}, 75, 50},
      // Both sides locked: the largest fit inside both, keeping the shape.
      {{{"sizing", "pixels"}, {"width", 120}, {"height", 120}, {"lockAspect", true}}, 120, 80},
      {{{"sizing", "pixels"}, {"width", 600}, {"height", 100}, {"lockAspect", true}}, 150, 100},
      {{{"sizing", "pixels"}, {"width", 120}, {"height", 120}}, 120, 120},
      {{{"sizing", "pixels"}, {"width", 90}}, 90, 200},
      {{{"scale", 50}}, 150, 100},
      {{{"scale", 0.1}}, 1, 1},
  };
  for (const auto& c : cases) {
    Json p = c.params;
    p["path"] = path("export_size.png");
    auto r = run("file.export.exportAs", p);
    // The size is checked both in the command's result and in the options the writer received.
    EXPECT_EQ(r["width"], c.w) << p.dump();
    EXPECT_EQ(r["height"], c.h) << p.dump();
    EXPECT_EQ(lastOptions["targetWidth"], c.w) << p.dump();
    EXPECT_EQ(lastOptions["targetHeight"], c.h) << p.dump();
  }
}

TEST_F(ExportTest, SettingsReachTheWriterAndRefusalsWriteNothing) {
  newDoc("white", 300, 200);
  auto r = run("file.export.exportAs", {{"path", path("export_opts.png")}, {"scale", 50}, {"resample", "nearest"},
                                        {"profile", "srgb"}, {"metadata", "none"}});
  EXPECT_EQ(lastOptions["resample"], "nearest");
  EXPECT_EQ(lastOptions["profile"], "srgb");
  EXPECT_EQ(lastOptions["metadata"], "none");
  // With no `format` given, the format comes from the path's .png extension.
  EXPECT_EQ(lastOptions["format"], "png");
  EXPECT_EQ(r["message"], "Exported " + path("export_opts.png") + " (1.5 KB)");
  const int before = writes;
  // Scale 0 is refused before anything is written.
  EXPECT_EQ(fail("file.export.exportAs", {{"path", path("x.png")}, {"scale", 0}}).message,
            "export scale must be a positive number");
  // At full size the 300 by 200 document is too large for ICO; at scale 50 it is 150 by 100 and is
  // accepted.
  EXPECT_EQ(fail("file.export.exportAs", {{"path", path("x.ico")}, {"format", "ico"}}).message,
            "ICO export is limited to 256 × 256 pixels; reduce the export scale");
  // An unsupported resample name is refused, with no fixed text checked.
  EXPECT_FALSE(fail("file.export.exportAs", {{"path", path("x.png")}, {"resample", "lanczos"}}).message.empty());
  // None of the three refusals reached the writer.
  EXPECT_EQ(writes, before);
  run("file.export.exportAs", {{"path", path("x.ico")}, {"format", "ico"}, {"scale", 50}});
  EXPECT_EQ(lastOptions["targetWidth"], 150);
}

TEST_F(ExportTest, PresetsAreSavedListedAppliedAndDeleted) {
  newDoc("white", 300, 200);
  auto saved = run("file.export.presets.save",
                   {{"name", "Thumb"}, {"format", "jpg"}, {"quality", 70}, {"sizing", "pixels"}, {"width", 60},
                    {"lockAspect", true}});
  EXPECT_EQ(saved["preset"]["quality"], 70);
  run("file.export.presets.save", {{"name", "Half"}, {"scale", 50}});
  // Saving under an existing name replaces it.
  run("file.export.presets.save", {{"name", "Thumb"}, {"format", "jpg"}, {"quality", 80}, {"sizing", "pixels"},
                                   {"width", 60}, {"lockAspect", true}});
  // Saving "Thumb" a second time replaced it, so two presets remain.
  auto list = run("file.export.presets.get")["presets"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(run("file.export.presets.get", {{"name", "Thumb"}})["preset"]["quality"], 80);

  auto r = run("file.export.exportAs", {{"path", path("thumb.jpg")}, {"preset", "Thumb"}});
  // The preset's locked width of 60 on 300 by 200 gives a height of 40.
  EXPECT_EQ(r["width"], 60);
  EXPECT_EQ(r["height"], 40);
  EXPECT_EQ(lastOptions["quality"], 80);
  EXPECT_EQ(lastOptions["format"], "jpg");
  // Request keys override the preset.
  run("file.export.exportAs", {{"path", path("thumb.jpg")}, {"preset", "Thumb"}, {"quality", 20}});
  // The request's quality of 20 wins over the preset's 80.
  EXPECT_EQ(lastOptions["quality"], 20);

  // Preset values are checked with the same rule and message as a direct export.
  EXPECT_EQ(fail("file.export.presets.save", {{"name", "Bad"}, {"scale", -5}}).message,
            "export scale must be a positive number");
  run("file.export.presets.delete", {{"name", "Thumb"}});
  EXPECT_EQ(run("file.export.presets.get")["presets"].size(), 1u);
  EXPECT_EQ(fail("file.export.presets.delete", {{"name", "Thumb"}}).message, "no export preset named \"Thumb\"");
  // After deletion, exporting by that preset's name fails with the same message as deleting it.
  EXPECT_EQ(fail("file.export.exportAs", {{"path", path("t.jpg")}, {"preset", "Thumb"}}).message,
            "no export preset named \"Thumb\"");
}

TEST_F(ExportTest, LayeredTiffIsRefusedAndFlatTiffIsWritten) {
  newDoc("white", 30, 20);
  const auto revision = od().revision;
  const int before = writes;
  // The layered TIFF refusal writes nothing, leaves the revision unchanged and sets no file path.
  EXPECT_EQ(fail("file.saveAs", {{"path", path("layers.tif")}, {"tiffLayers", true}}).message,
            "layered TIFF needs the PSD layer writer, which is not in this build yet; save without `tiffLayers` "
            "for a flat TIFF, or as .inkl to keep the layers");
  EXPECT_EQ(writes, before);
  EXPECT_EQ(od().revision, revision);
  EXPECT_TRUE(od().filePath.empty());
  // Saving runs as a job.
  const Json job = run("file.saveAs", {{"path", path("flat.tif")}, {"tiffLayers", false}});
  // The write is counted only after the test waits on the job.
  ASSERT_TRUE(e.waitJob(job["id"].get<std::uint64_t>()).ok());
  EXPECT_EQ(writes, before + 1);
}

TEST_F(ExportTest, ReadOnlyFormatsAnswerWithTheirOwnTextAndWriteNothing) {
  newDoc("white", 30, 20);
  // Extension matching ignores case, as "a.KRA" shows, and several extensions share one message.
  const std::pair<const char*, const char*> cases[] = {
      {"a.xcf", "XCF is GIMP's own format and Korvel Tintwerk only opens it; save as .inkl to keep the layers, or export a flat image"},
      {"a.xcfgz", "XCF is GIMP's own format and Korvel Tintwerk only opens it; save as .inkl to keep the layers, or export a flat image"},
      {"a.KRA", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
      {"a.krz", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
      {"a.af", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
      {"a.afpub", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
      {"a.afphoto", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
      {"a.pdn", "PDN is import-only; save as .inkl to preserve all layers and blend modes"},
      {"a.pcx", "PCX is import-only; save as PNG instead"},
      {"a.xpm", "XPM is import-only; save as PNG instead"},
      {"a.dcm", "DICOM is import-only; save as TIFF or PNG instead"},
      {"a.dc3", "DICOM is import-only; save as TIFF or PNG instead"},
  };
  const auto revision = e.active()->revision;
  // Both Save As and Save a Copy give the format's own message.
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(fail("file.saveAs", {{"path", path(name)}}).message, text) << name;
    EXPECT_EQ(fail("file.saveACopy", {{"path", path(name)}}).message, text) << name;
  }
  // Across every case the writer was never called, and the document kept its revision and stayed
  // without a path.
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(e.active()->revision, revision);
  EXPECT_TRUE(e.active()->filePath.empty());
}

}  // namespace
}  // namespace tintwerk::engine::test
