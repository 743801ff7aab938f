// GIF through giflib (first image).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// In-memory source for giflib; pos only advances and never passes b.size().
struct Reader {
  Bytes b;
  std::size_t pos = 0;
};

// Copies at most the bytes left, so near the end it returns fewer than n, and giflib sees the data
// run out.
int readFn(GifFileType* g, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(g->UserData);
  const std::size_t k = std::min<std::size_t>(std::size_t(n), r->b.size() - r->pos);
  std::memcpy(out, r->b.data() + r->pos, k);
  r->pos += k;
  return int(k);
}

// Appends to the vector passed as UserData to EGifOpen and always reports the whole write.
int writeFn(GifFileType* g, const GifByteType* in, int n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(g->UserData);
  v->insert(v->end(), in, in + n);
  return n;
}

// Short reads and early end of file map to the truncated message; every other code gets one
// generic message.
std::string gifError(int code) {
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) return kErrTruncated;
  return "invalid GIF data";
}

}  // namespace

// Decodes only the first image record; the extensions before it are read, and a graphics control
// extension among them sets the transparent index.
Expected<DecodedImage> decodeGif(Bytes b, const DecodeLimits& lim) {
  Reader rd{b, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&rd, readFn, &err);
  if (!g) return unexpected(gifError(err));
  // Closes the decoder on every return path, errors included.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{g};
  int transparent = -1;
  DecodedImage out;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(g, &rec) == GIF_ERROR) return unexpected(gifError(g->Error));
    if (rec == TERMINATE_RECORD_TYPE) return unexpected(std::string("the GIF file holds no image"));
    if (rec == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return unexpected(gifError(g->Error));
      // ext[0] is the sub-block length and the payload starts at ext + 1; a later graphics control
      // block replaces an earlier one's transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        transparent = gcb.TransparentColor;
      }
      // Drains the extension's remaining sub-blocks so the next record type is read from the right
      // place.
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return unexpected(gifError(g->Error));
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return unexpected(gifError(g->Error));
    // A local colour table takes precedence over the global one.
    const ColorMapObject* cmap = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
    if (!cmap) return unexpected(std::string("the GIF file has no colour table"));
    const std::int64_t fx = g->Image.Left, fy = g->Image.Top, fw = g->Image.Width, fh = g->Image.Height;
    // The canvas is the larger of the logical screen and the frame's extent; for example, a 10x10
    // screen with an 8x8 frame at (5,5) gives a 13x13 canvas.
    std::int64_t cw = std::max<std::int64_t>(g->SWidth, fx + fw), chh = std::max<std::int64_t>(g->SHeight, fy + fh);
    if (fw <= 0 || fh <= 0) return unexpected(std::string("invalid GIF data"));
    const bool covers = fx == 0 && fy == 0 && fw == cw && fh == chh;
    // RGBA is used when a transparent index is set or the frame leaves part of the canvas
    // uncovered; otherwise the image is indexed, with the palette added below.
    const bool alpha = transparent >= 0 || !covers;
    raster::PixelFormat fmt{alpha ? raster::ColorMode::Rgb : raster::ColorMode::Indexed,
                            raster::SampleType::U8, alpha};
    RawImage img;
    if (auto s = allocate(img, std::uint64_t(cw), std::uint64_t(chh), fmt, lim, std::uint64_t(fw) * std::uint64_t(fh)); !s)
      return unexpected(s.error());
    std::vector<GifPixelType> idx(std::size_t(fw) * std::size_t(fh));
    if (g->Image.Interlace) {
      // Interlaced rows arrive in four passes, starting at rows 0, 4, 2 and 1 and stepping 8, 8, 4
      // and 2, and each is stored at its final row; with fh = 10 the order is 0, 8, 4, 2, 6, 1, 3,
      // 5, 7, 9.
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::int64_t y = kStart[pass]; y < fh; y += kStep[pass])
          if (DGifGetLine(g, &idx[std::size_t(y * fw)], int(fw)) == GIF_ERROR) return unexpected(gifError(g->Error));
    } else {
      for (std::int64_t y = 0; y < fh; ++y)
        if (DGifGetLine(g, &idx[std::size_t(y * fw)], int(fw)) == GIF_ERROR) return unexpected(gifError(g->Error));
    }
    const int ch = fmt.channels();
    for (std::int64_t y = 0; y < fh; ++y) {
      // Frame rows are placed at offset (fx, fy) in the canvas; canvas pixels outside the frame
      // stay zero.
      std::uint8_t* dst = img.row(std::int32_t(fy + y)) + std::size_t(fx) * std::size_t(ch);
      for (std::int64_t x = 0; x < fw; ++x, dst += ch) {
        const int i = idx[std::size_t(y * fw + x)];
        if (i == transparent) continue;  // stays transparent (zero)
        // An index past the colour table's end is drawn black.
        const GifColorType c = i < cmap->ColorCount ? cmap->Colors[i] : GifColorType{0, 0, 0};
        dst[0] = c.Red, dst[1] = c.Green, dst[2] = c.Blue;
        if (alpha) dst[3] = 255;
      }
    }
    if (!alpha)
      for (int i = 0; i < cmap->ColorCount; ++i)
        out.palette.push_back({cmap->Colors[i].Red, cmap->Colors[i].Green, cmap->Colors[i].Blue});
    finish(out, std::move(img));
    return out;
  }
}

