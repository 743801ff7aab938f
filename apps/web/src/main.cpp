// The browser entry: runs when the page starts the module. Finds the page's elements, reads
// what the browser stored for the editor, then drives the shell once per animation frame
// through GLFW emulation and WebGL2.

#include <emscripten.h>
#include <emscripten/html5.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <sys/stat.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tintwerk/base/file.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/icons.hpp"
#include "tintwerk/web/browser_rules.hpp"
#include "tintwerk/web/preset_store.hpp"
#include "bench_document.hpp"
#include "web.hpp"

using namespace tintwerk;

namespace {

// Compressed blobs a document keeps between saves in the page.
constexpr std::size_t kWebSaveCache = std::size_t(96) << 20;

// ReadingPresets waits for the page's store read, Running draws frames, Stopped cancels the main
// loop on its next call.
enum class Phase { ReadingPresets, Running, Stopped };

// JSON lines handed in by the page (window.wasmBindings.request) and answered through it.
class PageControl final : public shell::ControlChannel {
 public:
  // Lines queue in arrival order until the next poll.
  void push(std::uint64_t client, std::string line) { lines_.emplace_back(client, std::move(line)); }
  bool waiting() const { return !lines_.empty(); }
  // Drains every queued line at once, oldest first, so each line is handed to the shell exactly
  // once.
  std::vector<std::pair<std::uint64_t, std::string>> poll() override {
    std::vector<std::pair<std::uint64_t, std::string>> out(lines_.begin(), lines_.end());
    lines_.clear();
    return out;
  }
  void reply(std::uint64_t client, const std::string& line) override {
    // The client id crosses to the page as a double, which holds integers exactly up to 2^53.
    tw_control_reply(double(client), line.c_str());
  }

 private:
  std::deque<std::pair<std::uint64_t, std::string>> lines_;
};

// Raw font file bytes as received, plus what the last atlas build used (generation, language) so
// fitFont can tell when to rebuild.
struct WebFonts {
  std::vector<char> text, icons, cjk;
  bool cjkAsked = false;
  std::uint64_t generation = 0;
  std::string language, browserLanguage;
};

// All page-level state of the entry layer in one object, reached through g by the GLFW callbacks,
// the exported functions and the frame loop.
struct WebState {
  Phase phase = Phase::ReadingPresets;
  web::QuerySwitches switches;
  // Milliseconds on the emscripten_get_now clock after which an unanswered store read counts as
  // timed out.
  double presetsDeadline = 0;
  bool presetsUsable = false;
  std::string presetsError;
  int presetRecords = 0;
  web::PresetReadCheck presetCheck;
  // Writes of the user's presets back to the store.
  web::PresetStoreWriter presetWriter;
  // Whether index.json is known to be in the store; once true it stays true, and it is passed to
  // presetRecordsFor on each plan.
  bool presetIndexStored = false;
  // All bits set so the first savePresets sees a revision different from this and plans once.
  std::uint64_t presetPrefsRevision = ~std::uint64_t(0);
  // Compared with the current presets' JSON so a revision change that leaves the presets alone
  // plans nothing.
  std::string presetsPlanned;                        // the presets last planned, as JSON text
  std::optional<web::PresetWriteBatch> presetWrite;  // in flight
  std::string presetWriteError;                      // the last failure; empty once saved
  // True from the moment a batch is sent or a write fails until a write is confirmed or a plan
  // turns out empty; it keeps the page's leave prompt on.
  bool presetsUnsaved = false;
  // Set by the banner button or tw_presets_retry; forces one replan past both change checks in
  // savePresets.
  bool retryPresets = false;
  // Id of the one failure notice on screen, so a new failure or a success can remove it.
  std::optional<std::uint64_t> presetNotice;
  GLFWwindow* window = nullptr;
  std::unique_ptr<shell::App> app;
  webapp::GlTextures textures;
  PageControl control;
  shell::RawInput raw;
  // Set by input, resizes, control lines and repaint requests; runFrame skips drawing while this,
  // pending lines, settle and wantsFrames are all false.
  bool dirty = true;
  // Reset to 3 by each dirty frame and decremented per drawn frame, so one change draws three
  // frames in all: settle goes 3 to 2, then 1, then 0.
  int settle = 3;
  bool firstFrame = true;
  web::CanvasSize canvas;
  // Zero never equals a real ratio (at least 0.25), so zero forces fitFont to rebuild the atlas;
  // takeFonts sets it to zero when a font arrives.
  double fontPixelsPerPoint = 0;
  WebFonts fonts;
  double start = 0;
};

// Heap object created in main and never destroyed, so it outlives main's return while the main
// loop keeps running.
WebState* g = nullptr;

// Strings from the page arrive as malloc'd buffers owned by the caller and are freed here; null
// and an empty string both give "", so callers cannot tell them apart.
std::string takeString(char* p) {
  if (!p) return {};
  std::string s(p);
  std::free(p);
  return s;
}

void logInfo(const std::string& s) { tw_log(0, s.c_str()); }
void logWarning(const std::string& s) { tw_log(1, s.c_str()); }
void logError(const std::string& s) { tw_log(2, s.c_str()); }

// Maps GLFW key codes to shortcut names; keypad digits share names with row digits, keypad + and -
// map to "=" and "-", and any other key gives "".
std::string keyName(int key) {
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, char('A' + (key - GLFW_KEY_A)));
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return std::string(1, char('0' + (key - GLFW_KEY_0)));
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return std::string(1, char('0' + (key - GLFW_KEY_KP_0)));
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
  switch (key) {
    case GLFW_KEY_TAB: return "Tab";
    case GLFW_KEY_DELETE: return "Delete";
    case GLFW_KEY_BACKSPACE: return "Backspace";
    case GLFW_KEY_SPACE: return "Space";
    case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: return "Enter";
    case GLFW_KEY_ESCAPE: return "Escape";
    case GLFW_KEY_LEFT: return "Left";
    case GLFW_KEY_RIGHT: return "Right";
    case GLFW_KEY_UP: return "Up";
    case GLFW_KEY_DOWN: return "Down";
    case GLFW_KEY_LEFT_BRACKET: return "[";
    case GLFW_KEY_RIGHT_BRACKET: return "]";
    case GLFW_KEY_SEMICOLON: return ";";
    case GLFW_KEY_APOSTROPHE: return "'";
    case GLFW_KEY_COMMA: return ",";
    case GLFW_KEY_PERIOD: return ".";
    case GLFW_KEY_SLASH: return "/";
    case GLFW_KEY_BACKSLASH: return "\\";
    case GLFW_KEY_EQUAL: case GLFW_KEY_KP_ADD: return "=";
    case GLFW_KEY_MINUS: case GLFW_KEY_KP_SUBTRACT: return "-";
    case GLFW_KEY_GRAVE_ACCENT: return "`";
    default: return {};
  }
}

