/*
 * Tests the tip file format from end to end. They cover the encode/decode round trip against the
 * byte layout, the refusal of malformed buffers with the exact error text for each, how the
 * content id behaves, and the conversion of samples into levels. ramp builds tips with varied
 * samples. header hand-assembles a bare 20-byte header, so the size and name-length fields can be
 * set apart from any payload.
 */
#include <gtest/gtest.h>

#include "tintwerk/paint/tip_file.hpp"

namespace tintwerk::paint {
namespace {

StoredTip ramp(std::uint32_t w, std::uint32_t h, std::string name = "Ramp") {
  StoredTip t;
  t.name = std::move(name);
  t.width = w;
  t.height = h;
  // i × 977 wraps modulo 65536, so neighbouring samples differ.
  for (std::uint32_t i = 0; i < w * h; ++i) t.samples.push_back(static_cast<std::uint16_t>(i * 977u));
  return t;
}

std::string header(std::uint32_t w, std::uint32_t h, std::uint32_t nameLen) {
  std::string s("IKTIP1\0\0", 8);
  for (std::uint32_t v : {w, h, nameLen})
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

TEST(TipFile, RoundTripKeepsNameSizeAndEverySample) {
  const StoredTip t = ramp(7, 3, "Chalk \xC3\xA9");
  auto bytes = encodeTip(t);
  ASSERT_TRUE(bytes.ok());
  // Header, name and two bytes per sample, little-endian.
  EXPECT_EQ(bytes->size(), 20u + t.name.size() + 2u * 21u);
  // Offset 20 + name + 2 is the low byte of sample 1, which checks the little-endian order.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[20 + t.name.size() + 2]), t.samples[1] & 0xff);
  auto back = decodeTip(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, t);
}

TEST(TipFile, HostileFilesAreRefusedWithTheirTexts) {
  const std::string good = *encodeTip(ramp(2, 2, "ab"));
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"", kErrNotATip},
      {"IKTIP2\0\0" + good.substr(8), kErrNotATip},
      {good.substr(0, 15), kErrTipTruncated},
      {good.substr(0, good.size() - 1), kErrTipTruncated},
      {good + "x", kErrNotATip},
      // Declares the largest tip but holds nothing: refused before any allocation.
      {header(5000, 5000, 0), kErrTipTruncated},
      {header(5001, 1, 0) + "\0\0", kErrTipTooLarge},
      {header(1, 0xffffffffu, 0), kErrTipTooLarge},
      {header(0, 4, 0), kErrTipEmpty},
      {header(1, 1, 0xffffffffu), kErrTipNameTooLong},
  };
  // 15 bytes hold the magic but not the full header, so they count as truncated. header(5000,
  // 5000, 0) passes the side check but lacks its 50,000,000 sample bytes. 5001 fails the side
  // check even with data present, and width 0 is reported as empty before anything else.
  for (const auto& c : cases) {
    auto r = decodeTip(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  StoredTip big = ramp(1, 1);
  big.width = 5001;
  EXPECT_EQ(encodeTip(big).error(), kErrTipTooLarge);
  StoredTip shortSamples = ramp(3, 3);
  shortSamples.samples.pop_back();
  // A 3 × 3 tip with only 8 samples.
  EXPECT_EQ(encodeTip(shortSamples).error(), kErrTipTruncated);
}

TEST(TipFile, ContentIdFollowsThePixelsNotTheName) {
  const StoredTip a = ramp(4, 4, "A");
  const StoredTip b = ramp(4, 4, "B");
  StoredTip c = a;
  c.samples[5] ^= 1;
  const StoredTip d = ramp(8, 2, "A");  // same sample count, other shape
  EXPECT_EQ(tipContentId(a), tipContentId(b));
  EXPECT_NE(tipContentId(a), tipContentId(c));
  // d holds the same 16 sample values as a, but width and height are mixed into the id, so the ids
  // differ.
  EXPECT_NE(tipContentId(a), tipContentId(d));
  EXPECT_TRUE(validTipId(tipContentId(a)));
  EXPECT_EQ(tipFileName(tipContentId(a)), "tips/" + tipContentId(a) + ".iktip");
  // In turn: empty, one digit short, uppercase, path-like, one digit long.
  for (const char* bad : {"", "0123456789abcde", "0123456789ABCDEF", "../../etc/passwd", "0123456789abcdef0"})
    EXPECT_FALSE(validTipId(bad)) << bad;
}

TEST(TipFile, SampledLevelsComeFromTheStoredSamples) {
  StoredTip t;
  t.width = 2;
  t.height = 2;
  t.samples = {0, 65535, 65535, 65535};
  const SampledTip s = sampledFrom(t);
  ASSERT_GE(s.levels.size(), 2u);
  EXPECT_FLOAT_EQ(s.levels[0].v[0], 0.f);
  EXPECT_FLOAT_EQ(s.levels[0].v[1], 1.f);
  // 0 maps to 0 and 65535 to 1. The level-1 value 0.75 equals the mean of the four level-0 values,
  // (0 + 1 + 1 + 1) / 4.
  EXPECT_NEAR(s.levels[1].v[0], 0.75f, 1e-6);
}

}  // namespace
}  // namespace tintwerk::paint
