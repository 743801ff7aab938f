// Flat TIFF through libtiff (the first directory's composite).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// In-memory handle behind libtiff's client callbacks. data and size serve reads, out collects
// writes, pos is the shared cursor and error keeps the first error message.
struct MemFile {
  const std::uint8_t* data = nullptr;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t size = 0, pos = 0;
  std::string error;
};

// Copies at most the bytes left. It returns 0 at or past the end, and when data is null as in
// encoding.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->data || m->pos >= m->size) return 0;
  const std::uint64_t k = std::min<std::uint64_t>(std::uint64_t(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, std::size_t(k));
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->out) return 0;
  // Writing past the current end grows the vector, zero-filling any gap a seek left.
  if (m->pos + std::uint64_t(n) > m->out->size()) m->out->resize(std::size_t(m->pos + std::uint64_t(n)));
  std::memcpy(m->out->data() + m->pos, buf, std::size_t(n));
  m->pos += std::uint64_t(n);
  // size follows the vector so SEEK_END and sizeProc see what has been written.
  m->size = m->out->size();
  return n;
}
toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  // The new position is not bounds-checked; reads from beyond the end just return 0.
  m->pos = base + off;
  return m->pos;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Mapping is declined, so libtiff reads through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<MemFile*>(user);
  // Only the first message is kept, cut to 255 characters.
  if (m->error.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = buf;
  }
  return 1;
}
// Warnings are discarded.
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open(MemFile& m, const char* mode, const DecodeLimits* lim) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &m);
  // A per-allocation cap applies only when limits are given, which decoding does and encoding does
  // not.
  if (lim) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(std::min<std::uint64_t>(lim->maxSingleAllocation, 0x7fffffffffffull)));
  TIFF* t = TIFFClientOpenExt("memory", mode, &m, readProc, writeProc, seekProc, closeProc, sizeProc,
                              mapProc, unmapProc, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

}  // namespace

Expected<DecodedImage> decodeTiff(Bytes b, const DecodeLimits& lim) {
  MemFile m;
  m.data = b.data();
  m.size = b.size();
  TIFF* t = open(m, "rm", &lim);
  // Messages mentioning end of file, or inputs under 16 bytes, are reported as truncated.
  if (!t) return unexpected(m.error.find("end of file") != std::string::npos || b.size() < 16
                                ? std::string(kErrTruncated) : std::string("invalid TIFF data"));
  // Closes the handle on every return path below.
  struct Closer { TIFF* t; ~Closer() { TIFFClose(t); } } closer{t};
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 8, spp = 1, photo = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG,
                fmtTag = SAMPLEFORMAT_UINT, extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmtTag);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // Without the tag, three or more samples are read as RGB and fewer as grey.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  DecodedImage out;
  std::uint32_t iccLen = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc)
    out.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLen);
  std::uint32_t xmpLen = 0;
  void* xmp = nullptr;
  if (TIFFGetField(t, TIFFTAG_XMLPACKET, &xmpLen, &xmp) && xmp)
    out.xmp.assign(static_cast<const char*>(xmp), xmpLen);
  float xres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && xres > 0) {
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH) out.resolutionDpi = xres;
    // Centimetre resolution is converted: 118.11 per cm gives about 300 dpi. Other units leave it
    // unset.
    if (unit == RESUNIT_CENTIMETER) out.resolutionDpi = xres * 2.54;
  }

  const int colour = (photo == PHOTOMETRIC_RGB) ? 3 : (photo == PHOTOMETRIC_SEPARATED ? 4 : 1);
  // The direct scanline path needs strips, contiguous samples, RGB, grey or CMYK, and spp equal to
  // the colour count or one more. Samples must be 8 or 16-bit unsigned or 32-bit float. Palette,
  // 4-bit and tiled images go to the RGBA reader below.
  const bool simple = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG &&
                      (photo == PHOTOMETRIC_RGB || photo == PHOTOMETRIC_MINISBLACK ||
                       (photo == PHOTOMETRIC_SEPARATED && spp >= 4)) &&
                      spp >= colour && spp <= colour + 1 &&
                      ((bits == 8 || bits == 16) ? fmtTag == SAMPLEFORMAT_UINT
                                                 : (bits == 32 && fmtTag == SAMPLEFORMAT_IEEEFP));
  if (simple) {
    const bool alpha = spp == colour + 1;
    const bool assoc = alpha && extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    raster::PixelFormat fmt{colour == 3 ? raster::ColorMode::Rgb
                                        : colour == 4 ? raster::ColorMode::Cmyk : raster::ColorMode::Grayscale,
                            bits == 8 ? raster::SampleType::U8 : bits == 16 ? raster::SampleType::U16 : raster::SampleType::F32,
                            alpha};
    RawImage img;
    const tmsize_t sl = TIFFScanlineSize(t);
    if (auto s = allocate(img, w, h, fmt, lim, std::uint64_t(sl > 0 ? sl : 0)); !s) return unexpected(s.error());
    // A scanline size that differs from the allocated row size is rejected, since rows are read
    // straight into img.
    if (std::uint64_t(sl) != img.rowBytes()) return unexpected(std::string("invalid TIFF data"));
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(t, img.row(std::int32_t(y)), y, 0) < 0)
        return unexpected(std::string(kErrTruncated));
    if (assoc) {
      // Premultiplied samples back to straight colour.
      const std::size_t n = std::size_t(w) * h, c = std::size_t(colour), st = c + 1;
      std::vector<float> v(st);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = img.data.data() + i * st * std::size_t(fmt.bytesPerSample());
        raster::samplesToFloat(fmt.sample, p, v.data(), st);
        if (v[c] > 0)
          for (std::size_t k = 0; k < c; ++k) v[k] = std::min(1.f, v[k] / v[c]);
        raster::samplesFromFloat(fmt.sample, v.data(), p, st);
      }
    }
    finish(out, std::move(img));
    return out;
  }
  // Everything else through libtiff's RGBA reader (8 bits per sample).
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, true};
  RawImage img;
  if (auto s = allocate(img, w, h, fmt, lim); !s) return unexpected(s.error());
  // The packed 32-bit words are written straight into the image buffer, oriented top-left.
  if (!TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<std::uint32_t*>(img.data.data()), ORIENTATION_TOPLEFT, 0))
    return unexpected(std::string("unsupported TIFF layout"));
  // ABGR words in host order → RGBA bytes.
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    std::uint32_t v;
    std::memcpy(&v, &img.data[i * 4], 4);
    // TIFFGetR and its siblings extract from the word value, so the byte order comes out the same
    // on any host.
    const std::uint8_t px[4] = {std::uint8_t(TIFFGetR(v)), std::uint8_t(TIFFGetG(v)), std::uint8_t(TIFFGetB(v)), std::uint8_t(TIFFGetA(v))};
    std::memcpy(&img.data[i * 4], px, 4);
  }
  finish(out, std::move(img));
  return out;
}

