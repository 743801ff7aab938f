// DDS: the top level of uncompressed and BC1-BC3 (DXT1/3/5) 2D textures, read and written.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// caps2 and header-flag bits that the decoder uses only to reject cubemaps and volume textures.
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2Volume = 0x200000;
constexpr std::uint32_t kFlagDepth = 0x800000;
// Pixel-format flag bits, shared by the decoder and the writer.
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCc = 0x4, kPfRgb = 0x40,
                        kPfLuminance = 0x20000;

// Four characters as the little-endian value the file stores, so they compare directly with the
// pixel-format field.
std::uint32_t fourcc(const char* s) { return le32(reinterpret_cast<const std::uint8_t*>(s)); }

// Expands 5-6-5 to 8 bits per channel with rounding: 31 and 63 both reach 255, and 0 stays 0.
void rgb565(std::uint16_t v, std::uint8_t* o) {
  const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  o[0] = std::uint8_t((r * 527 + 23) >> 6);
  o[1] = std::uint8_t((g * 259 + 33) >> 6);
  o[2] = std::uint8_t((b * 527 + 23) >> 6);
}

// Colour block of BC1-BC3: four RGBA entries; BC1 with c0 <= c1 has a transparent black.
void colourBlock(const std::uint8_t* p, bool bc1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = le16(p), c1 = le16(p + 2);
  std::uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  for (int c = 0; c < 3; ++c) {
    // c0 and c1 compare as raw 16-bit values, and that order alone picks the mode for BC1.
    // Four-colour mode interpolates at thirds; three-colour mode puts the midpoint at index 2 and
    // black at 3. With bc1 false (BC2/BC3) four colours are always used.
    if (!bc1 || c0 > c1) {
      pal[2][c] = std::uint8_t((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = std::uint8_t((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    } else {
      pal[2][c] = std::uint8_t((pal[0][c] + pal[1][c]) / 2);
      pal[3][c] = 0;
    }
  }
  if (bc1 && c0 <= c1) pal[3][3] = 0;
  // Two bits per pixel with pixel 0 in the lowest bits; pixel i sits at column i%4, row i/4 of the
  // block.
  const std::uint32_t bits = le32(p + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(bits >> (2 * i)) & 3], 4);
}

// Counts the trailing zero bits of the mask; an empty mask gives 0.
int shiftOf(std::uint32_t m) {
  int s = 0;
  while (m && !(m & 1)) m >>= 1, ++s;
  return s;
}
// Length of the run of ones at the low end of the shifted mask, so 0xF800 gives a shift of 11 and
// 5 bits.
int bitsOf(std::uint32_t m) {
  int n = 0;
  for (m >>= shiftOf(m); m & 1; m >>= 1) ++n;
  return n;
}
// Scales the masked field to 0..255 with rounding: a 5-bit field holding 31 gives 255, and one
// holding 16 gives 132.
std::uint8_t channel(std::uint32_t px, std::uint32_t mask) {
  if (!mask) return 0;
  const int n = bitsOf(mask);
  const std::uint32_t v = (px & mask) >> shiftOf(mask);
  const std::uint32_t mx = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  return std::uint8_t((std::uint64_t(v) * 255 + mx / 2) / mx);
}

}  // namespace

// Reads only the first surface; any data after it is ignored. Compressed data is decoded block by
// block into RGBA8, and uncompressed data is unpacked through its channel masks.
Expected<DecodedImage> decodeDds(Bytes b, const DecodeLimits& lim) {
  if (b.size() < 4 || std::memcmp(b.data(), "DDS ", 4) != 0)
    return unexpected(std::string("missing the `DDS ` signature"));
  // A 124-byte header follows the 4-byte signature, so pixel data starts at 128 and the
  // subtractions from b.size() below cannot wrap.
  if (b.size() < 128) return unexpected(std::string(kErrTruncated));
  const std::uint8_t* hd = b.data() + 4;
  if (le32(hd) != 124) return unexpected(std::string("header size is not 124"));
  const std::uint32_t flags = le32(hd + 4), h = le32(hd + 8), w = le32(hd + 12), depth = le32(hd + 20);
  // Pixel-format block: flags at +4, FourCC at +8, bit count at +12, then the R, G, B and A masks.
  const std::uint8_t* pf = hd + 72;
  const std::uint32_t pfFlags = le32(pf + 4), cc = le32(pf + 8), bitCount = le32(pf + 12);
  const std::uint32_t mask[4] = {le32(pf + 16), le32(pf + 20), le32(pf + 24), le32(pf + 28)};
  const std::uint32_t caps2 = le32(hd + 108);
  if (caps2 & kCaps2Cubemap) return unexpected(std::string("cubemaps are not supported"));
  if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depth > 1))
    return unexpected(std::string("volume textures are not supported"));
  const std::size_t data = 128;
  DecodedImage out;
  RawImage img;
  if (pfFlags & kPfFourCc) {
    int bc = 0;
    if (cc == fourcc("DXT1")) bc = 1;
    else if (cc == fourcc("DXT3")) bc = 2;
    else if (cc == fourcc("DXT5")) bc = 3;
    else if (cc == fourcc("DXT2") || cc == fourcc("DXT4"))
      return unexpected(std::string("premultiplied-alpha DXT2/DXT4 textures are not supported"));
    else
      return unexpected(std::string("unsupported DDS pixel format"));
    // Block formats always decode to RGBA8, even BC1 textures without transparent pixels.
    if (auto s = allocate(img, w, h, {raster::ColorMode::Rgb, raster::SampleType::U8, true}, lim); !s)
      return unexpected(s.error());
    // Blocks cover the image rounded up to multiples of 4: a 5×3 BC1 image needs 2×1 blocks, which
    // is 16 bytes.
    const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
    const std::uint64_t blockBytes = bc == 1 ? 8 : 16;
    if (b.size() - data < bw * bh * blockBytes) return unexpected(std::string(kErrTruncated));
    std::uint8_t px[16][4];
    for (std::uint64_t by = 0; by < bh; ++by)
      for (std::uint64_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* blk = &b[data + std::size_t((by * bw + bx) * blockBytes)];
        // BC2 and BC3 store 8 alpha bytes before the colour block; BC1 holds colour only.
        colourBlock(bc == 1 ? blk : blk + 8, bc == 1, px);
        if (bc == 2) {
          // Explicit 4-bit alpha with the low nibble first; multiplying by 17 maps 15 to 255.
          for (int i = 0; i < 16; ++i) px[i][3] = std::uint8_t(((blk[i / 2] >> (4 * (i & 1))) & 15) * 17);
        } else if (bc == 3) {
          const int a0 = blk[0], a1 = blk[1];
          int a[8] = {a0, a1};
          for (int i = 2; i < 8; ++i)
            a[i] = a0 > a1 ? ((8 - i) * a0 + (i - 1) * a1 + 3) / 7
                           : (i < 6 ? ((6 - i) * a0 + (i - 1) * a1 + 2) / 5 : (i == 6 ? 0 : 255));
          std::uint64_t bits = 0;
          // 48 bits of 3-bit indices from bytes 2 to 7, read little-endian.
          for (int i = 0; i < 6; ++i) bits |= std::uint64_t(blk[2 + i]) << (8 * i);
          for (int i = 0; i < 16; ++i) px[i][3] = std::uint8_t(a[(bits >> (3 * i)) & 7]);
        }
        for (int i = 0; i < 16; ++i) {
          const std::uint64_t x = bx * 4 + std::uint64_t(i % 4), y = by * 4 + std::uint64_t(i / 4);
          // Pixels of a partial block that fall past the right or bottom edge are dropped.
          if (x < w && y < h) std::memcpy(img.row(std::int32_t(y)) + x * 4, px[i], 4);
        }
      }
  } else {
    // Uncompressed data needs a whole-byte pixel size and at least one of the RGB, luminance or
    // alpha flags.
    if (!(bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32) ||
        !(pfFlags & (kPfRgb | kPfLuminance | kPfAlpha)))
      return unexpected(std::string("unsupported DDS pixel format"));
    const bool grey = (pfFlags & kPfLuminance) && !(pfFlags & kPfRgb);
    const bool alphaOnly = (pfFlags & kPfAlpha) && !(pfFlags & (kPfRgb | kPfLuminance));
    // Alpha counts only when the alpha-pixels flag comes with a non-zero alpha mask; an alpha-only
    // file decodes as white with the stored alpha.
    const bool alpha = alphaOnly || ((pfFlags & kPfAlphaPixels) && mask[3]);
    raster::PixelFormat fmt{grey ? raster::ColorMode::Grayscale : raster::ColorMode::Rgb, raster::SampleType::U8,
                            alpha};
    if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
    const std::uint64_t bpp = bitCount / 8, row = std::uint64_t(w) * bpp;
    // Rows are read tightly packed at w × bpp bytes; the header's pitch field is not consulted.
    if (b.size() - data < row * h) return unexpected(std::string(kErrTruncated));
    const int ch = fmt.channels();
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* s = &b[data + std::size_t(row * y)];
      std::uint8_t* d = img.row(std::int32_t(y));
      for (std::uint32_t x = 0; x < w; ++x, s += bpp, d += ch) {
        std::uint32_t v = 0;
        // Pixels are little-endian, so the masks apply to the value assembled here.
        for (std::uint64_t k = 0; k < bpp; ++k) v |= std::uint32_t(s[k]) << (8 * k);
        if (alphaOnly) {
          d[0] = d[1] = d[2] = 255;
          // Without an alpha mask the low byte is taken as the alpha.
          d[3] = channel(v, mask[3] ? mask[3] : 0xFFu);
          continue;
        }
        d[0] = channel(v, mask[0]);
        if (!grey) d[1] = channel(v, mask[1]), d[2] = channel(v, mask[2]);
        // Alpha is the last channel: index 1 for grey, 3 for RGB.
        if (alpha) d[ch - 1] = channel(v, mask[3]);
      }
    }
  }
  finish(out, std::move(img));
  return out;
}

