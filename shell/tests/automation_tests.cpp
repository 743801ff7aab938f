// Automation requests, dialogs, stored interface state and the CPU canvas path, driven
// without a window.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "../src/automation.hpp"
#include "../src/cpu_canvas.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/dialogs.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

// Never delivers incoming lines; it only collects replies, so every request here goes through
// `handleRequest` directly.
class Channel final : public ControlChannel {
 public:
  std::vector<std::pair<std::uint64_t, std::string>> poll() override { return {}; }
  void reply(std::uint64_t, const std::string& line) override { out.push_back(Json::parse(line)); }
  std::vector<Json> out;
};

class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    PlatformServices p;
    p.control = &channel;
    // Counts how often the App asks the platform to quit, so the quit test can check it happens
    // exactly once.
    p.requestQuit = [this] { ++quitCalls; };
    app = std::make_unique<App>(std::move(p));
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frame() {
    test_support::runFrame(*app, now += 0.016);
  }
  Json ask(Json req) {
    // A request answered only in a later frame has no value here, and the test fails for it.
    auto r = app->handleRequest(req, 1);
    EXPECT_TRUE(r.has_value()) << req.dump();
    return r ? *r : Json();
  }
  Json exec(const std::string& command, Json params = Json::object()) {
    // Runs an engine command through the automation front door, with its parameters under
    // `params`.
    return ask({{"request", "engine.execute"}, {"command", command}, {"params", std::move(params)}});
  }
  std::size_t documents() const { return app->state().engine->documents().size(); }

  Channel channel;
  std::unique_ptr<App> app;
  int quitCalls = 0;
  double now = 0;
};

// Each malformed request is refused with one fixed error text before anything else is looked at;
// `dialog` without `field` counts as missing, and `window: 3` counts as missing `window`.
TEST_F(AutomationTest, RequestsRefuseMissingAndBadArguments) {
  struct Case {
    Json req;
    const char* error;
  } cases[] = {
      {{{"request", "ui.dialog.set"}}, "need `dialog` and `field`"},
      {{{"request", "ui.dialog.set"}, {"dialog", "newDocument-1"}}, "need `dialog` and `field`"},
      {{{"request", "ui.dialog.set"}, {"dialog", "x"}, {"field", "name"}, {"value", 1}}, "no shell dialog is open"},
      {{{"request", "ui.dialog.cancel"}}, "missing `dialog`"},
      {{{"request", "ui.dialog.confirm"}, {"dialog", "x"}}, "no shell dialog is open"},
      {{{"request", "ui.dialog.open"}, {"kind", "command"}}, "command dialogs need `command`"},
      {{{"request", "jobs.cancel"}, {"job", "abc"}}, "`job` must be a job id"},
      {{{"request", "jobs.cancel"}}, "`job` must be a job id"},
      {{{"request", "ui.context.choose"}, {"entry", "Copy"}}, "no canvas context menu is open"},
      {{{"request", "ui.window.open"}}, "missing `window`"},
      {{{"request", "ui.window.close"}, {"window", 3}}, "missing `window`"},
      {{{"request", "engine.execute"}}, "missing `command`"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.req), Json({{"error", c.error}})) << c.req.dump();
  // app.save is file.save: the same refusal without a document.
  EXPECT_EQ(ask({{"request", "app.save"}}), Json({{"error", app->invoke("file.save").error().display()}}));
  // The engine catalogue and the job list answer without a document.
  const Json cmds = ask({{"request", "engine.commands"}});
  ASSERT_TRUE(cmds.contains("result")) << cmds.dump();
  EXPECT_TRUE(ask({{"request", "jobs.list"}}).contains("result"));
}

