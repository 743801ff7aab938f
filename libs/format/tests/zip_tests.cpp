/*
 * Tests for the zip writer and reader. They check a CRC-32 check value, the exact byte layout of a
 * one-entry stored archive, a round trip of three entries, the writer's limits on name length and
 * entry count, and the reader's exact error for each of a set of small corruptions of a known-good
 * archive. The helpers view a string as bytes and read little-endian 16- and 32-bit fields from
 * the written vector, so each assertion names a field by its byte offset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tintwerk/format/zip.hpp"

namespace tintwerk::format {
namespace {

// Borrows the string's characters as unsigned bytes without copying, so the span is valid only
// while the string lives.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Assembles four bytes least significant first, as the archive fields are stored; b[at] to b[at +
// 3] must exist. For example, the bytes 50 4b 03 04 give 0x04034b50.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

// 0xCBF43926 is the well-known CRC-32 check value for the ASCII digits "123456789".
TEST(Zip, Crc32CheckValue) {
  EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
}

// One stored 5-byte entry named a.txt lies at fixed offsets: local header at 0, name at 30, data
// at 35, central record at 40 and end record at 91, for 113 bytes in all.
TEST(Zip, WritesStoredEntriesByteForByte) {
  const std::string data = "hello";
  auto z = writeZip({{"a.txt", bytesOf(data), std::nullopt}});
  ASSERT_TRUE(z.ok()) << z.error();
  const auto& b = *z;
  // Local header (30) + name (5) + data (5) + central record (46) + name (5) + end record (22).
  ASSERT_EQ(b.size(), 30u + 5 + 5 + 46 + 5 + 22);
  EXPECT_EQ(le32(b, 0), 0x04034b50u);
  EXPECT_EQ(le16(b, 4), 20);          // version needed
  EXPECT_EQ(le16(b, 6), 0x0800);      // UTF-8 names
  EXPECT_EQ(le16(b, 8), 0);           // stored
  EXPECT_EQ(le16(b, 10), 0);          // time
  // The DOS date packs (year - 1980) << 9 | month << 5 | day, so 1 January 1980 is 0 + 32 + 1 =
  // 33.
  EXPECT_EQ(le16(b, 12), 33);         // 1 January 1980
  EXPECT_EQ(le32(b, 14), crc32(bytesOf(data)));
  EXPECT_EQ(le32(b, 18), 5u);
  EXPECT_EQ(le32(b, 22), 5u);
  EXPECT_EQ(le16(b, 26), 5);
  EXPECT_EQ(le16(b, 28), 0);
  EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 35), "a.txt");
  EXPECT_EQ(std::string(b.begin() + 35, b.begin() + 40), "hello");
  // The central record starts right after the 30-byte local header, the 5-byte name and the 5 data
  // bytes: 30 + 5 + 5 = 40.
  const std::size_t c = 40;
  EXPECT_EQ(le32(b, c), 0x02014b50u);
  EXPECT_EQ(le16(b, c + 4), 20);  // made by
  EXPECT_EQ(le16(b, c + 6), 20);  // needed
  EXPECT_EQ(le16(b, c + 8), 0x0800);
  EXPECT_EQ(le16(b, c + 10), 0);
  EXPECT_EQ(le16(b, c + 12), 0);
  EXPECT_EQ(le16(b, c + 14), 33);
  EXPECT_EQ(le32(b, c + 16), crc32(bytesOf(data)));
  EXPECT_EQ(le32(b, c + 20), 5u);
  EXPECT_EQ(le32(b, c + 24), 5u);
  EXPECT_EQ(le16(b, c + 28), 5);
  // Offsets 30 to 37 of the central record hold the extra length, comment length, start disk and
  // internal attributes, all zero here.
  for (std::size_t i = c + 30; i < c + 38; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(le32(b, c + 38), 0u);  // external attributes
  EXPECT_EQ(le32(b, c + 42), 0u);  // local header offset
  EXPECT_EQ(std::string(b.begin() + c + 46, b.begin() + c + 51), "a.txt");
  // The end record follows the 46-byte central record and its 5-byte name: 40 + 51 = 91.
  const std::size_t e = c + 51;
  EXPECT_EQ(le32(b, e), 0x06054b50u);
  // Entries on this disk and entries in total, both 1 for a single-entry archive.
  EXPECT_EQ(le16(b, e + 8), 1);
  EXPECT_EQ(le16(b, e + 10), 1);
  EXPECT_EQ(le32(b, e + 12), 51u);  // directory size
  EXPECT_EQ(le32(b, e + 16), 40u);  // directory offset
  // A zero comment length means the end record is the last 22 bytes of the file.
  EXPECT_EQ(le16(b, e + 20), 0);
}

// Three entries, including an empty one, must come back in writing order with identical names and
// bytes.
TEST(Zip, ReadsBackEntriesInOrder) {
  const std::string a = "first", bb(1000, 'x');
  auto z = writeZip({{"manifest.json", bytesOf(a), std::nullopt}, {"dir/b", bytesOf(bb), std::nullopt},
                     {"empty", {}, std::nullopt}});
  ASSERT_TRUE(z.ok());
  auto r = readZip(*z);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "manifest.json");
  EXPECT_EQ(std::string((*r)[0].data.begin(), (*r)[0].data.end()), a);
  EXPECT_EQ((*r)[1].name, "dir/b");
  EXPECT_EQ(std::string((*r)[1].data.begin(), (*r)[1].data.end()), bb);
  EXPECT_EQ((*r)[2].data.size(), 0u);
}

// 65536 bytes is one more than the 16-bit name-length field can hold.
TEST(Zip, RefusesOverlongNames) {
  std::string name(65536, 'n');
  auto z = writeZip({{name, {}, std::nullopt}});
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error(), "zip entry path exceeds the 65535-byte format limit");
}

// 65536 default entries is one more than the 16-bit entry-count field can hold, so the writer
// refuses before names or data matter.
TEST(Zip, RefusesTooManyEntries) {
  std::vector<ZipEntryOut> entries(65536);
  auto z = writeZip(entries);
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error(), "more than 65535 zip entries (ZIP64 not supported)");
}

TEST(Zip, DamagedArchives) {
  const std::string data = "payload";
  auto good = writeZip({{"a", bytesOf(data), std::nullopt}});
  ASSERT_TRUE(good.ok());
  // In the good archive, the local header (30) plus name "a" (1) plus "payload" (7) puts the
  // central record at 38, and 38 + 46 + 1 puts the end record at 85.
  const std::size_t central = 30 + 1 + 7, end = central + 46 + 1;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;
  };
  // Resizing to 21 leaves less than a 22-byte end record. end+16 is the low byte of the directory
  // offset, and 200 lies past the 107-byte archive. central+8 holds the flags, whose bit 0 marks
  // encryption. central+28, central+20 and byte 27 are the low byte of the name length, the low
  // byte of the compressed size and the high byte of the local name length. central+44 sets the
  // local offset to 65536. end+10 claims two entries where one exists.
  const Case cases[] = {
      {"too short", [](auto& b) { b.resize(21); }, "not a zip archive (too short)"},
      {"no end record", [&](auto& b) { b[end] = 0; }, "zip end-of-central-directory not found"},
      {"directory beyond end", [&](auto& b) { b[end + 16] = 200; }, "truncated zip"},
      {"bad central signature", [&](auto& b) { b[central] = 0; }, "bad zip central directory entry"},
      {"encrypted", [&](auto& b) { b[central + 8] |= 1; }, "encrypted zip entries"},
      {"bad local signature", [](auto& b) { b[0] = 0; }, "bad zip local header"},
      {"name beyond directory", [&](auto& b) { b[central + 28] = 200; }, "zip entry name out of range"},
      {"data beyond archive", [&](auto& b) { b[central + 20] = 200; }, "truncated zip"},
      {"local offset beyond archive", [&](auto& b) { b[central + 44] = 1; }, "bad zip local header"},
      {"local name beyond archive", [](auto& b) { b[27] = 0xFF; }, "truncated zip name"},
      {"entry count beyond directory", [&](auto& b) { b[end + 10] = 2; },
       "truncated zip central directory entry"},
  };
  // Each case damages a fresh copy, so damages never accumulate between cases.
  for (const auto& c : cases) {
    auto b = *good;
    c.damage(b);
    auto r = readZip(b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tintwerk::format
