// Adjustment panels and dialogs: the command parameters they build, drags as one history state,
// and the dialogs' preview that leaves no history behind.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/adjustments.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;
namespace adj = tintwerk::compose::adjust;

namespace {

// JSON equality with numbers compared to a tolerance.
::testing::AssertionResult near(const Json& a, const Json& b, double tol = 1e-3) {
  // Numbers are checked before the type comparison because an integer and a floating value can
  // report different JSON types. With this order, 51 and 51.0004 still match within the tolerance.
  if (a.is_number() && b.is_number()) {
    if (std::fabs(a.get<double>() - b.get<double>()) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " != " << b;
  }
  if (a.type() != b.type()) return ::testing::AssertionFailure() << a << " vs " << b;
  // Arrays must have equal length and match element by element; the first element that differs is
  // returned as the failure.
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a << " vs " << b;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto r = near(a[i], b[i], tol); !r) return r;
    return ::testing::AssertionSuccess();
  }
  // With equal sizes and every key of `a` present in `b`, the key sets are equal. A failure names
  // the key where the difference was found.
  if (a.is_object()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a << " vs " << b;
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return ::testing::AssertionFailure() << "missing " << it.key();
      if (auto r = near(*it, b[it.key()], tol); !r) return r << " at " << it.key();
    }
    return ::testing::AssertionSuccess();
  }
  // Strings, booleans and null must be exactly equal.
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " != " << b;
}

// Unwraps the default record of a kind as the variant alternative T. std::get throws
// std::bad_variant_access if the key names another kind.
template <class T>
T def(const char* key) {
  return std::get<T>(*adj::defaultFor(key));
}

