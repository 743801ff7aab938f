// PSD conformance: for every PSD/PSB with layers and a merged image, composites the layers
// and compares the result with the merged image the file carries.
//
//   psd_conformance [--check LIST | --update LIST] [--file-pixels] [--dump DIR] [--tree]
//                   [--only TEXT] [--effects] [--no-effects] DIR
//
// A file matches when every channel's RMSE is at most 1.5 and its largest error at most 16
// (levels on 0..255). Files without the composite's transparency are compared with the layers
// composited onto white (how such files flatten); otherwise colour is compared matted with
// white, as files store it, and alpha as is. --check fails when a
// file named in LIST no longer matches; --update adds newly matching files to LIST (the list
// only grows).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tintwerk/psd/reader.hpp"
#ifdef TINTWERK_HAVE_COMPOSE
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/compose/native.hpp"
#endif
#include "tintwerk/color/blend_mode.hpp"
#ifdef TINTWERK_HAVE_CMS
#include "tintwerk/cms/raster_hooks.hpp"
#endif
#include "tintwerk/psd/descriptor.hpp"

namespace fs = std::filesystem;
using namespace tintwerk;

namespace {

constexpr double kMaxRmse = 1.5;
constexpr double kMaxError = 16;

std::set<std::string> readList(const fs::path& p) {
  std::set<std::string> s;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') s.insert(line);
  return s;
}

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Descriptor blocks printed under each layer of the tree (--block KEY).
std::string g_blockKey;
// The effect records read for each layer (--effects).
bool g_effects = false;
// Layers composite without their effects (--no-effects), to see what the effects change.
bool g_noEffects = false;

void dropEffects(doc::LayerList& list) {
  for (auto& l : list) {
    l.effects.enabled = false;
    if (auto* g = std::get_if<doc::GroupContent>(&l.content)) dropEffects(g->children);
  }
}

// One line per layer, indented by depth: what decides how it composites.
void printTree(const doc::LayerList& list, int depth) {
  static const char* kinds[] = {"raster", "group", "adjustment", "fill", "text", "shape", "smart"};
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const doc::Layer& l = *it;
    std::string extra;
    if (const auto* a = std::get_if<doc::AdjustmentContent>(&l.content)) extra += " " + a->kind;
    if (const auto* f = std::get_if<doc::FillContent>(&l.content))
      extra += " " + (f->kind == doc::FillKind::Gradient ? f->gradient.dump() : f->kind == doc::FillKind::Pattern ? f->pattern.dump() : "");
    if (const auto* sh = std::get_if<doc::ShapeContent>(&l.content)) extra += " " + sh->fill.dump();
    if (l.mask) extra += l.mask->enabled ? " mask" : " mask(off)";
    if (l.vector_mask) extra += l.vector_mask->enabled ? " vmask" : " vmask(off)";
    if (!l.effects.empty()) extra += l.effects.enabled ? " effects" : " effects(off)";
    if (!l.blend_if.empty()) extra += " blend-if";
    if (l.advanced.knockout != doc::Knockout::None) extra += " knockout";
    if (!l.advanced.blendClipped) extra += " !blendClipped";
    if (!l.advanced.transparencyShapes) extra += " !transparencyShapes";
    std::printf("  %*s%s%s [%s] %s op %.3f fill %.3f%s%s\n", depth * 2, "", l.clipped ? "↳ " : "",
                l.name.c_str(), kinds[static_cast<int>(l.kind())], std::string(color::blendModeName(l.blend)).c_str(),
                double(l.opacity), double(l.fill_opacity), l.visible ? "" : " hidden", extra.c_str());
    if (g_effects)
      for (const auto& fx : l.effects.items) std::printf("  %*s  %s\n", depth * 2, "", doc::effectItemToJson(fx).dump().c_str());
    for (const auto& b : l.psd_blocks) {
      if (g_blockKey.empty() || b.key != g_blockKey) continue;
      // Most descriptor blocks start with a 4-byte version; some with two.
      auto d = psd::readVersionedDescriptor(b.data);
      if (!d && b.data.size() > 4) d = psd::readVersionedDescriptor(std::span<const std::uint8_t>(b.data).subspan(4));
      std::printf("  %*s  %s: %s\n", depth * 2, "", b.key.c_str(), d ? psd::toJson(*d).dump().c_str() : d.error().c_str());
    }
    if (const auto* g = l.group()) printTree(g->children, depth + 1);
  }
}

}  // namespace

