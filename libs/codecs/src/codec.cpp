/*
 * Shared decode and encode plumbing: the public entry points look up a format's capabilities,
 * dispatch to the per-format codec and post-process its result. Decoders size their buffer through
 * allocate, which enforces the caller's DecodeLimits, then hand it to finish, which moves the
 * pixels into a tiled Surface. decodeImageAs then attaches a profile derived from CICP code points
 * when the file had none. Encoders first pass checkEncodable with a per-format side limit, then
 * turn the float RGBA FlatImage into packed samples with toBytes8 or toWords16, using channelsFor
 * to choose how many channels to keep.
 */
#include "tintwerk/codecs/codec.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "internal.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::codecs {

namespace detail {

// Checks one planned allocation against both limits; it does not add up what has already been
// allocated.
Status checkAlloc(std::uint64_t n, const DecodeLimits& lim) {
  if (n > lim.maxSingleAllocation || n > lim.maxTotalAllocation)
    return unexpected(std::string(kErrNoMemory));
  return {};
}

// Zero-filled buffer of width × height × bytes per pixel; extra counts toward the total limit
// only, for memory the caller needs beside the image. Sides must also fit in int32 because
// RawImage stores them that way.
Status allocate(RawImage& img, std::uint64_t width, std::uint64_t height, raster::PixelFormat fmt,
                const DecodeLimits& lim, std::uint64_t extra) {
  if (width == 0 || height == 0 || width > lim.maxWidth || height > lim.maxHeight ||
      width > 0x7fffffffu || height > 0x7fffffffu)
    return unexpected(std::string(kErrTooLarge));
  const std::uint64_t bytes = width * height * std::uint64_t(fmt.bytesPerPixel());
  // The size_t test matters on 32-bit targets, where the limits may exceed what a buffer can
  // address.
  if (bytes > lim.maxSingleAllocation || bytes + extra > lim.maxTotalAllocation ||
      bytes > std::numeric_limits<std::size_t>::max())
    return unexpected(std::string(kErrNoMemory));
  img.width = std::int32_t(width);
  img.height = std::int32_t(height);
  img.fmt = fmt;
  img.data.assign(std::size_t(bytes), 0);
  return {};
}

// Consumes img: its buffer is released at the end, so callers must not use img afterwards.
void finish(DecodedImage& out, RawImage&& img) {
  out.width = img.width;
  out.height = img.height;
  out.pixelFormat = img.fmt;
  out.pixels = raster::Surface(img.fmt);
  // Bands of one tile row keep the peak of both copies near one buffer.
  const std::size_t rb = img.rowBytes();
  for (std::int32_t y = 0; y < img.height; y += raster::kTileSize) {
    // The last band is shorter when the height is not a multiple of the tile size.
    std::int32_t h = std::min<std::int32_t>(raster::kTileSize, img.height - y);
    (void)out.pixels.writeRegionRaw(raster::Rect::xywh(0, y, img.width, h),
                                    {img.data.data() + std::size_t(y) * rb, std::size_t(h) * rb});
  }
  img.data.clear();
  img.data.shrink_to_fit();
}

// A sideLimit of 0 leaves the sides unchecked.
Status checkEncodable(const FlatImage& img, std::uint32_t sideLimit) {
  if (img.width <= 0 || img.height <= 0) return unexpected(std::string(kErrEmptyImage));
  // The buffer must hold exactly four floats per pixel.
  if (img.rgba.size() != std::size_t(img.width) * std::size_t(img.height) * 4)
    return unexpected(std::string("pixel buffer does not match the image size"));
  if (sideLimit && (std::uint32_t(img.width) > sideLimit || std::uint32_t(img.height) > sideLimit))
    return unexpected(strprintf("dimensions exceed %ux%u", sideLimit, sideLimit));
  return {};
}

// Without the alpha flag the image is opaque regardless of its fourth floats; otherwise any alpha
// below 1.0 counts as transparency.
bool isOpaque(const FlatImage& img) {
  if (!img.hasAlpha) return true;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4)
    if (img.rgba[i] < 1.f) return false;
  return true;
}

// Returns 1 for grey, 2 for grey with alpha, 3 for RGB, 4 for RGBA; alpha is kept only when some
// pixel is translucent, so an RGBA image whose alpha is 1.0 everywhere gets 3.
int channelsFor(const FlatImage& img, bool allowGray, bool allowAlpha) {
  const bool gray = allowGray && img.mode == raster::ColorMode::Grayscale;
  const bool alpha = allowAlpha && !isOpaque(img);
  return (gray ? 1 : 3) + (alpha ? 1 : 0);
}

