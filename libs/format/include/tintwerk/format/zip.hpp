#pragma once
// The stored-only ZIP container of bundles: entries are kept uncompressed, names are UTF-8,
// no ZIP64.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::format {

std::uint32_t crc32(std::span<const std::uint8_t> data);

struct ZipEntryOut {
  std::string name;
  std::span<const std::uint8_t> data;
  std::optional<std::uint32_t> crc;  // computed when absent
};

// Writes the entries in the given order.
Expected<std::vector<std::uint8_t>> writeZip(const std::vector<ZipEntryOut>& entries);

struct ZipEntryIn {
  std::string name;
  std::span<const std::uint8_t> data;  // points into the archive bytes
  std::uint16_t method = 0;
};

// Lists the entries through the central directory; data spans are bounds-checked.
Expected<std::vector<ZipEntryIn>> readZip(std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::format
