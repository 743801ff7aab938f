// Filter dialogs with live preview, the background progress bar with Cancel, and Fade.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "filter_ui.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/dialogs.hpp"

namespace tintwerk::shell {

// Interface state of the filter dialogs, one per editor (kept in its AppState).
struct FilterUi {
  // open means the dialog is showing. justOpened is set by openFilterDialog and cleared by
  // drawFilterDialog after its single OpenPopup call, so the popup is opened only once per
  // opening.
  bool open = false, justOpened = false;
  std::string id, title;
  Json values;
  // preview chooses between the filtered result and the original. dirty makes refreshPreview run
  // this frame. previewStale records a field change that is held back until no control is active.
  bool preview = true, dirty = false, previewStale = false;
  std::string error;
  // Preview session begun by beginCommand in openFilterDialog and ended by commit in pressOk or by
  // cancel.
  AdjustmentPreview live;
  std::map<std::string, Json> remembered;  // last values per filter, for the next opening
  // Screen rectangle (min x, min y, max x, max y) of each recorded control, keyed as
  // "field.<key>", "preview", "ok" or "cancel". It is cleared on each opening and reported under
  // "controls" by filterInspect.
  std::map<std::string, std::array<float, 4>> rects;
  // Reads the last item ImGui drew, so it must be called right after the widget it names.
  void record(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    rects[name] = {a.x, a.y, b.x, b.y};
  }
};

namespace {

// One control of a filter dialog. Ranges are the commands' own.
struct FilterField {
  // Name of the member in FilterUi::values and in the command's parameters.
  const char* key;
  const char* label;
  // Number is a float slider rounded to tenths, Whole an integer drag, Choice a combo, Flag a
  // checkbox, and Matrix a 5×5 grid of integer inputs.
  enum Type { Number, Whole, Choice, Flag, Matrix } type;
  // drawField clamps Number and Whole to lo..hi. def seeds defaults for Number, Whole and Flag;
  // Choice and Matrix ignore it.
  double lo, hi, def;
  const char* choices;  // "a|b|c" for Choice; the default is the first
  const char* format;
};

// A dialog's command id and its fields in drawing order.
struct FilterDialogSpec {
  const char* id;
  std::vector<FilterField> fields;
};

// Built once, on the first call; specFor searches it.
const std::vector<FilterDialogSpec>& dialogSpecs() {
  using F = FilterField;
  static const std::vector<FilterDialogSpec> specs = {
      {"filter.blur.gaussianBlur", {{"radius", "Radius", F::Number, 0.1, 1000, 1, nullptr, "%.1f px"}}},
      {"filter.blur.boxBlur", {{"radius", "Radius", F::Number, 1, 2000, 1, nullptr, "%.0f px"}}},
      {"filter.blur.motionBlur",
       {{"angle", "Angle", F::Number, -360, 360, 0, nullptr, "%.0f°"},
        {"distance", "Distance", F::Number, 1, 2000, 10, nullptr, "%.0f px"}}},
      {"filter.blur.surfaceBlur",
       {{"radius", "Radius", F::Number, 1, 100, 5, nullptr, "%.0f px"},
        {"threshold", "Threshold", F::Number, 2, 255, 15, nullptr, "%.0f levels"}}},
      {"filter.sharpen.unsharpMask",
       {{"amount", "Amount", F::Number, 1, 500, 50, nullptr, "%.0f%%"},
        {"radius", "Radius", F::Number, 0.1, 1000, 1, nullptr, "%.1f px"},
        {"threshold", "Threshold", F::Number, 0, 255, 0, nullptr, "%.0f levels"}}},
      {"filter.sharpen.smartSharpen",
       {{"amount", "Amount", F::Number, 1, 500, 100, nullptr, "%.0f%%"},
        {"radius", "Radius", F::Number, 0.1, 64, 1, nullptr, "%.1f px"},
        {"reduceNoise", "Reduce Noise", F::Number, 0, 100, 10, nullptr, "%.0f%%"}}},
      {"filter.other.highPass", {{"radius", "Radius", F::Number, 0.1, 1000, 10, nullptr, "%.1f px"}}},
      {"filter.noise.addNoise",
       {{"amount", "Amount", F::Number, 0.1, 400, 12.5, nullptr, "%.1f%%"},
        {"distribution", "Distribution", F::Choice, 0, 0, 0, "uniform|gaussian", nullptr},
        {"monochromatic", "Monochromatic", F::Flag, 0, 1, 0, nullptr, nullptr},
        {"seed", "Seed", F::Whole, 0, 4294967295.0, 0, nullptr, "%.0f"}}},
      {"filter.noise.median", {{"radius", "Radius", F::Number, 1, 500, 1, nullptr, "%.0f px"}}},
      {"filter.noise.dustAndScratches",
       {{"radius", "Radius", F::Number, 1, 500, 1, nullptr, "%.0f px"},
        {"threshold", "Threshold", F::Number, 0, 255, 0, nullptr, "%.0f levels"}}},
      {"filter.other.minimum",
       {{"radius", "Radius", F::Number, 0.2, 500, 1, nullptr, "%.1f px"},
        {"preserve", "Preserve", F::Choice, 0, 0, 0, "squareness|roundness", nullptr}}},
      {"filter.other.maximum",
       {{"radius", "Radius", F::Number, 0.2, 500, 1, nullptr, "%.1f px"},
        {"preserve", "Preserve", F::Choice, 0, 0, 0, "squareness|roundness", nullptr}}},
      {"filter.other.offset",
       {{"horizontal", "Horizontal", F::Whole, -30000, 30000, 0, nullptr, "%.0f px right"},
        {"vertical", "Vertical", F::Whole, -30000, 30000, 0, nullptr, "%.0f px down"},
        {"undefinedAreas", "Undefined Areas", F::Choice, 0, 0, 0, "wrap|repeat|transparent", nullptr}}},
      {"filter.other.custom",
       {{"matrix", "Matrix", F::Matrix, -999, 999, 0, nullptr, nullptr},
        {"scale", "Scale", F::Whole, 1, 9999, 1, nullptr, "%.0f"},
        {"offset", "Offset", F::Whole, -9999, 9999, 0, nullptr, "%.0f"}}},
  };
  return specs;
}

// Linear search by command id. nullptr means the filter has no dialog of its own.
const FilterDialogSpec* specFor(const std::string& id) {
  for (const auto& s : dialogSpecs())
    if (id == s.id) return &s;
  return nullptr;
}

// Splits at each '|' and keeps empty pieces: "wrap|repeat" gives {"wrap","repeat"}, and "" gives
// {""}. The result therefore always has an element at index 0.
std::vector<std::string> splitChoices(const char* c) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = c; *p; ++p) {
    if (*p == '|') out.push_back(cur), cur.clear();
    else cur += *p;
  }
  out.push_back(cur);
  return out;
}