template <class T, class Q>
static std::vector<T> toSamples(const FlatImage& img, int channels, Q q) {
  const std::size_t n = std::size_t(img.width) * std::size_t(img.height);
  std::vector<T> out(n * std::size_t(channels));
  const float* s = img.rgba.data();
  T* d = out.data();
  for (std::size_t i = 0; i < n; ++i, s += 4) {
    const float a = img.hasAlpha ? s[3] : 1.f;
    switch (channels) {
      case 1: *d++ = q(lumaOf(s)); break;
      case 2: *d++ = q(lumaOf(s)); *d++ = q(a); break;
      case 3: *d++ = q(s[0]); *d++ = q(s[1]); *d++ = q(s[2]); break;
      default: *d++ = q(s[0]); *d++ = q(s[1]); *d++ = q(s[2]); *d++ = q(a); break;
    }
  }
  return out;
}

std::vector<std::uint8_t> toBytes8(const FlatImage& img, int channels) {
  return toSamples<std::uint8_t>(img, channels, [](float v) { return to8(v); });
}
std::vector<std::uint16_t> toWords16(const FlatImage& img, int channels) {
  return toSamples<std::uint16_t>(img, channels, [](float v) { return to16(v); });
}

void warnDroppedMetadata(const FlatImage& i, const EncodeOptions& o, bool keepsExif, bool keepsIcc,
                         std::vector<std::string>& warnings) {
  if (!keepsExif && !i.exif.empty() && o.metadata != MetadataChoice::None)
    warnings.push_back("EXIF not supported; it will be dropped");
  if (!keepsIcc && !i.icc.empty() && o.embedProfile)
    warnings.push_back("ICC profile not supported; it will be dropped");
}

}  // namespace detail

using namespace detail;

bool canDecode(ImageFormat f) { return formatInfo(f).canRead; }

bool canEncode(ImageFormat f) { return formatInfo(f).canWrite; }

// A codec error is returned unchanged, and a format marked readable but absent from the switch
// yields kErrNoDecoder.
Expected<DecodedImage> decodeImageAs(ImageFormat f, std::span<const std::uint8_t> b,
                                     const DecodeLimits& l) {
  const FormatInfo& fi = formatInfo(f);
  if (!fi.canRead) return unexpected(std::string(fi.readRefusal));
  Expected<DecodedImage> r = unexpected(std::string(kErrNoDecoder));
  switch (f) {
    case ImageFormat::Png: r = decodePng(b, l); break;
    case ImageFormat::Jpeg: r = decodeJpeg(b, l); break;
    case ImageFormat::Bmp: r = decodeBmp(b, l); break;
    case ImageFormat::Tga: r = decodeTga(b, l); break;
    case ImageFormat::Pnm: r = decodePnm(b, l); break;
    case ImageFormat::Qoi: r = decodeQoi(b, l); break;
    case ImageFormat::Gif: r = decodeGif(b, l); break;
    case ImageFormat::WebP: r = decodeWebp(b, l); break;
    case ImageFormat::Tiff: r = decodeTiff(b, l); break;
    case ImageFormat::Ico: r = decodeIco(b, l); break;
    case ImageFormat::Hdr: r = decodeHdr(b, l); break;
    case ImageFormat::Fits: r = decodeFits(b, l); break;
    case ImageFormat::OpenExr: r = decodeExr(b, l); break;
    case ImageFormat::Heif: r = decodeHeif(b, l); break;
    case ImageFormat::Pcx: r = decodePcx(b, l); break;
    case ImageFormat::Xpm: r = decodeXpm(b, l); break;
    case ImageFormat::Dds: r = decodeDds(b, l); break;
    case ImageFormat::Dpx: r = decodeDpx(b, l); break;
    case ImageFormat::Cineon: r = decodeCineon(b, l); break;
    case ImageFormat::Dicom: r = decodeDicom(b, l); break;
    case ImageFormat::Iff: r = decodeIff(b, l); break;
    default: break;
  }
  if (!r.ok()) return r;
  r->format = f;
  // Without an embedded profile, code points name a built-in one.
  if (r->icc.empty() && r->cicp) {
    auto p = profileFromCicp(*r->cicp);
    if (!p.ok()) r->warnings.push_back(p.error());
    else if (!p->isSrgb) r->icc = std::move(p->icc);
  }
  return r;
}

Expected<DecodedImage> decodeImage(std::span<const std::uint8_t> b, const DecodeLimits& l) {
  auto f = sniffImageFormat(b);
  if (!f) return unexpected(std::string(kErrUnrecognized));
  return decodeImageAs(*f, b, l);
}

