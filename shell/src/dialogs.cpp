// Dialog records, their field rules, the actions behind OK, and their modal windows.

#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/dialogs.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/layer_style.hpp"
#include "tintwerk/shell/file_dialog.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {


// Joins the strings with ", ". An empty vector gives an empty string.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out;
}

DialogField field(std::string name, std::string type, Json value) {
  DialogField f;
  f.name = std::move(name);
  f.type = std::move(type);
  f.value = std::move(value);
  return f;
}

// Sets inclusive min and max bounds, which setDialogField enforces.
DialogField ranged(std::string name, std::string type, Json value, double lo, double hi) {
  DialogField f = field(std::move(name), std::move(type), std::move(value));
  f.min = lo;
  f.max = hi;
  return f;
}

// The token after `"key":` at the description's top level, without a trailing '?'.
std::string tokenFor(std::string_view desc, const std::string& key) {
  // Matches the first occurrence of the quoted key and collects characters until a comma or an
  // unmatched closing bracket at depth 0, keeping nested brackets. Trailing '?' and spaces are
  // trimmed, and a missing key gives an empty string. For `"mode":"a"|"b"?,` the result is
  // `"a"|"b"`.
  const std::string pat = "\"" + key + "\":";
  const std::size_t at = desc.find(pat);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + pat.size();
  int depth = 0;
  std::string out;
  for (; i < desc.size(); ++i) {
    const char c = desc[i];
    if (c == '[' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '}' || c == ')') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
    out += c;
  }
  while (!out.empty() && (out.back() == '?' || out.back() == ' ')) out.pop_back();
  return out;
}

// Parses "lo..hi", so "-5..5" gives −5 and 5. It fails when there is no "..", nothing before it,
// an empty upper part, or non-numeric text on either side.
bool rangeToken(const std::string& t, double& lo, double& hi) {
  const std::size_t dots = t.find("..");
  if (dots == std::string::npos || dots == 0) return false;
  char* end = nullptr;
  const std::string a = t.substr(0, dots), b = t.substr(dots + 2);
  lo = std::strtod(a.c_str(), &end);
  if (end != a.c_str() + a.size()) return false;
  hi = std::strtod(b.c_str(), &end);
  return !b.empty() && end == b.c_str() + b.size();
}

// Searches by session id rather than by index because indices shift as documents close.
engine::CommandResult closeDocumentById(App& app, std::uint64_t sessionId) {
  auto& e = *app.state().engine;
  auto& docs = e.documents();
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (docs[i]->sessionId == sessionId) {
      e.closeDocument(i);
      return Json{{"closed", sessionId}};
    }
  return unexpected(engine::CommandError::failed("the document is no longer open"));
}

// Requires that the id exists, since the result of find is dereferenced. The dialog is copied
// before removal so a caller can reopen it with an error.
Dialog takeDialog(DialogStack& st, const std::string& id) {
  Dialog d = *st.find(id);
  st.close(id);
  return d;
}

}  // namespace

// --- records -----------------------------------------------------------------------------

Dialog& DialogStack::open(Dialog d) {
  // Only dialogs without an id get one, built as kind, a dash and a running counter. A reopened
  // dialog therefore keeps its old id.
  if (d.id.empty()) d.id = d.kind + "-" + std::to_string(next_++);
  items_.push_back(std::move(d));
  return items_.back();
}

// An exact id match wins. Otherwise a kind matches only if it is unique, and two open dialogs of
// the same kind give null.
Dialog* DialogStack::find(std::string_view idOrKind) {
  for (Dialog& d : items_)
    if (d.id == idOrKind) return &d;
  Dialog* byKind = nullptr;
  for (Dialog& d : items_)
    if (d.kind == idOrKind) {
      if (byKind) return nullptr;
      byKind = &d;
    }
  return byKind;
}

