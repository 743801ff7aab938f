#pragma once
// The tip library: sampled brush tips (from brush.defineFromSelection) kept by content id and
// persisted as `tips/{id}.iktip` files through a storage the application installs. Brushes
// and presets name their tip by `tipId`; the bitmap is read back from storage when a stroke
// needs it, so a preset saved with a sampled tip paints the same pixels after a restart.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/paint/tip_file.hpp"

namespace tintwerk::engine {

struct TipStorage {
  // Bytes of a stored file ("tips/{id}.iktip"); fails when there is none.
  std::function<Expected<std::string>(const std::string& name)> read;
  // Writes (or replaces) a file.
  std::function<Status(const std::string& name, const std::string& bytes)> write;
  // Lists the stored tip file names.
  std::function<std::vector<std::string>()> list;
};

// Installs the storage for the process (an empty one keeps tips for the session only) and
// forgets tips held in memory. Native builds start with userDataDirectory(); the browser
// build starts without one.
void setTipStorage(TipStorage storage);
// Files under `dir` (created on the first write; a file is replaced only once complete).
TipStorage directoryTipStorage(std::string dir);
// $XDG_DATA_HOME/korvel-tintwerk, else $HOME/.local/share/korvel-tintwerk; empty without both.
std::string userDataDirectory();

// Keeps the tip (in memory and in storage) and returns its id. A storage failure is
// returned; the tip then lasts for the session.
Expected<std::string> addTip(const paint::StoredTip& tip, std::string* storageError = nullptr);
// The tip of `id`, from memory or storage.
Expected<paint::StoredTip> storedTip(const std::string& id);
Expected<std::shared_ptr<const paint::SampledTip>> sampledTip(const std::string& id);
// Ids of the tips in memory and storage, sorted.
std::vector<std::string> tipIds();

}  // namespace tintwerk::engine
