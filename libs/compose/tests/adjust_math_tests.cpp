#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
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
  // sRGB's parametric curve (type 3): the mean of log y / log x over 0.01 .. 0.99 is 2.1724,
  // not the 2.2239 of its mid-grey alone.
  std::vector<std::uint8_t> srgb{'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 3, 0, 0};
  for (double v : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) push32(srgb, std::uint32_t(std::lround(v * 65536)));
  const auto sr = icc("kTRC", srgb);
  EXPECT_NEAR(profileGamma(sr.data(), sr.size()), 2.1724, 2e-3);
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

// Reference formulas, in double precision, for the gamma-coded colour adjustments.
double encodeRef(double v, double g) { return std::pow(std::clamp(v, 0.0, 1.0), 1 / g); }

std::array<double, 3> exposureRef(const Exposure& e, const double* c, double g) {
  std::array<double, 3> o{};
  for (int k = 0; k < 3; ++k) {
    double v = std::max(0.0, std::pow(c[k], g) * std::pow(2.0, double(e.exposure)) + e.offset);
    if (e.gamma != 1.f) v = std::pow(v, 1.0 / e.gamma);
    o[std::size_t(k)] = encodeRef(v, g);
  }
  return o;
}

std::array<double, 3> photoFilterRef(const PhotoFilter& pf, const double* c, double g) {
  const double M[3][3] = {{0.436074, 0.385064, 0.143080}, {0.222504, 0.716879, 0.060617}, {0.013932, 0.097105, 0.714173}};
  const double white[3] = {0.9642, 1.0, 0.8252};
  double fl[3], fx[3], gain[3], l[3], x[3];
  for (int k = 0; k < 3; ++k) fl[k] = std::pow(double(pf.color[std::size_t(k)]), g);
  for (int r = 0; r < 3; ++r) fx[r] = M[r][0] * fl[0] + M[r][1] * fl[1] + M[r][2] * fl[2];
  const double d = pf.density;
  for (int r = 0; r < 3; ++r) gain[r] = (1 - d) + d * fx[r] / white[r];
  if (pf.preserve_luminosity) {
    const double gy = gain[1];
    for (double& v : gain) v /= gy;
  }
  for (int k = 0; k < 3; ++k) l[k] = std::pow(c[k], g);
  for (int r = 0; r < 3; ++r) x[r] = gain[r] * (M[r][0] * l[0] + M[r][1] * l[1] + M[r][2] * l[2]);
  // Back to RGB by solving M·rgb = x (Cramer's rule).
  auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  std::array<double, 3> o{};
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) m[r][q] = q == k ? x[r] : M[r][q];
    o[std::size_t(k)] = encodeRef(det(m) / det(M), g);
  }
  return o;
}

// Vibrance with saturation only (the vibrance step's own rules are tested elsewhere).
std::array<double, 3> saturationRef(double S, const double* c, double g) {
  double l[3];
  for (int k = 0; k < 3; ++k) l[k] = std::pow(c[k], g);
  const double Y = 0.288 * l[0] + 0.712 * l[1];
  std::array<double, 3> o{};
  for (int k = 0; k < 3; ++k) o[std::size_t(k)] = encodeRef(Y + (l[k] - Y) * (1 + S), g);
  return o;
}

TEST(AdjustMath, GammaCodedAdjustmentsMatchTheirFormulas) {
  Exposure e1;
  e1.exposure = 1.25f;
  e1.gamma = 1.52f;
  Exposure e2;
  e2.exposure = -1.82f;
  e2.offset = 0.12f;
  Exposure e3;
  e3.exposure = -0.04f;
  e3.offset = 0.41f;
  e3.gamma = 0.44f;
  PhotoFilter pf;
  pf.color = {29 / 255.f, 53 / 255.f, 234 / 255.f};
  pf.density = 0.6f;
  PhotoFilter pf2 = pf;
  pf2.preserve_luminosity = false;
  Vibrance sat;
  sat.saturation = 35;
  struct Case {
    Adjustment a;
    std::function<std::array<double, 3>(const double*, double)> ref;
  } cases[] = {
      {e1, [&](const double* c, double g) { return exposureRef(e1, c, g); }},
      {e2, [&](const double* c, double g) { return exposureRef(e2, c, g); }},
      {e3, [&](const double* c, double g) { return exposureRef(e3, c, g); }},
      {pf, [&](const double* c, double g) { return photoFilterRef(pf, c, g); }},
      {pf2, [&](const double* c, double g) { return photoFilterRef(pf2, c, g); }},
      {sat, [&](const double* c, double g) { return saturationRef(0.35, c, g); }},
  };
  // 8-bit documents may use tables, within a quarter level; 16-bit ones stay exact.
  for (SampleType depth : {SampleType::U8, SampleType::U16})
    for (float g : {1.74f, 2.2f, 2.8f})
      for (std::size_t ci = 0; ci < std::size(cases); ++ci) {
        const double tol = depth == SampleType::U8 ? 0.25 / 255 : 2e-5;
        double worst = 0;
        constexpr int kN = 20000;
        std::vector<float> px(std::size_t(kN) * 4);
        auto colour = [](int i, double* c) {
          // Dense near black, where coding curves are steepest, and spread over the cube.
          const double t = double(i) / double(kN - 1);
          c[0] = t * t, c[1] = t, c[2] = std::fmod(t * 7.31, 1.0);
        };
        for (int i = 0; i < kN; ++i) {
          double c[3];
          colour(i, c);
          for (int k = 0; k < 3; ++k) px[std::size_t(i) * 4 + std::size_t(k)] = float(c[k]);
          px[std::size_t(i) * 4 + 3] = 1;
        }
        Prepared(cases[ci].a, Settings{raster::ColorMode::Rgb, depth, g}).apply(px.data(), kN);
        for (int i = 0; i < kN; ++i) {
          double c[3];
          colour(i, c);
          // The reference sees the same float inputs.
          for (double& v : c) v = double(float(v));
          const auto want = cases[ci].ref(c, double(g));
          for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::fabs(double(px[std::size_t(i) * 4 + std::size_t(k)]) - want[std::size_t(k)]));
        }
        EXPECT_LT(worst, tol) << "case " << ci << " gamma " << g << " depth " << int(depth);
      }
}

}  // namespace
