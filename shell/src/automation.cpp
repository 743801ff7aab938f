// Automation: dialogs, windows, focus, saving, the GPU switch and stored interface state.

#include "automation.hpp"
#include "export_dialog.hpp"
#include "inspect_extra.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <variant>

#include "tintwerk/engine/requests.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/color/blend_mode.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/context_menu.hpp"
#include "tintwerk/shell/dialogs.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {


// Shared error text for the `app.save` and `app.open` requests when any modal dialog is open.
constexpr const char* kModal = "command is unavailable while a modal dialog is open";

// Panels the Window menu can show in this build, and the rest of the catalogue.
bool* panelFlag(AppState& s, const std::string& id) {
  // Returns a pointer into AppState so the caller can set visibility directly. Only these four ids
  // map to a flag; every other id gets nullptr, and `ui.window.open`/`close` then try the
  // catalogue.
  if (id == "layers") return &s.showLayers;
  if (id == "history") return &s.showHistory;
  if (id == "color") return &s.showColor;
  if (id == "properties") return &s.showProperties;
  return nullptr;
}

// Plain linear search over a fixed id list. The ids that `panelFlag` maps are also listed here,
// but `ui.window.open`/`close` checks `panelFlag` first, so those ids never reach this function
// from there.
bool catalogued(const std::string& id) {
  static const char* ids[] = {"color", "swatches", "gradients", "patterns", "properties", "adjustments",
                              "character", "paragraph", "navigator", "histogram", "info", "history",
                              "actions", "layerComps", "layers", "channels", "paths", "brushes",
                              "brushSettings", "toolPresets", "cloneSource", "styles", "shapes",
                              "gradientEditor", "typeStyles", "glyphs", "checkSpelling", "notes",
                              "measurementLog", "timeline", "modifierKeys"};
  return std::any_of(std::begin(ids), std::end(ids), [&](const char* p) { return id == p; });
}

// Turns an engine result into a reply: a success value goes under `result`, and a failure becomes
// `err` carrying the error's display text.
Json replyOf(const engine::CommandResult& r) {
  if (r) return Json{{"result", *r}};
  return err(r.error().display());
}

// Returns nullopt only when `v` is a string equal to one of `opts`, so a number such as 3 always
// fails. With an empty `message`, the error lists the options; for example, `selectionMode` gives
// "selectionMode must be one of new, add, subtract, intersect".
std::optional<std::string> oneOf(const std::string& key, const Json& v, std::initializer_list<const char*> opts,
                                 const std::string& message) {
  if (v.is_string())
    for (const char* o : opts)
      if (v == o) return std::nullopt;
  // The lambda is invoked in place to join the options with ", " and no trailing separator.
  return message.empty() ? key + " must be one of " + [&] {
    std::string s;
    for (const char* o : opts) s += (s.empty() ? "" : ", ") + std::string(o);
    return s;
  }() : message;
}

// Only JSON booleans pass; 0, 1 and the strings "true"/"false" are rejected.
std::optional<std::string> boolean(const std::string& key, const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  return key + " must be true or false";
}

}  // namespace

// Switches canvas drawing to the CPU and tells the user once. It returns early only when the CPU
// path is already on and a reason is recorded. If the CPU path was chosen but `gpuInfo` is still
// empty, the call still records the reason and pushes the notice.
void gpuFallback(App& app, const std::string& info) {
  AppState& s = app.state();
  if (s.options.cpuPath && !s.gpuInfo.empty()) return;
  s.options.cpuPath = true;
  s.gpuInfo = info;
  std::fprintf(stderr, "tintwerk: GPU path unavailable (%s); drawing the canvas on the CPU\n", info.c_str());
  // The notice handle is kept in `gpuNotice`; the message includes the reason text passed in.
  s.gpuNotice = app.pushNotice("Drawing on the CPU",
                               "The GPU device is unavailable (" + info +
                                   "); the canvas is drawn on the CPU from now on. Everything keeps working, "
                                   "more slowly on large documents.",
                               1);
}

