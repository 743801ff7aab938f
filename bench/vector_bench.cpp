// Path coverage costs: one 256 x 256 tile and the whole 6000 x 4000 canvas of a 10,000-segment
// path, a full-canvas ellipse made into selection bytes, and flattening 10^6 segments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tintwerk/vector/coverage.hpp"

using namespace tintwerk;
using namespace tintwerk::vector;

namespace {

constexpr std::int32_t kW = 6000, kH = 4000;
constexpr double kPi = 3.14159265358979323846;

// A closed wavy ring of n cubic segments around the canvas centre, bulging in and out so that
// its outline crosses many rows and columns.
Path wavyRing(int n, double rx, double ry) {
  Subpath sp;
  sp.closed = true;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    const double wob = 1 + 0.08 * std::sin(a * 37) + 0.03 * std::cos(a * 411);
    const Point p{kW / 2.0 + rx * wob * std::cos(a), kH / 2.0 + ry * wob * std::sin(a)};
    const Point t{-std::sin(a) * rx * 2 * kPi / n / 3, std::cos(a) * ry * 2 * kPi / n / 3};
    sp.knots.push_back({p, {p.x - t.x + 2, p.y - t.y - 1}, {p.x + t.x - 2, p.y + t.y + 1}, true});
  }
  Path p;
  p.subpaths.push_back(std::move(sp));
  return p;
}

Path ellipse(double cx, double cy, double rx, double ry) {
  const double k = 0.5522847498307936;
  Subpath sp;
  sp.closed = true;
  sp.knots = {{{cx + rx, cy}, {cx + rx, cy - k * ry}, {cx + rx, cy + k * ry}, true},
              {{cx, cy + ry}, {cx + k * rx, cy + ry}, {cx - k * rx, cy + ry}, true},
              {{cx - rx, cy}, {cx - rx, cy + k * ry}, {cx - rx, cy - k * ry}, true},
              {{cx, cy - ry}, {cx - k * rx, cy - ry}, {cx + k * rx, cy - ry}, true}};
  Path p;
  p.subpaths.push_back(std::move(sp));
  return p;
}

void BM_Tile10kSegments(benchmark::State& s) {
  const Path p = wavyRing(10000, 2600, 1700);
  // A tile on the ring's right-hand side, where the outline passes through it.
  const raster::Rect r{5376, 1792, 5632, 2048};
  std::vector<float> out(256 * 256);
  for (auto _ : s) {
    pathCoverage(p, r, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Tile10kSegments)->Unit(benchmark::kMillisecond);

void BM_Canvas10kSegments(benchmark::State& s) {
  const Path p = wavyRing(10000, 2600, 1700);
  const Region reg = pathRegion(p);
  std::vector<float> out(256 * 256);
  for (auto _ : s) {
    // Tile by tile, as the compositor asks for it.
    for (std::int32_t ty = 0; ty < kH; ty += 256)
      for (std::int32_t tx = 0; tx < kW; tx += 256) {
        const raster::Rect r{tx, ty, std::min(tx + 256, kW), std::min(ty + 256, kH)};
        regionCoverage(reg, r, out.data());
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Canvas10kSegments)->Unit(benchmark::kMillisecond);

void BM_Canvas10kSegmentsOneRect(benchmark::State& s) {
  const Path p = wavyRing(10000, 2600, 1700);
  std::vector<float> out(std::size_t(kW) * kH);
  for (auto _ : s) {
    pathCoverage(p, {0, 0, kW, kH}, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Canvas10kSegmentsOneRect)->Unit(benchmark::kMillisecond);

// What Make Selection does: the ellipse's coverage over the canvas as selection bytes.
void BM_EllipseToSelectionBytes(benchmark::State& s) {
  const Path p = ellipse(kW / 2.0, kH / 2.0, kW / 2.0, kH / 2.0);
  std::vector<float> cov(std::size_t(kW) * kH);
  std::vector<std::uint8_t> bytes(cov.size());
  for (auto _ : s) {
    pathCoverage(p, {0, 0, kW, kH}, cov.data());
    for (std::size_t i = 0; i < cov.size(); ++i) bytes[i] = static_cast<std::uint8_t>(cov[i] * 255.f + 0.5f);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_EllipseToSelectionBytes)->Unit(benchmark::kMillisecond);

void BM_Flatten1MSegments(benchmark::State& s) {
  const Path p = wavyRing(1000000, 2600, 1700);
  std::size_t pieces = 0;
  for (auto _ : s) {
    const auto lines = flattenPath(p);
    pieces = lines[0].pts.size();
    benchmark::DoNotOptimize(pieces);
  }
  s.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_Flatten1MSegments)->Unit(benchmark::kMillisecond);

}  // namespace
