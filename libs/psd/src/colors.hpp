#pragma once
// Colours of PSD structures: the 10-byte colour record and colour descriptors.

#include <cstdint>
#include <optional>

#include "tintwerk/doc/rgb_color.hpp"
#include "tintwerk/psd/descriptor.hpp"

namespace tintwerk::psd::detail {

// A colour of the 10-byte PSD colour structure (space + four 16-bit components).
doc::RgbColor psdColor(std::uint16_t space, const std::uint16_t c[4]);
// A colour descriptor ("Clr " of fills and effects): RGBC, Grsc, CMYC, LbCl, HSBC; nothing for
// another class.
std::optional<doc::RgbColor> descriptorColor(const Descriptor& d);

}  // namespace tintwerk::psd::detail
