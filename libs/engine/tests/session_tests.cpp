// New documents, the open-document list and background job commands.

#include "engine_fixture.hpp"

namespace tintwerk::engine::test {
namespace {

using Kind = CommandError::Kind;

class Session : public EngineTest {
 protected:
  // Reads the document ids in the order session.inspect lists them.
  std::vector<std::uint64_t> order() {
    const Json session = run("session.inspect");
    std::vector<std::uint64_t> ids;
    for (const auto& d : session["documents"]) ids.push_back(d["document"]);
    return ids;
  }
  // Gives the active document id, or JSON null when none is open.
  Json activeDoc() { return run("session.inspect")["active"]; }
};

TEST_F(Session, NewDocumentValidator) {
  struct Case {
    Json params;
    std::string message;
  };
  const Case cases[] = {
      {{{"width", 0}, {"height", 10}}, "`width` must be a whole number from 1 to 300000"},
      {{{"width", 10}, {"height", 300001}}, "`height` must be a whole number from 1 to 300000"},
      {{{"width", 10.5}, {"height", 10}}, "`width` must be a whole number from 1 to 300000"},
      {{{"width", 10}}, "`width` and `height` are required (pixels, 1 to 300000)"},
      {{{"width", 10}, {"height", 10}, {"depth", 12}}, "`depth` must be 8, 16 or 32"},
      {{{"width", 10}, {"height", 10}, {"depth", 32}, {"mode", "cmyk"}},
       "32-bit documents must be rgb or grayscale"},
      {{{"width", 10}, {"height", 10}, {"depth", 16}, {"mode", "bitmap"}},
       "a bitmap document must be 8 bits per channel"},
      {{{"width", 10}, {"height", 10}, {"background", "purple"}},
       "`background` must be white, black, transparent, backgroundColor or a colour"},
      {{{"width", 10}, {"height", 10}, {"resolution", 0}}, "`resolution` must be a number from 1 to 29999"},
      {{{"width", 10}, {"height", 10}, {"size", 3}},
       "unknown parameter `size` (expected: name, width, height, resolution, mode, depth, background)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const CommandError err = fail("file.new", c.params);
    EXPECT_EQ(err.kind, Kind::InvalidParams);
    // err.id names the rejected command alongside the message.
    EXPECT_EQ(err.id, "file.new");
    EXPECT_EQ(err.message, c.message);
  }
  // No rejected call opened a document.
  EXPECT_TRUE(order().empty());
  // The accepted corners of the same rules.
  for (const Json& ok : {Json{{"width", 1}, {"height", 300000}, {"depth", 32}, {"mode", "grayscale"}},
                         Json{{"width", 2}, {"height", 2}, {"depth", 16}, {"mode", "cmyk"}},
                         Json{{"width", 2.0}, {"height", 2}, {"background", "#336699"}}}) {
    SCOPED_TRACE(ok.dump());
    run("file.new", ok);
  }
  EXPECT_EQ(order().size(), 3u);
}

TEST_F(Session, NewDocumentBackgrounds) {
  // Colours are set before any document exists, and `backgroundColor` then takes this colour.
  run("tools.setColors", {{"background", "#336699"}});
  struct Case {
    const char* background;
    bool hasBackgroundLayer;
    std::array<float, 4> rgba;
  };
  const Case cases[] = {
      {"white", true, {1, 1, 1, 1}},
      {"black", true, {0, 0, 0, 1}},
      {"backgroundColor", true, {0x33 * kLevel, 0x66 * kLevel, 0x99 * kLevel, 1}},
      {"#ff8000", true, {1, 0x80 * kLevel, 0, 1}},
      {"transparent", false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    run("file.new", {{"width", 30}, {"height", 20}, {"background", c.background}});
    const Json d = inspect();
    EXPECT_EQ(d["width"], 30);
    EXPECT_EQ(d["height"], 20);
    EXPECT_EQ(d["mode"], "Rgb");
    EXPECT_EQ(d["depth"], 8);
    EXPECT_EQ(d["layerCount"], 1);
    const Json l = d["layers"][0];
    EXPECT_EQ(l["name"], c.hasBackgroundLayer ? "Background" : "Layer 1");
    EXPECT_EQ(d["activeLayer"], l["id"]);
    EXPECT_EQ(d["background"], c.hasBackgroundLayer ? l["id"] : Json(nullptr));
    // The bottom-right pixel, 29,19, checks that the fill reaches the far corner.
    const std::array<float, 4> px = pixel(l["id"], 29, 19);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(px[k], c.rgba[k], 1e-6) << k;
    // A fresh document: nothing to undo, unmodified, one snapshot named after it.
    EXPECT_EQ(d["history"], Json({{"states", {"Open"}}, {"current", 0}, {"label", "Open"}}));
    EXPECT_EQ(d["revision"], 1);
    EXPECT_EQ(d["modified"], false);
    // The single snapshot takes the document's name.
    EXPECT_EQ(d["snapshots"], Json::array({{{"id", 0}, {"name", d["name"]}}}));
  }
}

TEST_F(Session, NewDocumentNamesAndDepths) {
  EXPECT_EQ(run("file.new", {{"width", 4}, {"height", 4}})["name"], "Untitled-1");
  EXPECT_EQ(run("file.new", {{"width", 4}, {"height", 4}, {"name", "Poster"}})["name"], "Poster");
  // Named documents use up no Untitled number: after "Poster", the next untitled one is
  // Untitled-2.
  EXPECT_EQ(run("file.new", {{"width", 4}, {"height", 4}})["name"], "Untitled-2");
  run("file.close");
  // file.close without a `document` closes the active one, Untitled-2, which frees that number for
  // reuse.
  EXPECT_EQ(run("file.new", {{"width", 4}, {"height", 4}})["name"], "Untitled-2");  // free again

  for (int depth : {8, 16, 32}) {
    SCOPED_TRACE(depth);
    run("file.new", {{"width", 4}, {"height", 4}, {"depth", depth}, {"mode", "grayscale"}});
    const Json d = inspect();
    EXPECT_EQ(d["depth"], depth);
    const std::array<float, 4> px = pixel(d["background"]);
    // A white grayscale background still reads 1.0 in all four channels that pixel() returns, at
    // every depth.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(px[k], 1.f, 1e-6) << k;
  }
}

TEST_F(Session, ClosingFollowsTheTabOrderRules) {
  struct Case {
    std::size_t active;  // index made active before closing
    std::size_t closed;  // index closed
    std::size_t next;    // index (in the original list) that ends up active
  };
  const Case cases[] = {
      {2, 2, 1},  // the active last one: the new last one
      {2, 0, 2},  // one before the active: the same document stays active
      {1, 1, 2},  // the active middle one: the one now at its index
      {0, 2, 0},  // one after the active: unchanged
      {0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.active) + " close " + std::to_string(c.closed));
    // Three fresh documents are opened in each pass, and the closeAll at the end of the pass
    // clears them again.
    std::vector<std::uint64_t> ids = {newDoc(), newDoc(), newDoc()};
    EXPECT_EQ(activeDoc(), ids[2]);  // a new document becomes active
    run("document.activate", {{"document", ids[c.active]}});
    const Json r = run("file.close", {{"document", ids[c.closed]}});
    EXPECT_EQ(r["closed"], Json::array({ids[c.closed]}));
    EXPECT_EQ(activeDoc(), ids[c.next]);
    EXPECT_EQ(inspect()["document"], ids[c.next]);
    run("file.closeAll");
    EXPECT_EQ(activeDoc(), nullptr);
  }
  // After the last closeAll, no document remains, so file.close is unavailable.
  EXPECT_EQ(e.available("file.close").error(), "no document open");
}

TEST_F(Session, CloseOthersAndMoveKeepTheChosenDocumentActive) {
  std::vector<std::uint64_t> ids = {newDoc(), newDoc(), newDoc(), newDoc()};
  run("document.activate", {{"document", ids[1]}});
  // Moving the second document to index 3 puts it last, and the returned `documents` list shows
  // the new order.
  Json r = run("document.move", {{"document", ids[1]}, {"to", 3}});
  EXPECT_EQ(r["documents"], Json::array({ids[0], ids[2], ids[3], ids[1]}));
  EXPECT_EQ(activeDoc(), ids[1]);
  run("document.move", {{"document", ids[3]}, {"to", 0}});
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[3], ids[0], ids[2], ids[1]}));
  EXPECT_EQ(activeDoc(), ids[1]);
  EXPECT_EQ(fail("document.move", {{"document", ids[3]}}).message, "missing `to`");
  // A call giving only `to` 4 and no `document` is rejected as invalid parameters.
  EXPECT_EQ(fail("document.move", {{"to", 4}}).kind, Kind::InvalidParams);
  EXPECT_EQ(fail("document.activate", {{"document", 99}}).message, "no such document 99");

