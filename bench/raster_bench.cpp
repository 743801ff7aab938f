// Tiled surface costs: sharing copies, copy-on-write and region transfer against memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tintwerk/raster/surface.hpp"

using namespace tintwerk::raster;

namespace {

constexpr std::int32_t kDocW = 6000, kDocH = 4000;
constexpr PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};

constexpr PixelFormat rgbaOf(SampleType s) { return {ColorMode::Rgb, s, true}; }

// Every tile overlapping the rectangle is stored and holds non-default bytes.
Surface filledSurface(PixelFormat fmt, const Rect& r) {
  Surface s(fmt);
  for (std::int32_t ty = tileOf(r.y0); ty <= tileOf(r.y1 - 1); ++ty)
    for (std::int32_t tx = tileOf(r.x0); tx <= tileOf(r.x1 - 1); ++tx) {
      std::uint8_t* d = s.tileForWrite({tx, ty});
      for (std::size_t i = 0; i < s.tileBytes(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + tx + ty);
    }
  return s;
}

// Built once: the copy benchmarks only read it.
const Surface& docSurface() {
  static const Surface s = filledSurface(kRgba8, Rect::xywh(0, 0, kDocW, kDocH));
  return s;
}

// A copy must share every tile: one reference more on each, no pixel bytes moved.
bool sharesEverything(const Surface& a, const Surface& b) {
  if (a.tileCount() != b.tileCount()) return false;
  for (const auto& e : a.tiles())
    if (!a.sharesTile(b, e.first) || e.second.useCount() != 2) return false;
  return true;
}

void setTileCounters(benchmark::State& state, std::size_t tiles) {
  state.counters["tiles/s"] =
      benchmark::Counter(double(tiles), benchmark::Counter::kIsIterationInvariantRate);
  // Inverted rate: seconds per tile, printed with an SI prefix (n = ns).
  state.counters["s/tile"] = benchmark::Counter(
      double(tiles), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Copy and release of a whole document surface.
void BM_SurfaceCopy(benchmark::State& state) {
  const Surface& src = docSurface();
  {
    Surface probe(src);
    if (!sharesEverything(src, probe)) state.SkipWithError("copy did not share its tiles");
  }
  for (auto _ : state) {
    Surface copy(src);
    benchmark::DoNotOptimize(copy.tiles().data());
  }
  setTileCounters(state, src.tileCount());
}
BENCHMARK(BM_SurfaceCopy)->Unit(benchmark::kMicrosecond);

// The copy alone; the release happens outside the timed part.
void BM_SurfaceCopyOnly(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Surface& src = docSurface();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Surface copy(src);
    benchmark::DoNotOptimize(copy.tiles().data());
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  setTileCounters(state, src.tileCount());
}
BENCHMARK(BM_SurfaceCopyOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

// First write to one tile of a fresh copy: the tile is cloned, the others stay shared.
void BM_CopyOnWriteTile(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Surface& src = docSurface();
  const TileCoord c{3, 2};
  {
    Surface probe(src);
    probe.tileForWrite(c)[0] ^= 1;
    if (probe.sharesTile(src, c) || probe.tile(c)->useCount() != 1 ||
        !probe.sharesTile(src, {0, 0}))
      state.SkipWithError("copy-on-write did not clone exactly the written tile");
  }
  for (auto _ : state) {
    Surface copy(src);
    const auto t0 = Clock::now();
    std::uint8_t* d = copy.tileForWrite(c);
    d[0] ^= 1;
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.tileBytes()));
}
BENCHMARK(BM_CopyOnWriteTile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Writing a tile the surface already owns alone: no clone.
void BM_WriteUniqueTile(benchmark::State& state) {
  Surface s = filledSurface(kRgba8, Rect::xywh(0, 0, kDocW, kDocH));
  for (auto _ : state) {
    std::uint8_t* d = s.tileForWrite({3, 2});
    d[0] ^= 1;
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_WriteUniqueTile);

// Region transfers: a 1024 x 1024 RGBA area that starts inside a tile, so it touches 5 x 5
// tiles partly. Bytes counted are the stored bytes of the region, the same amount memcpy
// moves in BM_Memcpy for that sample type.
const Rect kRegion = Rect::xywh(100, 60, 1024, 1024);

std::size_t regionStoredBytes(SampleType s) {
  return std::size_t(kRegion.area()) * rgbaOf(s).bytesPerPixel();
}
std::size_t regionSamples() { return std::size_t(kRegion.area()) * 4; }

void setRegionBytes(benchmark::State& state, SampleType s) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(regionStoredBytes(s)));
}

void BM_RegionRead(benchmark::State& state, SampleType s) {
  const Surface surf = filledSurface(rgbaOf(s), kRegion);
  std::vector<float> out(regionSamples(), 0.f);
  for (auto _ : state) {
    surf.readRegion(kRegion, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRegionBytes(state, s);
}

void BM_RegionWrite(benchmark::State& state, SampleType s) {
  Surface surf = filledSurface(rgbaOf(s), kRegion);
  std::vector<float> in(regionSamples());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 1000) / 999.f;
  for (auto _ : state) {
    if (!surf.writeRegion(kRegion, in).ok()) state.SkipWithError("writeRegion failed");
    benchmark::ClobberMemory();
  }
  setRegionBytes(state, s);
}

void BM_RegionReadRaw(benchmark::State& state, SampleType s) {
  const Surface surf = filledSurface(rgbaOf(s), kRegion);
  std::vector<std::uint8_t> out(regionStoredBytes(s), 0);
  for (auto _ : state) {
    surf.readRegionRaw(kRegion, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRegionBytes(state, s);
}

void BM_RegionWriteRaw(benchmark::State& state, SampleType s) {
  Surface surf = filledSurface(rgbaOf(s), kRegion);
  std::vector<std::uint8_t> in(regionStoredBytes(s));
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 13);
  for (auto _ : state) {
    if (!surf.writeRegionRaw(kRegion, in).ok()) state.SkipWithError("writeRegionRaw failed");
    benchmark::ClobberMemory();
  }
  setRegionBytes(state, s);
}

// The ceiling: one contiguous memcpy of the same number of bytes.
void BM_Memcpy(benchmark::State& state, SampleType s) {
  std::vector<std::uint8_t> src(regionStoredBytes(s), 1), dst(regionStoredBytes(s), 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRegionBytes(state, s);
}

#define TINTWERK_REGION_BENCH(fn)                     \
  BENCHMARK_CAPTURE(fn, U8, SampleType::U8);          \
  BENCHMARK_CAPTURE(fn, U16, SampleType::U16);        \
  BENCHMARK_CAPTURE(fn, F32, SampleType::F32)

TINTWERK_REGION_BENCH(BM_Memcpy);
TINTWERK_REGION_BENCH(BM_RegionRead);
TINTWERK_REGION_BENCH(BM_RegionWrite);
TINTWERK_REGION_BENCH(BM_RegionReadRaw);
TINTWERK_REGION_BENCH(BM_RegionWriteRaw);

}  // namespace
