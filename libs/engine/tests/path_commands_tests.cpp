// Path commands: saved and work paths, Make Selection, Make Work Path, Fill and Stroke Path,
// clipping path and vector masks, through Engine::execute.

#include <cmath>

#include "engine_fixture.hpp"

using namespace tintwerk;
using namespace tintwerk::engine;
using namespace tintwerk::engine::test;

namespace {

// Builds one closed four-knot rectangle: top-left, top-right, bottom-right, bottom-left. Every
// subpath made this way winds the same direction, so under nonZero overlaps count once.
Json rectPath(double x0, double y0, double x1, double y1, const char* rule = "nonZero") {
  return Json{{"subpaths", Json::array({Json{{"closed", true}, {"knots", Json::array({Json::array({x0, y0}), Json::array({x1, y0}),
                                                                                      Json::array({x1, y1}), Json::array({x0, y1})})}}})},
              {"fillRule", rule}};
}

// Fixture for the path and shape tests, with helpers to read selection values and the document
// revision.
class PathCommands : public EngineTest {
 protected:
  // Returns the selection's values in the rectangle as integers, 0 to 255.
  std::vector<int> values(int x, int y, int w, int h) {
    return run("select.inspect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}})["values"].get<std::vector<int>>();
  }
  // Tests compare the revision before and after a failing command to show nothing was committed.
  std::uint64_t revision() { return od().revision; }
};

// path.set without a name sets the work path, and with a name saves a path. path.list lists only
// saved paths and reports the work path separately.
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
  // Knot 2 is the third corner, (x1, y1) = (20, 12).
  EXPECT_EQ(info["path"]["subpaths"][0]["knots"][2]["anchor"], Json::array({20.0, 12.0}));
  // Renaming the work path saves it.
  run("path.rename", {{"name", "work"}, {"to", "Saved"}});
  l = run("path.list");
  EXPECT_TRUE(l["workPath"].is_null());
  ASSERT_EQ(l["paths"].size(), 2u);
  EXPECT_EQ(l["paths"][1]["name"], "Saved");
  // The clipping path follows its path through a rename and is cleared when that path is deleted.
  run("path.clippingPath.set", {{"name", "Saved"}, {"flatness", 2}});
  run("path.rename", {{"name", "Saved"}, {"to", "Kept"}});
  EXPECT_EQ(run("path.list")["clippingPath"]["name"], "Kept");
  run("path.delete", {{"name", "Kept"}});
  l = run("path.list");
  EXPECT_EQ(l["paths"].size(), 1u);
  EXPECT_TRUE(l["clippingPath"].is_null());
  EXPECT_EQ(rows().back(), "Delete Path");
}

// Each bad input must fail and keep the revision. Messages are matched by substring, so only their
// opening words are listed.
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

// The path spans x 2.5..10.25 and y 2..6. Pixel 2 is half covered (128), pixels 3..9 are full,
// pixel 10 is a quarter covered (64), and pixels 1 and 11 are empty. Without anti-aliasing, pixel
// 2's centre (2.5) lies on the edge and counts as inside, while pixel 10's centre (10.5) lies
// outside.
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

// A 30 × 20 selection with a 8 × 6 hole traces to two four-knot subpaths. Making a selection from
// that path must reproduce every value of the 40 × 40 area.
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
  // Without a selection there is nothing to trace.
  EXPECT_EQ(fail("select.toWorkPath").display(), "no selection");
}

// The path spans x 2..6.5, so pixel 6 is half covered (alpha 0.5), pixel 3 is fully red, and pixel
// 8 stays clear.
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

// Two open subpaths at y 10 and 30 must be stroked in a single history state, with y = 20 left
// untouched between them.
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

