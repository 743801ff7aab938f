// The execute pipeline: command lookup, parameter checks, and what a failing command leaves.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

using Kind = CommandError::Kind;

class Pipeline : public EngineTest {};

// Every row passes one key the command does not accept, and the message names that key and then
// lists the keys the command does accept, or says "(no parameters)" when it accepts none.
TEST_F(Pipeline, UnknownParameterNamesTheDocumentedKeys) {
  newDoc("white");
  struct Case {
    const char* id;
    Json params;
    const char* message;
  };
  // In the second row the accepted key `layer` sits beside the unknown `x`, and only `x` is
  // reported, so a valid key next to a bad one does not hide it.
  const Case cases[] = {
      {"layer.new.layer", {{"bogus", 1}},
       "unknown parameter `bogus` (expected: name, above, blend, opacity, clipped)"},
      {"layer.delete", {{"layer", 1}, {"x", true}}, "unknown parameter `x` (expected: layers, layer)"},
      {"history.selectState", {{"row", 0}}, "unknown parameter `row` (expected: state)"},
      {"layer.list", {{"x", 1}}, "unknown parameter `x` (no parameters)"},
      {"edit.undo", {{"steps", 2}}, "unknown parameter `steps` (no parameters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CommandError err = fail(c.id, c.params);
    EXPECT_EQ(err.kind, Kind::InvalidParams);
    EXPECT_EQ(err.message, c.message);
    // display() puts the command id in front of the bare message, e.g. "invalid parameters for
    // `edit.undo`: unknown parameter `steps` (no parameters)".
    EXPECT_EQ(err.display(), std::string("invalid parameters for `") + c.id + "`: " + c.message);
  }
}

// layer.list accepts no parameters of its own, yet it takes `coalesce` and `target`, so these two
// keys pass the unknown-parameter check on top of each command's own keys.
TEST_F(Pipeline, CoalesceAndTargetAreAlwaysAccepted) {
  newDoc("white");
  for (const char* extra : {"coalesce", "target"}) {
    SCOPED_TRACE(extra);
    // The extra key's name goes into the layer name, so each pass makes a layer that can be told
    // apart, and the returned name shows the command's own parameters still took effect.
    Json r = run("layer.new.layer", {{"name", std::string("L ") + extra}, {extra, "k"}});
    EXPECT_EQ(r["name"], std::string("L ") + extra);
    EXPECT_TRUE(e.execute("layer.list", {{extra, "k"}}).ok());
  }
}

TEST_F(Pipeline, ParamsMustBeAnObjectOrNull) {
  newDoc("white");
  // Arrays, numbers, strings and booleans all give the same message; besides an object, only JSON
  // null (checked after the loop) is accepted as parameters.
  for (const Json& bad : {Json::array({1}), Json(3), Json("x"), Json(true)}) {
    const CommandError err = fail("layer.list", bad);
    EXPECT_EQ(err.kind, Kind::InvalidParams);
    EXPECT_EQ(err.display(), "invalid parameters for `layer.list`: params must be a JSON object");
  }
  EXPECT_TRUE(e.execute("layer.list", Json(nullptr)).ok());
}

// No document is open here, yet the kind is UnknownCommand rather than NoDocument, so the id is
// looked up before the document check.
TEST_F(Pipeline, UnknownCommandSuggestsCloseIds) {
  CommandError err = fail("layer.new.layr");
  EXPECT_EQ(err.kind, Kind::UnknownCommand);
  // rfind(prefix, 0) == 0 is a starts-with check; only the first suggestion is fixed, so any later
  // ones can follow without breaking the test.
  EXPECT_EQ(err.display().rfind("unknown command `layer.new.layr`; did you mean `layer.new.layer`", 0), 0u)
      << err.display();

  // A former name points at its current id.
  err = fail("document.undo");
  // A former id gets exactly one suggestion ending in `?`, even though `edit.undo` is not spelled
  // like `document.undo`.
  EXPECT_EQ(err.display(), "unknown command `document.undo`; did you mean `edit.undo`?");
  err = fail("engine.commands");
  EXPECT_EQ(err.display(), "unknown command `engine.commands`; did you mean `command.list`?");

  // Nothing close: no suggestion at all.
  err = fail("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
  // With nothing close the text ends at the closing backtick: no "; did you mean" and no `?`.
  EXPECT_EQ(err.display(), "unknown command `zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz`");
}

TEST_F(Pipeline, SuggestionListsAreJoinedWithCommasAndOr) {
  // Whatever the ranking, the shape of the list follows its length.
  for (const char* id : {"layer.arange.bringForward", "edit.undoo", "history.stepBack"}) {
    const std::string text = fail(id).display();
    SCOPED_TRACE(text);
    const std::string head = std::string("unknown command `") + id + "`; did you mean ";
    // ASSERT stops this id if no suggestion follows, because `rest` would then be meaningless.
    ASSERT_EQ(text.rfind(head, 0), 0u);
    const std::string rest = text.substr(head.size());
    std::size_t ticks = 0;
    // Each suggested id sits between two backticks, so 2, 4 or 6 ticks mean one, two or three
    // suggestions; a fourth suggestion would fail the assert.
    for (char c : rest) ticks += c == '`';
    ASSERT_TRUE(ticks == 2 || ticks == 4 || ticks == 6);
    EXPECT_EQ(rest.back(), '?');
    // Two ids are joined as "`a` or `b`"; with three, a "`, `" separator must also appear before
    // the final " or ".
    if (ticks >= 4) {
      EXPECT_NE(rest.find("` or `"), std::string::npos);
    }
    if (ticks == 6) {
      EXPECT_NE(rest.find("`, `"), std::string::npos);
    }
  }
}

TEST_F(Pipeline, NoSuchLayerListsTheDocumentsLayers) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  const std::uint64_t a = newLayer("A");
  // 999 is not a layer id here, and the hint lists every layer as its id and quoted name,
  // Background first, then A, separated by ", ".
  const CommandError err = fail("layer.setProps", {{"layer", 999}, {"opacity", 0.5}});
  EXPECT_EQ(err.kind, Kind::NoSuchLayerHint);
  EXPECT_EQ(err.display(), "no such layer 999; layers: " + std::to_string(bg) + " \"Background\", " +
                               std::to_string(a) + " \"A\"");
}

// Without newDoc there is no document: execute fails with "no active document", while available()
// answers with the different text "no document open", and both wordings are fixed here.
TEST_F(Pipeline, CommandsNeedingADocumentReportNone) {
  EXPECT_EQ(fail("layer.new.layer").kind, Kind::NoDocument);
  EXPECT_EQ(fail("layer.new.layer").display(), "no active document");
  const Availability a = e.available("layer.list");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "no document open");
}