// Parameter object for a first opening. Whole truncates def to an integer, Choice takes its first
// option, and Matrix gets 25 zeros with a 1 at index 12, the centre cell of the 5×5 grid.
Json defaults(const FilterDialogSpec& s) {
  Json j = Json::object();
  for (const FilterField& f : s.fields) {
    switch (f.type) {
      case FilterField::Number: j[f.key] = f.def; break;
      case FilterField::Whole: j[f.key] = std::int64_t(f.def); break;
      case FilterField::Choice: j[f.key] = splitChoices(f.choices)[0]; break;
      case FilterField::Flag: j[f.key] = f.def != 0; break;
      case FilterField::Matrix: {
        Json m = Json::array();
        for (int i = 0; i < 25; ++i) m.push_back(i == 12 ? 1 : 0);
        j[f.key] = m;
        break;
      }
    }
  }
  return j;
}

// Canvases above this many pixels run their filter in the background with a progress bar.
constexpr std::int64_t kBackgroundPixels = std::int64_t(4) << 20;

// Returns false when there is no active document. Width is widened to int64 before the multiply,
// so the area cannot overflow int.
bool largeCanvas(const App& app) {
  const auto* od = app.state().engine->active();
  if (!od) return false;
  return std::int64_t(od->doc().size.width) * od->doc().size.height > kBackgroundPixels;
}

// Created on the first call and stored in AppState, so every function here shares one FilterUi per
// editor.
FilterUi& filterUi(const App& app) {
  auto& slot = app.state().filterUi;
  if (!slot) slot = std::make_shared<FilterUi>();
  return *slot;
}

// A copy of the dialog values, with "background": true added on a large canvas.
Json commandParams(App& app, const Json& values) {
  Json p = values;
  if (largeCanvas(app)) p["background"] = true;
  return p;
}

// Silent on success. On failure the error text goes both to the status bar, marked as an error,
// and to a notice titled with the dialog's name.
void report(App& app, const std::string& title, const engine::CommandResult& r) {
  if (r) return;
  app.setStatus(r.error().display(), true);
  app.pushNotice(title, r.error().display(), 1);
}