// One record per kind with every editable field away from its default.
std::vector<adj::Adjustment> changedRecords() {
  std::vector<adj::Adjustment> out;
  out.push_back(adj::BrightnessContrast{40, -30, false});
  {
    // Starting from the defaults leaves the untouched channels at their identity values.
    auto l = def<adj::Levels>("levels");
    // Field order is in-black, in-white, gamma, out-black, out-white. On the 0..255 command scale
    // this becomes 51, 204, 1.5, 25.5 and 229.5, as checked in UserScales.
    l.master = {0.2f, 0.8f, 1.5f, 0.1f, 0.9f};
    l.per_channel[0] = {0.1f, 1.f, 0.7f, 0.f, 1.f};
    // Channel 2 is blue; 0.5 is sent as 127.5.
    l.per_channel[2].out_white = 0.5f;
    out.push_back(l);
  }
  {
    adj::Curves c;
    c.master = {{0.f, 0.1f}, {0.5f, 0.7f}, {1.f, 0.9f}};
    // The middle, empty list is the green curve, which is sent as an empty point array.
    c.per_channel = {{{0.f, 0.f}, {1.f, 0.5f}}, {}, {{0.2f, 0.f}, {1.f, 1.f}}};
    c.pencil = true;
    out.push_back(c);
  }
  out.push_back(adj::Exposure{1.5f, -0.1f, 2.f});
  out.push_back(adj::Vibrance{30, -20});
  {
    auto h = def<adj::HueSaturation>("hueSaturation");
    h.hue = 200;
    h.saturation = 25;
    h.lightness = -10;
    h.colorize = true;
    h.ranges[2].hue = 30;
    h.ranges[2].saturation = -50;
    h.ranges[2].bounds = {75, 105, 135, 165};
    out.push_back(h);
  }
  out.push_back(adj::ColorBalance{{10, 0, -5}, {0, 20, 0}, {-30, 0, 40}, false});
  out.push_back(adj::BlackWhite{{10, 20, 30, 40, 50, 60}, adj::Rgb3{0.8f, 0.6f, 0.4f}});
  // The colour is sent as [0,109,255] and the density as 60 percent.
  out.push_back(adj::PhotoFilter{{0.f, 109 / 255.f, 1.f}, 0.6f, false});
  {
    adj::ChannelMixer m;
    // Row 0 is the red output; its weights are sent as percentages, [50,30,20,10].
    m.matrix[0] = {0.5f, 0.3f, 0.2f, 0.1f};
    m.matrix[2] = {0.f, -0.5f, 1.5f, 0.f};
    m.monochrome = true;
    out.push_back(m);
  }
  {
    adj::ColorLookup c;
    c.tetrahedral = true;
    c.dither = true;
    out.push_back(c);
  }
  out.push_back(adj::Invert{});
  out.push_back(adj::Posterize{7});
  out.push_back(adj::Threshold{100 / 255.f});
  {
    adj::GradientMap g;
    g.stops = Json{{"type", "linear"},
                   {"stops", Json::array({{{"location", 0}, {"color", "#102030"}, {"midpoint", 0.5}},
                                          {{"location", 1}, {"color", "#f0e0d0"}, {"midpoint", 0.5}}})}};
    g.reverse = true;
    g.dither = true;
    out.push_back(g);
  }
  {
    adj::SelectiveColor s;
    s.relative = false;
    s.adjustments[0] = {10, -20, 30, -40};
    s.adjustments[7] = {0, 0, 0, 15};
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Every kind: the parameters the panel sends read back into the record it showed.
TEST(AdjustmentParams, EveryKindReadsBackIntoTheSameRecord) {
  const auto records = changedRecords();
  std::set<std::string> kinds;
  for (const adj::Adjustment& a : records) {
    const std::string key = adj::keyOf(a);
    kinds.insert(key);
    const Json p = adjustmentCommandParams(a);
    // Reads the command parameters back into a record of the same kind. The next line compares the
    // re-encoded parameters rather than the records, so float drift within the tolerance is
    // allowed.
    auto back = adj::fromCommandParams(key, p);
    ASSERT_TRUE(back) << key << ": " << back.error();
    EXPECT_TRUE(near(adjustmentCommandParams(*back), p)) << key;
    // Stored fields too, where the command reader keeps them.
    EXPECT_TRUE(near(adj::toContent(*back).params, adj::toContent(a).params)) << key;
  }
  // Every kind with a non-empty menu name must appear in changedRecords. A new menu kind therefore
  // needs a record added there.
  for (const adj::KindInfo& k : adj::kinds()) {
    if (*k.menuName) {
      EXPECT_TRUE(kinds.count(k.key)) << k.key;
    }
  }
}

// The user scales of the commands, checked against the stored values by hand.
TEST(AdjustmentParams, UserScales) {
  const auto records = changedRecords();
  // Returns the parameters of the first record of that kind, or null JSON if there is none.
  auto of = [&](const char* key) {
    for (const auto& a : records)
      if (adj::keyOf(a) == key) return adjustmentCommandParams(a);
    return Json();
  };
  // Each value is the stored 0..1 value times 255, except gamma, which is sent unscaled.
  EXPECT_TRUE(near(of("levels")["gray"], Json{{"inBlack", 51}, {"inWhite", 204}, {"gamma", 1.5}, {"outBlack", 25.5}, {"outWhite", 229.5}}));
  EXPECT_TRUE(near(of("levels")["blue"]["outWhite"], 127.5));
  EXPECT_TRUE(near(of("curves")["points"]["gray"], Json::parse("[[0,25.5],[127.5,178.5],[255,229.5]]")));
  EXPECT_TRUE(near(of("curves")["points"]["green"], Json::array()));
  EXPECT_TRUE(near(of("channelMixer")["red"], Json::parse("[50,30,20,10]")));
  EXPECT_TRUE(near(of("photoFilter")["density"], 60));
  EXPECT_TRUE(near(of("photoFilter")["color"], Json::parse("[0,109,255]")));
  EXPECT_TRUE(near(of("threshold")["level"], 100));
  EXPECT_TRUE(near(of("blackWhite")["tintColor"], Json::parse("[204,153,102]")));
  EXPECT_EQ(of("selectiveColor")["method"], "absolute");
  // Only the changed fields appear, so the default lookup table is not sent.
  EXPECT_EQ(of("colorLookup"), (Json{{"interpolation", "tetrahedral"}, {"dither", true}}));
  EXPECT_EQ(of("invert"), Json::object());
}

// A control sends only the parameters it changed.
TEST(AdjustmentParams, ChangedKeysPerControl) {
  struct Case {
    const char* key;
    std::function<void(adj::Adjustment&)> edit;
    std::set<std::string> expected;
  };
  // Some controls send a companion key alongside their own: turning on colorize also sends hue,
  // and setting a tint also sends tintColor.
  const std::vector<Case> cases{
      {"brightnessContrast", [](adj::Adjustment& a) { std::get<adj::BrightnessContrast>(a).brightness = 20; }, {"brightness"}},
      {"levels", [](adj::Adjustment& a) { std::get<adj::Levels>(a).master.gamma = 2; }, {"gray"}},
      {"levels", [](adj::Adjustment& a) { std::get<adj::Levels>(a).per_channel[1].in_black = 0.1f; }, {"green"}},
      {"curves", [](adj::Adjustment& a) { std::get<adj::Curves>(a).master.insert(std::get<adj::Curves>(a).master.begin() + 1, {0.5f, 0.6f}); }, {"points"}},
      {"curves", [](adj::Adjustment& a) { std::get<adj::Curves>(a).pencil = true; }, {"pencil"}},
      {"hueSaturation", [](adj::Adjustment& a) { std::get<adj::HueSaturation>(a).colorize = true; }, {"colorize", "hue"}},
      {"hueSaturation", [](adj::Adjustment& a) { std::get<adj::HueSaturation>(a).ranges[4].lightness = 10; }, {"range"}},
      {"colorBalance", [](adj::Adjustment& a) { std::get<adj::ColorBalance>(a).highlights[2] = 5; }, {"highlights"}},
      {"blackWhite", [](adj::Adjustment& a) { std::get<adj::BlackWhite>(a).weights[5] = 0; }, {"magentas"}},
      {"blackWhite", [](adj::Adjustment& a) { std::get<adj::BlackWhite>(a).tint = adj::Rgb3{1, 0, 0}; }, {"tint", "tintColor"}},
      {"photoFilter", [](adj::Adjustment& a) { std::get<adj::PhotoFilter>(a).density = 0.5f; }, {"density"}},
      {"channelMixer", [](adj::Adjustment& a) { std::get<adj::ChannelMixer>(a).matrix[1][3] = 0.2f; }, {"green"}},
      {"colorLookup", [](adj::Adjustment& a) { a = *adj::makeBuiltinLook("cool"); }, {"lut"}},
      {"colorLookup", [](adj::Adjustment& a) { std::get<adj::ColorLookup>(a).tetrahedral = true; }, {"interpolation"}},
      {"posterize", [](adj::Adjustment& a) { std::get<adj::Posterize>(a).levels = 9; }, {"levels"}},
      {"threshold", [](adj::Adjustment& a) { std::get<adj::Threshold>(a).level = 100 / 255.f; }, {"level"}},
      // The level is a whole step of 1..255: 0.5 is 127.5, which rounds to the default 128.
      {"threshold", [](adj::Adjustment& a) { std::get<adj::Threshold>(a).level = 0.5f; }, {}},
      {"gradientMap", [](adj::Adjustment& a) { std::get<adj::GradientMap>(a).reverse = true; }, {"reverse"}},
      {"selectiveColor", [](adj::Adjustment& a) { std::get<adj::SelectiveColor>(a).adjustments[8][3] = 50; }, {"blacks"}},
      {"exposure", [](adj::Adjustment& a) { std::get<adj::Exposure>(a).offset = 0.1f; }, {"offset"}},
      {"vibrance", [](adj::Adjustment&) {}, {}},
  };
  for (const Case& c : cases) {
    const adj::Adjustment before = *adj::defaultFor(c.key);
    adj::Adjustment after = before;
    c.edit(after);
    // Only the keys whose command value differs between the two records are produced. An edit that
    // leaves the values equal, such as the vibrance case, gives none.
    const Json p = changedAdjustmentParams(before, after);
    std::set<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.insert(it.key());
    EXPECT_EQ(keys, c.expected) << c.key << " " << p.dump();
    // Applied over the old record, the changed keys give the new one.
    auto back = adj::fromCommandParams(c.key, p, &before);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(near(adjustmentCommandParams(*back), adjustmentCommandParams(after))) << c.key;
    // Gives no value when nothing changed. Otherwise the result carries the layer id and the
    // coalesce key.
    const auto full = setAdjustmentParams(7, before, after, "k");
    EXPECT_EQ(full.has_value(), !c.expected.empty()) << c.key;
    if (full) {
      EXPECT_EQ((*full)["layer"], 7);
      EXPECT_EQ((*full)["coalesce"], "k");
    }
  }
  EXPECT_FALSE(setAdjustmentParams(7, adj::Posterize{4}, adj::Posterize{4}, "").has_value());
  // With an empty coalesce key, the "coalesce" field is left out altogether.
  const auto noKey = setAdjustmentParams(7, adj::Posterize{4}, adj::Posterize{5}, "");
  ASSERT_TRUE(noKey);
  EXPECT_FALSE(noKey->contains("coalesce"));
}

namespace {

class EngineFixture : public ::testing::Test {
 protected:
  // Every test starts from a new 16×8 white document, so red() reads 1.0 before any adjustment is
  // applied.
  void SetUp() override {
    ASSERT_TRUE(engine::invoke(e, "file.new", Json{{"width", 16}, {"height", 8}, {"background", "white"}}));
  }
  engine::OpenDocument& od() { return *e.active(); }
  // Composite red channel at (0, 0).
  float red() {
    // Renders only the single pixel at the origin and returns its red component.
    const compose::CompositeBuffer b = compose::renderRegion(od().doc(), raster::Rect{0, 0, 1, 1});
    return b.rgba[0];
  }
  engine::Engine e;
};

using AdjustmentDragTest = EngineFixture;
using AdjustmentPreviewTest = EngineFixture;

}  // namespace

// A drag sends many updates with one coalesce key: one history state, one undo.
TEST_F(AdjustmentDragTest, DragIsOneHistoryState) {
  auto made = engine::invoke(e, "layer.newAdjustmentLayer.curves", Json::object());
  ASSERT_TRUE(made) << made.error().display();
  const std::uint64_t layer = (*made)["layer"].get<std::uint64_t>();
  // The row count is taken after the adjustment layer exists, so only the drags' rows are counted
  // below.
  const std::size_t rows = od().history.rowCount();
  // Reads the record the layer holds now. Each update is diffed against it, so it sends only what
  // moved since the previous update.
  auto stored = [&]() {
    const doc::Layer* l = doc::findLayer(od().doc(), layer);
    return *adj::fromContent(std::get<doc::AdjustmentContent>(l->content));
  };
  AdjustmentDrag drag;
  // Every update between begin and end uses the same drag key as its coalesce key. The engine
  // folds them into one history row.
  auto dragWhitePoint = [&](std::initializer_list<float> outputs) {
    drag.begin();
    for (float y : outputs) {
      const adj::Adjustment before = stored();
      adj::Adjustment after = before;
      // The last point of the master curve is the white point; changing its output darkens white.
      std::get<adj::Curves>(after).master.back().second = y;
      auto p = setAdjustmentParams(layer, before, after, drag.key());
      ASSERT_TRUE(p);
      ASSERT_TRUE(engine::invoke(e, "layer.setAdjustment", *p));
    }
    drag.end();
  };
  // Five updates within one drag add exactly one history row.
  dragWhitePoint({0.9f, 0.8f, 0.7f, 0.6f, 128 / 255.f});
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  // White through a straight curve ending at 128.
  EXPECT_NEAR(red(), 128 / 255.f, 1.5 / 255);
  const std::string firstKey = drag.key();
  // The second drag adds its own row, so its key must differ from the first drag's.
  dragWhitePoint({0.4f, 64 / 255.f});
  EXPECT_EQ(od().history.rowCount(), rows + 2);
  EXPECT_NEAR(red(), 64 / 255.f, 1.5 / 255);
  // Each undo removes a whole drag: first back to 128/255, then back to plain white.
  ASSERT_TRUE(e.undo(od()));
  EXPECT_NEAR(red(), 128 / 255.f, 1.5 / 255);
  ASSERT_TRUE(e.undo(od()));
  EXPECT_NEAR(red(), 1.f, 1e-4);
  EXPECT_NEAR(std::get<adj::Curves>(stored()).master.back().second, 1.f, 1e-6);
}

// The dialog's preview shows the adjustment on the canvas without a history state, refuses
// other commands meanwhile, and Cancel restores the very same version.
TEST_F(AdjustmentPreviewTest, PreviewCancelAndCommit) {
  const std::size_t rows = od().history.rowCount();
  // The pointer to the document version is kept so that Cancel can be checked to restore the same
  // object, not just equal content.
  const engine::DocumentPtr original = od().current;
  const bool wasModified = od().modified();
  AdjustmentPreview preview;
  ASSERT_TRUE(preview.begin(e, "levels"));
  // Values use the command's 0..255 scale: an out-white of 128 takes white down to 128/255.
  const Json params{{"gray", {{"outWhite", 128}}}};
  ASSERT_TRUE(preview.update(params));
  EXPECT_NEAR(red(), 128 / 255.f, 1.5 / 255);
  EXPECT_EQ(od().history.rowCount(), rows);
  EXPECT_EQ(od().modified(), wasModified);
  // While the preview is open, the engine refuses other commands with the modal-dialog error.
  auto refused = engine::invoke(e, "layer.new.layer", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "command is unavailable while a modal dialog is open");
  ASSERT_TRUE(preview.update(Json{{"gray", {{"outWhite", 64}}}}));
  EXPECT_NEAR(red(), 64 / 255.f, 1.5 / 255);
  preview.cancel();
  EXPECT_FALSE(preview.active());
  EXPECT_EQ(od().current, original);
  EXPECT_EQ(od().history.rowCount(), rows);
  EXPECT_EQ(od().modified(), wasModified);
  EXPECT_NEAR(red(), 1.f, 1e-4);

  ASSERT_TRUE(preview.begin(e, "levels"));
  ASSERT_TRUE(preview.update(params));
  // Commit runs the command with the given parameters and leaves one history row, named after the
  // adjustment.
  auto r = preview.commit(params);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(od().history.rowCount(), rows + 1);
  EXPECT_EQ(od().history.rowNames().back(), "Levels");
  EXPECT_NEAR(red(), 128 / 255.f, 1.5 / 255);
  // Commands run again once the dialog is gone.
  EXPECT_TRUE(engine::invoke(e, "layer.new.layer", Json::object()));
}

// Without a pixel layer the preview does not start, and nothing is left intercepting.
TEST_F(AdjustmentPreviewTest, RefusedWhereTheCommandIs) {
  // This makes the active layer an adjustment layer, so Posterize has no pixel layer to work on.
  // begin still succeeds; the refusal comes with the first update.
  ASSERT_TRUE(engine::invoke(e, "layer.newAdjustmentLayer.invert", Json::object()));
  AdjustmentPreview preview;
  ASSERT_TRUE(preview.begin(e, "posterize"));
  auto st = preview.update(Json{{"levels", 2}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "active layer is not a pixel layer");
  preview.cancel();
  // After cancel the engine's interceptor is empty, so commands are no longer held back.
  EXPECT_FALSE(e.interceptor);
}

// Levels and Curves offer the channels of the document's colour space; a channel edited there
// sends that channel's name, and the command reads it back into the same slot and space.
TEST(AdjustmentChannelsTest, ChannelsFollowTheDocumentSpace) {
  struct Case {
    raster::ColorMode mode;
    std::vector<std::string> labels;
    adj::ChannelSpace space;
  };
  // The composite channel comes first when there is one; Lab has none. Grayscale offers only Gray
  // but keeps the RGB channel space.
  const std::vector<Case> cases{
      {raster::ColorMode::Rgb, {"RGB", "Red", "Green", "Blue"}, adj::ChannelSpace::Rgb},
      {raster::ColorMode::Cmyk, {"CMYK", "Cyan", "Magenta", "Yellow", "Black"}, adj::ChannelSpace::Cmyk},
      {raster::ColorMode::Lab, {"Lightness", "a", "b"}, adj::ChannelSpace::Lab},
      {raster::ColorMode::Grayscale, {"Gray"}, adj::ChannelSpace::Rgb},
  };
  for (const Case& c : cases) {
    for (const char* key : {"levels", "curves"}) {
      const AdjustmentChannels set = adjustmentChannels(c.mode, *adj::defaultFor(key));
      std::vector<std::string> labels;
      for (const auto& ch : set.channels) labels.push_back(ch.label);
      EXPECT_EQ(labels, c.labels) << key;
      EXPECT_EQ(set.space, c.space) << key;
    }
  }
  // Settings made in another space keep that space's channels (an imported CMYK curve).
  adj::Curves cmykCurve;
  cmykCurve.space = adj::ChannelSpace::Cmyk;
  cmykCurve.black = {{0.f, 0.2f}, {1.f, 1.f}};
  // A record with settings in another space keeps that space even in an RGB document.
  EXPECT_EQ(adjustmentChannels(raster::ColorMode::Rgb, cmykCurve).space, adj::ChannelSpace::Cmyk);
}

TEST(AdjustmentChannelsTest, SlotEditsNameTheirChannel) {
  struct Case {
    raster::ColorMode mode;
    int slot;
    const char* channel;
  };
  // Slot -1 is the composite channel, whose parameter name is "gray". Other slots count the
  // document space's channels from 0, for example CMYK slot 3 is "black".
  const std::vector<Case> cases{
      {raster::ColorMode::Rgb, 1, "green"},    {raster::ColorMode::Cmyk, 0, "cyan"},
      {raster::ColorMode::Cmyk, 3, "black"},   {raster::ColorMode::Lab, 0, "lightness"},
      {raster::ColorMode::Lab, 2, "b"},        {raster::ColorMode::Grayscale, -1, "gray"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.channel);
    {
      const adj::Adjustment before = *adj::defaultFor("levels");
      adj::Adjustment after = before;
      const AdjustmentChannels set = adjustmentChannels(c.mode, before);
      // levelsSlot returns a reference into the record's fields for that slot, so writing through
      // it edits `after`. Here 200/255 is sent as 200.
      levelsSlot(std::get<adj::Levels>(after), set, c.slot).out_white = 200 / 255.f;
      const Json p = changedAdjustmentParams(before, after);
      ASSERT_TRUE(p.contains(c.channel)) << what << " " << p.dump();
      EXPECT_NEAR(p[c.channel]["outWhite"].get<double>(), 200, 1e-3) << what;
      auto back = adj::fromCommandParams("levels", p, &before);
      ASSERT_TRUE(back) << back.error();
      const auto& l = std::get<adj::Levels>(*back);
      // The space is checked only for channel slots; an edit to the composite says nothing about a
      // space.
      if (c.slot >= 0) {
        EXPECT_EQ(l.space, set.space) << what;
      }
      adj::Levels copy = l;
      EXPECT_NEAR(levelsSlot(copy, set, c.slot).out_white, 200 / 255.f, 1e-4) << what;
      // Only that channel moved.
      for (const auto& ch : set.channels) {
        if (ch.slot != c.slot) {
          EXPECT_TRUE(levelsSlot(copy, set, ch.slot).isIdentity()) << what << " " << ch.label;
        }
      }
    }
    {
      const adj::Adjustment before = *adj::defaultFor("curves");
      adj::Adjustment after = before;
      const AdjustmentChannels set = adjustmentChannels(c.mode, before);
      // On the 0..255 scale the middle point (0.5, 0.3) is sent as [127.5, 76.5].
      curvesSlot(std::get<adj::Curves>(after), set, c.slot) = {{0.f, 0.f}, {0.5f, 0.3f}, {1.f, 1.f}};
      const Json p = changedAdjustmentParams(before, after);
      ASSERT_TRUE(p.contains("points")) << what;
      ASSERT_TRUE(p["points"].contains(c.channel)) << what << " " << p.dump();
      EXPECT_TRUE(near(p["points"][c.channel], Json::parse("[[0,0],[127.5,76.5],[255,255]]"))) << what;
      auto back = adj::fromCommandParams("curves", p, &before);
      ASSERT_TRUE(back) << back.error();
      adj::Curves copy = std::get<adj::Curves>(*back);
      const adj::CurvePoints pts = curvesSlot(copy, set, c.slot);
      ASSERT_EQ(pts.size(), 3u) << what;
      EXPECT_NEAR(pts[1].second, 0.3f, 1e-4) << what;
    }
  }
}

// The gradient map's stop editor: stops added where the gradient has that colour, moved in
// location order, deleted down to two, written as a definition the command reads back.
TEST(GradientStopEditor, AddMoveDelete) {
  // An empty definition gives the default black-to-white gradient, with two colour stops and two
  // opacity stops.
  compose::Gradient g = gradientMapStops(Json::array());
  ASSERT_EQ(g.colors.size(), 2u);
  ASSERT_EQ(g.opacities.size(), 2u);
  // Black to white: a stop added at a quarter is a quarter grey, in the middle of the list.
  int i = addGradientStop(g, false, 0.25f);
  ASSERT_EQ(i, 1);
  EXPECT_NEAR(g.colors[1].value[0], 0.25f, 1e-3);
  // The white stop moved left of it comes second; locations are clamped to 0..1.
  i = moveGradientStop(g, false, 2, 0.1f);
  EXPECT_EQ(i, 1);
  EXPECT_NEAR(g.colors[1].value[0], 1.f, 1e-6);
  EXPECT_NEAR(g.colors[2].value[0], 0.25f, 1e-3);
  // A location of -2 is clamped to 0, and the stop stays at index 0.
  EXPECT_EQ(moveGradientStop(g, false, 0, -2.f), 0);
  EXPECT_FLOAT_EQ(g.colors[0].location, 0.f);
  // An index outside the list returns -1.
  EXPECT_EQ(moveGradientStop(g, false, 7, 0.5f), -1);
  // An opacity stop halfway, made half transparent.
  i = addGradientStop(g, true, 0.5f);
  ASSERT_EQ(i, 1);
  EXPECT_FLOAT_EQ(g.opacities[1].value[0], 1.f);
  g.opacities[1].value[0] = 0.5f;
  // Stops are written in list order (black, white, grey). The type is taken from the template
  // definition passed in.
  const Json def = gradientMapDefinition(g, Json{{"type", "linear"}, {"stops", Json::array()}});
  EXPECT_EQ(def["type"], "linear");
  ASSERT_EQ(def["stops"].size(), 3u);
  EXPECT_EQ(def["stops"][0]["color"], "#000000");
  EXPECT_EQ(def["stops"][1]["color"], "#ffffff");
  EXPECT_EQ(def["stops"][2]["color"], "#404040");  // 0.25 · 255 = 63.75
  EXPECT_NEAR(def["opacityStops"][1]["opacity"].get<double>(), 0.5, 1e-6);
  // Through the command's reader and back: the same stops.
  adj::GradientMap before;
  adj::GradientMap after;
  after.stops = def;
  // A default gradient map compared with the written definition gives a "stops" key.
  const Json p = changedAdjustmentParams(before, after);
  ASSERT_TRUE(p.contains("stops")) << p.dump();
  const adj::Adjustment base = before;
  auto back = adj::fromCommandParams("gradientMap", p, &base);
  ASSERT_TRUE(back) << back.error();
  const compose::Gradient read = gradientMapStops(std::get<adj::GradientMap>(*back).stops);
  ASSERT_EQ(read.colors.size(), 3u);
  // The grey stop #404040 reads back with a green component of 64/255.
  EXPECT_NEAR(read.colors[2].value[1], 64 / 255.f, 1e-6);
  ASSERT_EQ(read.opacities.size(), 3u);
  EXPECT_NEAR(read.opacities[1].value[0], 0.5f, 1e-6);
  // Deleting: down to two stops, no further.
  EXPECT_TRUE(deleteGradientStop(g, false, 0));
  EXPECT_FALSE(deleteGradientStop(g, false, 0));
  EXPECT_FALSE(deleteGradientStop(g, false, 5));
  EXPECT_EQ(g.colors.size(), 2u);
  EXPECT_TRUE(deleteGradientStop(g, true, 1));
  EXPECT_FALSE(deleteGradientStop(g, true, 0));
  // A stored bare stop list reads too.
  const compose::Gradient bare =
      gradientMapStops(Json::parse(R"([{"location":0,"color":"#ff0000"},{"location":1,"color":"#0000ff"}])"));
  EXPECT_FLOAT_EQ(bare.colors[0].value[0], 1.f);
  EXPECT_FLOAT_EQ(bare.colors[1].value[2], 1.f);
}
