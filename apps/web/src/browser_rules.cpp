/*
 * Implements the pure entry-layer rules declared in the header. A record name is split into an
 * optional tips/ prefix and a stem, the stem is validated, and the name is mapped to a per-type
 * size limit; PresetReadCheck applies those limits cumulatively, together with the record count
 * and store total, while a read goes on. The remaining functions stand alone: downloadMimeType
 * maps the last extension through a fixed table, openAcceptList joins openExtensions into a dotted
 * comma list, backingStoreSize clamps CSS size and pixel ratio into whole pixels, and uploadName
 * keeps the last path component.
 */
#include "tintwerk/web/browser_rules.hpp"

#include <cctype>
#include <cmath>

namespace tintwerk::web {

namespace {

// False whenever the suffix is longer than s, so substr never gets a start past the end; an empty
// suffix always matches.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A stem is 1 to 128 characters, does not start with '.', and uses only ASCII letters and digits,
// space, '-', '.' and '_'; so "a/b" and ".x" fail while "my brush.ikbrushes" passes.
bool validStem(std::string_view s) {
  if (s.empty() || s.size() > 128 || s.front() == '.') return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // The u < 0x80 test keeps bytes of multi-byte characters out even where the locale's isalnum
    // counts them as letters.
    if (!(std::isalnum(u) && u < 0x80) && c != ' ' && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The stem is validated before the type is looked at, so "tips/x.iktip" gives 64 MiB,
// "tips/x.json" is an unknown type and "tips/" is an invalid name (empty stem).
Expected<std::uint64_t> presetRecordLimit(std::string_view name) {
  constexpr std::string_view kTips = "tips/";
  // substr clamps its length, so a name shorter than five characters simply compares unequal and
  // is treated as top-level.
  const bool tip = name.substr(0, kTips.size()) == kTips;
  if (!validStem(tip ? name.substr(kTips.size()) : name)) return unexpected(kErrInvalidPresetName);
  if (tip) {
    if (endsWith(name, ".iktip")) return 64 * kMiB;
    return unexpected(kErrUnknownPresetType);
  }
  if (name == "index.json") return 4 * kMiB;
  if (name == "actions.json") return 16 * kMiB;
  if (name == "patterns.json") return 256 * kMiB;
  // A valid stem never holds '/', so a group name is always top-level here.
  if (endsWith(name, ".ikbrushes")) return 16 * kMiB;
  return unexpected(kErrUnknownPresetType);
}

// Checks run as count, name, per-type limit, store total; counters change only when every check
// passes, so a refused record leaves records() and totalBytes() as they were.
Status PresetReadCheck::admit(std::string_view name, std::uint64_t size) {
  if (records_ >= kPresetRecordLimit) return unexpected(kErrPresetRecordLimit);
  auto limit = presetRecordLimit(name);
  if (!limit) return unexpected(limit.error());
  if (size > *limit) return unexpected(kErrPresetTooLarge);
  // Written as a subtraction from the limit so size + total_ cannot overflow; total_ never passes
  // the limit because only admitted sizes are added. With 2040 MiB admitted, a 16 MiB group is
  // refused since only 8 MiB remain.
  if (size > kPresetStoreByteLimit - total_) return unexpected(kErrPresetStoreSize);
  ++records_;
  total_ += size;
  return {};
}

std::string downloadMimeType(std::string_view fileName) {
  // A dot only counts when it falls after the last '/', so "dir.v2/file" has no extension;
  // "photo.PNG" lowercases to "png" and gets image/png, while "file." gives an empty extension and
  // octet-stream.
  const auto dot = fileName.find_last_of('.');
  const auto slash = fileName.find_last_of('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = lower(fileName.substr(dot + 1));
  static const struct {
    const char* ext;
    const char* mime;
  } kTable[] = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},      {"tiff", "image/tiff"}, {"webp", "image/webp"},
      {"gif", "image/gif"},       {"psd", "image/vnd.adobe.photoshop"},
      {"psb", "image/vnd.adobe.photoshop"},               {"ora", "image/openraster"},
      {"kra", "application/x-krita"},                     {"krz", "application/x-krita"},
  };
  for (const auto& row : kTable)
    if (ext == row.ext) return row.mime;
  return "application/octet-stream";
}

// Function-local static: built once on first call and returned by reference for the page's
// lifetime.
const std::vector<std::string>& openExtensions() {
  static const std::vector<std::string> kExtensions = {
      "inkl", "pdn", "ora", "xcf", "xcfgz", "gz", "kra", "krz", "psd", "psb", "psdt", "png",
      "jpg", "jpeg", "tif", "tiff", "webp", "gif", "bmp", "tga", "ico", "qoi", "exr", "hdr",
      "pbm", "pgm", "ppm", "pam", "pfm", "dds", "fits", "fit", "fts", "dpx", "cin", "dcm",
      "dicom", "dc3", "iff", "lbm", "ilbm", "heic", "heif", "hif", "dng", "cr2", "cr3", "nef",
      "nrw", "arw", "pef", "orf", "rw2", "raf",
      // Further camera raw extensions.
      "crw", "erf", "kdc", "mef", "mos", "mrw", "raw", "rwl", "sr2", "srf", "srw", "x3f", "3fr",
      "iiq"};
  return kExtensions;
}

// Each extension gets a leading dot, with commas only between entries and in the list's order;
// "inkl", "pdn" gives ".inkl,.pdn".
std::string openAcceptList() {
  std::string out;
  for (const auto& e : openExtensions()) {
    if (!out.empty()) out += ',';
    out += '.';
    out += e;
  }
  return out;
}

// Each switch is on when its word occurs anywhere in the query, regardless of key, value or
// position.
QuerySwitches parseQuerySwitches(std::string_view query) {
  QuerySwitches q;
  q.cpuPath = query.find("cpu") != std::string_view::npos;
  q.webglOnly = query.find("webgl") != std::string_view::npos;
  return q;
}

CanvasSize backingStoreSize(double cssWidth, double cssHeight, double devicePixelRatio) {
  CanvasSize out;
  // Browsers report ratios from 0.25 (zoomed out) to 5 and more; anything odd counts as 1.
  out.pixelsPerPoint = devicePixelRatio >= 0.25 && devicePixelRatio <= 16 ? devicePixelRatio : 1.0;
  const auto px = [&](double css) {
    // CSS sizes below 1, from 1e6 up, or NaN count as 1; the product rounds half away from zero,
    // so 1280.4 at ratio 1.5 gives 1920.6 and then 1921.
    const double v = std::round((css >= 1 && css < 1e6 ? css : 1.0) * out.pixelsPerPoint);
    // Keeps the result at least 1: a 1-point side at ratio 0.25 gives 0.25, which rounds to 0 and
    // becomes 1.
    return v < 1 ? 1 : int(v);
  };
  out.width = px(cssWidth);
  out.height = px(cssHeight);
  return out;
}

std::string uploadName(std::string_view name) {
  // Keep only the last path component: the name becomes a file in the page's memory.
  const auto slash = name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Both separators are cut, so "C:\photos\a.png" gives "a.png", while "dir/" leaves an empty base
  // and becomes "dropped", as do "." and "..".
  if (base.empty() || base == "." || base == "..") return "dropped";
  return std::string(base);
}

}  // namespace tintwerk::web