// Handles shell-side automation requests. It returns true once `reply` is set and false for names
// it does not own, so the caller can route those elsewhere. The middle parameter is unused.
bool automationRequest(App& app, const Json& req, std::uint64_t, std::optional<Json>& reply) {
  AppState& s = app.state();
  const std::string name = req["request"].get<std::string>();
  // Resolves the `dialog` argument with these checks in order: the argument is a string, some
  // modal dialog is open, and a dialog with that id exists. Each failure has its own message, so
  // callers can tell them apart.
  auto dialogArg = [&](const char* missing) -> Expected<Dialog*> {
    if (!req.contains("dialog") || !req["dialog"].is_string()) return unexpected(std::string(missing));
    if (!s.dialogs.modalOpen()) return unexpected(std::string("no shell dialog is open"));
    Dialog* d = s.dialogs.find(req["dialog"].get<std::string>());
    if (!d) return unexpected(std::string("no such dialog"));
    return d;
  };
  if (name == "app.save") {
    // The comma expression assigns the error reply and then returns true; the same pattern is used
    // throughout this function.
    if (s.dialogs.modalOpen()) return reply = err(kModal), true;
    Json params = req;
    // The remaining request keys become the `file.save` parameters; the routing keys `request` and
    // `id` are stripped first.
    for (const char* k : {"request", "id"}) params.erase(k);
    // `awaitJob` turns the job started by `file.save` into a CommandResult, so the reply carries
    // the save's outcome rather than just the start of the save.
    reply = replyOf(engine::awaitJob(*s.engine, app.invoke("file.save", params)));
    return true;
  }
  if (name == "app.quit") {
    if (beginQuit(app)) {
      reply = Json{{"result", true}};
    } else {
      const Dialog* d = s.dialogs.find("unsavedChanges");
      // If quitting was refused, the reply names the `unsavedChanges` dialog so the client can
      // answer it. It gives null when no such dialog exists.
      reply = Json{{"result", {{"quit", false}, {"dialog", d ? Json(d->id) : Json()}}}};
    }
    return true;
  }
  // `app.open` is only intercepted while a modal is open. Otherwise it falls through to `return
  // false` and another handler takes it.
  if (name == "app.open" && s.dialogs.modalOpen()) return reply = err(kModal), true;
  if (name == "ui.context.choose") return reply = chooseCanvasContextEntry(app, req), true;
  if (name == "ui.dialog.open") {
    auto id = openDialog(app, req);
    if (!id) return reply = err(id.error()), true;
    reply = Json{{"result", dialogJson(*s.dialogs.find(*id))}};
    return true;
  }
  // Accepts either one `field` with `value`, or a `fields` object holding several fields at once.
  if (name == "ui.dialog.set") {
    const bool many = req.contains("fields");
    // Uses the same message that `dialogArg` gives for a missing argument, so both routes report
    // the problem identically.
    if (!req.contains("dialog") || (!req.contains("field") && !many))
      return reply = err("need `dialog` and `field`"), true;
    auto d = dialogArg("need `dialog` and `field`");
    if (!d) return reply = err(d.error()), true;
    Dialog& dlg = **d;
    if (many) {
      if (!req["fields"].is_object()) return reply = err("`fields` must be an object"), true;
      // Each field is applied to a copy. On the first failure the function returns and the real
      // dialog is unchanged. For example, with `{"a": ok, "b": bad}`, the change to `a` is
      // discarded too.
      Dialog trial = dlg;  // all or nothing
      for (auto it = req["fields"].begin(); it != req["fields"].end(); ++it)
        if (auto st = setDialogField(trial, it.key(), it.value()); !st) return reply = err(st.error()), true;
      dlg = std::move(trial);
    } else {
      if (!req["field"].is_string()) return reply = err("need `dialog` and `field`"), true;
      // Only `unsavedChanges` dialogs may omit `value`; in that case null is passed to
      // `setDialogField`.
      if (!req.contains("value") && dlg.kind != "unsavedChanges") return reply = err("missing `value`"), true;
      if (auto st = setDialogField(dlg, req["field"].get<std::string>(), req.value("value", Json())); !st)
        return reply = err(st.error()), true;
    }
    // A successful set clears any earlier validation message shown in the dialog.
    dlg.error.clear();
    reply = Json{{"result", dialogJson(dlg)}};
    return true;
  }
  if (name == "ui.dialog.confirm") {
    auto d = dialogArg("missing `dialog`");
    if (!d) return reply = err(d.error()), true;
    // `choice` is optional and becomes null when absent; `confirmDialog` builds the whole reply.
    reply = confirmDialog(app, **d, req.value("choice", Json()));
    return true;
  }
  if (name == "ui.dialog.apply") {
    auto d = dialogArg("missing `dialog`");
    if (!d) return reply = err(d.error()), true;
    // The dialog is still resolved first, so a bad or missing dialog id reports that problem. A
    // valid one always gets this redirect.
    reply = err("`ui.dialog.apply` is for Preferences; use `ui.dialog.confirm`");
    return true;
  }
  if (name == "ui.dialog.cancel") {
    auto d = dialogArg("missing `dialog`");
    if (!d) return reply = err(d.error()), true;
    const std::string id = (*d)->id;
    cancelDialog(app, id);
    reply = Json{{"result", {{"cancelled", id}}}};
    return true;
  }
  // Both verbs share one path; `open` selects the value written to the panel flag or window list.
  if (name == "ui.window.open" || name == "ui.window.close") {
    const bool open = name == "ui.window.open";
    if (!req.contains("window") || !req["window"].is_string()) return reply = err("missing `window`"), true;
    const std::string w = req["window"].get<std::string>();
    // Document windows are not toggled here. Opening one activates the given document, and closing
    // one is refused.
    if (w == "window.newWindowForDocument") {
      if (!open) return reply = err("document windows close with file.close"), true;
      if (!req.contains("document")) return reply = err("missing `document`"), true;
      auto r = app.invoke("document.activate", Json{{"document", req["document"]}});
      reply = replyOf(r);
      return true;
    }
    // Only closing treats a dialog id as a window, by cancelling the dialog. Opening a dialog id
    // continues to the panel and catalogue checks below.
    if (Dialog* d = s.dialogs.find(w); d && !open) {
      const std::string id = d->id;
      cancelDialog(app, id);
      reply = Json{{"result", {{"window", id}, {"open", false}}}};
      return true;
    }
    if (bool* flag = panelFlag(s, w)) {
      *flag = open;
      // Opening a panel also clears `panelsHidden`, so the panel becomes visible even when all
      // panels were hidden. Closing leaves that flag alone.
      if (open) s.panelsHidden = false;
    } else if (catalogued(w)) {
      auto& list = s.extraWindows;
      // Erasing before pushing keeps the list free of duplicates and moves a reopened window to
      // the end. For example, opening `info` in ["info","navigator"] gives ["navigator","info"].
      list.erase(std::remove(list.begin(), list.end(), w), list.end());
      if (open) list.push_back(w);
    } else {
      return reply = err("unknown window `" + w + "`"), true;
    }
    reply = Json{{"result", {{"window", w}, {"open", open}}}};
    return true;
  }
  if (name == "ui.focus") {
    if (!req.contains("focus") || !req["focus"].is_string()) return reply = err("missing `focus`"), true;
    const std::string f = req["focus"].get<std::string>();
    bool ok = f == "canvas" || f == "search";
    // A "dialog." prefix targets a field of the topmost dialog. `substr(7)` drops the
    // seven-character prefix, and with no dialog open, `top` is null and the request fails.
    if (f.rfind("dialog.", 0) == 0) {
      const Dialog* top = s.dialogs.top();
      const std::string field = f.substr(7);
      ok = top && std::any_of(top->fields.begin(), top->fields.end(),
                              [&](const DialogField& x) { return x.name == field; });
      if (!ok) return reply = err("the open dialog has no field `" + field + "`"), true;
    }
    if (!ok)
      return reply = err("unknown focus `" + f + "`; use canvas, search or dialog.<field> of the open dialog"), true;
    // Focusing search also runs `edit.search`; its result is ignored.
    if (f == "search") (void)app.invoke("edit.search");
    // The serial increases only when focus actually changes, but `focusRequest` is rewritten on
    // every call, even a repeated one.
    if (f != s.focus) ++s.focusSerial;
    s.focus = f;
    s.focusRequest = f;
    reply = Json{{"result", {{"focus", f}}}};
    return true;
  }
  if (name == "ui.gpu.simulateLoss") {
    const bool wasActive = !s.options.cpuPath;
    const bool destroy = req.value("destroy", false);
    // Clearing `gpuInfo` defeats the early return in `gpuFallback`, so the fallback and its notice
    // happen even when the CPU path is already active. `destroy` only changes the recorded reason
    // text.
    s.gpuInfo.clear();
    gpuFallback(app, destroy ? "destroyed (ui.gpu.simulateLoss)" : "simulated (ui.gpu.simulateLoss)");
    reply = Json{{"result", {{"wasActive", wasActive}, {"gpuInfo", s.gpuInfo}}}};
    return true;
  }
  // The request name is not handled here.
  return false;
}

