// tintwerk-desktop: the desktop editor. A GLFW window with an OpenGL 3.3 core context, the
// toolkit's GLFW and OpenGL 3 backends, and the shell driven once per frame.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <sstream>
#include <string>

#include "desktop.hpp"
#include "tintwerk/base/file.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/dialogs.hpp"
#include "tintwerk/shell/icons.hpp"

namespace fs = std::filesystem;
using namespace tintwerk;

namespace {

// Taken during static initialization, before main runs, so the first-frame time reported later
// includes start-up.
const auto kProcessStart = std::chrono::steady_clock::now();

// State shared by the GLFW callbacks and the frame loop. gRaw gathers key events until the next
// frame hands them to the app, gDirty asks for a redraw, and gApp lets the cursor callback reach
// the app once it exists.
shell::RawInput gRaw;
bool gDirty = true;
shell::App* gApp = nullptr;

// Maps a GLFW key to the shell's key name. Keypad digits share names with the top-row ones, and
// keypad plus and minus read as = and -. Any other key yields an empty name.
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

void onKey(GLFWwindow*, int key, int, int action, int mods) {
  gDirty = true;
  const std::string name = keyName(key);
  // Unnamed keys still mark the frame dirty but send no key event.
  if (name.empty()) return;
  shell::RawKeyEvent e;
  e.combo.key = name;
  if (mods & GLFW_MOD_CONTROL) e.combo.mods |= shell::kModCtrl;
  if (mods & GLFW_MOD_ALT) e.combo.mods |= shell::kModAlt;
  if (mods & GLFW_MOD_SHIFT) e.combo.mods |= shell::kModShift;
  if (mods & GLFW_MOD_SUPER) e.combo.mods |= shell::kModSuper;
  // Both press and repeat count as down.
  e.down = action != GLFW_RELEASE;
  // Caps Lock appears in mods only because lock-key mods are switched on before the callbacks are
  // set.
  gRaw.capsLock = (mods & GLFW_MOD_CAPS_LOCK) != 0;
  gRaw.keys.push_back(e);
}

void onCursor(GLFWwindow*, double, double) {
  gDirty = true;
  // Real mouse motion ends any synthetic pointer the app was running.
  if (gApp) gApp->state().syntheticActive = false;
}
void onAny(GLFWwindow*, int, int, int) { gDirty = true; }
void onScroll(GLFWwindow*, double, double) { gDirty = true; }
void onSize(GLFWwindow*, int, int) { gDirty = true; }

// Prefers XDG_CONFIG_HOME, then ~/.config. With neither set the result is empty, and preferences
// are not written to disk.
std::string configDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/korvel-tintwerk";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/korvel-tintwerk";
  return {};
}

// Writes to a side file and renames it over the target, so the preferences file is replaced whole
// or not at all. A failure to create the folder is ignored here and surfaces when the side file
// can't be opened.
Status writeFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return unexpected("can't write " + tmp);
    f << text;
    if (!f.flush()) return unexpected("can't write " + tmp);
  }
  fs::rename(tmp, path, ec);
  if (ec) return unexpected(ec.message());
  return {};
}

Expected<shell::OpenedFile> openFile(const std::string& path) {
  // Only regular files; large ones are mapped, not copied.
  auto bytes = files::readFile(path);
  if (!bytes) return unexpected(bytes.error());
  // The importer gets only the file name, not the full path.
  auto opened = io::openBytes(bytes->bytes(), fs::path(path).filename().string());
  if (!opened) return unexpected(opened.error());
  return shell::OpenedFile{std::move(opened->document), std::move(opened->warnings)};
}

void usage() {
  std::fputs(
      "usage: tintwerk-desktop [--control PATH] [--allow-read DIR] [--size WxH]\n"
      "  --control PATH     serve JSON-lines automation on a Unix-domain socket (mode 0600)\n"
      "  --allow-read DIR   let automation open files under DIR\n"
      "  --size WxH         initial window size in screen points\n"
      "  --cpu              draw the canvas on the CPU path\n",
      stderr);
}

}  // namespace

