/*
 * Runs the editor shell around one engine and owns every piece of state it shares through `s_`.
 * `invoke` is the single path for commands: it tries the shell's own handlers in a fixed order and
 * passes anything left to the engine, then re-syncs the canvas views with the open documents. Key
 * presses, whether from the platform or queued by automation in `deliverSynthetic`, go through
 * `handleKey`, which turns them into tool switches or shortcut commands. `frameLogic` runs once
 * per frame: it answers automation requests, finished jobs, the preferences writer and notice
 * expiry. `afterPaint` then answers screenshot requests from the painted frame.
 */
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/layer_style.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

#include "canvas.hpp"
#include "color_dialogs.hpp"
#include "export_dialog.hpp"
#include "filter_ui.hpp"
#include "selection_tools.hpp"
#include "theme.hpp"
#include "layers_panel.hpp"
#include "tool_ui.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/shell/adjustments.hpp"
#include "tintwerk/shell/file_dialog.hpp"
#include "tintwerk/shell/icons.hpp"
#include "tintwerk/shell/shortcut_sets.hpp"
#include "tintwerk/shell/tool_options.hpp"

namespace tintwerk::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Wraps a message as a failed command result, so shell handlers fail the same way engine commands
// do.
engine::CommandResult fail(std::string msg) {
  return unexpected(engine::CommandError::failed(std::move(msg)));
}

// `substr` clamps to the string's length, so a string shorter than the prefix compares unequal
// rather than throwing.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// The dispatcher is built over the engine, so the engine must exist first. `s_.dispatcher` is only
// a non-owning view of `dispatcher_`. Shortcuts are registered from three tables: shell commands,
// the engine catalogue and temporary tools. All are mapped with the platform's Cmd-as-Ctrl
// setting, and the editor starts with the Move tool.
App::App(PlatformServices services, AppOptions options) {
  s_.engine = std::make_unique<engine::Engine>();
  s_.platform = std::move(services);
  s_.options = options;
  dispatcher_ = std::make_unique<engine::RequestDispatcher>(*s_.engine);
  s_.dispatcher = dispatcher_.get();
  const bool cmd = s_.platform.cmdIsCtrl;
  for (const ShellCommand& c : shellCommands()) s_.shortcuts.add(c.shortcut, c.id, cmd);
  for (const engine::CommandSpec& c : engine::Catalogue::instance().all())
    s_.shortcuts.add(c.shortcut, c.id, cmd);
  for (const TemporaryTool& t : temporaryTools()) s_.shortcuts.add(t.shortcut, t.id, cmd);
  s_.tools.select(Tool::Move);
}

// Canvas tiles are cleared explicitly before the remaining members are destroyed.
App::~App() {
  s_.tiles.clear();
}

void App::loadPreferences(const std::string& text) {
  auto& prefs = s_.engine->preferences();
  // The load report says whether the whole file was reset or only some paths. Each case gets its
  // own non-sticky notice of kind 1.
  const prefs::LoadReport report = prefs.load(text);
  if (report.wasReset()) {
    pushNotice("Preferences were reset", report.resetMessage().text(), 1);
  } else if (!report.resetPaths.empty()) {
    pushNotice("Some preferences were reset", report.partialResetBody().text(), 1);
  }
  // The writer records the loaded text as already written only when the file was kept. After a
  // full reset it is not marked, so the replacement is not taken as already saved.
  if (!report.wasReset()) s_.prefsWriter.markWritten(prefs.revision(), text);
  // The theme is taken only when stored as a string. History settings, theme, remembered tools and
  // shortcut sets are applied after the load so they see the loaded values.
  if (auto t = prefs.get("interface.theme"); t && t->is_string()) s_.theme = t->get<std::string>();
  s_.engine->applyHistorySettings();
  applyTheme();
  restoreTools(*this);
  applyShortcutSets(*this);
}

void App::applyTheme() { applyThemeStyle(s_.theme); }

std::uint64_t App::pushNotice(std::string title, std::string body, unsigned char kind, bool sticky) {
  // The notice queue does not take a sticky flag, so the new notice is found again by its id and
  // flagged afterwards.
  const std::uint64_t id = s_.notices.push(std::move(title), std::move(body), kind, std::nullopt, now_);
  for (Notice& n : s_.notices.items())
    if (n.id == id) n.sticky = sticky;
  return id;
}

void App::setStatus(std::string text, bool error) {
  s_.status = std::move(text);
  s_.statusError = error;
  // The serial changes on every call, even with the same text. `invoke` compares it to tell
  // whether a command left its own message.
  ++s_.statusSerial;
}

