// Guides: each change is one history state, moves carry a guide's colour along, and refused
// changes leave the document and its history as they were.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class Guides : public EngineTest {
 protected:
  // `which` is "vertical" or "horizontal"; positions come back in the order the guides were made.
  std::vector<double> line(const char* which) {
    return inspect()["guides"][which].get<std::vector<double>>();
  }
  // The label of the current state, not of the last row, so after an undo it names the state
  // undone to.
  std::string lastRow() {
    const Json h = inspect()["history"];
    return h["states"][h["current"].get<std::size_t>()].get<std::string>();
  }
};

TEST_F(Guides, NewMoveDeleteAndClearAreStepsOfTheHistory) {
  newDoc("white", 100, 80);
  // Fractional positions are kept as given.
  const Json v = run("view.newGuide", {{"orientation", "vertical"}, {"position", 25.5}});
  EXPECT_EQ(v["orientation"], "vertical");
  EXPECT_EQ(v["index"], 0);
  run("view.newGuide", {{"orientation", "horizontal"}, {"position", 40}});
  // A negative position outside the canvas is accepted and stored.
  run("view.newGuide", {{"orientation", "horizontal"}, {"position", -12}});  // outside the canvas
  EXPECT_EQ(line("vertical"), (std::vector<double>{25.5}));
  // The list is not sorted: -12 stays after 40.
  EXPECT_EQ(line("horizontal"), (std::vector<double>{40, -12}));
  EXPECT_EQ(lastRow(), "New Guide");

  // Index 1 is the guide at -12.
  run("view.moveGuide", {{"orientation", "horizontal"}, {"index", 1}, {"position", 70}});
  EXPECT_EQ(line("horizontal"), (std::vector<double>{40, 70}));
  EXPECT_EQ(lastRow(), "Move Guide");
  run("view.deleteGuide", {{"orientation", "horizontal"}, {"index", 0}});
  EXPECT_EQ(line("horizontal"), (std::vector<double>{70}));
  EXPECT_EQ(lastRow(), "Delete Guide");
  run("view.clearGuides");
  EXPECT_TRUE(line("horizontal").empty());
  EXPECT_TRUE(line("vertical").empty());
  EXPECT_EQ(lastRow(), "Clear Guides");

  // Undo walks back through every step.
  run("edit.undo");
  EXPECT_EQ(line("horizontal"), (std::vector<double>{70}));
  EXPECT_EQ(line("vertical"), (std::vector<double>{25.5}));
  // Two more undos step back past Delete Guide and Move Guide to the state after the third New
  // Guide.
  run("edit.undo");
  run("edit.undo");
  EXPECT_EQ(line("horizontal"), (std::vector<double>{40, -12}));
  // Redo replays the move, putting 70 back in place of -12.
  run("edit.redo");
  EXPECT_EQ(line("horizontal"), (std::vector<double>{40, 70}));
}

TEST_F(Guides, AColourOverrideFollowsItsGuideAndGoesWithIt) {
  newDoc("white", 100, 80);
  run("view.newGuide", {{"orientation", "vertical"}, {"position", 10}});
  run("view.newGuide", {{"orientation", "horizontal"}, {"position", 10}});
  doc::Document d = od().doc();
  // Both colour entries sit at position 10, one vertical and red, one horizontal and green, so
  // only the orientation tells them apart.
  d.guides.colors = {{true, 10, {1, 0, 0}}, {false, 10, {0, 1, 0}}};
  // The colours are committed directly as a state of their own, outside the guide commands.
  e.commit(od(), "Guide Colours", std::move(d));

  // Only the vertical guide moves to 60; its colour entry must follow it, and the horizontal one
  // must stay.
  run("view.moveGuide", {{"orientation", "vertical"}, {"index", 0}, {"position", 60}});
  ASSERT_EQ(od().doc().guides.colors.size(), 2u);
  EXPECT_EQ(od().doc().guides.colors[0].position, 60);  // the vertical one moved
  EXPECT_EQ(od().doc().guides.colors[1].position, 10);  // the horizontal one at 10 did not

  // Deleting the horizontal guide also removes its colour entry, leaving only the vertical one.
  run("view.deleteGuide", {{"orientation", "horizontal"}, {"index", 0}});
  ASSERT_EQ(od().doc().guides.colors.size(), 1u);
  EXPECT_TRUE(od().doc().guides.colors[0].vertical);
}

TEST_F(Guides, RefusedChangesLeaveTheDocumentAndHistoryAlone) {
  // Without a document the command is refused before its parameters are looked at.
  EXPECT_EQ(fail("view.newGuide", {{"orientation", "vertical"}, {"position", 1}}).display(), "no active document");
  newDoc("white", 100, 80);
  run("view.newGuide", {{"orientation", "vertical"}, {"position", 5}});
  const auto revision = od().revision;
  // The whole history is serialised, so any change to a label or to the current row would show.
  const auto rows = inspect()["history"].dump();
  // Each case names a command, parameters with one fault, and a fragment the message must contain.
  struct Case {
    const char* id;
    Json params;
    const char* contains;
  } cases[] = {
      {"view.newGuide", {{"position", 5}}, "`orientation`"},
      {"view.newGuide", {{"orientation", "diagonal"}, {"position", 5}}, "`orientation`"},
      {"view.newGuide", {{"orientation", "vertical"}}, "`position` is required"},
      {"view.newGuide", {{"orientation", "vertical"}, {"position", 1e300}}, "`position` must be a number"},
      {"view.newGuide", {{"orientation", "vertical"}, {"position", "middle"}}, "`position` must be a number"},
      {"view.moveGuide", {{"orientation", "vertical"}, {"index", 1}, {"position", 9}}, "`index`"},
      {"view.moveGuide", {{"orientation", "vertical"}, {"index", -1}, {"position", 9}}, "`index`"},
      {"view.moveGuide", {{"orientation", "horizontal"}, {"index", 0}, {"position", 9}},
       "there are no horizontal guides"},
      {"view.moveGuide", {{"orientation", "vertical"}, {"index", 0}}, "`position` is required"},
      {"view.deleteGuide", {{"orientation", "vertical"}}, "`index` is required"},
  };
  // A huge finite position such as 1e300 is refused with the same text as a string.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    const std::string msg = fail(c.id, c.params).display();
    EXPECT_NE(msg.find(c.contains), std::string::npos) << msg;
    EXPECT_EQ(od().revision, revision);
    EXPECT_EQ(inspect()["history"].dump(), rows);
    // The one vertical guide stays at 5 after every refusal.
    EXPECT_EQ(line("vertical"), (std::vector<double>{5}));
  }
  // Moving a guide to where it is records nothing.
  run("view.moveGuide", {{"orientation", "vertical"}, {"index", 0}, {"position", 5}});
  EXPECT_EQ(od().revision, revision);
  // Without guides, Clear Guides is unavailable and says why.
  run("view.deleteGuide", {{"orientation", "vertical"}, {"index", 0}});
  // With no guides left, Clear Guides is refused with its own text.
  EXPECT_EQ(fail("view.clearGuides").display(), "the document has no guides");
}

}  // namespace
}  // namespace tintwerk::engine::test