// Every key event marks the frame dirty, even keys without a name; those are dropped without an
// event. GLFW_REPEAT counts as a press.
void onKey(GLFWwindow*, int key, int, int action, int mods) {
  g->dirty = true;
  const std::string name = keyName(key);
  if (name.empty()) return;
  shell::RawKeyEvent e;
  e.combo.key = name;
  if (mods & GLFW_MOD_CONTROL) e.combo.mods |= shell::kModCtrl;
  if (mods & GLFW_MOD_ALT) e.combo.mods |= shell::kModAlt;
  if (mods & GLFW_MOD_SHIFT) e.combo.mods |= shell::kModShift;
  if (mods & GLFW_MOD_SUPER) e.combo.mods |= shell::kModSuper;
  e.down = action != GLFW_RELEASE;
  g->raw.keys.push_back(e);
}
void onCursor(GLFWwindow*, double, double) {
  g->dirty = true;
  // Real pointer movement clears syntheticActive.
  if (g->app) g->app->state().syntheticActive = false;
}
void onAny(GLFWwindow*, int, int, int) { g->dirty = true; }
void onScroll(GLFWwindow*, double, double) { g->dirty = true; }
void onSize(GLFWwindow*, int, int) { g->dirty = true; }

// Reads the whole file from the page's in-memory file system into bytes.
Expected<std::vector<std::uint8_t>> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return unexpected("can't read " + path);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Saving in the page: the writer builds the file in memory's file system, the browser gets it
// as a download under the target's name, and the temporary copy goes away.
Expected<std::vector<std::string>> writeAsDownload(const doc::Document& d, const std::string& path,
                                                   const nlohmann::json& options, const engine::WriteControl& control) {
  // A path ending in '/' has an empty base name and saves as "Untitled".
  const std::string name = baseName(path).empty() ? std::string("Untitled") : baseName(path);
  const std::string tmp = "/downloads/" + name;
  io::WriteControl c;
  c.progress = control.progress;
  c.cancel = control.cancel;
  auto warnings = io::writeFile(d, tmp, options, static_cast<format::SaveContext*>(control.saveState.get()), c);
  if (!warnings.ok()) return unexpected(warnings.error());
  auto bytes = readFile(tmp);
  // The temporary copy goes whether or not reading it back worked, before the download is handed
  // over.
  std::remove(tmp.c_str());
  if (!bytes.ok()) return unexpected(bytes.error());
  tw_download(name.c_str(), web::downloadMimeType(name).c_str(), bytes->data(), bytes->size());
  // Success returns the writer's warnings, once the bytes have been passed to tw_download.
  return *warnings;
}

