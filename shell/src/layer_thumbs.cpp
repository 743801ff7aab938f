/*
 * Renders layer and mask thumbnails and caches them as host textures keyed by session, layer id
 * and mask flag. request hashes what a thumbnail depends on (thumbnailSignature plus size, clip
 * and canvas size). When that signature is neither shown nor queued, it queues a Job; a worker
 * thread on native builds, or poll itself on the web build, runs renderThumbnail and appends the
 * result to done. poll, on the main thread, uploads results whose signature is still the wanted
 * one and evicts entries. The mutex guards jobs, done and stop; the worker never touches entries
 * or frame.
 */
#include "layer_thumbs.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::shell {

// Any other string maps to 0, and renderThumbnail returns an empty image for a size of 0 or less.
int thumbnailPixels(std::string_view size) {
  if (size == "small") return 24;
  if (size == "medium") return 40;
  if (size == "large") return 64;
  return 0;
}

namespace {

using raster::Rect;

// Unites the tile bounds of the raster surfaces under l, recursing through groups; a layer with no
// surface gives an empty Rect.
Rect contentBounds(const doc::Layer& l) {
  if (const auto* g = l.group()) {
    Rect r;
    for (const doc::Layer& c : g->children) r = r.unite(contentBounds(c));
    return r;
  }
  if (const raster::Surface* s = doc::layerSurface(l)) return s->tileBounds();
  return Rect{};
}

// FNV-1a style 64-bit hash fed one byte at a time, lowest byte first; add widens every value,
// bools and sizes included, to 8 bytes.
struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (i * 8)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  // Hashes the tile layout and each tile's identity pointer rather than its pixels, so the
  // signature changes when a tile object is replaced. The tile count goes first; defaultPixel
  // covers the area that has no tiles.
  void surface(const raster::Surface& s) {
    add(s.tiles().size());
    for (const auto& [c, t] : s.tiles()) {
      // Puts tx in the high 32 bits and ty in the low 32; the uint32 casts stop a negative
      // coordinate from sign-extending over the other half.
      add(std::uint64_t(std::uint32_t(c.tx)) << 32 | std::uint32_t(c.ty));
      add(reinterpret_cast<std::uintptr_t>(t.identity()));
    }
    for (std::uint8_t b : s.defaultPixel()) add(b);
  }
  // For each child, the properties that shape how it composites into its group are hashed before
  // its contents. The top layer's own visibility, opacity, blend and clipping are left out because
  // renderThumbnail resets them.
  void layer(const doc::Layer& l) {
    add(std::uint64_t(l.kind()));
    if (const auto* g = l.group()) {
      for (const doc::Layer& c : g->children) {
        add(c.visible);
        add(std::uint64_t(c.blend));
        // Opacities are rounded to thousandths, so drift below that does not force a redraw:
        // 0.5004 and 0.4996 both give 500.
        add(std::uint64_t(std::lround(c.opacity * 1000.f)));
        add(std::uint64_t(std::lround(c.fill_opacity * 1000.f)));
        add(c.clipped);
        layer(c);
        if (c.mask) surface(c.mask->surface);
      }
    } else if (const auto* a = std::get_if<doc::AdjustmentContent>(&l.content)) {
      text(a->kind);
      text(a->params.dump());
    } else if (const auto* f = std::get_if<doc::FillContent>(&l.content)) {
      add(std::uint64_t(f->kind));
      // Colour channels keep six decimal places, so 0.25 hashes as 250000.
      for (float c : {f->color.r, f->color.g, f->color.b}) add(std::uint64_t(std::lround(double(c) * 1e6)));
      text(f->gradient.dump());
      text(f->pattern.dump());
    } else if (const raster::Surface* s = doc::layerSurface(l)) {
      surface(*s);
    }
  }
  // The length goes in before the bytes, so "ab" then "c" hashes differently from "a" then "bc".
  void text(const std::string& t) {
    add(t.size());
    for (char c : t) add(std::uint8_t(c));
  }
};