Expected<EncodedImage> encodeImage(ImageFormat f, const FlatImage& img, const EncodeOptions& o) {
  const FormatInfo& fi = formatInfo(f);
  if (!fi.canWrite) return unexpected(std::string(fi.writeRefusal));
  // Largest side each format accepts; 0 leaves the size unchecked.
  std::uint32_t limit = 0;
  if (f == ImageFormat::Jpeg || f == ImageFormat::Gif || f == ImageFormat::Iff) limit = 65535;
  if (f == ImageFormat::WebP) limit = 16384;
  if (f == ImageFormat::Ico) limit = 256;
  if (auto s = checkEncodable(img, limit); !s) return unexpected(s.error());
  switch (f) {
    case ImageFormat::Png: return encodePng(img, o);
    case ImageFormat::Jpeg: return encodeJpeg(img, o);
    case ImageFormat::Bmp: return encodeBmp(img, o);
    case ImageFormat::Tga: return encodeTga(img, o);
    case ImageFormat::Pnm: return encodePnm(img, o);
    case ImageFormat::Qoi: return encodeQoi(img, o);
    case ImageFormat::Gif: return encodeGif(img, o);
    case ImageFormat::WebP: return encodeWebp(img, o);
    case ImageFormat::Tiff: return encodeTiff(img, o);
    case ImageFormat::Ico: return encodeIco(img, o);
    case ImageFormat::Hdr: return encodeHdr(img, o);
    case ImageFormat::Fits: return encodeFits(img, o);
    case ImageFormat::OpenExr: return encodeExr(img, o);
    case ImageFormat::Jxl: return encodeJxl(img, o);
    case ImageFormat::Cineon: return encodeCineon(img, o);
    case ImageFormat::Dpx: return encodeDpx(img, o);
    case ImageFormat::Iff: return encodeIff(img, o);
    case ImageFormat::Dds: return encodeDds(img, o);
    default: return unexpected(std::string(kErrNoEncoder));
  }
}

// Reads the surface's top-left width × height region as RGBA, leaving rgba empty for non-positive
// sizes. Any non-grey mode is reported as RGB, while depth and the alpha flag come from the
// surface format.
SurfaceImage flatImageFromSurface(const raster::Surface& s, std::int32_t width,
                                  std::int32_t height) {
  SurfaceImage out;
  if (width > 0 && height > 0) out.rgba = s.readRegionRgba(raster::Rect::xywh(0, 0, width, height));
  out.image.width = width;
  out.image.height = height;
  out.image.rgba = out.rgba;
  const auto& f = s.format();
  out.image.mode = f.mode == raster::ColorMode::Grayscale ? raster::ColorMode::Grayscale
                                                         : raster::ColorMode::Rgb;
  out.image.depth = f.sample;
  out.image.hasAlpha = f.alpha;
  return out;
}

// Estimates the quality behind the given quantisation tables by scaling the reference tables for
// every q from 1 to 100 and keeping the q with the smallest sum of absolute differences; ties go
// to the lower q. Fewer than 64 luma entries gives 75, and chroma counts only when it has 64
// entries.
int estimateJpegQuality(std::span<const std::uint16_t> luma, std::span<const std::uint16_t> chroma) {
  static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,
                                58, 60, 55, 14, 13,  16,  24,  40,  57, 69, 56, 14, 17,
                                22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103,
                                77, 24, 35, 55, 64,  81,  104, 113, 92, 49, 64, 78, 87,
                                103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  if (luma.size() < 64) return 75;
  bool wide = false;
  for (auto v : luma) wide |= v > 255;
  for (auto v : chroma) wide |= v > 255;
  // Any entry above 255 marks 16-bit tables, so scaled values are capped at 32767 instead of 255.
  const long cap = wide ? 32767 : 255;
  auto scaled = [&](int std, int q) {
    // Scale factor in percent: q=25 gives 200, q=50 gives 100 and q=75 gives 50, so a reference
    // entry of 16 becomes (16*50+50)/100 = 8; q=100 gives 0 and every entry clamps to 1.
    const long f = q < 50 ? 5000 / q : 200 - 2 * q;
    long v = (std * f + 50) / 100;
    return v < 1 ? 1 : v > cap ? cap : v;
  };
  int best = 1;
  long bestScore = std::numeric_limits<long>::max();
  for (int q = 1; q <= 100; ++q) {
    long score = 0;
    for (int i = 0; i < 64; ++i) score += std::labs(scaled(kLuma[i], q) - long(luma[i]));
    if (chroma.size() >= 64)
      for (int i = 0; i < 64; ++i) score += std::labs(scaled(kChroma[i], q) - long(chroma[i]));
    if (score < bestScore) {
      bestScore = score;
      best = q;
    }
  }
  return best;
}

}  // namespace tintwerk::codecs