// Checks that both a dialog spec and a catalogue entry exist, then replaces any running preview
// with a new session. Values come from the last OK for this filter, or from the defaults. dirty is
// set so the first drawn frame renders the preview.
engine::CommandResult openFilterDialog(App& app, const std::string& id) {
  FilterUi& ui = filterUi(app);
  const FilterDialogSpec* spec = specFor(id);
  const engine::CommandSpec* cs = engine::Catalogue::instance().find(id);
  if (!spec || !cs) return unexpected(engine::CommandError::failed("no dialog for " + id));
  // Each FilterUi holds a single live session, so an old one is cancelled before a new one begins.
  if (ui.live.active()) ui.live.cancel();
  // substr(7) drops the "filter." prefix, which every id in dialogSpecs carries.
  auto st = ui.live.beginCommand(*app.state().engine, id, id.substr(7));
  if (!st) return unexpected(engine::CommandError::failed(st.error()));
  ui.open = ui.justOpened = true;
  ui.id = id;
  ui.title = cs->label;
  auto it = ui.remembered.find(id);
  ui.values = it != ui.remembered.end() ? it->second : defaults(*spec);
  ui.dirty = true;
  ui.error.clear();
  ui.rects.clear();
  return Json{{"dialog", id}};
}

// Clears dirty first. With preview on, it re-renders from the current values and keeps any error
// text, or clears it on success; with preview off, it shows the original.
void refreshPreview(FilterUi& ui) {
  ui.dirty = false;
  if (ui.preview) {
    auto st = ui.live.update(ui.values);
    ui.error = st ? std::string() : st.error();
  } else {
    ui.live.showOriginal();
  }
}

engine::CommandResult pressOk(App& app, FilterUi& ui) {
  // Stored before the commit, so the next opening starts from these values even when the command
  // is refused.
  ui.remembered[ui.id] = ui.values;
  const Json params = commandParams(app, ui.values);
  const std::string title = ui.title;
  ui.open = false;
  auto r = ui.live.commit(params);
  report(app, title, r);
  return r;
}

// remembered is left untouched, so values edited before Cancel are not offered at the next
// opening.
void pressCancel(FilterUi& ui) {
  ui.live.cancel();
  ui.open = false;
}

// Draws one control bound to ui.values[f.key], a reference that operator[] creates as null if it
// is missing. Each branch falls back to the field's default when the stored value has the wrong
// type. Returns true only when the user changed the value this frame. PushID(f.key) keeps controls
// with the same label apart.
bool drawField(FilterUi& ui, const FilterField& f) {
  bool changed = false;
  Json& v = ui.values[f.key];
  ImGui::PushID(f.key);
  switch (f.type) {
    case FilterField::Number: {
      float x = v.is_number() ? v.get<float>() : float(f.def);
      // Logarithmic when hi / max(lo, 0.1) exceeds 200. Gaussian radius gives 1000/0.1 = 10000
      // (log). Surface Blur radius gives 100/1 = 100 (linear). Unsharp threshold has lo 0, which
      // becomes 0.1, giving 2550 (log).
      const ImGuiSliderFlags flags = f.hi / std::max(f.lo, 0.1) > 200 ? ImGuiSliderFlags_Logarithmic : 0;
      if (ImGui::SliderFloat(f.label, &x, float(f.lo), float(f.hi), f.format, flags | ImGuiSliderFlags_AlwaysClamp)) {
        // Rounds to tenths: 12.34 becomes 123.4, then 123, then 12.3.
        v = double(std::round(double(x) * 10) / 10);
        changed = true;
      }
      break;
    }
    case FilterField::Whole: {
      double x = v.is_number() ? v.get<double>() : f.def;
      const double lo = f.lo, hi = f.hi;
      // Dragged as double, so the seed's upper bound of 4294967295 is held exactly, which float's
      // 24-bit mantissa cannot do. llround then stores an int64.
      if (ImGui::DragScalar(f.label, ImGuiDataType_Double, &x, 1.0f, &lo, &hi, f.format, ImGuiSliderFlags_AlwaysClamp)) {
        v = std::int64_t(std::llround(x));
        changed = true;
      }
      break;
    }
    case FilterField::Choice: {
      const auto options = splitChoices(f.choices);
      // An unrecognised string is shown as the first option, but it stays in values until the user
      // picks one.
      const std::string cur = v.is_string() ? v.get<std::string>() : options[0];
      if (ImGui::BeginCombo(f.label, cur.c_str())) {
        for (const std::string& o : options)
          if (ImGui::Selectable(o.c_str(), o == cur)) v = o, changed = true;
        ImGui::EndCombo();
      }
      break;
    }
    case FilterField::Flag: {
      bool b = v.is_boolean() && v.get<bool>();
      if (ImGui::Checkbox(f.label, &b)) v = b, changed = true;
      break;
    }
    case FilterField::Matrix: {
      ImGui::TextUnformatted(f.label);
      for (int i = 0; i < 25; ++i) {
        // Cells are read from the stored array only when it has exactly 25 entries; otherwise the
        // default grid is shown.
        int x = v.is_array() && v.size() == 25 ? v[std::size_t(i)].get<int>() : (i == 12 ? 1 : 0);
        ImGui::PushID(i);
        ImGui::SetNextItemWidth(48);
        // Step 0 hides the +/- buttons. Typed values are clamped to ±999 before they are stored.
        if (ImGui::InputInt("##m", &x, 0, 0)) {
          v[std::size_t(i)] = std::clamp(x, -999, 999);
          changed = true;
        }
        ImGui::PopID();
        // SameLine follows every cell except the last of each row, which lays out 5 rows of 5.
        if (i % 5 != 4) ImGui::SameLine();
      }
      break;
    }
  }
  // Records the last item drawn, which for a Matrix is its final cell.
  ui.record(std::string("field.") + f.key);
  ImGui::PopID();
  return changed;
}

}  // namespace

