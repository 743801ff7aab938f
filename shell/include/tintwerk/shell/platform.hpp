#pragma once
// What the entry layer hands the shell: optional platform hooks. A feature whose hook is
// absent is hidden or refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"
#include "tintwerk/shell/commands.hpp"

namespace tintwerk::shell {

// One key transition seen by the platform this frame.
struct RawKeyEvent {
  KeyCombo combo;  // key name and the modifiers held
  bool down = true;
};

// The frame's raw input as the raw-input hook sees it.
struct RawInput {
  std::vector<RawKeyEvent> keys;
  bool capsLock = false;  // precise cursors while on
};

// GPU textures owned by the platform's renderer; ids are the toolkit's texture ids.
class TextureHost {
 public:
  virtual ~TextureHost() = default;
  // RGBA8 straight alpha, rows top first (null: undefined contents). `repeat` wraps (the
  // checkerboard), `crisp` magnifies without filtering.
  virtual void* create(int w, int h, const std::uint8_t* rgba, bool repeat, bool crisp) = 0;
  virtual void update(void* tex, int w, int h, const std::uint8_t* rgba) = 0;
  // Replaces a w × h rectangle at (x, y) of an existing texture.
  virtual void updateRegion(void* tex, int x, int y, int w, int h, const std::uint8_t* rgba) = 0;
  virtual void destroy(void* tex) = 0;
};

// A transport of JSON-lines requests (the automation socket).
class ControlChannel {
 public:
  virtual ~ControlChannel() = default;
  // Complete lines received since the last call, with the client they came from.
  virtual std::vector<std::pair<std::uint64_t, std::string>> poll() = 0;
  virtual void reply(std::uint64_t client, const std::string& line) = 0;
};

struct OpenedFile {
  doc::Document document;
  std::vector<std::string> warnings;
};

// One entry of a folder, as our own file chooser lists it.
struct DirEntry {
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;
};

struct PlatformServices {
  std::function<Status(const std::string& text)> writePreferences;
  std::function<void(const std::string& title)> setWindowTitle;
  TextureHost* textures = nullptr;
  ControlChannel* control = nullptr;
  // PNG of the frame just painted (before it is presented).
  std::function<Expected<std::vector<std::uint8_t>>()> capturePng;
  // Reads and imports a file; absent when no importer is built in.
  std::function<Expected<OpenedFile>(const std::string& path)> openFile;
  // Directory automation may read from; absent: no read authority.
  std::optional<std::string> readAuthority;
  std::function<void(int w, int h)> resizeWindow;
  std::function<void()> requestQuit;
  std::function<void(double at)> requestRepaint;
  // Shows the platform's own file chooser for File > Open (the browser's file input).
  std::function<void()> chooseFiles;
  // Lists a folder for the editor's own file chooser; absent: no chooser.
  std::function<Expected<std::vector<DirEntry>>(const std::string& dir)> listDirectory;
  std::string startDirectory;               // where the chooser first opens
  std::vector<std::string> openExtensions;  // "All Formats" of the Open chooser
  // Where recent files cannot be reopened: the refusal text.
  std::optional<std::string> openRecentRefusal;
  bool cmdIsCtrl = true;
};

}  // namespace tintwerk::shell
