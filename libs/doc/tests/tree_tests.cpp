/*
 * Tests the layer tree functions on a small sample document with a clipped layer and a group. The
 * tests cover path lookup, insertion and removal, ids that are not reused, placement rules for new
 * layers and artboards, moves limited by the background layer, link-group allocation, and
 * descendant checks. Layers are found by name through idOf, and root lists are compared by name
 * from bottom to top.
 */
#include <gtest/gtest.h>

#include "tintwerk/doc/tree.hpp"

using namespace tintwerk::doc;

namespace {

// A default Layer with only a name and a clip flag set.
Layer pixel(const char* name, bool clipped = false) {
  Layer l;
  l.name = name;
  l.clipped = clipped;
  return l;
}

Layer group(const char* name, bool expanded, LayerList children = {}) {
  Layer l;
  l.name = name;
  GroupContent g;
  g.expanded = expanded;
  g.children = std::move(children);
  l.content = std::move(g);
  return l;
}

// Names in list order, bottom first.
std::vector<std::string> names(const LayerList& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.name);
  return out;
}

// Root: A(bottom), B, C(clipped onto B), G(group: g1)
Document sample() {
  Document d;
  d.size = {100, 100};
  for (auto l : {pixel("A"), pixel("B"), pixel("C", true)}) insertAt(d, {}, d.layers.size(), l);
  insertAt(d, {}, d.layers.size(), group("G", true, {}));
  insertAt(d, {3}, 0, pixel("g1"));
  return d;
}

// Returns 0 when no layer has the name; if several match, the last one walked wins.
LayerId idOf(const Document& d, const std::string& name) {
  LayerId found = 0;
  forEachLayer(d.layers, [&](const Layer& l, int) {
    if (l.name == name) found = l.id;
  });
  return found;
}

}  // namespace

// g1 lives at path {3, 0}, and an unknown id has no path. Removing G takes its child along.
TEST(Tree, FindResolveInsertRemove) {
  Document d = sample();
  auto p = findPath(d.layers, idOf(d, "g1"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (LayerPath{3, 0}));
  EXPECT_EQ(findLayer(d, idOf(d, "g1"))->name, "g1");
  EXPECT_FALSE(findPath(d.layers, 999));
  // An unresolvable path appends to the root list.
  LayerId x = insertAt(d, {9, 9}, 0, pixel("X"));
  EXPECT_EQ(d.layers.back().id, x);
  auto removed = removeById(d, idOf(d, "G"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->group()->children.size(), 1u);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "B", "C", "X"}));
  EXPECT_EQ(parentOf(d, x), std::nullopt);
}

// g1 held the highest id, and removing it does not lower the counter.
TEST(Tree, IdsAreNeverReused) {
  Document d = sample();
  LayerId top = idOf(d, "g1");
  removeById(d, top);
  LayerId fresh = insertAt(d, {}, 0, pixel("N"));
  EXPECT_GT(fresh, top);
}

TEST(Tree, PlacementRules) {
  struct Case {
    const char* name;
    const char* active;  // nullptr: no active layer
    bool forceAbove;
    std::vector<std::string> expectRoot;
    bool expectClipped;
  };
  // Each case places N in a fresh sample and checks the root order and N's clip flag.
  const Case cases[] = {
      // Above the active layer in its list; B is below clipped C, so the new layer joins the clip.
      {"above B joins clip", "B", false, {"A", "B", "N", "C", "G"}, true},
      {"above A, B unclipped", "A", false, {"A", "N", "B", "C", "G"}, false},
      {"no active goes on top", nullptr, false, {"A", "B", "C", "G", "N"}, false},
      // An expanded group takes the layer as its top-most child.
      {"into expanded group", "G", false, {"A", "B", "C", "G"}, false},
      {"forced above group", "G", true, {"A", "B", "C", "G", "N"}, false},
  };
  for (const auto& c : cases) {
    Document d = sample();
    std::optional<LayerId> active;
    if (c.active) active = idOf(d, c.active);
    PlacementOptions o;
    o.forceAbove = c.forceAbove;
    LayerId id = placeNewLayer(d, pixel("N"), active, o);
    EXPECT_EQ(names(d.layers), c.expectRoot) << c.name;
    EXPECT_EQ(findLayer(d, id)->clipped, c.expectClipped) << c.name;
    // The group case also checks that N became G's top child.
    if (std::string(c.name) == "into expanded group") {
      EXPECT_EQ(names(d.layers[3].group()->children), (std::vector<std::string>{"g1", "N"}));
    }
  }
}

