// Brush Settings panel: every brush field has a control, and each control's change, sent
// through tools.setBrush, sets that field and nothing else.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "../src/paint_tools.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/paint/brush_settings.hpp"

namespace tintwerk::shell {
namespace {

using Json = nlohmann::json;

std::string joined(const std::vector<std::string>& path) {
  std::string s;
  for (const auto& k : path) s += (s.empty() ? "" : ".") + k;
  return s;
}

// Dotted paths of the brush's leaves (objects are walked, everything else is a leaf).
void leaves(const Json& j, const std::string& prefix, std::set<std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) leaves(*it, prefix.empty() ? it.key() : prefix + "." + it.key(), out);
    return;
  }
  out.insert(prefix);
}

class BrushPanel : public ::testing::Test {
 protected:
  engine::Engine e;
  void SetUp() override { e.setPreferencesPath(""); }
  Json brush() { return *e.execute("brush.get"); }
};

TEST_F(BrushPanel, EveryBrushFieldHasAControl) {
  std::set<std::string> fields;
  leaves(brush(), "", fields);
  std::set<std::string> covered;
  for (const auto& c : brushControls())
    covered.insert(c.kind == BrushControl::Kind::Lock ? std::string("locks") : joined(c.path));
  for (const auto& f : fields) {
    // Response curves are edited as point lists through tools.setBrush, not in the panel.
    if (f.size() > 6 && f.compare(f.size() - 6, 6, ".curve") == 0) continue;
    EXPECT_TRUE(covered.count(f)) << f << " has no control";
  }
  // No control edits a field the brush doesn't have.
  for (const auto& c : brushControls())
    if (c.kind != BrushControl::Kind::Lock) {
      EXPECT_TRUE(fields.count(joined(c.path))) << joined(c.path);
    }
  // One lock toggle per lockable section.
  std::size_t locks = 0;
  for (const auto& c : brushControls()) locks += c.kind == BrushControl::Kind::Lock;
  EXPECT_EQ(locks, paint::lockableSections().size());
}

// A value the control can take that differs from `now`.
Json otherValue(const BrushControl& c, const Json& now) {
  using K = BrushControl::Kind;
  switch (c.kind) {
    case K::Number: {
      double v = c.lo + (c.hi - c.lo) * 0.375;
      if (now.is_number() && now.get<double>() == v) v = c.lo + (c.hi - c.lo) * 0.625;
      return v;
    }
    case K::Integer: return now.is_number() && now.get<int>() == int(c.hi) ? int(c.lo) : int(c.hi);
    case K::Check: return !(now.is_boolean() && now.get<bool>());
    case K::Choice: return now == c.choices.back() ? c.choices.front() : c.choices.back();
    case K::Color: return "#336699";
    case K::Text: return "0123456789abcdef";
    case K::Lock: return true;
    case K::Seed: return 12345;
  }
  return Json();
}

TEST_F(BrushPanel, EachControlChangesItsFieldAndNothingElse) {
  for (const auto& c : brushControls()) {
    const Json before = brush();
    const Json* cur = &before;
    for (const auto& k : c.path) cur = cur->contains(k) ? &(*cur)[k] : nullptr;
    const Json v = otherValue(c, c.kind == BrushControl::Kind::Lock || !cur ? Json() : *cur);
    const Json change = brushControlChange(c, before, v);
    auto r = e.execute("tools.setBrush", change);
    ASSERT_TRUE(r.ok()) << c.section << " / " << c.label << ": " << r.error().display();
    Json want = before;
    if (c.kind == BrushControl::Kind::Lock) {
      want["locks"].push_back(c.path.back());
    } else {
      Json* w = &want;
      for (const auto& k : c.path) w = &(*w)[k];
      *w = v;
    }
    EXPECT_EQ(brush(), want) << c.section << " / " << c.label << " sent " << change.dump();
  }
  // A lock toggled off again leaves the other locks.
  const BrushControl* first = nullptr;
  for (const auto& c : brushControls())
    if (c.kind == BrushControl::Kind::Lock && !first) first = &c;
  ASSERT_NE(first, nullptr);
  const Json before = brush();
  ASSERT_TRUE(e.execute("tools.setBrush", brushControlChange(*first, before, false)).ok());
  Json want = before;
  want["locks"].erase(want["locks"].begin());
  EXPECT_EQ(brush()["locks"], want["locks"]);
}

TEST_F(BrushPanel, ColourAndSeedControlsClearBackToTheirDefaults) {
  const auto& all = brushControls();
  for (const auto& c : all) {
    if (c.kind != BrushControl::Kind::Color && c.kind != BrushControl::Kind::Seed) continue;
    ASSERT_TRUE(e.execute("tools.setBrush", brushControlChange(c, brush(), otherValue(c, Json()))).ok());
    ASSERT_TRUE(e.execute("tools.setBrush", brushControlChange(c, brush(), Json())).ok());
    EXPECT_TRUE(brush()[c.path[0]].is_null()) << c.label;
  }
}

}  // namespace
}  // namespace tintwerk::shell
