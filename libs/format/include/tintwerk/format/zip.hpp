#pragma once
// The stored-only ZIP container of bundles: entries are kept uncompressed, names are UTF-8,
// no ZIP64.

#include <cstdint>
#include <functional>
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

// Receives the archive's bytes in order, piece by piece.
using ZipSink = std::function<Status(std::span<const std::uint8_t>)>;

// Writes an archive entry by entry to a sink, so that entries need not all be held at once.
// The archive's limits are checked as entries arrive; once a call fails, the archive is
// incomplete and the writer refuses further entries.
class ZipWriter {
 public:
  explicit ZipWriter(ZipSink sink) : sink_(std::move(sink)) {}
  Status add(const std::string& name, std::span<const std::uint8_t> data, std::optional<std::uint32_t> crc);
  // The central directory and the end record.
  Status finish();
  std::uint64_t bytesWritten() const { return offset_; }

 private:
  struct Central {
    std::string name;
    std::uint32_t crc, size, offset;
  };
  Status emit(std::span<const std::uint8_t> bytes);
  ZipSink sink_;
  std::vector<Central> central_;
  std::uint64_t offset_ = 0;
  std::uint64_t directoryBytes_ = 0;  // of the central records so far
  bool failed_ = false;
};

struct ZipEntryIn {
  std::string name;
  std::span<const std::uint8_t> data;  // points into the archive bytes
  std::uint16_t method = 0;
  std::uint32_t crc = 0;  // as the central directory states it
};

// Lists the entries through the central directory; data spans are bounds-checked.
Expected<std::vector<ZipEntryIn>> readZip(std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::format
