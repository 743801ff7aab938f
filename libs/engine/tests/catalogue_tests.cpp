// The command catalogue as command.list reports it.

#include <map>

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class CatalogueList : public EngineTest {
 protected:
  // Indexes the command.list entries by id. A repeated id would overwrite the earlier entry, so
  // this map cannot reveal duplicates.
  std::map<std::string, Json> byId() {
    std::map<std::string, Json> out;
    const Json list = run("command.list")["commands"];
    for (const auto& c : list) out[c["id"].get<std::string>()] = c;
    return out;
  }
};

TEST_F(CatalogueList, HistoryEditAndJobRows) {
  // One expected catalogue entry. An empty menu vector means the listing must report an empty menu
  // for that id.
  struct Row {
    const char* id;
    const char* label;
    std::vector<std::string> menu;
    const char* shortcut;  // empty: none
  };
  // Fixed expectations for a chosen set of ids. Entries with no menu and no shortcut are still
  // expected to be in the listing with their labels.
  const Row rows[] = {
      {"edit.undo", "Undo", {"Edit"}, "Cmd+Z"},
      {"edit.redo", "Redo", {"Edit"}, "Cmd+Shift+Z"},
      {"edit.toggleLastState", "Toggle Last State", {"Edit"}, "Cmd+Alt+Z"},
      {"history.undo", "Undo", {}, ""},
      {"history.redo", "Redo", {}, ""},
      {"history.stepBackward", "Step Backward", {}, ""},
      {"history.stepForward", "Step Forward", {}, ""},
      {"history.selectState", "Select History State", {}, ""},
      {"history.deleteState", "Delete State", {}, ""},
      {"history.clear", "Clear History", {}, ""},
      {"history.newSnapshot", "New Snapshot", {}, ""},
      {"history.selectSnapshot", "Select Snapshot", {}, ""},
      {"history.renameSnapshot", "Rename Snapshot", {}, ""},
      {"history.deleteSnapshot", "Delete Snapshot", {}, ""},
      {"history.newDocument", "New Document from State", {}, ""},
      {"history.setSource", "Set History Brush Source", {}, ""},
      {"history.options", "History Options\xE2\x80\xA6", {}, ""},
      {"edit.fade", "Fade\xE2\x80\xA6", {"Edit"}, "Cmd+Shift+F"},
      {"edit.fill", "Fill\xE2\x80\xA6", {"Edit"}, "Shift+F5"},
      {"edit.purge.undo", "Undo", {"Edit", "Purge"}, ""},
      {"edit.purge.clipboard", "Clipboard", {"Edit", "Purge"}, ""},
      {"edit.purge.histories", "Histories", {"Edit", "Purge"}, ""},
      {"edit.purge.all", "All", {"Edit", "Purge"}, ""},
      {"jobs.list", "List Background Jobs", {}, ""},
      {"jobs.cancel", "Cancel Background Job", {}, ""},
      {"command.list", "List Commands", {}, ""},
      {"file.new", "New\xE2\x80\xA6", {"File"}, "Cmd+N"},
      {"file.close", "Close", {"File"}, "Cmd+W"},
      {"layer.new.layer", "Layer\xE2\x80\xA6", {"Layer", "New"}, "Cmd+Shift+N"},
      {"layer.groupLayers", "Group Layers", {"Layer"}, "Cmd+G"},
      {"layer.ungroupLayers", "Ungroup Layers", {"Layer"}, "Cmd+Shift+G"},
      {"layer.arrange.bringToFront", "Bring to Front", {"Layer", "Arrange"}, "Cmd+Shift+]"},
      {"layer.arrange.sendBackward", "Send Backward", {"Layer", "Arrange"}, "Cmd+["},
      {"layer.createClippingMask", "Create Clipping Mask", {"Layer"}, "Cmd+Alt+G"},
      {"layer.hideLayers", "Hide Layers", {"Layer"}, "Cmd+,"},
  };
  const auto all = byId();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    auto it = all.find(r.id);
    ASSERT_NE(it, all.end());
    const Json& c = it->second;
    EXPECT_EQ(c["label"], r.label);
    EXPECT_EQ(c["menu"], Json(r.menu));
    // An empty expected shortcut must show up as JSON null, which is how the listing reports that
    // there is no shortcut.
    EXPECT_EQ(c["shortcut"], *r.shortcut ? Json(r.shortcut) : Json(nullptr));
    // The static lookup must agree with the listing, so each label is compared both in the JSON
    // and on the spec that lookup returns.
    ASSERT_NE(Engine::lookup(r.id), nullptr);
    EXPECT_EQ(Engine::lookup(r.id)->label, r.label);
  }
}

TEST_F(CatalogueList, DefaultShortcutsAreUnique) {
  // Maps each shortcut text to the first id that holds it. emplace fails on a second holder, and
  // the failure message names both ids.
  std::map<std::string, std::string> owner;
  for (const auto& [id, c] : byId()) {
    if (c["shortcut"].is_null()) continue;
    const std::string key = c["shortcut"];
    auto [it, inserted] = owner.emplace(key, id);
    EXPECT_TRUE(inserted) << key << " is on both " << it->second << " and " << id;
  }
}

TEST_F(CatalogueList, ParameterKeysComeFromTheFirstObject) {
  // The unknown-parameter check reads the same text the listing shows: keys are plain words.
  for (const auto& spec : Catalogue::instance().all()) {
    // parseParamKeys takes only the top-level keys of the first object in a spec's params text.
    // Every such key must be non-empty and free of spaces, quotes and braces.
    const ParamKeys pk = parseParamKeys(spec.params);
    for (const std::string& key : pk.keys) {
      SCOPED_TRACE(spec.id + " " + key);
      EXPECT_FALSE(key.empty());
      EXPECT_EQ(key.find_first_of(" \"{}"), std::string::npos);
    }
  }
  // A trailing ... marks the object as open to extra keys. The nested object under b adds no key
  // c, because only the top level counts.
  const ParamKeys open = parseParamKeys("{\"a\":x,\"b\":{\"c\":y},...} → z");
  EXPECT_TRUE(open.open);
  EXPECT_EQ(open.keys, (std::vector<std::string>{"a", "b"}));
  // The bracketed value, the ? marker, the | alternatives and the = default after a key add no
  // keys and do not make the object open. The object after the arrow is ignored.
  const ParamKeys nested = parseParamKeys("{\"a\":[\"q\":1]?,\"b\":\"x\"|\"y\"=\"x\"} → {\"r\":1}");
  EXPECT_FALSE(nested.open);
  EXPECT_EQ(nested.keys, (std::vector<std::string>{"a", "b"}));
  // An empty first object yields no keys, even though a brace group follows the arrow.
  EXPECT_TRUE(parseParamKeys("{} → {a}").keys.empty());
}

TEST_F(CatalogueList, AvailabilityOfUnknownIds) {
  // An unknown id is reported as unavailable with a message rather than raising, and the static
  // lookup returns null for it.
  const Availability a = e.available("no.such.command");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "unknown command");
  EXPECT_EQ(Engine::lookup("no.such.command"), nullptr);
}

}  // namespace
}  // namespace tintwerk::engine::test
