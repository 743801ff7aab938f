// PSD writing: the 6000 x 4000 RGBA 8-bit document with 10 full layers written as PSD with its
// composite, on one thread.
//   WritePsd   the whole file in memory (layer channels, PackBits, composite, merged image);
//              peak_rss_mb is the process's peak resident size after the runs
//   PackBits   one 6000 x 4000 plane of the same pixels, row by row (MB/s of input)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/psd/writer.hpp"

namespace {

using namespace tintwerk;

const doc::Document& psdBenchDocument() {
  static const doc::Document d = [] {
    doc::Document doc;
    doc.size = {6000, 4000};
    const auto fmt = doc.layerFormat(true);
    for (int li = 0; li < 10; ++li) {
      raster::Surface s(fmt);
      std::uint32_t h = 0x9E3779B9u * static_cast<std::uint32_t>(li + 1);
      for (int ty = 0; ty * 256 < 4000; ++ty) {
        for (int tx = 0; tx * 256 < 6000; ++tx) {
          std::uint8_t* p = s.tileForWrite({tx, ty});
          // Smooth gradients with a little noise: photo-like, partly compressible.
          for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x, p += 4) {
              h ^= h << 13;
              h ^= h >> 17;
              h ^= h << 5;
              int gx = tx * 256 + x, gy = ty * 256 + y;
              int n = static_cast<int>(h & 7) - 4;
              p[0] = static_cast<std::uint8_t>(std::clamp((gx * 255 / 6000) + n + li * 7, 0, 255));
              p[1] = static_cast<std::uint8_t>(std::clamp((gy * 255 / 4000) + n, 0, 255));
              p[2] = static_cast<std::uint8_t>(std::clamp(((gx + gy) / 40 + li * 20) % 256 + n, 0, 255));
              p[3] = 255;
            }
          }
        }
      }
      doc::Layer l;
      l.id = doc.next_layer_id++;
      l.name = "Layer " + std::to_string(li + 1);
      l.opacity = li == 0 ? 1.f : 0.5f;
      l.content = doc::RasterContent{std::move(s)};
      doc.layers.push_back(std::move(l));
    }
    doc.background = doc.layers.front().id;
    return doc;
  }();
  return d;
}

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void WritePsd(benchmark::State& state) {
  setMaxThreads(1);
  const doc::Document& d = psdBenchDocument();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = io::encodePsd(d, false);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    else bytes = r->bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  setMaxThreads(0);
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(WritePsd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void PackBits(benchmark::State& state) {
  const doc::Document& d = psdBenchDocument();
  const auto& s = d.layers[3].raster()->surface;
  std::vector<std::uint8_t> rgba = s.readRegionRaw(d.canvas());
  std::vector<std::uint8_t> plane(6000 * 4000);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = rgba[i * 4];
  std::vector<std::uint8_t> out;
  out.reserve(plane.size() * 2);
  for (auto _ : state) {
    out.clear();
    for (std::size_t y = 0; y < 4000; ++y) psd::packBits(plane.data() + y * 6000, 6000, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plane.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(plane.size());
}
BENCHMARK(PackBits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