bool filterDialogOpen(const App& app) { return filterUi(app).open; }

// nullopt tells the caller to run the command as usual. Only menu calls are handled. Fade without
// parameters opens the generic command dialog. Dialog filters without parameters open their own
// dialog. Other filters return a result here only when they are sent to the background.
std::optional<engine::CommandResult> filterCommand(App& app, const std::string& id, const Json& params, bool fromMenu) {
  if (!fromMenu) return std::nullopt;
  if (id == "edit.fade" && (params.is_null() || params.empty())) {
    // Fade asks for its opacity and mode.
    auto d = openDialog(app, Json{{"kind", "command"}, {"command", "edit.fade"}});
    if (!d) return engine::CommandResult(unexpected(engine::CommandError::failed(d.error())));
    return engine::CommandResult(Json{{"dialog", *d}});
  }
  if (id.rfind("filter.", 0) != 0) return std::nullopt;
  if (specFor(id) && (params.is_null() || params.empty())) return openFilterDialog(app, id);
  // Fixed-parameter filters and Last Filter run at once; in the background on a large canvas.
  const engine::CommandSpec* cs = engine::Catalogue::instance().find(id);
  // Looks for the quoted text "background" in the catalogue's parameter description before adding
  // the flag, and Last Filter is excluded. Small canvases fall through to nullopt.
  if (cs && id != "filter.lastFilter" && largeCanvas(app) && cs->params.find("\"background\"") != std::string::npos) {
    Json p = params.is_object() ? params : Json::object();
    p["background"] = true;
    return engine::invoke(*app.state().engine, id, p);
  }
  // Replays the recorded filter id with its recorded parameters plus the background flag. When
  // filter.lastFilter is unavailable, control falls through to nullopt.
  if (id == "filter.lastFilter" && largeCanvas(app) && app.state().engine->lastFilter) {
    const auto rec = *app.state().engine->lastFilter;
    Json p = rec.params;
    p["background"] = true;
    if (app.state().engine->available(id)) return engine::invoke(*app.state().engine, rec.id, p);
  }
  return std::nullopt;
}

