// Native bundle saving: a 6000 x 4000 RGBA 8-bit document with 10 full layers.
//   FirstSave      fresh save context (every tile hashed and compressed)
//   SecondSave     the same document again with a warm context
//   ZstdLevel1     plain ZSTD_compress level 1 over the same distinct tile bytes, one call per
//                  tile on one thread, as a yardstick for the first save
//   Blake3Tiles    hashing the same tiles on one thread
//   Load           reading the first save's bundle back
// Previews (thumbnail and 1024 preview from the compositor) are measured separately because
// they cost a full composite of the canvas.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <unordered_set>

#include "tintwerk/base/parallel.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"

namespace {

using namespace tintwerk;

const doc::Document& benchDocument() {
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
      l.id = static_cast<doc::LayerId>(li + 1);
      l.name = "Layer " + std::to_string(li + 1);
      l.opacity = li == 0 ? 1.f : 0.5f;
      l.content = doc::RasterContent{std::move(s)};
      doc.layers.push_back(std::move(l));
    }
    doc::syncNextLayerId(doc);
    return doc;
  }();
  return d;
}

std::size_t rawBytes(const doc::Document& d) {
  std::size_t n = 0;
  for (const auto& l : d.layers) n += l.raster()->surface.tileCount() * l.raster()->surface.tileBytes();
  return n;
}

constexpr std::size_t kBudget = format::kDefaultSaveCacheBudget;

void FirstSave(benchmark::State& state) {
  const auto& d = benchDocument();
  format::SaveOptions opts;
  opts.renderPreviews = state.range(0) != 0;
  std::size_t out = 0;
  for (auto _ : state) {
    format::SaveContext ctx(kBudget);
    auto r = format::saveInkl(d, ctx, opts);
    if (!r) state.SkipWithError(r.error().c_str());
    out = r->bytes.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(d)));
  state.counters["bundleMB"] = static_cast<double>(out) / 1e6;
  state.counters["threads"] = tintwerk::hardwareThreads();
}
BENCHMARK(FirstSave)->Arg(0)->Arg(1)->ArgName("previews")->Unit(benchmark::kMillisecond)->UseRealTime();

void SecondSave(benchmark::State& state) {
  const auto& d = benchDocument();
  format::SaveOptions opts;
  opts.renderPreviews = state.range(0) != 0;
  format::SaveContext ctx(kBudget);
  (void)format::saveInkl(d, ctx, opts);
  std::size_t compressed = 0;
  for (auto _ : state) {
    auto r = format::saveInkl(d, ctx, opts);
    if (!r) state.SkipWithError(r.error().c_str());
    compressed += r->stats.blobsCompressed;
    benchmark::DoNotOptimize(r->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(d)));
  state.counters["blobsCompressed"] = static_cast<double>(compressed);
}
BENCHMARK(SecondSave)->Arg(0)->Arg(1)->ArgName("previews")->Unit(benchmark::kMillisecond)->UseRealTime();

void ZstdLevel1(benchmark::State& state) {
  const auto& d = benchDocument();
  std::vector<std::uint8_t> out(ZSTD_compressBound(256 * 256 * 4));
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const auto& l : d.layers) {
      for (const auto& [c, t] : l.raster()->surface.tiles()) {
        total += ZSTD_compress(out.data(), out.size(), t.data(), t.bytes(), 1);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(d)));
  state.counters["compressedMB"] = static_cast<double>(total) / 1e6;
  state.counters["rawMB"] = static_cast<double>(rawBytes(d)) / 1e6;
}
BENCHMARK(ZstdLevel1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the bundle back (decompression, digest checks, shared tile buffers).
void Load(benchmark::State& state) {
  const auto& d = benchDocument();
  format::SaveContext ctx;
  format::SaveOptions opts;
  opts.renderPreviews = false;
  auto saved = format::saveInkl(d, ctx, opts);
  if (!saved) {
    state.SkipWithError(saved.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = format::loadInkl(saved->bytes);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->document.layers.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(d)));
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->UseRealTime();

// BLAKE3 digests of the same tiles, one thread (the portable code path).
void Blake3Tiles(benchmark::State& state) {
  const auto& d = benchDocument();
  for (auto _ : state) {
    for (const auto& l : d.layers) {
      for (const auto& [c, t] : l.raster()->surface.tiles()) {
        benchmark::DoNotOptimize(format::blake3(t.data(), t.bytes()));
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(d)));
}
BENCHMARK(Blake3Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
