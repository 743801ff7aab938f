/*
 * Computes the unkeyed BLAKE3 hash of a byte stream incrementally. Bytes are buffered in a 64-byte
 * block of the current 1024-byte chunk, and each full block is compressed into the chunk's
 * chaining value. Each finished chunk's chaining value is pushed onto a stack of subtree roots,
 * which are merged pairwise according to the trailing zero bits of the chunk count. When the input
 * sits at a chunk boundary with more than a batch of chunks still to come, a vector kernel hashes
 * one chunk per lane. finalize folds the stack into the root without changing the hasher, so it
 * can be called repeatedly and can emit output of any length.
 */
#include "tintwerk/format/blake3.hpp"

#include <cstring>

namespace tintwerk::format {
namespace {

// The BLAKE3 initial chaining value. Every chunk and parent of unkeyed hashing starts from it, and
// state words 8 to 11 of every compression take its first four words.
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// The message word permutation applied between rounds. makeSchedule folds it into per-round index
// tables, so the rounds never move message words themselves.
constexpr std::uint8_t kPerm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
// Domain flags ORed into state word 15: first and last block of a chunk, a parent node, and the
// root's output blocks.
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kBlockLen = 64, kChunkLen = 1024;

// Only called with n of 7, 8, 12 or 16, so neither shift reaches 32.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads a little-endian word whatever the host's byte order.
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Mixes state words a, b, c, d with message words x and y. compress applies it to the four columns
// and then the four diagonals of the 4 x 4 state in every round.
inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// Message word order of each of the 7 rounds: the permutation applied r times.
struct Schedule {
  // idx[r][i] is the index of the message word fed at position i of round r.
  std::uint8_t idx[7][16];
};
// Round 0 takes the words in order, and round r composes the permutation with round r-1's order.
// For example, idx[1][0] = idx[0][kPerm[0]] = 2.
constexpr Schedule makeSchedule() {
  Schedule s{};
  for (int i = 0; i < 16; ++i) s.idx[0][i] = static_cast<std::uint8_t>(i);
  for (int r = 1; r < 7; ++r) {
    for (int i = 0; i < 16; ++i) s.idx[r][i] = s.idx[r - 1][kPerm[i]];
  }
  return s;
}
constexpr Schedule kSchedule = makeSchedule();

// Full 16-word compression output.
void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[16]) {
  // block_len counts the valid bytes, but all 64 bytes are read, so the unused tail must be zero.
  // resetChunk and the buffering in update keep it so.
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t s[16] = {cv[0],  cv[1],  cv[2],  cv[3],
                         cv[4],  cv[5],  cv[6],  cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3],
                         std::uint32_t(counter), std::uint32_t(counter >> 32), block_len, flags};
  for (int r = 0; r < 7; ++r) {
    const std::uint8_t* k = kSchedule.idx[r];
    g(s, 0, 4, 8, 12, m[k[0]], m[k[1]]);
    g(s, 1, 5, 9, 13, m[k[2]], m[k[3]]);
    g(s, 2, 6, 10, 14, m[k[4]], m[k[5]]);
    g(s, 3, 7, 11, 15, m[k[6]], m[k[7]]);
    g(s, 0, 5, 10, 15, m[k[8]], m[k[9]]);
    g(s, 1, 6, 11, 12, m[k[10]], m[k[11]]);
    g(s, 2, 7, 8, 13, m[k[12]], m[k[13]]);
    g(s, 3, 4, 9, 14, m[k[14]], m[k[15]]);
  }
  // The first 8 words are the new chaining value. The second 8, XORed with the input cv, only
  // matter for extended root output.
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
}

// The inputs of the last compression of a node; the chaining value or root output derive
// from it.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[64];
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  // A non-root node keeps the first 32 bytes of a compression without kRoot. finalize instead adds
  // kRoot and reads all 64 bytes per output counter.
  void chainingValue(std::uint32_t out[8]) const {
    std::uint32_t full[16];
    compress(cv, block, counter, block_len, flags, full);
    std::memcpy(out, full, 32);
  }
};

