// Adjustments on a 6000 × 4000 8-bit image, single thread: each kind applied piece by piece
// (256 × 256 straight-alpha RGBA floats, as the compositor hands them over). Items are pixels,
// so items_per_second reads as pixels per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/apply.hpp"

using namespace tintwerk::compose::adjust;

namespace {

// 65,536 pixels of four floats each, so one buffer holds 262,144 floats.
constexpr std::size_t kPiece = 256 * 256;
// The pixel count reported per iteration.
constexpr std::size_t kImage = 6000 * 4000;

// One piece of 8-bit colours (a smooth ramp with some variety).
const std::vector<float>& sourcePiece() {
  // Built once on first call as a static local and shared by every benchmark. Each channel is a
  // different integer pattern taken mod 256 and scaled by 1/255 into [0, 1], with alpha fixed at
  // 1.
  static const std::vector<float> px = [] {
    std::vector<float> v(kPiece * 4);
    for (std::size_t i = 0; i < kPiece; ++i) {
      const std::size_t x = i % 256, y = i / 256;
      v[i * 4] = float((x * 7 + y) % 256) / 255.f;
      v[i * 4 + 1] = float((y * 3 + x / 2) % 256) / 255.f;
      v[i * 4 + 2] = float((x ^ y) % 256) / 255.f;
      v[i * 4 + 3] = 1.f;
    }
    return v;
  }();
  return px;
}

// Starts from the kind's defaults and overlays non-default parameters for the listed keys. Other
// keys get an empty object, and if fromCommandParams fails the defaults are kept.
Adjustment make(const std::string& key) {
  Adjustment a = *defaultFor(key);
  Json p = Json::object();
  if (key == "brightnessContrast") p = {{"brightness", 40}, {"contrast", 30}};
  if (key == "levels") p = {{"gray", {{"inBlack", 20}, {"inWhite", 230}, {"gamma", 1.3}}}};
  if (key == "curves") p = {{"points", Json::array({Json::array({0, 0}), Json::array({90, 120}), Json::array({255, 255})})}};
  if (key == "exposure") p = {{"exposure", 0.7}};
  if (key == "vibrance") p = {{"vibrance", 40}, {"saturation", 10}};
  if (key == "hueSaturation") p = {{"hue", 20}, {"saturation", 15}, {"range", {{"reds", {{"hue", 10}}}}}};
  if (key == "colorBalance") p = {{"midtones", Json::array({20, -10, 5})}};
  if (key == "colorLookup") p = {{"lut", "tealOrange"}};
  if (key == "gradientMap") p = Json::object();
  if (key == "selectiveColor") p = {{"reds", Json::array({10, 0, -10, 5})}};
  if (key == "channelMixer") p = {{"red", Json::array({80, 20, 0, 0})}};
  auto r = fromCommandParams(key, p, &a);
  return r ? *r : a;
}

void run(benchmark::State& state, const Adjustment& a) {
  // Preparation sits outside the timed loop, so only applying is measured here; BM_PrepareCurves
  // times preparation separately.
  const Prepared prepared(a, Settings{});
  std::vector<float> buf(kPiece * 4);
  const auto& src = sourcePiece();
  for (auto _ : state) {
    for (std::size_t done = 0; done < kImage; done += kPiece) {
      // Refilling from the source before each piece makes every pass start from the same colours,
      // whatever apply leaves in buf.
      std::memcpy(buf.data(), src.data(), buf.size() * sizeof(float));
      prepared.apply(buf.data(), kPiece, 0, 0, 256);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kImage));
}

// The piece copy alone, to subtract from the figures above.
void BM_CopyOnly(benchmark::State& state) {
  run(state, Adjustment{Unsupported{}});
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

void BM_IdentityCurves(benchmark::State& state) { run(state, Curves{}); }
BENCHMARK(BM_IdentityCurves)->Unit(benchmark::kMillisecond);

void BM_Kind(benchmark::State& state, std::string key) { run(state, make(key)); }

// Runs during static initialization, before main. It registers one benchmark per kind with a
// non-empty menu name, named BM_ plus its key, each passing its key by value to BM_Kind.
const bool registered = [] {
  for (const auto& k : kinds()) {
    if (!*k.menuName) continue;
    benchmark::RegisterBenchmark((std::string("BM_") + k.key).c_str(), BM_Kind, std::string(k.key))->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// Preparing a curves table once per composite.
void BM_PrepareCurves(benchmark::State& state) {
  const Adjustment a = make("curves");
  // Times constructing Prepared alone, with the curves parameters from make.
  for (auto _ : state) benchmark::DoNotOptimize(Prepared(a, Settings{}));
}
BENCHMARK(BM_PrepareCurves)->Unit(benchmark::kMicrosecond);

}  // namespace
