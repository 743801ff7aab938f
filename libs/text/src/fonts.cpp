// Font discovery and name resolution.

#include "tintwerk/text/fonts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#ifdef TINTWERK_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "loaded_face.hpp"

namespace tintwerk::text {
namespace {

// Lower-cases byte by byte; the unsigned char cast keeps bytes above 127 from reaching tolower as
// negative values, which would be undefined.
std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// False when the suffix is longer than s. The test ignores case, so "BoldIT" ends with "It".
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == lower(suffix);
}

// Lower-case letters and digits only: "Times New Roman" and "TimesNewRoman" compare equal.
std::string key(std::string_view s) {
  std::string o;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) o += char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// A family name without a trailing "Std" or "Pro" (with or without the space).
std::string familyKey(std::string_view s) {
  std::string k = key(s);
  for (const char* suf : {"std", "pro"})
    if (k.size() > 3 && k.compare(k.size() - 3, 3, suf) == 0) {
      k.resize(k.size() - 3);
      break;
    }
  return k;
}

// Common families with a metric-compatible face among the free fonts.
const char* standIn(const std::string& k) {
  // Keys are compared against familyKey output, so each entry is written lower-case, letters and
  // digits only, with no Std/Pro. The caller re-keys the returned family before matching it.
  static const std::pair<const char*, const char*> kMap[] = {
      {"arial", "Liberation Sans"},          {"arialmt", "Liberation Sans"},
      {"helvetica", "Liberation Sans"},      {"helveticaneue", "Liberation Sans"},
      {"myriad", "Liberation Sans"},         {"verdana", "DejaVu Sans"},
      {"timesnewroman", "Liberation Serif"}, {"times", "Liberation Serif"},
      {"minion", "Liberation Serif"},        {"georgia", "DejaVu Serif"},
      {"couriernew", "Liberation Mono"},     {"courier", "Liberation Mono"},
      {"consolas", "Liberation Mono"},       {"menlo", "DejaVu Sans Mono"},
  };
  for (const auto& [from, to] : kMap)
    if (k == from) return to;
  return nullptr;
}

// The extension is compared case-insensitively, so ".TTF" counts. Any other font format is never
// scanned.
bool isFontFile(const std::filesystem::path& p) {
  const std::string e = lower(p.extension().string());
  return e == ".ttf" || e == ".otf" || e == ".ttc" || e == ".otc";
}

}  // namespace

// Matches whole words only. "Extra Light" written with a space, and "Regular", both fall through
// to 400.
unsigned weightOfWord(std::string_view word) {
  const std::string w = lower(word);
  if (w == "thin" || w == "hairline") return 100;
  if (w == "extralight" || w == "ultralight") return 200;
  if (w == "light") return 300;
  if (w == "medium") return 500;
  if (w == "semibold" || w == "demibold" || w == "demi") return 600;
  if (w == "bold") return 700;
  if (w == "extrabold" || w == "ultrabold") return 800;
  if (w == "heavy" || w == "black") return 900;
  return 400;
}

