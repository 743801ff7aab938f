#pragma once
// The application shell: AppState and the three per-frame entry points (raw-input hook,
// frame logic, frame interface), plus the command front door used by every part of it.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/prefs/writer.hpp"
#include "tintwerk/shell/canvas_view.hpp"
#include "tintwerk/shell/commands.hpp"
#include "tintwerk/shell/dialogs.hpp"
#include "tintwerk/shell/platform.hpp"
#include "tintwerk/shell/session.hpp"
#include "tintwerk/shell/tool_options.hpp"
#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {

using engine::Json;

// One step of queued synthetic input, delivered by the raw-input hook of one frame.
struct SyntheticStep {
  enum class Kind { Pointer, Key, KeyRelease, Text } kind = Kind::Pointer;
  double x = 0, y = 0;
  bool buttons[3] = {false, false, false};
  std::uint8_t mods = 0;
  bool space = false;  // the space bar held with a pointer step
  KeyCombo key;
  std::string text;
  double wheel = 0;
  // Set on the last step of a request: reply when it is delivered.
  std::optional<std::uint64_t> replyClient;
  Json replyId;
  std::uint64_t docAtQueue = 0;
  std::uint64_t focusAtQueue = 0;
};

struct PendingScreenshot {
  std::uint64_t client = 0;
  Json id;
};

// An app.open request answered when its open job ends.
struct PendingOpen {
  std::uint64_t client = 0;
  Json id;
  std::uint64_t job = 0;
};

struct ControlRequest {
  std::uint64_t client = 0;
  std::string line;
  double arrived = 0;
};

struct CanvasStats {
  int uploadsLastFrame = 0;
  double compositeMs = 0;
  double uploadMs = 0;
  std::uint64_t uploadsTotal = 0;
  int tilesPending = 0;
};

class TileCache;  // GPU tiles of one document (canvas.cpp)
class CpuCanvas;  // the CPU path (cpu_canvas.cpp)

struct LayersPanelExtra;  // thumbnails, filter bar, mask target (layers_panel.hpp)
struct InspectExtra;      // stroke trace and histogram (inspect_extra.hpp)
struct AdjustmentsUi;     // adjustment drags, previews and dialogs (adjustments_ui.hpp)
struct LayerStyleUi;      // the Layer Style dialog (layer_style_dialog.cpp)
struct FilterUi;          // filter dialogs and their previews (filter_dialog.cpp)

struct LayersPanelState {
  std::optional<std::uint64_t> renaming;
  std::string renameText;
  bool renameFocus = false;
  std::optional<bool> sweepTarget;  // visibility chosen at the first eye of a sweep
  std::vector<std::uint64_t> sweepDone;
  std::string sweepKey;
  std::uint64_t sweepCounter = 0;
  std::string sliderKey;
  std::shared_ptr<LayersPanelExtra> extra;
};

// A yes/no confirmation; the dialog code turns it into a prompt dialog on the next frame.
struct ConfirmDialog {
  bool open = false;
  bool justOpened = false;
  std::string title, text, command;
  Json params;
};

struct AppOptions {
  bool cpuPath = false;
};

