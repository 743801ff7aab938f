#pragma once
// Layer effect blocks: the object-based "lfx2", the multi-effect "lmfx" and "lfxs" (action
// descriptors), and the legacy binary "lrFX".

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tintwerk/doc/effects.hpp"
#include "tintwerk/psd/descriptor.hpp"

namespace tintwerk::psd::detail {

// The effects of a descriptor block's top-level descriptor (its items in drawing-list order;
// effects the file marks as not present are left out). `scale` receives the block's effect
// scale ("Scl ", percent), 100 when absent.
doc::Effects readDescriptorEffects(const Descriptor& d, double* scale = nullptr);

// The effects of a legacy "lrFX" block; nothing when the block cannot be read.
std::optional<doc::Effects> readLegacyEffects(std::span<const std::uint8_t> data);

// A contour ("ShpC" descriptor: "Nm  ", "Crv " of "CrPt" points on 0..255).
doc::Contour readContour(const Descriptor& d);

}  // namespace tintwerk::psd::detail