void App::syncViews() {
  // Views follow the documents by session id. The list is rebuilt only when the documents
  // changed, so a view found before a command that kept its document stays where it was.
  auto& docs = s_.engine->documents();
  // `same` requires documents, ids and views to line up one-to-one by session id. Any mismatch,
  // including a views list shorter than the ids, forces a rebuild.
  bool same = docs.size() == s_.viewIds.size() && s_.views.size() == s_.viewIds.size();
  for (std::size_t i = 0; same && i < docs.size(); ++i) same = docs[i]->sessionId == s_.viewIds[i];
  if (same) return;
  std::vector<std::uint64_t> ids;
  std::vector<CanvasView> views;
  for (const auto& od : docs) {
    ids.push_back(od->sessionId);
    auto it = std::find(s_.viewIds.begin(), s_.viewIds.end(), od->sessionId);
    // The index check guards against `viewIds` being longer than `views`; such an id gets a fresh
    // view. For example, with documents [5, 7] and old ids [5, 7, 9], views 5 and 7 are kept and 9
    // is dropped.
    if (it != s_.viewIds.end() && std::size_t(it - s_.viewIds.begin()) < s_.views.size()) {
      views.push_back(s_.views[std::size_t(it - s_.viewIds.begin())]);
    } else {
      // A document without a view gets one sized to the image and centred on it; a 1000×600 image
      // is centred at (500, 300).
      CanvasView v;
      v.width = od->doc().size.width;
      v.height = od->doc().size.height;
      v.centerX = float(v.width) / 2.f;
      v.centerY = float(v.height) / 2.f;
      views.push_back(v);
    }
  }
  // Tiles are keyed by document session id; entries for documents no longer open are erased here.
  for (auto it = s_.tiles.begin(); it != s_.tiles.end();) {
    if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) it = s_.tiles.erase(it);
    else ++it;
  }
  s_.viewIds = std::move(ids);
  s_.views = std::move(views);
}

CanvasView* App::activeView() {
  auto idx = s_.engine->activeIndex();
  // Views are stored in document order, so the engine's active index selects the view. The pointer
  // is invalidated by the next `syncViews` rebuild.
  if (!idx || *idx >= s_.views.size()) return nullptr;
  return &s_.views[*idx];
}

// --- commands ----------------------------------------------------------------------------

namespace {

// Engine commands are exactly those the catalogue can find by id.
bool engineHas(std::string_view id) { return engine::Catalogue::instance().find(id) != nullptr; }

// Ids the shell answers itself besides its command table, the tool table and the temporary
// tools: panel targets, the Properties panel, view steps of the options bar and the dynamic
// menu families.
bool shellHandled(std::string_view id) {
  // These exact ids are answered inside `invoke` or by other shell handlers without a shell-table
  // entry.
  for (const char* exact : {"ui.maskTarget", "ui.vectorMaskTarget", "ui.pixelTarget", "ui.properties",
                            "tool.reset", "tool.resetAll", "view.fillScreen", "view.twoHundredPercent",
                            "view.flipHorizontal"})
    if (id == exact) return true;
  // Prefix families whose suffix carries a document index, a theme name or a temporary tool id.
  for (const char* family : {"window.document.", "window.theme.", "tools.temporary."})
    if (startsWith(id, family)) return true;
  return false;
}

// Engine commands a menu click cannot run yet: they need a choice the interface does not
// offer (Open As needs a chooser with the readers to pick from).
bool menuPending(std::string_view id) { return id == "file.openAs"; }

}  // namespace

std::string App::commandLabel(std::string_view id) const {
  // Lookup order decides the label when an id appears in several tables: engine catalogue, shell
  // table, tools, temporary tools, then a label derived from the id itself.
  if (const engine::CommandSpec* spec = engine::Catalogue::instance().find(id)) return spec->label;
  if (const ShellCommand* sc = findShellCommand(id)) return sc->label;
  if (auto t = toolFromCommand(id)) return toolInfo(*t).label;
  for (const TemporaryTool& t : temporaryTools())
    if (id == t.id) return t.label;
  if (id == "ui.properties") return "Properties";
  return labelFromId(id);
}

std::optional<std::string> App::unavailableReason(std::string_view id, std::string_view label) const {
  // A caller's label takes precedence over the looked-up one in the "not available yet" text.
  auto why = [&] { return notAvailableYet(label.empty() ? commandLabel(id) : std::string(label)); };
  if (shellCommandPending(id) || menuPending(id)) return why();
  // Tool commands are judged by whether the tool works with the engine commands present, not by
  // the command tables.
  if (auto t = toolFromCommand(id)) {
    if (!toolWorks(*t, engineHas)) return why();
    return std::nullopt;
  }
  // A nullopt result means the id is known and implemented; it says nothing about whether it can
  // run right now.
  if (engineHas(id) || findShellCommand(id) || shellHandled(id)) return std::nullopt;
  return why();
}

// An empty result means the command is enabled. Otherwise the reasons are tried from most to least
// specific: unbuilt feature, modal dialog, engine's own refusal, no document, then two
// command-specific cases and a generic message.
std::string App::disabledReason(std::string_view id) const {
  if (auto why = unavailableReason(id)) return *why;
  if (enabled(id)) return {};
  if (modalOpen()) return "command is unavailable while a modal dialog is open";
  if (engineHas(id)) {
    auto a = s_.engine->available(id);
    if (!a) return a.error();
  }
  if (!s_.engine->active()) return "no document open";
  if (id == "select.transformSelection") return "no selection";
  if (id == "tools.decreaseBrushHardness" || id == "tools.increaseBrushHardness")
    return "the active tool does not paint";
  return commandLabel(id) + " is not available right now";
}

bool App::modalOpen() const {
  // Any of four dialog kinds counts as modal: generic dialogs, the confirmation, an adjustment
  // dialog and the export dialog.
  return s_.dialogs.modalOpen() || s_.confirm.open || adjustmentDialogOpen(*this) || exportDialogOpen();
}

