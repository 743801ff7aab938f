// The PSD/PSB reader on arbitrary bytes: every input ends in a document or an error text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tintwerk/psd/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = tintwerk::psd::readPsd(std::span<const std::uint8_t>(data, size));
  if (!r.ok() && r.error().empty()) __builtin_trap();  // every refusal has a text
  return 0;
}
