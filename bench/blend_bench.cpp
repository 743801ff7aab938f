// Blend throughput: pixels per second for one 256 x 256 tile of straight-alpha RGBA
// floats holding 8-bit levels (v/255), blended row by row as the compositor does.
//   cmake --build <dir> --target blend_bench && <dir>/bench/blend_bench
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tintwerk/color/blend_span.hpp"

using namespace tintwerk::color;

namespace {

constexpr std::size_t kSide = 256;  // one tile
constexpr std::size_t kPixels = kSide * kSide;

// Deterministic 8-bit-like levels. Backdrop opaque; source alpha a mix of opaque (60 %),
// transparent (15 %) and partial (25 %) pixels, as in a painted layer.
struct Rows {
  std::vector<float> src, dst;
  Rows() : src(4 * kPixels), dst(4 * kPixels) {
    std::uint32_t h = 0x12345678u;
    auto level = [&h] {
      h = h * 1664525u + 1013904223u;
      return static_cast<float>((h >> 24) & 0xFFu) / 255.0f;
    };
    for (std::size_t i = 0; i < kPixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        src[4 * i + c] = level();
        dst[4 * i + c] = level();
      }
      const float pick = level();
      src[4 * i + 3] = pick < 0.6f ? 1.0f : pick < 0.75f ? 0.0f : level();
      dst[4 * i + 3] = 1.0f;
    }
  }
};

void setPixelCounters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kPixels));
  state.counters["px/s"] =
      benchmark::Counter(double(kPixels), benchmark::Counter::kIsIterationInvariantRate);
}

// Blends the tile row by row into the same destination every iteration (no reset: the work
// per pixel does not depend on the backdrop colour, and the backdrop stays opaque).
template <class BlendRow>
void runTile(benchmark::State& state, BlendRow blendRow) {
  Rows rows;
  for (auto _ : state) {
    for (std::size_t y = 0; y < kSide; ++y) {
      blendRow(rows.dst.data() + 4 * kSide * y, rows.src.data() + 4 * kSide * y,
               static_cast<std::int32_t>(y));
    }
    benchmark::DoNotOptimize(rows.dst.data());
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

BlendParams paramsOf(BlendMode mode) {
  BlendParams p;
  p.mode = mode;
  p.opacity = 0.8f;
  return p;
}

// blendSpan: Normal takes the eight-pixel fast path, other modes the per-mode code.
void BM_BlendSpan(benchmark::State& state, BlendMode mode) {
  const BlendParams p = paramsOf(mode);
  if (mode == BlendMode::Normal && !usesNormalFastPath(p)) state.SkipWithError("no fast path");
  runTile(state, [&p](float* dst, const float* src, std::int32_t y) {
    SpanOptions o;
    o.y = y;
    blendSpan(p, dst, src, kSide, o);
  });
}

// The general rule pixel by pixel (compositePixel), for comparison with the fast path.
void BM_BlendReference(benchmark::State& state, BlendMode mode) {
  const BlendParams p = paramsOf(mode);
  runTile(state, [&p](float* dst, const float* src, std::int32_t y) {
    SpanOptions o;
    o.y = y;
    blendSpanReference(p, dst, src, kSide, o);
  });
}

// Normal fast path with a per-pixel coverage row (a layer mask).
void BM_NormalFastCoverage(benchmark::State& state) {
  const BlendParams p = paramsOf(BlendMode::Normal);
  std::vector<float> cov(kSide);
  for (std::size_t i = 0; i < kSide; ++i) cov[i] = static_cast<float>(i % 256) / 255.0f;
  runTile(state, [&p, &cov](float* dst, const float* src, std::int32_t y) {
    SpanOptions o;
    o.coverage = cov.data();
    o.y = y;
    blendSpan(p, dst, src, kSide, o);
  });
}

}  // namespace

BENCHMARK_CAPTURE(BM_BlendSpan, NormalFast, BlendMode::Normal);
BENCHMARK_CAPTURE(BM_BlendReference, NormalGeneral, BlendMode::Normal);
BENCHMARK(BM_NormalFastCoverage);
BENCHMARK_CAPTURE(BM_BlendSpan, Multiply, BlendMode::Multiply);
BENCHMARK_CAPTURE(BM_BlendSpan, Screen, BlendMode::Screen);
BENCHMARK_CAPTURE(BM_BlendSpan, Overlay, BlendMode::Overlay);
BENCHMARK_CAPTURE(BM_BlendSpan, SoftLight, BlendMode::SoftLight);
BENCHMARK_CAPTURE(BM_BlendSpan, Color, BlendMode::Color);
BENCHMARK_CAPTURE(BM_BlendReference, MultiplyGeneral, BlendMode::Multiply);