bool App::enabled(std::string_view id) const {
  if (unavailableReason(id)) return false;
  EnableContext c;
  c.modalOpen = modalOpen();
  c.hasDocument = s_.engine->active() != nullptr;
  // Relies on the `Tool` order: every tool declared before `QuickSelection` counts as a painting
  // tool.
  c.paintingTool = s_.tools.active() < Tool::QuickSelection;
  const engine::Engine* e = s_.engine.get();
  c.isEngineCommand = [](std::string_view i) { return engine::Catalogue::instance().find(i) != nullptr; };
  // The engine's refusal text is passed through so `isEnabled` can use it; the engine pointer is
  // captured by value, not the whole app.
  c.engineReason = [e](std::string_view i) -> std::optional<std::string> {
    auto a = e->available(i);
    if (a) return std::nullopt;
    return a.error();
  };
  // Whether the active layer is text is derived from the document's active layer id, when there is
  // one.
  if (const auto* od = s_.engine->active(); od && od->selection.active) {
    const auto* l = doc::findLayer(od->doc(), *od->selection.active);
    c.activeTextLayer = l && l->kind() == doc::ContentKind::Text;
  }
  c.hasSelection = s_.engine->active() && s_.engine->active()->doc().selection.has_value();
  return isEnabled(id, c);
}

bool App::checked(std::string_view id) const {
  if (id == "view.extras") return s_.extras;
  if (id == "view.proofColors" || id == "view.gamutWarning") {
    const auto* od = s_.engine->active();
    return od && (id == "view.proofColors" ? od->proofColors : od->gamutWarning);
  }
  if (id == "view.rulers") return s_.rulers;
  if (id == "view.show.guides") return s_.showGuides;
  if (id == "view.lockGuides") return s_.lockGuides;
  if (id == "view.flipHorizontal") return s_.flip;
  if (id == "window.toggle.layers") return s_.showLayers && !s_.panelsHidden;
  if (id == "window.toggle.history") return s_.showHistory && !s_.panelsHidden;
  if (id == "window.toggle.color") return s_.showColor && !s_.panelsHidden;
  if (id == "window.toggle.properties") return s_.showProperties && !s_.panelsHidden;
  if (id == "window.toggle.toolbar" || id == "window.toggle.options") return true;
  // Thirteen is the length of "window.theme.", so the rest is the theme name being compared.
  if (startsWith(id, "window.theme.")) return id.substr(13) == s_.theme;
  // Checks the active tool's menu command; `t` is always set before the comparison.
  if (const ToolInfo* t = nullptr; (t = &toolInfo(s_.tools.active())) && id == t->command) return true;
  return false;
}

std::vector<MenuItem> App::menus() const {
  MenuContext c;
  for (const ShellCommand& sc : shellCommands()) {
    MenuSource m{sc.id, sc.label, sc.shortcut, {}};
    for (const char* p : sc.menu) m.menu.push_back(p);
    c.shell.push_back(std::move(m));
  }
  for (const engine::CommandSpec& spec : engine::Catalogue::instance().all())
    c.engine.push_back({spec.id, spec.label, spec.shortcut, spec.menu});
  for (const auto& od : s_.engine->documents()) c.documentNames.push_back(od->doc().name);
  c.activeDocument = s_.engine->activeIndex();
  // Each label is rebuilt from the active shortcut set. A command with no binding gets the label
  // of an empty shortcut.
  for (auto* list : {&c.shell, &c.engine})  // the active shortcut set, not the table defaults
    for (MenuSource& m : *list)
      m.shortcut = shortcutLabel(s_.shortcuts.shortcutFor(m.id).value_or(""), s_.platform.cmdIsCtrl);
  c.enabled = [this](std::string_view id) { return enabled(id); };
  c.checked = [this](std::string_view id) { return checked(id); };
  c.reason = [this](std::string_view id) { return disabledReason(id); };
  // Lets other shell state add to the menu context before the menus are built from it.
  fillMenuState(*this, c);
  return buildMenus(c);
}