// Flattens a float RGBA composite onto a checkerboard of 4×4-pixel cells (1.0 and 0.8), treating
// colour as straight alpha: c·a + bg·(1−a). At x=4, y=0 the cell gives bg 0.8, so a
// half-transparent black pixel becomes 0.4·255, which rounds to 102.
void overChecker(const compose::CompositeBuffer& b, ThumbImage& out) {
  out.w = int(b.width());
  out.h = int(b.height());
  out.rgba.resize(std::size_t(out.w) * out.h * 4);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const float* p = b.rgba.data() + (std::size_t(y) * out.w + x) * 4;
      const float bg = ((x / 4 + y / 4) & 1) ? 0.8f : 1.f;
      // Clamping alpha keeps both blend weights within 0 to 1.
      const float a = std::clamp(p[3], 0.f, 1.f);
      std::uint8_t* o = out.rgba.data() + (std::size_t(y) * out.w + x) * 4;
      for (int c = 0; c < 3; ++c)
        o[c] = std::uint8_t(std::lround(std::clamp(p[c] * a + bg * (1.f - a), 0.f, 1.f) * 255.f));
      o[3] = 255;
    }
}

// A fixed swatch the adjustment is shown on: a hue sweep over a grey ramp.
doc::Layer sampleRamp(const doc::Document& d, int size) {
  doc::Layer base;
  base.name = "ramp";
  base.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  // Every channel starts at 1, so alpha stays opaque; only RGB is written below.
  std::vector<float> px(std::size_t(size) * std::size_t(size) * 4, 1.f);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float* o = px.data() + (std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4;
      // t runs from 0 to 1 across the row; with size 1 there is no span, so t is 0.
      const float t = size > 1 ? float(x) / float(size - 1) : 0.f;
      // For odd sizes the grey half gets the extra row: size 5 gives hue rows 0–1 and grey rows
      // 2–4.
      if (y < size / 2) {
        const float h = t * 6.f;
        for (int c = 0; c < 3; ++c) {
          // Hue to RGB at full saturation and value (k = (n + h) mod 6 with n = 5, 3, 1).
          const float k = std::fmod(float(5 - 2 * c) + h, 6.f);
          // At h=0: c=0 gives k=5, min(5,−1) clamps to 0, output 1; c=1 gives k=3, min(3,1)=1,
          // output 0; c=2 gives k=1, output 0, which is pure red.
          o[c] = 1.f - std::clamp(std::min(k, 4.f - k), 0.f, 1.f);
        }
      } else {
        o[0] = o[1] = o[2] = t;
      }
    }
  (void)base.raster()->surface.writeRegion(Rect{0, 0, size, size}, px);
  return base;
}

// An empty composite gives an image with w and h 0, which poll records as shown without touching
// the texture.
ThumbImage square(const compose::CompositeBuffer& b) {
  ThumbImage out;
  if (!b.rgba.empty()) overChecker(b, out);
  return out;
}

}  // namespace

// The mask flag is hashed first, so a layer's content and mask signatures differ. A mask request
// on a layer without a mask hashes only that flag.
std::uint64_t thumbnailSignature(const doc::Layer& l, bool mask) {
  Hasher h;
  h.add(mask);
  if (mask) {
    if (l.mask) {
      h.surface(l.mask->surface);
      h.add(l.mask->enabled);
    }
  } else {
    h.layer(l);
  }
  return h.h;
}

