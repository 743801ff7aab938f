#pragma once
// The native document bundle (.inkl): a stored ZIP with a JSON manifest that mirrors the
// document, PNG previews and content-addressed blobs (Zstandard frames named by the BLAKE3
// digest of their uncompressed bytes).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"
#include "tintwerk/format/blake3.hpp"

namespace tintwerk::format {

inline constexpr std::uint32_t kInklFormatVersion = 1;
inline constexpr const char* kInklGenerator = "inkloom-format 0.17.0";
inline constexpr const char* kCorruptPrefix = "corrupt .inkl bundle: ";
inline constexpr const char* kSmartContentsPrefix = "can't encode smart object contents: ";
inline constexpr std::uint64_t kExpansionBudget = 17179869184ull;   // 16 GiB per bundle
inline constexpr std::uint64_t kMaxManifestBytes = 268435456ull;    // 256 MiB
inline constexpr int kMaxJsonDepth = 128;
inline constexpr std::uint32_t kMaxCanvasSide = 300000;
inline constexpr std::uint64_t kMaxCanvasPixels = 90000000000ull;
inline constexpr std::size_t kDefaultSaveCacheBudget = std::size_t(512) << 20;

// What a byte block other than a tile may expand to, by what it can hold. Each is checked while
// the block is decompressed, so a frame that lies about its size costs no more than the limit.
enum class BlobKind { IccProfile, Exif, PsdResource, PsdBlock, PathData, DuotoneData, TextStyles, SmartObject };
struct BlobLimit {
  std::uint64_t bytes;
  const char* what;  // as named in refusals
};
BlobLimit blobLimit(BlobKind kind);
// All byte blocks other than tiles of one bundle together.
inline constexpr std::uint64_t kMaxBlobBytesTotal = std::uint64_t(2) << 30;

struct SaveStats {
  std::size_t blobsCompressed = 0;  // compressed during this save
  std::size_t blobsReused = 0;      // taken from the save context
  std::size_t tilesHashed = 0;      // tile digests computed (not remembered from earlier)
  std::size_t tilesBeyondReach = 0; // left out: they lie beyond kTileReach (see below)
};

// Stored tiles lie no further than this many pixels beyond any edge of the canvas: the reader
// refuses others and the writer leaves them out (with a warning from the caller).
inline constexpr std::int64_t kTileReach = kMaxCanvasSide;
inline bool tileWithinReach(raster::TileCoord c, doc::Size canvas) {
  const std::int64_t minTile = -((kTileReach + raster::kTileSize - 1) >> raster::kTileShift);
  const std::int64_t maxTx = (std::int64_t(canvas.width) + kTileReach - 1) >> raster::kTileShift;
  const std::int64_t maxTy = (std::int64_t(canvas.height) + kTileReach - 1) >> raster::kTileShift;
  return c.tx >= minTile && c.tx <= maxTx && c.ty >= minTile && c.ty <= maxTy;
}
inline constexpr const char* kWarnTilesBeyondReach =
    "pixels lying more than 300000 pixels beyond the canvas were not saved";

// Per-document state kept between saves: the compressed form of recently written blobs and
// the digests of tiles already hashed, so a second save of an unchanged document compresses
// and hashes nothing. One save at a time.
class SaveContext {
 public:
  explicit SaveContext(std::size_t cacheBudgetBytes = kDefaultSaveCacheBudget,
                       int zstdLevel = 1);
  SaveContext(const SaveContext&) = delete;
  SaveContext& operator=(const SaveContext&) = delete;

  std::size_t cachedBlobs() const { return blobs_.size(); }
  std::size_t cachedBytes() const { return cachedBytes_; }
  std::size_t budget() const { return budget_; }
  int level() const { return level_; }

 private:
  friend class BundleWriter;
  friend struct ContextSeed;
  struct CachedBlob {
    std::shared_ptr<const std::vector<std::uint8_t>> frame;
    std::uint32_t crc = 0;
  };
  struct CachedPreviews {
    Digest recordDigest;  // of the serialised document record they were rendered from
    std::optional<std::vector<std::uint8_t>> thumb, composite;
  };
  std::atomic<bool> busy_{false};  // one save at a time
  std::size_t budget_;
  int level_;
  std::size_t cachedBytes_ = 0;
  std::unordered_map<std::string, CachedBlob> blobs_;
  // Tile buffer identity -> digest; the held reference keeps the identity from being reused.
  std::unordered_map<const void*, std::pair<raster::TileRef, Digest>> tileDigests_;
  std::optional<CachedPreviews> previews_;
};

// PNG previews handed to the writer; either may be absent.
struct Previews {
  std::optional<std::vector<std::uint8_t>> thumbnail;  // fits 256 x 256
  std::optional<std::vector<std::uint8_t>> composite;  // fits 1024 x 1024
};

struct SaveOptions {
  // Renders the previews through the compositor when true (and it is available).
  bool renderPreviews = true;
  // Progress 0..1; called on the saving thread.
  std::function<void(float)> progress;
  // Checked between pieces of work; once set, the save ends with the error "cancelled" and
  // writes nothing.
  const std::atomic<bool>* cancel = nullptr;
};

struct SavedBundle {
  std::vector<std::uint8_t> bytes;
  SaveStats stats;
};

// Writes a bundle with the given previews.
Expected<SavedBundle> encodeInkl(const doc::Document& d, const Previews& previews,
                                 SaveContext& ctx);
// Renders the previews (reused from the context when the document did not change) and writes.
Expected<SavedBundle> saveInkl(const doc::Document& d, SaveContext& ctx,
                               const SaveOptions& opts = {});
// Writes the bundle to `path` through a temporary file next to it that is flushed and then
// renamed over the target; a failed save leaves an existing file untouched.
Expected<SaveStats> saveInklFile(const doc::Document& d, SaveContext& ctx,
                                 const std::string& path, const SaveOptions& opts = {});

// Contents of an embedded smart object as a nested bundle (written with a fresh context);
// errors carry the "can't encode smart object contents: " prefix.
Expected<std::vector<std::uint8_t>> encodeSmartContents(const doc::Document& contents);

struct LoadedDocument {
  doc::Document document;
  std::vector<std::string> warnings;
};

// Reads a bundle; every failure is "corrupt .inkl bundle: " plus the detail. When `seed` is
// given (a context no save has used yet), it receives what saving the unchanged document would
// otherwise compute again: the digests of its tiles, copies of the compressed blobs while its
// budget allows, and the previews, which a save reuses while the document record is unchanged.
Expected<LoadedDocument> loadInkl(std::span<const std::uint8_t> bytes,
                                  const std::atomic<bool>* cancel = nullptr, SaveContext* seed = nullptr);

// Whether a file is a bundle: the name ends in "inkl", or the bytes are a ZIP whose first
// local entry or whose directory names "manifest.json".
bool claimsInkl(std::string_view fileName, std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::format