Expected<EncodedImage> encodeGif(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  // Four bytes per pixel, with the alpha byte at offset 3.
  const auto px = toBytes8(img, 4);
  const std::size_t n = std::size_t(img.width) * std::size_t(img.height);
  // Exact palette when the image has at most 255 colours; otherwise a fixed 6x7x6 cube.
  std::map<std::uint32_t, int> exact;
  bool hasTransparent = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Alpha below 128 counts as fully transparent, and such pixels are not counted as colours.
    if (px[i * 4 + 3] < 128) {
      hasTransparent = true;
      continue;
    }
    // Insertion stops once the map holds 257 colours, which is already enough to rule out an exact
    // palette.
    if (exact.size() <= 256)
      exact.emplace((std::uint32_t(px[i * 4]) << 16) | (std::uint32_t(px[i * 4 + 1]) << 8) | px[i * 4 + 2], 0);
  }
  std::vector<GifColorType> colors;
  // The exact palette is used when the distinct colours plus one transparent slot fit in 256; 256
  // colours with transparency gives 257, so the cube is used.
  const bool useExact = exact.size() + (hasTransparent ? 1 : 0) <= 256;
  if (useExact) {
    // Indices follow the map's sorted order of packed 0xRRGGBB values.
    for (auto& [rgb, index] : exact) {
      index = int(colors.size());
      colors.push_back({GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)});
    }
  } else {
    res.warnings.push_back("colours reduced to a 252-colour palette");
    // 6 red x 7 green x 6 blue levels give 252 entries; red and blue step by 51, and green takes
    // 0, 42, 85, 127, 170, 212 and 255.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int bl = 0; bl < 6; ++bl)
          colors.push_back({GifByteType(r * 51), GifByteType(g * 255 / 6), GifByteType(bl * 51)});
  }
  // The transparent entry comes right after the colours, so with the cube it is index 252.
  const int transparent = hasTransparent ? int(colors.size()) : -1;
  if (hasTransparent) colors.push_back({0, 0, 0});
  // GIF colour tables need a power-of-two size of at least 2, so 253 entries are padded to 256 and
  // a single colour to 2.
  int size = 2;
  while (size < int(colors.size())) size *= 2;
  colors.resize(std::size_t(size), GifColorType{0, 0, 0});
  std::vector<GifPixelType> idx(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &px[i * 4];
    if (p[3] < 128) idx[i] = GifPixelType(transparent);
    else if (useExact) idx[i] = GifPixelType(exact[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]]);
    else idx[i] = GifPixelType(((p[0] * 5 + 127) / 255) * 42 + ((p[1] * 6 + 127) / 255) * 6 + (p[2] * 5 + 127) / 255);
  }
  int err = 0;
  GifFileType* g = EGifOpen(&res.bytes, writeFn, &err);
  if (!g) return unexpected(std::string("GIF encoding failed"));
  ColorMapObject* cmap = GifMakeMapObject(size, colors.data());
  bool ok = cmap != nullptr;
  // Selects GIF89, which the graphics control extension needs.
  EGifSetGifVersion(g, true);
  // 8 bits of colour resolution, background index 0, and the palette as the global table.
  ok = ok && EGifPutScreenDesc(g, img.width, img.height, 8, 0, cmap) != GIF_ERROR;
  if (ok && transparent >= 0) {
    // Fields in order: disposal unspecified, no user input, delay 0, and the transparent index.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
  }
  // One full-size image at (0,0), not interlaced, with no local colour table.
  ok = ok && EGifPutImageDesc(g, 0, 0, img.width, img.height, false, nullptr) != GIF_ERROR;
  for (std::int32_t y = 0; ok && y < img.height; ++y)
    ok = EGifPutLine(g, &idx[std::size_t(y) * std::size_t(img.width)], img.width) != GIF_ERROR;
  // The encoder and colour map are released on success and failure alike, before ok decides the
  // result.
  EGifCloseFile(g, &err);
  GifFreeMapObject(cmap);
  if (!ok) return unexpected(std::string("GIF encoding failed"));
  return res;
}

}  // namespace tintwerk::codecs::detail