// Validates one stored-interface key. On success it writes the value unchanged to `uiState` and
// mirrors it into `applied`; on failure it returns the error and stores nothing.
std::optional<std::string> uiSetStored(App& app, const std::string& k, const Json& v, Json& applied) {
  AppState& s = app.state();
  std::optional<std::string> bad;
  Json store = v;
  const auto* od = s.engine->active();
  // Requires an open document with an active layer in its selection.
  auto needLayer = [&](const std::string& key) -> std::optional<std::string> {
    if (!od) return key + " needs an open document";
    if (!od->selection.active) return key + " needs an active layer";
    return std::nullopt;
  };
  if (k == "updatesOpen" || k == "gradientClassic" || k == "eyedropperRing" || k == "camTransformOnDrop" ||
      k == "tileGrid" || k == "histogramPanel" || k == "histogramRefresh" || k == "cropOverlay") {
    bad = boolean(k, v);
  } else if (k == "dock") {
    // Only the outer shape is checked; the contents of the layout are stored as given.
    if (!v.is_object() && !v.is_array()) bad = "invalid panel layout; reset the workspace first";
  } else if (k == "dockTabs") {
    // The tab count of each dock group. Index g must satisfy 0 <= v[g] < groupSize[g]; for
    // example, [3,1] passes, but [4] fails because group 0 only has tabs 0 to 3. Rejecting more
    // than seven entries keeps `g` inside this table.
    static const int groupSize[] = {4, 2, 2, 3, 3, 3, 1};
    if (v.is_null()) bad = "dockTabs is missing";
    else if (!v.is_array() || v.size() > 7) bad = "invalid panel layout; reset the workspace first";
    else
      for (std::size_t g = 0; g < v.size() && !bad; ++g) {
        if (!v[g].is_number_integer()) bad = "invalid panel layout; reset the workspace first";
        else if (v[g].get<std::int64_t>() < 0 || v[g].get<std::int64_t>() >= groupSize[g])
          bad = "dockTabs index is outside the panel group";
      }
  } else if (k == "dockWidth") {
    // The negated range test also rejects NaN, since every comparison with NaN is false.
    if (!v.is_number() || !(v.get<double>() >= 150 && v.get<double>() <= 800))
      bad = "dockWidth must be between 150 and 800 points";
  } else if (k == "colorPanel") {
    if (!v.is_object()) bad = "colorPanel must be an object";
  } else if (k == "maskTarget" || k == "vectorMaskTarget") {
    // The layer check applies even when the value is false.
    bad = boolean(k, v);
    if (!bad) bad = needLayer(k);
  } else if (k == "filterMaskTarget") {
    bad = boolean(k, v);
    if (!bad) bad = needLayer(k);
    if (!bad) {
      // The active layer must hold SmartContent with at least one smart filter; any other content,
      // or a missing layer, fails.
      const doc::Layer* l = doc::findLayer(od->doc(), *od->selection.active);
      const auto* smart = l ? std::get_if<doc::SmartContent>(&l->content) : nullptr;
      if (!smart || smart->smart_filters.empty()) bad = "filterMaskTarget needs an active smart object with smart filters";
    }
  } else if (k == "selectionMode") {
    bad = oneOf(k, v, {"new", "add", "subtract", "intersect"}, "");
  } else if (k == "brushSection" || k == "brushTab") {
    if (!v.is_string() || v.get<std::string>().empty()) bad = k + " must be a section name";
  } else if (k == "brushesView") {
    bad = oneOf(k, v, {"list", "thumbnails", "strokes"}, "");
  } else if (k == "brushPicker") {
    if (!v.is_null() && !(v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number() &&
                          std::isfinite(v[0].get<double>()) && std::isfinite(v[1].get<double>())))
      bad = "brushPicker must be [x, y] in screen points, or null to close it";
  } else if (k == "brushPickerName" || k == "brushPickerStroke" || k == "brushPickerTip") {
    bad = boolean(k, v);
    if (!bad) {
      int on = 0;
      for (const char* n : {"brushPickerName", "brushPickerStroke", "brushPickerTip"}) {
        // The proposed value is used for the key being set; the other two come from stored state
        // and default to true when unset. For example, with name and stroke stored false, setting
        // tip to false counts 0 and is rejected.
        const Json cur = n == k ? v : s.uiState.value(n, Json(true));
        on += cur.get<bool>() ? 1 : 0;
      }
      if (on == 0) bad = "brushPickerName, brushPickerStroke and brushPickerTip: at least one must stay on";
    }
  } else if (k == "brushPickerScale") {
    if (!v.is_number() || !(v.get<double>() >= 0.15 && v.get<double>() <= 2))
      bad = "brushPickerScale must be between 0.15 and 2";
  } else if (k == "brushSize") {
    // There is no lower bound here; any further check is left to `tools.setBrush`.
    constexpr double kMax = 5000;
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() > kMax)
      bad = strprintf("brushSize must be finite and at most %g", kMax);
    if (!bad) {
      // The size is applied to the engine before it is stored, and an engine error becomes the
      // returned message.
      auto r = s.engine->execute("tools.setBrush", Json{{"size", v}});
      if (!r) bad = r.error().display();
    }
  } else if (k == "gradientBlendMode") {
    if (!v.is_string() || !color::blendModeFromName(v.get<std::string>()))
      bad = "gradientBlendMode must be a blend mode name";
  } else if (k == "eyedropperSampleSize") {
    bad = oneOf(k, v, {"point", "3x3", "5x5", "11x11", "31x31", "51x51", "101x101"}, "");
  } else if (k == "eyedropperSample") {
    bad = oneOf(k, v, {"allLayers", "currentLayer", "currentAndBelow", "allLayersNoAdjustments",
                       "currentAndBelowNoAdjustments"}, "");
  } else if (k == "cropOverlayShow") {
    bad = oneOf(k, v, {"auto", "always", "never"}, "cropOverlayShow must be one of auto, always, never");
  } else if (k == "cropOverlayOrientation") {
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 3)
      bad = "cropOverlayOrientation must be 0, 1, 2 or 3";
  } else if (k == "cropShield") {
    // `opacity` is optional, but when present it must be a number from 0 to 100; other keys are
    // not checked.
    if (!v.is_object()) bad = "cropShield must be an object";
    else if (v.contains("opacity") && !(v["opacity"].is_number() && v["opacity"].get<double>() >= 0 &&
                                        v["opacity"].get<double>() <= 100))
      bad = "cropShield.opacity must be 0..100";
  } else if (k == "cropFill") {
    bad = oneOf(k, v, {"background", "contentAware"}, "cropFill must be \"background\" or \"contentAware\"");
  } else if (k == "penMode") {
    bad = oneOf(k, v, {"path", "shape"}, "penMode must be \"path\" or \"shape\"");
  } else if (k == "penPathOp") {
    bad = oneOf(k, v, {"newLayer", "combine", "subtract", "intersect", "exclude"},
                "penPathOp must be one of newLayer, combine, subtract, intersect, exclude");
  } else if (k == "shapeStroke") {
    if (!v.is_object()) bad = "shapeStroke must be an object";
  } else if (k == "layerFilter") {
    // Optional keys are checked in this order and the first problem is reported. Keys not listed
    // here pass unchecked.
    if (!v.is_object()) bad = "layerFilter must be an object";
    else if (v.contains("by") && !(v["by"] == "kind" || v["by"] == "name" || v["by"] == "mode"))
      bad = "layerFilter.by must be kind, name or mode";
    else if (v.contains("kinds") && !v["kinds"].is_array()) bad = "layerFilter.kinds must be a list";
    else if (v.contains("name") && !v["name"].is_string()) bad = "layerFilter.name must be a string";
    else if (v.contains("mode") && !(v["mode"].is_string() && color::blendModeFromName(v["mode"].get<std::string>())))
      bad = "layerFilter.mode must be a blend mode name";
  } else if (k == "histogramRange") {
    // Null clears the range. Otherwise both values must be integers with 0 <= from <= to <= 255,
    // so [10,5] is rejected.
    const bool ok = v.is_null() || (v.is_array() && v.size() == 2 && v[0].is_number_integer() &&
                                    v[1].is_number_integer() && v[0].get<std::int64_t>() >= 0 &&
                                    v[1].get<std::int64_t>() <= 255 &&
                                    v[0].get<std::int64_t>() <= v[1].get<std::int64_t>());
    if (!ok) bad = "histogramRange must be [from, to] levels 0..255, or null";
  } else if (k == "strokeTrace") {
    if (!(v.is_boolean() || v == "stderr" || v == "off")) bad = "strokeTrace must be true, false, \"stderr\" or \"off\"";
  } else {
    // An unknown key returns before anything is stored, so `applied` is left untouched.
    return "unknown interface state `" + k + "`";
  }
  if (bad) return bad;
  s.uiState[k] = store;
  applied[k] = store;
  return std::nullopt;
}