TEST_F(AutomationTest, AModalDialogRefusesDocumentChangesAndLosesNothing) {
  exec("file.new", {{"width", 64}, {"height", 48}});
  // The revision is noted so the test can prove the refused requests below did not change the
  // document.
  const auto revision = app->state().engine->active()->revision;
  const Json opened = ask({{"request", "ui.dialog.open"}, {"kind", "about"}});
  const std::string id = opened["result"]["id"];
  // While the About dialog is open, engine commands, menu commands, saving and opening are all
  // refused with the same modal message.
  for (const Json& req : {Json{{"request", "engine.execute"}, {"command", "layer.new.layer"}},
                          Json{{"request", "ui.menu.invoke"}, {"command", "layer.new.layer"}},
                          Json{{"request", "app.save"}, {"path", "/tmp/never.inkl"}},
                          Json{{"request", "app.open"}, {"path", "/tmp/x.png"}}})
    EXPECT_EQ(ask(req), Json({{"error", "command is unavailable while a modal dialog is open"}})) << req.dump();
  // Neither the document nor the document count changed.
  EXPECT_EQ(app->state().engine->active()->revision, revision);
  EXPECT_EQ(documents(), 1u);
  EXPECT_EQ(ask({{"request", "ui.dialog.set"}, {"dialog", "nope"}, {"field", "x"}, {"value", 1}}),
            Json({{"error", "no such dialog"}}));
  // `apply` is refused for this dialog; only `confirm` closes it.
  EXPECT_EQ(ask({{"request", "ui.dialog.apply"}, {"dialog", id}}),
            Json({{"error", "`ui.dialog.apply` is for Preferences; use `ui.dialog.confirm`"}}));
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}}).contains("result"));
  // Once the dialog is confirmed, document commands run again.
  EXPECT_TRUE(exec("layer.new.layer").contains("result"));
}

TEST_F(AutomationTest, NewDocumentDialogFieldsAreCheckedAndOkCreatesTheDocument) {
  // Fields passed at open pre-fill the form; here the name is set to "Poster".
  const Json opened = ask({{"request", "ui.dialog.open"}, {"kind", "newDocument"}, {"fields", {{"name", "Poster"}}}});
  const std::string id = opened["result"]["id"];
  frame();  // drawn as a modal window
  struct Case {
    const char* field;
    Json value;
    const char* error;
  } bad[] = {
      {"width", "wide", "`width` must be a number"},
      {"width", 10.5, "`width` must be a whole number"},
      {"height", 0, "`height` must be 1..300000"},
      {"background", "plaid", "`background` must be one of white, black, transparent"},
      {"name", 5, "`name` must be text"},
      {"depth", 8, "the newDocument dialog has no field `depth`; fields: name, width, height, resolution, background"},
  };
  // Each bad value is refused with a message naming the field and its rule; an unknown field lists
  // the fields the dialog has.
  for (const Case& c : bad)
    EXPECT_EQ(ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"field", c.field}, {"value", c.value}}),
              Json({{"error", c.error}}))
        << c.field;
  // A batch with one bad value changes nothing.
  EXPECT_TRUE(ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"fields", {{"width", 300}, {"height", "x"}}}})
                  .contains("error"));
  // The dialog can be addressed by its kind as well as by the returned id.
  EXPECT_TRUE(ask({{"request", "ui.dialog.set"}, {"dialog", "newDocument"}, {"fields", {{"width", 300}, {"height", 200}}}})
                  .contains("result"));
  const Json listed = app->inspect()["dialogs"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["kind"], "newDocument");
  // Fields not set keep their defaults: resolution 72 and a white background.
  EXPECT_EQ(listed[0]["fields"], Json({{"name", "Poster"}, {"width", 300}, {"height", 200}, {"resolution", 72},
                                       {"background", "white"}}));
  // Setting fields does not create anything; the document appears only on confirm.
  EXPECT_EQ(documents(), 0u);
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}}).contains("result"));
  ASSERT_EQ(documents(), 1u);
  const auto& d = app->state().engine->active()->doc();
  EXPECT_EQ(d.name, "Poster");
  EXPECT_EQ(d.size.width, 300u);
  EXPECT_EQ(d.size.height, 200u);
  // Confirming closes the dialog, so none is listed any more.
  EXPECT_TRUE(app->inspect()["dialogs"].empty());
  frame();
  frame();
}

