#pragma once
// Adjustment-layer blocks ("levl", "curv", ...; "CgEd" for Brightness/Contrast details).

#include <cstdint>
#include <span>
#include <string>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::psd::detail {

// The stored record for an adjustment block; a key this reader does not know, or a block it
// cannot read, becomes an "unsupported" record naming the key.
doc::AdjustmentContent readAdjustment(const std::string& key, std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> cgEd, raster::ColorMode mode);

}  // namespace tintwerk::psd::detail
