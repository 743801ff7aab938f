#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust_hook.hpp"

using namespace tintwerk;
using namespace tintwerk::compose;
using namespace tintwerk::compose::adjust;
using raster::SampleType;

namespace {

// Levels straight from its definition, with the input range clipped as stored depths do.
double levelsRef(const LevelsChannel& l, double v) {
  double t = (v - l.in_black) / std::max(double(l.in_white) - l.in_black, 1e-6);
  t = std::clamp(t, 0.0, 1.0);
  if (l.gamma != 1.f) t = std::pow(t, 1.0 / l.gamma);
  return l.out_black + t * (double(l.out_white) - l.out_black);
}

std::array<float, 4> apply1(const Adjustment& a, std::array<float, 4> px, SampleType depth, float gamma = 2.2f) {
  Prepared(a, Settings{raster::ColorMode::Rgb, depth, gamma}).apply(px.data(), 1);
  return px;
}

TEST(AdjustMath, LevelsTablesClipTheInputRangeInStoredDepths) {
  // Per-channel red: values below its black point end at its output black, and the master
  // never pushes past its own output range.
  Levels l = std::get<Levels>(*defaultFor("levels"));
  l.master = {48 / 255.f, 135 / 255.f, 1.f, 74 / 255.f, 141 / 255.f};
  l.per_channel[0] = {81 / 255.f, 1.f, 1.f, 99 / 255.f, 192 / 255.f};
  l.per_channel[2] = {0.f, 1.f, 2.12f, 78 / 255.f, 171 / 255.f};
  for (SampleType depth : {SampleType::U8, SampleType::U16}) {
    const double k = depth == SampleType::U8 ? 255.0 : 32768.0;
    for (float v : {0.f, 20 / 255.f, 0.3f, 0.52f, 0.8f, 1.f}) {
      const auto o = apply1(l, {v, v, v, 1}, depth);
      for (int c = 0; c < 3; ++c) {
        const double own = c == 1 ? v : levelsRef(l.per_channel[std::size_t(c)], v);
        const double want = levelsRef(l.master, own);
        // Table of 4096 quantised entries, interpolated: within a level of the reference.
        EXPECT_NEAR(o[std::size_t(c)], want, 1.0 / k + 2e-3) << "depth " << int(depth) << " v " << v << " c " << c;
      }
    }
    // The red floor is the master image of 99: (99 - 48)/87·67 + 74.
    EXPECT_NEAR(apply1(l, {0.f, 0.f, 0.f, 1}, depth)[0], (74 + 67 * 51 / 87.0) / 255.0, 1.0 / k + 1e-4);
    // The top is the master's output white.
    EXPECT_NEAR(apply1(l, {1.f, 1.f, 1.f, 1}, depth)[1], 141 / 255.0, 1.0 / k + 1e-4);
  }
  // 32-bit documents keep the formula unclipped (values outside the input range extrapolate).
  Levels m = std::get<Levels>(*defaultFor("levels"));
  m.master = {0.2f, 0.6f, 1.f, 0.f, 1.f};
  EXPECT_NEAR(apply1(m, {0.8f, 0.8f, 0.8f, 1}, SampleType::F32)[0], 1.5f, 1e-5);
  EXPECT_NEAR(apply1(m, {0.f, 0.f, 0.f, 1}, SampleType::F32)[0], -0.5f, 1e-5);
}

void push16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(std::uint8_t(x >> 8));
  v.push_back(std::uint8_t(x));
}
void push32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  push16(v, x >> 16);
  push16(v, x & 0xffff);
}
// A minimal ICC profile with one tone-curve tag: header (size, "acsp" at 36), tag count, one
// tag entry, the element.
std::vector<std::uint8_t> icc(const char* tag, const std::vector<std::uint8_t>& element) {
  std::vector<std::uint8_t> p;
  push32(p, std::uint32_t(144 + element.size()));
  while (p.size() < 36) p.push_back(0);
  for (char ch : std::string("acsp")) p.push_back(std::uint8_t(ch));
  while (p.size() < 128) p.push_back(0);
  push32(p, 1);
  for (int i = 0; i < 4; ++i) p.push_back(std::uint8_t(tag[i]));
  push32(p, 144);
  push32(p, std::uint32_t(element.size()));
  for (auto b : element) p.push_back(b);
  return p;
}
std::vector<std::uint8_t> curv(const std::vector<std::uint16_t>& entries) {
  std::vector<std::uint8_t> e{'c', 'u', 'r', 'v', 0, 0, 0, 0};
  push32(e, std::uint32_t(entries.size()));
  for (auto x : entries) push16(e, x);
  return e;
}

