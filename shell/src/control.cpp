// Automation requests: the engine protocol plus the interface requests.

#include <imgui.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "automation.hpp"
#include "filter_ui.hpp"
#include "canvas.hpp"
#include "layers_panel.hpp"
#include "theme.hpp"
#include "tintwerk/base/file.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/layer_style.hpp"
#include "tintwerk/shell/file_dialog.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {


// Accepts either an array of names or an object of boolean flags. Names are lowercase and
// case-sensitive, and unknown names are ignored. For example, ["shift", "cmd"] with cmdIsCtrl true
// gives Shift|Ctrl. Any other JSON type yields no modifiers.
std::uint8_t modsFrom(const Json& m, bool cmdIsCtrl) {
  std::uint8_t out = 0;
  auto one = [&](const std::string& n) {
    if (n == "shift") out |= kModShift;
    else if (n == "alt") out |= kModAlt;
    else if (n == "ctrl") out |= kModCtrl;
    else if (n == "command" || n == "cmd") out |= cmdIsCtrl ? kModCtrl : kModSuper;
  };
  if (m.is_array()) {
    for (const Json& v : m)
      if (v.is_string()) one(v.get<std::string>());
  } else if (m.is_object()) {
    for (auto it = m.begin(); it != m.end(); ++it)
      if (it.value().is_boolean() && it.value().get<bool>()) one(it.key());
  }
  return out;
}

// Whether the modifiers hold the space bar (the spring-loaded Hand tool while dragging).
bool spaceIn(const Json& m) {
  if (m.is_array()) {
    for (const Json& v : m)
      if (v.is_string() && v.get<std::string>() == "space") return true;
  } else if (m.is_object()) {
    // In the object form only a boolean "space" counts. Any other value reads as not held.
    if (auto it = m.find("space"); it != m.end() && it->is_boolean()) return it->get<bool>();
  }
  return false;
}

