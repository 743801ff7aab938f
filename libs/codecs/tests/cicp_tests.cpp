// Built-in profiles from H.273 code points, checked with an independent colour engine.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>

#include "tintwerk/cms/profiles.hpp"
#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk::codecs;

namespace {

// XYZ (D50) of an RGB triple through the profile.
std::array<double, 3> toXyz(const std::vector<std::uint8_t>& icc, const double rgb[3]) {
  // The profile is opened with lcms2, and one double RGB triple is transformed into its built-in
  // XYZ space (D50). Relative colorimetric intent and NOOPTIMIZE are used, so the profile's own
  // curves and matrix are evaluated rather than a precomputed approximation. If the profile will
  // not open, a test failure is recorded and zeros are returned; if the transform fails, out stays
  // zero.
  cmsHPROFILE src = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  EXPECT_NE(src, nullptr);
  if (!src) return {0, 0, 0};
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOOPTIMIZE);
  EXPECT_NE(t, nullptr);
  cmsCIEXYZ out{};
  if (t) cmsDoTransform(t, rgb, &out, 1);
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(xyz);
  cmsCloseProfile(src);
  return {out.X, out.Y, out.Z};
}

}  // namespace

TEST(Cicp, PrimariesGiveTheirD50Colorants) {
  // Published D50-adapted colorants of each primary set.
  struct Case { int primaries; double red[3], green[3], blue[3]; } cases[] = {
      {1, {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}},
      {12, {0.5151, 0.2412, -0.0011}, {0.2920, 0.6922, 0.0419}, {0.1571, 0.0666, 0.7841}},
      {9, {0.6735, 0.2790, -0.0019}, {0.1657, 0.6753, 0.0300}, {0.1251, 0.0456, 0.7972}},
  };
  for (const auto& c : cases) {
    // Transfer 8 (labelled "linear" in the next test), matrix 0 and full range, so unit RGB maps
    // straight to each colorant.
    auto p = profileFromCicp(Cicp{c.primaries, 8, 0, true});
    ASSERT_TRUE(p.ok()) << p.error();
    const double r[3] = {1, 0, 0}, g[3] = {0, 1, 0}, b[3] = {0, 0, 1};
    const double* want[3] = {c.red, c.green, c.blue};
    const double* in[3] = {r, g, b};
    // Pure red, green and blue are pushed through in turn; the trace names primaries, channel
    // index and XYZ component on failure.
    for (int k = 0; k < 3; ++k) {
      auto got = toXyz(p->icc, in[k]);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[std::size_t(i)], want[k][i], 0.002) << c.primaries << " " << k << " " << i;
    }
  }
}

TEST(Cicp, TransferCurvesFollowTheirFormulas) {
  // Every case uses primaries 12 and changes only the transfer code. Each lambda decodes a
  // non-linear value v to linear light.
  struct Case { int transfer; double (*f)(double); const char* name; } cases[] = {
      {13, [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }, "sRGB curve"},
      {1, [](double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }, "BT.709 curve"},
      {4, [](double v) { return std::pow(v, 2.2); }, "gamma 2.2"},
      {5, [](double v) { return std::pow(v, 2.8); }, "gamma 2.8"},
      {8, [](double v) { return v; }, "linear"},
  };
  for (const auto& c : cases) {
    auto p = profileFromCicp(Cicp{12, c.transfer, 0, true});
    ASSERT_TRUE(p.ok()) << p.error();
    // Transfer 13 keeps the bare name "Display P3"; every other transfer appends its curve name in
    // parentheses.
    EXPECT_EQ(p->description, c.transfer == 13 ? std::string("Display P3") : std::string("Display P3 (") + c.name + ")");
    EXPECT_FALSE(p->isSrgb);
    // Luminance Y of a neutral grey is the curve's value (white has Y = 1).
    for (double v : {0.05, 0.2, 0.5, 0.9}) {
      // At four grey levels, Y from lcms must match the formula within 0.003.
      const double grey[3] = {v, v, v};
      EXPECT_NEAR(toXyz(p->icc, grey)[1], c.f(v), 0.003) << c.name << " at " << v;
    }
  }
}

// These code points must return the exact bytes and description of a built-in profile. Both
// transfer 1 and transfer 14 with primaries 9 land on Rec2020.
TEST(Cicp, CodePointsOfBuiltInProfilesGiveThem) {
  const struct {
    Cicp cicp;
    tintwerk::cms::BuiltIn profile;
  } cases[] = {{{1, 13, 0, true}, tintwerk::cms::BuiltIn::Srgb},
               {{12, 13, 0, true}, tintwerk::cms::BuiltIn::DisplayP3},
               {{9, 1, 0, true}, tintwerk::cms::BuiltIn::Rec2020},
               {{9, 14, 0, true}, tintwerk::cms::BuiltIn::Rec2020},
               {{1, 8, 0, true}, tintwerk::cms::BuiltIn::LinearSrgb}};
  for (const auto& c : cases) {
    auto p = profileFromCicp(c.cicp);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->icc, tintwerk::cms::builtInProfile(c.profile)) << c.cicp.primaries << "/" << c.cicp.transfer;
    EXPECT_EQ(p->description, tintwerk::cms::info(c.profile).description);
  }
  // The other combinations carry the same parametric curves, not samples of them.
  auto g = profileFromCicp(Cicp{12, 4, 0, true});
  // The red TRC of the 12/4 profile is read back; lcms parametric type 1 is a pure power curve
  // whose first parameter is the exponent, here 2.2.
  ASSERT_TRUE(g.ok());
  cmsHPROFILE h = cmsOpenProfileFromMem(g->icc.data(), cmsUInt32Number(g->icc.size()));
  ASSERT_NE(h, nullptr);
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigRedTRCTag));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(cmsGetToneCurveParametricType(curve), 1);
  EXPECT_NEAR(cmsGetToneCurveParams(curve)[0], 2.2, 1e-4);
  cmsCloseProfile(h);
}

TEST(Cicp, UnknownCodePointsAndTheSrgbDefault) {
  // Matrix code 6 still yields the sRGB profile, so the matrix takes no part in the sRGB choice.
  auto srgb = profileFromCicp(Cicp{1, 13, 6, true});
  ASSERT_TRUE(srgb.ok());
  EXPECT_TRUE(srgb->isSrgb);
  // Primaries 8 and transfer 16 are refused; the tests fix only a prefix of the first text and a
  // substring of the second.
  auto film = profileFromCicp(Cicp{8, 13, 0, true});
  ASSERT_FALSE(film.ok());
  EXPECT_EQ(film.error().rfind("the HDR colour primaries (H.273 code 8", 0), 0u) << film.error();
  auto pq = profileFromCicp(Cicp{9, 16, 9, true});
  ASSERT_FALSE(pq.ok());
  EXPECT_NE(pq.error().find("H.273 code 16"), std::string::npos);
  // Same code points, same bytes: documents opened twice compare equal.
  EXPECT_EQ(profileFromCicp(Cicp{9, 8, 0, true})->icc, profileFromCicp(Cicp{9, 8, 0, true})->icc);
}