TEST(AdjustMath, ProfileGammaFromToneCurves) {
  // A single-entry curve is the gamma itself (u8Fixed8: 461/256).
  EXPECT_NEAR(profileGamma(icc("kTRC", curv({461})).data(), icc("kTRC", curv({461})).size()), 461 / 256.0, 1e-5);
  // A sampled curve of x^1.74: the power curve through its mid-grey value.
  std::vector<std::uint16_t> t(256);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::uint16_t(std::lround(std::pow(double(i) / 255, 1.74) * 65535));
  const auto sampled = icc("kTRC", curv(t));
  EXPECT_NEAR(profileGamma(sampled.data(), sampled.size()), 1.74, 0.01);
  // A parametric curve of type 0 (g = 2.4 in s15Fixed16) on the green channel.
  std::vector<std::uint8_t> para{'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0};
  push32(para, std::uint32_t(2.4 * 65536));
  const auto pp = icc("gTRC", para);
  EXPECT_NEAR(profileGamma(pp.data(), pp.size()), 2.4, 1e-4);
  // Unreadable profiles give 0: truncated, a tag beyond the end, no tone curve, an identity curve.
  EXPECT_EQ(profileGamma(sampled.data(), 100), 0.f);
  auto beyond = sampled;
  beyond[143] = 0xff;  // tag size past the end
  EXPECT_EQ(profileGamma(beyond.data(), beyond.size()), 0.f);
  auto cut = sampled;
  cut.resize(200);  // declared size larger than the bytes
  EXPECT_EQ(profileGamma(cut.data(), cut.size()), 0.f);
  const auto other = icc("desc", curv({461}));
  EXPECT_EQ(profileGamma(other.data(), other.size()), 0.f);
  const auto ident = icc("kTRC", curv({}));
  EXPECT_NEAR(profileGamma(ident.data(), ident.size()), 1.0, 1e-6);
  EXPECT_EQ(profileGamma(nullptr, 0), 0.f);

  doc::Document d;
  EXPECT_FLOAT_EQ(linearisingGamma(d), 2.2f);
  d.icc_profile = sampled;
  EXPECT_NEAR(linearisingGamma(d), 1.74f, 0.01f);
}

TEST(AdjustMath, ExposureUsesTheContextGamma) {
  // The compositor hook linearises with the context's gamma: c^g · 2^e re-encoded with 1/g.
  Exposure e;
  e.exposure = 1.25f;
  e.gamma = 1.52f;
  const doc::AdjustmentContent content = toContent(e);
  for (float g : {0.f, 1.8f, 2.2f}) {
    std::array<float, 4> px{0.3f, 0.5f, 0.7f, 1};
    AdjustContext ctx;
    ctx.gamma = g;
    compositorAdjust(content, px.data(), 1, ctx);
    const double g0 = g > 0 ? g : 2.2;
    for (int c = 0; c < 3; ++c) {
      const double in = c == 0 ? 0.3 : c == 1 ? 0.5 : 0.7;
      const double v = std::pow(std::pow(in, g0) * std::pow(2.0, 1.25), 1 / 1.52);
      EXPECT_NEAR(px[std::size_t(c)], std::min(1.0, std::pow(v, 1 / g0)), 1e-4) << "gamma " << g;
    }
  }
}

}  // namespace
