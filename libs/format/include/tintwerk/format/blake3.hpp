#pragma once
// BLAKE3 hashing (unkeyed, 32-byte digest). Whole chunks are hashed several at a time, one per
// vector lane (SSE2 or AVX2 natively, chosen at run time; portable vector code elsewhere).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tintwerk::format {

using Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  void update(const void* data, std::size_t len);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  Digest finalize() const;
  // Extended output of any length (the first 32 bytes are the digest).
  void finalize(std::uint8_t* out, std::size_t len) const;

 private:
  struct ChunkState {
    std::uint32_t cv[8];
    std::uint64_t counter = 0;
    std::uint8_t block[64];
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::size_t len() const { return std::size_t(blocks_compressed) * 64 + block_len; }
  };
  void resetChunk(std::uint64_t counter);
  void pushChunkCv(const std::uint32_t cv[8], std::uint64_t total_chunks);

  ChunkState chunk_;
  std::uint32_t stack_[54][8];
  std::uint8_t stack_len_ = 0;
};

Digest blake3(const void* data, std::size_t len);
inline Digest blake3(std::span<const std::uint8_t> bytes) { return blake3(bytes.data(), bytes.size()); }
// 64 lowercase hex digits.
std::string toHex(const Digest& d);

}  // namespace tintwerk::format
