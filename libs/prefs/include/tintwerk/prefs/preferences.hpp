#pragma once
// The preferences record: one JSON document with a fixed set of groups, a revision counter
// and loading that keeps whatever can be read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/prefs/messages.hpp"
#include "tintwerk/prefs/schema.hpp"

namespace tintwerk::prefs {

struct LoadReport {
  // Set when the text could not be read as a whole; every preference was reset.
  std::string error;
  // Dotted paths of values that could not be read and are back at their defaults.
  std::vector<std::string> resetPaths;
  // Dotted paths of keys this version does not know; they were left out.
  std::vector<std::string> droppedPaths;

  bool wasReset() const { return !error.empty(); }
  // "Preferences were reset: {error}".
  Message resetMessage() const;
  // Body of the "Some preferences were reset" notice, naming resetPaths.
  Message partialResetBody() const;
};

class Preferences {
 public:
  Preferences();

  // The whole record, top-level keys in stored order.
  const nlohmann::ordered_json& root() const { return root_; }
  // Bumped by every change that alters the record.
  std::uint64_t revision() const { return revision_; }

  // A leaf, a group, or the whole record for an empty path.
  Expected<nlohmann::ordered_json> get(std::string_view dottedPath) const;
  // Validates and stores; a group takes an object of some or all of its members. Nothing
  // changes when any part of the value is refused.
  Status set(std::string_view dottedPath, const nlohmann::json& value);
  // Back to the default; an empty path resets everything. Inside a free-form record the
  // named entry is removed.
  Status reset(std::string_view dottedPath = {});

  // Pretty-printed JSON, keys in stored order.
  std::string serialize() const;
  // Replaces the record with what `text` holds (see LoadReport). Blank text means nothing
  // was stored and gives the defaults without a report.
  LoadReport load(std::string_view text);

  int historyStates() const;
  std::int64_t memoryUsageMb() const;
  bool allowNonLinearHistory() const;
  bool makeLayerVisibilityChangesUndoable() const;

 private:
  void replace(nlohmann::ordered_json next);
  const nlohmann::ordered_json& leaf(std::string_view group, std::string_view key) const;

  nlohmann::ordered_json root_;
  std::uint64_t revision_ = 0;
};

}  // namespace tintwerk::prefs
