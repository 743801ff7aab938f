/*
 * Tests the preset store round trip and its writer. Covered are group file naming, splitting a
 * flat preset list into an index plus group files and reading it back in the same order, warnings
 * for malformed or missing records, and PresetStoreWriter's diffing and limits.
 */
#include "tintwerk/web/preset_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tintwerk/web/browser_rules.hpp"

namespace tintwerk::web {
namespace {

using nlohmann::json;

// Every field is set so a round trip can compare whole objects, and brush is an object because
// presetsFromRecords skips presets without one.
json preset(const std::string& name, const std::string& group, double size = 10) {
  return {{"name", name}, {"tool", "brush"}, {"brush", {{"size", size}}}, {"builtin", false},
          {"group", group}, {"folder", ""}, {"captures", json::array()}};
}

// Returns null when no record has the name, which the ASSERT_NE checks rely on.
const PresetRecord* find(const std::vector<PresetRecord>& rs, const std::string& name) {
  for (const auto& r : rs)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(PresetRecords, GroupFileNames) {
  struct Case {
    std::string group;
    std::vector<std::string> taken;
    std::string file;
  } cases[] = {
      {"", {}, "User.ikbrushes"},
      {"Inks", {}, "Inks.ikbrushes"},
      {"Soft/Hard: 2", {}, "Soft_Hard_ 2.ikbrushes"},
      {".dots", {}, "_dots.ikbrushes"},
      {"caf\xC3\xA9", {}, "caf__.ikbrushes"},
      {"Inks", {"Inks.ikbrushes"}, "Inks-2.ikbrushes"},
      {"Inks", {"Inks.ikbrushes", "Inks-2.ikbrushes"}, "Inks-3.ikbrushes"},
  };
  // Each result must also be a name the record rules accept. In "Soft/Hard: 2" the / and : each
  // become _ and the space stays; the two UTF-8 bytes of é become two underscores.
  for (const auto& c : cases) {
    const std::string f = groupFileName(c.group, c.taken);
    EXPECT_EQ(f, c.file) << c.group;
    EXPECT_TRUE(presetRecordLimit(f).ok()) << f;
  }
  // A long name is cut so that the result is still a valid record name, suffix included.
  const std::string longName = groupFileName(std::string(300, 'x'), {});
  EXPECT_TRUE(presetRecordLimit(longName).ok());
  EXPECT_TRUE(presetRecordLimit(groupFileName(std::string(300, 'x'), {longName})).ok());
}

TEST(PresetRecords, RoundTripKeepsOrderAcrossGroups) {
  // Interleaved groups: the flat order must survive the split into group files.
  const json user = json::array({preset("A", "Inks"), preset("B", ""), preset("C", "Inks", 42), preset("D", "Soft/Hard")});
  // Group files come in first-appearance order: Inks, then the empty group as User, then Soft/Hard
  // as Soft_Hard.
  const auto records = presetRecordsFor(user, false);
  ASSERT_EQ(records.size(), 4u);  // index and three groups
  EXPECT_EQ(records[0].name, "index.json");
  ASSERT_NE(find(records, "Inks.ikbrushes"), nullptr);
  ASSERT_NE(find(records, "User.ikbrushes"), nullptr);
  ASSERT_NE(find(records, "Soft_Hard.ikbrushes"), nullptr);
  for (const auto& r : records) EXPECT_TRUE(presetRecordLimit(r.name).ok()) << r.name;
  const json inks = json::parse(find(records, "Inks.ikbrushes")->bytes);
  EXPECT_EQ(inks["presets"].size(), 2u);

  const LoadedPresets back = presetsFromRecords(records);
  EXPECT_TRUE(back.found);
  EXPECT_TRUE(back.warnings.empty());
  // Reloading yields the input array, groups included, because the index's order restores A, B, C,
  // D across the split.
  EXPECT_EQ(back.presets, user);
}

TEST(PresetRecords, NothingStoredWithoutPresetsUnlessAnIndexExists) {
  EXPECT_TRUE(presetRecordsFor(json::array(), false).empty());
  // After the last preset is deleted the index is rewritten empty (and the groups go).
  const auto records = presetRecordsFor(json::array(), true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "index.json");
  const LoadedPresets back = presetsFromRecords(records);
  EXPECT_TRUE(back.found);
  EXPECT_TRUE(back.presets.empty());
  // With no index record at all, found stays false.
  EXPECT_FALSE(presetsFromRecords({}).found);
}

TEST(PresetRecords, MalformedRecordsWarnAndTheRestLoads) {
  const auto good = presetRecordsFor(json::array({preset("A", "Inks"), preset("B", "Other")}), false);
  std::vector<PresetRecord> records = good;
  // Break one group file; add a group the index names but the store lacks.
  for (auto& r : records)
    if (r.name == "Other.ikbrushes") r.bytes = "{not json";
  json index = json::parse(records[0].bytes);
  index["groups"].push_back({{"name", "Gone"}, {"file", "Gone.ikbrushes"}});
  index["groups"].push_back({{"name", "Bad"}, {"file", "../x.ikbrushes"}});
  records[0].bytes = index.dump();
  // Warnings follow index group order: Inks loads, Other fails to parse, Gone is absent from the
  // records, and ../x.ikbrushes is refused for its slash.
  const LoadedPresets back = presetsFromRecords(records);
  ASSERT_EQ(back.presets.size(), 1u);
  EXPECT_EQ(back.presets[0]["name"], "A");
  ASSERT_EQ(back.warnings.size(), 3u);
  EXPECT_EQ(back.warnings[0], "Other.ikbrushes: not a brush preset group");
  EXPECT_EQ(back.warnings[1], "Gone.ikbrushes: missing from the store");
  EXPECT_EQ(back.warnings[2], "index.json: a group without a valid file");

  // Duplicate names and entries without brush settings are skipped.
  json dup{{"presets", json::array({preset("A", "Inks"), preset("A", "Inks"), json{{"name", "N"}}})}};
  // This index has no order, so presets keep load order. The second A is a duplicate and N lacks
  // brush settings, leaving one preset and two warnings.
  std::vector<PresetRecord> d = {{"index.json", json{{"groups", json::array({json{{"file", "Inks.ikbrushes"}}})}}.dump()},
                                 {"Inks.ikbrushes", dup.dump()}};
  const LoadedPresets back2 = presetsFromRecords(d);
  EXPECT_EQ(back2.presets.size(), 1u);
  EXPECT_EQ(back2.warnings.size(), 2u);

  // [] parses but is not an object, so the index is found yet yields only a warning.
  const LoadedPresets broken = presetsFromRecords({{"index.json", "[]"}});
  EXPECT_TRUE(broken.found);
  EXPECT_EQ(broken.warnings, std::vector<std::string>{"index.json: not a brush preset index"});
}

TEST(PresetRecords, WarningsNotice) {
  EXPECT_EQ(presetWarningsNotice({}), "");
  EXPECT_EQ(presetWarningsNotice({"a"}), "a");
  EXPECT_EQ(presetWarningsNotice({"a", "b"}), "a (+1 more brush preset warning)");
  EXPECT_EQ(presetWarningsNotice({"a", "b", "c"}), "a (+2 more brush preset warnings)");
}

TEST(PresetStoreWriter, WritesOnlyChangesAndLeavesOtherRecords) {
  PresetStoreWriter w;
  // Two records outside the managed set, which plan must leave alone.
  w.setStored({{"tips/round.iktip", "tip"}, {"patterns.json", "[]"}});
  const auto first = presetRecordsFor(json::array({preset("A", "Inks"), preset("B", "")}), false);
  auto b1 = w.plan(first);
  ASSERT_TRUE(b1.ok()) << b1.error();
  EXPECT_EQ(b1->puts.size(), 3u);
  EXPECT_TRUE(b1->deletes.empty());
  w.committed(*b1);
  // Two unmanaged records plus the index and two group files.
  EXPECT_EQ(w.records(), 5u);
  // The same records again: nothing to write.
  auto same = w.plan(first);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());

  // B changes size: the index (order unchanged) stays, User.ikbrushes is rewritten.
  auto changed = w.plan(presetRecordsFor(json::array({preset("A", "Inks"), preset("B", "", 77)}), true));
  ASSERT_TRUE(changed.ok());
  ASSERT_EQ(changed->puts.size(), 1u);
  EXPECT_EQ(changed->puts[0].name, "User.ikbrushes");

  // A deleted: its group file goes, the tip and patterns stay.
  auto removed = w.plan(presetRecordsFor(json::array({preset("B", "")}), true));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->deletes, std::vector<std::string>{"Inks.ikbrushes"});
  w.committed(*removed);
  EXPECT_TRUE(w.holds("tips/round.iktip"));
  EXPECT_TRUE(w.holds("patterns.json"));
  EXPECT_FALSE(w.holds("Inks.ikbrushes"));
}

TEST(PresetStoreWriter, LimitsRefuseTheWholeWrite) {
  PresetStoreWriter w;
  // Over a record's own limit.
  auto big = w.plan({{"index.json", std::string(4 * kMiB + 1, ' ')}});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), kErrPresetStoreFull);
  EXPECT_TRUE(w.plan({{"index.json", std::string(4 * kMiB, ' ')}}).ok());

  // Too many records for one write.
  std::vector<PresetRecord> many;
  // kQueueLimit + 1 new small records: within the size limits but one operation too many.
  for (std::size_t i = 0; i <= PresetStoreWriter::kQueueLimit; ++i)
    many.push_back({"g" + std::to_string(i) + ".ikbrushes", "{}"});
  auto queued = w.plan(many);
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error(), kErrTooManyPending);
  many.pop_back();
  EXPECT_TRUE(w.plan(many).ok());
}