// Writes one contiguous, Deflate-compressed image with unassociated alpha when alpha is present.
Expected<EncodedImage> encodeTiff(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, true, res.warnings);
  const int ch = channelsFor(img, true, true);
  const bool alpha = ch == 2 || ch == 4;
  // An explicit bitDepth wins; otherwise the depth follows the image's sample type.
  const int bits = o.bitDepth ? *o.bitDepth
                              : img.depth == raster::SampleType::F32 ? 32
                              : img.depth == raster::SampleType::U16 ? 16 : 8;
  MemFile m;
  m.out = &res.bytes;
  TIFF* t = open(m, "w", nullptr);
  if (!t) return unexpected(std::string("TIFF encoding failed"));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(img.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(img.height));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(ch));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Float data gets the floating-point predictor and integer data the horizontal one.
  TIFFSetField(t, TIFFTAG_PREDICTOR, bits == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (alpha) {
    std::uint16_t es = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &es);
  }
  if (o.embedProfile && !img.icc.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(img.icc.size()), img.icc.data());
  if (o.metadata == MetadataChoice::All && !img.xmp.empty())
    TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(img.xmp.size()), img.xmp.data());
  if (img.resolutionDpi) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(*img.resolutionDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(*img.resolutionDpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  std::vector<std::uint8_t> row(std::size_t(img.width) * std::size_t(ch) * std::size_t(bits / 8));
  bool ok = true;
  // Each float RGBA row is converted to the target type, with grey rows from lumaOf. The loop
  // stops after the first failed scanline.
  for (std::int32_t y = 0; ok && y < img.height; ++y) {
    const float* s = img.rgba.data() + std::size_t(y) * std::size_t(img.width) * 4;
    for (std::int32_t x = 0; x < img.width; ++x, s += 4) {
      float v[4];
      const float a = img.hasAlpha ? s[3] : 1.f;
      if (ch <= 2) v[0] = lumaOf(s), v[1] = a;
      else v[0] = s[0], v[1] = s[1], v[2] = s[2], v[3] = a;
      std::uint8_t* d = row.data() + std::size_t(x) * std::size_t(ch) * std::size_t(bits / 8);
      raster::samplesFromFloat(bits == 8 ? raster::SampleType::U8 : bits == 16 ? raster::SampleType::U16 : raster::SampleType::F32,
                               v, d, std::size_t(ch));
    }
    ok = TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) >= 0;
  }
  // Closing flushes the encoded data into res.bytes, so it runs even when a scanline failed.
  TIFFClose(t);
  if (!ok) return unexpected(std::string("TIFF encoding failed"));
  return res;
}

}  // namespace tintwerk::codecs::detail