TEST_F(AutomationTest, CommandFormsFollowTheCatalogueDescription) {
  // Parses a catalogue parameter description into form fields: `text?` is text, `0..100?` a number
  // with min 0 and max 100, `bool=true` a bool, `id?` an integer, quoted alternatives a choice,
  // and `[[x,y]]` falls back to json.
  const auto f = fieldsFromParams(
      "{\"name\":text?,\"opacity\":0..100?,\"visible\":bool=true,\"layer\":id?,\"mode\":\"a\"|\"b\"=\"a\",\"points\":[[x,y]]}");
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].type, "text");
  EXPECT_EQ(f[1].type, "number");
  EXPECT_EQ(f[1].min.value_or(-1), 0.0);
  EXPECT_EQ(f[1].max.value_or(-1), 100.0);
  EXPECT_EQ(f[2].type, "bool");
  EXPECT_EQ(f[3].type, "integer");
  EXPECT_EQ(f[4].type, "choice");
  EXPECT_EQ(f[4].options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f[5].type, "json");
  // Defaults such as `=true` are not copied into the value, so every field starts null.
  for (const DialogField& x : f) EXPECT_TRUE(x.value.is_null()) << x.name;
}

TEST_F(AutomationTest, CommandDialogRunsItsCommandAndKeepsTheFormOnARefusal) {
  // `rfind(prefix, 0) == 0` checks that the error begins with the prefix; the rest of the text is
  // not compared.
  EXPECT_EQ(ask({{"request", "ui.dialog.open"}, {"kind", "frobnicate"}})["error"].get<std::string>().rfind(
                "unknown dialog kind `frobnicate`", 0),
            0u);
  EXPECT_EQ(ask({{"request", "ui.dialog.open"}, {"kind", "command"}, {"command", "layer.nwe.layer"}})["error"]
                .get<std::string>()
                .rfind("unknown command", 0),
            0u);
  Json opened = ask({{"request", "ui.dialog.open"}, {"kind", "command"}, {"command", "layer.new.layer"}});
  ASSERT_TRUE(opened.contains("result")) << opened.dump();
  std::string id = opened["result"]["id"];
  ASSERT_TRUE(opened["result"]["fields"].contains("name"));
  EXPECT_TRUE(ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"field", "name"}, {"value", "Ink"}}).contains("result"));
  // No document: the command's own refusal, and the form stays with its values.
  EXPECT_EQ(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}}),
            Json({{"error", app->invoke("layer.new.layer").error().display()}}));
  ASSERT_EQ(app->inspect()["dialogs"].size(), 1u);
  // The refused confirm kept the value typed into the form.
  EXPECT_EQ(app->inspect()["dialogs"][0]["fields"]["name"], "Ink");
  ask({{"request", "ui.dialog.cancel"}, {"dialog", id}});
  exec("file.new", {{"width", 32}, {"height", 32}});
  opened = ask({{"request", "ui.dialog.open"}, {"kind", "command"}, {"command", "layer.new.layer"},
                {"fields", {{"name", "Ink"}}}});
  id = opened["result"]["id"];
  // With a document open, the pre-filled form runs `layer.new.layer`, and the new layer carries
  // the name "Ink".
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}}).contains("result"));
  const Json layers = exec("layer.list")["result"];
  EXPECT_NE(layers.dump().find("\"Ink\""), std::string::npos) << layers.dump();
  EXPECT_TRUE(app->inspect()["dialogs"].empty());
}

