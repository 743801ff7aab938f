// Transforms between profiles: intents, compensation, precision, the absolute intent's check.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tintwerk/cms/profile.hpp"

using namespace tintwerk::cms;

TEST(Intents, KeysAndLabels) {
  const struct {
    Intent i;
    const char *key, *label;
  } cases[] = {{Intent::Perceptual, "perceptual", "Perceptual"},
               {Intent::Relative, "relative", "Relative Colorimetric"},
               {Intent::Saturation, "saturation", "Saturation"},
               {Intent::Absolute, "absolute", "Absolute Colorimetric"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(intentKey(c.i), c.key);
    EXPECT_STREQ(intentLabel(c.i), c.label);
    EXPECT_EQ(intentFromKey(c.key), c.i);
  }
  EXPECT_FALSE(intentFromKey("Perceptual").has_value());
}

TEST(Transforms, SrgbThroughDisplayP3AndBack) {
  const Profile srgb = Profile::builtIn(BuiltIn::Srgb), p3 = Profile::builtIn(BuiltIn::DisplayP3);
  std::vector<float> px;
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; j += 5) px.insert(px.end(), {i / 10.f, j / 10.f, 1 - i / 10.f});
  const std::size_t n = px.size() / 3;
  for (Precision prec : {Precision::Fast, Precision::Float}) {
    auto there = Transform::create(srgb, p3, {Intent::Relative, false, prec});
    auto back = Transform::create(p3, srgb, {Intent::Relative, false, prec});
    ASSERT_TRUE(there.ok() && back.ok());
    // sRGB's blue lies a hair outside P3 (-0.0003 green): the 16-bit path clips it.
    std::vector<float> mid(px.size()), out(px.size());
    there->apply(px.data(), mid.data(), n);
    back->apply(mid.data(), out.data(), n);
    for (std::size_t k = 0; k < px.size(); ++k) EXPECT_NEAR(out[k], px[k], prec == Precision::Float ? 1e-4 : 4e-4) << k;
    // P3 is wider: sRGB red is less saturated there.
    EXPECT_LT(mid[3 * 30], 1.0f);
  }
  // sRGB red in P3 (published: 0.9175, 0.2003, 0.1387).
  auto t = Transform::create(srgb, p3, {Intent::Relative, false, Precision::Float}).value();
  const float red[3] = {1, 0, 0};
  float o[3];
  t.apply(red, o, 1);
  EXPECT_NEAR(o[0], 0.9175f, 2e-3);
  EXPECT_NEAR(o[1], 0.2003f, 2e-3);
  EXPECT_NEAR(o[2], 0.1387f, 2e-3);
}

TEST(Transforms, LabAndGreyOnNormalisedSamples) {
  const Profile srgb = Profile::builtIn(BuiltIn::Srgb), lab = Profile::builtIn(BuiltIn::LabD50),
                grey = Profile::builtIn(BuiltIn::GrayGamma22);
  auto toLab = Transform::create(srgb, lab, {Intent::Relative, false, Precision::Float}).value();
  const float white[3] = {1, 1, 1}, mid[3] = {0.5f, 0.5f, 0.5f};
  float o[3];
  toLab.apply(white, o, 1);
  EXPECT_NEAR(o[0], 1.f, 1e-3);
  EXPECT_NEAR(o[1], 128.f / 255, 1e-3);
  EXPECT_NEAR(o[2], 128.f / 255, 1e-3);
  toLab.apply(mid, o, 1);
  EXPECT_NEAR(o[0] * 100, 53.39f, 0.05);  // L* of sRGB 0.5 grey
  // sRGB grey to a gamma 2.2 grey: same luminance, encoded with 2.2.
  auto toGrey = Transform::create(srgb, grey, {Intent::Relative, false, Precision::Float}).value();
  float g;
  toGrey.apply(mid, &g, 1);
  EXPECT_NEAR(g, std::pow(std::pow((0.5 + 0.055) / 1.055, 2.4), 1 / 2.2), 1e-3);
  // Strided in place: the fourth sample of each pixel is left alone.
  std::vector<float> rgba = {1, 1, 1, 0.25f, 0.5f, 0.5f, 0.5f, 0.75f};
  toLab.apply(rgba.data(), 4, rgba.data(), 4, 2);
  EXPECT_NEAR(rgba[0], 1.f, 1e-3);
  EXPECT_EQ(rgba[3], 0.25f);
  EXPECT_EQ(rgba[7], 0.75f);
}

