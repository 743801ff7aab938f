// The native bundle reader (ZIP container, manifest, blobs) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tintwerk/format/inkl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tintwerk::format::claimsInkl("fuzz.inkl", bytes);
  auto r = tintwerk::format::loadInkl(bytes);
  if (!r.ok() && r.error().empty()) __builtin_trap();
  return 0;
}