namespace {

// --- Writing ---------------------------------------------------------------------------------

constexpr std::uint32_t kDdsCaps = 0x1, kDdsHeight = 0x2, kDdsWidth = 0x4, kDdsPitch = 0x8,
                        kDdsPixelFormat = 0x1000, kDdsLinearSize = 0x80000, kCapsTexture = 0x1000;

// Rounded quantisation of 8-bit channels to 5-6-5: 255 packs to 31 and 63, and 128 to 16 and 32.
std::uint16_t pack565(const int c[3]) {
  const int r = std::clamp((c[0] * 31 + 127) / 255, 0, 31), g = std::clamp((c[1] * 63 + 127) / 255, 0, 63),
            b = std::clamp((c[2] * 31 + 127) / 255, 0, 31);
  return std::uint16_t((r << 11) | (g << 5) | b);
}

int colourDistance(const std::uint8_t* a, const std::uint8_t* b) {
  const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return dr * dr * 2 + dg * dg * 4 + db * db;  // green weighs most, as the eye sees it
}

// One candidate encoding: the endpoints, sixteen 2-bit indices packed as in the file, and the
// weighted squared error summed over the used pixels.
struct ColourFit {
  std::uint16_t c0 = 0, c1 = 0;
  std::uint32_t bits = 0;
  long error = 0;
};

// The four entries a decoder derives from the endpoints (see colourBlock).
void paletteOf(std::uint16_t c0, std::uint16_t c1, bool threeColour, std::uint8_t pal[4][4]) {
  const std::uint8_t blk[8] = {std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8),
                               0xE4, 0, 0, 0};  // indices 0, 1, 2, 3 in the first four pixels
  std::uint8_t px[16][4];
  // Decoding through colourBlock keeps the encoder's palette identical to the decoder's, rounding
  // included; the mode still follows from c0 and c1, not from the flag passed in.
  colourBlock(blk, threeColour, px);
  for (int k = 0; k < 4; ++k) std::memcpy(pal[k], px[k], 4);
}

