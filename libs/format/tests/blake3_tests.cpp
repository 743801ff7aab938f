/*
 * Tests the Blake3 hasher on several fronts: one-shot digests of the standard input at lengths
 * around the 64-byte block and 1024-byte chunk sizes, incremental updates split at many points,
 * and one large update against chunk-by-chunk feeding. It also checks agreement with the b3sum
 * tool when that is installed, and a 131-byte extended output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tintwerk/format/blake3.hpp"

namespace tintwerk::format {
namespace {

// Byte 250 is 250 and byte 251 wraps to 0.
std::vector<std::uint8_t> standardInput(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

// Lowercase with the high nibble first: byte 0x3c becomes "3c".
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Standard test input (byte i = i mod 251); digests from the reference b3sum tool.
struct Vector {
  std::size_t len;
  // The expected 32-byte digest, written as 64 lowercase hex characters.
  const char* digest;
};
// Lengths sit on and one past each multiple of 1024 up to 8193, around 64, and at a few larger
// sizes; length 0 is the empty input.
const Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3, StandardVectors) {
  for (const auto& v : kVectors) {
    auto in = standardInput(v.len);
    EXPECT_EQ(toHex(blake3(in)), v.digest) << "length " << v.len;
  }
}

TEST(Blake3, Abc) {
  const char* s = "abc";
  // Three ASCII bytes, without the terminator.
  EXPECT_EQ(toHex(blake3(s, 3)), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, PiecewiseUpdatesMatchOneShot) {
  // Split points around block (64) and chunk (1024) boundaries.
  const std::size_t splits[] = {1, 7, 63, 64, 65, 1000, 1024, 1025, 4096};
  for (const auto& v : kVectors) {
    auto in = standardInput(v.len);
    for (std::size_t step : splits) {
      Blake3 h;
      // The last piece is shorter: length 65 with step 64 feeds 64 bytes, then 1. For length 0
      // nothing is fed, so finalize must work on an untouched hasher.
      for (std::size_t off = 0; off < in.size(); off += step) {
        h.update(in.data() + off, std::min(step, in.size() - off));
      }
      EXPECT_EQ(toHex(h.finalize()), v.digest) << "length " << v.len << " step " << step;
    }
  }
}

TEST(Blake3, ManyChunksAtOnceMatchChunkByChunk) {
  // Updates of one chunk each never take the several-chunks path; one large update does (for
  // every lane count, and with partial batches and tails). Both must give the same digest.
  std::vector<std::uint8_t> in(std::size_t(262144) * 4 + 4096 + 77);
  // A linear congruential generator fills the buffer with its top byte at each step; the size is
  // 262144*4 + 4096 + 77 = 1,052,749 bytes.
  std::uint32_t x = 0x12345678u;
  for (auto& b : in) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  // 8193 is eight chunks and one byte, 9217 is nine chunks and one, 262144 is exactly 256 chunks,
  // and 34492 is thirty-three chunks and 700 bytes.
  for (std::size_t len : {std::size_t(8193), std::size_t(9 * 1024 + 1), std::size_t(262144),
                          std::size_t(262145), std::size_t(33 * 1024 + 700), in.size()}) {
    Blake3 byChunk;
    for (std::size_t off = 0; off < len; off += 1024) byChunk.update(in.data() + off, std::min<std::size_t>(1024, len - off));
    EXPECT_EQ(toHex(blake3(in.data(), len)), toHex(byChunk.finalize())) << "length " << len;
    // Starting mid-chunk, then a large update.
    Blake3 split;
    split.update(in.data(), 100);
    split.update(in.data() + 100, len - 100);
    // byChunk.finalize is called a second time here, and the test expects the same digest, so
    // finalize must be repeatable.
    EXPECT_EQ(toHex(split.finalize()), toHex(byChunk.finalize())) << "length " << len;
  }
}

#if !defined(__EMSCRIPTEN__)
TEST(Blake3, AgreesWithB3sum) {
  // The shell command succeeds only if b3sum is on the path; otherwise the test is skipped.
  if (std::system("command -v b3sum > /dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  const std::string path = ::testing::TempDir() + "tw_blake3_b3sum.bin";
  // 12345 is below 2^20, so the OR is a sum: 1,060,921 bytes, over a thousand chunks.
  std::vector<std::uint8_t> in(std::size_t(1) << 20 | 12345);
  // Byte i is (i*7919)>>3 cut to 8 bits: i = 1 gives 989, stored as 221.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(in.data(), 1, in.size(), f), in.size());
    std::fclose(f);
  }
  // --no-names prints only the digest; its first 64 characters are compared, which drops the
  // newline.
  std::FILE* p = ::popen(("b3sum --no-names " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[80] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ::pclose(p);
  // The file is removed before the comparison, so a failing check leaves nothing behind.
  std::remove(path.c_str());
  EXPECT_EQ(std::string(line).substr(0, 64), toHex(blake3(in)));
}
#endif

TEST(Blake3, ExtendedOutput) {
  // b3sum -l 131 over the 1025-byte standard input.
  auto in = standardInput(1025);
  Blake3 h;
  h.update(in);
  std::uint8_t out[131];
  // Fills all 131 bytes from the hasher's output stream.
  h.finalize(out, sizeof out);
  EXPECT_EQ(hex(out, sizeof out),
            "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a994e"
            "52bf255de60035742ec71bd08ac275a1b51cc6bfe332b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cd"
            "c98d16deb554e5627be8f955c98e1d5f9565a9194cad0c4285f93700062d9595adb992ae68ff12800ab67a");
}

}  // namespace
}  // namespace tintwerk::format
