// ICC profiles (embedded in files, chosen for proofing, given to Assign and Convert): any bytes
// are read as a profile, and a readable one converts a few pixels from and to sRGB. The cms
// tests run this body over damaged built-in profiles too.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tintwerk/cms/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tintwerk::cms;
  auto p = Profile::fromBytes(std::span<const std::uint8_t>(data, size));
  if (!p.ok() || p->space() == ColorSpace::Other) return 0;
  const Profile srgb = Profile::builtIn(BuiltIn::Srgb);
  const float in[8] = {0, 0.25f, 0.5f, 1, 0.75f, 0.1f, 0.9f, 0.3f};
  float out[8] = {};
  for (Intent i : {Intent::Perceptual, Intent::Relative, Intent::Absolute}) {
    if (auto t = Transform::create(*p, srgb, {i, true}); t.ok()) t->apply(in, out, 2);
    if (auto t = Transform::create(srgb, *p, {i, false, Precision::Float}); t.ok()) t->apply(in, out, 1);
  }
  return 0;
}
