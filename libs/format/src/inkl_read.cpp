/*
 * Reads a .inkl bundle back into a doc::Document. loadInkl lists the ZIP entries, bounds the
 * manifest's size and nesting before parsing it and checks format_version, then hands the entries
 * to a BundleReader that walks the manifest's document record. Every byte block and tile is named
 * by the lowercase hex BLAKE3 digest of its uncompressed bytes; the reader takes the stored entry
 * of that name, decompresses it with Zstandard under per-kind and per-bundle limits, and refuses
 * it unless the digest matches. Errors are sticky: the first failure is kept and every accessor
 * returns a default afterwards, so the walk tests ok() only where it must stop. Tiles may be
 * decoded in parallel beforehand, and a successful load can seed a SaveContext.
 */
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "tintwerk/base/parallel.hpp"

#include "records.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/format/zip.hpp"

namespace tintwerk::format {

using detail::OJson;
using detail::fromOrdered;

namespace {

// cancelled() accepts this message only when checkCancel set it, so loadInkl can return it without
// the corrupt-bundle prefix.
constexpr const char* kCancelled = "cancelled";
// Undecodable content cannot match its name either, so decode failures report the same way.
constexpr const char* kMismatch = ": content does not match its hash";

// Accepts exactly the 64 lowercase hex digits toHex produces, so an uppercase or short name is
// refused before any lookup.
bool isHash(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Nesting depth of JSON text, counted outside strings; stops early past `limit`.
bool nestingWithin(std::string_view text, int limit) {
  // Counts brackets and braces only outside strings. Inside a string a backslash makes the next
  // character inert, so an escaped quote does not end it. For the text {"k":"[["} the depth is 1.
  // Run before parsing to keep recursion in the parser and in the reader's walks bounded.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Builds a doc::Document from the manifest's document record, holding the bundle's entries, the
// expansion budget spent and the tiles decoded so far. Each instance serves one load.
class BundleReader {
 public:
  BundleReader(std::map<std::string, ZipEntryIn> entries, const std::atomic<bool>* cancel)
      : entries_(std::move(entries)), cancel_(cancel) {}

  // Returns nothing once any failure was recorded, and error() then holds the first message.
  std::optional<doc::Document> document(const OJson& o);
  // Decodes and checks every distinct tile named in the manifest on worker threads ahead of
  // the walk; the walk charges the budget and reports any failure itself.
  void prefetchTiles(const OJson& root);
  const std::string& error() const { return err_; }
  bool cancelled() const { return err_ == kCancelled && cancelHit_; }
  // Moves the list out, leaving it empty.
  std::vector<std::string> takeWarnings() { return std::move(warnings_); }

 private:
  bool ok() const { return err_.empty(); }
  // The first failure wins. Later calls, often knock-on effects of a default returned after it,
  // leave the message unchanged.
  void fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
  }
  // A repeated warning, such as one raised per layer, is kept once.
  void warn(std::string msg) {
    for (const auto& w : warnings_) {
      if (w == msg) return;
    }
    warnings_.push_back(std::move(msg));
  }

  // --- members ---------------------------------------------------------------------------
  const OJson* member(const OJson& o, const char* k) {
    // Once a failure is recorded every lookup returns null, so nested reads fall through to their
    // defaults without adding messages.
    if (!ok()) return nullptr;
    if (!o.is_object()) {
      fail(std::string("manifest: a record holding `") + k + "` is not an object");
      return nullptr;
    }
    auto it = o.find(k);
    if (it == o.end()) {
      fail(std::string("manifest: missing `") + k + "`");
      return nullptr;
    }
    return &*it;
  }
  void wrongType(const char* k) { fail(std::string("manifest: `") + k + "` has the wrong type"); }
  // Unlike member, an absent key is not a failure; this is used for members that may be left out.
  bool has(const OJson& o, const char* k) { return o.is_object() && o.contains(k); }
  // An absent member records a failure and yields false, so callers also test ok() before
  // dereferencing member().
  bool isNull(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    return v && v->is_null();
  }
  bool boolean(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return false;
    if (!v->is_boolean()) return wrongType(k), false;
    return v->get<bool>();
  }
  std::string str(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return {};
    if (!v->is_string()) return wrongType(k), std::string();
    return v->get<std::string>();
  }
  // Accepts a non-negative integer whether the parser stored it signed or unsigned. -1, 1.5 or a
  // string records a wrong type and yields 0.
  std::uint64_t u64(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return 0;
    if (!v->is_number_unsigned()) {
      if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
      return wrongType(k), 0;
    }
    return v->get<std::uint64_t>();
  }
  std::uint32_t u32(const OJson& o, const char* k) {
    std::uint64_t v = u64(o, k);
    // For example, 4294967296 is refused rather than wrapping to 0.
    if (v > std::numeric_limits<std::uint32_t>::max()) return wrongType(k), 0;
    return static_cast<std::uint32_t>(v);
  }
  std::int32_t i32(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return 0;
    if (!v->is_number_integer()) return wrongType(k), 0;
    // An unsigned value above 2147483647, or a signed one outside the int32 range, is refused
    // rather than truncated.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return wrongType(k), 0;
      return static_cast<std::int32_t>(u);
    }
    auto s = v->get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max()) {
      return wrongType(k), 0;
    }
    return static_cast<std::int32_t>(s);
  }
  double f64(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return 0;
    // null reads as NaN; any other non-number is a wrong type.
    if (v->is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!v->is_number()) return wrongType(k), 0.0;
    return v->get<double>();
  }
  float f32(const OJson& o, const char* k) { return static_cast<float>(f64(o, k)); }
  doc::Json anyJson(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    return v ? fromOrdered(*v) : doc::Json();
  }
  const OJson& array(const OJson& o, const char* k) {
    // Returned on failure, so loops over a missing or mistyped array run zero times.
    static const OJson kEmpty = OJson::array();
    const OJson* v = member(o, k);
    if (!v) return kEmpty;
    if (!v->is_array()) return wrongType(k), kEmpty;
    return *v;
  }
  template <std::size_t N>
  std::size_t enumValue(const OJson& o, const char* k, const std::array<std::string_view, N>& names) {
    // The result is the name's index in `names`, which callers cast to their enum. An unknown name
    // fails instead of falling back to the first value.
    std::string s = str(o, k);
    if (!ok()) return 0;
    auto i = detail::indexOfName(names, s);
    if (!i) return fail(std::string("manifest: unknown `") + k + "` value \"" + s + "\""), 0;
    return *i;
  }
  std::vector<double> doubles(const OJson& o, const char* k) {
    std::vector<double> out;
    for (const auto& v : array(o, k)) {
      // As in f64, a null element reads as NaN. The first element of another type ends the list
      // with a failure.
      if (v.is_null()) out.push_back(std::numeric_limits<double>::quiet_NaN());
      else if (v.is_number()) out.push_back(v.get<double>());
      else return wrongType(k), out;
    }
    return out;
  }

