// Every single-image decoder. The first byte chooses the format, unless TW_FUZZ_FORMAT names one
// (an extension such as "png"), which gives each codec a run and a corpus of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/codecs/format.hpp"

using namespace tintwerk::codecs;

namespace {
std::optional<ImageFormat> fixedFormat() {
  static const std::optional<ImageFormat> f = [] {
    const char* e = std::getenv("TW_FUZZ_FORMAT");
    return e && *e ? formatFromExtension(e) : std::nullopt;
  }();
  return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  ImageFormat f;
  if (auto fixed = fixedFormat()) {
    f = *fixed;
  } else {
    if (bytes.empty()) return 0;
    f = static_cast<ImageFormat>(bytes[0] % kImageFormatCount);
    bytes = bytes.subspan(1);
  }
  // Small limits keep each run fast; the limit checks themselves are part of what is tested.
  DecodeLimits limits;
  limits.maxWidth = limits.maxHeight = 16384;
  limits.maxSingleAllocation = limits.maxTotalAllocation = std::uint64_t(256) << 20;
  auto r = decodeImageAs(f, bytes, limits);
  if (r.ok()) {
    if (r->width <= 0 || r->height <= 0) __builtin_trap();
  } else if (r.error().empty()) {
    __builtin_trap();
  }
  (void)detectFileKind(bytes, "fuzz");
  return 0;
}