// Indices for the given endpoints; in three-colour mode index 3 marks the transparent pixels.
ColourFit assign(std::uint16_t c0, std::uint16_t c1, const std::uint8_t px[16][4], const bool use[16],
                 bool bc1) {
  std::uint8_t pal[4][4];
  const bool three = bc1 && c0 <= c1;
  paletteOf(c0, c1, bc1, pal);
  ColourFit f{c0, c1, 0, 0};
  for (int i = 0; i < 16; ++i) {
    // Unused (transparent) pixels keep index 3 and add no error; in three-colour mode index 3 is
    // never chosen for a used pixel.
    int best = 3;
    if (use[i]) {
      int bestD = 1 << 30;
      for (int k = 0; k < (three ? 3 : 4); ++k) {
        const int d = colourDistance(px[i], pal[k]);
        if (d < bestD) bestD = d, best = k;
      }
      f.error += bestD;
    }
    f.bits |= std::uint32_t(best) << (2 * i);
  }
  return f;
}

// The better of the endpoint orders a block may use. BC1 blocks with transparent pixels need
// three-colour mode (c0 <= c1); BC2/BC3 colour blocks are always four-colour.
ColourFit fitEndpoints(std::uint16_t a, std::uint16_t b, const std::uint8_t px[16][4], const bool use[16],
                       bool bc1, bool transparent) {
  const std::uint16_t hi = std::max(a, b), lo = std::min(a, b);
  // lo then hi gives c0 <= c1, the only order that offers the transparent index 3.
  if (transparent) return assign(lo, hi, px, use, true);
  if (!bc1) return assign(hi, lo, px, use, false);
  // Equal endpoints have a single order, which BC1 decodes as three-colour; index 3 then goes
  // unused, so nothing turns transparent. Otherwise both orders are tried, and three-colour wins
  // only with strictly lower error.
  ColourFit f = hi == lo ? assign(lo, hi, px, use, true) : assign(hi, lo, px, use, true);
  if (hi != lo) {
    const ColourFit t = assign(lo, hi, px, use, true);
    if (t.error < f.error) f = t;
  }
  return f;
}

