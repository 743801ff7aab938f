// Encode and decode speed of PNG and JPEG on a 24-megapixel image (6000 x 4000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk::codecs;

namespace {

constexpr int kW = 6000, kH = 4000;

// A photo-like mix: smooth gradients plus deterministic fine noise.
const std::vector<float>& pixels() {
  static const std::vector<float> px = [] {
    std::vector<float> v(std::size_t(kW) * kH * 4);
    std::uint32_t s = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &v[(std::size_t(y) * kW + std::size_t(x)) * 4];
        s = s * 1664525u + 1013904223u;
        const float n = float(s >> 24) / 255.f * 0.06f;
        p[0] = 0.5f + 0.4f * std::sin(float(x) * 0.002f) + n;
        p[1] = float(y) / kH * 0.8f + n;
        p[2] = 0.3f + 0.3f * std::cos(float(x + y) * 0.001f) + n;
        p[3] = 1.f;
      }
    return v;
  }();
  return px;
}

const std::vector<std::uint8_t>& encoded(ImageFormat f) {
  static std::vector<std::uint8_t> png, jpg;
  auto& v = f == ImageFormat::Png ? png : jpg;
  if (v.empty()) v = encodeImage(f, FlatImage::of(kW, kH, pixels()))->bytes;
  return v;
}

void setRate(benchmark::State& st) {
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode(benchmark::State& st, ImageFormat f) {
  const auto img = FlatImage::of(kW, kH, pixels());
  for (auto _ : st) {
    auto r = encodeImage(f, img);
    benchmark::DoNotOptimize(r);
    st.counters["bytes"] = double(r->bytes.size());
  }
  setRate(st);
}

void BM_Decode(benchmark::State& st, ImageFormat f) {
  const auto& bytes = encoded(f);
  for (auto _ : st) {
    auto r = decodeImage(bytes);
    benchmark::DoNotOptimize(r);
  }
  setRate(st);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Encode, Png, ImageFormat::Png)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Decode, Png, ImageFormat::Png)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, Jpeg, ImageFormat::Jpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Decode, Jpeg, ImageFormat::Jpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