TEST_F(AutomationTest, ColourPickerSetsTheForegroundOrBackground) {
  // Only a foreground or background target is taken here; "stop" is refused.
  EXPECT_TRUE(ask({{"request", "ui.dialog.open"}, {"kind", "colorPicker"}, {"target", "stop"}}).contains("error"));
  const Json opened = ask({{"request", "ui.dialog.open"}, {"kind", "colorPicker"}, {"target", "background"}});
  const std::string id = opened["result"]["id"];
  // Channels are whole numbers 0..255, so 256 is refused.
  EXPECT_EQ(opened["result"]["fields"], Json({{"r", 255}, {"g", 255}, {"b", 255}}));  // white by default
  EXPECT_EQ(ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"field", "g"}, {"value", 256}}),
            Json({{"error", "`g` must be 0..255"}}));
  // A batch sets several channels at once; r keeps its 255.
  ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"fields", {{"g", 0}, {"b", 51}}}});
  frame();
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}}).contains("result"));
  const doc::RgbColor bg = app->state().engine->background;
  EXPECT_FLOAT_EQ(bg.r, 1.f);
  EXPECT_FLOAT_EQ(bg.g, 0.f);
  // 0..255 values become 0..1 floats: 255 → 1, 0 → 0, 51 → 0.2.
  EXPECT_FLOAT_EQ(bg.b, 0.2f);
  // Only the targeted colour changes; the foreground stays black.
  EXPECT_EQ(app->state().engine->foreground, (doc::RgbColor{0, 0, 0}));
}

TEST_F(AutomationTest, QuitAsksAboutUnsavedDocuments) {
  exec("file.new", {{"width", 32}, {"height", 32}, {"name", "A"}});
  exec("layer.new.layer");
  exec("file.new", {{"width", 32}, {"height", 32}, {"name", "B"}});  // unmodified
  Json r = ask({{"request", "app.quit"}});
  // A modified document blocks the quit; the reply names the prompt dialog instead.
  ASSERT_EQ(r["result"]["quit"], false) << r.dump();
  const std::string id = r["result"]["dialog"];
  EXPECT_FALSE(app->quitRequested());
  Json prompt = app->inspect()["dialogs"][0];
  EXPECT_EQ(prompt["kind"], "unsavedChanges");
  EXPECT_EQ(prompt["choices"], Json({"save", "dontSave", "cancel"}));
  EXPECT_EQ(prompt["default"], "save");
  // The prompt takes no fields; the answer goes in `choice` on confirm.
  EXPECT_EQ(ask({{"request", "ui.dialog.set"}, {"dialog", id}, {"field", "x"}, {"value", 1}}),
            Json({{"error", "the unsaved-changes prompt has no fields; use `ui.dialog.confirm` with a `choice`"}}));
  frame();
  // Cancel: nothing closes, nothing quits.
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}, {"choice", "cancel"}}).contains("result"));
  frame();
  // Cancel keeps both documents open and clears the quitting state.
  EXPECT_EQ(documents(), 2u);
  EXPECT_FALSE(app->quitRequested());
  EXPECT_EQ(app->inspect()["quitting"], false);
  // Save without a path: the save's own refusal, the prompt stays.
  r = ask({{"request", "app.quit"}});
  // Asking to quit again opens a new prompt with its own id.
  const std::string again = r["result"]["dialog"];
  r = ask({{"request", "ui.dialog.confirm"}, {"dialog", again}, {"choice", "save"}});
  // Save with no path fails with the save's refusal, and the prompt stays open for another choice.
  EXPECT_EQ(r["error"].get<std::string>().rfind("pass `path`", 0), 0u) << r.dump();
  EXPECT_EQ(app->inspect()["dialogs"].size(), 1u);
  // Don't save: A closes, B was never modified, so the editor quits.
  r = ask({{"request", "ui.dialog.confirm"}, {"dialog", again}, {"choice", "dontSave"}});
  // Don't Save closes A; B was unmodified, so the quit goes through and the platform's quit hook
  // runs exactly once.
  EXPECT_EQ(r["result"]["quit"], true) << r.dump();
  EXPECT_TRUE(app->quitRequested());
  EXPECT_EQ(quitCalls, 1);
}