  doc::RgbColor rgb(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return {};
    // Each channel is required; a missing one fails through f32, as do missing coordinates in
    // point.
    return {f32(*v, "r"), f32(*v, "g"), f32(*v, "b")};
  }
  doc::Point point(const OJson& o, const char* k) {
    const OJson* v = member(o, k);
    if (!v) return {};
    return {f64(*v, "x"), f64(*v, "y")};
  }
  doc::Path path(const OJson& p);
  color::BlendMode blend(const OJson& o, const char* k) {
    std::string s = str(o, k);
    auto m = color::blendModeFromName(s);
    // A name that parses but is not the mode's own spelling, as blendModeName gives it, is refused
    // too. Normal is returned on any failure.
    if (ok() && (!m || color::blendModeName(*m) != s)) {
      fail("manifest: unknown blend mode \"" + s + "\"");
    }
    return m.value_or(color::BlendMode::Normal);
  }

  // --- blobs and surfaces ------------------------------------------------------------------
  std::optional<std::span<const std::uint8_t>> entryFor(const std::string& hash) {
    // Only stored entries (method 0) are read, and the span returned points into the archive
    // bytes, which must outlive the reader.
    auto it = entries_.find(hash);
    if (it == entries_.end()) return fail("missing blob " + hash), std::nullopt;
    if (it->second.method != 0) {
      return fail("zip entry " + hash + " is compressed (method " +
                  std::to_string(it->second.method) + ")"),
             std::nullopt;
    }
    return it->second.data;
  }
  bool charge(std::uint64_t bytes) {
    // Written as a subtraction so that expanded_ + bytes cannot wrap. With 1 GiB left, a 2 GiB
    // charge fails and expanded_ stays as it was.
    if (bytes > kExpansionBudget - expanded_) {
      fail("bundle expands beyond " + std::to_string(kExpansionBudget) + " bytes");
      return false;
    }
    expanded_ += bytes;
    return true;
  }
  bool checkCancel() {
    // Only a relaxed load: the flag is polled and nothing else is read through it. cancelHit_
    // marks the resulting message as a real cancellation.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
      cancelHit_ = true;
      fail(kCancelled);
      return false;
    }
    return true;
  }
  std::vector<std::uint8_t> blob(const OJson& v, BlobKind kind);
  // The member must be present, and a null value reaches blob, where it fails as an invalid hash.
  std::vector<std::uint8_t> blobMember(const OJson& o, const char* k, BlobKind kind) {
    const OJson* v = member(o, k);
    return v ? blob(*v, kind) : std::vector<std::uint8_t>();
  }
  std::vector<std::uint8_t> optionalBlob(const OJson& o, const char* k, BlobKind kind) {
    // Only null stands for no block; a missing member still fails through member.
    const OJson* v = member(o, k);
    if (!v || v->is_null()) return {};
    return blob(*v, kind);
  }
  std::vector<doc::PsdBlock> blocks(const OJson& o, const char* k, BlobKind kind) {
    std::vector<doc::PsdBlock> out;
    // Each block needs a key and a data hash, and reading stops at the first failure.
    for (const auto& b : array(o, k)) {
      if (!ok()) break;
      doc::PsdBlock blk;
      blk.key = str(b, "key");
      blk.data = blobMember(b, "data", kind);
      out.push_back(std::move(blk));
    }
    return out;
  }
  raster::TileRef tile(const std::string& hash, std::size_t tileBytes, int bpp);
  raster::Surface surface(const OJson& s);
  std::optional<raster::Surface> optSurface(const OJson& o, const char* k) {
    // Only null means no surface; the member itself must still be present.
    const OJson* v = member(o, k);
    if (!v || v->is_null()) return std::nullopt;
    return surface(*v);
  }
  doc::LayerMask mask(const OJson& m) {
    doc::LayerMask out;
    // The mask's surface is required, with no null form.
    if (const OJson* s = member(m, "surface")) out.surface = surface(*s);
    out.enabled = boolean(m, "enabled");
    out.linked = boolean(m, "linked");
    out.density = f32(m, "density");
    out.feather = f32(m, "feather");
    return out;
  }
  doc::LayerContent content(const OJson& c);
  doc::Layer layer(const OJson& o);
  doc::LayerList layers(const OJson& o, const char* k) {
    doc::LayerList out;
    // Stops at the first failure so a bad layer is not followed by more decoding.
    for (const auto& l : array(o, k)) {
      if (!ok()) break;
      out.push_back(layer(l));
    }
    return out;
  }


 public:
  // Read by ContextSeed after a successful load.
  const std::map<std::string, ZipEntryIn>& entries() const { return entries_; }
  const std::unordered_map<std::string, raster::TileRef>& tiles() const { return tiles_; }

 private:
  std::map<std::string, ZipEntryIn> entries_;
  const std::atomic<bool>* cancel_;
  bool cancelHit_ = false;
  std::string err_;
  std::vector<std::string> warnings_;
  // Uncompressed bytes charged so far against kExpansionBudget, counting tiles and byte blocks
  // together.
  std::uint64_t expanded_ = 0;
  std::uint64_t blobBytes_ = 0;  // byte blocks other than tiles
  doc::Size canvas_{};            // tiles are checked against it
  std::unordered_map<std::string, raster::TileRef> tiles_;  // one buffer per distinct hash
  std::unordered_set<std::string> uncharged_;               // prefetched, not yet charged
  // Ids of every layer read so far, group children included, so duplicates are refused across the
  // whole tree.
  std::set<std::uint64_t> layerIds_;
};

// Each knot needs anchor, in_ctrl, out_ctrl and smooth. op and fill_rule are looked up in the
// detail name tables.
doc::Path BundleReader::path(const OJson& p) {
  doc::Path out;
  for (const auto& s : array(p, "subpaths")) {
    if (!ok()) break;
    doc::Subpath sp;
    sp.closed = boolean(s, "closed");
    for (const auto& k : array(s, "knots")) {
      if (!ok()) break;
      sp.knots.push_back({point(k, "anchor"), point(k, "in_ctrl"), point(k, "out_ctrl"),
                          boolean(k, "smooth")});
    }
    sp.op = static_cast<doc::PathOp>(enumValue(s, "op", detail::kPathOpNames));
    out.subpaths.push_back(std::move(sp));
  }
  out.fill_rule = static_cast<doc::FillRule>(enumValue(p, "fill_rule", detail::kFillRuleNames));
  out.inverted = boolean(p, "inverted");
  return out;
}

