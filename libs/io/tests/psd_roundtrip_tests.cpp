// Round trip of the shared PSD/PSB test files: opened, written, opened again; the layer tree,
// the layer properties, the verbatim blocks and the composite must come back. The unit test
// takes a few files; TINTWERK_PSD_SWEEP=1 takes every file and reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/io/io.hpp"

using namespace tintwerk;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> rtSlurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// TINTWERK_TESTDATA, when set, replaces the default, which is relative to the working directory;
// the psd-tools folder is added to either one.
fs::path rtDir() {
  const char* env = std::getenv("TINTWERK_TESTDATA");
  return fs::path(env ? env : "../shared/testdata") / "psd-tools";
}

// Reads the first two data bytes as a big-endian id, so bytes 0x03 0xED give 1005. A block shorter
// than two bytes gets 0, which is not a field resource, so it is still compared byte for byte.
std::uint16_t rtResourceId(const doc::PsdBlock& b) {
  return b.data.size() >= 2 ? static_cast<std::uint16_t>((b.data[0] << 8) | b.data[1]) : 0;
}

// Resources the writer makes from document fields; all others must come back byte for byte.
bool rtFieldResource(std::uint16_t id) {
  // The lookup is a linear search, so the order of the ids does not matter.
  static const std::uint16_t ids[] = {1005, 1006, 1022, 1025, 1026, 1032, 1037, 1039,
                                      1045, 1046, 1047, 1049, 1053, 1058, 1060, 1077};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// Walks both trees side by side and stops at the first difference. It returns a path of names plus
// the reason, such as "/Group/Top: opacity changed", or an empty string when every layer matches.
std::string rtCompareLayers(const doc::LayerList& a, const doc::LayerList& b, const std::string& where) {
  if (a.size() != b.size()) return where + ": " + std::to_string(a.size()) + " layers became " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const doc::Layer& x = a[i];
    const doc::Layer& y = b[i];
    const std::string at = where + "/" + x.name;
    if (x.name != y.name) return at + ": name became " + y.name;
    if (x.kind() != y.kind())
      return at + ": kind changed from " + doc::contentTagName(x.kind()) + " to " + doc::contentTagName(y.kind());
    if (x.blend != y.blend) return at + ": blend mode changed";
    if (x.opacity != y.opacity || x.fill_opacity != y.fill_opacity) return at + ": opacity changed";
    if (x.visible != y.visible || x.clipped != y.clipped) return at + ": visibility or clipping changed";
    if (!(x.locks == y.locks) || x.label != y.label || x.psd_id != y.psd_id) return at + ": locks, label or id changed";
    if (x.excluded_channels != y.excluded_channels || !(x.blend_if == y.blend_if) || !(x.advanced == y.advanced))
      return at + ": blending options changed";
    if (x.mask.has_value() != y.mask.has_value()) return at + ": layer mask lost or added";
    if (x.mask && (x.mask->enabled != y.mask->enabled || x.mask->linked != y.mask->linked ||
                   x.mask->density != y.mask->density || x.mask->feather != y.mask->feather))
      return at + ": mask settings changed";
    // samePixels is the quick check. When it fails, the pixels over the first mask's tile bounds
    // are compared, so masks that are stored differently but hold the same pixels still pass.
    if (x.mask && !x.mask->surface.samePixels(y.mask->surface)) {
      const raster::Rect r = x.mask->surface.tileBounds();
      if (x.mask->surface.readRegion(r) != y.mask->surface.readRegion(r)) return at + ": mask pixels changed";
    }
    if (x.vector_mask != y.vector_mask) return at + ": vector mask changed";
    if (x.psd_blocks != y.psd_blocks) return at + ": kept blocks differ";
    if (!(x.effects == y.effects)) return at + ": effects differ";
    // The kinds are already equal here, so y is a group whenever x is.
    if (x.group()) {
      if (x.group()->expanded != y.group()->expanded) return at + ": group open state changed";
      auto s = rtCompareLayers(x.group()->children, y.group()->children, at);
      if (!s.empty()) return s;
    }
  }
  return {};
}

// Empty when the second document is the first one again; else the first difference.
std::string rtCompare(const doc::Document& a, const doc::Document& b) {
  // A change in size, mode or depth makes every later comparison meaningless, so it is checked
  // first.
  if (!(a.size == b.size) || a.mode != b.mode || a.depth != b.depth) return "size, mode or depth changed";
  if (auto s = rtCompareLayers(a.layers, b.layers, ""); !s.empty()) return s;
  // Blocks are compared in order. The first unequal pair within the shared length is named; if
  // that shared part matches, one list is longer.
  if (a.metadata.psd_global_blocks != b.metadata.psd_global_blocks) {
    const auto& x = a.metadata.psd_global_blocks;
    const auto& y = b.metadata.psd_global_blocks;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
      if (!(x[i] == y[i])) return "global block " + x[i].key + " differs";
    return "global blocks lost or added";
  }
  // Resources are compared by position after the field-made ids are dropped, so a verbatim
  // resource that moves counts as a difference.
  std::vector<const doc::PsdBlock*> ra, rb;
  for (const auto& r : a.metadata.psd_resources)
    if (!rtFieldResource(rtResourceId(r))) ra.push_back(&r);
  for (const auto& r : b.metadata.psd_resources)
    if (!rtFieldResource(rtResourceId(r))) rb.push_back(&r);
  if (ra.size() != rb.size()) return "verbatim resources lost or added";
  for (std::size_t i = 0; i < ra.size(); ++i)
    if (!(*ra[i] == *rb[i])) return "resource " + std::to_string(rtResourceId(*ra[i])) + " differs";
  if (a.resolution_dpi != b.resolution_dpi || a.icc_profile != b.icc_profile || a.guides != b.guides ||
      a.metadata.exif != b.metadata.exif || !(a.global_light == b.global_light))
    return "document fields changed";
  if (a.channels.size() != b.channels.size()) return "extra channels lost or added";
  for (std::size_t i = 0; i < a.channels.size(); ++i)
    if (a.channels[i].name != b.channels[i].name || a.channels[i].spot != b.channels[i].spot ||
        a.channels[i].surface.readRegion(a.canvas()) != b.channels[i].surface.readRegion(b.canvas()))
      return "extra channel " + a.channels[i].name + " changed";
  // The composite is rendered only up to 2^24 pixels (4096×4096 passes, 4097×4096 is skipped).
  // Each float sample may differ by just over one 8-bit step.
  if (std::uint64_t(a.size.width) * a.size.height <= (std::uint64_t(1) << 24)) {
    auto ca = compose::renderRegion(a, a.canvas());
    auto cb = compose::renderRegion(b, b.canvas());
    if (ca.rgba.size() != cb.rgba.size()) return "composite size differs";
    for (std::size_t i = 0; i < ca.rgba.size(); ++i)
      if (std::fabs(ca.rgba[i] - cb.rgba[i]) > 1.01f / 255.f) return "composite differs at sample " + std::to_string(i);
  }
  return {};
}

}  // namespace

