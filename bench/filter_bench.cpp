// Filters on a 6000×4000 8-bit RGBA layer: whole commands (read, filter, merge, write), and the
// float Gaussian alone. Run the Release build:
//   cmake --build build/native --target filter_bench && build/native/bench/filter_bench

#include <benchmark/benchmark.h>

#include "tintwerk/algo/filters.hpp"
#include "tintwerk/engine/engine.hpp"

using namespace tintwerk;

namespace {

// The canvas is 6000 by 4000 pixels, so a whole-layer run counts 24,000,000 items per iteration.
constexpr int kW = 6000, kH = 4000;

// One engine with a noisy transparent layer over a white background, made once.
engine::Engine& noisyDocument() {
  // The engine is built once by this lambda and shared by every benchmark that calls
  // noisyDocument, so any selection or history one benchmark leaves behind is seen by the next.
  static engine::Engine* e = [] {
    auto* eng = new engine::Engine();
    (void)eng->execute("file.new", {{"width", kW}, {"height", kH}, {"background", "transparent"}});
    (void)eng->execute("edit.fill", {{"contents", "color"}, {"color", {128, 100, 70}}});
    (void)eng->execute("filter.noise.addNoise", {{"amount", 60}, {"seed", 1}});
    return eng;
  }();
  return *e;
}

// Times only the filter command itself. Selection is set before the loop and cleared after it, so
// the following benchmarks again filter the whole layer.
void runCommand(benchmark::State& state, const char* id, const engine::Json& params, bool selection) {
  engine::Engine& e = noisyDocument();
  if (selection) (void)e.execute("select.rect", {{"x", 2750}, {"y", 1750}, {"width", 500}, {"height", 500}});
  for (auto _ : state) {
    auto r = e.execute(id, params);
    // A failed command marks the benchmark as errored instead of reporting a time for work that
    // did not happen.
    if (!r.ok()) state.SkipWithError(r.error().display().c_str());
    // Undo runs outside the timed part so each iteration filters the same noisy pixels rather than
    // the previous iteration's output.
    state.PauseTiming();
    (void)e.execute("edit.undo");
    state.ResumeTiming();
  }
  if (selection) (void)e.execute("select.deselect");
  // Items are pixels covered: 500 × 500 = 250,000 inside the selection, 6000 × 4000 = 24,000,000
  // otherwise.
  state.SetItemsProcessed(state.iterations() * (selection ? 500 * 500 : std::int64_t(kW) * kH));
}

void BM_GaussianBlurCommand(benchmark::State& s) { runCommand(s, "filter.blur.gaussianBlur", {{"radius", 10}}, false); }
void BM_GaussianBlurFloat(benchmark::State& state) {
  const raster::Rect r = raster::Rect::xywh(0, 0, kW, kH);
  algo::filter::Image img(r, 4, true);
  // The input is filled from the element index with a multiplicative hash, so the blur gets
  // varied, repeatable data without going through the engine.
  for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = float((i * 2654435761u) >> 24) / 255.f;
  // Passing the result's data pointer to DoNotOptimize keeps the blur from being dropped. The
  // input image is never changed, so every iteration blurs the same data.
  for (auto _ : state) benchmark::DoNotOptimize(algo::filter::gaussianBlur(img, r, 10).data.data());
  state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH);
}
void BM_MedianR1(benchmark::State& s) { runCommand(s, "filter.noise.median", {{"radius", 1}}, false); }
void BM_MedianR10(benchmark::State& s) { runCommand(s, "filter.noise.median", {{"radius", 10}}, false); }
void BM_SurfaceBlurR5(benchmark::State& s) { runCommand(s, "filter.blur.surfaceBlur", {{"radius", 5}}, false); }
void BM_UnsharpMask(benchmark::State& s) {
  runCommand(s, "filter.sharpen.unsharpMask", {{"amount", 100}, {"radius", 2}}, false);
}
void BM_GaussianInSelection500(benchmark::State& s) { runCommand(s, "filter.blur.gaussianBlur", {{"radius", 10}}, true); }
void BM_MedianR10InSelection500(benchmark::State& s) { runCommand(s, "filter.noise.median", {{"radius", 10}}, true); }

}  // namespace

// Iteration counts are fixed because each whole-layer run is long; the 500 × 500 selection runs
// are cheaper and get more iterations.
BENCHMARK(BM_GaussianBlurCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GaussianBlurFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MedianR1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MedianR10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SurfaceBlurR5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnsharpMask)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GaussianInSelection500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MedianR10InSelection500)->Unit(benchmark::kMillisecond)->Iterations(3);