TEST_F(AutomationTest, ClosingAModifiedDocumentFromTheMenuPrompts) {
  exec("file.new", {{"width", 32}, {"height", 32}});
  EXPECT_TRUE(ask({{"request", "ui.menu.invoke"}, {"command", "file.close"}}).contains("result"));
  // An unmodified document closes at once, with no prompt.
  EXPECT_EQ(documents(), 0u);  // unmodified: closes at once
  exec("file.new", {{"width", 32}, {"height", 32}});
  exec("layer.new.layer");
  const Json r = ask({{"request", "ui.menu.invoke"}, {"command", "file.close"}});
  const std::string id = r["result"]["dialog"];
  EXPECT_EQ(documents(), 1u);
  // Don't Save closes the modified document without quitting the editor.
  EXPECT_TRUE(ask({{"request", "ui.dialog.confirm"}, {"dialog", id}, {"choice", "dontSave"}}).contains("result"));
  EXPECT_EQ(documents(), 0u);
  EXPECT_FALSE(app->quitRequested());
  frame();
}

TEST_F(AutomationTest, UiSetChecksStoredStateAgainstItsRules) {
  struct Case {
    const char* key;
    Json value;
    // A null error means the value must be accepted and stored.
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"penMode", "curve", "penMode must be \"path\" or \"shape\""},
      {"penMode", "shape", nullptr},
      {"penPathOp", "merge", "penPathOp must be one of newLayer, combine, subtract, intersect, exclude"},
      {"penPathOp", "exclude", nullptr},
      {"cropOverlayShow", "sometimes", "cropOverlayShow must be one of auto, always, never"},
      {"cropOverlayShow", "never", nullptr},
      {"cropOverlayOrientation", 4, "cropOverlayOrientation must be 0, 1, 2 or 3"},
      {"cropOverlayOrientation", 1.5, "cropOverlayOrientation must be 0, 1, 2 or 3"},
      {"cropOverlayOrientation", 3, nullptr},
      {"cropFill", "black", "cropFill must be \"background\" or \"contentAware\""},
      {"cropFill", "contentAware", nullptr},
      {"cropShield", {{"opacity", 101}}, "cropShield.opacity must be 0..100"},
      {"cropShield", {{"opacity", 40}}, nullptr},
      {"histogramRange", {0, 256}, "histogramRange must be [from, to] levels 0..255, or null"},
      {"histogramRange", {10}, "histogramRange must be [from, to] levels 0..255, or null"},
      {"histogramRange", {10, 200}, nullptr},
      {"histogramRange", nullptr, nullptr},
      {"brushPickerScale", 0.1, "brushPickerScale must be between 0.15 and 2"},
      {"brushPickerScale", 2.5, "brushPickerScale must be between 0.15 and 2"},
      {"brushPickerScale", 0.15, nullptr},
      {"brushPicker", {1}, "brushPicker must be [x, y] in screen points, or null to close it"},
      {"brushPicker", {100, 200}, nullptr},
      {"brushPickerName", false, nullptr},
      {"brushPickerStroke", false, nullptr},
      {"brushPickerTip", false, "brushPickerName, brushPickerStroke and brushPickerTip: at least one must stay on"},
      {"brushSize", 5001, "brushSize must be finite and at most 5000"},
      {"brushSize", "big", "brushSize must be finite and at most 5000"},
      {"brushSize", 40, nullptr},
      {"gradientBlendMode", "shiny", "gradientBlendMode must be a blend mode name"},
      {"gradientBlendMode", "multiply", nullptr},
      {"layerFilter", 3, "layerFilter must be an object"},
      {"layerFilter", {{"by", "colour"}}, "layerFilter.by must be kind, name or mode"},
      {"layerFilter", {{"kinds", "pixel"}}, "layerFilter.kinds must be a list"},
      {"layerFilter", {{"name", 4}}, "layerFilter.name must be a string"},
      {"layerFilter", {{"mode", "loud"}}, "layerFilter.mode must be a blend mode name"},
      {"layerFilter", {{"by", "name"}, {"name", "sky"}}, nullptr},
      {"filterMaskTarget", true, "filterMaskTarget needs an open document"},
      {"dockTabs", nullptr, "dockTabs is missing"},
      {"dockTabs", {0, 5}, "dockTabs index is outside the panel group"},
      {"dockTabs", {1, 1, 0}, nullptr},
      {"dock", "left", "invalid panel layout; reset the workspace first"},
      {"updatesOpen", "yes", "updatesOpen must be true or false"},
      {"updatesOpen", true, nullptr},
      {"tileGrid", true, nullptr},
  };
  // Cases run in order against one App, so later ones see earlier accepted values: brushPickerName
  // and brushPickerStroke are already off when turning brushPickerTip off is refused.
  for (const Case& c : cases) {
    const Json r = ask({{"request", "ui.set"}, {c.key, c.value}});
    if (c.error) {
      EXPECT_EQ(r, Json({{"error", c.error}})) << c.key << " " << c.value.dump();
    } else {
      EXPECT_TRUE(r.contains("result")) << c.key << " " << r.dump();
      // Accepted values read back unchanged under `uiState`.
      EXPECT_EQ(app->inspect()["uiState"][c.key], c.value) << c.key;
    }
  }
  // The brush size reaches the brush itself.
  EXPECT_EQ(app->inspect()["brush"]["size"], 40.0);
  // filterMaskTarget with a document but a plain pixel layer.
  exec("file.new", {{"width", 16}, {"height", 16}});
  exec("layer.new.layer");
  // With a document open, the next check applies: the active layer must be a smart object with
  // smart filters.
  EXPECT_EQ(ask({{"request", "ui.set"}, {"filterMaskTarget", true}}),
            Json({{"error", "filterMaskTarget needs an active smart object with smart filters"}}));
}