shell::PlatformServices browserServices() {
  shell::PlatformServices s;
  // On a Mac the command key is its own key, and shortcuts show as symbols.
  s.cmdIsCtrl = emscripten_run_script_int("/Mac|iPhone|iPad/.test(navigator.platform || '') ? 1 : 0") == 0;
  s.textures = &g->textures;
  s.control = &g->control;
  // The page returns error text or null; null or empty means the preferences were written.
  s.writePreferences = [](const std::string& text) -> Status {
    std::string err = takeString(tw_prefs_write(text.c_str()));
    if (!err.empty()) return unexpected(err);
    return {};
  };
  s.setWindowTitle = [](const std::string& t) { tw_set_title(t.c_str()); };
  s.chooseFiles = [] { tw_choose_files(); };
  s.openRecentRefusal = std::string(web::kOpenRecentUnavailable);
  s.openFile = [](const std::string& path) -> Expected<shell::OpenedFile> {
    auto bytes = files::readFile(path);
    if (!bytes.ok()) return unexpected(bytes.error());
    auto opened = io::openBytes(bytes->bytes(), baseName(path));
    if (!opened.ok()) return unexpected(opened.error());
    return shell::OpenedFile{std::move(opened->document), std::move(opened->warnings)};
  };
  // Automation may open what the page itself received (chosen or dropped files).
  s.readAuthority = std::string("/uploads");
  // The delay argument is ignored: the repaint happens on the next animation frame.
  s.requestRepaint = [](double) { g->dirty = true; };
  return s;
}

// The storage banner's text: empty while presets are stored normally.
std::string storageBanner() {
  // A read failure outranks a write failure, as in "browser preset storage timed out: Browser
  // storage is unavailable; …"; a working store with no write error shows no banner.
  if (!g->presetsUsable) return g->presetsError + ": " + web::kSessionOnlyBanner;
  if (!g->presetWriteError.empty()) return g->presetWriteError + ": " + web::kWriteFailedBanner;
  return {};
}