// A new vector mask starts enabled, and loading it as a selection gives its own 10 × 20 area.
// Calling enabled without parameters toggles it: first off, then on.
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
  // Hide All replaces the mask with an empty path marked inverted.
  m = run("layer.vectorMask.hideAll");
  EXPECT_TRUE(m["path"]["inverted"].get<bool>());
  EXPECT_TRUE(m["path"]["subpaths"].empty());
  EXPECT_EQ(fail("layer.vectorMask.add").display().find("already has a vector mask") != std::string::npos, true);
  run("layer.vectorMask.delete");
  EXPECT_EQ(fail("layer.vectorMask.info").display(), "the layer has no vector mask");
  // From the work path.
  run("path.set", {{"path", rectPath(1, 1, 5, 5)}});
  // Making a vector mask from the work path copies its four knots. path.list then reports the
  // layer's path.
  m = run("layer.vectorMask.fromPath");
  EXPECT_EQ(m["path"]["subpaths"][0]["knots"].size(), 4u);
  EXPECT_EQ(run("path.list")["layerPath"]["knots"], 4);
}

// --- shape layers ----------------------------------------------------------------------------------

class ShapeCommands : public PathCommands {
 protected:
  // Reads the composited document colour at a pixel, across all layers, as four floats.
  std::array<float, 4> composite(int x, int y) {
    Json r = run("document.pixel", {{"x", x}, {"y", y}});
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = r["rgba"][i].get<float>();
    return out;
  }
};

// Each shape kind is created with a red fill on white: inside points must have green 0, outside
// points green 1. The "Rectangle 1" box spans 4..20 × 4..12 with exclusive right and bottom edges,
// so 19, 11 is inside and 20 is outside. A `rect` of {4, 4, 24, 24} reaches 28.
TEST_F(ShapeCommands, EachKindDrawsItsOutlineInOneStep) {
  struct Case {
    Json params;
    const char* name;
    std::vector<std::array<int, 2>> inside, outside;
  };
  const Case cases[] = {
      {{{"kind", "rectangle"}, {"x", 4}, {"y", 4}, {"x2", 20}, {"y2", 12}}, "Rectangle 1", {{4, 4}, {19, 11}}, {{3, 4}, {20, 8}}},
      // The same box dragged from the other corner.
      {{{"kind", "rectangle"}, {"x", 20}, {"y", 12}, {"x2", 4}, {"y2", 4}}, "Rectangle 1", {{4, 4}, {19, 11}}, {{3, 4}, {20, 8}}},
      {{{"kind", "roundedRectangle"}, {"rect", {4, 4, 24, 24}}, {"cornerRadius", 8}}, "Rounded Rectangle 1", {{16, 4}, {4, 16}}, {{4, 4}, {27, 27}}},
      {{{"kind", "ellipse"}, {"rect", {4, 4, 24, 16}}}, "Ellipse 1", {{15, 11}, {5, 11}}, {{5, 5}, {26, 18}}},
      {{{"kind", "triangle"}, {"rect", {4, 4, 24, 24}}}, "Triangle 1", {{16, 6}, {5, 26}}, {{5, 6}, {26, 6}}},
      {{{"kind", "polygon"}, {"rect", {4, 4, 24, 24}}, {"polygonSides", 4}}, "Polygon 1", {{16, 16}, {16, 5}}, {{5, 5}, {26, 26}}},
      {{{"kind", "line"}, {"x", 2}, {"y", 16}, {"x2", 30}, {"y2", 16}}, "Line 1", {{10, 15}}, {{10, 13}, {10, 17}}},
  };
  for (const Case& c : cases) {
    newDoc("white", 32, 32);
    const std::size_t states = rows().size();
    Json params = c.params;
    params["fill"] = "#ff0000";
    // A line has no area without a weight. Weight 2 on y = 16 must cover row 15 and leave rows 13
    // and 17 white.
    if (c.params["kind"] == "line") params["weight"] = 2;
    Json info = run("shape.create", params);
    EXPECT_EQ(info["name"], c.name);
    EXPECT_EQ(info["kind"], c.params["kind"]);
    // Creating a shape must add exactly one history state.
    EXPECT_EQ(rows().size(), states + 1);
    EXPECT_EQ(rows().back(), "New Shape Layer");
    for (auto [x, y] : c.inside) {
      const auto px = composite(x, y);
      EXPECT_NEAR(px[1], 0.f, kLevel) << c.name << " " << x << "," << y;
    }
    for (auto [x, y] : c.outside) EXPECT_NEAR(composite(x, y)[1], 1.f, kLevel) << c.name << " " << x << "," << y;
  }
}