std::vector<std::uint8_t> BundleReader::blob(const OJson& v, BlobKind kind) {
  // Checks run cheapest first: hash syntax, entry presence and method, the declared size, a
  // measuring pass, the total limits, and only then the real decompression and the digest.
  if (!ok() || !checkCancel()) return {};
  if (!v.is_string() || !isHash(v.get<std::string>())) {
    fail("invalid blob hash `" + (v.is_string() ? v.get<std::string>() : v.dump()) + "`");
    return {};
  }
  const std::string hash = v.get<std::string>();
  auto data = entryFor(hash);
  if (!data) return {};
  const BlobLimit limit = blobLimit(kind);
  auto tooLarge = [&] {
    fail(hash + ": " + limit.what + " expands beyond " + std::to_string(limit.bytes) + " bytes");
  };
  // Reports an error for bytes that are not a frame, and ZSTD_CONTENTSIZE_UNKNOWN when the frame
  // omits its size.
  const unsigned long long declared = ZSTD_getFrameContentSize(data->data(), data->size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail(hash + kMismatch), std::vector<std::uint8_t>();
  // A declared size is only a claim: above the limit the block is refused unread, below it the
  // output is still measured as it is produced.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > limit.bytes) return tooLarge(), std::vector<std::uint8_t>();

  // First pass: decompress into a small window only to measure, so that nothing is allocated
  // for content beyond the limit however the frame describes itself.
  std::uint64_t size = 0;
  {
    // A streaming context lets the output be counted piece by piece without ever holding it all.
    ZSTD_DCtx* dc = ZSTD_createDCtx();
    if (!dc) return fail(hash + kMismatch), std::vector<std::uint8_t>();
    // Frees the context on every return out of this block.
    struct Free {
      ZSTD_DCtx* dc;
      ~Free() { ZSTD_freeDCtx(dc); }
    } freeDc{dc};
    // Frames written here use small windows; a frame asking for a huge one is refused.
    ZSTD_DCtx_setParameter(dc, ZSTD_d_windowLogMax, 25);
    // The window cap of 2^25 bytes set above bounds the decoder's own memory, whatever the frame
    // header asks for.
    ZSTD_inBuffer in{data->data(), data->size(), 0};
    // The same buffer is overwritten on every step; only o.pos, the bytes produced, is kept.
    std::vector<std::uint8_t> chunk(ZSTD_DStreamOutSize());
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      const std::size_t r = ZSTD_decompressStream(dc, &o, &in);
      if (ZSTD_isError(r)) return fail(hash + kMismatch), std::vector<std::uint8_t>();
      size += o.pos;
      // Stops as soon as the running total passes the limit, so a frame declaring no size or a
      // small one costs at most one buffer beyond it.
      if (size > limit.bytes) return tooLarge(), std::vector<std::uint8_t>();
      if (r == 0) break;  // the frame ended
      // All input is consumed with output room to spare, yet the frame has not ended, so the frame
      // is cut short.
      if (in.pos == in.size && o.pos < o.size) return fail(hash + kMismatch), std::vector<std::uint8_t>();
      // True when this step carried size across a multiple of 2^26, which polls cancel about every
      // 64 MiB. For example, 67,100,000 plus a 131,072-byte step gives 67,231,072, whose remainder
      // 122,208 is below 131,072.
      if ((size & ((std::uint64_t(1) << 26) - 1)) < o.pos && !checkCancel()) return {};
    }
    // Only one frame with nothing after it is accepted.
    if (in.pos != in.size) return fail(hash + kMismatch), std::vector<std::uint8_t>();
  }
  // Besides its own kind's limit, every byte block counts toward kMaxBlobBytesTotal. It is again
  // written as a subtraction so the sum cannot wrap.
  if (size > kMaxBlobBytesTotal - blobBytes_) {
    fail("byte blocks expand beyond " + std::to_string(kMaxBlobBytesTotal) + " bytes");
    return {};
  }
  if (!charge(size)) return {};
  blobBytes_ += size;
  // Second pass: the size is known and within the limit.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  // With the size measured, decompresses in one call into exactly that many bytes. Output of
  // another size or a different digest is a mismatch.
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), data->data(), data->size());
  if (ZSTD_isError(n) || n != size || toHex(blake3(out)) != hash) return fail(hash + kMismatch), std::vector<std::uint8_t>();
  return out;
}

raster::TileRef BundleReader::tile(const std::string& hash, std::size_t tileBytes, int bpp) {
  if (!ok() || !checkCancel()) return {};
  if (!isHash(hash)) return fail("invalid tile hash `" + hash + "`"), raster::TileRef();
  auto cached = tiles_.find(hash);
  if (cached != tiles_.end()) {
    // The same hash under a surface whose format needs another tile size cannot be the same
    // content.
    if (cached->second.bytes() != tileBytes) return fail(hash + kMismatch), raster::TileRef();
    // A prefetched tile is charged on its first use only. A tile decoded below is charged when
    // decoded, so repeated references to one hash cost the budget once.
    if (uncharged_.erase(hash) && !charge(tileBytes)) return {};
    return cached->second;
  }
  auto data = entryFor(hash);
  if (!data) return {};
  // Zstandard makes incompressible data only slightly larger, so an entry past tileBytes +
  // tileBytes/8 + 4096 is refused unread. For a 262144-byte tile that bound is 299008 bytes.
  if (data->size() > tileBytes + tileBytes / 8 + 4096) {
    return fail(hash + ": compressed tile exceeds its size bound"), raster::TileRef();
  }
  // Charged before allocating, so a bundle over budget never allocates the tile.
  if (!charge(tileBytes)) return {};
  raster::TileRef t = raster::TileRef::allocate(tileBytes, false);
  std::size_t n = ZSTD_decompress(t.mutableData(), tileBytes, data->data(), data->size());
  if (ZSTD_isError(n)) {
    // Output larger than a tile lands here too (the destination is exactly one tile).
    return fail(hash + kMismatch), raster::TileRef();
  }
  // A frame that ends early produces fewer bytes than a tile and is refused the same way.
  if (n != tileBytes) return fail(hash + kMismatch), raster::TileRef();
  if (toHex(blake3(t.data(), tileBytes)) != hash) {
    return fail(hash + kMismatch), raster::TileRef();
  }
  // A tile of one value is kept as that value (shared with every other such tile).
  t = raster::TileRef::shareIfUniform(std::move(t), bpp);
  // Later references to this hash get the same buffer.
  tiles_.emplace(hash, t);
  return t;
}