struct AppState {
  // Session: the engine owns the documents; views follow them by session id.
  std::unique_ptr<engine::Engine> engine;
  std::vector<std::uint64_t> viewIds;  // parallel to the engine's document list
  std::vector<CanvasView> views;
  std::map<std::uint64_t, std::unique_ptr<TileCache>> tiles;
  // Preferences writer.
  prefs::PreferencesWriter prefsWriter;
  // Tools.
  ToolState tools;
  std::optional<Tool> temporaryTool;
  TemporaryStack temporaryStack;  // spring-loaded tools held down, newest last
  // Commands and shortcuts.
  ShortcutMap shortcuts;
  // View toggles.
  bool flip = false, extras = true, pixelGrid = true, rulers = false;
  bool showGuides = true, lockGuides = false;
  // A guide being dragged out of a ruler (index -1) or moved (its index).
  struct GuideDrag {
    bool active = false;
    bool vertical = false;
    int index = -1;
    double position = 0;  // document pixels
  } guideDrag;
  bool capsLock = false;
  // Panels.
  bool showLayers = true, showHistory = true, showColor = true, showProperties = true;
  bool panelsHidden = false;
  std::string theme = "pro";
  // Platform.
  PlatformServices platform;
  AppOptions options;
  // Notices and status.
  NoticeQueue notices;
  std::optional<double> noticeWake;  // when the next notice starts to fade (frame clock)
  bool noticeAutoHide = true;        // interface.notificationAutoHide
  double noticeSeconds = 5;          // interface.notificationDurationSeconds
  std::string status;
  bool statusError = false;
  std::uint64_t statusSerial = 0;  // counts setStatus calls
  // Frame statistics.
  FrameStats frames;
  double frameStart = 0, lastFrameMs = 0, uiMs = 0, uiMaxMs = 0, fps = 0;
  double firstFrameMs = -1;
  std::deque<double> frameTimes;  // whole frames (input to present), newest last, at most 120
  std::deque<int> frameUploads;   // tiles uploaded in those frames
  std::string lastCommand;
  double commandMs = 0;
  CanvasStats canvas;
  // Automation.
  std::deque<ControlRequest> requests;
  std::deque<SyntheticStep> synthetic;
  std::vector<PendingScreenshot> screenshots;
  std::vector<PendingOpen> opens;
  bool syntheticActive = false;
  bool syntheticSpace = false;  // the space bar is held by synthetic pointer input
  SyntheticStep lastSynthetic;
  engine::RequestDispatcher* dispatcher = nullptr;
  // Interface state.
  LayersPanelState layers;
  ConfirmDialog confirm;
  DialogStack dialogs;
  bool quitting = false;  // quit waits for the unsaved-changes prompts
  Json uiState = Json::object();  // ui.set values of features that keep no state of their own
  std::vector<std::string> extraWindows;
  std::string focus, focusRequest;
  std::uint64_t focusSerial = 0;
  std::shared_ptr<InspectExtra> inspectExtra;
  // Interface state of the adjustment panels and dialogs; kept here so each editor owns its own.
  mutable std::shared_ptr<AdjustmentsUi> adjustmentsUi;
  mutable std::shared_ptr<LayerStyleUi> layerStyleUi;
  mutable std::shared_ptr<FilterUi> filterUi;
  // Render path: GPU-loss information and the CPU path's image of the active document.
  std::string gpuInfo;
  std::optional<std::uint64_t> gpuNotice;
  std::shared_ptr<CpuCanvas> cpuCanvas;
  std::uint64_t cpuCanvasDoc = 0;
  Json gpuLayerFit;  // {needed, budget} in MiB for the active document
  std::uint64_t gpuBudgetLogged = 0;
  std::pair<float, float> historyScroll{0, 0};  // the History panel's scroll and its maximum
  std::array<std::uint64_t, 3> historyShown{};   // document, current row and rows last drawn
  bool closeMenus = false;  // Escape pressed while a menu was open: close it this frame
  bool searchOpen = false, searchJustOpened = false;
  char search[128] = "";
  int searchSelected = 0;
  WheelAccumulator wheel;
  ScreenRect canvasArea;
  double pixelsPerPoint = 1.0;
  int windowW = 0, windowH = 0;
  bool quit = false;
  std::string title;
  // Gesture state.
  bool dragging = false;
  Vec2 dragStartDoc, dragLastDoc;
  Vec2 dragStartScreen;
  std::vector<std::vector<double>> strokePoints;
  double rotateStartAngle = 0, rotateStartView = 0;
};

class App {
 public:
  App(PlatformServices services, AppOptions options = {});
  ~App();

  // 1. Raw-input hook: shortcuts see the keys before any widget; synthetic input is applied.
  void rawInput(const RawInput& in);
  // 2. Frame logic: automation, housekeeping, jobs, preferences.
  void frameLogic(double now);
  // 3. Frame interface: builds every widget.
  void frameInterface();
  // After the frame has been painted: answers screenshots.
  void afterPaint();

  // Loads stored preferences text (empty: nothing stored).
  void loadPreferences(const std::string& text);

