// Path commands: saved and work paths, Make Selection, Make Work Path, Fill and Stroke Path,
// clipping path and vector masks, through Engine::execute.

#include <cmath>

#include "engine_fixture.hpp"

using namespace tintwerk;
using namespace tintwerk::engine;
using namespace tintwerk::engine::test;

namespace {

Json rectPath(double x0, double y0, double x1, double y1, const char* rule = "nonZero") {
  return Json{{"subpaths", Json::array({Json{{"closed", true}, {"knots", Json::array({Json::array({x0, y0}), Json::array({x1, y0}),
                                                                                      Json::array({x1, y1}), Json::array({x0, y1})})}}})},
              {"fillRule", rule}};
}

class PathCommands : public EngineTest {
 protected:
  std::vector<int> values(int x, int y, int w, int h) {
    return run("select.inspect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}})["values"].get<std::vector<int>>();
  }
  std::uint64_t revision() { return od().revision; }
};

TEST_F(PathCommands, SavedAndWorkPathsRoundTrip) {
  newDoc("white", 32, 32);
  run("path.set", {{"path", rectPath(2, 2, 10, 10)}});
  run("path.set", {{"name", "Outline"}, {"path", rectPath(4, 4, 20, 12, "evenOdd")}});
  Json l = run("path.list");
  ASSERT_EQ(l["paths"].size(), 1u);
  EXPECT_EQ(l["paths"][0]["name"], "Outline");
  EXPECT_EQ(l["paths"][0]["knots"], 4);
  EXPECT_EQ(l["workPath"]["subpaths"], 1);
  Json info = run("path.info", {{"name", "Outline"}});
  EXPECT_EQ(info["path"]["fillRule"], "evenOdd");
  EXPECT_EQ(info["path"]["subpaths"][0]["knots"][2]["anchor"], Json::array({20.0, 12.0}));
  // Renaming the work path saves it.
  run("path.rename", {{"name", "work"}, {"to", "Saved"}});
  l = run("path.list");
  EXPECT_TRUE(l["workPath"].is_null());
  ASSERT_EQ(l["paths"].size(), 2u);
  EXPECT_EQ(l["paths"][1]["name"], "Saved");
  run("path.clippingPath.set", {{"name", "Saved"}, {"flatness", 2}});
  run("path.rename", {{"name", "Saved"}, {"to", "Kept"}});
  EXPECT_EQ(run("path.list")["clippingPath"]["name"], "Kept");
  run("path.delete", {{"name", "Kept"}});
  l = run("path.list");
  EXPECT_EQ(l["paths"].size(), 1u);
  EXPECT_TRUE(l["clippingPath"].is_null());
  EXPECT_EQ(rows().back(), "Delete Path");
}

TEST_F(PathCommands, BadPathsAndNamesChangeNothing) {
  newDoc("white", 16, 16);
  run("path.set", {{"name", "A"}, {"path", rectPath(1, 1, 4, 4)}});
  const std::uint64_t rev = revision();
  struct Case {
    const char* id;
    Json params;
    const char* error;
  };
  const Case cases[] = {
      {"path.set", {{"path", rectPath(0, 0, 2e7, 4)}}, "the path has a coordinate out of range"},
      {"path.set", {{"path", Json{{"subpaths", Json::array()}, {"holes", 1}}}}, "`path` has an unknown key `holes`"},
      {"path.set", {{"path", Json{{"subpaths", Json::array({Json{{"knots", Json::array({"x"})}}})}}}}, "`path` must be"},
      {"path.set", {{"path", rectPath(0, 0, 2, 2, "winding")}}, "`fillRule` must be"},
      {"path.info", {{"name", "B"}}, "no path named \"B\""},
      {"path.delete", {{"name", "work"}}, "there is no work path"},
      {"path.rename", {{"name", "A"}, {"to", "work"}}, "`to` must not be"},
      {"path.toSelection", {{"name", "layer"}}, "the active layer has no shape path or vector mask"},
      {"path.clippingPath.set", {{"name", "work"}}, "no saved path named \"work\""},
      {"layer.vectorMask.info", Json::object(), "the layer has no vector mask"},
  };
  for (const Case& c : cases) {
    const std::string msg = fail(c.id, c.params).display();
    EXPECT_NE(msg.find(c.error), std::string::npos) << c.id << ": " << msg;
    EXPECT_EQ(revision(), rev) << c.id;
  }
}

TEST_F(PathCommands, MakeSelectionHasExactEdgesAndFollowsTheRule) {
  newDoc("white", 32, 32);
  run("path.set", {{"path", rectPath(2.5, 2, 10.25, 6)}});
  run("path.toSelection");
  EXPECT_EQ(values(1, 3, 11, 1), (std::vector<int>{0, 128, 255, 255, 255, 255, 255, 255, 255, 64, 0}));
  run("path.toSelection", {{"antiAlias", false}});
  EXPECT_EQ(values(1, 3, 11, 1), (std::vector<int>{0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
  // Two overlapping squares: non-zero covers the overlap once, even-odd leaves it out.
  Json two = rectPath(4, 4, 20, 20);
  two["subpaths"].push_back(rectPath(12, 12, 28, 28)["subpaths"][0]);
  run("path.set", {{"path", two}});
  run("path.toSelection");
  EXPECT_EQ(values(16, 16, 1, 1), std::vector<int>{255});
  two["fillRule"] = "evenOdd";
  run("path.set", {{"path", two}});
  run("path.toSelection");
  EXPECT_EQ(values(16, 16, 1, 1), std::vector<int>{0});
  EXPECT_EQ(values(6, 6, 1, 1), std::vector<int>{255});
  // Modes combine with the selection there is.
  run("select.rect", {{"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}});
  run("path.toSelection", {{"mode", "subtract"}});
  EXPECT_EQ(values(5, 5, 1, 1), std::vector<int>{0});
  EXPECT_EQ(values(2, 2, 1, 1), std::vector<int>{255});
  EXPECT_EQ(rows().back(), "Make Selection");
}

TEST_F(PathCommands, WorkPathFromASelectionWithAHole) {
  newDoc("white", 40, 40);
  run("select.rect", {{"x", 5}, {"y", 5}, {"width", 30}, {"height", 20}});
  run("select.rect", {{"x", 12}, {"y", 10}, {"width", 8}, {"height", 6}, {"mode", "subtract"}});
  const std::vector<int> before = values(0, 0, 40, 40);
  Json r = run("select.toWorkPath", {{"tolerance", 0.5}});
  EXPECT_EQ(r["subpaths"], 2);
  EXPECT_EQ(r["knots"], 8);
  EXPECT_EQ(rows().back(), "Make Work Path");
  run("select.deselect");
  run("path.toSelection");
  EXPECT_EQ(values(0, 0, 40, 40), before);
  run("select.deselect");
  EXPECT_EQ(fail("select.toWorkPath").display(), "no selection");
}

TEST_F(PathCommands, FillPathBlendsThroughTheCoverage) {
  newDoc("transparent", 16, 16);
  const std::uint64_t id = run("layer.list")["layers"][0]["id"].get<std::uint64_t>();
  run("path.set", {{"path", rectPath(2, 2, 6.5, 8)}});
  run("path.fill", {{"color", {255, 0, 0}}});
  EXPECT_NEAR(pixel(id, 3, 3)[0], 1.f, kLevel);
  EXPECT_NEAR(pixel(id, 3, 3)[3], 1.f, kLevel);
  EXPECT_NEAR(pixel(id, 6, 3)[3], 0.5f, kLevel);
  EXPECT_EQ(pixel(id, 8, 3)[3], 0.f);
  EXPECT_EQ(rows().back(), "Fill Path");
}

TEST_F(PathCommands, StrokePathPaintsAlongEachSubpathInOneStep) {
  newDoc("transparent", 48, 48);
  const std::uint64_t id = run("layer.list")["layers"][0]["id"].get<std::uint64_t>();
  Json p{{"subpaths", Json::array({Json{{"closed", false}, {"knots", Json::array({Json::array({4, 10}), Json::array({40, 10})})}},
                                   Json{{"closed", false}, {"knots", Json::array({Json::array({4, 30}), Json::array({40, 30})})}}})}};
  run("path.set", {{"name", "Lines"}, {"path", p}});
  const std::size_t states = rows().size();
  run("path.stroke", {{"name", "Lines"}, {"size", 4}, {"hardness", 1}, {"color", {0, 0, 255}}});
  EXPECT_EQ(rows().size(), states + 1);
  EXPECT_EQ(rows().back(), "Stroke Path");
  EXPECT_GT(pixel(id, 20, 10)[3], 0.9f);
  EXPECT_GT(pixel(id, 20, 30)[3], 0.9f);
  EXPECT_EQ(pixel(id, 20, 20)[3], 0.f);
}

TEST_F(PathCommands, VectorMasksAndLoadingThemAsSelection) {
  newDoc("transparent", 20, 20);
  Json m = run("layer.vectorMask.add", {{"path", rectPath(0, 0, 10, 20)}});
  EXPECT_TRUE(m["enabled"].get<bool>());
  // The vector mask's own area is selected, not the whole canvas.
  run("select.loadSelection", {{"channel", "vectorMask"}});
  EXPECT_EQ(run("select.inspect")["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 20}}));
  m = run("layer.vectorMask.edit", {{"density", 0.5}, {"feather", 2}});
  EXPECT_EQ(m["density"], 0.5);
  EXPECT_FALSE(run("layer.vectorMask.enabled")["enabled"].get<bool>());
  EXPECT_TRUE(run("layer.vectorMask.enabled")["enabled"].get<bool>());
  EXPECT_FALSE(run("layer.vectorMask.linked", {{"linked", false}})["linked"].get<bool>());
  m = run("layer.vectorMask.hideAll");
  EXPECT_TRUE(m["path"]["inverted"].get<bool>());
  EXPECT_TRUE(m["path"]["subpaths"].empty());
  EXPECT_EQ(fail("layer.vectorMask.add").display().find("already has a vector mask") != std::string::npos, true);
  run("layer.vectorMask.delete");
  EXPECT_EQ(fail("layer.vectorMask.info").display(), "the layer has no vector mask");
  // From the work path.
  run("path.set", {{"path", rectPath(1, 1, 5, 5)}});
  m = run("layer.vectorMask.fromPath");
  EXPECT_EQ(m["path"]["subpaths"][0]["knots"].size(), 4u);
  EXPECT_EQ(run("path.list")["layerPath"]["knots"], 4);
}

}  // namespace