void BundleReader::prefetchTiles(const OJson& root) {
  // Everything a worker needs is copied out of the manifest, so workers read no JSON.
  struct Job {
    std::string hash;
    std::size_t bytes;
    int bpp;
    std::span<const std::uint8_t> data;
  };
  std::vector<Job> jobs;
  std::unordered_set<std::string> seen;
  std::uint64_t total = 0;
  // Any object with format, tiles and default has the shape surface() reads. Malformed parts are
  // skipped silently here, leaving the walk to fail on them with its own messages.
  std::function<void(const OJson&)> walk = [&](const OJson& j) {
    if (j.is_object()) {
      auto f = j.find("format"), t = j.find("tiles");
      if (f != j.end() && t != j.end() && f->is_object() && t->is_array() && j.contains("default")) {
        auto mode = f->find("mode"), sample = f->find("sample"), alpha = f->find("alpha");
        if (mode != f->end() && sample != f->end() && alpha != f->end() && mode->is_string() &&
            sample->is_string() && alpha->is_boolean()) {
          auto m = raster::colorModeFromName(mode->get<std::string>());
          auto st = raster::sampleTypeFromName(sample->get<std::string>());
          if (m && st) {
            raster::PixelFormat fmt{*m, *st, alpha->get<bool>()};
            std::size_t bytes = std::size_t(raster::kTilePixels) * fmt.bytesPerPixel();
            for (const auto& ref : *t) {
              auto h = ref.is_object() ? ref.find("hash") : ref.end();
              if (h == ref.end() || !h->is_string()) continue;
              const std::string& hash = h->get_ref<const std::string&>();
              // seen keeps each hash to one job, under the first format met for it.
              if (!isHash(hash) || !seen.insert(hash).second) continue;
              auto e = entries_.find(hash);
              if (e == entries_.end() || e->second.method != 0 ||
                  e->second.data.size() > bytes + bytes / 8 + 4096) {
                continue;
              }
              jobs.push_back({hash, bytes, fmt.bytesPerPixel(), e->second.data});
              total += bytes;
            }
          }
        }
        // A surface's members are not searched further.
        return;
      }
      for (const auto& v : j) walk(v);
    } else if (j.is_array()) {
      for (const auto& v : j) walk(v);
    }
  };
  walk(root);
  // Fewer than two tiles are not worth the threads. If all the tiles together would exceed the
  // remaining budget, nothing is prefetched, so the walk fails at the tile that actually crosses
  // it.
  if (jobs.size() < 2 || total > kExpansionBudget - expanded_) return;
  std::vector<raster::TileRef> done(jobs.size());
  // Each call writes only done[i]. A failed or cancelled job leaves a null reference, and the walk
  // decodes that tile again and reports the failure in order.
  parallelFor(jobs.size(), [&](std::size_t i) {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return;
    const Job& job = jobs[i];
    raster::TileRef t = raster::TileRef::allocate(job.bytes, false);
    std::size_t n = ZSTD_decompress(t.mutableData(), job.bytes, job.data.data(), job.data.size());
    if (ZSTD_isError(n) || n != job.bytes) return;
    if (toHex(blake3(t.data(), job.bytes)) != job.hash) return;
    done[i] = raster::TileRef::shareIfUniform(std::move(t), job.bpp);
  });
  // Results join tiles_ on the calling thread, each marked uncharged so the walk charges it when a
  // surface first uses it.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!done[i]) continue;
    uncharged_.insert(jobs[i].hash);
    tiles_.emplace(jobs[i].hash, std::move(done[i]));
  }
}

raster::Surface BundleReader::surface(const OJson& s) {
  const OJson* f = member(s, "format");
  if (!f) return {};
  raster::PixelFormat fmt;
  std::string mode = str(*f, "mode"), sample = str(*f, "sample");
  fmt.alpha = boolean(*f, "alpha");
  if (!ok()) return {};
  auto m = raster::colorModeFromName(mode);
  auto st = raster::sampleTypeFromName(sample);
  if (!m) return fail("manifest: unknown colour mode \"" + mode + "\""), raster::Surface();
  if (!st) return fail("manifest: unknown sample type \"" + sample + "\""), raster::Surface();
  fmt.mode = *m;
  fmt.sample = *st;
  std::string hex = str(s, "default");
  if (!ok()) return {};
  // The default pixel is hex, two digits per byte of one pixel; for example, a 4-byte pixel needs
  // 8 digits.
  if (hex.size() != std::size_t(fmt.bytesPerPixel()) * 2) {
    return fail(raster::kDefaultPixelWrongSize), raster::Surface();
  }
  std::vector<std::uint8_t> def(hex.size() / 2);
  // Unlike blob names, the default pixel also accepts uppercase digits.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < def.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("default pixel is not hexadecimal"), raster::Surface();
    def[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  auto created = raster::Surface::create(fmt, def);
  if (!created) return fail(created.error()), raster::Surface();
  raster::Surface out = std::move(created).value();
  // Every tile of this surface must decompress to exactly this many bytes.
  const std::size_t tileBytes = out.tileBytes();
  // Every tile lies within reach of the canvas (layers can be moved past its edges, not
  // arbitrarily far), and each position is stored once.
  std::vector<std::pair<raster::TileCoord, raster::TileRef>> placed;
  for (const auto& t : array(s, "tiles")) {
    if (!ok()) break;
    raster::TileCoord c{i32(t, "tx"), i32(t, "ty")};
    if (!ok()) break;
    // Checked before the tile is decoded, so far-off tiles cost no decompression.
    if (!tileWithinReach(c, canvas_)) {
      return fail("tile (" + std::to_string(c.tx) + ", " + std::to_string(c.ty) + ") lies more than " +
                  std::to_string(kTileReach) + " pixels beyond the canvas"),
             raster::Surface();
    }
    const OJson* h = member(t, "hash");
    if (!h) break;
    // A non-string hash is reported with its JSON text.
    if (!h->is_string()) return fail("invalid tile hash `" + h->dump() + "`"), raster::Surface();
    raster::TileRef ref = tile(h->get<std::string>(), tileBytes, fmt.bytesPerPixel());
    if (!ok()) break;
    placed.emplace_back(c, std::move(ref));
  }
  if (!ok()) return {};
  // Written in order; sorted here all the same, so that the surface is built by appending.
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // After sorting, a position stored twice shows up as two equal neighbours.
  for (std::size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].first == placed[i - 1].first) {
      return fail("tile (" + std::to_string(placed[i].first.tx) + ", " + std::to_string(placed[i].first.ty) +
                  ") is stored twice"),
             raster::Surface();
    }
  }
  for (auto& [c, ref] : placed) out.setTile(c, std::move(ref));
  return out;
}