  // closeOthers returns the three closed ids and makes the kept document active.
  r = run("file.closeOthers", {{"document", ids[2]}});
  EXPECT_EQ(r["closed"].size(), 3u);
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[2]}));
  EXPECT_EQ(activeDoc(), ids[2]);
}

TEST_F(Session, ClosingTheFadedDocumentForgetsFade) {
  const std::uint64_t first = newDoc("transparent");
  // The fill on the first document leaves something that edit.fade could act on.
  fill(inspect()["activeLayer"], {1, 2, 3});
  newDoc();
  run("file.close", {{"document", first}});
  // Closing that document, even while another one is active, leaves nothing to fade.
  EXPECT_EQ(e.available("edit.fade").error(), "nothing to fade");
}

TEST_F(Session, JobCommandsWithNothingRunning) {
  EXPECT_EQ(run("jobs.list"), Json({{"jobs", Json::array()}}));
  EXPECT_EQ(run("jobs.cancel"), Json({{"cancelled", 0}}));
  EXPECT_EQ(run("jobs.cancel", {{"job", 3}}), Json({{"cancelled", 0}}));
  // Without a job, with an unknown id or with null, cancel does nothing and reports 0.
  EXPECT_EQ(run("jobs.cancel", {{"job", nullptr}}), Json({{"cancelled", 0}}));
  for (const Json& bad : {Json("3"), Json(-1), Json(1.5), Json::array()}) {
    SCOPED_TRACE(bad.dump());
    const CommandError err = fail("jobs.cancel", {{"job", bad}});
    // For these values the whole display() text is just the message.
    EXPECT_EQ(err.display(), "`job` must be a job id");
  }
  EXPECT_EQ(fail("jobs.cancel", {{"id", 1}}).message,
            "unknown parameter `id` (expected: job)");
  // The same answers come from the Engine methods called directly: nothing cancelled, nothing to
  // poll, and waiting on id 1 fails with "no such job".
  EXPECT_EQ(e.cancelJobs(std::nullopt), 0u);
  EXPECT_TRUE(e.pollJobs().empty());
  const CommandResult w = e.waitJob(1);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().display(), "no such job");
}

TEST_F(Session, ColoursAreSessionWide) {
  Json r = run("tools.setColors", {{"foreground", {255, 0, 0}}, {"background", "#00FF00"}});
  // An RGB array and uppercase hex both come back as lowercase #rrggbb.
  EXPECT_EQ(r, Json({{"foreground", "#ff0000"}, {"background", "#00ff00"}}));
  EXPECT_EQ(run("tools.swapColors"), Json({{"foreground", "#00ff00"}, {"background", "#ff0000"}}));
  EXPECT_EQ(run("tools.defaultColors"), Json({{"foreground", "#000000"}, {"background", "#ffffff"}}));
  // A five-digit hex colour is rejected.
  EXPECT_EQ(fail("tools.setColors", {{"foreground", "#12345"}}).kind, Kind::InvalidParams);

  // The default fill uses the foreground colour.
  newDoc("transparent");
  run("tools.setColors", {{"foreground", {0, 0, 255}}});
  // With no parameters, the fill uses the foreground colour and turns the transparent layer fully
  // opaque blue.
  run("edit.fill");
  const std::array<float, 4> px = pixel(inspect()["activeLayer"]);
  EXPECT_EQ(px, (std::array<float, 4>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace tintwerk::engine::test