TEST(PresetStoreWriter, StoreTotalCountsExistingRecords) {
  // A store already near its record limit: one new group is one too many, a replacement is not.
  std::vector<PresetRecord> stored;
  stored.reserve(kPresetRecordLimit);
  for (std::uint64_t i = 0; i + 1 < kPresetRecordLimit; ++i) stored.push_back({"tips/t" + std::to_string(i) + ".iktip", ""});
  stored.push_back({"index.json", "{}"});
  PresetStoreWriter w;
  w.setStored(stored);
  EXPECT_EQ(w.records(), kPresetRecordLimit);
  // The index is unchanged and skipped, but the new group raises the count to one over the limit.
  auto more = w.plan({{"index.json", "{}"}, {"a.ikbrushes", "{}"}});
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error(), kErrPresetStoreFull);
  // A changed index replaces its old bytes, so the count stays at the limit.
  auto replace = w.plan({{"index.json", "{\"v\":2}"}});
  ASSERT_TRUE(replace.ok());
  EXPECT_EQ(replace->puts.size(), 1u);
}

TEST(PresetStoreWriter, RejectsNamesItWouldNotRead) {
  PresetStoreWriter w;
  // The name passes managedPresetRecord, having no slash and the right extension, so plan returns
  // the record rules' invalid-name error for its leading dot.
  auto bad = w.plan({{".x.ikbrushes", "{}"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), kErrInvalidPresetName);
}

}  // namespace
}  // namespace tintwerk::web