  // The front door: shell handlers or the engine, with the confirmation step.
  engine::CommandResult invoke(const std::string& id, const Json& params = Json::object(),
                               bool fromMenu = false);
  // A modal window is up (a dialog, a confirmation, an adjustment, Export As or Save As): it
  // owns the keyboard and every other command waits.
  bool modalOpen() const;
  bool enabled(std::string_view id) const;
  bool checked(std::string_view id) const;
  // Why the interface cannot offer `id` at all (its feature is not built yet, or the engine
  // has no such command); none for commands that exist. `label` names it in the text.
  std::optional<std::string> unavailableReason(std::string_view id, std::string_view label = {}) const;
  // Why `id` is disabled right now ("" when it is enabled), for tooltips and the status line.
  std::string disabledReason(std::string_view id) const;
  // The label a command is known by (catalogue, shell table, tool table), else one made
  // from its id; never the raw id.
  std::string commandLabel(std::string_view id) const;
  std::vector<MenuItem> menus() const;

  // `sticky`: the notice stays until removed or closed (its condition still holds).
  std::uint64_t pushNotice(std::string title, std::string body, unsigned char kind = 0, bool sticky = false);
  void setStatus(std::string text, bool error = false);

  // Automation: handles one request, returning the reply now or nothing when it is answered
  // later (input after delivery, screenshots after painting).
  std::optional<Json> handleRequest(const Json& req, std::uint64_t client);
  Json inspect() const;

  AppState& state() { return s_; }
  const AppState& state() const { return s_; }
  bool quitRequested() const { return s_.quit; }
  bool wantsFrames() const;
  // Drops every GPU texture (before the platform tears its context down).
  void releaseTextures();
  // The entry layer reports each presented frame's wall-clock time.
  void framePresented(double ms);

 private:
  void syncViews();
  void updateTitle();
  CanvasView* activeView();
  void applyTheme();
  void handleKey(const RawKeyEvent& k);
  static int toolkitKey(const std::string& key);
  void deliverSynthetic();
  void drawMenuBar();
  void drawOptionsBar(float y, float h);
  void drawToolbox(float y, float h);
  void drawDock(float x, float y, float w, float h);
  void drawDocumentArea(float x, float y, float w, float h);
  void drawCanvas();
  void drawStatusBar(float y, float h);
  void drawNotices();
  void drawDialogs();
  void drawLayersPanel();
  void drawHistoryPanel();
  void drawColorPanel();
  void drawPropertiesPanel();
  void canvasGesture(const CanvasTransform& t, bool hovered, bool active);
  // Guides dragged out of the rulers or moved; true while it owns the pointer.
  bool guideGesture(const CanvasTransform& t, bool hovered, bool active);
  void reportResult(const std::string& id, const engine::CommandResult& r);
  // "Opened {name}", and the reader's warnings as a notice.
  void reportOpened(const std::string& name, const Json& warnings);
  // The Layers panel's gestures of one frame, run after it is drawn.
  void runPanelCommands(std::vector<std::pair<std::string, Json>>& commands);
  Json replyFor(const engine::CommandResult& r) const;
  std::optional<Json> uiSet(const Json& req);
  std::optional<Json> queueInput(const Json& req, std::uint64_t client);

  AppState s_;
  std::unique_ptr<engine::RequestDispatcher> dispatcher_;
  double now_ = 0;
  double start_ = -1;
  std::chrono::steady_clock::time_point nowWall_ = std::chrono::steady_clock::now();  // when now_ was read
};

// A document tab's text: "{mark}{name} @ {zoom}% ({mode}/{bits})", the mark "*" when modified.
std::string documentTabLabel(const engine::OpenDocument& od, double zoom);

// Base64 of bytes (automation screenshots).
std::string base64(const std::vector<std::uint8_t>& bytes);

// Key names for the automation `ui.key` request: "ctrl+s", "Shift+Tab", "F7" …
std::optional<KeyCombo> parseKeyRequest(const std::string& key, const Json& modifiers,
                                        bool cmdIsCtrl);

}  // namespace tintwerk::shell
