// Colour management: a 6000 × 4000 RGB document converted to CMYK and back (the image mode
// commands, and the transforms alone over the same pixels), building the synthetic CMYK
// profile, and reading a 65³ .cube lookup file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/cms/cmyk_model.hpp"
#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/engine.hpp"

using namespace tintwerk;

namespace {

constexpr int kW = 6000, kH = 4000;

// A smooth, fully coloured picture (every tile holds pixels).
std::vector<float> picture(int w, int y0, int rows) {
  std::vector<float> px(std::size_t(w) * std::size_t(rows) * 3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
      p[0] = float(x) / float(w);
      p[1] = float(y0 + y) / float(kH);
      p[2] = float((x + y0 + y) % 256) / 255.f;
    }
  return px;
}

void BM_TransformRgbToCmykToRgb6000x4000(benchmark::State& state) {
  const cms::Profile srgb = cms::Profile::builtIn(cms::BuiltIn::Srgb), cmyk = cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);
  // value() is taken straight from both create calls, so each transform must exist before any
  // timing starts.
  const auto there = cms::Transform::create(srgb, cmyk).value(), back = cms::Transform::create(cmyk, srgb).value();
  // Bands of 256 rows, converted in parallel as the document conversion does.
  constexpr int kBand = 256;
  // Ceiling division: 4000 rows in 256-row bands gives 16 bands, the last holding 4000 − 15 × 256
  // = 160 rows.
  const int bands = (kH + kBand - 1) / kBand;
  // One band of source pixels is built once and reused for every band; the short last band reads
  // only its first 160 × kW pixels.
  const std::vector<float> band = picture(kW, 0, kBand);
  for (auto _ : state) {
    parallelFor(std::size_t(bands), [&](std::size_t b) {
      // Each band clamps its row count, so band 15 converts 160 rows, not 256.
      const int rows = std::min(kBand, kH - int(b) * kBand);
      const std::size_t n = std::size_t(kW) * std::size_t(rows);
      // Scratch buffers are allocated inside the timed work: CMYK takes four floats per pixel, the
      // way back three.
      std::vector<float> ink(n * 4), out(n * 3);
      there.apply(band.data(), ink.data(), n);
      back.apply(ink.data(), out.data(), n);
      benchmark::DoNotOptimize(out.data());
    });
  }
  // kIsRate divides the counter by elapsed time, so the per-iteration pixel count is multiplied by
  // iterations here to give megapixels per second.
  state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
}
// Real time, because the bands run on parallelFor's threads as well as the benchmark thread.
BENCHMARK(BM_TransformRgbToCmykToRgb6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageModeCmykAndBack6000x4000(benchmark::State& state) {
  engine::Engine e;
  doc::Document d;
  d.name = "bench";
  d.size = {std::uint32_t(kW), std::uint32_t(kH)};
  doc::Layer l;
  l.name = "Background";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(false))};
  // Written in strips of at most 256 rows, so each picture buffer holds kW × 256 pixels instead of
  // the whole 24 million.
  for (int y = 0; y < kH; y += 256) {
    const int rows = std::min(256, kH - y);
    (void)l.raster()->surface.writeRegion({0, y, kW, y + rows}, picture(kW, y, rows));
  }
  const doc::LayerId id = doc::insertAt(d, {}, 0, std::move(l));
  e.addDocument(std::move(d), {id, {id}});
  (void)cms::Profile::builtIn(cms::BuiltIn::CoatedCmyk);  // built before timing
  for (auto _ : state) {
    // The pair converts to CMYK and back, so every iteration starts from an RGB document; both
    // results are checked after the pair.
    auto a = e.execute("image.mode.cmyk");
    auto b = e.execute("image.mode.rgb");
    if (!a.ok() || !b.ok()) state.SkipWithError("conversion failed");
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                               benchmark::Counter::kIsRate);
}
// Three fixed iterations, since each one converts the full 24-megapixel document twice.
BENCHMARK(BM_ImageModeCmykAndBack6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BuildCmykProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = cms::buildCmykProfile(cms::coatedPress(), "bench");
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_BuildCmykProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseCube65(benchmark::State& state) {
  // The header declares a 65-point lattice, so 65³ = 274,625 data lines follow.
  std::string text = "TITLE \"bench\"\nLUT_3D_SIZE 65\n";
  char row[64];
  // Red varies fastest, as .cube files order entries; every line is an identity value, e.g. r = 32
  // gives 0.500000.
  for (int b = 0; b < 65; ++b)
    for (int g = 0; g < 65; ++g)
      for (int r = 0; r < 65; ++r) {
        // A line is at most three eight-character values plus separators and newline, 27 bytes,
        // well inside the 64-byte buffer.
        std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", r / 64.0, g / 64.0, b / 64.0);
        text += row;
      }
  for (auto _ : state) {
    auto t = compose::adjust::readLookupFile("bench.cube", text);
    if (!t) state.SkipWithError("the cube did not read");
    benchmark::DoNotOptimize(t);
  }
  // About 274,625 × 27 bytes, roughly 7.4 MB of text parsed per iteration.
  state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);

}  // namespace