doc::LayerContent BundleReader::content(const OJson& c) {
  // The index into detail::kContentTags is taken as the ContentKind. An unknown tag fails and an
  // empty raster content is returned.
  std::size_t kind = enumValue(c, "kind", detail::kContentTags);
  if (!ok()) return doc::RasterContent{};
  switch (static_cast<doc::ContentKind>(kind)) {
    case doc::ContentKind::Raster: {
      doc::RasterContent r;
      if (const OJson* s = member(c, "surface")) r.surface = surface(*s);
      return r;
    }
    case doc::ContentKind::Group: {
      doc::GroupContent g;
      g.children = layers(c, "children");
      g.expanded = boolean(c, "expanded");
      // artboard must be present; null means a plain group.
      if (!isNull(c, "artboard") && ok()) {
        const OJson& a = *member(c, "artboard");
        doc::Artboard ab;
        if (const OJson* r = member(a, "rect")) {
          ab.rect = {i32(*r, "x0"), i32(*r, "y0"), i32(*r, "x1"), i32(*r, "y1")};
        }
        // background is either a named choice given as a string, or an object holding custom (a
        // colour) or preset (a name). Any other value is a wrong type.
        const OJson* bg = member(a, "background");
        if (bg && bg->is_string()) {
          ab.background = static_cast<doc::ArtboardBackground>(
              enumValue(a, "background", detail::kArtboardBackgroundNames));
        } else if (bg && bg->is_object() && bg->contains("custom")) {
          ab.background = doc::ArtboardBackground::Custom;
          ab.custom = rgb(*bg, "custom");
        } else if (bg && bg->is_object() && bg->contains("preset")) {
          ab.background = doc::ArtboardBackground::Preset;
          ab.preset = str(*bg, "preset");
        } else if (bg) {
          wrongType("background");
        }
        ab.frame_stroke = anyJson(c, "frame_stroke");
        g.artboard = std::move(ab);
      }
      return g;
    }
    case doc::ContentKind::Adjustment: {
      // kind and params are kept as given; no adjustment names are checked here.
      doc::AdjustmentContent a;
      if (const OJson* adj = member(c, "adjustment")) {
        a.kind = str(*adj, "kind");
        a.params = anyJson(*adj, "params");
      }
      return a;
    }
    case doc::ContentKind::Fill: {
      doc::FillContent f;
      f.kind = static_cast<doc::FillKind>(enumValue(c, "fill", detail::kFillKindNames));
      f.color = rgb(c, "color");
      f.gradient = anyJson(c, "gradient");
      f.pattern = anyJson(c, "pattern");
      return f;
    }
    case doc::ContentKind::Text: {
      doc::TextContent t;
      // The text record stays JSON. Only the rendered cache is a surface, and it may be null.
      t.text = anyJson(c, "text");
      t.cache = optSurface(c, "cache");
      return t;
    }
    case doc::ContentKind::Shape: {
      doc::ShapeContent s;
      if (const OJson* sh = member(c, "shape")) {
        if (const OJson* p = member(*sh, "path")) s.path = path(*p);
        s.fill = anyJson(*sh, "fill");
      }
      s.stroke = anyJson(c, "stroke");
      s.live = anyJson(c, "live");
      s.cache = optSurface(c, "cache");
      return s;
    }
    case doc::ContentKind::Smart: {
      doc::SmartContent s;
      s.contents_id = str(c, "contents_id");
      if (const OJson* src = member(c, "source")) {
        // linked keeps a path and embedded keeps a blob under the smart object limit. Any other
        // kind fails.
        std::string kindName = str(*src, "kind");
        if (kindName == "linked") {
          s.linked = true;
          s.path = str(*src, "path");
        } else if (kindName == "embedded") {
          s.file_name = str(*src, "file_name");
          s.blob = blobMember(*src, "blob", BlobKind::SmartObject);
        } else if (ok()) {
          fail("manifest: unknown smart object source \"" + kindName + "\"");
        }
      }
      for (const auto& f : array(c, "smart_filters")) {
        if (!ok()) break;
        doc::SmartFilter sf;
        sf.command = str(f, "command");
        sf.params = anyJson(f, "params");
        sf.blend = blend(f, "blend");
        sf.opacity = f32(f, "opacity");
        sf.visible = boolean(f, "visible");
        s.smart_filters.push_back(std::move(sf));
      }
      s.filters_enabled = boolean(c, "filters_enabled");
      // filter_mask and stack_mode are nullable but must be present.
      if (!isNull(c, "filter_mask") && ok()) s.filter_mask = mask(*member(c, "filter_mask"));
      s.warp = anyJson(c, "warp");
      if (!isNull(c, "stack_mode") && ok()) {
        s.stack_mode = static_cast<doc::StackMode>(enumValue(c, "stack_mode", detail::kStackModeNames));
      }
      s.perspective = anyJson(c, "perspective");
      s.cache = optSurface(c, "cache");
      // unfiltered may be left out entirely, and when present it may still be null.
      if (has(c, "unfiltered")) s.unfiltered = optSurface(c, "unfiltered");
      return s;
    }
  }
  return doc::RasterContent{};
}

doc::Layer BundleReader::layer(const OJson& o) {
  doc::Layer l;
  l.id = u64(o, "id");
  // Ids must be unique across the whole document. The check is skipped after a failure so that the
  // 0 of a failed read is not recorded.
  if (ok() && !layerIds_.insert(l.id).second) fail("duplicate layer id " + std::to_string(l.id));
  l.name = str(o, "name");
  l.visible = boolean(o, "visible");
  if (const OJson* k = member(o, "locks")) {
    l.locks = {boolean(*k, "transparency"), boolean(*k, "pixels"), boolean(*k, "position"),
               boolean(*k, "artboard"), boolean(*k, "all")};
  }
  l.blend = blend(o, "blend");
  l.opacity = f32(o, "opacity");
  l.fill_opacity = f32(o, "fill_opacity");
  l.clipped = boolean(o, "clipped");
  // mask and vector_mask are nullable but required members.
  if (!isNull(o, "mask") && ok()) l.mask = mask(*member(o, "mask"));
  if (!isNull(o, "vector_mask") && ok()) {
    const OJson& v = *member(o, "vector_mask");
    doc::VectorMask vm;
    if (const OJson* p = member(v, "path")) vm.path = path(*p);
    vm.enabled = boolean(v, "enabled");
    vm.linked = boolean(v, "linked");
    vm.density = f32(v, "density");
    vm.feather = f32(v, "feather");
    l.vector_mask = std::move(vm);
  }
  if (const OJson* e = member(o, "effects")) {
    l.effects.enabled = boolean(*e, "enabled");
    for (const auto& item : array(*e, "items")) {
      if (!ok()) break;
      // Errors from doc::effectItemFromStored become the manifest failure, and reading the list
      // stops.
      auto fx = doc::effectItemFromStored(item);
      if (!fx) {
        fail("manifest: " + fx.error());
        break;
      }
      l.effects.items.push_back(std::move(*fx));
    }
    l.effects.psd_raw = optionalBlob(*e, "psd_raw", BlobKind::PsdBlock);
    // reference is optional: missing or null leaves it unset, and any non-string fails.
    if (const OJson* ref = member(*e, "reference"); ref && !ref->is_null()) {
      if (ref->is_string()) l.effects.reference = ref->get<std::string>();
      else fail("manifest: effects reference must be a string");
    }
  }
  std::string label = str(o, "label");
  if (ok()) {
    auto lc = doc::labelColorFromName(label);
    if (!lc) fail("manifest: unknown label \"" + label + "\"");
    l.label = lc.value_or(doc::LabelColor::None);
  }
  if (const OJson* c = member(o, "content")) l.content = content(*c);
  l.psd_blocks = blocks(o, "psd_blocks", BlobKind::PsdBlock);
  if (!isNull(o, "psd_id") && ok()) l.psd_id = u32(o, "psd_id");
  if (!isNull(o, "fill_cache") && ok()) {
    const OJson& fc = *member(o, "fill_cache");
    // Only the cached pixels are kept. A non-null fill description is dropped with a warning,
    // which is kept once however many layers carry one.
    if (has(fc, "fill") && !fc["fill"].is_null()) warn("fill cache descriptions were not kept");
    l.fill_cache = optSurface(fc, "surface");
  }
  if (!isNull(o, "link_group") && ok()) l.link_group = u64(o, "link_group");
  if (has(o, "excluded_channels")) l.excluded_channels = u32(o, "excluded_channels");
  if (has(o, "blend_if") && ok()) {
    // Each range is a two-element array. Each element is an object whose black and white members
    // are [low, high] pairs of integers from 0 to 255, such as {"black":[0,255],"white":[0,255]}.
    for (const auto& e : array(*member(o, "blend_if"), "ranges")) {
      if (!ok()) break;
      // Returns the partly read layer; the recorded failure makes the whole load fail.
      if (!e.is_array() || e.size() != 2) return wrongType("ranges"), l;
      auto range = [&](const OJson& r) {
        doc::BlendRange br;
        auto pair = [&](const char* k, std::uint8_t& lo, std::uint8_t& hi) {
          const OJson& a = array(r, k);
          if (!ok()) return;
          if (a.size() != 2 || !a[0].is_number_unsigned() || !a[1].is_number_unsigned() ||
              a[0].get<std::uint64_t>() > 255 || a[1].get<std::uint64_t>() > 255) {
            return wrongType(k);
          }
          lo = static_cast<std::uint8_t>(a[0].get<std::uint64_t>());
          hi = static_cast<std::uint8_t>(a[1].get<std::uint64_t>());
        };
        pair("black", br.black_low, br.black_high);
        pair("white", br.white_low, br.white_high);
        return br;
      };
      l.blend_if.ranges.push_back({range(e[0]), range(e[1])});
    }
  }
  if (has(o, "advanced") && ok()) {
    const OJson& a = *member(o, "advanced");
    l.advanced.knockout = static_cast<doc::Knockout>(enumValue(a, "knockout", detail::kKnockoutNames));
    l.advanced.blendInterior = boolean(a, "blendInterior");
    l.advanced.blendClipped = boolean(a, "blendClipped");
    l.advanced.transparencyShapes = boolean(a, "transparencyShapes");
    l.advanced.layerMaskHidesEffects = boolean(a, "layerMaskHidesEffects");
    l.advanced.vectorMaskHidesEffects = boolean(a, "vectorMaskHidesEffects");
  }
  if (!isNull(o, "video") && ok()) {
    const OJson& v = *member(o, "video");
    doc::VideoData vd;
    vd.frames = anyJson(v, "frames");
    if (has(v, "original_frames")) {
      vd.original_frames = anyJson(v, "original_frames");
      // A value that is not an array counts as 0 frames.
      auto count = [](const doc::Json& j) { return j.is_array() ? j.size() : std::size_t(0); };
      if (ok() && count(vd.original_frames) != count(vd.frames)) {
        fail("video original frame count differs from edited frame count");
      }
    }
    const OJson* src = member(v, "source");
    // source is either the string "Blank" or an object {"File": {"path": ...}}.
    if (src && src->is_string() && src->get<std::string>() == "Blank") {
      vd.source_path.reset();
    } else if (src && src->is_object() && src->contains("File")) {
      vd.source_path = str((*src)["File"], "path");
    } else if (src) {
      wrongType("source");
    }
    vd.fps = f64(v, "fps");
    vd.show_altered = boolean(v, "show_altered");
    l.video = std::move(vd);
  }
  if (has(o, "xmp")) l.xmp = str(o, "xmp");
  return l;
}

