// The preferences loader: whatever the stored text holds, loading keeps what it can, and what it
// kept serialises and loads again to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tintwerk/prefs/preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tintwerk::prefs::Preferences p;
  (void)p.load(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string once = p.serialize();
  tintwerk::prefs::Preferences q;
  auto report = q.load(once);
  if (report.wasReset() || q.serialize() != once) __builtin_trap();
  (void)p.historyStates();
  (void)p.memoryUsageMb();
  return 0;
}
