// Opens every PSD/PSB of the shared test data: each must open or fail with a message, and the
// files listed below must open.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tintwerk/psd/reader.hpp"

namespace fs = std::filesystem;
using namespace tintwerk;

namespace {

// The TINTWERK_TESTDATA environment variable overrides the default, which is resolved against the
// working directory; the psd-tools subfolder is appended in both cases.
fs::path dataDir() {
  const char* env = std::getenv("TINTWERK_TESTDATA");
  return fs::path(env ? env : "../shared/testdata") / "psd-tools";
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, not an
// error.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Filesystem errors go to ec instead of throwing, so a missing or unreadable folder gives an empty
// list, which both tests treat as a reason to skip. The extension match is case-sensitive.
std::vector<fs::path> psdFiles() {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dataDir(), ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dataDir(), ec)) {
    auto ext = e.path().extension().string();
    if (ext == ".psd" || ext == ".psb") out.push_back(e.path());
  }
  // Sorting keeps the printed FAIL and warn lines in the same order from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(PsdTestData, EveryFileOpensOrFailsWithAMessage) {
  auto files = psdFiles();
  // Without test data the test is skipped rather than failed.
  if (files.empty()) GTEST_SKIP() << "no test data at " << dataDir();
  std::size_t failed = 0;
  for (const auto& f : files) {
    auto bytes = slurp(f);
    auto r = psd::readPsd(bytes);
    auto rel = fs::relative(f, dataDir()).string();
    if (!r) {
      ++failed;
      std::cout << "FAIL " << rel << ": " << r.error() << "\n";
      // The failure is still counted; this only checks that the reader gives a reason.
      EXPECT_FALSE(r.error().empty());
      continue;
    }
    // A file that opens must yield at least one layer.
    EXPECT_FALSE(r->document.layers.empty()) << rel;
    for (const auto& w : r->warnings) std::cout << "warn " << rel << ": " << w << "\n";
  }
  std::cout << files.size() - failed << " of " << files.size() << " files opened\n";
  // Any file that fails to open fails the test, but only after every file has been tried and
  // reported.
  EXPECT_EQ(failed, 0u);
}

TEST(PsdTestData, KnownStructures) {
  if (psdFiles().empty()) GTEST_SKIP() << "no test data";
  auto open = [](const char* name) {
    auto bytes = slurp(dataDir() / name);
    return psd::readPsd(bytes);
  };
  auto g = open("group.psd");
  ASSERT_TRUE(g) << g.error();
  bool hasGroup = false;
  // Only top-level layers are searched, and a group counts only when it holds children.
  for (const auto& l : g->document.layers) hasGroup |= l.isGroup() && !l.group()->children.empty();
  EXPECT_TRUE(hasGroup);

  auto d16 = open("16bit5x5.psd");
  ASSERT_TRUE(d16) << d16.error();
  EXPECT_EQ(d16->document.depth, raster::SampleType::U16);
  EXPECT_EQ(d16->document.size.width, 5u);
  EXPECT_FALSE(d16->document.layers.empty());

  auto d32 = open("32bit5x5.psb");
  ASSERT_TRUE(d32) << d32.error();
  EXPECT_EQ(d32->document.depth, raster::SampleType::F32);

  auto cmyk = open("colormodes/4x4_8bit_cmyk.psd");
  ASSERT_TRUE(cmyk) << cmyk.error();
  EXPECT_EQ(cmyk->document.mode, raster::ColorMode::Cmyk);

  // A pattern fill refers to a pattern of the document's library by id.
  auto pf = open("layers/pattern-fill.psd");
  ASSERT_TRUE(pf) << pf.error();
  ASSERT_FALSE(pf->document.patterns.empty());
  const auto& pat = pf->document.patterns[0];
  EXPECT_GT(pat.width, 0u);
  // A non-zero tile width means the pattern's pixels were decoded, not just its header.
  EXPECT_EQ(pat.pixels.tileBounds().width() > 0, true);
  bool refers = false;
  for (const auto& l : pf->document.layers)
    if (const auto* f = std::get_if<doc::FillContent>(&l.content))
      refers |= f->kind == doc::FillKind::Pattern && f->pattern.value("id", "") == pat.id;
  EXPECT_TRUE(refers);

  // A gradient fill becomes a fill record with stops spanning 0..1.
  auto gf = open("layers/gradient-fill.psd");
  ASSERT_TRUE(gf) << gf.error();
  bool gradient = false;
  for (const auto& l : gf->document.layers)
    if (const auto* f = std::get_if<doc::FillContent>(&l.content); f && f->kind == doc::FillKind::Gradient) {
      gradient = true;
      ASSERT_TRUE(f->gradient.contains("stops"));
      // The stops must be ordered so that the first sits at 0 and the last at 1.
      EXPECT_EQ(f->gradient["stops"].front()["location"], 0.0);
      EXPECT_EQ(f->gradient["stops"].back()["location"], 1.0);
    }
  EXPECT_TRUE(gradient);

  auto idx = open("colormodes/4x4_8bit_index_color.psd");
  ASSERT_TRUE(idx) << idx.error();
  // An indexed-colour file must bring its colour table.
  EXPECT_TRUE(idx->document.color_table);
}