// Document: Background, A, B, G[H[]] with G on top; every row must fail without a trace.
TEST_F(Pipeline, FailingCommandLeavesTheDocumentUntouched) {
  newDoc("white");
  const std::uint64_t bg = inspect()["background"];
  const std::uint64_t a = newLayer("A");
  const std::uint64_t b = newLayer("B");
  const std::uint64_t g = newGroup("G");
  const std::uint64_t h = newGroup("H");  // into G: the active group is expanded
  ASSERT_EQ(tree(), "Background, A, B, G[H[]]");
  // This update starts a coalesce run under the key "slider"; the end of the test checks that the
  // failures in between did not end that run.
  run("layer.setProps", {{"layer", a}, {"opacity", 0.25}, {"coalesce", "slider"}});

  struct Case {
    const char* id;
    Json params;
    Kind kind;
    std::string message;
  };
  // Rows with an empty message check only the kind; the `into h` row fails because h is nested
  // inside g, and deleting every top-level layer fails whether or not h is also named.
  const Case cases[] = {
      {"layer.delete", {{"layers", {bg, a, b, g}}}, Kind::Failed, "a document must keep at least one layer"},
      {"layer.delete", {{"layers", {bg, a, b, g, h}}}, Kind::Failed, "a document must keep at least one layer"},
      {"layer.arrange.bringForward", {{"layer", bg}}, Kind::Failed, "the Background layer can't be moved"},
      {"layer.moveTo", {{"layer", bg}, {"index", 3}}, Kind::Failed, "the Background layer can't be moved"},
      {"layer.arrange.sendToBack", {{"layer", a}}, Kind::Failed, "the layer is already at the front or back"},
      {"layer.arrange.bringToFront", {{"layer", g}}, Kind::Failed, "the layer is already at the front or back"},
      {"layer.arrange.bringForward", {{"layer", g}}, Kind::Failed, "layer can't move further"},
      {"layer.arrange.sendBackward", {{"layer", a}}, Kind::Failed, "layer can't move further"},
      {"layer.moveTo", {{"layer", g}, {"into", h}}, Kind::Failed, "group cannot be moved into itself"},
      {"layer.moveTo", {{"layer", g}, {"into", g}}, Kind::Failed, "group cannot be moved into itself"},
      {"layer.setProps", {{"layer", a}, {"blend", "passThrough"}}, Kind::Failed, "Pass Through is for groups"},
      {"layer.new.layer", {{"blend", "PassThrough"}}, Kind::Failed, "Pass Through is for groups"},
      {"layer.setProps", {{"layer", a}, {"opacity", 1.5}}, Kind::InvalidParams,
       "`opacity` must be a number from 0 to 1"},
      {"layer.setProps", {{"layer", a}, {"opacity", -0.1}, {"coalesce", "slider"}}, Kind::InvalidParams,
       "`opacity` must be a number from 0 to 1"},
      {"layer.new.layer", {{"opacity", "half"}}, Kind::InvalidParams, "`opacity` must be a number from 0 to 1"},
      {"layer.setProps", {{"layer", bg}, {"locks", {{"transparency", true}}}}, Kind::Failed,
       "the Background layer can't lock transparent pixels"},
      {"layer.linkLayers", {{"layer", a}}, Kind::Failed, "Link Layers needs two or more layers"},
      {"layer.setProps", {{"layer", 77}, {"opacity", 0.5}}, Kind::NoSuchLayerHint, ""},
      {"edit.fill", {{"layer", g}}, Kind::Failed, "active layer is not a pixel layer"},
      {"history.selectState", {{"state", 42}}, Kind::InvalidParams, ""},
  };
  // Both snapshots are taken once, so a row that changed the document would also make every later
  // row's comparison fail.
  const Json before = inspect();
  const Json layersBefore = run("layer.list");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    const CommandError err = fail(c.id, c.params);
    EXPECT_EQ(err.kind, c.kind) << err.display();
    if (!c.message.empty()) {
      EXPECT_EQ(err.message, c.message);
    }
    // Comparing the whole inspect() output also covers the history, revision and modified flag,
    // not just the layers.
    EXPECT_EQ(inspect(), before);
    EXPECT_EQ(run("layer.list"), layersBefore);
  }
  // The coalesce key survived the failures: the next slider update still folds in.
  run("layer.setProps", {{"layer", a}, {"opacity", 0.75}, {"coalesce", "slider"}});
  // No new history row compared with `before` proves the 0.75 update folded into the row opened by
  // the 0.25 update.
  EXPECT_EQ(rows().size(), before["history"]["states"].size());
  EXPECT_FLOAT_EQ(layer(a)["opacity"].get<float>(), 0.75f);
}

}  // namespace
}  // namespace tintwerk::engine::test
