// Selection costs on a 6000 x 4000 canvas: magic wand flood, feather and expand at small and
// large radii (the large ones should cost about the same per pixel), combining full masks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tintwerk/algo/selection.hpp"

using namespace tintwerk::algo;
using tintwerk::raster::Rect;

namespace {

constexpr std::int32_t kW = 6000, kH = 4000;
const Rect kCanvas{0, 0, kW, kH};

// Smooth gradients with a few soft blobs and fine noise: large regions the wand can flood,
// with colour changes it must stop at.
const Rgba8Image& photo() {
  static const Rgba8Image img = [] {
    Rgba8Image im;
    im.rect = kCanvas;
    // Interleaved RGBA8, four bytes per pixel, rows of kW pixels: 6000 × 4000 × 4 = 96,000,000
    // bytes.
    im.px.resize(std::size_t(kW) * kH * 4);
    std::uint32_t seed = 12345;
    for (std::int32_t y = 0; y < kH; ++y)
      for (std::int32_t x = 0; x < kW; ++x) {
        // A linear congruential step from a fixed seed, so every run builds the same image.
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 29);  // 0..7
        const double blob = std::sin(x * 0.004) * std::cos(y * 0.005);
        std::uint8_t* p = &im.px[(std::size_t(y) * kW + std::size_t(x)) * 4];
        p[0] = std::uint8_t(std::clamp(100.0 + 60 * blob + noise, 0.0, 255.0));
        // Past column 4500 green jumps by 90, well above the tolerance of 32 set below, which
        // gives the flood a hard edge to stop at.
        p[1] = std::uint8_t(std::clamp(120.0 + 20 * blob + noise + (x > 4500 ? 90 : 0), 0.0, 255.0));
        p[2] = std::uint8_t(std::clamp(90.0 + y * 0.01 + noise, 0.0, 255.0));
        p[3] = 255;
      }
    return im;
  }();
  return img;
}

// An anti-aliased ellipse covering most of the canvas.
const MaskBuffer& bigMask() {
  // Built once on first use, which here is before any timed loop, so rasterising it is never
  // measured.
  static const MaskBuffer m = rasterEllipse(Rect{300, 200, 5700, 3800}, true, kCanvas);
  return m;
}

void BM_MagicWandFlood(benchmark::State& st) {
  const Rgba8Image& img = photo();
  WandOptions o;
  o.x = kW / 2;
  o.y = kH / 2;
  o.tolerance = 32;
  // The argument 0 or 1 from the registration below runs the flood without and with anti-aliasing.
  o.antiAlias = st.range(0) != 0;
  std::int64_t selected = 0;
  for (auto _ : st) {
    MaskBuffer m = magicWand(img, o);
    // The area of the mask's bounding rect, not a count of selected pixels; only the last
    // iteration's value is reported.
    selected = m.rect.area();
    benchmark::DoNotOptimize(m.data.data());
  }
  st.counters["bounds_px"] = double(selected);
  // kIsRate divides by elapsed time, and each iteration counts the whole canvas (24 MPix) however
  // much the wand actually visits.
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MagicWandFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Feather(benchmark::State& st) {
  const MaskBuffer& m = bigMask();
  for (auto _ : st) {
    MaskBuffer f = feather(m, double(st.range(0)), kCanvas, false);
    benchmark::DoNotOptimize(f.data.data());
  }
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Feather)->Arg(2)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Expand(benchmark::State& st) {
  const MaskBuffer& m = bigMask();
  for (auto _ : st) {
    MaskBuffer f = expand(m, int(st.range(0)), kCanvas);
    benchmark::DoNotOptimize(f.data.data());
  }
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Expand)->Arg(3)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CombineFullCanvas(benchmark::State& st) {
  const CombineMode mode = static_cast<CombineMode>(st.range(0));
  // Static, so both surfaces are made once and shared by every mode argument.
  static const std::optional<Surface> a = toSurface(bigMask());
  // This rect starts 2000 px left of the canvas, so in x it overlaps the first ellipse only from
  // 300 to 4000.
  static const std::optional<Surface> b = toSurface(rasterEllipse(Rect{-2000, 500, 4000, 3500}, true, kCanvas));
  for (auto _ : st) {
    auto r = combine(a, b, mode);
    benchmark::DoNotOptimize(r);
  }
  st.SetLabel(combineModeName(mode));
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
// Runs modes 1, 2 and 3, each cast straight to CombineMode at the top of the function.
BENCHMARK(BM_CombineFullCanvas)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