// Adds shell state to the inspection snapshot `j`: open dialogs, windows, stored interface state,
// brush, running jobs, focus and render-path timings.
void inspectMore(const App& app, Json& j) {
  const AppState& s = app.state();
  Json dialogs = Json::array();
  for (const Dialog& d : s.dialogs.items()) dialogs.push_back(dialogJson(d));
  // The windows that keep their own state are dialogs too.
  for (const Json& d : exportDialogsJson()) dialogs.push_back(d);
  // The adjustment dialog is reported as a modal entry with id and kind "adjustment". Only those
  // of the four keys that are present are copied.
  if (const Json a = adjustmentsInspect(app); a.contains("dialog") && a["dialog"].is_object()) {
    Json d{{"id", "adjustment"}, {"kind", "adjustment"}, {"modal", true}};
    for (const char* k : {"key", "title", "params", "preview"})
      if (a["dialog"].contains(k)) d[k] = a["dialog"][k];
    dialogs.push_back(std::move(d));
  }
  j["dialogs"] = dialogs;
  j["canvasContextMenu"] = canvasContextMenuJson(app);
  Json windows = Json::array();
  for (const std::string& w : s.extraWindows) windows.push_back(w);
  j["windows"] = windows;
  // Stored interface state: reported under its own key unless a feature already reports it.
  for (auto it = s.uiState.begin(); it != s.uiState.end(); ++it)
    if (!j.contains(it.key())) j[it.key()] = it.value();
  // Each stored key is also copied to the top level, but only where `j` lacks that key. The full
  // map is always reported under `uiState`.
  j["uiState"] = s.uiState;
  // Reported only when `brush.get` succeeds with an object; missing fields become null.
  if (auto b = s.engine->execute("brush.get"); b && b->is_object())
    j["brush"] = {{"size", b->value("size", Json())},
                  {"hardness", b->value("hardness", Json())},
                  {"opacity", b->value("opacity", Json())}};
  int running = 0, opening = 0, saving = 0;
  Json list = Json::array();
  for (const engine::Job& job : s.engine->jobs()) {
    if (job.state != engine::Job::State::Running) continue;
    ++running;
    // Matching is by prefix, so any running command whose name starts with `file.open` or
    // `file.save` is counted.
    if (job.command.rfind("file.open", 0) == 0) ++opening;
    if (job.command.rfind("file.save", 0) == 0) ++saving;
    list.push_back(job.describe());
  }
  j["jobs"] = {{"running", running}, {"opening", opening}, {"saving", saving}, {"list", list}};
  // Without an explicit focus, the focus is "text" while ImGui wants text input and "canvas"
  // otherwise.
  j["focus"] = s.focus.empty() ? (ImGui::GetIO().WantTextInput ? "text" : "canvas") : s.focus;
  j["quitting"] = s.quitting;
  j["historyPanel"] = {{"scroll", s.historyScroll.first}, {"scrollMax", s.historyScroll.second}};
  j["canvasArea"] = {s.canvasArea.x0, s.canvasArea.y0, s.canvasArea.x1, s.canvasArea.y1};
  Json& t = j["timings"];
  // The render path is "cpu" when the CPU path is on or the layer fit needs more than the budget.
  // `gpuFallback` reflects only the CPU flag, so an over-budget document shows "cpu" with
  // `gpuFallback` false.
  const bool overBudget = s.gpuLayerFit.is_object() && s.gpuLayerFit["needed"] > s.gpuLayerFit["budget"];
  t["renderPath"] = s.options.cpuPath || overBudget ? "cpu" : "gpu";
  t["gpuFallback"] = s.options.cpuPath;
  t["gpuInfo"] = s.gpuInfo.empty() ? Json(s.options.cpuPath ? "cpu path selected" : "OpenGL 3.3") : Json(s.gpuInfo);
  t["gpuLayerFit"] = s.gpuLayerFit;
  if (s.gpuLayerFit.is_object()) t["gpuBudgetMb"] = s.gpuLayerFit["budget"];
  // Null unless a fallback reason has been recorded.
  j["gpuFallbackNotice"] = s.gpuInfo.empty() ? Json() : Json(s.gpuInfo);
  inspectExtraSections(app, j);
}

}  // namespace tintwerk::shell