TEST_F(AutomationTest, FocusChangeRefusesInputQueuedBeforeIt) {
  exec("file.new", {{"width", 16}, {"height", 16}});
  frame();
  // Only canvas, search or a field of the open dialog can take focus.
  EXPECT_EQ(ask({{"request", "ui.focus"}, {"focus", "toolbar"}})["error"],
            "unknown focus `toolbar`; use canvas, search or dialog.<field> of the open dialog");
  // This key is queued before the focus change below.
  EXPECT_FALSE(app->handleRequest({{"request", "ui.key"}, {"key", "h"}, {"id", 1}}, 1).has_value());
  EXPECT_TRUE(ask({{"request", "ui.focus"}, {"focus", "search"}}).contains("result"));
  frame();
  ASSERT_EQ(channel.out.size(), 1u);
  // The key queued before the change is refused on delivery, and the focus stays on search.
  EXPECT_EQ(channel.out[0], Json({{"error", "the active document or focus changed while the input was queued"}, {"id", 1}}));
  EXPECT_EQ(app->inspect()["focus"], "search");
  // Input queued after the change is delivered.
  EXPECT_FALSE(app->handleRequest({{"request", "ui.move"}, {"x", 5}, {"y", 5}, {"id", 2}}, 1).has_value());
  frame();
  ASSERT_EQ(channel.out.size(), 2u);
  EXPECT_EQ(channel.out[1]["result"]["delivered"], true);
}

