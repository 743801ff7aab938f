/*
 * Tests the layer-effects model: names and keys for each effect kind, default records from
 * EffectItem::make, clamping by sanitize, scaling by scaleEffects, the drawn() switch, the stored
 * and plain JSON forms, and the contour presets. Each test builds effect items directly and checks
 * exact float values, so any change to a default or limit shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tintwerk/doc/effects.hpp"

using namespace tintwerk::doc;
using tintwerk::color::BlendMode;

namespace {

// For each kind, the name and the key both map back to the kind.
TEST(Effects, KindNamesRoundTrip) {
  for (int i = 0; i < kEffectKindCount; ++i) {
    const auto k = static_cast<EffectKind>(i);
    EXPECT_EQ(effectKindFromName(effectKindName(k)), k);
    EXPECT_EQ(effectKindFromKey(effectKindKey(k)), k);
    // Every kind starts with a record of its own type.
    EXPECT_EQ(EffectItem::make(k).fx.index(), recordIndexFor(k));
  }
  // The display spelling is not accepted as a key.
  EXPECT_FALSE(effectKindFromKey("DropShadow"));
  // Lower camel case names parse for bevel styles and stroke positions.
  EXPECT_EQ(bevelStyleFromName("pillowEmboss"), BevelStyle::PillowEmboss);
  EXPECT_EQ(strokePositionFromName("inside"), StrokePosition::Inside);
}

// Values as they come from make: drop shadows knock out and inner shadows do not, and bevel
// highlights screen while its shadows multiply.
TEST(Effects, DefaultsOfTheKinds) {
  const auto drop = std::get<Shadow>(EffectItem::make(EffectKind::DropShadow).fx);
  EXPECT_EQ(drop.common.opacity, 0.75f);
  EXPECT_EQ(drop.angle, 120.f);
  EXPECT_EQ(drop.distance, 5.f);
  EXPECT_TRUE(drop.knocks_out);
  EXPECT_FALSE(std::get<Shadow>(EffectItem::make(EffectKind::InnerShadow).fx).knocks_out);
  const auto satin = std::get<Satin>(EffectItem::make(EffectKind::Satin).fx);
  EXPECT_EQ(satin.common.opacity, 0.5f);
  EXPECT_EQ(satin.angle, 19.f);
  EXPECT_EQ(satin.distance, 11.f);
  EXPECT_EQ(satin.size, 14.f);
  const auto bevel = std::get<Bevel>(EffectItem::make(EffectKind::BevelEmboss).fx);
  EXPECT_EQ(bevel.highlight.blend, BlendMode::Screen);
  EXPECT_EQ(bevel.shadow.blend, BlendMode::Multiply);
  EXPECT_EQ(bevel.highlight.opacity, 0.75f);
  EXPECT_EQ(bevel.altitude, 30.f);
  EXPECT_EQ(bevel.depth, 1.f);
  EXPECT_EQ(bevel.size, 5.f);
  EXPECT_EQ(bevel.soften, 0.f);
}

TEST(Effects, SanitizeBoundsEveryField) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    float distance;  // expected
  };
  // Non-finite distances fall back to the default 5, negatives to 0, huge values to 30000, and
  // in-range values stay.
  for (const Case& c : {Case{nan, 5.f}, Case{inf, 5.f}, Case{-inf, 5.f}, Case{-3, 0}, Case{1e30f, 30000}, Case{40, 40}}) {
    EffectItem it = EffectItem::make(EffectKind::DropShadow);
    std::get<Shadow>(it.fx).distance = c.in;
    sanitize(it);
    EXPECT_EQ(std::get<Shadow>(it.fx).distance, c.distance) << c.in;
  }
  EffectItem bevel = EffectItem::make(EffectKind::BevelEmboss);
  auto& b = std::get<Bevel>(bevel.fx);
  b.depth = 1e9f;
  b.size = -1;
  b.soften = nan;
  // An angle of 270 comes back as -90, one whole turn lower.
  b.angle = 270;
  // Altitude clamps to 90, highlight opacity to 1, depth to kMaxDepth, and a NaN soften to 0.
  b.altitude = 100;
  b.highlight.opacity = 2;
  sanitize(bevel);
  EXPECT_EQ(b.depth, fxlimits::kMaxDepth);
  EXPECT_EQ(b.size, 0.f);
  EXPECT_EQ(b.soften, 0.f);
  EXPECT_EQ(b.angle, -90.f);
  EXPECT_EQ(b.altitude, 90.f);
  EXPECT_EQ(b.highlight.opacity, 1.f);
  // A record of the wrong type for its kind is replaced by the kind's defaults.
  EffectItem wrong;
  wrong.kind = EffectKind::Satin;
  wrong.fx = Shadow{};
  sanitize(wrong);
  EXPECT_EQ(wrong, EffectItem::make(EffectKind::Satin));
}

// Scaling by 2 doubles the drop shadow's distance and size from 5 to 10 and the stroke size to 6.
// Scaling by 1e6 pins sizes at their limits, and a NaN factor changes nothing.
TEST(Effects, ScaleEffectsStaysWithinLimits) {
  Effects e;
  e.items.push_back(EffectItem::make(EffectKind::DropShadow));
  e.items.push_back(EffectItem::make(EffectKind::Stroke));
  scaleEffects(e, 2);
  EXPECT_EQ(std::get<Shadow>(e.items[0].fx).distance, 10.f);
  EXPECT_EQ(std::get<Shadow>(e.items[0].fx).size, 10.f);
  EXPECT_EQ(std::get<StrokeFx>(e.items[1].fx).size, 6.f);
  scaleEffects(e, 1e6);
  EXPECT_EQ(std::get<Shadow>(e.items[0].fx).size, fxlimits::kMaxSize);
  EXPECT_EQ(std::get<StrokeFx>(e.items[1].fx).size, fxlimits::kMaxStroke);
  scaleEffects(e, std::nan(""));  // ignored
  EXPECT_EQ(std::get<Shadow>(e.items[0].fx).size, fxlimits::kMaxSize);
}

// drawn() needs the master switch on and at least one enabled item; disabling the only item turns
// it off.
TEST(Effects, DrawnNeedsTheMasterSwitchAndAnEnabledItem) {
  Effects e;
  EXPECT_FALSE(e.drawn());
  e.items.push_back(EffectItem::make(EffectKind::ColorOverlay));
  EXPECT_TRUE(e.drawn());
  e.items[0].setEnabled(false);
  EXPECT_FALSE(e.drawn());
  e.items.push_back(EffectItem::make(EffectKind::BevelEmboss));
  EXPECT_TRUE(e.drawn());
  e.enabled = false;
  EXPECT_FALSE(e.drawn());
}

// The stored form is an object keyed by the effect key whose fields keep a fixed order. Without a
// texture, "texture" is null, and both the stored and the plain JSON forms read back equal to the
// item.
TEST(Effects, StoredFormKeepsFieldOrderAndValues) {
  EffectItem it = EffectItem::make(EffectKind::BevelEmboss);
  auto& b = std::get<Bevel>(it.fx);
  b.contour = BevelContour{*contourPreset("Cone"), 0.5f, true};
  const OrderedJson j = effectItemToStored(it);
  ASSERT_TRUE(j.contains("BevelEmboss"));
  std::vector<std::string> keys;
  // Iterates the ordered object so keys come out in their stored order.
  for (auto i = j["BevelEmboss"].begin(); i != j["BevelEmboss"].end(); ++i) keys.push_back(i.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "style", "technique", "depth", "up", "size", "soften", "angle",
                                            "altitude", "use_global_light", "gloss_contour", "gloss_anti_alias",
                                            "highlight", "highlight_color", "shadow", "shadow_color", "contour",
                                            "texture"}));
  EXPECT_TRUE(j["BevelEmboss"]["texture"].is_null());
  auto back = effectItemFromStored(j);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, it);
  // The plain form reads back the same way.
  auto plain = effectItemFromJson(effectItemToJson(it));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, it);
}

// Preset lookup ignores case ("gaussian") and returns nothing for unknown names. Every preset has
// at least two stops, ordered by x.
TEST(Effects, ContourPresetsAreSortedAndNamed) {
  EXPECT_TRUE(contourPreset("Linear")->isLinear());
  EXPECT_FALSE(contourPreset("Cone")->isLinear());
  EXPECT_TRUE(contourPreset("gaussian"));
  EXPECT_FALSE(contourPreset("Sparkle"));
  for (const auto& c : contourPresets()) {
    ASSERT_GE(c.stops.size(), 2u) << c.name;
    for (std::size_t i = 1; i < c.stops.size(); ++i) EXPECT_LE(c.stops[i - 1].x, c.stops[i].x) << c.name;
  }
}

}  // namespace
