// Layers panel and menu costs: thumbnails of a large layer (worker-thread work), the signature
// that decides whether a thumbnail is current (every frame per visible row), the row walk of a
// deep stack, and the menu model (built every frame the menu bar is open).

#include <benchmark/benchmark.h>

#include "../shell/src/layer_thumbs.hpp"
#include "../shell/src/layers_model.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/commands.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

// A 4000 × 3000 document whose top layer is covered in pixels.
struct Big {
  engine::Engine e;
  doc::Document d;
  doc::LayerId id = 0;
  Big() {
    (void)engine::invoke(e, "file.new", {{"width", 4000}, {"height", 3000}, {"background", "transparent"}});
    d = e.active()->doc();
    id = d.layers.back().id;
    raster::Surface* s = doc::layerSurface(*doc::findLayer(d, id));
    const raster::Rect r{0, 0, 4000, 3000};
    std::vector<float> px(std::size_t(r.area()) * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = float(i % 4000) / 4000.f;
      px[i + 1] = 0.5f;
      px[i + 3] = 1.f;
    }
    (void)s->writeRegion(r, px);
  }
};

Big& big() {
  static Big b;
  return b;
}

void BM_Thumbnail(benchmark::State& st) {
  Big& b = big();
  const doc::Layer& l = *doc::findLayer(b.d, b.id);
  for (auto _ : st) benchmark::DoNotOptimize(renderThumbnail(b.d, l, false, int(st.range(0)), false));
}
BENCHMARK(BM_Thumbnail)->Arg(24)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ThumbnailSignature(benchmark::State& st) {
  Big& b = big();
  const doc::Layer& l = *doc::findLayer(b.d, b.id);
  for (auto _ : st) benchmark::DoNotOptimize(thumbnailSignature(l, false));
}
BENCHMARK(BM_ThumbnailSignature)->Unit(benchmark::kMicrosecond);

void BM_PanelRows(benchmark::State& st) {
  engine::Engine e;
  (void)engine::invoke(e, "file.new", {{"width", 100}, {"height", 100}});
  for (int i = 0; i < st.range(0); ++i) (void)engine::invoke(e, "layer.new.layer", Json::object());
  LayerFilter f;
  f.by = "name";
  f.name = "7";
  const doc::Document& d = e.active()->doc();
  for (auto _ : st) benchmark::DoNotOptimize(buildPanelRows(d, f, true));
}
BENCHMARK(BM_PanelRows)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_MenuModel(benchmark::State& st) {
  MenuContext c;
  for (const ShellCommand& s : shellCommands()) {
    MenuSource m{s.id, s.label, s.shortcut, {}};
    for (const char* p : s.menu) m.menu.push_back(p);
    c.shell.push_back(std::move(m));
  }
  for (const engine::CommandSpec& spec : engine::Catalogue::instance().all())
    c.engine.push_back({spec.id, spec.label, spec.shortcut, spec.menu});
  c.enabled = [](std::string_view) { return true; };
  c.checked = [](std::string_view) { return false; };
  for (auto _ : st) benchmark::DoNotOptimize(buildMenus(c));
  st.counters["commands"] = double(c.engine.size() + c.shell.size());
}
BENCHMARK(BM_MenuModel)->Unit(benchmark::kMicrosecond);

}  // namespace
