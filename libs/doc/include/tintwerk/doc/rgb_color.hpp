#pragma once

namespace tintwerk::doc {

// Display colour, 0..1 per channel.
struct RgbColor {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

}  // namespace tintwerk::doc