namespace {

// Empty when the file comes back as it was; else why not ("unreadable" when it does not open).
std::string rtOne(const fs::path& p) {
  // The bytes are opened, written back in the same flavour (PSD or PSB) and opened again. The
  // first and second documents are then compared, not the two byte streams.
  const auto bytes = rtSlurp(p);
  auto first = io::openBytes(bytes, p.filename().string());
  if (!first.ok()) return "unreadable";
  // Byte 5 is the low byte of the big-endian version that follows the four-byte signature; a value
  // of 2 marks a PSB.
  const bool psb = bytes.size() > 5 && bytes[5] == 2;
  auto written = io::encodePsd(first->document, psb);
  if (!written.ok()) return "write failed: " + written.error();
  auto second = io::openBytes(written->bytes, p.filename().string());
  if (!second.ok()) return "read back failed: " + second.error();
  return rtCompare(first->document, second->document);
}

}  // namespace

// Plain layers, groups, opacity and fill, names, 16- and 32-bit layer data, PSB, kept blocks
// of odd length, a gradient fill.
TEST(PsdRoundTrip, LayeredFilesComeBackAsTheyWere) {
  std::error_code ec;
  // The error_code form keeps a missing or unreachable folder from throwing, so the test skips
  // instead.
  if (!fs::is_directory(rtDir(), ec)) GTEST_SKIP() << "no test data at " << rtDir();
  for (const char* name : {"1layer.psd", "1layer.psb", "2layers.psd", "2layers.psb", "16bit5x5.psd", "16bit5x5.psb",
                           "32bit5x5.psd", "32bit5x5.psb", "layer_params.psd", "layer_params.psb", "empty-group.psd",
                           "layer-name-emoji.psd", "opacity-fill.psd", "background-red-opacity-80.psd", "gray0.psd",
                           // odd-length global blocks (Txt2, cinf, CAI) and a gradient fill's extent
                           "layers-minimal/type-layer.psd", "clipping-mask4.psd", "stroke.psd", "gradient-fill.psd"}) {
    // Each listed file that is missing is skipped on its own, so a partial data set still tests
    // what it has.
    if (!fs::exists(rtDir() / name)) continue;
    EXPECT_EQ(rtOne(rtDir() / name), "") << name;
  }
}

// Every file (TINTWERK_PSD_SWEEP=1): prints how many come back and why the others don't; only
// a failed write or read-back fails the test.
TEST(PsdRoundTrip, Sweep) {
  std::error_code ec;
  if (!std::getenv("TINTWERK_PSD_SWEEP")) GTEST_SKIP() << "set TINTWERK_PSD_SWEEP=1 to take every file";
  if (!fs::is_directory(rtDir(), ec)) GTEST_SKIP() << "no test data at " << rtDir();
  std::vector<fs::path> files;
  // Scans the folder and its subfolders for both extensions; the sort that follows fixes the
  // report order.
  for (const auto& e : fs::recursive_directory_iterator(rtDir(), ec)) {
    const auto ext = e.path().extension().string();
    if (ext == ".psd" || ext == ".psb") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // Files that do not open are left out of the denominator: 10 files with 2 unreadable and 6
  // passing print "6 of 8".
  int passed = 0, unreadable = 0;
  // Files are grouped under their exact reason string, and the map prints the reasons sorted.
  std::map<std::string, std::vector<std::string>> failures;
  for (const auto& p : files) {
    const std::string why = rtOne(p);
    if (why.empty()) ++passed;
    else if (why == "unreadable") ++unreadable;
    else failures[why].push_back(fs::relative(p, rtDir(), ec).string());
  }
  // files.size() is unsigned, so the subtraction is done in size_t; unreadable can never exceed
  // the file count.
  std::cout << "PSD round trip: " << passed << " of " << files.size() - unreadable << " readable files ("
            << unreadable << " not readable)\n";
  for (const auto& [why, names] : failures) {
    std::cout << "  " << why << ":";
    for (const auto& n : names) std::cout << " " << n;
    std::cout << "\n";
    // rfind at position 0 is a prefix test. Only the write and read-back reasons fail the test;
    // comparison differences are only printed.
    EXPECT_EQ(why.rfind("write failed", 0), std::string::npos) << why;
    EXPECT_EQ(why.rfind("read back failed", 0), std::string::npos) << why;
  }
}