void drawStorageBanner() {
  const std::string text = storageBanner();
  if (text.empty()) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Pinned 52 points above the viewport's bottom edge, full width, with height left to fit the
  // wrapped text.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + vp->Size.y - 52.f));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, 0));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.42f, 0.30f, 0.08f, 1.f));
  ImGui::Begin("##storage_banner", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::TextWrapped("%s", text.c_str());
  // The notice's action lives here, where the failure is shown.
  if (g->presetsUsable && ImGui::Button(web::kRetrySavingPresets)) {
    // Picked up by savePresets, which the marked-dirty frame runs.
    g->retryPresets = true;
    g->dirty = true;
  }
  ImGui::End();
  ImGui::PopStyleColor();
}

// Stored records at start: the writer learns what the store holds, and an index there
// replaces the presets the preferences remembered.
void loadStoredPresets(shell::App& app) {
  // With an unusable store nothing is read and the writer stays empty; savePresets then does
  // nothing either.
  if (!g->presetsUsable) return;
  std::vector<web::PresetRecord> records;
  // Parsing without exceptions yields a discarded value on bad text, which the is_array test
  // rejects, so a broken name list reads as no records.
  const auto names = nlohmann::json::parse(takeString(tw_presets_names()), nullptr, false);
  if (names.is_array())
    for (const auto& n : names) {
      if (!n.is_string()) continue;
      // Records come from /presets/<name> in the in-memory file system; one that cannot be read is
      // skipped without a warning.
      auto bytes = readFile("/presets/" + n.get<std::string>());
      if (bytes.ok()) records.push_back({n.get<std::string>(), std::string(bytes->begin(), bytes->end())});
    }
  // The writer must know the store's contents before the first plan, so it can work out which
  // names to put and delete.
  g->presetWriter.setStored(records);
  const web::LoadedPresets loaded = web::presetsFromRecords(records);
  g->presetIndexStored = loaded.found;
  if (loaded.found) {
    // Runs after loadPreferences in startRunner, so an index in the store replaces the presets the
    // preferences held.
    auto st = app.state().engine->preferences().set("brushPicker.presets", loaded.presets);
    if (!st.ok()) logError("browser presets: " + st.error());
  }
  if (!loaded.warnings.empty()) {
    const std::string text = web::presetWarningsNotice(loaded.warnings);
    logWarning(text);
    app.pushNotice("Some brush presets could not be loaded", text, 1);
  }
}

// Keeps the presets marked unsaved and swaps any earlier failure notice for a new one, so at most
// one is shown, carrying the retry action.
void presetWriteFailed(shell::App& app, const std::string& error) {
  g->presetWriteError = error;
  g->presetsUnsaved = true;
  logError("Could not save browser presets: " + error);
  auto& notices = app.state().notices;
  if (g->presetNotice) notices.remove(*g->presetNotice);
  g->presetNotice = app.pushNotice(std::string(web::kPresetsNotSavedTitle) + ": " + error, web::kWriteFailedBanner, 1);
  // The action is added by finding the new notice by its id among the notices.
  for (auto& n : notices.items())
    if (n.id == *g->presetNotice) n.actions.push_back({web::kRetrySavingPresets, "web.presets.retry"});
}

// Frame logic: the outcome of the write in flight, then a write of whatever changed since.
void savePresets(shell::App& app) {
  if (!g->presetsUsable) return;
  // Only one write is ever in flight: while the page reports state 1 this returns before any new
  // plan.
  if (g->presetWrite) {
    const int st = tw_presets_write_state();
    if (st == 1) return;
    if (st == 2) {
      // The writer learns a batch only once the store confirms it, so after a failure the next
      // plan is computed from the old contents.
      g->presetWriter.committed(*g->presetWrite);
      g->presetIndexStored = g->presetIndexStored || g->presetWriter.holds(web::kPresetIndexName);
      g->presetsUnsaved = false;
      // A success after a failure clears the error and notice and shows a status line; an ordinary
      // success stays silent.
      if (!g->presetWriteError.empty()) {
        g->presetWriteError.clear();
        if (g->presetNotice) app.state().notices.remove(*g->presetNotice);
        g->presetNotice.reset();
        app.setStatus("Brush presets saved");
      }
    } else {
      presetWriteFailed(app, takeString(tw_presets_write_error()));
    }
    // Cleared after either outcome; a failed batch is not resent until a retry or a change to the
    // presets.
    g->presetWrite.reset();
  }
  auto& prefs = app.state().engine->preferences();
  // Cheap revision test first; a retry request bypasses it.
  if (prefs.revision() == g->presetPrefsRevision && !g->retryPresets) return;
  g->presetPrefsRevision = prefs.revision();
  const auto stored = prefs.get("brushPicker.presets");
  // A missing or non-array value becomes an empty list, which with no stored index gives no
  // records at all.
  const nlohmann::json user = stored.ok() && stored->is_array() ? nlohmann::json(*stored) : nlohmann::json::array();
  std::string text = user.dump();
  // Another preference may have moved the revision while the presets stayed the same; equal JSON
  // text means there is nothing to write.
  if (text == g->presetsPlanned && !g->retryPresets) return;
  g->retryPresets = false;
  g->presetsPlanned = std::move(text);
  // A refusal from plan (store limits or queue size) is reported like a failed write, with the
  // same notice and retry.
  auto batch = g->presetWriter.plan(web::presetRecordsFor(user, g->presetIndexStored));
  if (!batch.ok()) {
    presetWriteFailed(app, batch.error());
    return;
  }
  // Nothing to change means the store already holds these presets.
  if (batch->empty()) {
    g->presetsUnsaved = false;
    return;
  }
  // Sent as {"puts":[{"name","bytes"}…],"deletes":[…]}, with each record's bytes as a JSON string.
  nlohmann::json j{{"puts", nlohmann::json::array()}, {"deletes", batch->deletes}};
  for (const auto& r : batch->puts) j["puts"].push_back({{"name", r.name}, {"bytes", r.bytes}});
  g->presetsUnsaved = true;
  tw_presets_write(j.dump().c_str());
  g->presetWrite = std::move(*batch);
}

// The canvas's backing store follows its CSS size times the device pixel ratio, so the
// interface is drawn at the display's own resolution.
void fitCanvas() {
  double cssW = 0, cssH = 0;
  if (emscripten_get_element_css_size("#inkloom_canvas", &cssW, &cssH) != EMSCRIPTEN_RESULT_SUCCESS) return;
  const web::CanvasSize size = web::backingStoreSize(cssW, cssH, emscripten_get_device_pixel_ratio());
  g->canvas = size;
  int w = 0, h = 0;
  glfwGetWindowSize(g->window, &w, &h);
  // Resizes only on a real change, so an idle page is not marked dirty each frame; fitCanvas runs
  // before runFrame's early return, so resizes are noticed even on skipped frames.
  if (size.width != w || size.height != h) {
    glfwSetWindowSize(g->window, size.width, size.height);
    g->dirty = true;
  }
}

// Interface fonts served by the page (fonts/manifest.txt): text and icons at start, the CJK
// fallback once text or the language needs it.
constexpr const char* kCjkFamily = "Droid Sans Fallback";

void takeFonts() {
  while (true) {
    // Each entry is "family\tpath" and an empty string ends the queue; an entry without a tab is
    // dropped.
    const std::string s = takeString(tw_take_font());
    if (s.empty()) break;
    const std::size_t tab = s.find('\t');
    if (tab == std::string::npos) continue;
    const std::string family = s.substr(0, tab), path = s.substr(tab + 1);
    std::vector<char> bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The file is removed before the family test, so every taken font file leaves the in-memory
    // file system, even of a family that is not used.
    std::remove(path.c_str());
    if (family == "DejaVu Sans") g->fonts.text = std::move(bytes);
    else if (family == "Material Icons") g->fonts.icons = std::move(bytes);
    else if (family == kCjkFamily) g->fonts.cjk = std::move(bytes);
    else continue;
    g->fontPixelsPerPoint = 0;  // rebuild
  }
}

std::string interfaceLanguage() {
  std::string lang;
  if (auto p = g->app->state().engine->preferences().get("interface.language"); p && p->is_string())
    lang = p->get<std::string>();
  // An unset, empty or "auto" preference uses navigator.language as read at start.
  if (lang.empty() || lang == "auto") lang = g->fonts.browserLanguage;
  return lang;
}

// The interface fonts rasterised at the device resolution and scaled back to points, so that
// text stays sharp at any pixel ratio.
void fitFont() {
  takeFonts();
  WebFonts& f = g->fonts;
  const std::string lang = interfaceLanguage();
  const std::uint64_t generation = shell::fontGeneration();
  // The CJK fallback is requested once: when fonts report a generation above 0 or the language
  // needs it; cjkAsked stops any repeat.
  if (!f.cjkAsked && (generation > 0 || shell::cjkNeeded(lang))) {
    tw_request_font(kCjkFamily);
    f.cjkAsked = true;
  }
  const double ppp = g->canvas.pixelsPerPoint;
  // The atlas is rebuilt only when the pixel ratio, font generation or language changed, or a new
  // font arrived and zeroed fontPixelsPerPoint.
  if (ppp == g->fontPixelsPerPoint && generation == f.generation && lang == f.language) return;
  ImGuiIO& io = ImGui::GetIO();
  shell::InterfaceFonts fonts;
  fonts.text = {f.text.data(), f.text.size()};
  fonts.icons = {f.icons.data(), f.icons.size()};
  fonts.cjk = {f.cjk.data(), f.cjk.size()};
  fonts.points = float(web::kFontPoints);
  fonts.pixelsPerPoint = ppp;
  fonts.language = lang;
  shell::buildInterfaceFonts(*io.Fonts, fonts);
  // Glyphs are built for pixelsPerPoint and scaled back by its inverse; at ratio 2, 13-point text
  // is drawn at scale 0.5 in points, which the framebuffer scale of 2 maps back to device pixels.
  io.FontGlobalScale = float(1.0 / ppp);
  // The atlas changed, so its GL texture is recreated.
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  g->fontPixelsPerPoint = ppp;
  f.generation = generation;
  f.language = lang;
}

// The GLFW layer works in canvas pixels; the interface works in points.
void toPoints() {
  ImGuiIO& io = ImGui::GetIO();
  const double ppp = g->canvas.pixelsPerPoint;
  // Converts canvas pixels to points: a 1920 × 1200 canvas at ratio 1.5 is 1280 × 800 points.
  io.DisplaySize = ImVec2(float(g->canvas.width / ppp), float(g->canvas.height / ppp));
  io.DisplayFramebufferScale = ImVec2(float(ppp), float(ppp));
  // -FLT_MAX marks an unknown mouse position and is left as it is; the division assumes
  // ImGui_ImplGlfw_NewFrame has just set the position in canvas pixels.
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX)
    io.MousePos = ImVec2(float(io.MousePos.x / ppp), float(io.MousePos.y / ppp));
}