engine::CommandResult App::invoke(const std::string& id, const Json& params, bool fromMenu) {
  const auto t0 = Clock::now();
  // The status serial is captured so the end of `invoke` can tell whether this command set a
  // message.
  const std::uint64_t statusBefore = s_.statusSerial;
  s_.lastCommand = id;
  engine::CommandResult r = [&]() -> engine::CommandResult {
    // Features not built yet answer so, whoever asks (their menu items are disabled).
    if (shellCommandPending(id) || (fromMenu && menuPending(id)))
      return fail(notAvailableYet(commandLabel(id)));
    // Confirmation for the Layers panel's trash button.
    if (id == "layer.delete" && params.is_object() && params.contains("__trash")) {
      const auto* od = s_.engine->active();
      if (!od) return unexpected(engine::CommandError::noDocument());
      std::vector<std::string> names;
      for (auto lid : od->selection.selected)
        if (const auto* l = doc::findLayer(od->doc(), lid)) names.push_back(l->name);
      Dialog d;
      d.kind = "prompt";
      d.title = "Delete Layer";
      d.choices = {"ok", "cancel"};
      d.defaultChoice = "ok";
      if (names.size() <= 1) {
        // With one name, or none if no selected layer was found, the prompt names a single layer,
        // possibly with empty quotes.
        d.text = "Delete layer \u2018" + (names.empty() ? std::string() : names[0]) + "\u2019?";
      } else {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        d.text = strprintf("Delete %zu layers? %s", names.size(), joined.c_str());
      }
      d.command = "layer.delete";
      d.params = params;
      d.params.erase("__trash");
      s_.dialogs.open(std::move(d));
      return Json{{"confirming", true}};
    }
    // The first handler that returns a value wins, so an id claimed by an earlier handler never
    // reaches a later one or the engine.
    if (auto handled = toolCommand(*this, id, params)) return *handled;
    if (auto adjusted = adjustmentCommand(*this, id, params, fromMenu)) return *adjusted;
    if (auto styled = layerStyleCommand(*this, id, params, fromMenu)) return *styled;
    if (auto filtered = filterCommand(*this, id, params, fromMenu)) return *filtered;
    if (auto chosen = fileChooserCommand(*this, id, params, fromMenu)) return *chosen;
    if (auto exported = exportCommand(*this, id, params, fromMenu)) return *exported;
    if (auto colored = colorCommand(*this, id, params, fromMenu)) return *colored;
    if (startsWith(id, "window.theme.")) {
      std::string name = id.substr(13);
      // "toggle" swaps between the dark and light defaults and "system" maps to "pro". The name is
      // stored in the preferences, and a failed preference write is ignored.
      if (name == "toggle") name = darkTheme(s_.theme) ? "proLight" : "pro";
      if (name == "system") name = "pro";
      if (!knownTheme(name)) return fail("unknown theme");
      s_.theme = name;
      (void)s_.engine->preferences().set("interface.theme", name);
      applyTheme();
      return Json{{"theme", name}};
    }
    if (startsWith(id, "window.document.")) {
      // The index follows the 16-character "window.document." prefix. `atoi` turns text that is
      // not a number into 0.
      const std::size_t i = std::size_t(std::atoi(id.c_str() + 16));
      s_.engine->setActiveIndex(i);
      return Json{{"active", i}};
    }
    // Each toggle flips the flag and returns the new value through the assignment expression.
    if (id == "window.toggle.layers") return Json{{"visible", s_.showLayers = !s_.showLayers}};
    if (id == "window.toggle.history") return Json{{"visible", s_.showHistory = !s_.showHistory}};
    if (id == "window.toggle.color") return Json{{"visible", s_.showColor = !s_.showColor}};
    if (id == "window.toggle.properties")
      return Json{{"visible", s_.showProperties = !s_.showProperties}};
    if (id == "window.togglePanels" || id == "window.toggle.dock")
      return Json{{"hidden", s_.panelsHidden = !s_.panelsHidden}};
    if (id == "edit.search") {
      s_.searchOpen = s_.searchJustOpened = true;
      // Emptying the first character clears the search field; selection returns to the first
      // result.
      s_.search[0] = 0;
      s_.searchSelected = 0;
      return Json::object();
    }
    if (id == "help.about") {
      return Json{{"dialog", s_.dialogs.open(aboutDialog()).id}};
    }
    if (id == "file.exit") return Json{{"quit", beginQuit(*this)}};
    // Closing from a menu may ask first. When `promptBeforeClose` returns nothing, the close falls
    // through to the engine.
    if (id == "file.close" && fromMenu)
      if (auto prompt = promptBeforeClose(*this)) return *prompt;
    // A menu Open with no params uses the platform's file chooser when there is one. Otherwise the
    // engine's `file.open` runs.
    if (id == "file.open" && fromMenu && params.empty() && s_.platform.chooseFiles) {
      s_.platform.chooseFiles();
      return Json{{"dialog", "open"}};
    }
    if (startsWith(id, "file.openRecent") && s_.platform.openRecentRefusal)
      return fail(*s_.platform.openRecentRefusal);
    if (id == "file.new" && fromMenu && params.empty()) {
      return Json{{"dialog", s_.dialogs.open(newDocumentDialog()).id}};
    }
    if (id == "view.extras") return Json{{"checked", s_.extras = !s_.extras}};
    if (id == "view.rulers") return Json{{"checked", s_.rulers = !s_.rulers}};
    if (id == "view.show.guides") return Json{{"checked", s_.showGuides = !s_.showGuides}};
    if (id == "view.lockGuides") return Json{{"checked", s_.lockGuides = !s_.lockGuides}};
    // Only the listed ids are handled here. Other "view." ids fall through to the later handlers
    // and the engine.
    if (startsWith(id, "view.") || id == "window.nextDocument" || id == "window.previousDocument") {
      auto* od = s_.engine->active();
      CanvasView* v = activeView();
      const bool viewCmd = id == "view.zoomIn" || id == "view.zoomOut" || id == "view.fitOnScreen" ||
                           id == "view.fillScreen" || id == "view.actualPixels" ||
                           id == "view.twoHundredPercent" || id == "view.resetView" ||
                           id == "view.rotateView" || id == "view.flipHorizontal" || id == "window.nextDocument" ||
                           id == "window.previousDocument";
      if (viewCmd) {
        if (!od || !v) return fail("no document");
        const std::uint32_t w = od->doc().size.width, h = od->doc().size.height;
        const ZoomLimits lim = zoomLimits(w, h);
        const Vec2 mid = s_.canvasArea.center();
        // Zoom steps and fixed zooms are applied about the centre of the canvas area and stay
        // within the image's zoom limits.
        if (id == "view.zoomIn" || id == "view.zoomOut")
          zoomAbout(*v, s_.canvasArea, s_.pixelsPerPoint, s_.flip, mid,
                    stepZoom(v->zoom, id == "view.zoomIn", lim), false, w, h);
        else if (id == "view.fitOnScreen") v->fitPending = true;
        else if (id == "view.fillScreen") v->fillPending = true;
        else if (id == "view.actualPixels" || id == "view.twoHundredPercent")
          zoomAbout(*v, s_.canvasArea, s_.pixelsPerPoint, s_.flip, mid,
                    id == "view.actualPixels" ? 1.0 : 2.0, false, w, h);
        else if (id == "view.resetView") v->rotation = 0;
        else if (id == "view.rotateView") v->rotation = std::fmod(v->rotation + 15.f, 360.f);
        else if (id == "view.flipHorizontal") s_.flip = !s_.flip;
        else if (id == "window.nextDocument" || id == "window.previousDocument") {
          // `od` is non-null here, so there is at least one document and the active index is set.
          // With three documents, previous from 0 gives (0 + 3 − 1) % 3 = 2.
          const std::size_t n = s_.engine->documents().size();
          const std::size_t cur = *s_.engine->activeIndex();
          s_.engine->setActiveIndex(id == "window.nextDocument" ? (cur + 1) % n : (cur + n - 1) % n);
        }
        // Every view command marks the view changed and replies with its current zoom and
        // rotation, even for document switches.
        v->changed = true;
        return Json{{"zoom", v->zoom}, {"rotation", v->rotation}};
      }
    }
    // A shell command reaching this point has no handler above and no engine command under the
    // same id.
    if (const ShellCommand* sc = findShellCommand(id); sc && !engine::Catalogue::instance().find(id))
      return fail(notAvailableYet(sc->label));
    // Temporary tools act through key presses in `handleKey`, so invoking one by id changes
    // nothing.
    if (startsWith(id, "tools.temporary.")) return Json::object();
    // Fill, Stroke and New Guide from a menu ask for their settings first, as their "…" promises.
    if (fromMenu && params.empty() && (id == "edit.fill" || id == "edit.stroke" || id == "view.newGuide") &&
        engineHas(id)) {
      auto d = openDialog(*this, Json{{"kind", "command"}, {"command", id}});
      if (!d) return fail(d.error());
      return Json{{"dialog", *d}};
    }
    return engine::invoke(*s_.engine, id, params);
  }();
  // Time spent in the command, including any dialog opening but not the view sync.
  s_.commandMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Any command may have opened, closed or reordered documents, so views are re-matched after
  // every one.
  syncViews();
  // A red message is about the failure before; a command that succeeds after it takes it away
  // (unless the command itself left a message).
  if (r && s_.statusError && s_.statusSerial == statusBefore) setStatus({});
  return r;
}