TEST_F(AutomationTest, WindowsOpenAndClose) {
  EXPECT_EQ(ask({{"request", "ui.window.close"}, {"window", "layers"}})["result"]["open"], false);
  // Closing the Layers window clears `showLayers`, and reopening sets it again.
  EXPECT_FALSE(app->state().showLayers);
  ask({{"request", "ui.window.open"}, {"window", "layers"}});
  EXPECT_TRUE(app->state().showLayers);
  ask({{"request", "ui.window.open"}, {"window", "navigator"}});
  // Only the navigator is listed under `windows`.
  EXPECT_EQ(app->inspect()["windows"], Json({"navigator"}));
  ask({{"request", "ui.window.close"}, {"window", "navigator"}});
  EXPECT_TRUE(app->inspect()["windows"].empty());
  EXPECT_EQ(ask({{"request", "ui.window.open"}, {"window", "nowhere"}}), Json({{"error", "unknown window `nowhere`"}}));
}

TEST_F(AutomationTest, GpuLossSwitchesToTheCpuPathWithANotice) {
  exec("file.new", {{"width", 300}, {"height", 200}});
  frame();
  EXPECT_EQ(app->inspect()["timings"]["renderPath"], "gpu");
  Json r = ask({{"request", "ui.gpu.simulateLoss"}});
  // The first simulated loss finds the GPU path active; the next frame switches drawing to the
  // CPU.
  EXPECT_EQ(r, Json({{"result", {{"wasActive", true}, {"gpuInfo", "simulated (ui.gpu.simulateLoss)"}}}}));
  frame();
  const Json in = app->inspect();
  EXPECT_EQ(in["timings"]["renderPath"], "cpu");
  EXPECT_EQ(in["timings"]["gpuFallback"], true);
  ASSERT_FALSE(in["notices"].empty());
  // The switch posts a notice, the last one listed.
  EXPECT_EQ(in["notices"].back()["title"], "Drawing on the CPU");
  r = ask({{"request", "ui.gpu.simulateLoss"}, {"destroy", true}});
  // The GPU path is already inactive, so `wasActive` is false this time.
  EXPECT_EQ(r["result"]["wasActive"], false);
  EXPECT_EQ(r["result"]["gpuInfo"], "destroyed (ui.gpu.simulateLoss)");
}

// --- the CPU canvas path -------------------------------------------------------------------

struct CpuFixture : AutomationTest {
  // Canvas area of w × h points at the origin; the view shows the document centre at `zoom`.
  CanvasTransform view(double zoom, double w, double h, double cx, double cy) {
    // Builds a view of the active document at the given zoom and centre, mapped onto a w × h area
    // at the origin with scale 1.
    CanvasView v;
    v.zoom = float(zoom);
    v.centerX = float(cx);
    v.centerY = float(cy);
    v.width = app->state().engine->active()->doc().size.width;
    v.height = app->state().engine->active()->doc().size.height;
    return CanvasTransform::make(v, ScreenRect{0, 0, w, h}, 1.0, false);
  }
  const std::uint8_t* px(const CpuCanvas& c, int x, int y) {
    // The image is packed RGBA, four bytes per pixel, row after row of `imageWidth` pixels.
    return c.image().data() + (std::size_t(y) * std::size_t(c.imageWidth()) + std::size_t(x)) * 4;
  }
};

TEST_F(CpuFixture, DrawsTheCompositeOverTheCheckerboard) {
  exec("file.new", {{"width", 64}, {"height", 48}, {"background", "transparent"}});
  const auto& od = *app->state().engine->active();
  CpuCanvas c(nullptr);
  CanvasStats stats;
  // Damage is synced before each draw so the canvas knows which parts to composite.
  c.syncDamage(od);
  // 100 %: document pixel (x, y) lands on screen pixel (x + 18, y + 26) in a 100 × 100 area.
  c.draw(nullptr, od, view(1.0, 100, 100, 32, 24), 1.0, 1e9, stats, false);
  ASSERT_EQ(c.imageWidth(), 100);
  EXPECT_EQ(px(c, 5, 5)[3], 0);  // outside the document
  // Transparent pixels show 8-pixel cells anchored at the document's corner: light, then dark.
  EXPECT_EQ(px(c, 18 + 3, 26 + 3)[0], 255);
  // Document x = 11 lies in the second 8-pixel cell, which is dark (204); x = 3 and (11, 11) fall
  // in light cells.
  EXPECT_EQ(px(c, 18 + 11, 26 + 3)[0], 204);
  EXPECT_EQ(px(c, 18 + 11, 26 + 11)[0], 255);
  EXPECT_EQ(px(c, 18 + 3, 26 + 3)[3], 255);
}