void runFrame() {
  fitCanvas();
  shell::App& app = *g->app;
  const bool lines = g->control.waiting();
  if (g->dirty || lines) g->settle = 3;
  // Without input, lines, settle frames or a request from the app, the frame is skipped entirely,
  // including upload handling and preset saving.
  if (!(g->dirty || lines || g->settle > 0 || app.wantsFrames())) return;
  g->dirty = false;
  if (g->settle > 0) --g->settle;

  // Files chosen or dropped since the last frame open as documents.
  while (true) {
    const std::string path = takeString(tw_take_upload());
    if (path.empty()) break;
    // Each upload path is opened through the same action as the shell's own open; a failure goes
    // to the status line and the remaining files are still opened.
    auto r = app.invoke("file.open", shell::Json{{"path", path}});
    if (!r.ok()) app.setStatus(r.error().message, true);
  }

  const double frameBegin = emscripten_get_now();
  ImGui_ImplOpenGL3_NewFrame();
  // Runs after the OpenGL backend's NewFrame and before ImGui::NewFrame, so a rebuilt atlas is in
  // place for this frame's text.
  fitFont();
  ImGui_ImplGlfw_NewFrame();
  toPoints();
  g->raw.capsLock = tw_caps_lock() != 0;
  app.rawInput(g->raw);
  // Cleared once handed over, so each key event reaches the app exactly once.
  g->raw.keys.clear();
  ImGui::NewFrame();
  const double now = (emscripten_get_now() - g->start) / 1000.0;
  app.frameLogic(now);
  // Runs after frameLogic, so preset changes made by this frame's logic are planned in the same
  // frame.
  savePresets(app);
  app.frameInterface();
  drawStorageBanner();
  ImGui::Render();
  int fbW = 0, fbH = 0;
  glfwGetFramebufferSize(g->window, &fbW, &fbH);
  glViewport(0, 0, fbW, fbH);
  glClearColor(0.16f, 0.16f, 0.16f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  app.afterPaint();
  app.framePresented(emscripten_get_now() - frameBegin);
  // A modified document or presets not yet in the store: leaving the page asks first.
  bool modified = g->presetWrite.has_value() || g->presetsUnsaved;
  // Any modified open document also sets the flag.
  for (const auto& od : app.state().engine->documents()) modified = modified || od->modified();
  tw_set_leave_flag(modified ? 1 : 0);
  // The first drawn frame's time since main started is recorded once and reported to the page.
  if (g->firstFrame) {
    g->firstFrame = false;
    app.state().firstFrameMs = emscripten_get_now() - g->start;
    tw_first_frame(app.state().firstFrameMs);
  }
}

// Step 5 and 6 of the start: the runner on the canvas, then the loading notice goes.
void startRunner() {
  // Each start failure tells the page why and sets Stopped, so the next mainLoop call cancels the
  // loop.
  if (!glfwInit()) {
    tw_loading_done("GLFW could not start");
    g->phase = Phase::Stopped;
    return;
  }
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  double cssW = 1280, cssH = 800;
  emscripten_get_element_css_size("#inkloom_canvas", &cssW, &cssH);
  // A CSS size below 1 on either side falls back to 1280 × 800 before the pixel ratio is applied.
  g->canvas = web::backingStoreSize(cssW < 1 ? 1280 : cssW, cssH < 1 ? 800 : cssH, emscripten_get_device_pixel_ratio());
  g->window = glfwCreateWindow(g->canvas.width, g->canvas.height, "Korvel Tintwerk", nullptr, nullptr);
  if (!g->window) {
    tw_loading_done("no WebGL2 context");
    g->phase = Phase::Stopped;
    return;
  }
  glfwMakeContextCurrent(g->window);
  glfwSetKeyCallback(g->window, onKey);
  glfwSetCursorPosCallback(g->window, onCursor);
  glfwSetMouseButtonCallback(g->window, onAny);
  glfwSetScrollCallback(g->window, onScroll);
  glfwSetWindowSizeCallback(g->window, onSize);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // No ini file: ImGui keeps no window layout between sessions.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(g->window, true);
  ImGui_ImplOpenGL3_Init("#version 300 es");

  shell::AppOptions options;
  options.cpuPath = g->switches.cpuPath;
  g->app = std::make_unique<shell::App>(browserServices(), options);
  auto& engine = *g->app->state().engine;
  // Decoding passes the job's cancel flag and progress through and uses the page's smaller save
  // cache.
  engine.fileIo.decode = [](std::span<const std::uint8_t> bytes, const std::string& name,
                            const std::optional<std::string>& format,
                            engine::JobStatus& status) -> Expected<engine::OpenedFile> {
    io::OpenControl oc;
    oc.cancel = &status.cancel;
    oc.progress = [&status](float p) { status.progress.store(p); };
    oc.saveCacheBudget = kWebSaveCache;
    auto opened = io::openBytes(bytes, name, format, oc);
    if (!opened.ok()) return unexpected(opened.error());
    return engine::OpenedFile{std::move(opened->document), std::move(opened->warnings), std::move(opened->saveContext)};
  };
  engine.fileIo.write = writeAsDownload;
  // The page's memory is tighter: a smaller cache of compressed blobs between saves.
  engine.fileIo.newSaveState = [] { return io::newSaveState(kWebSaveCache); };

  // Starts at 1; missing localStorage is logged, and preferences still load from whatever text
  // came back, "" when none.
  int available = 1;
  const std::string stored = takeString(tw_prefs_read(&available));
  if (!available) logError(web::kErrNoLocalStorage);
  g->app->loadPreferences(stored);
  // Set in mainLoop when the store answered; false here means the read failed or timed out.
  if (!g->presetsUsable) logError("Some brush presets could not be loaded");
  loadStoredPresets(*g->app);

  tw_install_listeners(web::openAcceptList().c_str());
  g->fonts.browserLanguage = emscripten_run_script_string("(navigator.language || '') + ''");
  tw_fetch_fonts();
  tw_loading_done(nullptr);
  g->phase = Phase::Running;
}

void mainLoop() {
  switch (g->phase) {
    case Phase::ReadingPresets: {
      const int st = tw_presets_state();
      // State 0 means still reading: wait until the deadline. 1 means the read succeeded; any
      // other state, or 0 past the deadline, is a failure.
      if (st == 0 && emscripten_get_now() < g->presetsDeadline) return;
      if (st == 1) {
        g->presetsUsable = true;
        g->presetRecords = tw_presets_count();
        logInfo(strprintf("inkloom-web: %d stored preset records", g->presetRecords));
      } else {
        // Past the deadline with no answer the timeout text is used, otherwise the page's own
        // error.
        g->presetsError = st == 0 ? std::string(web::kErrPresetTimeout) : takeString(tw_presets_error());
        logError("browser preset store: " + g->presetsError);
      }
      // The runner starts after success and failure alike; presetsUsable decides whether presets
      // are loaded and saved.
      startRunner();
      return;
    }
    case Phase::Running: runFrame(); return;
    // Reached only after startRunner failed.
    case Phase::Stopped: emscripten_cancel_main_loop(); return;
  }
}

}  // namespace