void App::reportOpened(const std::string& name, const Json& warnings) {
  setStatus("Opened " + name);
  // Warnings are optional. Only string entries are joined, one per line, into the notice body.
  if (!warnings.is_array() || warnings.empty()) return;
  // What the file holds that the editor keeps but cannot show or edit as saved yet.
  std::string body;
  for (const Json& w : warnings)
    if (w.is_string()) body += (body.empty() ? "" : "\n") + w.get<std::string>();
  pushNotice("Opened " + name + " with warnings", body, 1);
}

void App::reportResult(const std::string& id, const engine::CommandResult& r) {
  // Successes are not reported here. A failure goes both to the red status line and to a notice
  // titled with the command's label.
  if (r) return;
  const std::string msg = r.error().display();
  setStatus(msg, true);
  pushNotice(commandLabel(id), msg, 1);
}

Json App::replyFor(const engine::CommandResult& r) const {
  if (r) return Json{{"result", *r}};
  return Json{{"error", r.error().display()}};
}

// --- input -------------------------------------------------------------------------------

namespace {

// Keys a focused text field edits with: everything without Ctrl or Cmd, and the chords for
// selecting, copying, pasting, undoing and moving by words.
bool textFieldKey(const KeyCombo& k) {
  // Without Ctrl or Cmd, every key belongs to the text field. With them, only the listed editing
  // and navigation chords do, so other shortcuts still run while typing.
  if ((k.mods & (kModCtrl | kModSuper)) == 0) return true;
  for (const char* key : {"A", "C", "V", "X", "Z", "Y", "Left", "Right", "Up", "Down", "Home", "End",
                          "Backspace", "Delete", "Enter"})
    if (k.key == key) return true;
  return false;
}

}  // namespace

