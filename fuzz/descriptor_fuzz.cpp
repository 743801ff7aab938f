// Action descriptors (the structure inside effects, fills, adjustments and smart objects), read
// plain and versioned, then turned into JSON as the PSD reader does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tintwerk/psd/descriptor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::size_t consumed = 0;
  if (auto d = tintwerk::psd::readDescriptor(bytes, &consumed); d.ok()) {
    if (consumed > size) __builtin_trap();
    (void)tintwerk::psd::toJson(*d).dump();
  }
  if (auto v = tintwerk::psd::readVersionedDescriptor(bytes, &consumed); v.ok()) {
    if (consumed > size) __builtin_trap();
    (void)tintwerk::psd::toJson(*v).dump();
  }
  return 0;
}