// A collapsed group does not take the layer, so it goes above the group.
TEST(Tree, CollapsedGroupAndBottomInsertionAreNeverClipped) {
  Document d = sample();
  d.layers[3].group()->expanded = false;
  placeNewLayer(d, pixel("N"), idOf(d, "G"));
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "B", "C", "G", "N"}));
  Document f;
  insertAt(f, {}, 0, pixel("clipped", true));
  LayerId placed = placeNewLayer(f, pixel("N"), std::nullopt);
  EXPECT_FALSE(findLayer(f, placed)->clipped);  // went on top, nothing above it
}

// The artboard lands at root index 3: B is at 1, the search starts at 2, and clipped C is skipped.
TEST(Tree, ArtboardPlacementAndContainment) {
  Document d = sample();
  // A new artboard goes to the root above the active layer's root ancestor, past its clip run.
  Layer ab = group("AB", true);
  Artboard board;
  board.rect = Rect{0, 0, 50, 50};
  ab.group()->artboard = board;
  PlacementOptions o;
  o.isArtboard = true;
  placeNewLayer(d, ab, idOf(d, "B"), o);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "B", "C", "AB", "G"}));
  // A layer whose centre is inside the artboard goes into it; outside, above it.
  PlacementOptions inside;
  inside.bounds = Rect{10, 10, 20, 20};
  placeNewLayer(d, pixel("in"), idOf(d, "AB"), inside);
  EXPECT_EQ(names(d.layers[3].group()->children), (std::vector<std::string>{"in"}));
  PlacementOptions outside;
  outside.bounds = Rect{60, 60, 80, 80};
  placeNewLayer(d, pixel("out"), idOf(d, "AB"), outside);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "B", "C", "AB", "out", "G"}));
}

// With A as the background, B cannot move below it. B moving up 10000 stops after two steps at the
// top, and G moving down stops after one step, just above A.
TEST(Tree, MovesRespectTheBackgroundLayer) {
  Document d = sample();
  d.background = idOf(d, "A");
  // B moving down would land below the Background layer: reverted.
  EXPECT_EQ(moveBy(d, idOf(d, "B"), -1), 0);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "B", "C", "G"}));
  EXPECT_EQ(moveBy(d, idOf(d, "B"), 10000), 2);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "C", "G", "B"}));
  EXPECT_EQ(moveBy(d, idOf(d, "G"), -10000), 1);
  EXPECT_EQ(names(d.layers), (std::vector<std::string>{"A", "G", "C", "B"}));
  // g1 is the only child of G, so it has no neighbour to swap with.
  EXPECT_FALSE(moveStep(d, idOf(d, "g1"), 1));
}

// None in use gives 1, {1, 7} gives 8, and once the maximum is used the lowest gap, 2, is
// returned.
TEST(Tree, LinkGroupAllocation) {
  Document d = sample();
  EXPECT_EQ(*allocateLinkGroup(d), 1u);
  d.layers[0].link_group = 1;
  d.layers[1].link_group = 7;
  EXPECT_EQ(*allocateLinkGroup(d), 8u);
  d.layers[2].link_group = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(*allocateLinkGroup(d), 2u);
}

TEST(Tree, DescendantChecks) {
  Document d = sample();
  EXPECT_TRUE(isSelfOrDescendant(d, idOf(d, "g1"), idOf(d, "G")));
  EXPECT_TRUE(isSelfOrDescendant(d, idOf(d, "G"), idOf(d, "G")));
  EXPECT_FALSE(isSelfOrDescendant(d, idOf(d, "A"), idOf(d, "G")));
  EXPECT_EQ(parentOf(d, idOf(d, "g1")), idOf(d, "G"));
  // The count includes g1 inside G, five layers in all.
  EXPECT_EQ(countLayers(d.layers), 5u);
}