void App::handleKey(const RawKeyEvent& k) {
  ImGuiIO& io = ImGui::GetIO();
  // A modal dialog owns the keyboard: its fields and buttons take the keys (Escape and Enter
  // answer it), and no shortcut runs behind it.
  if (k.down && modalOpen()) return;
  // Escape closes an open menu (or any other popup) before it means anything else.
  if (k.down && k.combo.key == "Escape" && k.combo.mods == 0 &&
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    s_.closeMenus = true;
    return;
  }
  // Temporary tools see both presses and releases; from here on only presses are handled.
  if (temporaryToolKey(*this, k) || !k.down) return;
  if (io.WantTextInput && textFieldKey(k.combo)) return;
  // Single letters with no modifier or with Shift alone may switch tools. The preference decides
  // whether repeating a letter needs Shift and defaults to true, and a switch is remembered in the
  // preferences.
  if (k.combo.key.size() == 1 && k.combo.key[0] >= 'A' && k.combo.key[0] <= 'Z' &&
      (k.combo.mods == 0 || k.combo.mods == kModShift)) {
    bool needsShift = true;
    if (auto p = s_.engine->preferences().get("tools.useShiftKeyForToolSwitch"); p && p->is_boolean())
      needsShift = p->get<bool>();
    if (s_.tools.letter(k.combo.key[0], k.combo.mods == kModShift, needsShift)) {
      rememberTool(s_.engine->preferences(), s_.tools.active());
      return;
    }
  }
  // A blocked shortcut explains itself on the status line as plain text, not as an error.
  if (auto id = s_.shortcuts.lookup(k.combo)) {
    // A shortcut whose command cannot run now says why, as its menu item's tooltip does.
    if (const std::string why = disabledReason(*id); !why.empty()) {
      setStatus(commandLabel(*id) + ": " + why);
      return;
    }
    // Shortcuts run with `fromMenu` true, so they open the same dialogs and prompts a menu click
    // would.
    reportResult(*id, invoke(*id, Json::object(), true));
  }
}

// Maps the key names used by automation to toolkit keys; names not in the table give −1.
int App::toolkitKey(const std::string& key) {
  static const std::pair<const char*, int> keys[] = {
      {"Escape", ImGuiKey_Escape}, {"Enter", ImGuiKey_Enter},       {"Tab", ImGuiKey_Tab},
      {"Backspace", ImGuiKey_Backspace}, {"Delete", ImGuiKey_Delete}, {"Left", ImGuiKey_LeftArrow},
      {"Right", ImGuiKey_RightArrow}, {"Up", ImGuiKey_UpArrow},     {"Down", ImGuiKey_DownArrow},
      {"Home", ImGuiKey_Home},       {"End", ImGuiKey_End},         {"Space", ImGuiKey_Space}};
  for (const auto& [name, k] : keys)
    if (key == name) return k;
  return -1;
}

void App::rawInput(const RawInput& in) {
  // Each platform input call delivers at most one queued automation step before the real keys are
  // handled.
  deliverSynthetic();
  s_.capsLock = in.capsLock;
  for (const RawKeyEvent& k : in.keys) handleKey(k);
}

void App::deliverSynthetic() {
  ImGuiIO& io = ImGui::GetIO();
  // With the queue empty, the pointer stays at the last synthetic position with all buttons up. A
  // space bar still held by automation is released.
  if (s_.synthetic.empty()) {
    if (s_.syntheticActive) {
      io.MousePos = ImVec2(float(s_.lastSynthetic.x), float(s_.lastSynthetic.y));
      for (int b = 0; b < 3; ++b) io.MouseDown[b] = false;
    }
    if (s_.syntheticSpace) {  // input ended: the space bar comes up with the buttons
      s_.syntheticSpace = false;
      handleKey({KeyCombo{0, "Space"}, false});
    }
    return;
  }
  SyntheticStep step = std::move(s_.synthetic.front());
  s_.synthetic.pop_front();
  const auto* od = s_.engine->active();
  const std::uint64_t docNow = od ? od->sessionId : 0;
  // Steps queued for another document or focus are refused. Steps are dropped up to the next one
  // carrying a reply client, which then receives the error.
  if (step.docAtQueue != docNow || step.focusAtQueue != s_.focusSerial) {
    // Refuse this request's remaining steps.
    while (!step.replyClient && !s_.synthetic.empty()) {
      step = std::move(s_.synthetic.front());
      s_.synthetic.pop_front();
    }
    if (step.replyClient && s_.platform.control) {
      Json out{{"error", "the active document or focus changed while the input was queued"}};
      if (!step.replyId.is_null()) out["id"] = step.replyId;
      s_.platform.control->reply(*step.replyClient, out.dump());
    }
    return;
  }
  s_.syntheticActive = true;
  switch (step.kind) {
    case SyntheticStep::Kind::Pointer:
      // The space bar held (or let go) with the pointer, as a user holds it to pan.
      if (step.space != s_.syntheticSpace) {
        s_.syntheticSpace = step.space;
        handleKey({KeyCombo{0, "Space"}, step.space});
      }
      io.MousePos = ImVec2(float(step.x), float(step.y));
      for (int b = 0; b < 3; ++b) io.MouseDown[b] = step.buttons[b];
      // Wheel movement is added to any already pending this frame, not set.
      io.MouseWheel += float(step.wheel);
      io.KeyShift = step.mods & kModShift;
      io.KeyCtrl = step.mods & kModCtrl;
      io.KeyAlt = step.mods & kModAlt;
      s_.lastSynthetic = step;
      break;
    case SyntheticStep::Kind::Key: {
      // Key steps act at the last synthetic pointer position. Shortcuts get a press and release at
      // once, while the toolkit key stays down for one frame through a release step queued at the
      // front.
      io.MousePos = ImVec2(float(s_.lastSynthetic.x), float(s_.lastSynthetic.y));
      handleKey({step.key, true});
      handleKey({step.key, false});
      // Widgets see the navigation and editing keys too: down now, up on the next frame.
      if (const int k = toolkitKey(step.key.key); k >= 0) {
        io.KeysDown[io.KeyMap[k]] = true;
        SyntheticStep up;
        up.kind = SyntheticStep::Kind::KeyRelease;
        up.key = step.key;
        up.docAtQueue = step.docAtQueue;
        up.focusAtQueue = step.focusAtQueue;
        s_.synthetic.push_front(up);
      }
      break;
    }
    case SyntheticStep::Kind::KeyRelease:
      // Releases only keys the toolkit knows; the press was set the same way.
      if (const int k = toolkitKey(step.key.key); k >= 0) io.KeysDown[io.KeyMap[k]] = false;
      break;
    case SyntheticStep::Kind::Text:
      io.AddInputCharactersUTF8(step.text.c_str());
      break;
  }
  // Only the step carrying the reply client answers, once it has been delivered.
  if (step.replyClient && s_.platform.control) {
    Json out{{"result", {{"delivered", true}}}};
    if (!step.replyId.is_null()) out["id"] = step.replyId;
    s_.platform.control->reply(*step.replyClient, out.dump());
  }
}