// Chooses the area shown: the canvas, or with clip the content bounds inside the canvas, falling
// back to the canvas when these are empty. Its longer side is scaled to size, and the layer is
// drawn as a greyscale mask, as an adjustment or fill swatch, or alone reduced to tw × th.
ThumbImage renderThumbnail(const doc::Document& d, const doc::Layer& l, bool mask, int size, bool clip) {
  ThumbImage out;
  if (size <= 0) return out;
  const Rect canvas = d.canvas();
  Rect r = canvas;
  if (clip) {
    const Rect b = contentBounds(l).intersect(canvas);
    if (!b.empty()) r = b;
  }
  if (r.empty()) return out;
  // A 3000×1000 area at size 40 gives a scale of 40/3000, tw 40 and th round(13.3) = 13. max(1, …)
  // keeps a very thin area at least one pixel wide.
  const double scale = double(size) / double(std::max(r.width(), r.height()));
  const int tw = std::max(1, int(std::lround(double(r.width()) * scale)));
  const int th = std::max(1, int(std::lround(double(r.height()) * scale)));
  if (mask) {
    out.w = tw;
    out.h = th;
    // Starts as opaque white, so a layer without a mask shows as fully revealed.
    out.rgba.assign(std::size_t(tw) * th * 4, 255);
    if (!l.mask) return out;
    // Each thumbnail pixel is the mean of the mask pixels it covers.
    const std::size_t rw = std::size_t(r.width());
    std::vector<double> sum(static_cast<std::size_t>(tw));
    std::vector<int> count(static_cast<std::size_t>(tw));
    for (int y = 0; y < th; ++y) {
      // Thumbnail row y covers source rows [y0, y1) by integer split. y1 is forced past y0 so each
      // band reads at least one row when the area is shorter than th, as when a 10-pixel area is
      // shown at size 40.
      const auto y0 = std::int32_t(r.y0 + std::int64_t(y) * r.height() / th);
      const auto y1 = std::max<std::int32_t>(y0 + 1, std::int32_t(r.y0 + std::int64_t(y + 1) * r.height() / th));
      const std::vector<float> band = l.mask->surface.readRegion(Rect{r.x0, y0, r.x1, y1});
      std::fill(sum.begin(), sum.end(), 0.0);
      std::fill(count.begin(), count.end(), 0);
      for (std::size_t i = 0; i < band.size(); ++i) {
        // The band is read row by row with width rw, so i % rw is the source column; it maps to
        // column·tw/rw, capped at tw−1. With rw 3000 and tw 40, column 1499 lands in column 19.
        const std::size_t x = std::min<std::size_t>(std::size_t(tw) - 1, (i % rw) * std::size_t(tw) / rw);
        sum[x] += std::clamp(band[i], 0.f, 1.f);
        ++count[x];
      }
      for (int x = 0; x < tw; ++x) {
        // A column that got no samples, which can happen when tw exceeds rw, stays white instead
        // of dividing by zero.
        const auto g = std::uint8_t(std::lround(count[std::size_t(x)] ? sum[std::size_t(x)] / count[std::size_t(x)] * 255.0 : 255.0));
        std::uint8_t* o = out.rgba.data() + (std::size_t(y) * tw + x) * 4;
        o[0] = o[1] = o[2] = g;
      }
    }
    return out;
  }
  // Adjustment and fill layers show what they do, not the canvas: the adjustment applied to a
  // fixed swatch, the fill as a square swatch.
  const auto* adj = std::get_if<doc::AdjustmentContent>(&l.content);
  const auto* fill = std::get_if<doc::FillContent>(&l.content);
  // Only RGB documents take this path; other modes render the layer alone below.
  if ((adj || fill) && d.mode == raster::ColorMode::Rgb) {
    // A fresh size×size document with the source's mode, depth, profile and patterns, so the
    // swatch renders in the same colour setup.
    doc::Document sw;
    sw.size = {std::uint32_t(size), std::uint32_t(size)};
    sw.mode = d.mode;
    sw.depth = d.depth;
    sw.icc_profile = d.icc_profile;
    sw.patterns = d.patterns;
    doc::Layer copy = l;
    copy.visible = true;
    copy.opacity = copy.fill_opacity = 1.f;
    copy.blend = color::BlendMode::Normal;
    copy.clipped = false;
    copy.mask.reset();
    copy.vector_mask.reset();
    copy.effects.enabled = false;
    // The ramp goes in at index 0 and the layer is appended after it, so an adjustment has pixels
    // to act on; a fill gets no ramp.
    if (adj) doc::insertAt(sw, {}, 0, sampleRamp(sw, size));
    doc::insertAt(sw, {}, sw.layers.size(), std::move(copy));
    return square(compose::renderRegion(sw, sw.canvas()));
  }
  // The layer alone, at full strength and without mask or style, as the panel shows it.
  doc::Document one = d;
  doc::Layer copy = l;
  copy.visible = true;
  copy.opacity = 1.f;
  copy.fill_opacity = 1.f;
  copy.blend = color::BlendMode::Normal;
  copy.clipped = false;
  copy.mask.reset();
  copy.vector_mask.reset();
  copy.effects.enabled = false;
  one.layers.clear();
  one.layers.push_back(std::move(copy));
  // Each thumbnail pixel is the mean of the layer pixels it covers.
  const compose::CompositeBuffer b = compose::renderReducedSmooth(one, r, tw, th);
  if (b.rgba.empty()) return out;
  overChecker(b, out);
  return out;
}

