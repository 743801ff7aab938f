// Files this editor writes, read by other PSD readers installed on the machine: ImageMagick
// (identify/convert) and Pillow's PSD plug-in (8-bit files). Each must see the document's size,
// its layers (count, names, bounds) and its merged image. A reader that isn't installed is
// skipped, never counted as a pass.

#include <gtest/gtest.h>

#ifndef __EMSCRIPTEN__
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/io/io.hpp"

using namespace tintwerk;
namespace fs = std::filesystem;
using raster::Rect;

namespace {

struct PeerRun {
  int status = -1;
  std::string out;
};

PeerRun peerRun(const std::string& cmd) {
  PeerRun r;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
  }
  return r;
}

bool peerHasImageMagick() {
  return fs::exists("/usr/bin/identify") && fs::exists("/usr/bin/convert") &&
         peerRun("/usr/bin/identify -version").status == 0;
}

bool peerHasPillow() {
  return fs::exists("/usr/bin/python3") && peerRun("/usr/bin/python3 -c 'import PIL.PsdImagePlugin'").status == 0;
}

std::vector<std::uint8_t> peerSlurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A layer over `r` whose colour comes from position and channel; opaque.
doc::Layer peerLayer(doc::Document& d, const std::string& name, const Rect& r, int seed) {
  const raster::PixelFormat fmt = d.layerFormat(true);
  raster::Surface s(fmt);
  const int ch = fmt.channels();
  std::vector<float> v(std::size_t(r.width()) * std::size_t(r.height()) * std::size_t(ch));
  std::size_t i = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < ch; ++c)
        v[i++] = c == ch - 1 ? 1.f : float((x * 5 + y * 9 + c * 60 + seed * 37) % 256) / 255.f;
  EXPECT_TRUE(s.writeRegion(r, v).ok());
  doc::Layer l;
  l.id = d.next_layer_id++;
  l.name = name;
  l.content = doc::RasterContent{std::move(s)};
  return l;
}

doc::Layer peerGroup(doc::Document& d, const std::string& name, std::vector<doc::Layer> children) {
  doc::Layer g;
  g.id = d.next_layer_id++;
  g.name = name;
  g.blend = doc::BlendMode::PassThrough;
  doc::GroupContent c;
  c.children = std::move(children);
  g.content = std::move(c);
  return g;
}

// A layer name as a PSD's Pascal name holds it: Latin-1, '?' for the rest.
std::string peerLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
    } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(cp < 256 ? char(cp) : '?');
      i += 2;
    } else {
      out.push_back('?');
      i += (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    }
  }
  return out;
}

struct PeerLayer {
  std::string name;  // Latin-1 bytes
};

// Layer records in file order (bottom first): a group is its divider, its children, then itself.
void peerRecords(const doc::LayerList& list, bool withGroups, std::vector<PeerLayer>& out) {
  for (const auto& l : list) {
    if (const auto* g = l.group()) {
      if (withGroups) out.push_back({"</Layer group>"});
      peerRecords(g->children, withGroups, out);
      if (withGroups) out.push_back({peerLatin1(l.name)});
    } else {
      out.push_back({peerLatin1(l.name)});
    }
  }
}

struct PeerCase {
  const char* name;
  raster::ColorMode mode;
  raster::SampleType depth;
  bool psb;
  bool groups;
};

doc::Document peerDocument(const PeerCase& c, std::vector<Rect>& rects) {
  doc::Document d;
  d.size = {48, 32};
  d.mode = c.mode;
  d.depth = c.depth;
  rects = {Rect{0, 0, 48, 32}, Rect{5, 3, 29, 20}, Rect{20, 10, 46, 31}};
  doc::Layer bottom = peerLayer(d, "Background", rects[0], 0);
  doc::Layer mid = peerLayer(d, "Café layer", rects[1], 1);
  mid.opacity = 0.5f;
  mid.blend = doc::BlendMode::Multiply;
  doc::Layer top = peerLayer(d, "Top – ünïcode", rects[2], 2);
  d.layers.push_back(std::move(bottom));
  if (c.groups) {
    std::vector<doc::Layer> kids;
    kids.push_back(std::move(mid));
    kids.push_back(std::move(top));
    d.layers.push_back(peerGroup(d, "Group", std::move(kids)));
  } else {
    d.layers.push_back(std::move(mid));
    d.layers.push_back(std::move(top));
  }
  return d;
}

const PeerCase kPeerCases[] = {
    {"rgb8", raster::ColorMode::Rgb, raster::SampleType::U8, false, false},
    {"rgb8-group", raster::ColorMode::Rgb, raster::SampleType::U8, false, true},
    {"gray8", raster::ColorMode::Grayscale, raster::SampleType::U8, false, false},
    {"rgb16", raster::ColorMode::Rgb, raster::SampleType::U16, false, false},
    {"rgb8-psb", raster::ColorMode::Rgb, raster::SampleType::U8, true, false},
};

// Writes the case's document; the expected composite as 8-bit samples (RGB, or grey).
struct PeerFile {
  fs::path path;
  doc::Document doc;
  std::vector<Rect> rects;
  std::vector<std::uint8_t> composite;
  int channels = 3;
};

