// Costs behind two inspect sections and the adjustment/fill swatches: the luminosity histogram of
// a composite (once per document revision while the Histogram panel is open) and the swatch
// thumbnails of adjustment and fill layers (worker thread, once per settings change).

#include <benchmark/benchmark.h>

#include <vector>

#include "../shell/src/inspect_extra.hpp"
#include "../shell/src/layer_thumbs.hpp"
#include "tintwerk/doc/tree.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

void BM_LuminosityHistogram(benchmark::State& st) {
  const std::size_t n = std::size_t(st.range(0));
  std::vector<float> px(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    px[i * 4] = float(i % 977) / 977.f;
    px[i * 4 + 1] = float(i % 613) / 613.f;
    px[i * 4 + 2] = 0.25f;
    px[i * 4 + 3] = 1.f;
  }
  for (auto _ : st) benchmark::DoNotOptimize(luminosityHistogram(px.data(), n));
  st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_LuminosityHistogram)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

doc::Document withLayer(doc::LayerContent content) {
  doc::Document d;
  d.size = {4000, 3000};
  doc::Layer l;
  l.content = std::move(content);
  doc::insertAt(d, {}, 0, std::move(l));
  return d;
}

void BM_AdjustmentSwatch(benchmark::State& st) {
  const doc::Document d = withLayer(doc::AdjustmentContent{"invert", Json::object()});
  for (auto _ : st) benchmark::DoNotOptimize(renderThumbnail(d, d.layers.back(), false, int(st.range(0)), false));
}
BENCHMARK(BM_AdjustmentSwatch)->Arg(40)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_FillSwatch(benchmark::State& st) {
  doc::FillContent f;
  f.color = {0.2f, 0.4f, 0.6f};
  const doc::Document d = withLayer(f);
  for (auto _ : st) benchmark::DoNotOptimize(renderThumbnail(d, d.layers.back(), false, int(st.range(0)), false));
}
BENCHMARK(BM_FillSwatch)->Arg(40)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