std::optional<doc::Document> BundleReader::document(const OJson& o) {
  doc::Document d;
  d.id = u64(o, "id");
  d.name = str(o, "name");
  if (const OJson* s = member(o, "size")) d.size = {u32(*s, "width"), u32(*s, "height")};
  if (!ok()) return std::nullopt;
  {
    // The size is checked and stored in canvas_ before any surface is read, because every tile's
    // reach is measured from it.
    const std::uint32_t w = d.size.width, h = d.size.height;
    std::string dims = std::to_string(w) + "x" + std::to_string(h);
    if (w == 0 || h == 0) return fail("canvas size " + dims + " is empty"), std::nullopt;
    if (w > kMaxCanvasSide || h > kMaxCanvasSide) {
      return fail("canvas " + dims + " exceeds " + std::to_string(kMaxCanvasSide) + " pixels per side"),
             std::nullopt;
    }
    // Multiplied in 64 bits: 300000 x 300000 = 90,000,000,000 exceeds 32 bits, equals
    // kMaxCanvasPixels and is accepted.
    if (std::uint64_t(w) * h > kMaxCanvasPixels) {
      return fail("canvas " + dims + " exceeds " + std::to_string(kMaxCanvasPixels) + " pixels"),
             std::nullopt;
    }
  }
  canvas_ = d.size;
  d.resolution_dpi = f64(o, "resolution_dpi");
  std::string mode = str(o, "mode"), depth = str(o, "depth");
  if (!ok()) return std::nullopt;
  auto m = raster::colorModeFromName(mode);
  auto st = raster::sampleTypeFromName(depth);
  if (!m) return fail("manifest: unknown colour mode \"" + mode + "\""), std::nullopt;
  if (!st) return fail("manifest: unknown sample type \"" + depth + "\""), std::nullopt;
  d.mode = *m;
  d.depth = *st;
  // icc_profile must be present; null means no profile.
  if (!isNull(o, "icc_profile") && ok()) d.icc_profile = blobMember(o, "icc_profile", BlobKind::IccProfile);
  d.layers = layers(o, "layers");
  for (const auto& c : array(o, "channels")) {
    if (!ok()) break;
    doc::Channel ch;
    ch.name = str(c, "name");
    ch.spot = boolean(c, "spot");
    ch.color = rgb(c, "color");
    ch.opacity = f32(c, "opacity");
    ch.indicates = static_cast<doc::ChannelIndicates>(enumValue(c, "indicates", detail::kIndicatesNames));
    if (const OJson* s = member(c, "surface")) ch.surface = surface(*s);
    d.channels.push_back(std::move(ch));
  }
  if (const OJson* g = member(o, "guides")) {
    d.guides.horizontal = doubles(*g, "horizontal");
    d.guides.vertical = doubles(*g, "vertical");
    for (const auto& c : array(*g, "colors")) {
      if (!ok()) break;
      d.guides.colors.push_back({boolean(c, "vertical"), f64(c, "position"), rgb(c, "rgb")});
    }
  }
  d.ruler_origin = point(o, "ruler_origin");
  d.selection = optSurface(o, "selection");
  if (const OJson* md = member(o, "metadata")) {
    d.metadata.exif = optionalBlob(*md, "exif", BlobKind::Exif);
    d.metadata.text = str(*md, "text");
    d.metadata.psd_resources = blocks(*md, "psd_resources", BlobKind::PsdResource);
    d.metadata.psd_global_blocks = blocks(*md, "psd_global_blocks", BlobKind::PsdBlock);
  }
  if (const OJson* gl = member(o, "global_light")) {
    d.global_light = {f64(*gl, "angle"), f64(*gl, "altitude")};
  }
  for (const auto& p : array(o, "paths")) {
    if (!ok()) break;
    doc::NamedPath np;
    np.name = str(p, "name");
    if (const OJson* pp = member(p, "path")) np.path = path(*pp);
    np.psd_raw = optionalBlob(p, "psd_raw", BlobKind::PathData);
    d.paths.push_back(std::move(np));
  }
  if (!isNull(o, "work_path") && ok()) d.work_path = path(*member(o, "work_path"));
  if (!isNull(o, "clipping_path") && ok()) {
    const OJson& cp = *member(o, "clipping_path");
    d.clipping_path = doc::ClippingPath{str(cp, "name"), f64(cp, "flatness")};
  }
  d.quick_mask = boolean(o, "quick_mask");
  d.quick_mask_unselected = boolean(o, "quick_mask_unselected");
  for (const auto& p : array(o, "patterns")) {
    if (!ok()) break;
    doc::Pattern pat;
    pat.id = str(p, "id");
    pat.name = str(p, "name");
    pat.width = u32(p, "width");
    pat.height = u32(p, "height");
    if (const OJson* s = member(p, "surface")) pat.pixels = surface(*s);
    d.patterns.push_back(std::move(pat));
  }
  if (!isNull(o, "color_table") && ok()) {
    const OJson& ct = *member(o, "color_table");
    doc::ColorTable t;
    const OJson& colors = array(ct, "colors");
    // Refused before any entry is read.
    if (colors.size() > 256) return fail("manifest: colour table has more than 256 entries"), std::nullopt;
    for (const auto& c : colors) {
      if (!ok()) break;
      t.colors.push_back({f32(c, "r"), f32(c, "g"), f32(c, "b")});
    }
    if (!isNull(ct, "transparent") && ok()) {
      std::uint64_t i = u64(ct, "transparent");
      // The transparent index must fit one byte.
      if (i > 255) return wrongType("transparent"), std::nullopt;
      t.transparent = static_cast<std::uint8_t>(i);
    }
    d.color_table = std::move(t);
  }
  if (!isNull(o, "duotone") && ok()) {
    const OJson& dt = *member(o, "duotone");
    doc::Duotone du;
    for (const auto& i : array(dt, "inks")) {
      if (!ok()) break;
      du.inks.push_back({str(i, "name"), rgb(i, "color"), doubles(i, "curve")});
    }
    du.psd_raw = optionalBlob(dt, "psd_raw", BlobKind::DuotoneData);
    d.duotone = std::move(du);
  }
  for (const auto& c : array(o, "layer_comps")) {
    if (!ok()) break;
    doc::LayerComp lc;
    lc.id = u64(c, "id");
    lc.name = str(c, "name");
    lc.comment = str(c, "comment");
    lc.apply_visibility = boolean(c, "apply_visibility");
    lc.apply_position = boolean(c, "apply_position");
    lc.apply_appearance = boolean(c, "apply_appearance");
    for (const auto& s : array(c, "states")) {
      if (!ok()) break;
      lc.states.push_back({u64(s, "layer"), boolean(s, "visible"), point(s, "position"),
                           anyJson(s, "appearance")});
    }
    d.layer_comps.push_back(std::move(lc));
  }
  if (!isNull(o, "last_applied_comp") && ok()) d.last_applied_comp = u64(o, "last_applied_comp");
  d.last_document_state = anyJson(o, "last_document_state");
  if (const OJson* v = member(o, "variables")) {
    d.variables.defs = anyJson(*v, "defs");
    d.variables.data_sets = anyJson(*v, "data_sets");
    if (!isNull(*v, "active") && ok()) d.variables.active = str(*v, "active");
  }
  if (const OJson* t = member(o, "timeline")) {
    d.timeline = {f64(*t, "fps"), f64(*t, "duration"), f64(*t, "current"), f64(*t, "work_start"),
                  f64(*t, "work_end")};
  }
  if (const OJson* fe = member(o, "file_encoding")) {
    // Nullable integer members must also fit an int; for example, 2^31 is a wrong type.
    auto optInt = [&](const char* k) -> std::optional<int> {
      if (isNull(*fe, k) || !ok()) return std::nullopt;
      const OJson& v = (*fe)[k];
      if (!v.is_number_integer()) return wrongType(k), std::nullopt;
      std::int64_t x = v.get<std::int64_t>();
      if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) {
        return wrongType(k), std::nullopt;
      }
      return static_cast<int>(x);
    };
    auto optBool = [&](const char* k) -> std::optional<bool> {
      if (isNull(*fe, k) || !ok()) return std::nullopt;
      return boolean(*fe, k);
    };
    d.file_encoding.jpegQuality = optInt("jpegQuality");
    d.file_encoding.webpLossless = optBool("webpLossless");
    d.file_encoding.webpQuality = optInt("webpQuality");
    d.file_encoding.pngStereo = optBool("pngStereo");
  }
  if (const OJson* me = member(o, "measurement")) {
    d.measurement.scale = anyJson(*me, "scale");
    d.measurement.count_groups = anyJson(*me, "count_groups");
    if (!isNull(*me, "active_count_group") && ok()) {
      // The index is read as a 32-bit count.
      d.measurement.active_count_group = static_cast<std::size_t>(u32(*me, "active_count_group"));
    }
    d.measurement.ruler = anyJson(*me, "ruler");
  }
  for (const auto& n : array(o, "notes")) {
    if (!ok()) break;
    doc::Note note;
    note.author = str(n, "author");
    note.color = rgb(n, "color");
    note.text = str(n, "text");
    note.position = point(n, "position");
    note.popup = anyJson(n, "popup");
    note.open = boolean(n, "open");
    note.modified = str(n, "modified");
    d.notes.push_back(std::move(note));
  }
  if (const OJson* ts = member(o, "text_styles")) {
    d.text_styles.character = anyJson(*ts, "character");
    d.text_styles.paragraph = anyJson(*ts, "paragraph");
    d.text_styles.basic = anyJson(*ts, "basic");
    d.text_styles.psd_raw = optionalBlob(*ts, "psd_raw", BlobKind::TextStyles);
  }
  if (const OJson* sl = member(o, "slices")) {
    d.slices.groupName = str(*sl, "groupName");
    d.slices.list = anyJson(*sl, "list");
  }
  // A failure anywhere, including inside nested records, ends the read here with no document.
  if (!ok()) return std::nullopt;
  doc::syncNextLayerId(d);
  return d;
}

}  // namespace

