#pragma once
// The browser preset store's contents and its writer: the user's brush presets as store
// records (one index, one file per group) and back, and the plan of each write (which
// records change, within the store's limits). Pure rules; the page does the IndexedDB calls.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::web {

inline constexpr const char* kErrPresetStoreFull = "browser preset store is full";
inline constexpr const char* kErrTooManyPending = "too many pending preset records";
inline constexpr const char* kPresetsNotSavedTitle = "Brush preset changes are not saved";
inline constexpr const char* kRetrySavingPresets = "Retry saving presets";
inline constexpr const char* kWriteFailedBanner = "Keep this tab open to retain your brushes.";
inline constexpr const char* kPresetIndexName = "index.json";

struct PresetRecord {
  std::string name;
  std::string bytes;
  friend bool operator==(const PresetRecord&, const PresetRecord&) = default;
};

// Store file name of a preset group: its name with every character outside the allowed set
// replaced by '_', "User" for the unnamed group, made unique against `taken`.
std::string groupFileName(const std::string& group, const std::vector<std::string>& taken);

// The user's presets (the engine's list, in order) as records: index.json and one
// `.ikbrushes` file per group. No presets and no earlier index: no records at all.
std::vector<PresetRecord> presetRecordsFor(const nlohmann::json& userPresets, bool hadIndex);

// Records read at start back to the presets list. `found` is false without an index.json;
// a malformed file or entry is skipped with a warning.
struct LoadedPresets {
  bool found = false;
  nlohmann::json presets = nlohmann::json::array();
  std::vector<std::string> warnings;
};
LoadedPresets presetsFromRecords(const std::vector<PresetRecord>& records);

// "{first} (+{n} more brush preset warning(s))", or the first alone; empty without warnings.
std::string presetWarningsNotice(const std::vector<std::string>& warnings);

// One write: records to put and names to delete, in one transaction.
struct PresetWriteBatch {
  std::vector<PresetRecord> puts;
  std::vector<std::string> deletes;
  bool empty() const { return puts.empty() && deletes.empty(); }
};

// Knows what the store holds and plans the writes that make it hold what is wanted. Records
// it does not manage (tips, actions, patterns) are counted but never deleted.
class PresetStoreWriter {
 public:
  // Most records one write may carry.
  static constexpr std::size_t kQueueLimit = 512;

  // The records the start's read found.
  void setStored(const std::vector<PresetRecord>& records);
  // The changes that turn the store into `wanted` (for the managed names), or the refusal
  // when the result would break the store's limits or the write is too large to queue.
  Expected<PresetWriteBatch> plan(const std::vector<PresetRecord>& wanted) const;
  // After the store confirmed the write.
  void committed(const PresetWriteBatch& batch);

  bool holds(const std::string& name) const { return stored_.count(name) != 0; }
  std::uint64_t totalBytes() const;
  std::size_t records() const { return stored_.size(); }

 private:
  std::map<std::string, std::string> stored_;
};

// Whether this writer owns the record (the brush index and brush groups).
bool managedPresetRecord(const std::string& name);

}  // namespace tintwerk::web
