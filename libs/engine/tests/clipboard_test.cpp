// Clear, cut, copy, paste, Layer via Copy/Cut, masks from the selection and extra channels.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

class ClipboardTest : public EngineTest {
 protected:
  // Replaces the selection with one rectangle. The fill, clear, copy and mask commands that follow
  // in these tests act within it.
  void rect(int x, int y, int w, int h) {
    run("select.rect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}});
  }
};

TEST_F(ClipboardTest, ClearMakesSelectedPixelsTransparentOrBackground) {
  newDoc("transparent", 16, 16);
  // On a fresh document the active layer is the only layer, so the selection's active id serves as
  // the layer under test.
  const auto l = *od().selection.active;
  fill(l, {255, 0, 0});
  rect(0, 0, 4, 4);
  // Clear on an ordinary layer zeroes the alpha inside the 4x4 rectangle, as at 1,1, and leaves
  // 5,5 opaque.
  run("edit.clear");
  EXPECT_NEAR(pixel(l, 1, 1)[3], 0.f, kLevel);
  EXPECT_NEAR(pixel(l, 5, 5)[3], 1.f, kLevel);
  EXPECT_EQ(rows().back(), "Clear");
  // The Background has no transparency: cleared pixels take the background colour.
  newDoc("white", 8, 8);
  const auto bg = *od().selection.active;
  // The black fill covers the whole Background, then clearing 0,0–1,1 turns those pixels white
  // while 3,3 stays black.
  fill(bg, {0, 0, 0});
  rect(0, 0, 2, 2);
  run("edit.clear");
  EXPECT_NEAR(pixel(bg, 0, 0)[0], 1.f, kLevel);
  EXPECT_NEAR(pixel(bg, 3, 3)[0], 0.f, kLevel);
}

TEST_F(ClipboardTest, CopyPasteInPlaceAndCentred) {
  newDoc("white", 20, 20);
  const auto bg = *od().selection.active;
  rect(2, 2, 4, 4);
  // The fill is confined to the 4x4 selection at 2,2, so green covers x and y 2–5 only.
  fill(bg, {0, 255, 0});
  // Before any copy, the availability check and an actual run both report the empty clipboard with
  // the same text.
  EXPECT_EQ(e.available("edit.paste").error(), "the clipboard is empty");
  EXPECT_EQ(fail("edit.paste").message, "the clipboard is empty");
  // The copy reports the bounds of what it took, which here are the selection's rectangle.
  Json c = run("edit.copy");
  EXPECT_EQ(c["copied"], (Json{{"x", 2}, {"y", 2}, {"width", 4}, {"height", 4}}));
  // Paste in Place keeps document coordinates. So 3,3 on the new layer is opaque green, and 7,7,
  // outside the range 2–5, is transparent.
  Json p = run("edit.pasteSpecial.pasteInPlace");
  const auto pasted = p["layer"].get<std::uint64_t>();
  EXPECT_NEAR(pixel(pasted, 3, 3)[1], 1.f, kLevel);
  EXPECT_NEAR(pixel(pasted, 3, 3)[3], 1.f, kLevel);
  EXPECT_NEAR(pixel(pasted, 7, 7)[3], 0.f, kLevel);
  EXPECT_EQ(rows().back(), "Paste in Place");
  // Plain paste centres the 4x4 piece in the 20x20 document: (20 − 4) / 2 = 8 for both x and y.
  // That puts 9,9 inside the pasted pixels.
  Json centred = run("edit.paste");
  EXPECT_EQ(centred["x"], 8);
  EXPECT_EQ(centred["y"], 8);
  EXPECT_NEAR(pixel(centred["layer"].get<std::uint64_t>(), 9, 9)[3], 1.f, kLevel);
  // Purging the clipboard empties it.
  run("edit.purge.clipboard");
  EXPECT_EQ(fail("edit.paste").message, "the clipboard is empty");
}

TEST_F(ClipboardTest, CutCopyMergedAndEmptyArea) {
  newDoc("transparent", 10, 10);
  const auto l = *od().selection.active;
  // Only the left half is filled blue, so the right half selected next holds no pixels. Copy and
  // Copy Merged both fail on it.
  rect(0, 0, 5, 10);
  fill(l, {0, 0, 255});
  rect(5, 0, 5, 10);
  EXPECT_EQ(fail("edit.copy").message, "the selected area is empty");
  EXPECT_EQ(fail("edit.copyMerged").message, "the selected area is empty");  // the composite too
  rect(0, 0, 2, 2);
  // Cut clears the selected 2x2 on the layer and fills the clipboard with it, so Paste in Place
  // brings the blue back at 1,1.
  run("edit.cut");
  EXPECT_NEAR(pixel(l, 0, 0)[3], 0.f, kLevel);
  Json p = run("edit.pasteSpecial.pasteInPlace");
  EXPECT_NEAR(pixel(p["layer"].get<std::uint64_t>(), 1, 1)[2], 1.f, kLevel);
}

TEST_F(ClipboardTest, LayerViaCopyAndCut) {
  newDoc("transparent", 12, 12);
  const auto l = *od().selection.active;
  fill(l, {10, 20, 30});
  // The 3x3 selection bounds what goes to the new layer: 1,1 is copied and 5,5 is transparent. The
  // source layer stays untouched at 1,1.
  run("select.rect", {{"x", 0}, {"y", 0}, {"width", 3}, {"height", 3}});
  Json v = run("layer.new.layerViaCopy");
  const auto copyId = v["layer"].get<std::uint64_t>();
  EXPECT_NEAR(pixel(copyId, 1, 1)[3], 1.f, kLevel);
  EXPECT_NEAR(pixel(copyId, 5, 5)[3], 0.f, kLevel);
  EXPECT_NEAR(pixel(l, 1, 1)[3], 1.f, kLevel);
  EXPECT_EQ(rows().back(), "Layer via Copy");
  // The source layer is selected again so that the cut takes its pixels from it rather than from
  // the copy made just before.
  select(l);
  Json c = run("layer.new.layerViaCut");
  EXPECT_NEAR(pixel(l, 1, 1)[3], 0.f, kLevel);
  EXPECT_NEAR(pixel(c["layer"].get<std::uint64_t>(), 1, 1)[3], 1.f, kLevel);
  EXPECT_EQ(rows().back(), "Layer via Cut");
  // Undo reverses Layer via Cut, so the source layer's pixel at 1,1 becomes opaque again.
  run("edit.undo");
  EXPECT_NEAR(pixel(l, 1, 1)[3], 1.f, kLevel);
}

TEST_F(ClipboardTest, LayerMasksFromTheSelection) {
  newDoc("transparent", 16, 16);
  const auto l = *od().selection.active;
  fill(l, {255, 255, 255});
  // Revealing the selection keeps x 0–7 visible in the composite and hides x 8–15. The composite
  // is read here because the layer's own pixels are unchanged.
  rect(0, 0, 8, 16);
  run("layer.layerMask.revealSelection");
  Json comp = run("document.pixel", {{"x", 2}, {"y", 2}});
  EXPECT_NEAR(comp["rgba"][3].get<float>(), 1.f, kLevel);
  comp = run("document.pixel", {{"x", 12}, {"y", 2}});
  EXPECT_NEAR(comp["rgba"][3].get<float>(), 0.f, kLevel);
  // A layer can hold only one layer mask. Once undo removes the first one, Hide Selection gives
  // the opposite result.
  EXPECT_EQ(fail("layer.layerMask.hideSelection").message, "the layer already has a layer mask");
  run("edit.undo");
  run("layer.layerMask.hideSelection");
  comp = run("document.pixel", {{"x", 2}, {"y", 2}});
  EXPECT_NEAR(comp["rgba"][3].get<float>(), 0.f, kLevel);
  comp = run("document.pixel", {{"x", 12}, {"y", 2}});
  EXPECT_NEAR(comp["rgba"][3].get<float>(), 1.f, kLevel);
  newDoc("white", 8, 8);
  run("select.all");
  // The white document's only layer is the Background, and masks are refused on it.
  EXPECT_EQ(fail("layer.layerMask.revealSelection").message, "the Background layer can't have a layer mask");
}

TEST_F(ClipboardTest, ChannelLifecycle) {
  newDoc("white", 8, 8);
  // With no extra channels, delete is unavailable, and index 0 names no channel.
  EXPECT_EQ(e.available("channel.delete").error(), "the document has no extra channels");
  EXPECT_EQ(fail("channel.delete", {{"channel", 0}}).message, "no such channel");
  // Each new channel is named Alpha followed by the next number.
  Json a = run("channel.new");
  EXPECT_EQ(a["name"], "Alpha 1");
  EXPECT_EQ(run("channel.new")["name"], "Alpha 2");
  EXPECT_EQ(rows().back(), "New Channel");
  run("channel.rename", {{"channel", "Alpha 1"}, {"name", "Sky"}});
  // The duplicate is named with " copy" appended and goes right after its source at index 1,
  // giving Sky, Sky copy, Alpha 2. Moving it to index 2 then yields the order checked below.
  Json d = run("channel.duplicate", {{"channel", "Sky"}});
  EXPECT_EQ(d["name"], "Sky copy");
  EXPECT_EQ(d["index"], 1);
  run("channel.move", {{"channel", "Sky copy"}, {"to", 2}});
  std::vector<std::string> names;
  const Json list = run("channel.list");
  for (const auto& c : list["channels"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Sky", "Alpha 2", "Sky copy"}));
  // Index 0 is Sky by now. Opacity is given and read back on the 0–100 scale, and the colour
  // round-trips as the same hex text.
  run("channel.options", {{"channel", 0}, {"opacity", 30}, {"indicates", "selectedAreas"}, {"color", "#00ff00"}});
  Json first = run("channel.list")["channels"][0];
  EXPECT_NEAR(first["opacity"].get<double>(), 30.0, 1e-4);
  EXPECT_EQ(first["indicates"], "selectedAreas");
  EXPECT_EQ(first["color"], "#00ff00");
  // Visibility is a view change. It returns the new state but adds no history row.
  const std::size_t before = rows().size();
  EXPECT_FALSE(run("channel.setVisible", {{"channel", 0}, {"visible", false}})["visible"].get<bool>());
  EXPECT_EQ(rows().size(), before);
  run("channel.delete", {{"channel", "Alpha 2"}});
  EXPECT_EQ(run("channel.list")["channels"].size(), 2u);
  EXPECT_EQ(fail("channel.rename", {{"channel", "Nope"}, {"name", "x"}}).message, "no such channel");
  // Only two channels remain, so the target index 5 is a parameter error rather than a lookup
  // failure.
  EXPECT_EQ(fail("channel.move", {{"channel", 0}, {"to", 5}}).kind, CommandError::Kind::InvalidParams);
  // A channel made from the selection holds its pixels.
  run("select.rect", {{"x", 1}, {"y", 1}, {"width", 2}, {"height", 2}});
  // fromSelection takes the selection's pixels, so the new channel's bounds equal the 2x2
  // rectangle at 1,1.
  Json s = run("channel.new", {{"fromSelection", true}});
  EXPECT_EQ(s["bounds"], (Json{{"x", 1}, {"y", 1}, {"width", 2}, {"height", 2}}));
}

}  // namespace
}  // namespace tintwerk::engine::test
