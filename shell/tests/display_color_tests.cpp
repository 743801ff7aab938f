// Screen colours: the document's profile, Proof Colors (press, plates, another RGB device,
// colour-blind vision) and the gamut warning.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "../src/display_color.hpp"
#include "tintwerk/cms/profiles.hpp"

using namespace tintwerk;
using shell::DisplayColor;
using shell::DisplayPrefs;

namespace {

engine::OpenDocument openDoc(raster::ColorMode mode, std::optional<cms::BuiltIn> profile) {
  engine::OpenDocument od;
  doc::Document d;
  d.size = {4, 4};
  d.mode = mode;
  if (profile) d.icc_profile = cms::builtInProfile(*profile);
  od.current = std::make_shared<const doc::Document>(std::move(d));
  return od;
}

std::array<float, 4> shown(const DisplayColor& c, std::array<float, 4> px) {
  c.apply(px.data(), 1);
  return px;
}

}  // namespace

TEST(DisplayColors, TheDocumentProfileIsShownOnAnSrgbScreen) {
  DisplayColor c;
  // Untagged and sRGB documents are shown as they are.
  for (std::optional<cms::BuiltIn> p : {std::optional<cms::BuiltIn>(), std::optional(cms::BuiltIn::Srgb)}) {
    engine::OpenDocument od = openDoc(raster::ColorMode::Rgb, p);
    c.update(od, {});
    EXPECT_TRUE(c.identity());
  }
  // sRGB red written in Display P3 numbers shows as sRGB red.
  engine::OpenDocument p3 = openDoc(raster::ColorMode::Rgb, cms::BuiltIn::DisplayP3);
  EXPECT_TRUE(c.update(p3, {}));
  EXPECT_FALSE(c.update(p3, {}));  // nothing changed
  const auto red = shown(c, {0.9175f, 0.2003f, 0.1387f, 0.5f});
  EXPECT_NEAR(red[0], 1.f, 0.01f);
  EXPECT_NEAR(red[1], 0.f, 0.01f);
  EXPECT_NEAR(red[2], 0.f, 0.01f);
  EXPECT_EQ(red[3], 0.5f);
  // A grey document on a gamma 1.732 curve: 0.5 is linear 0.301, sRGB 0.587.
  engine::OpenDocument grey = openDoc(raster::ColorMode::Grayscale, cms::BuiltIn::DotGain20);
  c.update(grey, {});
  const auto g = shown(c, {0.5f, 0.5f, 0.5f, 1.f});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[std::size_t(i)], 0.587f, 0.01f);
}

TEST(DisplayColors, ProofColorsShowThePress) {
  DisplayColor c;
  engine::OpenDocument od = openDoc(raster::ColorMode::Rgb, std::nullopt);
  od.proofColors = true;
  EXPECT_TRUE(c.update(od, {}));
  // Saturated sRGB blue is beyond the press: duller on proof; a grey stays grey.
  const auto blue = shown(c, {0, 0, 1, 1});
  EXPECT_GT(blue[0] + blue[1], 0.15f);
  const auto grey = shown(c, {0.5f, 0.5f, 0.5f, 1});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey[std::size_t(i)], 0.5f, 0.03f);
  // The cyan plate alone: white paper stays white, a grey shows only its cyan.
  od.proof.plate = "cyan";
  EXPECT_TRUE(c.update(od, {}));
  const auto white = shown(c, {1, 1, 1, 1});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[std::size_t(i)], 1.f, 0.01f);
  const auto plate = shown(c, {0.5f, 0.5f, 0.5f, 1});
  EXPECT_LT(plate[0], plate[1] - 0.1f);
  EXPECT_LT(plate[0], plate[2] - 0.1f);
  // The black plate of the same grey is neutral.
  od.proof.plate = "black";
  c.update(od, {});
  const auto k = shown(c, {0.5f, 0.5f, 0.5f, 1});
  EXPECT_NEAR(k[0], k[1], 0.03f);
  EXPECT_NEAR(k[1], k[2], 0.03f);
}

TEST(DisplayColors, OtherDevicesAndVision) {
  DisplayColor c;
  engine::OpenDocument od = openDoc(raster::ColorMode::Rgb, std::nullopt);
  od.proofColors = true;
  // The document's numbers on a gamma 1.8 display: a mid grey shows lighter.
  od.proof.profile = "legacy-mac-rgb";
  od.proof.preserveNumbers = true;
  c.update(od, {});
  EXPECT_GT(shown(c, {0.5f, 0.5f, 0.5f, 1})[1], 0.54f);
  // Protanopia: red and green become hard to tell apart.
  od.proof = engine::ProofSetup{};
  od.proof.profile = "none";
  od.proof.simulation = "protanopia";
  c.update(od, {});
  const auto red = shown(c, {0.8f, 0.1f, 0.1f, 1}), green = shown(c, {0.45f, 0.55f, 0.1f, 1});
  EXPECT_LT(std::fabs(red[0] - red[1]), 0.15f);
  EXPECT_LT(std::fabs(green[0] - green[1]), 0.15f);
}

TEST(DisplayColors, GamutWarningMarksWhatThePressCannotPrint) {
  DisplayColor c;
  engine::OpenDocument od = openDoc(raster::ColorMode::Rgb, std::nullopt);
  od.gamutWarning = true;
  DisplayPrefs p;
  p.warning[0] = 1, p.warning[1] = 0, p.warning[2] = 1;
  p.opacity = 1;
  EXPECT_TRUE(c.update(od, p));
  const auto blue = shown(c, {0, 0, 1, 1});
  EXPECT_EQ(blue, (std::array<float, 4>{1, 0, 1, 1}));
  const auto skin = shown(c, {0.8f, 0.6f, 0.5f, 1});
  EXPECT_NEAR(skin[1], 0.6f, 1e-6);
  // Half opacity mixes the warning in; a new colour redraws.
  p.opacity = 0.5f;
  EXPECT_TRUE(c.update(od, p));
  EXPECT_NEAR(shown(c, {0, 0, 1, 1})[0], 0.5f, 1e-6);
}