// A parent's block is the left child's chaining value followed by the right child's, each word
// stored little-endian. The counter is 0 and the length a full 64 bytes.
Output parentOutput(const std::uint32_t left[8], const std::uint32_t right[8]) {
  Output o;
  std::memcpy(o.cv, kIv, 32);
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) {
      o.block[4 * i + b] = std::uint8_t(left[i] >> (8 * b));
      o.block[32 + 4 * i + b] = std::uint8_t(right[i] >> (8 * b));
    }
  }
  o.counter = 0;
  o.block_len = kBlockLen;
  o.flags = kParent;
  return o;
}

// --- several whole chunks at once --------------------------------------------------------------
// Each lane of a vector holds the state of a different chunk, so one pass of the rounds hashes
// LANES chunks (the tree's leaves are independent). Written with the compilers' vector
// extensions: SSE2 natively (AVX2 when the processor has it), SIMD128 where the browser build
// enables it.

#define TW_B3_ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))
// The same mix as g applied to whole vectors: each operation acts on the same state word of every
// lane's chunk at once.
#define TW_B3_G(a, b, c, d, x, y) \
  a = a + b + (x);                \
  d = TW_B3_ROTR(d ^ a, 16);      \
  c = c + d;                      \
  b = TW_B3_ROTR(b ^ c, 12);      \
  a = a + b + (y);                \
  d = TW_B3_ROTR(d ^ a, 8);       \
  c = c + d;                      \
  b = TW_B3_ROTR(b ^ c, 7);

// NAME(in, counter, out): the chaining values of the LANES chunks at in, in + 1024, ...
#define TW_B3_CHUNKS(NAME, LANES, ATTR)                                                           \
  ATTR void NAME(const std::uint8_t* in, std::uint64_t counter, std::uint32_t (*out)[8]) {        \
    typedef std::uint32_t V __attribute__((vector_size(4 * (LANES))));                           \
    V cv[8], ctrLo, ctrHi;                                                                        \
    for (int i = 0; i < 8; ++i) cv[i] = V{} + kIv[i];                                             \
    for (int l = 0; l < (LANES); ++l) {                                                           \
      ctrLo[l] = std::uint32_t(counter + std::uint64_t(l));                                       \
      ctrHi[l] = std::uint32_t((counter + std::uint64_t(l)) >> 32);                               \
    }                                                                                             \
    for (std::size_t b = 0; b < kChunkLen / kBlockLen; ++b) {                                     \
      V m[16];                                                                                    \
      for (int w = 0; w < 16; ++w)                                                                \
        for (int l = 0; l < (LANES); ++l)                                                         \
          m[w][l] = load32(in + std::size_t(l) * kChunkLen + b * kBlockLen + 4 * std::size_t(w)); \
      const std::uint32_t flags =                                                                 \
          (b == 0 ? kChunkStart : 0) | (b + 1 == kChunkLen / kBlockLen ? kChunkEnd : 0);          \
      V s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],                          \
                 V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3],                          \
                 ctrLo, ctrHi, V{} + std::uint32_t(kBlockLen), V{} + flags};                      \
      for (int r = 0; r < 7; ++r) {                                                               \
        const std::uint8_t* k = kSchedule.idx[r];                                                 \
        TW_B3_G(s[0], s[4], s[8], s[12], m[k[0]], m[k[1]])                                        \
        TW_B3_G(s[1], s[5], s[9], s[13], m[k[2]], m[k[3]])                                        \
        TW_B3_G(s[2], s[6], s[10], s[14], m[k[4]], m[k[5]])                                       \
        TW_B3_G(s[3], s[7], s[11], s[15], m[k[6]], m[k[7]])                                       \
        TW_B3_G(s[0], s[5], s[10], s[15], m[k[8]], m[k[9]])                                       \
        TW_B3_G(s[1], s[6], s[11], s[12], m[k[10]], m[k[11]])                                     \
        TW_B3_G(s[2], s[7], s[8], s[13], m[k[12]], m[k[13]])                                      \
        TW_B3_G(s[3], s[4], s[9], s[14], m[k[14]], m[k[15]])                                      \
      }                                                                                           \
      for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];                                        \
    }                                                                                             \
    for (int l = 0; l < (LANES); ++l)                                                             \
      for (int i = 0; i < 8; ++i) out[l][i] = cv[i][l];                                           \
  }