// Closes by exact id only, never by kind.
bool DialogStack::close(std::string_view id) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Dialog& d) { return d.id == id; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

Status setDialogField(Dialog& d, std::string_view name, const Json& v) {
  if (d.kind == "unsavedChanges")
    return unexpected(std::string("the unsaved-changes prompt has no fields; use `ui.dialog.confirm` with a `choice`"));
  auto it = std::find_if(d.fields.begin(), d.fields.end(), [&](const DialogField& f) { return f.name == name; });
  // An unknown field name returns an error listing the dialog's field names.
  if (it == d.fields.end()) {
    std::vector<std::string> names;
    for (const DialogField& f : d.fields) names.push_back(f.name);
    return unexpected(strprintf("the %s dialog has no field `%.*s`%s%s", d.kind.c_str(), int(name.size()),
                                name.data(), names.empty() ? "" : "; fields: ", joined(names).c_str()));
  }
  DialogField& f = *it;
  const std::string n(name);
  // Command dialogs accept null to clear a field, and dialogParams then leaves that field out.
  if (v.is_null() && (d.kind == "command")) {
    f.value = nullptr;
    return {};
  }
  // Fields of type json, or any type not listed, accept any value without checks.
  if (f.type == "text") {
    if (!v.is_string()) return unexpected("`" + n + "` must be text");
  } else if (f.type == "integer" || f.type == "number") {
    if (!v.is_number() || !std::isfinite(v.get<double>()))
      return unexpected("`" + n + "` must be a number");
    const double x = v.get<double>();
    if (f.type == "integer" && x != std::floor(x)) return unexpected("`" + n + "` must be a whole number");
    // The bounds are inclusive. A missing side is printed as ±1e308.
    if ((f.min && x < *f.min) || (f.max && x > *f.max))
      return unexpected(strprintf("`%s` must be %g..%g", n.c_str(), f.min.value_or(-1e308), f.max.value_or(1e308)));
  } else if (f.type == "bool") {
    if (!v.is_boolean()) return unexpected("`" + n + "` must be true or false");
  } else if (f.type == "choice") {
    if (!v.is_string() || std::find(f.options.begin(), f.options.end(), v.get<std::string>()) == f.options.end())
      return unexpected("`" + n + "` must be one of " + joined(f.options));
  }
  // After the whole-number check, an integer is stored as int64, so 3.0 becomes 3.
  f.value = (f.type == "integer") ? Json(v.get<std::int64_t>()) : v;
  return {};
}

Json dialogJson(const Dialog& d) {
  Json fields = Json::object();
  for (const DialogField& f : d.fields) fields[f.name] = f.value;
  Json j{{"id", d.id}, {"kind", d.kind}, {"title", d.title}, {"fields", fields}, {"modal", true}};
  if (!d.text.empty()) j["text"] = d.text;
  if (!d.choices.empty()) {
    j["choices"] = d.choices;
    j["default"] = d.defaultChoice;
  }
  if (!d.command.empty()) j["command"] = d.command;
  // Colour pickers report their target, foreground or background, from params.
  if (d.kind == "colorPicker") j["target"] = d.params;
  if (!d.error.empty()) j["error"] = d.error;
  return j;
}

// Builds one field per parameter key, skipping repeated keys. Each field's type is inferred from
// its token, and unrecognised tokens stay json.
std::vector<DialogField> fieldsFromParams(std::string_view desc) {
  std::vector<DialogField> out;
  const engine::ParamKeys keys = engine::parseParamKeys(desc);
  for (const std::string& k : keys.keys) {
    if (std::any_of(out.begin(), out.end(), [&](const DialogField& f) { return f.name == k; })) continue;
    std::string t = tokenFor(desc, k);
    if (const std::size_t eq = t.find('='); eq != std::string::npos) t.resize(eq);  // drop the default
    DialogField f = field(k, "json", nullptr);
    // "a"|"b"|"c": a choice of names.
    if (!t.empty() && t.front() == '"') {
      std::vector<std::string> opts;
      std::size_t i = 0;
      bool names = true;
      while (i < t.size() && names) {
        const std::size_t close = t.find('"', i + 1);
        if (t[i] != '"' || close == std::string::npos) {
          names = false;
          break;
        }
        opts.push_back(t.substr(i + 1, close - i - 1));
        i = close + 1;
        // After each closing quote the next character must be '|' or the end, and ++i steps over
        // the bar.
        if (i < t.size() && t[i] != '|') names = false;
        ++i;
      }
      if (names && !opts.empty()) {
        f.type = "choice";
        f.options = std::move(opts);
        out.push_back(std::move(f));
        continue;
      }
    }
    // A range token such as 0..100 becomes a number field with min 0 and max 100.
    double lo = 0, hi = 0;
    if (t == "text" || t == "string" || t == "name" || t == "path" || t == "colour" || t == "color")
      f.type = "text";
    else if (t == "bool" || t == "true" || t == "false" || t == "boolean")
      f.type = "bool";
    else if (t == "id" || t == "u64" || t == "int32" || t == "uint32" || t == "index" || t == "row" || t == "i" || t == "int" ||
             t == "integer")
      f.type = "integer";
    else if (t == "px" || t == "number" || t == "degrees" || t == "x" || t == "y")
      f.type = "number";
    else if (rangeToken(t, lo, hi)) {
      f.type = "number";
      f.min = lo;
      f.max = hi;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Null fields are omitted so that the command's own defaults apply.
Json dialogParams(const Dialog& d) {
  Json p = Json::object();
  for (const DialogField& f : d.fields)
    if (!f.value.is_null()) p[f.name] = f.value;
  return p;
}

Dialog newDocumentDialog() {
  Dialog d;
  d.kind = "newDocument";
  d.title = "New Document";
  d.fields = {field("name", "text", "Untitled-1"),
              ranged("width", "integer", 1920, 1, 300000),
              ranged("height", "integer", 1080, 1, 300000),
              ranged("resolution", "number", 72, 1, 10000),
              field("background", "choice", "white")};
  // Options are set after construction because background is the last field.
  d.fields.back().options = {"white", "black", "transparent"};
  return d;
}

Dialog aboutDialog() {
  Dialog d;
  d.kind = "about";
  d.title = "About Korvel Tintwerk";
  d.text = "Korvel Tintwerk 0.1.0 \u2014 a professional layered image editor.";
  return d;
}

Dialog unsavedChangesDialog(const std::string& name, std::uint64_t sessionId, bool quitting) {
  Dialog d;
  d.kind = "unsavedChanges";
  d.title = "Unsaved Changes";
  d.text = "Save changes to \u201c" + name + "\u201d before " + (quitting ? "quitting" : "closing") + "?";
  d.choices = {"save", "dontSave", "cancel"};
  d.defaultChoice = "save";
  // The session id and the quitting flag are read back by confirmDialog and cancelDialog.
  d.params = Json{{"document", sessionId}, {"quitting", quitting}};
  return d;
}

// --- actions -----------------------------------------------------------------------------

Expected<std::string> openDialog(App& app, const Json& req) {
  // Builds the dialog for the requested kind and applies any initial fields through
  // setDialogField, so they are validated. Any error returns before the dialog is opened. On
  // success it returns the new dialog's id.
  AppState& s = app.state();
  if (!req.contains("kind") || !req["kind"].is_string()) return unexpected(std::string("missing `kind`"));
  const std::string kind = req["kind"].get<std::string>();
  Dialog d;
  if (kind == "newDocument") {
    d = newDocumentDialog();
  } else if (kind == "about") {
    d = aboutDialog();
  } else if (kind == "colorPicker") {
    const Json target = req.value("target", Json("foreground"));
    if (!target.is_string() || (target != "foreground" && target != "background"))
      return unexpected(std::string(
          "this build's colour picker edits the `foreground` or `background` colour; gradient stops, "
          "text styles and layer style colours have no picker yet"));
    const doc::RgbColor c = target == "foreground" ? s.engine->foreground : s.engine->background;
    // Rounds a 0..1 channel to 0..255, so 0.5 gives 127.5, which rounds to 128.
    auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    d.kind = kind;
    d.title = target == "foreground" ? "Color Picker (Foreground Color)" : "Color Picker (Background Color)";
    d.params = target;
    d.fields = {ranged("r", "integer", byte(c.r), 0, 255), ranged("g", "integer", byte(c.g), 0, 255),
                ranged("b", "integer", byte(c.b), 0, 255)};
  } else if (kind == "command") {
    if (!req.contains("command") || !req["command"].is_string())
      return unexpected(std::string("command dialogs need `command`"));
    const std::string id = req["command"].get<std::string>();
    const engine::CommandSpec* spec = engine::Catalogue::instance().find(id);
    if (!spec) {
      // Runs the unknown id with empty params so the engine's error text reaches the caller. If
      // that run succeeds, a generic message is returned instead.
      auto r = s.engine->execute(id, Json::object());  // unknown: the engine's suggestions
      return unexpected(r ? "unknown command `" + id + "`" : r.error().display());
    }
    d.kind = kind;
    d.title = spec->label;
    d.command = id;
    d.fields = fieldsFromParams(spec->params);
  } else if (kind == "layerStyle") {
    // Its own window (see ui.inspect `layerStyle`); `page` is blendingOptions or an effect key.
    const Json page = req.value("page", Json("blendingOptions"));
    if (!page.is_string()) return unexpected(std::string("`page` must be blendingOptions or an effect key"));
    // r is nested: an empty outer value means the page is unknown, and a failed inner value
    // carries the opening error. This kind opens its own window and returns "layerStyle" instead
    // of a dialog id.
    auto r = openLayerStyleDialog(app, "layer.layerStyle." + page.get<std::string>());
    if (!r) return unexpected("unknown page `" + page.get<std::string>() + "`");
    if (!*r) return unexpected(r->error().display());
    return std::string("layerStyle");
  } else if (kind == "newCropPreset" || kind == "deleteCropPreset") {
    return unexpected("the " + kind + " dialog is not in this build yet");
  } else {
    return unexpected("unknown dialog kind `" + kind +
                      "`; kinds: newDocument, about, colorPicker, layerStyle, command, newCropPreset, "
                      "deleteCropPreset");
  }
  if (req.contains("fields")) {
    if (!req["fields"].is_object()) return unexpected(std::string("`fields` must be an object"));
    for (auto it = req["fields"].begin(); it != req["fields"].end(); ++it)
      if (auto st = setDialogField(d, it.key(), it.value()); !st) return unexpected(st.error());
  }
  return s.dialogs.open(std::move(d)).id;
}

void cancelDialog(App& app, const std::string& id) {
  AppState& s = app.state();
  Dialog* d = s.dialogs.find(id);
  if (!d) return;
  // Cancelling a prompt raised during quitting abandons the quit sequence.
  if (d->kind == "unsavedChanges" && d->params.value("quitting", false)) s.quitting = false;
  s.dialogs.close(d->id);
}

// Asks about one modified document at a time. Each answered prompt calls beginQuit again, which
// prompts for the next document or quits when none remain.
bool beginQuit(App& app) {
  AppState& s = app.state();
  s.quitting = true;
  for (const Dialog& d : s.dialogs.items())
    if (d.kind == "unsavedChanges") return false;  // already asking
  for (const auto& od : s.engine->documents()) {
    if (!od->modified()) continue;
    s.dialogs.open(unsavedChangesDialog(od->doc().name, od->sessionId, true));
    return false;
  }
  s.quit = true;
  if (s.platform.requestQuit) s.platform.requestQuit();
  return true;
}

std::optional<Json> promptBeforeClose(App& app) {
  AppState& s = app.state();
  const auto* od = s.engine->active();
  // nullopt means the caller may close the document at once.
  if (!od || !od->modified()) return std::nullopt;
  const std::string id = s.dialogs.open(unsavedChangesDialog(od->doc().name, od->sessionId, false)).id;
  return Json{{"dialog", id}};
}

Json confirmDialog(App& app, Dialog& dlg, const Json& choice) {
  AppState& s = app.state();
  const std::string id = dlg.id;
  if (isFileChooser(dlg)) return confirmFileChooser(app, dlg, choice, true);
  if (dlg.kind == "unsavedChanges") {
    if (!choice.is_string() || (choice != "save" && choice != "dontSave" && choice != "cancel"))
      return err("the unsaved-changes prompt needs `choice`: save, dontSave or cancel");
    const std::string c = choice.get<std::string>();
    const std::uint64_t docId = dlg.params.value("document", std::uint64_t(0));
    const bool quitting = dlg.params.value("quitting", false);
    if (c == "cancel") {
      cancelDialog(app, id);
      return Json{{"result", {{"choice", c}}}};
    }
    Json saved;
    // Activates the document so file.save targets it. The dialog is removed first and reopened
    // with the error if the save fails.
    if (c == "save") {
      auto& docs = s.engine->documents();
      for (std::size_t i = 0; i < docs.size(); ++i)
        if (docs[i]->sessionId == docId) s.engine->setActiveIndex(i);
      Dialog keep = takeDialog(s.dialogs, id);
      // The document closes next, so the save must have ended (and succeeded) first.
      auto r = engine::awaitJob(*s.engine, app.invoke("file.save", Json::object()));
      if (!r) {
        keep.error = r.error().display();
        s.dialogs.open(std::move(keep));
        return err(r.error().display());
      }
      saved = *r;
    } else {
      s.dialogs.close(id);
    }
    (void)closeDocumentById(app, docId);
    Json out{{"choice", c}};
    if (!saved.is_null()) out["saved"] = saved;
    if (quitting) out["quit"] = beginQuit(app);
    return Json{{"result", out}};
  }
  // A prompt comes from s.confirm. OK runs its command with its params, and a failure is shown in
  // the status bar while the prompt stays closed.
  if (dlg.kind == "prompt") {
    if (choice.is_string() && choice == "cancel") {
      s.dialogs.close(id);
      return Json{{"result", {{"choice", "cancel"}}}};
    }
    Dialog keep = takeDialog(s.dialogs, id);
    auto r = app.invoke(keep.command, keep.params);
    if (!r) app.setStatus(r.error().display(), true);
    return r ? Json{{"result", *r}} : err(r.error().display());
  }
  if (dlg.kind == "about") {
    s.dialogs.close(id);
    return Json{{"result", {{"closed", id}}}};
  }
  if (dlg.kind == "colorPicker") {
    // Missing fields read as 0.
    auto get = [&](const char* n) {
      for (const DialogField& f : dlg.fields)
        if (f.name == n) return float(f.value.get<double>() / 255.0);
      return 0.f;
    };
    const doc::RgbColor c{get("r"), get("g"), get("b")};
    const bool fg = dlg.params == "foreground";
    (fg ? s.engine->foreground : s.engine->background) = c;
    s.dialogs.close(id);
    return Json{{"result", {{fg ? "foreground" : "background", {c.r, c.g, c.b}}}}};
  }
  // newDocument and command dialogs run their command through the front door; a refusal
  // keeps the dialog open with the message.
  Dialog keep = takeDialog(s.dialogs, id);
  // newDocument dialogs map to file.new; command dialogs use their stored command.
  const std::string command = keep.kind == "newDocument" ? "file.new" : keep.command;
  auto r = app.invoke(command, dialogParams(keep));
  if (!r) {
    keep.error = r.error().display();
    s.dialogs.open(std::move(keep));
    return err(r.error().display());
  }
  return Json{{"result", *r}};
}

// --- drawing -----------------------------------------------------------------------------

void drawDialogStack(App& app) {
  AppState& s = app.state();
  DialogStack& st = s.dialogs;
  // Turns a pending s.confirm into a prompt dialog once, then clears it so it is not opened again.
  if (s.confirm.open) {
    Dialog d;
    d.kind = "prompt";
    d.title = s.confirm.title;
    d.text = s.confirm.text;
    d.choices = {"ok", "cancel"};
    d.defaultChoice = "ok";
    d.command = s.confirm.command;
    d.params = s.confirm.params.is_null() ? Json::object() : s.confirm.params;
    st.open(std::move(d));
    s.confirm = ConfirmDialog{};
  }
  Dialog* top = st.top();
  // The text after "###" is the toolkit's popup identity, so the title can change without losing
  // the popup.
  const std::string want = top ? top->title + "###" + top->id : std::string();
  // The shown popup no longer matches the top dialog, for example after automation closed or
  // covered it.
  if (!st.shownPopup.empty() && st.shownPopup != want) {
    // Closed or covered outside the toolkit (automation): close its popup once.
    if (ImGui::BeginPopupModal(st.shownPopup.c_str())) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    st.shownPopup.clear();
  }
  if (!top) return;
  // The popup is opened only once for each top dialog.
  if (st.shownPopup != want) {
    ImGui::OpenPopup(want.c_str());
    st.shownPopup = want;
  }
  ImGui::SetNextWindowSize(ImVec2(isFileChooser(*top) ? 680 : 400, 0));
  ImGui::SetNextWindowBgAlpha(1.f);  // opaque over the canvas
  // A false return means the popup is not visible this frame.
  if (!ImGui::BeginPopupModal(want.c_str(), nullptr, ImGuiWindowFlags_NoResize)) return;
  Dialog& d = *top;
  const std::string id = d.id;
  if (isFileChooser(d)) {
    drawFileChooser(app, d);
    // The file chooser may have closed itself while drawing.
    if (!st.find(id)) {
      ImGui::CloseCurrentPopup();
      st.shownPopup.clear();
    }
    ImGui::EndPopup();
    return;
  }
  if (!d.text.empty()) {
    ImGui::PushTextWrapPos(380);
    ImGui::TextUnformatted(d.text.c_str());
    ImGui::PopTextWrapPos();
  }
  for (DialogField& f : d.fields) {
    ImGui::PushID(f.name.c_str());
    const char* label = f.label.empty() ? f.name.c_str() : f.label.c_str();
    ImGui::SetNextItemWidth(200);
    if (!s.focusRequest.empty() && s.focusRequest == "dialog." + f.name) {
      // ui.focus: the next widget takes keyboard focus, so ui.type lands in it.
      ImGui::SetKeyboardFocusHere();
      s.focusRequest.clear();
    }
    if (f.type == "text" || f.type == "json") {
      char buf[512];
      const std::string cur = f.value.is_string() ? f.value.get<std::string>()
                              : f.value.is_null() ? std::string()
                                                  : f.value.dump();
      std::snprintf(buf, sizeof buf, "%s", cur.c_str());
      // A null value shows the "(default)" hint.
      if (ImGui::InputTextWithHint(label, f.value.is_null() ? "(default)" : "", buf, sizeof buf)) {
        if (f.type == "text") {
          f.value = std::string(buf);
        } else {
          // Parses without throwing, and text that fails to parse is stored as a string.
          Json parsed = Json::parse(buf, nullptr, false);
          f.value = parsed.is_discarded() ? Json(std::string(buf)) : parsed;
        }
      }
    } else if (f.type == "integer") {
      int v = f.value.is_number() ? int(f.value.get<double>()) : 0;
      // Integer and number edits go through setDialogField, so out-of-range values are rejected
      // and the old value stays.
      if (ImGui::InputInt(label, &v, 0)) (void)setDialogField(d, f.name, v);
    } else if (f.type == "number") {
      double v = f.value.is_number() ? f.value.get<double>() : 0.0;
      if (ImGui::InputDouble(label, &v, 0, 0, "%g")) (void)setDialogField(d, f.name, v);
    } else if (f.type == "bool") {
      bool v = f.value.is_boolean() && f.value.get<bool>();
      if (ImGui::Checkbox(label, &v)) f.value = v;
    } else if (f.type == "choice") {
      const std::string cur = f.value.is_string() ? f.value.get<std::string>() : std::string();
      auto shown = [&](std::size_t i) {
        // Shows optionLabels where they exist, and falls back to the option names.
        return i < f.optionLabels.size() ? f.optionLabels[i].c_str() : f.options[i].c_str();
      };
      std::string curLabel = cur;
      for (std::size_t i = 0; i < f.options.size(); ++i)
        if (f.options[i] == cur) curLabel = shown(i);
      if (ImGui::BeginCombo(label, curLabel.c_str())) {
        for (std::size_t i = 0; i < f.options.size(); ++i)
          if (ImGui::Selectable(shown(i), f.options[i] == cur)) f.value = f.options[i];
        ImGui::EndCombo();
      }
    }
    ImGui::PopID();
  }
  if (d.kind == "colorPicker") {
    // Relies on fields 0 to 2 being r, g and b in the order openDialog creates them.
    auto byte = [&](std::size_t i) { return float(d.fields[i].value.get<double>() / 255.0); };
    ImGui::ColorButton("##swatch", ImVec4(byte(0), byte(1), byte(2), 1.f), 0, ImVec2(60, 24));
  }
  if (!d.error.empty()) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", d.error.c_str());
  ImGui::Separator();
  std::optional<Json> pressed;
  bool cancel = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (!d.choices.empty() && d.kind == "unsavedChanges") {
    if (ImGui::Button("Save", ImVec2(110, 0))) pressed = Json("save");
    ImGui::SameLine();
    if (ImGui::Button("Don't Save", ImVec2(110, 0))) pressed = Json("dontSave");
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 0))) cancel = true;
  } else {
    // OK passes a null choice.
    if (ImGui::Button(d.kind == "about" ? "Close" : "OK", ImVec2(120, 0))) pressed = Json();
    if (d.kind != "about") {
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(120, 0))) cancel = true;
    }
  }
  if (pressed) {
    const Json reply = confirmDialog(app, d, *pressed);
    // Errors from confirming go to the status bar. Command and newDocument dialogs are also
    // reopened with the message.
    if (reply.contains("error")) app.setStatus(reply["error"].get<std::string>(), true);
  } else if (cancel) {
    cancelDialog(app, id);
  }
  // After a confirm or cancel removes the dialog, its popup is closed and shownPopup is cleared.
  if (!st.find(id)) {
    ImGui::CloseCurrentPopup();
    st.shownPopup.clear();
  }
  ImGui::EndPopup();
}

}  // namespace tintwerk::shell