#ifdef TINTWERK_HAVE_COMPOSE
// Writes our composite and the file's merged image next to each other over white (PPM).
void dumpSideBySide(const std::string& dir, std::string rel, const raster::Rect& canvas,
                    const std::vector<float>& ours, const std::vector<float>& theirs) {
  std::replace(rel.begin(), rel.end(), '/', '_');
  const std::size_t w = std::size_t(canvas.width()), h = std::size_t(canvas.height());
  std::ofstream out(fs::path(dir) / (rel + ".ppm"), std::ios::binary);
  out << "P6\n" << w * 2 << " " << h << "\n255\n";
  auto level = [](double v) { return static_cast<char>(static_cast<unsigned char>(std::clamp(v, 0.0, 1.0) * 255 + 0.5)); };
  for (std::size_t y = 0; y < h; ++y)
    for (int side = 0; side < 2; ++side)
      for (std::size_t x = 0; x < w; ++x) {
        const float* p = &(side == 0 ? ours : theirs)[(y * w + x) * 4];
        for (int c = 0; c < 3; ++c) out.put(level(p[c] * p[3] + (1 - p[3])));
      }
}
#endif

int main(int argc, char** argv) {
#ifdef TINTWERK_HAVE_CMS
  cms::installRasterTransforms();
#endif
  std::string mode, listPath, dir, dumpDir;
  bool tree = false;
  std::string only;
  psd::ReadOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Diagnostics: draw type, shape and smart-object layers from the file's own pixels.
    if (a == "--file-pixels") options.cache_unrendered_layers = true;
    else if (a == "--tree") tree = true;  // the layer tree of every differing file
    else if (a == "--only" && i + 1 < argc) only = argv[++i];  // files whose path contains this
    else if (a == "--block" && i + 1 < argc) g_blockKey = argv[++i], tree = true;  // with --tree: that block's descriptor
    else if (a == "--effects") g_effects = true, tree = true;  // with --tree: the effect records read
    else if (a == "--no-effects") g_noEffects = true;
    else if (a == "--dump" && i + 1 < argc) dumpDir = argv[++i];  // ours | theirs as PPM, for differing files
    else if ((a == "--check" || a == "--update") && i + 1 < argc) mode = a, listPath = argv[++i];
    else dir = a;
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: psd_conformance [--check LIST | --update LIST] DIR\n");
    return 2;
  }
#ifndef TINTWERK_HAVE_COMPOSE
  std::printf("skipped: the compositor library is not available in this build\n");
  return 77;