// The 4-lane kernel fills a 128-bit vector and is the choice whenever AVX2 is not used. Each lane
// gets all 16 blocks of its chunk, with kChunkStart on block 0, kChunkEnd on block 15 and its own
// counter counter + l. It is therefore only for whole chunks that cannot be the root.
TW_B3_CHUNKS(chunks4, 4, )
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
TW_B3_CHUNKS(chunks8Avx2, 8, __attribute__((target("avx2"))))
#endif

#undef TW_B3_CHUNKS
#undef TW_B3_G
#undef TW_B3_ROTR

using ChunksFn = void (*)(const std::uint8_t*, std::uint64_t, std::uint32_t (*)[8]);
// lanes is both the number of chunks one call of fn hashes and how many chunks of input it
// consumes. update's cvs buffer has room for at most 8.
struct ChunkKernel {
  ChunksFn fn;
  std::size_t lanes;
};

// Chosen once, by what the processor offers.
ChunkKernel chunkKernel() {
  // A function-local static is initialised once and thread-safely, so the processor query runs on
  // first use only.
  static const ChunkKernel k = [] {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
    // The target attribute lets chunks8Avx2 use AVX2 instructions, so it is chosen only when the
    // running processor reports them.
    if (__builtin_cpu_supports("avx2")) return ChunkKernel{chunks8Avx2, 8};
#endif
    return ChunkKernel{chunks4, 4};
  }();
  return k;
}

}  // namespace

Blake3::Blake3() { resetChunk(0); }

// Starts chunk number `counter` from the IV. The block is zeroed because compress reads all 64
// bytes and a short final block must be zero-padded.
void Blake3::resetChunk(std::uint64_t counter) {
  std::memcpy(chunk_.cv, kIv, 32);
  chunk_.counter = counter;
  std::memset(chunk_.block, 0, sizeof chunk_.block);
  chunk_.block_len = 0;
  chunk_.blocks_compressed = 0;
}

// Keeps the invariant that the stack holds one chaining value per set bit of the chunk count, with
// the largest subtree at the bottom. For example, pushing chunk 6 (binary 110) merges once with
// chunk 5's value, leaving [chunks 1-4, chunks 5-6]. With 54 entries, counts below 2^54 chunks
// fit.
void Blake3::pushChunkCv(const std::uint32_t cv_in[8], std::uint64_t total_chunks) {
  // Merge completed subtrees: one merge per trailing zero bit of the chunk count.
  std::uint32_t cv[8];
  std::memcpy(cv, cv_in, 32);
  // An even count always has a value to pop, by the invariant above.
  while ((total_chunks & 1) == 0) {
    --stack_len_;
    parentOutput(stack_[stack_len_], cv).chainingValue(cv);
    total_chunks >>= 1;
  }
  std::memcpy(stack_[stack_len_], cv, 32);
  ++stack_len_;
}

