/*
 * Builds PNG thumbnail and composite previews of a document. fitSize scales a canvas to fit a
 * square bound. encodePngRgba8 turns 8-bit RGBA into PNG bytes through libpng, using a setjmp
 * error path. Downscale box-filters float RGBA rows into a fitted grid. renderPreviews feeds
 * rendered rows into two Downscale grids, either from one reduced render of a large canvas or band
 * by band from full-resolution renders, then encodes each grid; without the compositor it returns
 * empty previews and previewRenderingAvailable reports false.
 */
#include "tintwerk/format/preview.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#ifdef TINTWERK_FORMAT_HAS_COMPOSE
#include "tintwerk/compose/compositor.hpp"
#endif

namespace tintwerk::format {

// The longer side becomes fit and the shorter one scales in proportion, rounded to nearest:
// 4000x3000 at fit 256 gives 256 and (3000*256+2000)/4000 = 192. Sizes already within fit come
// back unchanged, and a zero side gives 0x0.
std::pair<std::uint32_t, std::uint32_t> fitSize(std::uint32_t w, std::uint32_t h, int fit) {
  if (w == 0 || h == 0) return {0, 0};
  std::uint64_t f = static_cast<std::uint64_t>(fit);
  if (w <= f && h <= f) return {w, h};
  std::uint64_t ow, oh;
  if (w >= h) {
    ow = f;
    oh = (std::uint64_t(h) * f + w / 2) / w;
  } else {
    oh = f;
    ow = (std::uint64_t(w) * f + h / 2) / h;
  }
  // A very thin image can round to 0, for example 1000x3 at fit 100 gives (300+500)/1000 = 0, so
  // each side is kept at least 1.
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(ow, 1)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(oh, 1))};
}