// The box spans x 10..30 and y 10..20. A 2 px inside stroke turns pixels 10 and 11 blue, leaves 20
// in the middle white, and leaves 9 outside untouched. The align value comes back capitalised.
TEST_F(ShapeCommands, InfoEditStrokeAndRasterize) {
  newDoc("white", 40, 40);
  Json info = run("shape.create", {{"kind", "rectangle"}, {"rect", {10, 10, 20, 10}}, {"fill", "none"},
                                   {"stroke", {{"width", 2}, {"color", "#0000ff"}, {"align", "inside"}}}});
  const std::uint64_t id = info["layer"].get<std::uint64_t>();
  EXPECT_TRUE(info["fill"].is_null());
  EXPECT_EQ(info["stroke"]["align"], "Inside");
  EXPECT_EQ(info["bounds"], Json::array({10.0, 10.0, 20.0, 10.0}));
  // An inside stroke of 2 px: the border pixels are blue, the middle stays white.
  EXPECT_NEAR(composite(10, 15)[0], 0.f, kLevel);
  EXPECT_NEAR(composite(11, 15)[0], 0.f, kLevel);
  EXPECT_NEAR(composite(20, 15)[0], 1.f, kLevel);
  EXPECT_NEAR(composite(9, 15)[0], 1.f, kLevel);
  // Editing the live geometry keeps the stroke and moves the outline; a stroke change merges.
  info = run("shape.edit", {{"rect", {0, 0, 8, 8}}, {"stroke", {{"width", 1}}}, {"fill", "#00ff00"}});
  EXPECT_EQ(info["live"]["box"], Json::array({0.0, 0.0, 8.0, 8.0}));
  EXPECT_EQ(info["stroke"]["width"], 1.0);
  EXPECT_EQ(info["stroke"]["align"], "Inside");
  EXPECT_NEAR(composite(4, 4)[1], 1.f, kLevel);
  EXPECT_NEAR(composite(4, 4)[0], 0.f, kLevel);
  EXPECT_NEAR(composite(15, 15)[0], 1.f, kLevel);
  EXPECT_EQ(rows().back(), "Edit Shape");
  // A path edit drops the live description.
  info = run("shape.edit", {{"path", rectPath(2, 2, 6, 6)}});
  EXPECT_TRUE(info["live"].is_null());
  EXPECT_EQ(info["kind"], "custom");
  EXPECT_EQ(run("path.list")["layerPath"]["knots"], 4);
  // Rasterizing keeps the pixels.
  const auto before = composite(4, 4);
  run("shape.rasterize");
  EXPECT_EQ(fail("shape.info").display(), "the layer is not a shape layer");
  EXPECT_EQ(pixel(id, 4, 4), before);
  EXPECT_EQ(rows().back(), "Rasterize Shape");
}

// In path mode, shapes go into the work path without new layers, and the second one is added as a
// subtract subpath. Pixel mode paints straight onto the active layer: the 20..24 square covers
// (21, 21) but not (25, 21).
TEST_F(ShapeCommands, ModesPathAndPixels) {
  newDoc("transparent", 32, 32);
  const std::uint64_t id = run("layer.list")["layers"][0]["id"].get<std::uint64_t>();
  run("shape.create", {{"kind", "ellipse"}, {"rect", {0, 0, 10, 10}}, {"vectorMode", "path"}});
  Json r = run("shape.create", {{"kind", "rectangle"}, {"rect", {4, 4, 10, 10}}, {"vectorMode", "path"}, {"op", "subtract"}});
  EXPECT_EQ(r["subpaths"], 2);
  EXPECT_EQ(run("path.info")["path"]["subpaths"][1]["op"], "subtract");
  EXPECT_EQ(run("layer.list")["layers"].size(), 1u);
  run("shape.create", {{"kind", "rectangle"}, {"rect", {20, 20, 4, 4}}, {"vectorMode", "pixels"}, {"fill", "#00ff00"}});
  EXPECT_NEAR(pixel(id, 21, 21)[1], 1.f, kLevel);
  EXPECT_NEAR(pixel(id, 21, 21)[3], 1.f, kLevel);
  EXPECT_EQ(pixel(id, 25, 21)[3], 0.f);
  EXPECT_EQ(run("layer.list")["layers"].size(), 1u);
}