// Worked example: "TimesNewRomanPS-BoldItalicMT" splits into "TimesNewRomanPS" and "BoldItalicMT".
// Peeling gives "TimesNewRoman" and "BoldItalic". "Italic" sets the slant and leaves "Bold", which
// sets weight 700. A name without a dash is all family with an empty style.
PsName parsePostScriptName(std::string_view name) {
  PsName out;
  const std::size_t dash = name.find('-');
  std::string family(name.substr(0, dash));
  std::string style(dash == std::string_view::npos ? std::string_view() : name.substr(dash + 1));
  // Vendor suffixes can stack ("TimesNewRomanPSMT"): peel them while one is there.
  auto peelVendor = [](std::string& s) {
    // The loop repeats until neither suffix matches, so "PSMT" loses "MT" and then "PS". The size
    // check stops a style that is exactly "MT" from being emptied.
    for (bool again = true; again;) {
      again = false;
      for (const char* suf : {"PS", "MT"})
        if (s.size() > 2 && s.compare(s.size() - 2, 2, suf) == 0) {
          s.resize(s.size() - 2);
          again = true;
        }
    }
  };
  peelVendor(family);
  peelVendor(style);
  // Slant first ("BoldItalic", and the short "BoldIt" of many font vendors), then weight.
  for (const char* w : {"Oblique", "Italic", "Ital", "It"})
    if (endsWithNoCase(style, w)) {
      out.italic = true;
      style.resize(style.size() - std::char_traits<char>::length(w));
      break;
    }
  // Compound words come before their tails ("ExtraBold" before "Bold", "DemiBold" before "Demi"),
  // so the longest matching suffix wins.
  static const char* kWeights[] = {"ExtraLight", "UltraLight", "ExtraBold", "UltraBold", "SemiBold",
                                   "DemiBold",   "Hairline",   "Regular",   "Medium",    "Normal",
                                   "Heavy",      "Black",      "Light",     "Roman",     "Book",
                                   "Thin",       "Bold",       "Demi"};
  for (const char* w : kWeights)
    if (endsWithNoCase(style, w)) {
      out.weight = weightOfWord(w);
      style.resize(style.size() - std::char_traits<char>::length(w));
      break;
    }
  const std::string ls = lower(style);
  // Catches a slant word left in front of the weight. For "ItalicBold", "Bold" is stripped, and
  // the remaining "Italic" still marks the face italic.
  if (ls.find("it") != std::string::npos || ls.find("oblique") != std::string::npos) out.italic = true;
  out.family = family;
  return out;
}

FontLibrary::FontLibrary() {
  FT_Library lib = nullptr;
  // If FreeType fails to start, ft_ stays null, and addFile and load then refuse every request,
  // leaving the library empty.
  if (FT_Init_FreeType(&lib) == 0) ft_ = lib;
}

FontLibrary::~FontLibrary() {
  // Loaded faces are opened against ft_ in load, so they are released before the library itself.
  loaded_.clear();
  if (ft_) FT_Done_FreeType(static_cast<FT_Library>(ft_));
}

bool FontLibrary::addFile(const std::string& path) {
  if (!ft_) return false;
  auto lib = static_cast<FT_Library>(ft_);
  FT_Face face = nullptr;
  // Face index -1 only asks FreeType how many faces the file holds. Each face is then opened on
  // its own, at most 64 per file.
  if (FT_New_Face(lib, path.c_str(), -1, &face) != 0) return false;
  const FT_Long count = face->num_faces;
  FT_Done_Face(face);
  bool any = false;
  for (FT_Long i = 0; i < count && i < 64; ++i) {
    if (FT_New_Face(lib, path.c_str(), i, &face) != 0) continue;
    // Bitmap-only faces and faces without a family name are skipped. A file holding only such
    // faces returns false.
    if (FT_IS_SCALABLE(face) && face->family_name) {
      FaceInfo f;
      f.path = path;
      f.index = int(i);
      f.family = face->family_name;
      f.style = face->style_name ? face->style_name : "Regular";
      if (const char* ps = FT_Get_Postscript_Name(face)) f.postscript = ps;
      f.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
      const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      // The OS/2 weight class is used when it lies in 100–1000. A class of 0, or a face without an
      // OS/2 table, falls back to the bold flag: 700 or 400.
      if (os2 && os2->usWeightClass >= 100 && os2->usWeightClass <= 1000)
        f.weight = os2->usWeightClass;
      else
        f.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
      faces_.push_back(std::move(f));
      // Gives each face a null slot, keeping loaded_ the same length as faces_ so load can index
      // both with one face number.
      loaded_.emplace_back();
      any = true;
    }
    FT_Done_Face(face);
  }
  return any;
}

void FontLibrary::addDirectory(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> files;
  // Any filesystem error ends the walk quietly, so a missing directory adds nothing.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && isFontFile(it->path())) files.push_back(it->path().string());
  // Sorting fixes the face numbering whatever order the directory lists its files in. That
  // numbering also decides resolve's ties.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) addFile(f);
}

std::vector<std::string> FontLibrary::families() const {
  // The set both removes duplicates and sorts; the order is byte-wise, so it is case-sensitive.
  std::set<std::string> s;
  for (const auto& f : faces_) s.insert(f.family);
  return {s.begin(), s.end()};
}

