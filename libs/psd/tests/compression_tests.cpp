/*
 * Tests the PSD decompression routines against hand-written and builder-made inputs. They cover
 * PackBits decoding into a presized buffer, the refusal of short RLE data and of row-count tables
 * that promise more bytes than exist, and zip with prediction round-tripped at 8, 16 and 32 bits.
 * They also check inflated zip data of the wrong size. Failures are matched to the exact error
 * constant where one is named.
 */
#include <gtest/gtest.h>

#include "psd_builder.hpp"
#include "tintwerk/psd/compression.hpp"

using namespace tintwerk::psd;

TEST(PackBits, DecodesTheClassicExample) {
  // The worked example of the PackBits description: runs, literals and a no-op byte.
  const std::vector<std::uint8_t> in = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80,
                                        0x00, 0x2A, 0x22, 0x80, 0xF7, 0xAA};
  const std::vector<std::uint8_t> want = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
                                          0x80, 0x00, 0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                          0xAA, 0xAA, 0xAA, 0xAA};
  // out is presized to the 24 expected bytes, the length unpackBits is asked to fill.
  std::vector<std::uint8_t> out(want.size());
  ASSERT_TRUE(unpackBits(in, out));
  EXPECT_EQ(out, want);
}

TEST(PackBits, ShortInputFailsWithTheRleText) {
  const std::vector<std::uint8_t> in = {0x05, 1, 2};  // a literal of 6 with 2 bytes
  std::vector<std::uint8_t> out(6);
  auto s = unpackBits(in, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), kRleTooShort);
}

TEST(RlePlanes, CountTableBeyondDataIsRefusedBeforeAllocating) {
  // Two rows declared, a count table of 4 bytes, but the counts promise 1000 bytes.
  std::vector<std::uint8_t> d = {0x01, 0xF4, 0x01, 0xF4, 0xFF, 0x00};
  auto r = decodeRlePlanes(d, PlaneShape{4, 2, 8}, 1, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRleTooShort);
}

TEST(Prediction, RoundTripsAtEveryDepth) {
  for (int depth : {8, 16, 32}) {
    const std::uint32_t w = 7, h = 3;
    // The plane holds w*h*(depth/8) bytes: 21, 42 and 84. Each byte is 37 more than the previous
    // one (mod 256), so the 8-bit deltas are never all zero.
    psdtest::Bytes plane(std::size_t(w) * h * (depth / 8));
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = std::uint8_t(i * 37 + 11);
    auto enc = psdtest::zlibCompress(psdtest::predict(plane, w, h, depth));
    auto dec = decodeChannel(enc, Compression::ZipPredicted, PlaneShape{w, h, depth}, false);
    ASSERT_TRUE(dec) << depth;
    EXPECT_EQ(*dec, plane) << depth;
  }
}

TEST(Zip, WrongSizeIsAMismatch) {
  psdtest::Bytes plane(20, 7);
  auto enc = psdtest::zlibCompress(plane);
  // 20 inflated bytes are checked against a 4x4 8-bit plane that needs 16 and then a 5x5 one that
  // needs 25, so both too many and too few bytes are refused.
  auto shorter = decodeChannel(enc, Compression::Zip, PlaneShape{4, 4, 8}, false);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), kChannelSizeMismatch);
  auto longer = decodeChannel(enc, Compression::Zip, PlaneShape{5, 5, 8}, false);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), kChannelSizeMismatch);
}

TEST(Zip, GarbageIsRefused) {
  psdtest::Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8};
  auto r = decodeChannel(junk, Compression::Zip, PlaneShape{2, 2, 8}, false);
  ASSERT_FALSE(r);
}
