// The import dispatcher: sniffing, then the native, PSD or codec reader it picks. The first
// byte chooses the file name the bytes arrive under, since names take part in the choice.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tintwerk/io/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* kNames[] = {"file", "x.inkl", "x.psd", "x.png", "x.jpg", "x.tif", "x.kra",
                                 "x.xcf", "x.ora", "x.svg", "x.pdn", "x.af", "x.dng", "x.bin"};
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof *kNames)];
  auto r = tintwerk::io::openBytes(std::span<const std::uint8_t>(data + 1, size - 1), name);
  if (!r.ok() && r.error().empty()) __builtin_trap();
  return 0;
}
