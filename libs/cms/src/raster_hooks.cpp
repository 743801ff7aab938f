#include "tintwerk/cms/raster_hooks.hpp"

#include <mutex>
#include <optional>

#include "tintwerk/cms/profile.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::cms {

namespace {

struct Pair {
  Transform toRgb, fromRgb;
};

// Built on first use, so a run that never sees CMYK never builds the CMYK tables.
const Pair& pair() {
  static const Pair p = [] {
    const Profile cmyk = Profile::builtIn(BuiltIn::CoatedCmyk), srgb = Profile::builtIn(BuiltIn::Srgb);
    return Pair{Transform::create(cmyk, srgb).value(), Transform::create(srgb, cmyk).value()};
  }();
  return p;
}

void cmykToRgb(const float* cmyk, float* rgb, std::size_t n) { pair().toRgb.apply(cmyk, rgb, n); }
void rgbToCmyk(const float* rgb, float* cmyk, std::size_t n) { pair().fromRgb.apply(rgb, cmyk, n); }

}  // namespace

void installRasterTransforms() {
  static std::once_flag once;
  std::call_once(once, [] { raster::setCmykTransforms(cmykToRgb, rgbToCmyk); });
}

}  // namespace tintwerk::cms