bool peerWrite(const PeerCase& c, PeerFile& f) {
  f.doc = peerDocument(c, f.rects);
  auto w = io::encodePsd(f.doc, c.psb);
  EXPECT_TRUE(w.ok()) << c.name;
  if (!w.ok()) return false;
  f.path = fs::temp_directory_path() /
           ("tw_peer_" + std::to_string(::getpid()) + "_" + c.name + (c.psb ? ".psb" : ".psd"));
  std::ofstream o(f.path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(w->bytes.data()), std::streamsize(w->bytes.size()));
  o.close();
  const auto comp = compose::renderRegion(f.doc, f.doc.canvas());
  f.channels = c.mode == raster::ColorMode::Grayscale ? 1 : 3;
  for (std::size_t p = 0; p < comp.rgba.size() / 4; ++p)
    for (int k = 0; k < f.channels; ++k)
      f.composite.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(comp.rgba[p * 4 + k], 0.f, 1.f) * 255.f)));
  return true;
}

// Largest difference between two 8-bit images of the same size (256 when the sizes differ).
int peerMaxDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace

TEST(PsdPeers, ImageMagickReadsWhatWeWrite) {
  if (!peerHasImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    PeerFile f;
    if (!peerWrite(c, f)) continue;
    // Frame 0 is the merged image, then one frame per pixel layer (groups have none).
    const PeerRun id = peerRun("/usr/bin/identify -format '%[scene] %w %h %X %Y %[label]\\n' '" + f.path.string() + "'");
    ASSERT_EQ(id.status, 0) << id.out;
    std::istringstream in(id.out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    std::vector<PeerLayer> want;
    peerRecords(f.doc.layers, false, want);
    ASSERT_EQ(lines.size(), want.size() + 1) << id.out;
    EXPECT_EQ(lines[0].rfind("0 48 32 +0 +0", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Rect& r = f.rects[i];
      const std::string head = std::to_string(i + 1) + " " + std::to_string(r.width()) + " " + std::to_string(r.height()) +
                               " +" + std::to_string(r.x0) + " +" + std::to_string(r.y0) + " ";
      EXPECT_EQ(lines[i + 1], head + want[i].name);
    }
    const fs::path raw = f.path.string() + ".raw";
    const std::string fmt = f.channels == 1 ? "gray:" : "rgb:";
    const PeerRun cv = peerRun("/usr/bin/convert '" + f.path.string() + "[0]' -depth 8 " + fmt + "'" + raw.string() + "'");
    EXPECT_EQ(cv.status, 0);
    EXPECT_LE(peerMaxDiff(peerSlurp(raw), f.composite), 2);
    fs::remove(raw);
    fs::remove(f.path);
  }
}

TEST(PsdPeers, PillowReadsWhatWeWrite) {
  if (!peerHasPillow()) GTEST_SKIP() << "Pillow is not installed";
  // Names as Latin-1 bytes in hex, bounds; the merged image (what the file opens as, before any
  // seek to a layer) to a file.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "print(im.size[0], im.size[1], len(im.layers))\n"
      "for l in im.layers: print(l[0].encode('latin-1').hex() or '-', *l[2])\n"
      "open(sys.argv[2], 'wb').write(im.convert(sys.argv[3]).tobytes())\n";
  const fs::path py = fs::temp_directory_path() / ("tw_peer_" + std::to_string(::getpid()) + ".py");
  std::ofstream(py) << script;
  for (const PeerCase& c : kPeerCases) {
    // The plug-in reads 8-bit PSD only, and no layered greyscale file (not even the shared
    // test files): its layers with transparency have a channel set it doesn't know.
    if (c.depth != raster::SampleType::U8 || c.psb || c.mode != raster::ColorMode::Rgb) continue;
    SCOPED_TRACE(c.name);
    PeerFile f;
    if (!peerWrite(c, f)) continue;
    const fs::path raw = f.path.string() + ".raw";
    const PeerRun r = peerRun("/usr/bin/python3 '" + py.string() + "' '" + f.path.string() + "' '" + raw.string() + "' " +
                              (f.channels == 1 ? "L" : "RGB"));
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<PeerLayer> want;
    peerRecords(f.doc.layers, true, want);
    std::ostringstream expect;
    expect << "48 32 " << want.size() << "\n";
    std::size_t pixel = 0;
    for (const auto& w : want) {
      std::string hex;
      for (unsigned char ch : w.name) {
        static const char* digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
      }
      const bool divider = w.name == "</Layer group>" || w.name == "Group";
      const Rect b = divider ? Rect{} : f.rects[pixel++];
      expect << (hex.empty() ? "-" : hex) << " " << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1 << "\n";
    }
    EXPECT_EQ(r.out, expect.str());
    EXPECT_LE(peerMaxDiff(peerSlurp(raw), f.composite), 2);
    fs::remove(raw);
    fs::remove(f.path);
  }
  fs::remove(py);
}

#endif  // other readers don't run under node