TEST_F(ShapeCommands, CombineShapesSetsOperationsAndMergesLayers) {
  newDoc("white", 40, 40);
  const std::uint64_t a = run("shape.create", {{"rect", {0, 0, 20, 20}}, {"fill", "#000000"}})["layer"].get<std::uint64_t>();
  // Adding to the layer: the second outline subtracts, a hole where they overlap.
  Json info = run("shape.create", {{"kind", "ellipse"}, {"rect", {10, 10, 20, 20}}, {"addTo", a}, {"op", "subtract"}});
  EXPECT_EQ(info["path"]["subpaths"].size(), 2u);
  EXPECT_NEAR(composite(15, 15)[0], 1.f, kLevel);
  EXPECT_NEAR(composite(5, 5)[0], 0.f, kLevel);
  // Unite on one layer sets every op but the first.
  info = run("layer.combineShapes.unite");
  EXPECT_EQ(info["path"]["subpaths"][1]["op"], "combine");
  EXPECT_NEAR(composite(15, 15)[0], 0.f, kLevel);
  info = run("layer.combineShapes.intersectShapeAreas", {{"subpath", 1}});
  EXPECT_EQ(info["path"]["subpaths"][1]["op"], "intersect");
  EXPECT_NEAR(composite(5, 5)[0], 1.f, kLevel);
  EXPECT_NEAR(composite(15, 15)[0], 0.f, kLevel);
  // Two selected shape layers merge into the top-most.
  run("shape.edit", {{"path", rectPath(0, 0, 20, 20)}});
  const std::uint64_t b = run("shape.create", {{"rect", {10, 0, 20, 20}}, {"fill", "#000000"}})["layer"].get<std::uint64_t>();
  run("layer.select", {{"layer", a}, {"mode", "add"}});
  const std::size_t layers = run("layer.list")["layers"].size();
  info = run("layer.combineShapes.excludeOverlappingShapes");
  EXPECT_EQ(info["layer"], b);
  EXPECT_EQ(run("layer.list")["layers"].size(), layers - 1);
  EXPECT_NEAR(composite(15, 5)[0], 1.f, kLevel);
  EXPECT_NEAR(composite(5, 5)[0], 0.f, kLevel);
  EXPECT_NEAR(composite(25, 5)[0], 0.f, kLevel);
  // Merging the components bakes the operation into plain outlines covering the same area.
  info = run("layer.combineShapes.mergeShapeComponents");
  for (const auto& sp : info["path"]["subpaths"]) EXPECT_EQ(sp["op"], "combine");
  EXPECT_EQ(info["path"]["subpaths"].size(), 2u);
  EXPECT_NEAR(composite(15, 5)[0], 1.f, kLevel);
  EXPECT_NEAR(composite(5, 5)[0], 0.f, kLevel);
  EXPECT_EQ(rows().back(), "Merge Shape Components");
}