namespace {

// The interface fonts from their Debian packages (fonts-dejavu-core,
// fonts-material-design-icons-iconfont, fonts-droid-fallback); the CJK one is read once needed.
struct InterfaceFontFiles {
  // Both fonts are read when the struct is built; a missing file yields an empty vector.
  std::vector<char> text = slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  std::vector<char> icons = slurp("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
  std::vector<char> cjk;
  std::uint64_t generation = 0;
  std::string language;

  static std::vector<char> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  // Records the font generation and language it was built for, so the frame loop can tell when to
  // rebuild. The CJK font is read on first need and kept from then on. The returned spans point
  // into this object's vectors.
  shell::InterfaceFonts fonts(const std::string& lang) {
    generation = shell::fontGeneration();
    language = lang;
    if (cjk.empty() && (generation > 0 || shell::cjkNeeded(lang)))
      cjk = slurp("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
    shell::InterfaceFonts f;
    f.text = {text.data(), text.size()};
    f.icons = {icons.data(), icons.size()};
    f.cjk = {cjk.data(), cjk.size()};
    f.points = 14.f;
    f.language = lang;
    return f;
  }
};

// The interface.language preference wins. An empty value or "auto" falls back to LANG, which may
// leave the result empty.
std::string interfaceLanguage(shell::App& app) {
  std::string lang;
  if (auto p = app.state().engine->preferences().get("interface.language"); p && p->is_string())
    lang = p->get<std::string>();
  if (lang.empty() || lang == "auto") {
    const char* env = std::getenv("LANG");
    lang = env ? env : "";
  }
  return lang;
}

}  // namespace

int main(int argc, char** argv) {
  std::string controlPath, allowRead;
  bool cpuPath = false;
  int winW = 1440, winH = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--control" && i + 1 < argc) controlPath = argv[++i];
    else if (a == "--allow-read" && i + 1 < argc) allowRead = argv[++i];
    else if (a == "--cpu") cpuPath = true;
    else if (a == "--size" && i + 1 < argc) {
      // The size needs both numbers and at least 200 by 150; otherwise the program prints usage
      // and exits with status 2.
      if (std::sscanf(argv[++i], "%dx%d", &winW, &winH) != 2 || winW < 200 || winH < 150) {
        usage();
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "tintwerk-desktop: unknown argument %s\n", a.c_str());
      usage();
      return 2;
    }
  }

