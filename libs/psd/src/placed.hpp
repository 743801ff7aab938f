#pragma once
// Placed (smart-object) layer data: where a layer's contents sit on the canvas and the files
// the document embeds or links for them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tintwerk/doc/layer.hpp"

namespace tintwerk::psd::detail {

// Reads a "SoLd"/"SoLE" (descriptor) or "PlLd" (binary) block into the layer's contents id,
// placement (`perspective`: "quad" as eight numbers, corners clockwise from top-left, and the
// contents' "size") and warp. False when the block cannot be read; nothing is changed then.
bool readPlacement(const std::string& key, std::span<const std::uint8_t> data, doc::SmartContent& s);

struct LinkedFile {
  std::string id;
  std::string name;
  std::string type;  // file type code ("png ", "8BPS", ...)
  bool embedded = true;
  std::vector<std::uint8_t> data;  // embedded bytes
};

// The records of a "lnk2"/"lnkD"/"lnk3" block; stops at the first record it cannot read.
std::vector<LinkedFile> readLinkedFiles(std::span<const std::uint8_t> data);

}  // namespace tintwerk::psd::detail
