/*
 * Writes and reads ZIP archives whose entries are stored without compression and that stay within
 * the 32-bit, non-ZIP64 limits. ZipWriter appends each local header and its data through a sink
 * callback, tracking the byte offset and keeping one central-directory record per entry; finish
 * then writes the directory and the end record. A sink failure or a limit breach marks the writer
 * failed, and later calls are refused. writeZip drives a ZipWriter into one vector sized up front.
 * readZip finds the end record from the back, walks the central directory and checks each local
 * header, reporting each entry's data range, method and CRC without inflating anything.
 */
#include "tintwerk/format/zip.hpp"

#include <zlib.h>

#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tintwerk::format {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kDate1980 = 33;  // 1 January 1980

// Little-endian, as the format requires: put32 of 0x12345678 appends 78 56 34 12.
void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v));
  o.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
// Reads in the same byte order; p must have 2 or 4 readable bytes.
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(get16(p)) | std::uint32_t(get16(p + 2)) << 16;
}

}  // namespace

// zlib's crc32 takes a uInt length, so input goes in pieces of at most 2^30 bytes: 3 GiB takes
// three calls, each one continuing the running value.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
  uLong c = ::crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    c = ::crc32(c, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

namespace {
constexpr std::uint64_t kZipMax = std::numeric_limits<std::uint32_t>::max();
}  // namespace

// offset_ advances only when the sink accepts the bytes, so it matches what was written; a
// rejection marks the writer failed.
Status ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  if (auto st = sink_(bytes); !st) {
    failed_ = true;
    return st;
  }
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::add(const std::string& name, std::span<const std::uint8_t> data,
                      std::optional<std::uint32_t> crcGiven) {
  if (failed_) return unexpected(std::string("zip archive already failed"));
  // The end record holds entry counts in 16 bits.
  if (central_.size() >= 65535) return failed_ = true, unexpected("more than 65535 zip entries (ZIP64 not supported)");
  if (name.size() > 65535) return failed_ = true, unexpected("zip entry path exceeds the 65535-byte format limit");
  if (data.size() > kZipMax) return failed_ = true, unexpected("zip entry size overflow");
  // Offsets are 32-bit: this entry, the directory so far with its record, and the end record
  // must stay addressable by them.
  if (offset_ + 30 + name.size() + data.size() + directoryBytes_ + 22 + 46 + name.size() > kZipMax)
    return failed_ = true, unexpected("zip size overflow");
  // A supplied CRC is used as given, which skips a pass over data.
  const std::uint32_t crc = crcGiven ? *crcGiven : crc32(data);
  std::vector<std::uint8_t> h;
  h.reserve(30 + name.size());
  put32(h, kLocalSig);
  // Version 20 needed, UTF-8 names, method 0, zero time; both sizes are the data size because
  // nothing is compressed.
  put16(h, 20);
  put16(h, kUtf8Flag);
  put16(h, 0);  // stored
  put16(h, 0);  // time
  put16(h, kDate1980);
  put32(h, crc);
  put32(h, static_cast<std::uint32_t>(data.size()));
  put32(h, static_cast<std::uint32_t>(data.size()));
  put16(h, static_cast<std::uint32_t>(name.size()));
  put16(h, 0);
  h.insert(h.end(), name.begin(), name.end());
  // Taken before emitting so the directory record points at this local header.
  const auto at = static_cast<std::uint32_t>(offset_);
  if (auto st = emit(h); !st) return st;
  // An empty entry writes only its header.
  if (!data.empty())
    if (auto st = emit(data); !st) return st;
  central_.push_back({name, crc, static_cast<std::uint32_t>(data.size()), at});
  // Each directory record is 46 fixed bytes plus the name, which matches what finish writes.
  directoryBytes_ += 46 + name.size();
  return {};
}

Status ZipWriter::finish() {
  if (failed_) return unexpected(std::string("zip archive already failed"));
  std::vector<std::uint8_t> out;
  // The directory starts right after the last entry's data.
  const auto cdStart = static_cast<std::uint32_t>(offset_);
  for (const auto& c : central_) {
    put32(out, kCentralSig);
    put16(out, 20);  // made by
    put16(out, 20);  // needed
    put16(out, kUtf8Flag);
    put16(out, 0);
    put16(out, 0);
    put16(out, kDate1980);
    put32(out, c.crc);
    put32(out, c.size);
    put32(out, c.size);
    put16(out, static_cast<std::uint32_t>(c.name.size()));
    put32(out, 0);  // extra length, comment length
    put32(out, 0);  // disk number start, internal attributes
    put32(out, 0);  // external attributes
    put32(out, c.offset);
    out.insert(out.end(), c.name.begin(), c.name.end());
  }
  // Measured before the end record is appended, so it counts only the directory records.
  const auto cdSize = static_cast<std::uint32_t>(out.size());
  put32(out, kEndSig);
  // Both disk numbers are 0, and the entry count appears twice, once for this disk and once in
  // total.
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(central_.size()));
  put16(out, static_cast<std::uint32_t>(central_.size()));
  put32(out, cdSize);
  put32(out, cdStart);
  put16(out, 0);
  return emit(out);
}