// As a friend of SaveContext, it fills the private caches directly. It is called only after a load
// that succeeded.
struct ContextSeed {
  static void fill(SaveContext& ctx, const BundleReader& reader, const OJson& manifest) {
    // isHash has already checked for lowercase hex, so nib needs no other case.
    auto digestOf = [](const std::string& hex, Digest& out) {
      if (!isHash(hex)) return false;
      auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
      return true;
    };
    // Each decoded tile's hash name is its digest. Keying by buffer identity while holding the
    // reference keeps that identity from being reused while the entry exists.
    for (const auto& [hash, t] : reader.tiles()) {
      Digest dg;
      if (t && digestOf(hash, dg)) ctx.tileDigests_[t.identity()] = {t, dg};
    }
    std::size_t bytes = ctx.cachedBytes_;
    // Every stored entry named by a hash, tiles and byte blocks alike, is copied in name order
    // while the budget allows. An entry that does not fit is skipped, but a smaller later one may
    // still be taken; names already cached are left as they are.
    for (const auto& [name, e] : reader.entries()) {
      if (e.method != 0 || !isHash(name) || ctx.blobs_.count(name)) continue;
      if (bytes + e.data.size() > ctx.budget_) continue;
      bytes += e.data.size();
      SaveContext::CachedBlob b;
      b.frame = std::make_shared<const std::vector<std::uint8_t>>(e.data.begin(), e.data.end());
      b.crc = e.crc;
      ctx.blobs_.emplace(name, std::move(b));
    }
    ctx.cachedBytes_ = bytes;
    // Reads a preview by the entry name the manifest gives. A missing, non-string or compressed
    // one yields nothing.
    auto png = [&](const char* member) -> std::optional<std::vector<std::uint8_t>> {
      auto m = manifest.find(member);
      if (m == manifest.end() || !m->is_string()) return std::nullopt;
      auto e = reader.entries().find(m->get<std::string>());
      if (e == reader.entries().end() || e->second.method != 0) return std::nullopt;
      return std::vector<std::uint8_t>(e->second.data.begin(), e->second.data.end());
    };
    // Only a bundle with both previews stands for what a save would render.
    auto doc = manifest.find("document");
    auto thumb = png("thumbnail"), composite = png("composite");
    // The record digest lets a save tell whether the document changed since these previews were
    // rendered.
    if (doc != manifest.end() && thumb && composite)
      ctx.previews_ = SaveContext::CachedPreviews{detail::recordDigest(*doc), std::move(thumb), std::move(composite)};
  }
};

