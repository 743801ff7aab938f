#pragma once
// Pure rules of the browser entry layer: preset store record names and limits, download MIME
// types, the file input's extension list and the page address switches. No browser calls, so
// they are tested natively and under node.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::web {

inline constexpr const char* kPreferencesKey = "inkloom.preferences";
inline constexpr const char* kPresetDatabase = "inkloom.presets";
inline constexpr const char* kPresetObjectStore = "files";

inline constexpr std::uint64_t kMiB = 1024ull * 1024ull;
// The 154,100th record fails; at most this many are accepted.
inline constexpr std::uint64_t kPresetRecordLimit = 154099;
inline constexpr std::uint64_t kPresetStoreByteLimit = 2048ull * kMiB;
inline constexpr double kPresetReadDeadlineSeconds = 10.0;

inline constexpr const char* kErrInvalidPresetName = "invalid preset record name";
inline constexpr const char* kErrUnknownPresetType = "unknown preset record type";
inline constexpr const char* kErrPresetTooLarge = "record is too large";
inline constexpr const char* kErrPresetRecordLimit = "browser preset record limit (154100) exceeded";
inline constexpr const char* kErrPresetStoreSize = "browser preset store exceeds size limit";
inline constexpr const char* kErrPresetTimeout = "browser preset storage timed out";
inline constexpr const char* kErrNoLocalStorage = "no localStorage";
inline constexpr const char* kSessionOnlyBanner =
    "Browser storage is unavailable; brushes are session-only. Keep this tab open to retain them.";
inline constexpr const char* kOpenRecentUnavailable = "Open Recent is unavailable on the web";

// The largest accepted size of a record by its name, or the refusal of the name.
Expected<std::uint64_t> presetRecordLimit(std::string_view name);

// Running check over the records of one read: count, per-record limit, store total.
class PresetReadCheck {
 public:
  // Called once per record before its bytes are read.
  Status admit(std::string_view name, std::uint64_t size);
  std::uint64_t records() const { return records_; }
  std::uint64_t totalBytes() const { return total_; }

 private:
  std::uint64_t records_ = 0;
  std::uint64_t total_ = 0;
};

// MIME type of a download by the file name's extension (case-insensitive).
std::string downloadMimeType(std::string_view fileName);

// Extensions of the "All Formats" entry of the file input, without dots.
const std::vector<std::string>& openExtensions();
// The file input's `accept` attribute: ".inkl,.pdn,…".
std::string openAcceptList();

struct QuerySwitches {
  bool cpuPath = false;   // the canvas composites on the CPU path
  bool webglOnly = false; // the GPU layer skips WebGPU
};
// Plain substring tests on the whole query string.
QuerySwitches parseQuerySwitches(std::string_view query);

// The canvas's backing store for a CSS size and device pixel ratio: whole pixels, at least
// one, and the pixels per point actually reached (the ratio, unless it is not a sane number).
struct CanvasSize {
  int width = 1, height = 1;
  double pixelsPerPoint = 1.0;
};
CanvasSize backingStoreSize(double cssWidth, double cssHeight, double devicePixelRatio);
// The toolkit font's size in points.
inline constexpr double kFontPoints = 13.0;

// File name of a dropped or chosen file; an empty name is called "dropped".
std::string uploadName(std::string_view name);

}  // namespace tintwerk::web