// A fill layer given a path becomes a shape layer. "work" names the work path, and a path can also
// be given inline.
TEST_F(ShapeCommands, FillLayerWithAPathIsAShape) {
  newDoc("white", 20, 20);
  run("path.set", {{"path", rectPath(2, 2, 8, 8)}});
  const std::uint64_t id = run("layer.newFillLayer.solidColor", {{"color", "#ff0000"}, {"path", "work"}})["layer"].get<std::uint64_t>();
  EXPECT_EQ(run("shape.info", {{"layer", id}})["fill"]["kind"], "Color");
  EXPECT_NEAR(composite(4, 4)[1], 0.f, kLevel);
  EXPECT_NEAR(composite(10, 10)[1], 1.f, kLevel);
  run("layer.newFillLayer.gradient", {{"path", rectPath(10, 10, 12, 12)}});
  EXPECT_EQ(run("shape.info")["fill"]["kind"], "Gradient");
  EXPECT_NE(fail("layer.newFillLayer.solidColor", {{"path", "Nope"}}).display().find("no path named"), std::string::npos);
}

// Every case must fail without moving the revision, first on a plain pixel layer and then on a
// shape layer.
TEST_F(ShapeCommands, BadShapesChangeNothing) {
  newDoc("white", 16, 16);
  const std::uint64_t pixelLayer = run("layer.new.layer")["layer"].get<std::uint64_t>();
  const std::uint64_t rev = revision();
  struct Case {
    const char* id;
    Json params;
    const char* error;
  };
  const Case cases[] = {
      {"shape.create", {{"kind", "hexagon"}}, "`kind` must be"},
      {"shape.create", {{"rect", {0, 0, -4, 4}}}, "`rect` must be"},
      {"shape.create", {{"rect", {0, 0, 0, 4}}}, "the shape has no area"},
      {"shape.create", {{"x", 1}}, "`x` and `y` go together"},
      {"shape.create", {{"x", 1}, {"y", 1}, {"x2", 1e9}, {"y2", 4}}, "`x2`"},
      {"shape.create", {{"fill", "none"}}, "neither fill nor stroke"},
      {"shape.create", {{"fill", {{"kind", "Glitter"}}}}, "`fill` must have a `kind`"},
      {"shape.create", {{"stroke", {{"width", 2}, {"glow", 1}}}}, "unknown key `glow`"},
      {"shape.create", {{"stroke", {{"dashes", {0, 0}}}}}, "`dashes` must be"},
      {"shape.create", {{"stroke", {{"cap", "pointy"}}}}, "`cap` must be"},
      {"shape.create", {{"kind", "custom"}}, "needs its `path`"},
      {"shape.create", {{"kind", "custom"}, {"path", rectPath(0, 0, 2e7, 1)}}, "out of range"},
      {"shape.create", {{"op", "subtract"}}, "`op` combines into"},
      {"shape.create", {{"addTo", pixelLayer}}, "not a shape layer"},
      {"shape.info", Json::object(), "not a shape layer"},
      {"shape.edit", {{"fill", "#ff0000"}}, "not a shape layer"},
      {"shape.rasterize", Json::object(), "not a shape layer"},
      {"layer.combineShapes.unite", Json::object(), "not a shape layer"},
  };
  for (const Case& c : cases) {
    const std::string msg = fail(c.id, c.params).display();
    EXPECT_NE(msg.find(c.error), std::string::npos) << c.id << " " << c.params.dump() << ": " << msg;
    EXPECT_EQ(revision(), rev) << c.id;
  }
  // On a shape layer.
  run("shape.create", {{"kind", "ellipse"}});
  const std::uint64_t rev2 = revision();
  const Case onShape[] = {
      {"shape.edit", {{"fill", "none"}}, "neither fill nor stroke"},
      {"shape.edit", {{"path", rectPath(0, 0, 1, 1)}, {"rect", {0, 0, 1, 1}}}, "either `path` or"},
      {"shape.edit", {{"kind", "custom"}}, "can't become a custom shape"},
      {"layer.combineShapes.unite", Json::object(), "only one outline"},
      {"layer.combineShapes.unite", {{"subpath", 3}}, "`subpath` must be below 1"},
  };
  for (const Case& c : onShape) {
    const std::string msg = fail(c.id, c.params).display();
    EXPECT_NE(msg.find(c.error), std::string::npos) << c.id << " " << c.params.dump() << ": " << msg;
    EXPECT_EQ(revision(), rev2) << c.id;
  }
}

}  // namespace