Expected<LoadedDocument> loadInkl(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel,
                                  SaveContext* seed) {
  // Every failure except cancellation gets the "corrupt .inkl bundle: " prefix.
  auto corrupt = [](std::string detail) { return unexpected(kCorruptPrefix + std::move(detail)); };
  auto zip = readZip(bytes);
  if (!zip) return corrupt(std::move(zip).error());
  std::map<std::string, ZipEntryIn> entries;
  for (auto& e : *zip) entries.emplace(e.name, e);  // the first of duplicate names wins
  auto man = entries.find("manifest.json");
  if (man == entries.end()) return corrupt("missing manifest.json");
  if (man->second.method != 0) return corrupt("zip entry manifest.json is compressed");
  // Size and nesting are bounded before the text is parsed.
  if (man->second.data.size() > kMaxManifestBytes) {
    return corrupt("manifest.json exceeds " + std::to_string(kMaxManifestBytes) + " bytes");
  }
  std::string_view text(reinterpret_cast<const char*>(man->second.data.data()), man->second.data.size());
  if (!nestingWithin(text, kMaxJsonDepth)) {
    return corrupt("manifest nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // Parsed without exceptions, so invalid text yields a discarded value instead.
  OJson manifest = OJson::parse(text.begin(), text.end(), nullptr, false);
  if (manifest.is_discarded()) return corrupt("manifest.json is not valid JSON");
  if (!manifest.is_object()) return corrupt("manifest.json is not an object");

  auto fv = manifest.find("format_version");
  if (fv == manifest.end()) return corrupt("manifest has no format_version");
  // Only an unsigned integer up to 4294967295 passes; negative, fractional and larger values are
  // out of range.
  if (!fv->is_number_integer() || (fv->is_number_unsigned() ? fv->get<std::uint64_t>() > 0xFFFFFFFFull
                                                            : true)) {
    return corrupt("format_version out of range");
  }
  std::uint64_t version = fv->get<std::uint64_t>();
  if (version == 0) return corrupt("format_version 0 is invalid");
  // Newer formats are refused rather than read in part.
  if (version > kInklFormatVersion) {
    return corrupt("bundle written by a newer version (format " + std::to_string(version) +
                   ", this build reads up to " + std::to_string(kInklFormatVersion) + ")");
  }
  auto docIt = manifest.find("document");
  if (docIt == manifest.end()) return corrupt("manifest: missing `document`");

  BundleReader reader(std::move(entries), cancel);
  // Prefetch runs before the walk so most tiles are already decoded. Its failures are silent and
  // are redone, in order, by the walk.
  reader.prefetchTiles(*docIt);
  auto d = reader.document(*docIt);
  if (!d) {
    // A cancelled load reports plain "cancelled", without the prefix.
    if (reader.cancelled()) return unexpected(std::string(kCancelled));
    return corrupt(reader.error());
  }
  // The context is seeded only after the whole document has been read and checked.
  if (seed) ContextSeed::fill(*seed, reader, manifest);
  return LoadedDocument{std::move(*d), reader.takeWarnings()};
}

BlobLimit blobLimit(BlobKind kind) {
  constexpr std::uint64_t MiB = 1048576;
  switch (kind) {
    // Profiles with the largest lookup tables are a few megabytes.
    case BlobKind::IccProfile: return {64 * MiB, "the ICC profile"};
    // At most 64 KiB in a JPEG; previews make it larger in TIFF and PSD files.
    case BlobKind::Exif: return {64 * MiB, "the EXIF block"};
    // One image resource: thumbnails, XMP, paths, slices, comps.
    case BlobKind::PsdResource: return {256 * MiB, "a PSD image resource"};
    // Kept layer and global blocks may hold patterns and embedded files.
    case BlobKind::PsdBlock: return {1024 * MiB, "a PSD block"};
    case BlobKind::PathData: return {64 * MiB, "a path's PSD record"};
    case BlobKind::DuotoneData: return {16 * MiB, "the duotone data"};
    case BlobKind::TextStyles: return {64 * MiB, "the text styles' PSD data"};
    // Embedded files open through readers that refuse more than 1 GiB of data.
    case BlobKind::SmartObject: return {1024 * MiB, "an embedded smart object"};
  }
  // Reached only for a value outside the enumerators.
  return {64 * MiB, "a byte block"};
}

bool claimsInkl(std::string_view fileName, std::span<const std::uint8_t> bytes) {
  // Any name ending in the four letters "inkl" counts, with or without a dot before them.
  if (fileName.size() >= 4 && fileName.substr(fileName.size() - 4) == "inkl") return true;
  // A quick test of the first ZIP local file header: the signature PK\3\4, a name length of 13 at
  // offset 26 and the name itself at offset 30, which needs at least 43 bytes.
  if (bytes.size() >= 43 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 3 && bytes[3] == 4 &&
      bytes[26] == 13 && bytes[27] == 0 &&
      std::string_view(reinterpret_cast<const char*>(bytes.data() + 30), 13) == "manifest.json") {
    return true;
  }
  // Otherwise the central directory is read, and any entry named manifest.json counts.
  auto zip = readZip(bytes);
  if (!zip) return false;
  for (const auto& e : *zip) {
    if (e.name == "manifest.json") return true;
  }
  return false;
}

}  // namespace tintwerk::format
