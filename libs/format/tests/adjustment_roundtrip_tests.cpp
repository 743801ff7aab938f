// Adjustment layers survive a bundle save and reload unchanged, including kinds read from
// other files that this system does not implement.

#include <gtest/gtest.h>

#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"

using namespace tintwerk;

namespace {

TEST(AdjustmentRoundTrip, StoredRecordsComeBackUnchanged) {
  doc::Document d;
  d.size = {8, 8};
  // An unsupported kind with opaque fields, plus two known kinds whose params mix nested arrays,
  // booleans, integers, strings and a 24-number list.
  const std::vector<doc::AdjustmentContent> records{
      {"unsupported", {{"psd_key", "CgEd"}, {"raw", "00ff10"}}},
      {"curves", {{"master", {{0.0, 0.0}, {0.5, 0.7}, {1.0, 1.0}}}, {"pencil", false}, {"space", "Rgb"}}},
      {"colorLookup", {{"name", "x"}, {"size", 2}, {"lut", std::vector<double>(24, 0.25)}, {"tetrahedral", true}}},
  };
  // Each record becomes a layer named after its kind, appended at the top level in order.
  for (const auto& r : records) {
    doc::Layer l;
    l.name = r.kind;
    l.content = r;
    doc::insertAt(d, {}, d.layers.size(), std::move(l));
  }
  format::SaveContext ctx;
  auto saved = format::saveInkl(d, ctx);
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto loaded = format::loadInkl(saved->bytes);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->document.layers.size(), records.size());
  // Layers must come back in the same order, each still an adjustment equal to its record, and
  // params are dumped when one differs.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto* a = std::get_if<doc::AdjustmentContent>(&loaded->document.layers[i].content);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, records[i]) << a->params.dump();
  }
}

}  // namespace
