#pragma once
// Layer and mask thumbnails for the Layers panel, rendered off the frame: a worker thread on
// native builds, one thumbnail per frame on the web build. Entries are keyed by document,
// layer and kind and carry a signature of what they show, so unchanged layers are not redrawn.

#include <cstdint>
#include <memory>
#include <vector>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/platform.hpp"

namespace tintwerk::shell {

// Largest side in pixels for the panel option thumbnailSize (0 for none or unknown).
int thumbnailPixels(std::string_view size);

struct ThumbImage {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;  // opaque: transparency is shown over a checkerboard
};

// Renders a layer (mask false) or its layer mask (mask true) to fit size × size, keeping the
// aspect of the area shown: the canvas, or the layer's bounds when clip is set.
ThumbImage renderThumbnail(const doc::Document& d, const doc::Layer& l, bool mask, int size, bool clip);

// Hash of everything a thumbnail depends on (pixels by tile identity, mask, group contents).
std::uint64_t thumbnailSignature(const doc::Layer& l, bool mask);

class ThumbnailCache {
 public:
  explicit ThumbnailCache(TextureHost* host);
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  struct Shown {
    void* texture = nullptr;  // the latest finished render (may be a previous version)
    int w = 0, h = 0;
    bool loading = false;     // a render for the current state is still to come
  };
  // For a visible row; queues a render when the entry is missing or out of date.
  Shown request(const engine::DocumentPtr& doc, std::uint64_t session, const doc::Layer& l, bool mask,
                int size, bool clip);
  // Main thread, once per frame: uploads finished renders and drops entries unused for a while.
  void poll();
  // Drops every texture (before the renderer goes away).
  void releaseTextures();
  std::size_t queued() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tintwerk::shell