// Endpoints along the block's principal axis, then one least-squares refit of the two ends.
void encodeColourBlock(const std::uint8_t px[16][4], bool bc1, std::uint8_t* out) {
  bool use[16];
  int n = 0;
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    // BC1 treats alpha below 128 as transparent; BC2 and BC3 carry alpha separately, so every
    // pixel counts for colour there.
    use[i] = !bc1 || px[i][3] >= 128;
    if (!use[i]) continue;
    ++n;
    for (int c = 0; c < 3; ++c) mean[c] += px[i][c];
  }
  const bool transparent = n < 16;
  if (n == 0) {  // fully transparent: three-colour mode, every index 3
    const std::uint8_t blk[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(out, blk, 8);
    return;
  }
  for (double& m : mean) m /= n;
  // Upper triangle of the symmetric 3×3 covariance: rr, rg, rb, gg, gb, bb.
  double cov[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    if (!use[i]) continue;
    const double r = px[i][0] - mean[0], g = px[i][1] - mean[1], b = px[i][2] - mean[2];
    cov[0] += r * r, cov[1] += r * g, cov[2] += r * b, cov[3] += g * g, cov[4] += g * b, cov[5] += b * b;
  }
  double axis[3] = {1, 1, 1};
  // Power iteration from (1,1,1), rescaled each round so the largest component is 1; eight rounds
  // approach the dominant eigenvector. A flat block has zero covariance and keeps (1,1,1).
  for (int it = 0; it < 8; ++it) {
    const double x = cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2];
    const double y = cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2];
    const double z = cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2];
    const double len = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (len < 1e-9) break;
    axis[0] = x / len, axis[1] = y / len, axis[2] = z / len;
  }
  // Squared length of the axis, used to turn projections back into colour offsets.
  const double norm = std::max(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2], 1e-12);
  double lo = 1e30, hi = -1e30;
  for (int i = 0; i < 16; ++i) {
    if (!use[i]) continue;
    // Projection onto the axis; lo and hi bound how far the used pixels spread along it.
    const double t = (px[i][0] - mean[0]) * axis[0] + (px[i][1] - mean[1]) * axis[1] + (px[i][2] - mean[2]) * axis[2];
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  int e0[3], e1[3];
  for (int c = 0; c < 3; ++c) {
    // Turns the ends of that spread into colours as mean + axis · t / |axis|²; for a flat block lo
    // = hi = 0 and both endpoints equal the mean.
    e0[c] = std::clamp(int(std::lround(mean[c] + axis[c] * hi / norm)), 0, 255);
    e1[c] = std::clamp(int(std::lround(mean[c] + axis[c] * lo / norm)), 0, 255);
  }
  ColourFit fit = fitEndpoints(pack565(e0), pack565(e1), px, use, bc1, transparent);
  // Least-squares refit of the endpoints for the chosen indices (four-colour blocks).
  if (!(bc1 && fit.c0 <= fit.c1)) {
    // Share of c0 for indices 0 to 3 in four-colour mode: 0 is c0, 1 is c1, and 2 and 3 lie at
    // thirds between them.
    static const double kW[4] = {1.0, 0.0, 2.0 / 3.0, 1.0 / 3.0};
    double aa = 0, bb = 0, ab = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      const double w = kW[(fit.bits >> (2 * i)) & 3], v = 1.0 - w;
      aa += w * w, bb += v * v, ab += w * v;
      for (int c = 0; c < 3; ++c) ax[c] += w * px[i][c], bx[c] += v * px[i][c];
    }
    // Solves the 2×2 normal equations for pixel ≈ w·c0 + (1−w)·c1 by Cramer's rule. det is 0 when
    // every pixel has the same index (all 0 gives bb = ab = 0), and then the first fit stays.
    const double det = aa * bb - ab * ab;
    if (std::fabs(det) > 1e-9) {
      int r0[3], r1[3];
      for (int c = 0; c < 3; ++c) {
        r0[c] = std::clamp(int(std::lround((ax[c] * bb - bx[c] * ab) / det)), 0, 255);
        r1[c] = std::clamp(int(std::lround((bx[c] * aa - ax[c] * ab) / det)), 0, 255);
      }
      // The refit is indexed again and kept only if its error is strictly lower.
      const ColourFit refit = fitEndpoints(pack565(r0), pack565(r1), px, use, bc1, transparent);
      if (refit.error < fit.error) fit = refit;
    }
  }
  // Endpoints and indices are written little-endian, the order colourBlock reads them in.
  out[0] = std::uint8_t(fit.c0), out[1] = std::uint8_t(fit.c0 >> 8);
  out[2] = std::uint8_t(fit.c1), out[3] = std::uint8_t(fit.c1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(fit.bits >> (8 * i));
}

