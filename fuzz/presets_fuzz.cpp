// The browser edition's preset store as read at start: the input is split at 0x1F bytes into
// index.json's bytes and then name/bytes pairs of further records. Whatever the store holds,
// loading keeps what it can, and what it kept writes out and loads again to the same list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tintwerk/web/preset_store.hpp"

using namespace tintwerk::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1F) pieces.emplace_back();
    else pieces.back() += static_cast<char>(data[i]);
  }
  std::vector<PresetRecord> records{{kPresetIndexName, pieces[0]}};
  for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) records.push_back({pieces[i], pieces[i + 1]});

  const LoadedPresets loaded = presetsFromRecords(records);
  if (!loaded.found || !loaded.presets.is_array()) __builtin_trap();
  (void)presetWarningsNotice(loaded.warnings);

  const std::vector<PresetRecord> again = presetRecordsFor(loaded.presets, true);
  const LoadedPresets back = presetsFromRecords(again);
  if (!back.warnings.empty() || back.presets != loaded.presets) __builtin_trap();

  PresetStoreWriter writer;
  writer.setStored(records);
  if (auto batch = writer.plan(again); batch.ok()) writer.committed(*batch);
  return 0;
}