// Every limit is checked before anything is written, so an oversized input fails without partial
// output.
Expected<std::vector<std::uint8_t>> writeZip(const std::vector<ZipEntryOut>& entries) {
  if (entries.size() > 65535) return unexpected("more than 65535 zip entries (ZIP64 not supported)");
  std::uint64_t total = 22;
  for (const auto& e : entries) {
    if (e.name.size() > 65535) return unexpected("zip entry path exceeds the 65535-byte format limit");
    if (e.data.size() > kZipMax) return unexpected("zip entry size overflow");
    // The exact bytes this entry adds: local header and name, data, then the directory record and
    // name; the starting 22 is the end record.
    total += 30 + e.name.size() + e.data.size() + 46 + e.name.size();
    // Offsets are 32-bit; the archive must stay addressable by them.
    if (total > kZipMax) return unexpected("zip size overflow");
  }
  std::vector<std::uint8_t> out;
  // Reserving the exact total means out never reallocates while the writer appends, so the advised
  // range stays inside its buffer.
  out.reserve(static_cast<std::size_t>(total));
#ifdef __linux__
  // Bundles run to hundreds of megabytes; faulting the fresh buffer in 4 KiB pages costs more
  // than copying into it, so ask for huge pages on its aligned interior.
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  // begin rounds up and end rounds down to 2 MiB, so only whole huge pages inside the buffer are
  // advised: a 10 MiB buffer at 3 MiB gives 4 MiB to 12 MiB.
  auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + total) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
  ZipWriter w([&out](std::span<const std::uint8_t> b) -> Status {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  });
  for (const auto& e : entries)
    if (auto st = w.add(e.name, e.data, e.crc); !st) return unexpected(st.error());
  if (auto st = w.finish(); !st) return unexpected(st.error());
  return out;
}

// Needs the whole archive in memory, and points each entry at the subspan of bytes that holds its
// data.
Expected<std::vector<ZipEntryIn>> readZip(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::uint64_t n = bytes.size();
  if (n < 22) return unexpected("not a zip archive (too short)");
  // The end record sits within the last 22 + 65535 (comment) bytes.
  std::uint64_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  std::optional<std::uint64_t> eocd;
  // Searches backwards from the last spot where a 22-byte record fits, so the signature nearest
  // the end wins; with n = 100 it runs from 78 down to 0.
  for (std::uint64_t p = n - 22 + 1; p-- > lowest;) {
    if (get32(b + p) == kEndSig) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return unexpected("zip end-of-central-directory not found");
  const std::uint8_t* e = b + *eocd;
  // Entry count, directory size and directory offset come from the end record, and the directory
  // must end at or before it.
  std::uint32_t count = get16(e + 10);
  std::uint64_t cdSize = get32(e + 12), cdOffset = get32(e + 16);
  if (cdOffset + cdSize > *eocd) return unexpected("truncated zip");

  std::vector<ZipEntryIn> out;
  out.reserve(count);
  std::uint64_t p = cdOffset;
  const std::uint64_t cdEnd = cdOffset + cdSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p + 46 > cdEnd) return unexpected("truncated zip central directory entry");
    const std::uint8_t* c = b + p;
    if (get32(c) != kCentralSig) return unexpected("bad zip central directory entry");
    std::uint16_t flags = get16(c + 8);
    // Bit 0 of the flags marks encryption, which is rejected in both the directory and the local
    // header.
    if (flags & 1) return unexpected("encrypted zip entries");
    std::uint16_t method = get16(c + 10);
    std::uint64_t csize = get32(c + 20);
    std::uint64_t nameLen = get16(c + 28), extraLen = get16(c + 30), commentLen = get16(c + 32);
    std::uint64_t localOffset = get32(c + 42);
    if (p + 46 + nameLen > cdEnd) return unexpected("zip entry name out of range");
    std::string name(reinterpret_cast<const char*>(c + 46), static_cast<std::size_t>(nameLen));
    // Skips the name, extra field and comment to reach the next record.
    p += 46 + nameLen + extraLen + commentLen;
    if (p > cdEnd) return unexpected("truncated zip central directory entry");

    // All arithmetic is 64-bit on 32-bit and 16-bit fields; the overflow checks guard the
    // 32-bit archive address space of the format.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (localOffset + 30 > kMax) return unexpected("zip local header offset overflow");
    if (localOffset + 30 > n) return unexpected("bad zip local header");
    const std::uint8_t* l = b + localOffset;
    if (get32(l) != kLocalSig) return unexpected("bad zip local header");
    if (get16(l + 6) & 1) return unexpected("encrypted zip entries");
    // The local header's own name and extra lengths place the data, because they need not equal
    // the directory's.
    std::uint64_t lNameLen = get16(l + 26), lExtraLen = get16(l + 28);
    if (localOffset + 30 + lNameLen > n) return unexpected("truncated zip name");
    std::uint64_t dataOffset = localOffset + 30 + lNameLen + lExtraLen;
    if (dataOffset > kMax) return unexpected("zip data offset overflow");
    // The directory's size bounds the data; get32(c + 16) passes on the directory's CRC, and
    // method is left for the caller.
    if (dataOffset + csize > n) return unexpected("truncated zip");
    out.push_back({std::move(name), bytes.subspan(static_cast<std::size_t>(dataOffset),
                                                  static_cast<std::size_t>(csize)),
                   method, get32(c + 16)});
  }
  return out;
}

}  // namespace tintwerk::format
