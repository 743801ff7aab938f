/*
 * Tests the blend-mode catalogue: the numeric ids, the stored, display and lower-camel names, and
 * the lookups between them. Name lookup accepts only the stored name or its lower-camel form, so
 * display names and other casings are refused. Later tests walk every id from 0 to kBlendModeCount
 * and check the fill-sensitive set, its bit mask, the neutral colours and the non-separable set. A
 * final test checks which modes layerModeError rejects.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tintwerk/color/blend_mode.hpp"

using namespace tintwerk::color;

TEST(BlendMode, IdsAndNamesInOrder) {
  struct Row {
    int id;
    const char* stored;
    const char* display;
  };
  // Each row's id equals its index, so the table also fixes the enum order; adding a mode means
  // appending a row and raising kBlendModeCount.
  const Row rows[] = {
      {0, "PassThrough", "Pass Through"},
      {1, "Normal", "Normal"},
      {2, "Dissolve", "Dissolve"},
      {3, "Darken", "Darken"},
      {4, "Multiply", "Multiply"},
      {5, "ColorBurn", "Color Burn"},
      {6, "LinearBurn", "Linear Burn"},
      {7, "DarkerColor", "Darker Color"},
      {8, "Lighten", "Lighten"},
      {9, "Screen", "Screen"},
      {10, "ColorDodge", "Color Dodge"},
      {11, "LinearDodge", "Linear Dodge (Add)"},
      {12, "LighterColor", "Lighter Color"},
      {13, "Overlay", "Overlay"},
      {14, "SoftLight", "Soft Light"},
      {15, "HardLight", "Hard Light"},
      {16, "VividLight", "Vivid Light"},
      {17, "LinearLight", "Linear Light"},
      {18, "PinLight", "Pin Light"},
      {19, "HardMix", "Hard Mix"},
      {20, "Difference", "Difference"},
      {21, "Exclusion", "Exclusion"},
      {22, "Subtract", "Subtract"},
      {23, "Divide", "Divide"},
      {24, "Hue", "Hue"},
      {25, "Saturation", "Saturation"},
      {26, "Color", "Color"},
      {27, "Luminosity", "Luminosity"},
      {28, "Reflect", "Reflect"},
      {29, "Glow", "Glow"},
      {30, "Negation", "Negation"},
      {31, "Xor", "XOR"},
      {32, "PaintNetColorBurn", "Color Burn (Paint.NET)"},
      {33, "PaintNetColorDodge", "Color Dodge (Paint.NET)"},
  };
  // ASSERT stops the test when the table and the mode count disagree, before any row is checked.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kBlendModeCount));
  for (const Row& r : rows) {
    const auto m = blendModeFromId(r.id);
    ASSERT_TRUE(m.has_value()) << r.id;
    EXPECT_EQ(blendModeId(*m), r.id);
    EXPECT_EQ(blendModeName(*m), r.stored);
    EXPECT_EQ(blendModeDisplayName(*m), r.display);
    // Lookup by stored name and by lower-camel name.
    EXPECT_EQ(blendModeFromName(r.stored), m) << r.stored;
    std::string camel = r.stored;
    // Lower-camel is the stored name with its first letter lowered, for example "LinearDodge"
    // becomes "linearDodge"; this arithmetic assumes every stored name starts with an ASCII
    // capital.
    camel[0] = static_cast<char>(camel[0] - 'A' + 'a');
    EXPECT_EQ(blendModeCamelName(*m), camel);
    EXPECT_EQ(blendModeFromName(camel), m) << camel;
  }
  // Ids -1 and 34 sit just outside the valid range 0..33.
  EXPECT_FALSE(blendModeFromId(-1));
  EXPECT_FALSE(blendModeFromId(34));
}

TEST(BlendMode, LookupExamplesAndRefusals) {
  EXPECT_EQ(blendModeFromName("Multiply"), BlendMode::Multiply);
  EXPECT_EQ(blendModeFromName("multiply"), BlendMode::Multiply);
  EXPECT_EQ(blendModeFromName("linearDodge"), BlendMode::LinearDodge);
  EXPECT_EQ(blendModeFromName("xor"), BlendMode::Xor);
  // Only the first letter may change case: "xor" is accepted as the camel form of "Xor", but
  // "XOR", which is only the display name, is refused.
  EXPECT_FALSE(blendModeFromName("MULTIPLY"));
  EXPECT_FALSE(blendModeFromName("Linear Dodge (Add)"));  // display names are not keys
  EXPECT_FALSE(blendModeFromName(""));
  EXPECT_FALSE(blendModeFromName("XOR"));
}

TEST(BlendMode, FillSensitiveSet) {
  const std::set<BlendMode> expected = {
      BlendMode::ColorBurn,  BlendMode::LinearBurn,  BlendMode::ColorDodge, BlendMode::LinearDodge,
      BlendMode::VividLight, BlendMode::LinearLight, BlendMode::HardMix,    BlendMode::Difference};
  std::uint64_t mask = 0;
  for (int id = 0; id < kBlendModeCount; ++id) {
    // Dereferencing without a check relies on every id below kBlendModeCount being valid, as the
    // first test shows.
    const BlendMode m = *blendModeFromId(id);
    EXPECT_EQ(isFillSensitive(m), expected.count(m) == 1) << blendModeName(m);
    if (isFillSensitive(m)) mask |= std::uint64_t{1} << id;
  }
  // Bits 5, 6, 10, 11, 16, 17, 19 and 20 give 0x60 + 0xC00 + 0x30000 + 0x180000 = 0x1B0C60.
  EXPECT_EQ(mask, 0x1B0C60u);
  EXPECT_EQ(kFillSensitiveMask, 0x1B0C60u);
}

TEST(BlendMode, NeutralColours) {
  EXPECT_EQ(fillNeutral(BlendMode::ColorBurn), 1.0f);
  EXPECT_EQ(fillNeutral(BlendMode::LinearBurn), 1.0f);
  EXPECT_EQ(fillNeutral(BlendMode::VividLight), 0.5f);
  EXPECT_EQ(fillNeutral(BlendMode::LinearLight), 0.5f);
  EXPECT_EQ(fillNeutral(BlendMode::ColorDodge), 0.0f);
  EXPECT_EQ(fillNeutral(BlendMode::LinearDodge), 0.0f);
  EXPECT_EQ(fillNeutral(BlendMode::Difference), 0.0f);
  // HardMix is fill-sensitive but has no neutral colour, so fillNeutral gives an empty result for
  // it, as for modes outside the set.
  EXPECT_FALSE(fillNeutral(BlendMode::HardMix));
  EXPECT_FALSE(fillNeutral(BlendMode::Normal));
  EXPECT_FALSE(fillNeutral(BlendMode::Multiply));
}

TEST(BlendMode, NonSeparableSet) {
  const std::set<BlendMode> expected = {BlendMode::DarkerColor, BlendMode::LighterColor,
                                        BlendMode::Hue,         BlendMode::Saturation,
                                        BlendMode::Color,       BlendMode::Luminosity};
  for (int id = 0; id < kBlendModeCount; ++id) {
    const BlendMode m = *blendModeFromId(id);
    EXPECT_EQ(isNonSeparable(m), expected.count(m) == 1) << blendModeName(m);
  }
}

TEST(BlendMode, PassThroughIsForGroups) {
  // layerModeError gives a message only for PassThrough with the flag false; with the flag true,
  // or for any other mode, it gives no error.
  EXPECT_EQ(layerModeError(BlendMode::PassThrough, false), "Pass Through is for groups");
  EXPECT_FALSE(layerModeError(BlendMode::PassThrough, true));
  EXPECT_FALSE(layerModeError(BlendMode::Multiply, false));
  EXPECT_FALSE(layerModeError(BlendMode::Normal, true));
}
