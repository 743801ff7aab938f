// The web edition's composite figure, natively: the same PSD the browser tests open,
// composited whole. Compare with compositeMs() in the page (tests/web prints it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/io/io.hpp"

namespace {

using namespace tintwerk;

void BM_CompositeTestPsd(benchmark::State& state) {
  const char* root = std::getenv("TINTWERK_TESTDATA");
  const std::string path = std::string(root ? root : "../shared/testdata") + "/psd-tools/2layers.psd";
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto opened = io::openBytes(bytes, "2layers.psd");
  if (!opened.ok()) {
    state.SkipWithError(("can't open " + path + ": " + opened.error()).c_str());
    return;
  }
  const doc::Document& d = opened->document;
  const raster::Rect r{0, 0, std::int32_t(d.size.width), std::int32_t(d.size.height)};
  for (auto _ : state) benchmark::DoNotOptimize(compose::renderRegion(d, r).rgba.data());
  state.counters["pixels"] = double(r.area());
}
BENCHMARK(BM_CompositeTestPsd)->Unit(benchmark::kMillisecond);

}  // namespace