TEST_F(CpuFixture, PixelGridAboveFiveHundredPercentAndOnlyOverPixels) {
  exec("file.new", {{"width", 8}, {"height", 8}, {"background", "white"}});
  const auto& od = *app->state().engine->active();
  CpuCanvas c(nullptr);
  CanvasStats stats;
  c.syncDamage(od);
  // At 800 % each document pixel is 8 device pixels; the area shows the document centre.
  c.draw(nullptr, od, view(8.0, 64, 64, 4, 4), 1.0, 1e9, stats, true);
  // White under the grid: luma 1 gives t = 1, so the line is 0.25 × 0.64 black: 255 × 0.84.
  EXPECT_EQ(px(c, 8, 20)[0], 214);   // on the boundary x = 1
  EXPECT_EQ(px(c, 12, 20)[0], 255);  // inside a pixel, off both lines
  // At 500 % an 8 × 8 document fills 40 × 40, and no grid line darkens row 17.
  c.draw(nullptr, od, view(5.0, 40, 40, 4, 4), 1.0, 1e9, stats, true);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(px(c, x, 17)[0], 255) << x;  // no grid at 500 %
}

// A 1024 × 512 document drawn at 100 % uses eight tiles, 4 × 2 of 256 × 256; centred in 1100 ×
// 600, it starts at (38, 44).
TEST_F(CpuFixture, AOneTileDamageRedrawsThatTileOnly) {
  exec("file.new", {{"width", 1024}, {"height", 512}, {"background", "white"}});
  const auto& od = *app->state().engine->active();
  CpuCanvas c(nullptr);
  CanvasStats stats;
  const CanvasTransform t = view(1.0, 1100, 600, 512, 256);
  c.syncDamage(od);
  c.draw(nullptr, od, t, 1.0, 1e9, stats, false);
  EXPECT_EQ(stats.uploadsLastFrame, 8);  // 4 × 2 tiles
  // Without damage, a second draw uploads nothing.
  c.draw(nullptr, od, t, 1.0, 1e9, stats, false);
  EXPECT_EQ(stats.uploadsLastFrame, 0);
  // One commit whose damage is one tile: only that tile is composited again.
  auto& live = *app->state().engine->active();
  // Raising the revision by hand with a damaged rect from (300, 20) to (310, 30) imitates a
  // commit; the rect lies inside the tile covering x 256..512, y 0..256.
  ++live.revision;
  live.damaged = raster::Rect{300, 20, 310, 30};
  c.syncDamage(od);
  c.draw(nullptr, od, t, 1.0, 1e9, stats, false);
  EXPECT_EQ(stats.uploadsLastFrame, 1);
  // A real edit shows up.
  ASSERT_TRUE(exec("select.rect", {{"x", 300}, {"y", 20}, {"width", 10}, {"height", 10}}).contains("result"));
  ASSERT_TRUE(exec("edit.fill", {{"contents", "black"}}).contains("result"));
  // The fill's damage is picked up here, before the draw that shows it.
  c.syncDamage(od);
  c.draw(nullptr, od, t, 1.0, 1e9, stats, false);
  // The filled square is black on screen: document (305, 25) is screen (305 + 38, 25 + 44).
  EXPECT_EQ(px(c, 343, 69)[0], 0);
  // 20 points to the right is document x = 325, outside the 300..310 square, so it stays white.
  EXPECT_EQ(px(c, 343 + 20, 69)[0], 255);
}

}  // namespace