// Runs every frame while open. Fields are drawn first, then the preview refresh, the error line,
// and the OK and Cancel buttons.
void drawFilterDialog(App& app) {
  FilterUi& ui = filterUi(app);
  if (!ui.open) return;
  const FilterDialogSpec* spec = specFor(ui.id);
  // Closes without cancelling the session when the spec is gone or the preview reports it is no
  // longer valid.
  if (!spec || !ui.live.stillValid()) {
    ui.open = false;  // the document went away under the dialog
    return;
  }
  if (ui.justOpened) {
    ImGui::OpenPopup(ui.title.c_str());
    ui.justOpened = false;
  }
  ImGui::SetNextWindowSize(ImVec2(380, 0));
  // BeginPopupModal returns false once the popup is no longer open. That case is handled as Cancel
  // so the preview session ends.
  if (!ImGui::BeginPopupModal(ui.title.c_str(), nullptr, ImGuiWindowFlags_NoResize)) {
    pressCancel(ui);
    return;
  }
  for (const FilterField& f : spec->fields)
    if (drawField(ui, f)) ui.previewStale = true;
  ImGui::Separator();
  // Toggling Preview refreshes at once, with no wait for release.
  if (ImGui::Checkbox("Preview", &ui.preview)) ui.dirty = true;
  ui.record("preview");
  // A large filter previews when the control is let go rather than on every step of a drag.
  if (ui.previewStale && !ImGui::IsAnyItemActive()) ui.previewStale = false, ui.dirty = true;
  if (ui.dirty) refreshPreview(ui);
  if (!ui.error.empty()) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", ui.error.c_str());
  // The Enter key counts as OK and Escape as Cancel.
  const bool ok = ImGui::Button("OK", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  ui.record("ok");
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  ui.record("cancel");
  // If both are pressed in one frame, OK wins.
  if (ok) {
    ImGui::CloseCurrentPopup();
    (void)pressOk(app, ui);  // a refusal is reported as a notice
  } else if (cancel) {
    ImGui::CloseCurrentPopup();
    pressCancel(ui);
  }
  ImGui::EndPopup();
}

// One borderless window per running filter job, centred horizontally at 40% of the display height.
// Each later job is placed 80 px lower. The window id includes the job id so each job keeps its
// own window, and Cancel cancels only that job.
void drawFilterProgress(App& app) {
  engine::Engine& e = *app.state().engine;
  int row = 0;
  for (const engine::Job& j : e.jobs()) {
    if (j.command.rfind("filter.", 0) != 0 || j.state != engine::Job::State::Running) continue;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.4f + float(row++) * 80.f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(340, 0));
    const std::string wid = "##filterJob" + std::to_string(j.id);
    ImGui::Begin(wid.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted(j.label.c_str());
    ImGui::ProgressBar(j.status->progress.load(), ImVec2(-1, 0));
    if (ImGui::Button("Cancel")) e.cancelJobs(j.id);
    ImGui::End();
  }
}

// Scripted counterpart of the dialog. Every key in params must name a field of the open dialog.
// Values are stored as given, and keys before an unknown one are already stored when the error
// returns. Preview and params are applied, then refreshed, before any action runs.
Json filterDialogRequest(App& app, const Json& req) {
  FilterUi& ui = filterUi(app);
  if (!ui.open) return Json{{"error", "no filter dialog is open"}};
  const FilterDialogSpec* spec = specFor(ui.id);
  if (req.contains("params")) {
    if (!req["params"].is_object()) return Json{{"error", "`params` must be an object"}};
    for (auto it = req["params"].begin(); it != req["params"].end(); ++it) {
      bool known = false;
      for (const FilterField& f : spec->fields) known = known || it.key() == f.key;
      if (!known) return Json{{"error", "the " + ui.title + " dialog has no field `" + it.key() + "`"}};
      ui.values[it.key()] = it.value();
    }
    ui.dirty = true;
  }
  if (req.contains("preview")) {
    if (!req["preview"].is_boolean()) return Json{{"error", "`preview` must be true or false"}};
    ui.preview = req["preview"].get<bool>();
    ui.dirty = true;
  }
  // Refreshed before the action, so the reply carries the current preview error.
  if (ui.dirty) refreshPreview(ui);
  const std::string action = req.value("action", "");
  if (action == "ok") {
    auto r = pressOk(app, ui);
    if (!r) return Json{{"error", r.error().display()}};
    return Json{{"result", *r}};
  }
  if (action == "cancel") {
    pressCancel(ui);
    return Json{{"result", {{"cancelled", true}}}};
  }
  if (!action.empty()) return Json{{"error", "`action` must be \"ok\" or \"cancel\""}};
  // Without an action, the reply is the same inspection that filterInspect gives.
  return Json{{"result", filterInspect(app)}};
}

// "dialog" is null while no dialog is open. "controls" holds the rectangles from the last drawn
// frame. "jobs" lists filter jobs in every state, unlike drawFilterProgress, which shows only
// running ones.
Json filterInspect(const App& app) {
  const FilterUi& ui = filterUi(app);
  Json out;
  out["dialog"] = ui.open ? Json{{"command", ui.id}, {"title", ui.title}, {"params", ui.values}, {"preview", ui.preview},
                                 {"error", ui.error.empty() ? Json() : Json(ui.error)}}
                          : Json();
  Json controls = Json::object();
  for (const auto& [name, r] : ui.rects) controls[name] = Json::array({r[0], r[1], r[2], r[3]});
  out["controls"] = controls;
  Json jobs = Json::array();
  for (const engine::Job& j : app.state().engine->jobs())
    if (j.command.rfind("filter.", 0) == 0)
      jobs.push_back(Json{{"id", j.id}, {"label", j.label}, {"progress", j.status->progress.load()}});
  out["jobs"] = jobs;
  return out;
}

}  // namespace tintwerk::shell