TEST(Transforms, IntentsAndCompensationDiffer) {
  const Profile srgb = Profile::builtIn(BuiltIn::Srgb), cmyk = Profile::builtIn(BuiltIn::CoatedCmyk);
  auto inkOf = [&](Intent i, bool bpc, const float rgb[3]) {
    std::array<float, 4> ink{};
    Transform::create(srgb, cmyk, {i, bpc}).value().apply(rgb, ink.data(), 1);
    return ink;
  };
  const float saturated[3] = {0, 0.9f, 0.2f}, dark[3] = {0.02f, 0.02f, 0.02f}, darker[3] = {0.06f, 0.06f, 0.06f};
  const auto per = inkOf(Intent::Perceptual, false, saturated), rel = inkOf(Intent::Relative, false, saturated);
  double d = 0;
  for (int c = 0; c < 4; ++c) d += std::fabs(per[std::size_t(c)] - rel[std::size_t(c)]);
  EXPECT_GT(d, 0.01);
  // Without compensation shadows darker than the press's black all clip to it; with it they
  // are scaled into its range and stay apart.
  auto sum = [](const std::array<float, 4>& k) { return k[0] + k[1] + k[2] + k[3]; };
  EXPECT_NEAR(sum(inkOf(Intent::Relative, false, dark)), sum(inkOf(Intent::Relative, false, darker)), 0.02);
  EXPECT_GT(sum(inkOf(Intent::Relative, true, dark)), sum(inkOf(Intent::Relative, true, darker)) + 0.05);
  // Absolute: paper white shows its own tint in sRGB (b* −2 is bluish).
  auto back = Transform::create(cmyk, srgb, {Intent::Absolute, false, Precision::Float}).value();
  const float paper[4] = {0, 0, 0, 0};
  float o[3];
  back.apply(paper, o, 1);
  EXPECT_LT(o[0], o[2]);
  EXPECT_LT(o[1], 0.99f);
}

TEST(Transforms, AbsoluteNeedsPositiveMediaWhitePoints) {
  // A profile whose media white point has a zero component.
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  const cmsCIEXYZ bad{0.9642, 0, 0.8249};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &bad);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  auto p = Profile::fromBytes(bytes);
  ASSERT_TRUE(p.ok());
  auto t = Transform::create(*p, Profile::builtIn(BuiltIn::Srgb), {Intent::Absolute, false});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(),
            "absolute colorimetric needs a positive media white point (source 0.9642 0 0.8249, destination 0.9642 1 "
            "0.8249)");
  // The other intents do not need it.
  EXPECT_TRUE(Transform::create(*p, Profile::builtIn(BuiltIn::Srgb), {Intent::Relative, false}).ok());
}

TEST(Transforms, ProofChainShowsThePressGamut) {
  const Profile srgb = Profile::builtIn(BuiltIn::Srgb), cmyk = Profile::builtIn(BuiltIn::CoatedCmyk);
  auto proof = Transform::createProof(srgb, cmyk, srgb, {Intent::Relative, true}, {Intent::Relative, true});
  ASSERT_TRUE(proof.ok()) << proof.error();
  // A saturated sRGB blue is outside the press gamut: the proof shows it duller.
  const float blue[3] = {0, 0, 1}, grey[3] = {0.5f, 0.5f, 0.5f};
  float o[3];
  proof->apply(blue, o, 1);
  EXPECT_GT(o[0] + o[1], 0.15f);
  proof->apply(grey, o, 1);
  for (float v : o) EXPECT_NEAR(v, 0.5f, 0.02f);
}

// Damaged profiles (bytes flipped, cut short, sizes lied about) are refused or read; nothing
// crashes, and whatever reads converts pixels. Runs the fuzz target's body on them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(HostileProfiles, DamagedBytesAreReadOrRefused) {
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (BuiltIn b : {BuiltIn::Srgb, BuiltIn::SGray, BuiltIn::LabD50, BuiltIn::CoatedCmyk}) {
    const std::vector<std::uint8_t>& good = builtInProfile(b);
    for (int round = 0; round < (b == BuiltIn::CoatedCmyk ? 12 : 60); ++round) {
      std::vector<std::uint8_t> bad = good;
      const int flips = 1 + int(next() % 8);
      for (int f = 0; f < flips; ++f) {
        // Mostly the header and tag table, where sizes and offsets live.
        const std::size_t span = next() % 4 == 0 ? bad.size() : std::min<std::size_t>(bad.size(), 400);
        bad[next() % span] = std::uint8_t(next());
      }
      if (round % 5 == 0) bad.resize(next() % bad.size());
      EXPECT_EQ(LLVMFuzzerTestOneInput(bad.data(), bad.size()), 0);
    }
  }
}
