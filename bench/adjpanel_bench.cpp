// Adjustment panels and dialogs: a dialog's preview update (the command on a private copy of
// the document), one drag step of a Properties slider, and the parameter diff per change.

#include <benchmark/benchmark.h>

#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/adjustments.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;
namespace adj = tintwerk::compose::adjust;

namespace {

void newDocument(engine::Engine& e, int side) {
  (void)engine::invoke(e, "file.new", Json{{"width", side}, {"height", side}, {"background", "white"}});
}

// One preview update of the Levels dialog over a square 8-bit image.
void BM_DialogPreviewLevels(benchmark::State& st) {
  engine::Engine e;
  newDocument(e, int(st.range(0)));
  AdjustmentPreview p;
  if (!p.begin(e, "levels")) st.SkipWithError("no preview");
  int k = 0;
  for (auto _ : st) {
    auto r = p.update(Json{{"gray", {{"outWhite", 128 + (k++ % 64)}}}});
    benchmark::DoNotOptimize(r);
  }
  p.cancel();
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(0));
}
BENCHMARK(BM_DialogPreviewLevels)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// One update of a curve drag in Properties: the changed parameters and the coalesced
// layer.setAdjustment (the canvas render is not included).
void BM_CurveDragStep(benchmark::State& st) {
  engine::Engine e;
  newDocument(e, 2048);
  auto made = engine::invoke(e, "layer.newAdjustmentLayer.curves", Json::object());
  const std::uint64_t layer = (*made)["layer"].get<std::uint64_t>();
  adj::Curves before;
  int k = 0;
  for (auto _ : st) {
    adj::Curves after = before;
    after.master.insert(after.master.begin() + 1, {0.5f, 0.3f + 0.001f * float(k++ % 100)});
    auto p = setAdjustmentParams(layer, before, after, "bench-drag");
    auto r = engine::invoke(e, "layer.setAdjustment", *p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CurveDragStep)->Unit(benchmark::kMicrosecond);

// The diff of two Hue/Saturation records (the largest parameter set after Selective Color).
void BM_ChangedParamsHueSaturation(benchmark::State& st) {
  const adj::Adjustment a = *adj::defaultFor("hueSaturation");
  adj::Adjustment b = a;
  std::get<adj::HueSaturation>(b).ranges[3].hue = 20;
  for (auto _ : st) benchmark::DoNotOptimize(changedAdjustmentParams(a, b));
}
BENCHMARK(BM_ChangedParamsHueSaturation)->Unit(benchmark::kMicrosecond);

}  // namespace