// --- cache -------------------------------------------------------------------------------------

struct ThumbnailCache::Impl {
  using Key = std::tuple<std::uint64_t, doc::LayerId, bool>;
  // shownSig belongs to the texture now held and wantedSig to the last render queued; lastUsed is
  // the poll frame of the last request.
  struct Entry {
    void* texture = nullptr;
    int w = 0, h = 0;
    std::uint64_t shownSig = 0, wantedSig = 0;  // signature (with size and clip) shown / queued
    std::uint64_t lastUsed = 0;
  };
  // Carries everything run needs, so the worker never reads entries.
  struct Job {
    Key key;
    std::uint64_t sig;
    engine::DocumentPtr doc;
    int size;
    bool clip;
  };
  struct Done {
    Key key;
    std::uint64_t sig;
    ThumbImage image;
  };

  TextureHost* host;
  std::map<Key, Entry> entries;
  std::uint64_t frame = 0;
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Job> jobs;
  std::vector<Done> done;
  bool stop = false;
#ifndef __EMSCRIPTEN__
  std::thread worker;
#endif

  // If the layer is not found in the job's document, the image stays empty; poll still records the
  // signature as shown.
  static Done run(const Job& j) {
    Done d{j.key, j.sig, {}};
    if (const doc::Layer* l = doc::findLayer(*j.doc, std::get<1>(j.key)))
      d.image = renderThumbnail(*j.doc, *l, std::get<2>(j.key), j.size, j.clip);
    return d;
  }

  // Renders outside the lock so request can queue meanwhile. stop is checked before jobs, so
  // pending jobs are dropped at shutdown.
  void loop() {
    for (;;) {
      Job j;
      {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return stop || !jobs.empty(); });
        if (stop) return;
        j = std::move(jobs.front());
        jobs.pop_front();
      }
      Done d = run(j);
      std::lock_guard<std::mutex> lk(m);
      done.push_back(std::move(d));
    }
  }
};

ThumbnailCache::ThumbnailCache(TextureHost* host) : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
#ifndef __EMSCRIPTEN__
  // On the web build no thread starts; poll does the rendering there.
  impl_->worker = std::thread([this] { impl_->loop(); });
#endif
}

// stop is set under the lock so the worker's wait predicate sees it. The join ends any render in
// flight before the textures are released.
ThumbnailCache::~ThumbnailCache() {
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
#ifndef __EMSCRIPTEN__
  if (impl_->worker.joinable()) impl_->worker.join();
#endif
  releaseTextures();
}