// Nothing is compressed as a chunk's or stream's last block until more input is known to follow,
// because that block may need kChunkEnd or be the root.
void Blake3::update(const void* data, std::size_t len) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (len > 0) {
    // A chunk is finished only here, once more input follows. At length 1024 it has 15 compressed
    // blocks and a full 64-byte block still buffered.
    if (chunk_.len() == kChunkLen) {
      Output o;
      std::memcpy(o.cv, chunk_.cv, 32);
      std::memcpy(o.block, chunk_.block, 64);
      o.counter = chunk_.counter;
      o.block_len = chunk_.block_len;
      o.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
      std::uint32_t cv[8];
      o.chainingValue(cv);
      // The counter is zero-based, so the chunks completed so far number counter + 1.
      std::uint64_t total = chunk_.counter + 1;
      pushChunkCv(cv, total);
      resetChunk(total);
    }
    // Whole chunks straight from the input, several at a time, while more input follows them
    // (the last chunk may be the root).
    if (chunk_.len() == 0) {
      const ChunkKernel k = chunkKernel();
      // Strictly greater, so at least one byte remains after the batch and the last chunk never
      // goes through the kernel. For example, with 4 lanes, 5000 bytes hash 4 chunks here and
      // buffer the remaining 904.
      while (len > k.lanes * kChunkLen) {
        std::uint32_t cvs[8][8];
        k.fn(in, chunk_.counter, cvs);
        // Chunk l of the batch brings the count to counter + l + 1. Pushing in order gives the
        // same merges as a one-by-one push.
        for (std::size_t l = 0; l < k.lanes; ++l) pushChunkCv(cvs[l], chunk_.counter + l + 1);
        resetChunk(chunk_.counter + k.lanes);
        in += k.lanes * kChunkLen;
        len -= k.lanes * kChunkLen;
      }
    }
    // Compress a full buffered block only when more input follows it (the last block of a
    // chunk carries the end flag).
    if (chunk_.block_len == kBlockLen) {
      // Only a full block left buffered by an earlier call gets here; more input now follows and
      // the chunk is not full, so this is not its last block.
      std::uint32_t full[16];
      compress(chunk_.cv, chunk_.block, chunk_.counter, kBlockLen,
               chunk_.blocks_compressed == 0 ? kChunkStart : 0, full);
      std::memcpy(chunk_.cv, full, 32);
      ++chunk_.blocks_compressed;
      chunk_.block_len = 0;
      // Zeroed so that a later partial block is zero-padded.
      std::memset(chunk_.block, 0, sizeof chunk_.block);
    }
    // Fast path: whole blocks straight from the input while more data follows them.
    while (chunk_.block_len == 0 && len > kBlockLen && chunk_.len() + kBlockLen < kChunkLen) {
      // The condition keeps the chunk's 16th block out of this path. For example, from 896 bytes
      // (14 blocks) one more block is compressed, and then 960 + 64 is not below 1024, so the last
      // block is buffered.
      std::uint32_t full[16];
      compress(chunk_.cv, in, chunk_.counter, kBlockLen,
               chunk_.blocks_compressed == 0 ? kChunkStart : 0, full);
      std::memcpy(chunk_.cv, full, 32);
      ++chunk_.blocks_compressed;
      in += kBlockLen;
      len -= kBlockLen;
    }
    // Fills the block up to 64 bytes even when this is the last input, leaving it for finalize or
    // the next call.
    std::size_t take = kBlockLen - chunk_.block_len;
    if (take > len) take = len;
    std::memcpy(chunk_.block + chunk_.block_len, in, take);
    chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
    in += take;
    len -= take;
  }
}

// Works on a copy of the chunk's output, so the hasher can still be updated afterwards. Each stack
// entry, from top to bottom, becomes the left child of a parent over the output so far. For
// example, with 3 chunks, parent(chunks 1-2, chunk 3) is the root.
void Blake3::finalize(std::uint8_t* out, std::size_t len) const {
  Output o;
  std::memcpy(o.cv, chunk_.cv, 32);
  std::memcpy(o.block, chunk_.block, 64);
  o.counter = chunk_.counter;
  o.block_len = chunk_.block_len;
  o.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
  for (int i = stack_len_ - 1; i >= 0; --i) {
    std::uint32_t cv[8];
    o.chainingValue(cv);
    o = parentOutput(stack_[i], cv);
  }
  // Output block counter: each 64 bytes of extended output compress the root's inputs again with
  // the next counter value.
  std::uint64_t block_counter = 0;
  while (len > 0) {
    std::uint32_t words[16];
    compress(o.cv, o.block, block_counter, o.block_len, o.flags | kRoot, words);
    for (int i = 0; i < 64 && len > 0; ++i, --len) {
      *out++ = std::uint8_t(words[i / 4] >> (8 * (i % 4)));
    }
    ++block_counter;
  }
}

Digest Blake3::finalize() const {
  Digest d;
  finalize(d.data(), d.size());
  return d;
}

// One-shot hash of a buffer.
Digest blake3(const void* data, std::size_t len) {
  Blake3 h;
  h.update(data, len);
  return h.finalize();
}

// Writes the high nibble of each byte first, so byte 0xA7 becomes "a7".
std::string toHex(const Digest& d) {
  static const char* kDigits = "0123456789abcdef";
  std::string s(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    s[2 * i] = kDigits[d[i] >> 4];
    s[2 * i + 1] = kDigits[d[i] & 15];
  }
  return s;
}

}  // namespace tintwerk::format