// --- frame logic -------------------------------------------------------------------------

void App::updateTitle() {
  // The file name is shown unless the preference says otherwise. A modified document is passed on
  // to the title.
  const auto* od = s_.engine->active();
  bool showName = true;
  if (auto p = s_.engine->preferences().get("interface.showFileNameInTitle"); p && p->is_boolean())
    showName = p->get<bool>();
  const std::string title =
      windowTitle(showName, od ? &od->doc().name : nullptr, od && od->modified());
  // The platform title is set only when the text changes.
  if (title != s_.title) {
    noteInterfaceText(title);
    s_.title = title;
    if (s_.platform.setWindowTitle) s_.platform.setWindowTitle(title);
  }
}

void App::frameLogic(double now) {
  now_ = now;
  nowWall_ = Clock::now();
  updateTitle();
  // `start_` records the time of the first frame only.
  if (start_ < 0) start_ = now;
  s_.frameStart = now;
  // Automation requests.
  if (s_.platform.control) {
    for (auto& [client, line] : s_.platform.control->poll())
      s_.requests.push_back({client, std::move(line), now});
  }
  // All queued requests are answered in this frame, including ones polled above.
  while (!s_.requests.empty()) {
    ControlRequest r = std::move(s_.requests.front());
    s_.requests.pop_front();
    // Parsing without exceptions marks bad input as discarded instead of throwing.
    Json req = Json::parse(r.line, nullptr, false);
    Json out;
    // A request waiting more than 60 seconds since arrival is refused without running.
    if (now - r.arrived > 60.0) {
      out = Json{{"error",
                  "timeout: not run \u2014 the request was still queued when its 60s deadline "
                  "passed, so it was dropped before dispatch and is safe to re-send"}};
    } else if (req.is_discarded() || !req.is_object()) {
      out = Json{{"error", "a request must be one JSON object per line"}};
    } else {
      // Whatever a request runs into, it gets an error reply and the editor keeps its documents.
      std::optional<Json> reply;
      try {
        reply = handleRequest(req, r.client);
      } catch (const std::bad_alloc&) {
        reply = Json{{"error", "not enough memory for this request"}};
      } catch (const std::exception& ex) {
        reply = Json{{"error", std::string("the request failed: ") + ex.what()}};
      }
      // An empty reply means the handler answers later; no reply is sent now.
      if (!reply) continue;
      out = std::move(*reply);
    }
    // Each reply echoes the request's id when it had one, so clients can match answers to
    // requests.
    if (req.is_object() && req.contains("id")) out["id"] = req["id"];
    // Invalid UTF-8 in the reply is replaced rather than making the dump throw.
    s_.platform.control->reply(r.client, out.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Finished background jobs.
  askProfileQuestions(*this);
  for (const engine::Job& j : s_.engine->pollJobs()) {
    // A job counts as an opened document only when it finished with a result holding a document
    // and a string name.
    const bool opened = j.state == engine::Job::State::Done && j.result.is_object() && j.result.contains("document") &&
                        j.result.contains("name") && j.result["name"].is_string();
    if (j.state == engine::Job::State::Cancelled) setStatus("Cancelled " + j.label);
    else if (j.state == engine::Job::State::Failed) setStatus(j.error, true);
    else if (j.command.rfind("file.save", 0) == 0 && j.result.contains("path") && j.result["path"].is_string())
      setStatus("Saved " + j.result["path"].get<std::string>());
    else if (opened) reportOpened(j.result["name"].get<std::string>(), j.result.value("warnings", Json::array()));
    // app.open requests waiting for this job.
    for (auto it = s_.opens.begin(); it != s_.opens.end();) {
      if (it->job != j.id) {
        ++it;
        continue;
      }
      Json out;
      if (opened) {
        const std::string name = j.result["name"].get<std::string>();
        out = Json{{"result",
                    {{"name", name}, {"message", "Opened " + name}, {"warnings", j.result.value("warnings", Json::array())}}}};
      } else {
        out = Json{{"error", j.error.empty() ? std::string("cancelled") : j.error}};
      }
      if (!it->id.is_null()) out["id"] = it->id;
      if (s_.platform.control) s_.platform.control->reply(it->client, out.dump(-1, ' ', false, Json::error_handler_t::replace));
      it = s_.opens.erase(it);
    }
  }
  // Preferences writer.
  if (s_.platform.writePreferences) {
    prefs::WriterStep st =
        s_.prefsWriter.step(now, s_.engine->preferences(), s_.platform.writePreferences);
    if (st.status) setStatus(st.status->text(), st.statusIsError);
    // The writer's notice is sticky, and its id is handed back so a later step can remove it.
    if (st.pushNotice)  // stays until a save succeeds
      s_.prefsWriter.noticeShown(pushNotice(st.pushNotice->title.text(), st.pushNotice->body.text(),
                                            st.pushNotice->kind, true));
    if (st.removeNotice && st.noticeId) s_.notices.remove(*st.noticeId);
    // The writer may ask for a repaint at a future time to run its next step.
    if (st.repaintAt && s_.platform.requestRepaint) s_.platform.requestRepaint(*st.repaintAt);
  }
  // Notices hide by themselves after the preferred time.
  {
    const auto& prefs = s_.engine->preferences();
    // Preferences override the current auto-hide settings only when stored with the right type.
    if (auto p = prefs.get("interface.notificationAutoHide"); p && p->is_boolean()) s_.noticeAutoHide = p->get<bool>();
    if (auto p = prefs.get("interface.notificationDurationSeconds"); p && p->is_number())
      s_.noticeSeconds = p->get<double>();
    // `noticeWake` is the time the next notice expires, used both for a repaint request and by
    // `wantsFrames`.
    s_.noticeWake = s_.notices.hideExpired(now, s_.noticeAutoHide, s_.noticeSeconds);
    if (s_.noticeWake && s_.platform.requestRepaint) s_.platform.requestRepaint(*s_.noticeWake);
  }
  // Requests and jobs above may have changed the documents or their names, so views and title are
  // refreshed again.
  syncViews();
  updateTitle();
}

bool App::wantsFrames() const {
  // `now_` is as old as the last `frameLogic`; wall-clock time since then is added to estimate the
  // present.
  const double nowEstimate = now_ + std::chrono::duration<double>(Clock::now() - nowWall_).count();
  const auto& jobs = s_.engine->jobs();
  const bool jobRunning = std::any_of(jobs.begin(), jobs.end(),
                                      [](const engine::Job& j) { return j.state == engine::Job::State::Running; });
  // Frames are wanted while any queued work, pending tile, selection animation, running job or due
  // notice expiry remains.
  return !s_.synthetic.empty() || !s_.screenshots.empty() || s_.canvas.tilesPending > 0 ||
         !s_.requests.empty() || selectionAntsDue() || jobRunning ||
         (s_.noticeWake && nowEstimate >= *s_.noticeWake);
}

void App::afterPaint() {
  if (s_.firstFrameMs < 0 && start_ >= 0) s_.firstFrameMs = 0;  // set by the entry layer
  // The pending list is swapped out so requests queued while replying wait for the next paint.
  if (s_.screenshots.empty()) return;
  std::vector<PendingScreenshot> pending;
  pending.swap(s_.screenshots);
  // One capture answers every pending request. Without a capture service each request gets the
  // error.
  Expected<std::vector<std::uint8_t>> png =
      s_.platform.capturePng ? s_.platform.capturePng()
                             : Expected<std::vector<std::uint8_t>>(
                                   unexpected(std::string("the captured geometry has no valid pixel size")));
  for (const PendingScreenshot& p : pending) {
    Json out;
    if (png) {
      out = Json{{"result",
                  {{"format", "png"},
                   {"width", int(s_.windowW * s_.pixelsPerPoint)},
                   {"height", int(s_.windowH * s_.pixelsPerPoint)},
                   {"data", base64(*png)}}}};
    } else {
      out = Json{{"error", png.error()}};
    }
    if (!p.id.is_null()) out["id"] = p.id;
    if (s_.platform.control) s_.platform.control->reply(p.client, out.dump());
  }
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Standard base64 alphabet with '=' padding.
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes yields four characters, so the output size is known exactly.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form 24 bits, read out as four 6-bit indices.
    const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += a[v & 63];
  }
  // One byte left gives two characters and "=="; two bytes give three characters and "=". For
  // example, 0x4D 0x61 gives "TWE=".
  if (i + 1 == bytes.size()) {
    const unsigned v = unsigned(bytes[i]) << 16;
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8;
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += '=';
  }
  return out;
}

}  // namespace tintwerk::shell

namespace tintwerk::shell {
void App::releaseTextures() {
  // Tiles and the Layers panel's textures are dropped together.
  s_.tiles.clear();
  releaseLayersPanelTextures(s_);
}
void App::framePresented(double ms) {
  // Frame times and upload counts are kept in step, each trimmed to the last 120 frames.
  s_.frameTimes.push_back(ms);
  s_.frameUploads.push_back(s_.canvas.uploadsLastFrame);
  while (s_.frameTimes.size() > 120) s_.frameTimes.pop_front();
  while (s_.frameUploads.size() > 120) s_.frameUploads.pop_front();
}
}  // namespace tintwerk::shell