// Returns the texture the entry holds now, which may be older or null, with loading true until a
// render with this exact signature is uploaded.
ThumbnailCache::Shown ThumbnailCache::request(const engine::DocumentPtr& doc, std::uint64_t session,
                                               const doc::Layer& l, bool mask, int size, bool clip) {
  Impl& I = *impl_;
  const Impl::Key key{session, l.id, mask};
  // operator[] creates the entry on first request, with a null texture and both signatures 0.
  Impl::Entry& e = I.entries[key];
  e.lastUsed = I.frame;
  Hasher h;
  h.add(thumbnailSignature(l, mask));
  h.add(std::uint64_t(size));
  h.add(clip);
  // The canvas size matters for whole-canvas thumbnails.
  h.add(std::uint64_t(doc->size.width) << 32 | doc->size.height);
  const std::uint64_t sig = h.h;
  // Skips queuing when this state is already shown, queued or rendering, so calling every frame
  // queues at most once per change.
  if (sig != e.shownSig && sig != e.wantedSig) {
    e.wantedSig = sig;
    std::lock_guard<std::mutex> lk(I.m);
    // A newer request replaces a queued one for the same entry.
    I.jobs.erase(std::remove_if(I.jobs.begin(), I.jobs.end(), [&](const Impl::Job& j) { return j.key == key; }),
                 I.jobs.end());
    I.jobs.push_back({key, sig, doc, size, clip});
    I.cv.notify_one();
  }
  return {e.texture, e.w, e.h, sig != e.shownSig};
}

// Main thread only, since it calls the host and edits entries; frame advances once per call and is
// the clock for eviction.
void ThumbnailCache::poll() {
  Impl& I = *impl_;
  ++I.frame;
#ifdef __EMSCRIPTEN__
  // No threads on the web build: one render per frame keeps the frame short.
  {
    Impl::Job j;
    bool have = false;
    if (!I.jobs.empty()) {
      j = std::move(I.jobs.front());
      I.jobs.pop_front();
      have = true;
    }
    if (have) I.done.push_back(Impl::run(j));
  }
#endif
  std::vector<Impl::Done> finished;
  {
    std::lock_guard<std::mutex> lk(I.m);
    // Swapping under the lock takes every finished result at once and keeps the texture uploads
    // outside the lock.
    finished.swap(I.done);
  }
  for (Impl::Done& d : finished) {
    auto it = I.entries.find(d.key);
    // Results for entries evicted in the meantime are dropped.
    if (it == I.entries.end()) continue;
    Impl::Entry& e = it->second;
    if (d.sig != e.wantedSig) continue;  // superseded while it rendered
    e.shownSig = d.sig;
    // With no host or an empty image the signature still counts as shown, so it is not queued
    // again, and any old texture stays.
    if (!I.host || d.image.w <= 0) continue;
    // A same-sized image updates the existing texture; a size change destroys it and creates a new
    // one.
    if (e.texture && e.w == d.image.w && e.h == d.image.h) {
      I.host->update(e.texture, d.image.w, d.image.h, d.image.rgba.data());
    } else {
      if (e.texture) I.host->destroy(e.texture);
      e.texture = I.host->create(d.image.w, d.image.h, d.image.rgba.data(), false, false);
    }
    e.w = d.image.w;
    e.h = d.image.h;
  }
  // Rows scrolled away or deleted for a few seconds give their texture back.
  for (auto it = I.entries.begin(); it != I.entries.end();) {
    // An entry not requested for more than 600 polls is erased along with its texture.
    if (I.frame - it->second.lastUsed > 600) {
      if (it->second.texture && I.host) I.host->destroy(it->second.texture);
      it = I.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void ThumbnailCache::releaseTextures() {
  Impl& I = *impl_;
  for (auto& [k, e] : I.entries) {
    if (e.texture && I.host) I.host->destroy(e.texture);
    e.texture = nullptr;
    // Zeroed signatures make the next request for each entry queue a new render; the entries
    // themselves remain.
    e.shownSig = e.wantedSig = 0;
  }
}

// Counts only jobs not yet taken by the worker; a render in progress is not included.
std::size_t ThumbnailCache::queued() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->jobs.size();
}

}  // namespace tintwerk::shell
