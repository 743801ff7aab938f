// Stored brush tip files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tintwerk/paint/tip_file.hpp"

// Every decodable tip is resampled and re-encoded. Results are discarded, so only crashes or
// sanitizer reports fail an input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = tintwerk::paint::decodeTip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.ok()) {
    (void)tintwerk::paint::sampledFrom(*t);
    (void)tintwerk::paint::encodeTip(*t);
  }
  return 0;
}