namespace {

// Given to libpng as both the write pointer and the error pointer: out collects the encoded bytes
// and jump is where pngError returns to.
struct PngSink {
  std::vector<std::uint8_t>* out;
  std::jmp_buf jump;
};

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + len);
}
void pngFlush(png_structp) {}
// libpng must not get control back from an error handler, so this jumps to the setjmp in
// encodePngRgba8.
void pngError(png_structp png, png_const_charp) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::longjmp(sink->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

// rgba must hold w*h*4 bytes with rows packed and no padding; the result is a complete PNG file.
Expected<std::vector<std::uint8_t>> encodePngRgba8(const std::uint8_t* rgba, std::uint32_t w,
                                                   std::uint32_t h) {
  if (w == 0 || h == 0) return unexpected("can't encode an empty image");
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Row y starts y*w*4 bytes in; size_t arithmetic keeps large images from overflowing 32 bits.
    rows[y] = const_cast<png_bytep>(rgba + std::size_t(y) * w * 4);
  }
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (!png) return unexpected("png: out of memory");
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when armed and nonzero when pngError jumps back from any later libpng call,
  // so every failure after this point lands here and frees both structures.
  if (!info || setjmp(sink.jump)) {
    png_destroy_write_struct(&png, &info);
    return unexpected("png: encoding failed");
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

#ifdef TINTWERK_FORMAT_HAS_COMPOSE

bool previewRenderingAvailable() { return true; }

namespace {

// Box-filter accumulation of premultiplied RGBA into an out-sized grid.
struct Downscale {
  std::uint32_t srcW, srcH, w, h;
  std::vector<double> acc;  // premultiplied r, g, b, a, count
  // Maps each source column to its grid column, x*w/srcW, computed once because every row reuses
  // it: 1000 columns into 250 sends columns 0-3 to cell 0.
  std::vector<std::uint32_t> colOf;

  Downscale(std::uint32_t sw, std::uint32_t sh, int fit) : srcW(sw), srcH(sh) {
    auto [fw, fh] = fitSize(sw, sh, fit);
    w = fw;
    h = fh;
    acc.assign(std::size_t(w) * h * 5, 0.0);
    colOf.resize(sw);
    for (std::uint32_t x = 0; x < sw; ++x) colOf[x] = std::uint32_t(std::uint64_t(x) * w / sw);
  }
  // Adds n pixels of source row y starting at column x0, and x0+n must not exceed srcW. Row y
  // lands in grid row y*h/srcH. Colour is weighted by alpha clamped to 0..1, so transparent pixels
  // add no colour, while the count grows for every pixel.
  void addSpan(std::uint32_t y, std::uint32_t x0, std::uint32_t n, const float* rgba) {
    std::uint32_t oy = std::uint32_t(std::uint64_t(y) * h / srcH);
    double* row = acc.data() + std::size_t(oy) * w * 5;
    for (std::uint32_t x = x0; x < x0 + n; ++x) {
      const float* p = rgba + std::size_t(x - x0) * 4;
      double* a = row + std::size_t(colOf[x]) * 5;
      double al = std::clamp(p[3], 0.f, 1.f);
      a[0] += p[0] * al;
      a[1] += p[1] * al;
      a[2] += p[2] * al;
      a[3] += al;
      a[4] += 1;
    }
  }
  // A cell's colour is its alpha-weighted mean sum(c*a)/sum(a) and its alpha the plain mean
  // sum(a)/count: red at alpha 1 plus blue at alpha 0 give red at alpha 0.5. A cell without alpha
  // gets colour 0. Returns nullopt when encoding fails.
  std::optional<std::vector<std::uint8_t>> png() const {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
      const double* a = acc.data() + i * 5;
      double n = a[4] > 0 ? a[4] : 1;
      double al = a[3] / n;
      for (int c = 0; c < 3; ++c) {
        double v = a[3] > 0 ? a[c] / a[3] : 0;
        px[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
      }
      px[i * 4 + 3] = static_cast<std::uint8_t>(std::clamp(al, 0.0, 1.0) * 255 + 0.5);
    }
    auto r = encodePngRgba8(px.data(), w, h);
    if (!r) return std::nullopt;
    return std::move(r).value();
  }
};

}  // namespace

Previews renderPreviews(const doc::Document& d, const std::function<void(float)>& progress,
                        const std::atomic<bool>* cancel) {
  Previews p;
  const std::uint32_t W = d.size.width, H = d.size.height;
  // Larger sides can't be expressed in the int32 Rect coordinates used below.
  if (W == 0 || H == 0 || W > 0x7FFFFFFF || H > 0x7FFFFFFF) return p;
  auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  const std::uint64_t area = std::uint64_t(W) * H;
  const raster::Rect canvas{0, 0, std::int32_t(W), std::int32_t(H)};
  if (area > kExactPreviewPixels) {
    // A large canvas is sampled through decimated copies of its layers, whose cost follows the
    // stored tiles rather than the area (empty and uniform areas cost nothing). A document that
    // can't be sampled that way gets no previews unless the full render stays affordable.
    if (compose::rendersReducedByProxy(d)) {
      auto [cw, ch] = fitSize(W, H, kCompositeFit);
      auto buf = compose::renderReduced(d, canvas, int(cw), int(ch));
      if (buf.rgba.size() != std::size_t(cw) * ch * 4 || cancelled()) return p;
      // fitSize of an already fitted cw x ch returns the same size, so comp maps pixels one to one
      // and only converts them to 8 bits, while thumb averages further.
      Downscale thumb(cw, ch, kThumbnailFit), comp(cw, ch, kCompositeFit);
      for (std::uint32_t y = 0; y < ch; ++y) {
        const float* row = buf.rgba.data() + std::size_t(y) * cw * 4;
        thumb.addSpan(y, 0, cw, row);
        comp.addSpan(y, 0, cw, row);
      }
      p.thumbnail = thumb.png();
      if (progress) progress(0.15f);
      p.composite = comp.png();
      if (progress) progress(0.4f);
      return p;
    }
    // Beyond this bound a full-resolution render is refused and the previews stay empty.
    if (area > kMaxFullPreviewPixels) return p;
  }
  Downscale thumb(W, H, kThumbnailFit), comp(W, H, kCompositeFit);
  // Pieces of one tile row and at most 16 tiles across keep each render buffer small.
  constexpr std::uint32_t kBand = 256, kPieceW = 4096;
  // Bands of 256 rows split into pieces up to 4096 wide: a 10000x600 canvas renders rows 0-256,
  // 256-512 and 512-600, each as columns 0-4096, 4096-8192 and 8192-10000.
  for (std::uint32_t y0 = 0; y0 < H; y0 += kBand) {
    // Checked once per band; cancelling discards all work done so far.
    if (cancelled()) return Previews{};
    if (progress) progress(0.15f * float(y0) / float(H));
    std::uint32_t y1 = std::min(H, y0 + kBand);
    for (std::uint32_t x0 = 0; x0 < W; x0 += kPieceW) {
      std::uint32_t x1 = std::min(W, x0 + kPieceW), pw = x1 - x0;
      auto buf = compose::renderRegion(d, raster::Rect{std::int32_t(x0), std::int32_t(y0),
                                                       std::int32_t(x1), std::int32_t(y1)});
      // Nothing has been stored in p yet, so a failed piece yields no previews.
      if (buf.rgba.size() != std::size_t(pw) * (y1 - y0) * 4) return p;  // not renderable
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float* row = buf.rgba.data() + std::size_t(y - y0) * pw * 4;
        thumb.addSpan(y, x0, pw, row);
        comp.addSpan(y, x0, pw, row);
      }
    }
  }
  // Progress reaches 0.15 after the thumbnail and 0.4 after the composite, the same points as the
  // reduced path.
  p.thumbnail = thumb.png();
  if (progress) progress(0.15f);
  p.composite = comp.png();
  if (progress) progress(0.4f);
  return p;
}

#else

// renderPreviews then returns an empty Previews for every document.
bool previewRenderingAvailable() { return false; }

Previews renderPreviews(const doc::Document&, const std::function<void(float)>&, const std::atomic<bool>*) {
  return {};
}

#endif

}  // namespace tintwerk::format