// BC3 alpha: the block's extremes as endpoints in eight-value mode.
void encodeAlphaBlock(const std::uint8_t px[16][4], std::uint8_t* out) {
  int lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) lo = std::min<int>(lo, px[i][3]), hi = std::max<int>(hi, px[i][3]);
  out[0] = std::uint8_t(hi), out[1] = std::uint8_t(lo);
  std::uint64_t bits = 0;
  // Equal extremes leave every index at 0, which decodes to hi for every pixel. With hi > lo, a0 >
  // a1 selects the eight-value mode, so 255 and 0 give steps 219, 182, ...
  if (hi > lo) {
    int a[8] = {hi, lo};
    for (int i = 2; i < 8; ++i) a[i] = ((8 - i) * hi + (i - 1) * lo + 3) / 7;
    for (int i = 0; i < 16; ++i) {
      int best = 0, bestD = 1 << 30;
      for (int k = 0; k < 8; ++k) {
        const int d = std::abs(a[k] - px[i][3]);
        if (d < bestD) bestD = d, best = k;
      }
      bits |= std::uint64_t(best) << (3 * i);
    }
  }
  // 48 bits of 3-bit indices go into bytes 2 to 7, little-endian.
  for (int i = 0; i < 6; ++i) out[2 + i] = std::uint8_t(bits >> (8 * i));
}

// Writes the 128-byte prefix the decoder expects: the signature, then a 124-byte header with the
// pixel-format block at header offset 72, caps at 104 and caps2 at 108. The flags always include
// caps, height, width and pixel format; the flags argument adds pitch or linear size.
void putHeader(std::vector<std::uint8_t>& o, std::uint32_t w, std::uint32_t h, std::uint32_t flags,
               std::uint32_t pitch, std::uint32_t pfFlags, std::uint32_t cc, std::uint32_t bitCount,
               const std::uint32_t mask[4]) {
  o.insert(o.end(), {'D', 'D', 'S', ' '});
  putLe32(o, 124);
  putLe32(o, kDdsCaps | kDdsHeight | kDdsWidth | kDdsPixelFormat | flags);
  putLe32(o, h);
  putLe32(o, w);
  putLe32(o, pitch);
  putLe32(o, 0);  // depth
  putLe32(o, 0);  // mip-map count
  for (int i = 0; i < 11; ++i) putLe32(o, 0);
  // Size of the pixel-format block.
  putLe32(o, 32);
  putLe32(o, pfFlags);
  putLe32(o, cc);
  putLe32(o, bitCount);
  for (int i = 0; i < 4; ++i) putLe32(o, mask[i]);
  putLe32(o, kCapsTexture);
  for (int i = 0; i < 4; ++i) putLe32(o, 0);  // caps2..4, reserved
}

}  // namespace