Resolved FontLibrary::resolve(std::string_view family, unsigned weight, bool italic) const {
  // An empty library gives face -1, not a fallback.
  if (faces_.empty()) return {};
  auto best = [&](const std::string& fk) {
    int pick = -1;
    long score = 0;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (familyKey(faces_[i].family) != fk) continue;
      // A wrong slant costs 1000, more than any gap between weights 100 and 1000. Example: a
      // request for 700 italic scores Regular(400) 1300, Italic(400) 300 and Bold(700) 1000, so
      // Italic is picked. Strict < keeps the earlier face on ties.
      const long s = std::labs(long(faces_[i].weight) - long(weight)) + (faces_[i].italic != italic ? 1000 : 0);
      if (pick < 0 || s < score) pick = int(i), score = s;
    }
    return pick;
  };
  const std::string fk = familyKey(family);
  if (int f = best(fk); f >= 0) return {f, false};
  if (const char* s = standIn(fk))
    if (int f = best(familyKey(s)); f >= 0) return {f, false};
  for (const char* fb : {"Liberation Sans", "DejaVu Sans"})
    if (int f = best(familyKey(fb)); f >= 0) return {f, true};
  return {0, true};
}

Resolved FontLibrary::resolvePostScript(std::string_view name) const {
  // Exact, case-sensitive match against the face's own PostScript name. The first face in faces_
  // order wins.
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (faces_[i].postscript == name) return {int(i), false};
  const PsName ps = parsePostScriptName(name);
  return resolve(ps.family, ps.weight, ps.italic);
}

LoadedFace* FontLibrary::load(int face) {
  if (face < 0 || std::size_t(face) >= faces_.size() || !ft_) return nullptr;
  auto& slot = loaded_[std::size_t(face)];
  // Faces load lazily, once each. Every failure returns null without filling the slot, so a later
  // call reads the file again.
  if (!slot) {
    auto lf = std::make_unique<LoadedFace>();
    std::ifstream in(faces_[std::size_t(face)].path, std::ios::binary);
    if (!in) return nullptr;
    // The file's bytes are stored in the LoadedFace before open is called on it.
    lf->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!lf->open(static_cast<FT_Library>(ft_), faces_[std::size_t(face)].index)) return nullptr;
    slot = std::move(lf);
  }
  return slot.get();
}

FontLibrary& systemFonts() {
  // Built once by a function-local static and never deleted, so it stays usable while other
  // statics are destroyed.
  static FontLibrary* lib = [] {
    auto* l = new FontLibrary();
    if (const char* dirs = std::getenv("TINTWERK_FONT_DIRS"); dirs && *dirs) {
      std::string all(dirs);
      std::size_t at = 0;
      // Empty segments are skipped. For "a::b:" only "a" and "b" are scanned. When the variable is
      // set, system fonts are not looked at.
      while (at <= all.size()) {
        const std::size_t colon = std::min(all.find(':', at), all.size());
        if (colon > at) l->addDirectory(all.substr(at, colon - at));
        at = colon + 1;
      }
      return l;
    }
#ifdef TINTWERK_HAVE_FONTCONFIG
    if (FcInit()) {
      FcPattern* pat = FcPatternCreate();
      FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
      if (FcFontSet* set = FcFontList(nullptr, pat, os)) {
        // A collection file is listed once per face; the set scans it once (addFile adds all its
        // faces) and sorts the paths.
        std::set<std::string> files;
        for (int i = 0; i < set->nfont; ++i) {
          FcChar8* file = nullptr;
          if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file &&
              isFontFile(reinterpret_cast<const char*>(file)))
            files.insert(reinterpret_cast<const char*>(file));
        }
        FcFontSetDestroy(set);
        for (const auto& f : files) l->addFile(f);
      }
      FcObjectSetDestroy(os);
      FcPatternDestroy(pat);
    }
    // The directory is scanned only when fontconfig produced no faces.
    if (l->faces().empty()) l->addDirectory("/usr/share/fonts");
#else
    // The web edition's fonts are placed in its virtual file system under /fonts.
    l->addDirectory("/fonts");
    // A missing directory adds nothing, so both paths are always tried.
    l->addDirectory("/usr/share/fonts");
#endif
    return l;
  }();
  return *lib;
}

}  // namespace tintwerk::text