  glfwSetErrorCallback([](int code, const char* msg) { std::fprintf(stderr, "glfw error %d: %s\n", code, msg); });
  if (!glfwInit()) {
    std::fputs("tintwerk-desktop: no display (is DISPLAY set?)\n", stderr);
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(winW, winH, "Korvel Tintwerk", nullptr, nullptr);
  if (!window) {
    std::fputs("tintwerk-desktop: can't create an OpenGL 3.3 window\n", stderr);
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  // No vsync: the loop paces itself by waiting for events when idle.
  glfwSwapInterval(0);
  // Our callbacks first; the toolkit's backend chains to them.
  glfwSetInputMode(window, GLFW_LOCK_KEY_MODS, GLFW_TRUE);
  glfwSetKeyCallback(window, onKey);
  glfwSetCursorPosCallback(window, onCursor);
  glfwSetMouseButtonCallback(window, onAny);
  glfwSetScrollCallback(window, onScroll);
  glfwSetWindowSizeCallback(window, onSize);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini is read or written.
  io.IniFilename = nullptr;
  InterfaceFontFiles fontFiles;
  // The first atlas is built before preferences load, with no language; the frame loop rebuilds it
  // once the language is known.
  shell::buildInterfaceFonts(*io.Fonts, fontFiles.fonts(""));
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  desktop::GlTextures textures;
  desktop::ControlSocket control;
  shell::PlatformServices services;
  services.textures = &textures;
  const std::string cfg = configDir();
  // Empty when there is no config folder; then writePreferences stays unset and the loader gets
  // empty text.
  const std::string prefsPath = cfg.empty() ? std::string() : cfg + "/preferences.json";
  if (!prefsPath.empty())
    services.writePreferences = [prefsPath](const std::string& text) { return writeFile(prefsPath, text); };
  services.setWindowTitle = [window](const std::string& t) { glfwSetWindowTitle(window, t.c_str()); };
  // Captures in framebuffer pixels, which can differ from window points on scaled displays.
  services.capturePng = [window]() {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    return desktop::captureBackBufferPng(w, h);
  };
  services.openFile = openFile;
  desktop::installFileChooser(services);
  if (!allowRead.empty()) {
    std::error_code ec;
    const fs::path canon = fs::weakly_canonical(allowRead, ec);
    // If canonicalizing fails, the folder is used as given.
    services.readAuthority = ec ? allowRead : canon.string();
  }
  services.resizeWindow = [window](int w, int h) { glfwSetWindowSize(window, w, h); };
  services.requestQuit = [window]() { glfwSetWindowShouldClose(window, GLFW_TRUE); };
  if (!controlPath.empty()) {
    // A control socket that can't be opened ends the program with status 1 before the app is
    // built.
    if (auto st = control.listen(controlPath); !st) {
      std::fprintf(stderr, "tintwerk-desktop: %s\n", st.error().c_str());
      return 1;
    }
    services.control = &control;
  }

  shell::AppOptions options;
  options.cpuPath = cpuPath;
  shell::App app(std::move(services), options);
  gApp = &app;
  // File services for file.open and the savers: the import dispatcher and the writers.
  app.state().engine->fileIo.decode = [](std::span<const std::uint8_t> bytes, const std::string& name,
                                         const std::optional<std::string>& format,
                                         engine::JobStatus& status) -> Expected<engine::OpenedFile> {
    io::OpenControl oc;
    oc.cancel = &status.cancel;
    oc.progress = [&status](float p) { status.progress.store(p); };
    auto opened = io::openBytes(bytes, name, format, oc);
    if (!opened.ok()) return unexpected(opened.error());
    return engine::OpenedFile{std::move(opened->document), std::move(opened->warnings), std::move(opened->saveContext)};
  };
  app.state().engine->fileIo.newSaveState = [] { return io::newSaveState(); };
  app.state().engine->fileIo.write = [](const doc::Document& d, const std::string& path,
                                        const nlohmann::json& saveOptions, const engine::WriteControl& job) {
    io::WriteControl c;
    c.progress = job.progress;
    c.cancel = job.cancel;
    return io::writeFile(d, path, saveOptions, static_cast<format::SaveContext*>(job.saveState.get()), c);
  };
  {
    std::string text;
    if (!prefsPath.empty()) {
      std::ifstream f(prefsPath, std::ios::binary);
      if (f) {
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
      }
    }
    // Runs even with empty text, so the app always gets its preferences loaded once.
    app.loadPreferences(text);
  }

  const auto start = std::chrono::steady_clock::now();
  // settle counts the frames still drawn after the last input or socket line, here three, so
  // changes that show a frame late are still drawn.
  int settle = 3;
  bool first = true;
  while (!app.quitRequested()) {
    if (glfwWindowShouldClose(window)) {
      // The close button asks about unsaved documents first, as File > Exit does.
      glfwSetWindowShouldClose(window, GLFW_FALSE);
      // The flag was cleared first, so a false result keeps the window open and a later close can
      // ask again.
      if (shell::beginQuit(app)) break;
      gDirty = true;
    }
    // With pending work the loop polls and goes on at once. When idle it waits at most 20 ms, so
    // the control socket is still pumped about fifty times a second.
    const bool busy = gDirty || settle > 0 || app.wantsFrames();
    if (busy) glfwPollEvents();
    else glfwWaitEventsTimeout(0.02);
    const bool lines = control.pump();
    if (gDirty || lines) settle = 3;
    // When nothing changed and no frames are wanted, this pass draws nothing.
    if (!(gDirty || lines || settle > 0 || app.wantsFrames())) continue;
    gDirty = false;
    if (settle > 0) --settle;

    const auto frameBegin = std::chrono::steady_clock::now();
    // Text that needs more glyphs (CJK names, a CJK interface language) rebuilds the atlas.
    if (!first) {
      const std::string lang = interfaceLanguage(app);
      if (shell::fontGeneration() != fontFiles.generation || lang != fontFiles.language) {
        shell::buildInterfaceFonts(*io.Fonts, fontFiles.fonts(lang));
        // The GL font texture is recreated so it holds the new atlas.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Raw input goes to the app before ImGui::NewFrame, and clearing the keys afterwards delivers
    // each event once.
    app.rawInput(gRaw);
    gRaw.keys.clear();
    ImGui::NewFrame();
    // Seconds since the loop began.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app.frameLogic(now);
    app.frameInterface();
    ImGui::Render();
    int fbW = 0, fbH = 0;
    glfwGetFramebufferSize(window, &fbW, &fbH);
    glViewport(0, 0, fbW, fbH);
    glClearColor(0.16f, 0.16f, 0.16f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Called after the interface is drawn and before the swap, while the back buffer still holds
    // this frame.
    app.afterPaint();
    glfwSwapBuffers(window);
    // Frame time in milliseconds, from before the font check to after the swap.
    app.framePresented(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameBegin).count());
    if (first) {
      // Waits for the GPU, so the first-frame time counts drawing that has actually finished.
      glFinish();
      app.state().firstFrameMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart).count();
      std::fprintf(stderr, "tintwerk-desktop: first frame after %.1f ms\n", app.state().firstFrameMs);
      first = false;
    }
  }

  // App textures are freed before the OpenGL backend shuts down and the window is destroyed.
  app.releaseTextures();  // while the GL context is alive
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  // Cleared before the toolkit context goes, so onCursor no longer reaches the app.
  gApp = nullptr;
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
