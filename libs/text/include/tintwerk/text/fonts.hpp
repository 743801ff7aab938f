#pragma once
// Installed fonts and the rules that turn a family name or a PostScript name into one face.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk::text {

// Family and style read from a PostScript name such as "TimesNewRomanPS-BoldItalicMT".
struct PsName {
  std::string family;  // "TimesNewRoman"
  unsigned weight = 400;
  bool italic = false;
};
PsName parsePostScriptName(std::string_view name);

// Weight of a (case-insensitive) weight word; 400 when it names none.
unsigned weightOfWord(std::string_view word);

struct FaceInfo {
  std::string path;
  int index = 0;  // face within a collection
  std::string family;
  std::string style;
  std::string postscript;
  unsigned weight = 400;
  bool italic = false;
};

struct LoadedFace;  // FreeType and HarfBuzz objects of one face, kept once loaded

// What a request resolved to, and whether it had to fall back.
struct Resolved {
  int face = -1;  // index into faces(); -1 when no font is installed
  bool fallback = false;
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Adds every face of the font files under `dir` (recursively).
  void addDirectory(const std::string& dir);
  // Adds the faces of one file; false when it holds none.
  bool addFile(const std::string& path);

  const std::vector<FaceInfo>& faces() const { return faces_; }
  // Family names, sorted, each once.
  std::vector<std::string> families() const;

  // A family (installed name, a common name with a metric-compatible stand-in, or a name
  // whose trailing " Std"/" Pro" is ignored) at the nearest weight and slant.
  Resolved resolve(std::string_view family, unsigned weight, bool italic) const;
  // An exact PostScript name of an installed face first, then the name rules.
  Resolved resolvePostScript(std::string_view name) const;

  // The loaded face (null when its file cannot be read). Callers hold lock() while using it.
  LoadedFace* load(int face);
  std::mutex& lock() { return mutex_; }

 private:
  std::vector<FaceInfo> faces_;
  std::vector<std::unique_ptr<LoadedFace>> loaded_;
  void* ft_ = nullptr;  // FT_Library
  std::mutex mutex_;
};

// The process's fonts: the directories of TINTWERK_FONT_DIRS (':'-separated) when set, else
// the system's fonts (fontconfig where it is available), scanned on first use.
FontLibrary& systemFonts();

}  // namespace tintwerk::text
