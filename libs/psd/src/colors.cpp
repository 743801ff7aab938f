/*
 * Turns PSD colour forms into display RGB clamped to 0..1. It handles the colour structure of a
 * space code plus four 16-bit components, and the colour descriptors used by fills. CMYK goes
 * through the raster CMYK conversion and Lab through labToSrgb, while grey counts as ink, so 0 is
 * white. An unknown structure space gives black; an unknown descriptor class gives no colour.
 */
#include "colors.hpp"

#include <algorithm>
#include <cmath>

#include "tintwerk/raster/convert.hpp"

namespace tintwerk::psd::detail {

using raster::ColorMode;
using raster::PixelFormat;
using raster::SampleType;

// A colour of the 10-byte PSD colour structure (space + four 16-bit components).
doc::RgbColor psdColor(std::uint16_t space, const std::uint16_t c[4]) {
  doc::RgbColor o;
  float rgb[3] = {0, 0, 0};
  switch (space) {
    case 0:  // RGB
      rgb[0] = c[0] / 65535.f, rgb[1] = c[1] / 65535.f, rgb[2] = c[2] / 65535.f;
      break;
    case 2: {  // CMYK, 65535 = no ink
      // The structure stores 65535 as no ink, so each component is inverted. For example, 0
      // becomes full ink, 1.0.
      float cmyk[4] = {1 - c[0] / 65535.f, 1 - c[1] / 65535.f, 1 - c[2] / 65535.f, 1 - c[3] / 65535.f};
      float rgba[4];
      raster::toRgba(PixelFormat{ColorMode::Cmyk, SampleType::F32, false}, cmyk, rgba);
      std::copy(rgba, rgba + 3, rgb);
      break;
    }
    case 7: {  // Lab: L 0..10000, a/b signed -12800..12700
      raster::labToSrgb(c[0] / 100.f, static_cast<std::int16_t>(c[1]) / 100.f,
                        static_cast<std::int16_t>(c[2]) / 100.f, rgb);
      break;
    }
    case 8:  // grey 0..10000 (ink amount)
      rgb[0] = rgb[1] = rgb[2] = 1.f - c[0] / 10000.f;
      break;
    default:
      break;
  }
  // Clamping pulls out-of-gamut Lab and CMYK results back into 0..1.
  o.r = std::clamp(rgb[0], 0.f, 1.f), o.g = std::clamp(rgb[1], 0.f, 1.f), o.b = std::clamp(rgb[2], 0.f, 1.f);
  return o;
}

// A colour descriptor ("Clr " of fills): RGBC, Grsc, CMYC, LbCl, HSBC.
std::optional<doc::RgbColor> descriptorColor(const Descriptor& d) {
  auto n = [&](const char* k) { return d.number(k).value_or(0.0); };
  doc::RgbColor o;
  float rgb[3] = {0, 0, 0};
  if (d.class_id == "RGBC") {
    rgb[0] = float(n("Rd  ") / 255.0), rgb[1] = float(n("Grn ") / 255.0), rgb[2] = float(n("Bl  ") / 255.0);
    // Float components, when present, replace the 0..255 values and are taken as already being in
    // 0..1.
    if (d.find("redFloat")) rgb[0] = float(n("redFloat")), rgb[1] = float(n("greenFloat")), rgb[2] = float(n("blueFloat"));
  } else if (d.class_id == "Grsc") {
    rgb[0] = rgb[1] = rgb[2] = float(1.0 - n("Gry ") / 100.0);
  } else if (d.class_id == "CMYC") {
    float cmyk[4] = {float(n("Cyn ") / 100), float(n("Mgnt") / 100), float(n("Ylw ") / 100), float(n("Blck") / 100)};
    float rgba[4];
    raster::toRgba(PixelFormat{ColorMode::Cmyk, SampleType::F32, false}, cmyk, rgba);
    std::copy(rgba, rgba + 3, rgb);
  } else if (d.class_id == "LbCl") {
    raster::labToSrgb(float(n("Lmnc")), float(n("A   ")), float(n("B   ")), rgb);
  } else if (d.class_id == "HSBC") {
    double h = n("H   ") / 60.0, s = n("Strt") / 100.0, v = n("Brgh") / 100.0;
    // The hue in degrees becomes sextants wrapped into [0, 6), so -60° gives 5. Each row of r3 is
    // one sector of the usual HSV-to-RGB conversion.
    h = std::fmod(std::fmod(h, 6.0) + 6.0, 6.0);
    int i = int(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r3[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    rgb[0] = float(r3[i][0]), rgb[1] = float(r3[i][1]), rgb[2] = float(r3[i][2]);
  } else {
    return std::nullopt;
  }
  o.r = std::clamp(rgb[0], 0.f, 1.f), o.g = std::clamp(rgb[1], 0.f, 1.f), o.b = std::clamp(rgb[2], 0.f, 1.f);
  return o;
}

}  // namespace tintwerk::psd::detail
