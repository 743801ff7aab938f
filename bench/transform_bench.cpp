// Transforms of a 24-megapixel (6000 x 4000) RGBA layer: a 30° bicubic rotation and a bicubic
// reduction to 10 %, through the resampler as the transform command runs it (float source,
// destination in bands). scripts/bench-transform.sh runs ImageMagick's -distort beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tintwerk/algo/transform.hpp"

namespace xbench {

using namespace tintwerk::algo::xform;
constexpr std::int32_t kW = 6000, kH = 4000;

Image source() {
  Image img(Rect{0, 0, kW, kH}, 4, true);
  float* p = img.data.data();
  for (std::int32_t y = 0; y < kH; ++y)
    for (std::int32_t x = 0; x < kW; ++x, p += 4) {
      p[0] = 0.5f + 0.4f * std::sin(float(x) * 0.01f);
      p[1] = 0.5f + 0.4f * std::cos(float(y) * 0.013f);
      p[2] = float((x ^ y) & 255) / 255.f;
      p[3] = 1.f;
    }
  return img;
}

// Peak resident memory in bytes (Linux), 0 elsewhere.
double peakBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
  std::fclose(f);
  return kb * 1024;
}

void run(benchmark::State& st, const Matrix& m) {
  const Image src = source();
  const double floatCopy = double(src.data.size()) * sizeof(float);
  const Rect r = src.rect;
  auto p = plan(r, m, Interpolation::Bicubic).value();
  double written = 0;
  const double before = peakBytes();
  for (auto _ : st) {
    st.PauseTiming();
    Image copy = src;  // the command's one float copy of the layer
    st.ResumeTiming();
    render(p, std::move(copy), {}, [&](Image&& band) {
      written += double(band.rect.area());
      benchmark::DoNotOptimize(band.data.data());
    });
  }
  st.counters["Mpx_out"] = written / double(st.iterations()) / 1e6;
  st.counters["float_copy_MB"] = floatCopy / 1048576;
  // Peak growth beyond the source and its float copy made before the timing.
  st.counters["extra_peak_MB"] = std::max(0.0, peakBytes() - before) / 1048576;
}

void BM_Rotate30Bicubic24MP(benchmark::State& st) {
  run(st, fromRelative(Frame{0, 0, kW, kH}, 1, 1, 30, 0, 0));
}
void BM_Scale10PercentBicubic24MP(benchmark::State& st) {
  run(st, fromRelative(Frame{0, 0, kW, kH}, 0.1, 0.1, 0, 0, 0));
}
BENCHMARK(BM_Rotate30Bicubic24MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scale10PercentBicubic24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace xbench