#else
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::printf("skipped: no test data at %s\n", dir.c_str());
    return 77;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    auto ext = e.path().extension().string();
    if ((ext == ".psd" || ext == ".psb") && e.path().string().find(only) != std::string::npos)
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  const std::set<std::string> before = listPath.empty() ? std::set<std::string>{} : readList(listPath);
  std::set<std::string> matching;
  std::vector<std::string> regressions;
  int compared = 0, skipped = 0;
  for (const auto& f : files) {
    const std::string rel = fs::relative(f, dir).generic_string();
    auto bytes = slurp(f);
    auto r = psd::readPsd(bytes, options);
    if (!r) {
      std::printf("%-60s open failed: %s\n", rel.c_str(), r.error().c_str());
      ++skipped;
      if (before.count(rel)) regressions.push_back(rel);
      continue;
    }
    if (!r->has_layer_data || !r->merged) {
      std::printf("%-60s skipped: %s\n", rel.c_str(), r->has_layer_data ? "no merged image" : "no layers");
      ++skipped;
      continue;
    }
    if (!r->merged_is_composite) {
      std::printf("%-60s skipped: the merged image is a placeholder\n", rel.c_str());
      ++skipped;
      continue;
    }
    // Without stored transparency the file's composite was flattened onto white, so blend
    // modes saw a white backdrop: render over a white fill layer to compare like with like.
    if (g_noEffects) dropEffects(r->document.layers);
    doc::Document d = r->document;
    if (!r->merged_has_alpha) {
      doc::Layer white;
      white.id = d.next_layer_id++;
      white.name = "white backdrop";
      doc::FillContent fill;
      fill.color = {1.f, 1.f, 1.f};
      white.content = fill;
      d.layers.insert(d.layers.begin(), std::move(white));
    }
    const raster::Rect canvas = d.canvas();
    // Cmyk stacks that can be flattened in inks are, as flattening and export do.
    auto ours = compose::renderRegion(d, canvas);
    if (auto inks = compose::renderNativeCmyk(r->document, canvas, !r->merged_has_alpha))
      ours.rgba = inks->readRegionRgba(canvas);
    auto theirs = r->merged->readRegionRgba(canvas);
    const std::size_t n = std::size_t(canvas.area());
    if (ours.rgba.size() != n * 4 || theirs.size() != n * 4) {
      std::printf("%-60s skipped: render failed\n", rel.c_str());
      ++skipped;
      continue;
    }
    // Files saved without maximum compatibility carry a blank (single-colour) merged image.
    bool blank = true;
    for (std::size_t i = 1; i < n && blank; ++i)
      blank = std::equal(&theirs[i * 4], &theirs[i * 4 + 4], &theirs[0]);
    if (blank && n > 1) {
      std::printf("%-60s skipped: the merged image is blank\n", rel.c_str());
      ++skipped;
      continue;
    }
    // Writers that matte store white wherever the composite is transparent; one that stores
    // other colours there keeps straight colour, which is matted here to compare like with like.
    bool matted = true;
    if (r->merged_has_alpha)
      for (std::size_t i = 0; i < n && matted; ++i)
        matted = theirs[i * 4 + 3] > 0 || (theirs[i * 4] == 1.f && theirs[i * 4 + 1] == 1.f && theirs[i * 4 + 2] == 1.f);
    ++compared;
    const int channels = r->merged_has_alpha ? 4 : 3;
    double sq[4] = {0, 0, 0, 0}, mx[4] = {0, 0, 0, 0};
    double sum = 0;  // mean level error over all channels
    std::size_t over8 = 0;  // pixels with a channel more than 8 levels off
    for (std::size_t i = 0; i < n; ++i) {
      const float* a = &ours.rgba[i * 4];
      const float* b = &theirs[i * 4];
      double worstHere = 0;
      for (int c = 0; c < channels; ++c) {
        // Colour over white (how files store the composite); alpha as is.
        double va = c < 3 ? a[c] * a[3] + (1 - a[3]) : a[3];
        double vb = c < 3 && (!r->merged_has_alpha || !matted) ? b[c] * b[3] + (1 - b[3]) : b[c];
        va = std::clamp(va, 0.0, 1.0) * 255, vb = std::clamp(vb, 0.0, 1.0) * 255;
        const double e = std::fabs(va - vb);
        sq[c] += e * e;
        sum += e;
        worstHere = std::max(worstHere, e);
        mx[c] = std::max(mx[c], e);
      }
      over8 += worstHere > 8;
    }
    double worstRmse = 0, worstMax = 0;
    std::string detail;
    const char* names = "RGBA";
    for (int c = 0; c < channels; ++c) {
      const double rmse = std::sqrt(sq[c] / double(n));
      worstRmse = std::max(worstRmse, rmse);
      worstMax = std::max(worstMax, mx[c]);
      char buf[64];
      std::snprintf(buf, sizeof buf, " %c %.2f/%.0f", names[c], rmse, mx[c]);
      detail += buf;
    }
    char summary[64];
    std::snprintf(summary, sizeof summary, "  mean %.2f, %.1f %% > 8", sum / double(n * std::size_t(channels)),
                  100.0 * double(over8) / double(n));
    detail += summary;
    const bool ok = worstRmse <= kMaxRmse && worstMax <= kMaxError;
    if (!ok && !dumpDir.empty()) dumpSideBySide(dumpDir, rel, canvas, ours.rgba, theirs);
    if (ok) matching.insert(rel);
    else if (before.count(rel)) regressions.push_back(rel);
    // For a differing file, the features the import could not draw yet.
    std::string missing;
    if (!ok)
      for (const auto& w : r->warnings)
        if (auto p = w.find(" aren't rendered yet"); p != std::string::npos) missing += (missing.empty() ? "" : ", ") + w.substr(0, p);
    std::printf("%-60s %s rmse/max:%s%s%s\n", rel.c_str(), ok ? "match" : "DIFF ", detail.c_str(),
                missing.empty() ? "" : "  not drawn: ", missing.c_str());
    if (!ok && tree) printTree(r->document.layers, 0);
  }
  std::printf("\n%d compared, %zu match, %d skipped; %zu of %zu listed files still match\n", compared,
              matching.size(), skipped, before.size() - regressions.size(), before.size());
  for (const auto& f : regressions) std::printf("REGRESSION: %s no longer matches\n", f.c_str());
  if (mode == "--update" && !listPath.empty()) {
    std::set<std::string> all = before;
    all.insert(matching.begin(), matching.end());
    std::ofstream out(listPath);
    out << "# PSD files whose layers composite to their merged image (RMSE <= 1.5, max <= 16).\n";
    for (const auto& f : all) out << f << "\n";
  }
  return regressions.empty() ? 0 : 1;
#endif
}