// Uncompressed output keeps 1 to 4 channels as chosen by channelsFor; block output always encodes
// from RGBA8. Any mode other than None, Bc1 or Bc2 gives BC3.
Expected<EncodedImage> encodeDds(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  if (img.depth != raster::SampleType::U8) res.warnings.push_back("DDS holds 8 bits per channel; the image was reduced to 8 bits");
  const std::uint32_t w = std::uint32_t(img.width), h = std::uint32_t(img.height);
  std::vector<std::uint8_t>& out = res.bytes;
  if (o.dds == DdsCompression::None) {
    const int ch = channelsFor(img, true, true);
    const std::vector<std::uint8_t> px = toBytes8(img, ch);
    // Indexed by channel count, with row 0 unused; 2-channel grey keeps luminance in the low byte
    // and alpha in the next, and 4-channel keeps alpha in the top byte.
    static const std::uint32_t kMasks[5][4] = {{0, 0, 0, 0},
                                               {0xFF, 0, 0, 0},
                                               {0xFF, 0, 0, 0xFF00},
                                               {0xFF0000, 0xFF00, 0xFF, 0},
                                               {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}};
    // With ch from channelsFor, 2 means grey with alpha and 4 means RGBA.
    const bool grey = ch <= 2, alpha = ch == 2 || ch == 4;
    const std::uint32_t pf = (grey ? kPfLuminance : kPfRgb) | (alpha ? kPfAlphaPixels : 0);
    // The pitch has no padding, matching the packed rows the decoder reads.
    const std::uint64_t pitch = std::uint64_t(w) * std::uint64_t(ch);
    if (pitch > 0xFFFFFFFFu) return unexpected(std::string("image too large for a DDS file"));
    out.reserve(128 + px.size());
    putHeader(out, w, h, kDdsPitch, std::uint32_t(pitch), pf, 0, std::uint32_t(ch * 8), kMasks[ch]);
    // Stored little-endian by mask: B, G, R, A for colour; L, A for grey.
    if (grey) {
      out.insert(out.end(), px.begin(), px.end());
    } else {
      for (std::size_t i = 0; i < px.size(); i += std::size_t(ch)) {
        out.push_back(px[i + 2]);
        out.push_back(px[i + 1]);
        out.push_back(px[i]);
        if (alpha) out.push_back(px[i + 3]);
      }
    }
    return res;
  }
  const int bc = o.dds == DdsCompression::Bc1 ? 1 : o.dds == DdsCompression::Bc2 ? 2 : 3;
  const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
  // BC1 takes 8 bytes per 4×4 block; BC2 and BC3 take 16.
  const std::uint64_t blockBytes = bc == 1 ? 8 : 16, size = bw * bh * blockBytes;
  if (size > 0xFFFFFFFFu) return unexpected(std::string("image too large for a DDS file"));
  const std::vector<std::uint8_t> px = toBytes8(img, 4);
  static const std::uint32_t kNoMasks[4] = {0, 0, 0, 0};
  out.reserve(128 + std::size_t(size));
  putHeader(out, w, h, kDdsLinearSize, std::uint32_t(size), kPfFourCc,
            fourcc(bc == 1 ? "DXT1" : bc == 2 ? "DXT3" : "DXT5"), 0, kNoMasks);
  if (bc == 1 && !isOpaque(img)) res.warnings.push_back("BC1 keeps one bit of alpha; pixels under half opacity became transparent");
  std::uint8_t blockPx[16][4];
  for (std::uint64_t by = 0; by < bh; ++by)
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      // Edge blocks repeat the last row and column, which keeps the fit on real pixels.
      for (int i = 0; i < 16; ++i) {
        // w - 1 and h - 1 cannot wrap on the encodeImage path, because checkEncodable rejects
        // empty images before dispatching here.
        const std::uint64_t x = std::min<std::uint64_t>(bx * 4 + std::uint64_t(i % 4), w - 1);
        const std::uint64_t y = std::min<std::uint64_t>(by * 4 + std::uint64_t(i / 4), h - 1);
        std::memcpy(blockPx[i], &px[std::size_t((y * w + x) * 4)], 4);
      }
      // Zeroed so that BC2's nibbles can be OR-ed in.
      std::uint8_t blk[16] = {};
      if (bc == 1) {
        encodeColourBlock(blockPx, true, blk);
        out.insert(out.end(), blk, blk + 8);
        continue;
      }
      if (bc == 2)
        for (int i = 0; i < 16; ++i)
          blk[i / 2] |= std::uint8_t(((blockPx[i][3] * 15 + 127) / 255) << (4 * (i & 1)));
      else
        encodeAlphaBlock(blockPx, blk);
      // Colour goes after the 8 alpha bytes and is always four-colour, whatever the alpha.
      encodeColourBlock(blockPx, false, blk + 8);
      out.insert(out.end(), blk, blk + 16);
    }
  return res;
}

}  // namespace tintwerk::codecs::detail