extern "C" {

// Checks one stored preset record before its bytes are read; null when it is accepted.
EMSCRIPTEN_KEEPALIVE const char* tw_preset_check(const char* name, double size, int isBlob) {
  // Static so the returned pointer stays valid after return, until the next refusal overwrites it.
  static std::string error;
  // Checked before anything else, so a record past the limit is refused even with a null name.
  if (g->presetCheck.records() >= web::kPresetRecordLimit) return web::kErrPresetRecordLimit;
  if (!name) return web::kErrInvalidPresetName;
  if (!isBlob) return "record is not a Blob";
  // Negative sizes and NaN fail this test and are refused as too large.
  if (!(size >= 0)) return web::kErrPresetTooLarge;
  auto st = g->presetCheck.admit(name, std::uint64_t(size));
  if (st.ok()) return nullptr;
  error = st.error();
  return error.c_str();
}

EMSCRIPTEN_KEEPALIVE void tw_control_push(double client, const char* line) {
  if (!g || !line) return;
  g->control.push(std::uint64_t(client), line);
  g->dirty = true;
}

// The notice's "Retry saving presets".
EMSCRIPTEN_KEEPALIVE void tw_presets_retry() {
  if (!g) return;
  g->retryPresets = true;
  g->dirty = true;
}

EMSCRIPTEN_KEEPALIVE void tw_wake() {
  if (g) g->dirty = true;
}

// Milliseconds of one whole-document composite of the active document (mean of `runs`).
EMSCRIPTEN_KEEPALIVE double tw_composite_active(int runs) {
  // -1 stands for no result: no app, no active document or runs below 1.
  if (!g || !g->app || runs < 1) return -1;
  const auto* od = g->app->state().engine->active();
  if (!od) return -1;
  const doc::Document& d = od->doc();
  const raster::Rect r{0, 0, std::int32_t(d.size.width), std::int32_t(d.size.height)};
  const double t0 = emscripten_get_now();
  std::size_t sink = 0;
  // Summing the output sizes uses each composite's result; a zero sum returns -1.
  for (int i = 0; i < runs; ++i) sink += compose::renderRegion(d, r).rgba.size();
  const double ms = (emscripten_get_now() - t0) / runs;
  return sink ? ms : -1;
}

// Milliseconds of one tiled composite of a generated document (the benchmark's), mean of
// `runs`; building it is not timed.
EMSCRIPTEN_KEEPALIVE double tw_composite_generated(int width, int height, int layers, int runs) {
  // Sizes above 8000, more than 20 layers or any count below 1 return -1 without building
  // anything.
  if (width < 1 || height < 1 || width > 8000 || height > 8000 || layers < 1 || layers > 20 || runs < 1) return -1;
  const doc::Document d = apps::benchDocument(width, height, layers);
  const double t0 = emscripten_get_now();
  std::size_t sink = 0;
  for (int i = 0; i < runs; ++i) sink += apps::compositeByTiles(d);
  const double ms = (emscripten_get_now() - t0) / runs;
  return sink ? ms : -1;
}

EMSCRIPTEN_KEEPALIVE const char* tw_preset_status() {
  // Static so the returned text stays valid until the next call.
  static std::string out;
  if (!g) return "{}";
  nlohmann::json j{{"reading", g->phase == Phase::ReadingPresets},
                   {"usable", g->presetsUsable},
                   {"error", g->presetsError},
                   {"records", g->presetRecords},
                   {"writing", g->presetWrite.has_value()},
                   {"unsaved", g->presetsUnsaved},
                   {"writeError", g->presetWriteError},
                   {"banner", storageBanner()}};
  out = j.dump();
  return out.c_str();
}

}  // extern "C"

int main() {
  // Exported functions that test g for null cope with being called before this line runs.
  g = new WebState();
  g->start = emscripten_get_now();
  // Files arrive in and leave through the page's in-memory file system.
  mkdir("/uploads", 0700);
  mkdir("/downloads", 0700);
  // Returning here without setting a main loop ends the start: nothing else runs.
  if (!tw_has_document()) {
    logError("no document");
    return 0;
  }
  if (!tw_has_canvas()) {
    logError("missing <canvas id=\"inkloom_canvas\">");
    return 0;
  }
  // Only the page's query string is read for switches.
  g->switches = web::parseQuerySwitches(takeString(tw_query()));
  // The store is read once, within one deadline from here; the runner starts afterwards.
  g->presetsDeadline = emscripten_get_now() + web::kPresetReadDeadlineSeconds * 1000.0 + 250.0;
  tw_presets_start(web::kPresetReadDeadlineSeconds * 1000.0);
  // An fps of 0 lets the browser's animation frames drive mainLoop; with simulate_infinite_loop
  // false, main returns at once and the heap-held state keeps living.
  emscripten_set_main_loop(mainLoop, 0, false);
  return 0;
}