// Recursive. Separators, submenus with their items, and leaf commands each get their own shape. A
// reason is written only for disabled items that have one. "color" is always written as null here.
Json menuJson(const std::vector<MenuItem>& items) {
  Json out = Json::array();
  for (const MenuItem& m : items) {
    if (m.separator) {
      out.push_back(Json{{"separator", true}});
    } else if (m.submenu) {
      out.push_back(Json{{"label", m.label}, {"items", menuJson(m.children)}});
    } else {
      Json item{{"label", m.label},
                {"command", m.id},
                {"shortcut", m.shortcut.empty() ? Json() : Json(m.shortcut)},
                {"enabled", m.enabled},
                {"checked", m.checked},
                {"color", Json()}};
      if (!m.enabled && !m.reason.empty()) item["reason"] = m.reason;
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

// Modifiers from the JSON and from the key text are combined with OR. Modifier prefixes are
// case-insensitive and accept "control" and "option" as aliases. For example, "ctrl+s" gives Ctrl
// with key "S".
std::optional<KeyCombo> parseKeyRequest(const std::string& key, const Json& modifiers,
                                        bool cmdIsCtrl) {
  // Accept "ctrl+s" as well as "Cmd+S"; single characters are upper-cased.
  std::string norm;
  std::size_t start = 0;
  std::uint8_t mods = modsFrom(modifiers, cmdIsCtrl);
  std::string rest = key;
  while (true) {
    const std::size_t plus = rest.find('+', start);
    if (plus == std::string::npos || plus + 1 == rest.size()) break;
    std::string m = rest.substr(0, plus);
    for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (m == "cmd" || m == "command") mods |= cmdIsCtrl ? kModCtrl : kModSuper;
    else if (m == "ctrl" || m == "control") mods |= kModCtrl;
    else if (m == "alt" || m == "option") mods |= kModAlt;
    else if (m == "shift") mods |= kModShift;
    else return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  // Named keys are matched without regard to case.
  static const char* named[] = {"Tab",  "Delete", "Backspace", "Space", "Enter", "Escape",
                                "Left", "Right",  "Up",        "Down",  "Home",  "End"};
  for (const char* n : named) {
    std::string a = rest, b = n;
    for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) rest = n;
  }
  // Only the leading letter of an F-key is normalised, so "f5" becomes "F5". Whether the number is
  // in range is decided by parseShortcut.
  if (rest.size() >= 2 && (rest[0] == 'f' || rest[0] == 'F') && std::isdigit(static_cast<unsigned char>(rest[1])))
    rest[0] = 'F';
  auto k = parseShortcut(rest);
  if (!k) return std::nullopt;
  k->mods |= mods;
  return k;
}

// Turns a pointer, key or text request into SyntheticStep entries appended to s_.synthetic.
// nullopt means the reply is sent later: only the last step carries the client and request id.
// Every step is stamped with the active document's session id and the focus serial at queue time.
// For example, ui.click with count 2 queues five steps: move, down, up, down, up.
std::optional<Json> App::queueInput(const Json& req, std::uint64_t client) {
  const std::string name = req["request"].get<std::string>();
  const auto* od = s_.engine->active();
  const std::uint64_t docNow = od ? od->sessionId : 0;
  const bool cmd = s_.platform.cmdIsCtrl;
  std::vector<SyntheticStep> steps;
  auto pointer = [&](double x, double y, int button, bool down, std::uint8_t mods, bool space) {
    SyntheticStep st;
    st.kind = SyntheticStep::Kind::Pointer;
    st.x = x;
    st.y = y;
    // A button index outside 0–2 leaves every button up, which is how plain moves are queued.
    if (button >= 0 && button < 3) st.buttons[button] = down;
    st.mods = mods;
    st.space = space;
    steps.push_back(st);
  };
  // "right" or "secondary" map to 1 and "middle" to 2. Anything else, including a missing value,
  // is the left button.
  auto buttonIndex = [](const Json& b) {
    const std::string s = b.is_string() ? b.get<std::string>() : "left";
    if (s == "right" || s == "secondary") return 1;
    if (s == "middle") return 2;
    return 0;
  };
  auto xy = [](const Json& r) {
    return r.contains("x") && r["x"].is_number() && r.contains("y") && r["y"].is_number();
  };
  if (name == "ui.click" || name == "ui.move") {
    if (!xy(req)) return err("missing `x` and `y`");
    const double x = req["x"].get<double>(), y = req["y"].get<double>();
    const std::uint8_t mods = modsFrom(req.value("modifiers", Json()), cmd);
    const bool space = spaceIn(req.value("modifiers", Json()));
    pointer(x, y, 0, false, mods, space);
    if (name == "ui.click") {
      const int b = buttonIndex(req.value("button", Json()));
      // The click count is clamped to 1–3.
      const int count = std::clamp(req.value("count", 1), 1, 3);
      for (int i = 0; i < count; ++i) {
        pointer(x, y, b, true, mods, space);
        pointer(x, y, b, false, mods, space);
      }
    }
  } else if (name == "ui.pointer") {
    if (!req.contains("events")) return err("missing `events`");
    if (!req["events"].is_array()) return err("events must be an array");
    for (const Json& e : req["events"]) {
      if (!e.is_object() || !xy(e)) return err("each event needs `x` and `y`");
      // An explicit "state" wins. Without it, a true "down" means press and anything else means
      // move. Only press, down and drag hold the button.
      const std::string state = e.value("state", std::string(e.value("down", false) ? "press" : "move"));
      const bool down = state == "press" || state == "down" || state == "drag";
      SyntheticStep st;
      st.x = e["x"].get<double>();
      st.y = e["y"].get<double>();
      st.buttons[buttonIndex(e.value("button", Json()))] = down;
      st.mods = modsFrom(e.value("modifiers", Json()), cmd);
      st.space = spaceIn(e.value("modifiers", Json()));
      st.wheel = e.value("wheel", 0.0);
      steps.push_back(st);
    }
    // An empty array fails with the same message as a non-array.
    if (steps.empty()) return err("events must be an array");
  } else if (name == "ui.key") {
    if (!req.contains("key") || !req["key"].is_string()) return err("missing `key`");
    auto k = parseKeyRequest(req["key"].get<std::string>(), req.value("modifiers", Json()), cmd);
    if (!k) return err("unknown key `" + req["key"].get<std::string>() + "`");
    SyntheticStep st;
    st.kind = SyntheticStep::Kind::Key;
    st.key = *k;
    steps.push_back(st);
  } else if (name == "ui.type") {
    if (!req.contains("text") || !req["text"].is_string()) return err("missing `text`");
    SyntheticStep st;
    st.kind = SyntheticStep::Kind::Text;
    st.text = req["text"].get<std::string>();
    steps.push_back(st);
  }
  // Only the caller's five input request names reach this point, and each branch queues at least
  // one step or returns an error first.
  steps.back().replyClient = client;
  steps.back().replyId = req.contains("id") ? req["id"] : Json();
  for (SyntheticStep& st : steps) {
    st.docAtQueue = docNow;
    st.focusAtQueue = s_.focusSerial;
    s_.synthetic.push_back(std::move(st));
  }
  return std::nullopt;
}

// Keys are applied in request order and processing stops at the first error. Keys applied before
// the error stay applied. Keys not handled here go to uiSetStored, which either records them in
// `applied` or reports an error. The reply echoes each applied value.
std::optional<Json> App::uiSet(const Json& req) {
  Json applied = Json::object();
  for (auto it = req.begin(); it != req.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    if (k == "request" || k == "id") continue;
    CanvasView* view = activeView();
    auto* od = s_.engine->active();
    if (k == "zoom") {
      if (!v.is_number()) return err("zoom must be a number");
      if (!view || !od) return err("no document open");
      zoomAbout(*view, s_.canvasArea, s_.pixelsPerPoint, s_.flip, s_.canvasArea.center(),
                v.get<double>(), false, od->doc().size.width, od->doc().size.height);
      // Clearing the pending fit and fill stops a queued fit from overriding an explicit zoom or
      // center.
      view->fitPending = view->fillPending = false;
      applied[k] = view->zoom;
    } else if (k == "center") {
      if (!v.is_array()) return err("center must be [x, y]");
      if (v.size() < 2) return err("center must be [x, y]");
      if (!v[0].is_number() || !v[1].is_number()) return err("center must be [x, y] of two numbers");
      if (v.size() != 2) return err("center must be exactly [x, y]");
      const double x = v[0].get<double>(), y = v[1].get<double>();
      // The view stores floats, so values outside float range are refused before the conversion.
      const double lim = std::numeric_limits<float>::max();
      if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > lim || std::fabs(y) > lim)
        return err("center must be finite numbers within f32 range");
      if (!view) return err("no document open");
      view->centerX = float(x);
      view->centerY = float(y);
      view->fitPending = view->fillPending = false;
      applied[k] = v;
    } else if (k == "rotation") {
      if (!v.is_number() || !std::isfinite(v.get<double>())) return err("rotation must be a number");
      if (!view) return err("no document open");
      // fmod keeps the sign: -450 becomes -90 and 720 becomes 0.
      view->rotation = float(std::fmod(v.get<double>(), 360.0));
      applied[k] = view->rotation;
    } else if (k == "fit") {
      if (!v.is_boolean()) return err("fit must be true or false");
      if (!view) return err("no document open");
      // false only echoes. It does not cancel a fit that is already pending.
      if (v.get<bool>()) view->fitPending = true;
      applied[k] = v;
    } else if (k == "theme") {
      if (!v.is_string() || !knownTheme(v.get<std::string>())) return err("theme must be a theme name");
      s_.theme = v.get<std::string>();
      (void)s_.engine->preferences().set("interface.theme", s_.theme);
      applyTheme();
      applied[k] = v;
    } else if (k == "tool") {
      if (!v.is_string()) return err("tool must be a tool name");
      auto t = toolFromName(v.get<std::string>());
      if (!t) return err("unknown tool `" + v.get<std::string>() + "`");
      s_.tools.select(*t);
      applied[k] = toolInfo(*t).name;
    } else if (k == "panels") {
      if (!v.is_object()) return err("invalid panel layout; reset the workspace first");
      for (auto p = v.begin(); p != v.end(); ++p) {
        if (!p.value().is_boolean()) return err("invalid panel layout; reset the workspace first");
        const bool on = p.value().get<bool>();
        // Unknown panel names are ignored, yet still echoed as part of `applied`.
        if (p.key() == "layers") s_.showLayers = on;
        else if (p.key() == "history") s_.showHistory = on;
        else if (p.key() == "color") s_.showColor = on;
        else if (p.key() == "properties") s_.showProperties = on;
      }
      applied[k] = v;
    } else if (auto bad = uiSetStored(*this, k, v, applied)) {
      return err(*bad);
    }
  }
  return Json{{"result", applied}};
}

std::optional<Json> App::handleRequest(const Json& req, std::uint64_t client) {
  if (!req.contains("request") || !req["request"].is_string()) return err("missing `request`");
  const std::string name = req["request"].get<std::string>();
  // automationRequest sees every request first and may claim any name. Only unclaimed requests
  // continue below. A nullopt return from any branch means the reply comes later.
  if (std::optional<Json> reply; automationRequest(*this, req, client, reply)) return reply;
  if (name == "ui.key" || name == "ui.click" || name == "ui.move" || name == "ui.pointer" ||
      name == "ui.type")
    return queueInput(req, client);
  if (name == "ui.screenshot") {
    // At most four screenshots can be pending. Each is answered once it is taken.
    if (s_.screenshots.size() >= 4) return err("too many screenshots pending (at most 4)");
    s_.screenshots.push_back({client, req.contains("id") ? req["id"] : Json()});
    return std::nullopt;
  }
  if (name == "ui.filterDialog") return filterDialogRequest(*this, req);
  if (name == "ui.menu.list") return Json{{"result", {{"menus", menuJson(menus())}}}};
  if (name == "ui.menu.invoke") {
    if (!req.contains("command") || !req["command"].is_string()) return err("missing `command`");
    const std::string id = req["command"].get<std::string>();
    // Menus are rebuilt for each request, so enabled states are current. For a disabled item, the
    // error given is the first that applies: the unavailable reason, then an open modal, then the
    // engine's availability error, then a generic message.
    const auto m = menus();
    const MenuItem* item = findMenuItem(m, id);
    if (!item) return err("no menu item `" + id + "`");
    if (!item->enabled) {
      if (auto why = unavailableReason(id)) return err(*why);
      if (s_.dialogs.modalOpen()) return err("command is unavailable while a modal dialog is open");
      if (engine::Catalogue::instance().find(id)) {
        auto a = s_.engine->available(id);
        // When the engine itself reports the command as available, the generic message is used.
        return err(a ? std::string("command is unavailable") : a.error());
      }
      return err(s_.engine->active() ? "command is unavailable" : "no document");
    }
    auto r = invoke(id, Json::object(), true);
    reportResult(id, r);
    return replyFor(r);
  }
  if (name == "ui.set") return uiSet(req);
  if (name == "ui.inspect") return Json{{"result", inspect()}};
  if (name == "ui.resize") {
    if (!req.contains("width") || !req.contains("height") || !req["width"].is_number_integer() ||
        !req["height"].is_number_integer())
      return err("need `width` and `height`");
    if (!s_.platform.resizeWindow) return err("the window can't be resized here");
    s_.platform.resizeWindow(req["width"].get<int>(), req["height"].get<int>());
    return Json{{"result", true}};
  }
  if (name == "app.quit") {
    s_.quit = true;
    if (s_.platform.requestQuit) s_.platform.requestQuit();
    return Json{{"result", true}};
  }
  if (name == "app.open") {
    if (!req.contains("path") || !req["path"].is_string()) return err("missing `path`");
    if (!s_.platform.readAuthority) return err("automation read authority is not configured");
    // Only the path returned by insideReadAuthority is used from here on, not the raw request
    // text.
    const auto inside = insideReadAuthority(*s_.platform.readAuthority, req["path"].get<std::string>());
    if (!inside) return err("the path is outside the automation read authority");
    const std::string& path = *inside;
    // Opened as a job, like File > Open: the interface keeps running (with the job's progress)
    // and the request is answered when the document has joined the session.
    if (s_.engine->fileIo.decode) {
      if (auto st = files::checkRegularFile(path); !st) return err(st.error());
      auto job = invoke("file.open", Json{{"path", path}});
      if (!job) return err(job.error().display());
      // A job reply with an unsigned id defers the answer until the document opens. Any other
      // reply is answered at once.
      if (job->contains("id") && (*job)["id"].is_number_unsigned()) {
        s_.opens.push_back({client, req.contains("id") ? req["id"] : Json(), (*job)["id"].get<std::uint64_t>()});
        return std::nullopt;
      }
      return Json{{"result", *job}};
    }
    // Without an engine decoder, the platform importer opens the file synchronously and the reply
    // is immediate.
    if (!s_.platform.openFile) return err("no importer configured");
    auto opened = s_.platform.openFile(path);
    if (!opened) return err(opened.error());
    const std::string docName = opened->document.name;
    s_.engine->addDocument(std::move(opened->document));
    s_.engine->applyHistorySettings();
    syncViews();
    reportOpened(docName, opened->warnings);
    return Json{{"result", {{"name", docName}, {"message", "Opened " + docName}, {"warnings", opened->warnings}}}};
  }
  if (name == "engine.execute") {
    if (!req.contains("command") || !req["command"].is_string()) return err("missing `command`");
    if (s_.dialogs.modalOpen()) return err("command is unavailable while a modal dialog is open");
    const Json params = req.contains("params") ? req["params"] : Json::object();
    return replyFor(invoke(req["command"].get<std::string>(), params));
  }
  // Anything left over goes to the engine dispatcher. Its "id" is removed from the reply.
  Json out = dispatcher_->handle(req);
  out.erase("id");
  return out;
}

// Builds a JSON snapshot of the window, active tool, theme, notices, panels, documents and their
// views, selection and timings for automation clients.
Json App::inspect() const {
  const ImGuiIO& io = ImGui::GetIO();
  Json j;
  j["window"] = {{"width", s_.windowW}, {"height", s_.windowH}, {"pixelsPerPoint", s_.pixelsPerPoint}};
  j["title"] = s_.title;
  j["tool"] = toolInfo(s_.tools.active()).name;
  j["toolCommand"] = toolInfo(s_.tools.active()).command;
  j["toolOptions"] = toolOptionValues(s_.engine->preferences(), s_.tools.active());
  // Why the active tool does nothing yet (its options bar says the same), or null.
  const auto toolWhy = unavailableReason(toolInfo(s_.tools.active()).command);
  j["toolUnavailable"] = toolWhy ? Json(*toolWhy) : Json();
  j["temporaryTool"] = s_.temporaryTool ? Json(toolInfo(*s_.temporaryTool).name) : Json();
  j["theme"] = s_.theme;
  j["status"] = s_.status;
  j["statusError"] = s_.statusError;
  Json notices = Json::array();
  for (const Notice& n : s_.notices.items())
    notices.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}, {"error", n.kind == 1},
                       {"dismissal", n.dismissalKey ? Json(*n.dismissalKey) : Json()},
                       {"shown_at", n.shownAt}});
  j["notices"] = notices;
  Json panels = Json::array();
  // The panel list is empty while all panels are hidden, whatever the individual flags are.
  if (!s_.panelsHidden) {
    if (s_.showColor) panels.push_back("color");
    if (s_.showProperties) panels.push_back("properties");
    if (s_.showHistory) panels.push_back("history");
    if (s_.showLayers) panels.push_back("layers");
  }
  j["panels"] = panels;
  j["dockTabs"] = Json::array({0, 1, 4, 5});
  j["flip_horizontal"] = s_.flip;
  j["extras"] = s_.extras;
  j["rulers"] = s_.rulers;
  j["show"] = Json{{"guides", s_.showGuides}};
  j["lock_guides"] = s_.lockGuides;
  if (s_.guideDrag.active)
    j["guide_drag"] = Json{{"orientation", s_.guideDrag.vertical ? "vertical" : "horizontal"},
                           {"index", s_.guideDrag.index},
                           {"position", s_.guideDrag.position}};
  Json docs = Json::array();
  const auto& list = s_.engine->documents();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& od = *list[i];
    Json d{{"name", od.doc().name},
           {"width", od.doc().size.width},
           {"height", od.doc().size.height},
           {"modified", od.modified()},
           {"revision", od.revision}};
    // Views are indexed in parallel with documents. A document without a matching view gets no
    // "view" key, and its tab label uses zoom 1.0.
    if (i < s_.views.size()) {
      const CanvasView& v = s_.views[i];
      d["view"] = {{"zoom", v.zoom}, {"center", {v.centerX, v.centerY}}, {"rotation", v.rotation}};
    }
    docs.push_back(d);
  }
  j["documents"] = docs;
  Json tabs = Json::array();
  for (std::size_t i = 0; i < list.size(); ++i)
    tabs.push_back(documentTabLabel(*list[i], i < s_.views.size() ? s_.views[i].zoom : 1.0));
  j["tabLabels"] = tabs;
  j["activeDocument"] = s_.engine->activeIndex() ? Json(*s_.engine->activeIndex()) : Json();
  if (const auto* od = s_.engine->active()) {
    Json sel = Json::array();
    for (auto id : od->selection.selected) sel.push_back(id);
    j["layers"] = {{"active", od->selection.active ? Json(*od->selection.active) : Json()},
                   {"selected", sel}};
  }
  j["adjustments"] = adjustmentsInspect(*this);
  j["layerStyle"] = layerStyleInspect(*this);
  j["filters"] = filterInspect(*this);
  j["layersPanel"] = layersPanelInspect(*this);
  j["fps"] = s_.fps;
  j["timings"] = {{"uiMs", s_.uiMs},
                  {"uiMaxMs", s_.uiMaxMs},
                  {"frameMs", s_.lastFrameMs},
                  {"compositeMs", s_.canvas.compositeMs},
                  {"uploadMs", s_.canvas.uploadMs},
                  {"gpuUploads", s_.canvas.uploadsLastFrame},
                  {"gpuUploadsTotal", s_.canvas.uploadsTotal},
                  {"tilesPending", s_.canvas.tilesPending},
                  {"firstFrameMs", s_.firstFrameMs},
                  {"lastCommand", s_.lastCommand},
                  {"commandMs", s_.commandMs},
                  {"renderPath", s_.options.cpuPath ? "cpu" : "gpu"},
                  {"slowFrames", s_.frames.slowCount()}};
  {
    Json frames = Json::array();
    for (std::size_t i = 0; i < s_.frameTimes.size(); ++i)
      frames.push_back({{"ms", s_.frameTimes[i]}, {"uploads", s_.frameUploads[i]}});
    j["timings"]["recentFrames"] = frames;
  }
  // Focus reads "text" whenever ImGui wants text input, otherwise "canvas".
  j["focus"] = io.WantTextInput ? "text" : "canvas";
  j["jobs"] = {{"running", s_.engine->jobs().size()}};
  inspectMore(*this, j);
  return j;
}

}  // namespace tintwerk::shell
