// PCX (ZSoft): RLE scanlines of 1, 4 or 8-bit indices, or 8-bit RGB(A) planes.
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

const char* kBadHeader = "invalid PCX header or unsupported pixel layout";
const char* kBadRle = "RLE packet crosses a scanline or has zero length";

// Standard 16-colour EGA palette, used by 4-bit files whose header palette is blank.
const std::uint8_t kEga[16][3] = {{0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
                                  {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
                                  {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                                  {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

}  // namespace

Expected<DecodedImage> decodePcx(Bytes b, const DecodeLimits& lim) {
  // The 128-byte header must start with byte 10. Byte 2 selects the encoding: 0 for raw bytes, 1
  // for RLE; higher values are refused.
  if (b.size() < 128 || b[0] != 10 || b[2] > 1) return unexpected(std::string(kBadHeader));
  const int bpp = b[3], planes = b[65];
  // The image window is inclusive: xmin 0 and xmax 639 give a width of 640.
  const int xmin = le16(&b[4]), ymin = le16(&b[6]), xmax = le16(&b[8]), ymax = le16(&b[10]);
  // Bytes per line counts one plane, so a whole scanline holds bpl × planes bytes.
  const std::uint32_t bpl = le16(&b[66]);
  if (xmax < xmin || ymax < ymin) return unexpected(std::string(kBadHeader));
  const std::uint64_t w = std::uint64_t(xmax - xmin) + 1, h = std::uint64_t(ymax - ymin) + 1;
  enum class Layout { Mono, Planar16, Packed4, Indexed8, Rgb, Rgba } layout;
  // Only these depth and plane combinations are decoded. Planar16 stores one bit per plane across
  // 2 to 4 planes.
  if (bpp == 1 && planes == 1) layout = Layout::Mono;
  else if (bpp == 1 && planes >= 2 && planes <= 4) layout = Layout::Planar16;
  else if ((bpp == 2 || bpp == 4) && planes == 1) layout = Layout::Packed4;
  else if (bpp == 8 && planes == 1) layout = Layout::Indexed8;
  else if (bpp == 8 && planes == 3) layout = Layout::Rgb;
  else if (bpp == 8 && planes == 4) layout = Layout::Rgba;
  else return unexpected(std::string(kBadHeader));
  // Each plane's line must hold at least w × bpp bits; for example, 640 one-bit pixels need bpl of
  // at least 80.
  if (std::uint64_t(bpl) * 8 < w * std::uint64_t(bpp)) return unexpected(std::string(kBadHeader));

  // The 256-colour palette sits in the last 769 bytes, after a 0x0C marker.
  std::size_t dataEnd = b.size();
  std::vector<PaletteEntry> pal;
  if (layout == Layout::Indexed8) {
    // The file must hold the header, the marker and 768 palette bytes. dataEnd then ends the pixel
    // stream just before the marker.
    if (b.size() < 128 + 769 || b[b.size() - 769] != 0x0C)
      return unexpected(std::string("8-bit indexed PCX has no 256-colour palette"));
    dataEnd = b.size() - 769;
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* p = &b[dataEnd + 1 + std::size_t(i) * 3];
      pal.push_back({p[0], p[1], p[2]});
    }
  } else if (layout == Layout::Mono) {
    pal = {{0, 0, 0}, {255, 255, 255}};
  } else if (layout != Layout::Rgb && layout != Layout::Rgba) {
    // The header palette fills bytes 16..63 as 16 RGB triples. If every byte is zero, the EGA
    // table is used instead.
    bool blank = true;
    for (int i = 16; i < 64; ++i) blank &= b[std::size_t(i)] == 0;
    // Entries needed are 1 << (bpp × planes), at most 16 here: four 1-bit planes give 16, and
    // 2-bit packed pixels give 4.
    const int n = 1 << (bpp * planes);
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* p = blank ? kEga[i] : &b[16 + std::size_t(i) * 3];
      pal.push_back({p[0], p[1], p[2]});
    }
  }

  const bool rgb = layout == Layout::Rgb || layout == Layout::Rgba;
  // Indexed layouts are still written as RGB triples looked up in the palette, and the palette is
  // returned as well.
  raster::PixelFormat fmt{rgb ? raster::ColorMode::Rgb : raster::ColorMode::Indexed, raster::SampleType::U8,
                          layout == Layout::Rgba};
  const std::uint64_t lineBytes = std::uint64_t(bpl) * std::uint64_t(planes);
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim, lineBytes); !s) return unexpected(s.error());
  // One scratch scanline holds every plane of a row back to back.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
  std::size_t p = 128;
  const bool rle = b[2] == 1;
  for (std::uint64_t y = 0; y < h; ++y) {
    std::size_t filled = 0;
    // Each scanline is filled completely before its pixels are converted. A run must end inside
    // the current scanline or decoding fails.
    while (filled < line.size()) {
      if (p >= dataEnd) return unexpected(std::string(kErrTruncated));
      std::uint8_t c = b[p++];
      std::size_t n = 1;
      // With RLE, a byte whose top two bits are set holds a count in its low six bits and is
      // followed by the value byte. For example, 0xC5 0x20 gives five 0x20 bytes. All other bytes
      // are literals.
      if (rle && (c & 0xC0) == 0xC0) {
        n = c & 0x3F;
        if (n == 0 || filled + n > line.size()) return unexpected(std::string(kBadRle));
        if (p >= dataEnd) return unexpected(std::string(kErrTruncated));
        c = b[p++];
      }
      std::memset(&line[filled], c, n);
      filled += n;
    }
    std::uint8_t* d = img.row(std::int32_t(y));
    for (std::uint64_t x = 0; x < w; ++x) {
      if (rgb) {
        // Plane c of pixel x lies at c × bpl + x, so the planes are interleaved into RGB or RGBA
        // bytes.
        for (int c = 0; c < planes; ++c) *d++ = line[std::size_t(c) * bpl + std::size_t(x)];
        continue;
      }
      int idx = 0;
      if (layout == Layout::Indexed8) {
        idx = line[std::size_t(x)];
      } else if (layout == Layout::Packed4) {
        const std::size_t bit = std::size_t(x) * std::size_t(bpp);
        // Packed pixels run from the most significant bit. With bpp 2 and x 5, bit 10 falls in
        // byte 1, which is shifted right by 4 and masked with 3.
        idx = (line[bit / 8] >> (8 - bpp - int(bit % 8))) & ((1 << bpp) - 1);
      } else {
        // Each plane gives one bit of the index, plane pl supplying bit pl. Pixel x reads bit 7 −
        // x%8 of byte x/8 in that plane's part of the line.
        for (int pl = 0; pl < planes; ++pl)
          idx |= ((line[std::size_t(pl) * bpl + std::size_t(x / 8)] >> (7 - int(x % 8))) & 1) << pl;
      }
      const PaletteEntry& e = pal[std::size_t(idx)];
      *d++ = e.r, *d++ = e.g, *d++ = e.b;
    }
  }
  DecodedImage out;
  out.palette = std::move(pal);
  // Only the horizontal DPI from bytes 12..13 is used, and zero leaves the resolution unset.
  const int dpi = le16(&b[12]);
  if (dpi > 0) out.resolutionDpi = double(dpi);
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail
