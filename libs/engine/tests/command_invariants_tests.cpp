// Command-sequence invariants: random catalogue commands with valid and hostile parameters on a
// small document. A command that fails changes nothing (same version, history and revision),
// and undoing every step returns the composite and the layer tree the document started with.
// The sequence is fixed by its seed; a failure names the step, so it can be replayed.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>

#include "engine_fixture.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/tip_library.hpp"

namespace tintwerk::engine::test {
namespace {

// Commands outside one document's history: files, other documents, preferences, stored presets,
// and history operations that throw states away on purpose.
bool excluded(const std::string& id) {
  static const std::set<std::string> kIds = {
      "document.activate", "document.move",      "history.newDocument", "history.options",
      "history.clear",     "edit.purge.undo",    "edit.purge.histories", "edit.purge.all",
      "layer.copyToDocument", "brush.defineFromSelection", "image.duplicate"};
  for (const char* prefix : {"file.", "prefs.", "brush.presets.", "tools.", "jobs."})
    if (id.rfind(prefix, 0) == 0) return true;
  return kIds.count(id) > 0;
}

// TW_INVARIANT_SEED and TW_INVARIANT_STEPS run other sequences by hand; ctest runs the fixed one.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class Invariants : public EngineTest {
 protected:
  std::mt19937_64 rng{envNumber("TW_INVARIANT_SEED", 20261214)};

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  std::vector<std::uint64_t> layerIds() {
    std::vector<std::uint64_t> ids;
    doc::forEachLayer(od().doc().layers, [&](const doc::Layer& l, int) { ids.push_back(l.id); });
    return ids;
  }

  // A value for `key`: mostly plausible, often hostile.
  Json value(const std::string& key) {
    const auto ids = layerIds();
    auto anId = [&]() -> Json { return ids.empty() ? Json(1) : Json(ids[pick(ids.size())]); };
    if ((key == "layer" || key == "target") && pick(3)) return anId();
    if (key == "layers" && pick(3)) {
      Json list = Json::array();
      for (std::size_t i = 0, n = pick(3); i <= n; ++i) list.push_back(anId());
      return list;
    }
    static const std::vector<Json> pool = {
        nullptr, true, false, 0, 1, -1, 2, 3, 7, 0.5, -0.5, 12.75, 50, 100, 255, 256, 1000, -1000,
        1e9, -1e9, 1e300, -1e300, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), 4294967297.0, "", "x", "#ff0000", "#00ff0080", "multiply",
        "normal", "screen", "rgb", "all", "none", "replace", "add", "color", "foreground",
        Json::array(), Json::array({1, 2}), Json::array({0, 0, 10, 10}), Json::array({-5, -5, 100000, 3}),
        Json::array({Json::array({1, 1}), Json::array({20, 10}), Json::array({30, 25})}), Json::object(),
        Json{{"a", 1}}, Json::array({nullptr})};
    // Sizes stay small enough for every command to finish quickly on a test machine.
    static const std::set<std::string> kDimensions = {"width", "height", "size", "radius", "amount",
                                                      "pixels", "spacing", "count", "scale"};
    for (;;) {
      Json v = pool[pick(pool.size())];
      if (kDimensions.count(key) && v.is_number() && std::fabs(v.get<double>()) > 1000) continue;
      return v;
    }
  }

  Json params(const CommandSpec& spec) {
    Json p = Json::object();
    if (pick(4) == 0) return p;  // the documented defaults
    const auto keys = parseParamKeys(spec.params).keys;
    for (const auto& k : keys)
      if (pick(2)) p[k] = value(k);
    if (pick(8) == 0) p["notAParameter"] = 1;
    return p;
  }

  struct Picture {
    std::vector<float> composite;
    Json tree, document;
  };
  Picture picture() {
    const auto& d = od().doc();
    return {compose::renderRegion(d, d.canvas()).rgba, run("layer.list"), run("document.inspect")["layers"]};
  }
};

TEST_F(Invariants, FailedCommandsChangeNothingAndUndoingEverythingRestoresTheStart) {
  setTipStorage({});
  run("prefs.set", {{"key", "performance.historyStates"}, {"value", 1000}});
  e.applyHistorySettings();
  newDoc("white", 40, 30);
  const std::uint64_t a = newLayer("A");
  fill(a, {200, 40, 40});
  run("select.rect", {{"x", 5}, {"y", 5}, {"width", 20}, {"height", 15}});
  const std::uint64_t b = newLayer("B");
  fill(b, {20, 160, 220});
  run("select.deselect");
  run("layer.newAdjustmentLayer.invert");
  run("layer.new.group", {{"name", "G"}});
  run("layer.setProps", {{"layer", a}, {"opacity", 0.5}, {"blend", "multiply"}});
  // The starting point is the first state of a fresh document, which no history operation
  // removes; everything from here on is undone at the end.
  {
    doc::Document d = od().doc();
    const LayerSelection sel = od().selection;
    e.closeDocument(0);
    e.addDocument(std::move(d), sel);
  }
  const Picture start = picture();

  std::vector<const CommandSpec*> specs;
  for (const auto& s : Catalogue::instance().all())
    if (!excluded(s.id)) specs.push_back(&s);
  ASSERT_GT(specs.size(), 50u);

  int failures = 0, successes = 0;
  const std::uint64_t steps = envNumber("TW_INVARIANT_STEPS", 400);
  for (std::uint64_t step = 0; step < steps; ++step) {
    const CommandSpec& spec = *specs[pick(specs.size())];
    const Json p = params(spec);
    const OpenDocument* before = e.active();
    const std::size_t docs = e.documents().size();
    const DocumentPtr version = before ? before->current : nullptr;
    const std::uint64_t revision = before ? before->revision : 0;
    const std::size_t undo = before ? before->history.undo.size() : 0, redo = before ? before->history.redo.size() : 0;
    const LayerSelection selection = before ? before->selection : LayerSelection{};
    auto r = e.execute(spec.id, p);
    SCOPED_TRACE("step " + std::to_string(step) + ": " + spec.id + " " + p.dump());
    ASSERT_EQ(e.documents().size(), docs);
    ASSERT_EQ(e.active(), before);
    // Live strokes and floating states may end when another command runs; they are left alone.
    if (!r.ok()) {
      ++failures;
      ASSERT_FALSE(r.error().display().empty());
      ASSERT_EQ(od().current, version);
      ASSERT_EQ(od().revision, revision);
      ASSERT_EQ(od().history.undo.size(), undo);
      ASSERT_EQ(od().history.redo.size(), redo);
      ASSERT_EQ(od().selection, selection);
    } else {
      ++successes;
    }
  }
  EXPECT_GT(failures, int(steps / 8));
  EXPECT_GT(successes, int(steps / 8));

  // Back to the first row: the committed versions were never changed in place.
  run("history.selectState", {{"state", 0}});
  const Picture end = picture();
  EXPECT_EQ(end.tree, start.tree);
  EXPECT_EQ(end.document, start.document);
  ASSERT_EQ(end.composite.size(), start.composite.size());
  EXPECT_TRUE(end.composite == start.composite);
}

}  // namespace
}  // namespace tintwerk::engine::test
