// Tool letters and cycling, option keys with their defaults, Reset Tool, the remembered tool
// state in the preferences and the spring-loaded tool stack.

#include <gtest/gtest.h>

#include <set>

#include "tintwerk/shell/tool_options.hpp"
#include "tintwerk/shell/tools.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;
using nlohmann::json;

namespace {

// These tests cover the tool layer of the shell. Each row of toolTable() is checked for its select
// command, which is derived from its name. ToolState::letter() is checked for cycling within a
// letter's group and for remembering the last tool used in each group. Per-tool options in
// prefs::Preferences are set, validated, reset and round-tripped through serialize() and load().
// TemporaryStack is checked for holding spring-loaded bindings and releasing them by command in
// any order.
TEST(ToolTable, SelectCommandsFollowTheNamingRule) {
  std::set<std::string> commands;
  for (const ToolInfo& t : toolTable()) {
    // The name's first letter is lowercased and the rest is kept, so "MagicWand" gives
    // "tools.select.magicWand"; Type is the one tool whose command is set explicitly.
    std::string expect = std::string("tools.select.") + char(std::tolower(t.name[0])) + (t.name + 1);
    if (t.tool == Tool::Type) expect = "tools.select.type";
    EXPECT_EQ(t.command, expect);
    EXPECT_EQ(toolFromCommand(t.command), t.tool);
    commands.insert(t.command);
  }
  // The set drops duplicates, so matching kToolCount shows that no two tools share a command.
  EXPECT_EQ(commands.size(), kToolCount);
  EXPECT_EQ(toolKey(Tool::MagicWand), "magicWand");
  EXPECT_EQ(toolKey(Tool::Type), "type");
}

// Each row: the active tool, the letter, Shift held, whether cycling needs Shift, the tool after.
struct LetterCase {
  Tool before;
  char letter;
  bool shift, needsShift;
  Tool after;
  // Whether letter() reports the key as handled; false for letters with no tool group.
  bool taken;
};

TEST(ToolLetters, CyclingRule) {
  // Each case starts from a fresh state, so an unused group falls back to its first tool, as in
  // the Move-to-RectMarquee row.
  const LetterCase cases[] = {
      {Tool::Brush, 'B', false, true, Tool::Brush, true},          // keeps the Brush
      {Tool::Brush, 'B', true, true, Tool::Pencil, true},          // Shift cycles
      {Tool::Brush, 'B', false, false, Tool::Pencil, true},        // cycling without Shift allowed
      {Tool::ColorReplacement, 'B', true, true, Tool::Brush, true},  // wraps to the first
      {Tool::Move, 'M', false, true, Tool::RectMarquee, true},     // first tool of an unused group
      {Tool::MagicWand, 'W', true, true, Tool::QuickSelection, true},  // W spans the enumeration
      {Tool::ObjectSelection, 'W', true, true, Tool::MagicWand, true},
      {Tool::Crop, 'C', true, true, Tool::PerspectiveCrop, true},
      {Tool::PerspectiveCrop, 'C', true, true, Tool::Slice, true},
      {Tool::SliceSelect, 'C', true, true, Tool::Crop, true},
      {Tool::Hand, 'H', true, true, Tool::Hand, true},              // a group of one
      {Tool::Move, 'Q', false, true, Tool::Move, false},           // no tool letter
      {Tool::Blur, 'X', false, true, Tool::Blur, false},
  };
  for (const LetterCase& c : cases) {
    // A new ToolState per case keeps one case's remembered group tools from leaking into the next.
    ToolState s;
    s.select(c.before);
    EXPECT_EQ(s.letter(c.letter, c.shift, c.needsShift), c.taken) << toolInfo(c.before).name << " " << c.letter;
    EXPECT_EQ(s.active(), c.after) << toolInfo(c.before).name << " " << c.letter;
  }
}

TEST(ToolLetters, LetterReturnsToTheGroupsLastTool) {
  ToolState s;
  s.select(Tool::MixerBrush);
  s.select(Tool::Move);
  // Shift is not held while cycling needs it, so the letter returns to the group's last tool,
  // MixerBrush, rather than its first.
  EXPECT_TRUE(s.letter('B', false, true));
  EXPECT_EQ(s.active(), Tool::MixerBrush);
  // Tools without a letter are reached from the flyout only.
  s.select(Tool::Sharpen);
  s.select(Tool::Move);
  // No group owns 'N', so the letter is refused and Move stays active even though Sharpen was
  // used.
  EXPECT_FALSE(s.letter('N', false, true));
  EXPECT_EQ(s.active(), Tool::Move);
}

TEST(ToolOptions, EveryKeyHasADefinitionAndAValidDefault) {
  std::set<std::string> seen;
  for (const OptionDef& d : optionDefs()) {
    // insert().second is false for a key already seen, which catches duplicate definitions.
    EXPECT_TRUE(seen.insert(d.key).second) << d.key;
    // A default has to pass the same validation that setToolOption applies to user values.
    EXPECT_TRUE(checkOptionValue(d, d.defaultValue).ok()) << d.key;
  }
  for (const ToolInfo& t : toolTable())
    for (const char* k : toolOptionKeys(t.tool)) EXPECT_NE(findOption(k), nullptr) << t.name << " " << k;
}

TEST(ToolOptions, KeysPerToolAndEngineDefaults) {
  struct Row {
    Tool tool;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {Tool::MagicWand, {"tolerance", "anti_alias", "contiguous"}},
      {Tool::SingleColumnMarquee, {"feather"}},
      {Tool::Hand, {}},
      {Tool::Artboard, {}},
      {Tool::Eraser, {"eraser_mode"}},
      {Tool::Smudge, {"strength", "finger_painting"}},
      {Tool::CurvaturePen, {"vector_mode", "pen_path_op"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got(toolOptionKeys(r.tool).begin(), toolOptionKeys(r.tool).end());
    EXPECT_EQ(got, r.keys) << toolInfo(r.tool).name;
  }
  // The Magic Wand's defaults are those of select.magicWand.
  prefs::Preferences p;
  // A fresh Preferences holds no stored values, so these are the definitions' defaults.
  EXPECT_EQ(toolOptionValues(p, Tool::MagicWand),
            json({{"tolerance", 32}, {"anti_alias", true}, {"contiguous", true}}));
  // Underscores become camel case; a one-word key is unchanged.
  EXPECT_EQ(optionParamName("anti_alias"), "antiAlias");
  EXPECT_EQ(optionParamName("tolerance"), "tolerance");
}

TEST(ToolOptions, SetIsPerToolAndRefusesForeignKeysAndBadValues) {
  prefs::Preferences p;
  ASSERT_TRUE(setToolOption(p, Tool::MagicWand, "tolerance", 80).ok());
  EXPECT_EQ(toolOption(p, Tool::MagicWand, "tolerance"), 80);
  // Values are stored per tool, so PaintBucket keeps the default 32 although MagicWand now has 80.
  EXPECT_EQ(toolOption(p, Tool::PaintBucket, "tolerance"), 32);  // same key, other tool
  // The revision is captured so the refusals below can be shown to leave the preferences
  // untouched.
  const std::uint64_t rev = p.revision();
  struct Bad {
    Tool tool;
    const char* key;
    json value;
    const char* message;
  };
  const Bad bad[] = {
      {Tool::Hand, "tolerance", 3, "Hand Tool has no option `tolerance`"},
      {Tool::MagicWand, "tolerance", 256, "`tolerance` must be 0 to 255"},
      {Tool::MagicWand, "tolerance", 2.5, "`tolerance` must be a whole number"},
      {Tool::MagicWand, "contiguous", "yes", "`contiguous` must be true or false"},
      {Tool::Gradient, "gradient_style", "spiral",
       "`gradient_style` must be one of linear, radial, angle, reflected, diamond"},
  };
  for (const Bad& b : bad) {
    Status st = setToolOption(p, b.tool, b.key, b.value);
    ASSERT_FALSE(st.ok()) << b.key;
    EXPECT_EQ(st.error(), b.message);
  }
  EXPECT_EQ(p.revision(), rev);  // refusals change nothing
}

TEST(ToolOptions, ResetRestoresExactlyTheToolsKeys) {
  prefs::Preferences p;
  ASSERT_TRUE(setToolOption(p, Tool::MagicWand, "tolerance", 5).ok());
  ASSERT_TRUE(setToolOption(p, Tool::MagicWand, "contiguous", false).ok());
  ASSERT_TRUE(setToolOption(p, Tool::MagicEraser, "tolerance", 7).ok());
  // The reset returns the tool's keys in its declared order and leaves MagicEraser's 7 alone.
  EXPECT_EQ(resetToolOptions(p, Tool::MagicWand), (std::vector<std::string>{"tolerance", "anti_alias", "contiguous"}));
  EXPECT_EQ(toolOption(p, Tool::MagicWand, "tolerance"), 32);
  EXPECT_EQ(toolOption(p, Tool::MagicWand, "contiguous"), true);
  EXPECT_EQ(toolOption(p, Tool::MagicEraser, "tolerance"), 7);
  // A tool without options has nothing to reset.
  EXPECT_TRUE(resetToolOptions(p, Tool::Hand).empty());
  // This resets every tool's options, including the MagicEraser value kept above.
  resetAllToolOptions(p);
  EXPECT_EQ(toolOption(p, Tool::MagicEraser, "tolerance"), 32);
}

TEST(ToolOptions, SurviveASaveAndReload) {
  prefs::Preferences p;
  ASSERT_TRUE(setToolOption(p, Tool::Gradient, "gradient_style", "radial").ok());
  rememberTool(p, Tool::Gradient);
  prefs::Preferences q;
  // wasReset() being false means the serialized text loaded without falling back to defaults.
  const prefs::LoadReport r = q.load(p.serialize());
  EXPECT_FALSE(r.wasReset());
  EXPECT_EQ(rememberedTool(q), Tool::Gradient);
  EXPECT_EQ(toolOption(q, Tool::Gradient, "gradient_style"), "radial");
  // The remembered tool is stored under selectedTool as its toolKey.
  EXPECT_EQ(q.get("selectedTool")->get<std::string>(), "gradient");
  // A hand-edited value that does not fit reads as the default.
  ASSERT_TRUE(q.set("toolOptions.gradient.gradient_style", "spiral").ok());
  EXPECT_EQ(toolOption(q, Tool::Gradient, "gradient_style"), "linear");
  ASSERT_TRUE(q.set("selectedTool", "nonsense").ok());
  // A name that matches no tool reads as Move.
  EXPECT_EQ(rememberedTool(q), Tool::Move);
}

TEST(TemporaryTools, StackPushesAndReleasesInAnyOrder) {
  TemporaryStack st;
  EXPECT_FALSE(st.top());
  st.push(*temporaryBinding("tools.temporary.hand"));
  st.push(*temporaryBinding("tools.temporary.zoomOut"));
  st.push(*temporaryBinding("tools.temporary.hand"));  // a repeat while held is ignored
  // The zoomOut binding is the Zoom tool with its zoomOut flag set, and it is on top because the
  // repeated hand push was dropped.
  EXPECT_EQ(st.top()->tool, Tool::Zoom);
  EXPECT_TRUE(st.top()->zoomOut);
  // Hand lies below the top, so releasing it removes it and leaves the zoomOut binding active.
  st.release("tools.temporary.hand");
  EXPECT_EQ(std::string(st.top()->command), "tools.temporary.zoomOut");
  st.release("tools.temporary.zoomOut");
  EXPECT_TRUE(st.empty());
  // An unknown command has no binding.
  EXPECT_FALSE(temporaryBinding("tools.temporary.nothing"));
  EXPECT_TRUE(temporaryBinding("tools.temporary.erase")->erase);
}

}  // namespace
