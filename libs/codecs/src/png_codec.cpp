// PNG through libpng.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Carries libpng diagnostics across the longjmp: the first error message and the most recent
// warning.
struct PngErr {
  std::string message;
  std::string warning;  // the last one
};

// Only the first error message is kept. png_longjmp then returns control to the setjmp in
// runDecode or runEncode, since libpng error handlers must not return.
void onError(png_structp p, png_const_charp msg) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(p));
  if (e && e->message.empty()) e->message = msg ? msg : "";
  png_longjmp(p, 1);
}
void onWarning(png_structp p, png_const_charp msg) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(p));
  if (e) e->warning = msg ? msg : "";
}

struct Reader {
  Bytes b;
  std::size_t pos = 0;
};

// Serves reads from the in-memory buffer. pos never exceeds the size, so the subtraction cannot
// wrap. A short read raises "truncated", which pngMessage turns into kErrTruncated.
void readFn(png_structp p, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(p));
  if (n > r->b.size() - r->pos) png_error(p, "truncated");
  std::memcpy(out, r->b.data() + r->pos, n);
  r->pos += n;
}

// Appends each block libpng produces to the output vector. flushFn does nothing because the output
// stays in memory.
void writeFn(png_structp p, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
  v->insert(v->end(), data, data + n);
}
void flushFn(png_structp) {}

// Turns a libpng message into a caller-facing error. Truncation and size-limit messages map to
// shared codes; anything else is lowercased behind a generic prefix, so "IDAT: CRC error" becomes
// "invalid PNG data: idat: crc error".
std::string pngMessage(const std::string& m) {
  if (m == "truncated" || m.find("Read Error") != std::string::npos) return kErrTruncated;
  if (m.find("exceeds user limits") != std::string::npos ||
      m.find("Image width exceeds") != std::string::npos ||
      m.find("Image height exceeds") != std::string::npos)
    return kErrTooLarge;
  std::string out = "invalid PNG data";
  if (!m.empty()) {
    out += ": ";
    for (char c : m) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

// Everything that crosses the setjmp lives here, never in locals of the jumping frame.
struct PngDecodeState {
  PngErr err;
  Reader rd;
  RawImage img;
  DecodedImage out;
  std::vector<png_bytep> rows;
  std::string failure;
};

bool runDecode(png_structp png, png_infop info, PngDecodeState& st, const DecodeLimits& lim) {
  // setjmp returns nonzero when an error longjmps back, so every libpng failure after this point
  // ends the function with false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &st.rd, readFn);
  // Limits are set before png_read_info so that oversized headers also fail inside libpng. Any
  // single chunk allocation is capped at 64 MiB.
  png_set_user_limits(png, lim.maxWidth, lim.maxHeight);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);

  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, false};
  if (ctype == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    // The image counts as Indexed only without tRNS. With transparency it becomes RGBA and no
    // palette is kept.
    if (png_get_PLTE(png, info, &pal, &n) && !hasTrns) {
      fmt.mode = raster::ColorMode::Indexed;
      for (int i = 0; i < n; ++i) st.out.palette.push_back({pal[i].red, pal[i].green, pal[i].blue});
    }
    // Palette images are always expanded to RGB triples, so rows never hold raw indices.
    png_set_palette_to_rgb(png);
    if (hasTrns) {
      png_set_tRNS_to_alpha(png);
      fmt.alpha = true;
    }
  } else {
    // Grey below 8 bits is widened to one byte per sample.
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (ctype == PNG_COLOR_TYPE_GRAY || ctype == PNG_COLOR_TYPE_GRAY_ALPHA)
      fmt.mode = raster::ColorMode::Grayscale;
    if (ctype & PNG_COLOR_MASK_ALPHA) fmt.alpha = true;
    if (hasTrns) {
      png_set_tRNS_to_alpha(png);
      fmt.alpha = true;
    }
    // PNG stores 16-bit samples big-endian. The probe detects a little-endian host from the first
    // byte of the value 1 and asks libpng to swap, so the raster holds native words.
    if (depth == 16) {
      fmt.sample = raster::SampleType::U16;
      const std::uint16_t probe = 1;
      std::uint8_t first;
      std::memcpy(&first, &probe, 1);
      if (first == 1) png_set_swap(png);
    }
  }
  // With interlace handling on, png_read_image returns fully deinterlaced rows.
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  // Applies the requested transformations, so the row size checked below reflects the expanded
  // output.
  png_read_update_info(png, info);

  if (auto s = allocate(st.img, w, h, fmt, lim, std::uint64_t(h) * sizeof(png_bytep)); !s) {
    st.failure = s.error();
    return false;
  }
  // A mismatch between libpng's row size and the raster's stops decoding before any row is read
  // into the raster.
  if (png_get_rowbytes(png, info) != st.img.rowBytes()) {
    st.failure = "invalid PNG data: unexpected row layout";
    return false;
  }
  st.rows.resize(h);
  // Row pointers point straight into the raster, so libpng decodes in place.
  for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = st.img.row(std::int32_t(y));
  png_read_image(png, st.rows.data());
  // Reading the end also picks up text and eXIf chunks that come after the image data.
  png_read_end(png, info);

  // Metadata.
  png_charp name = nullptr;
  int comp = 0;
  png_bytep prof = nullptr;
  png_uint_32 plen = 0;
  if (png_get_iCCP(png, info, &name, &comp, &prof, &plen) && prof)
    st.out.icc.assign(prof, prof + plen);
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 elen = 0;
  if (png_get_eXIf_1(png, info, &elen, &exif) && exif) st.out.exif.assign(exif, exif + elen);
#endif
  png_textp text = nullptr;
  int ntext = 0;
  if (png_get_text(png, info, &text, &ntext)) {
    for (int i = 0; i < ntext; ++i) {
      std::string key = text[i].key ? text[i].key : "";
      std::string val = text[i].text ? text[i].text : "";
      // The XMP packet is stored on its own. Every other key/value pair, duplicates included, goes
      // to the text list.
      if (key == "XML:com.adobe.xmp")
        st.out.xmp = val;
      else
        st.out.text.emplace_back(key, val);
    }
  }
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0)
    st.out.resolutionDpi = double(rx) * 0.0254;
  return true;
}

// Holds everything runEncode touches that must survive a longjmp: diagnostics, the output bytes
// and the row pointers.
struct PngEncodeState {
  PngErr err;
  bool iccRefused = false;
  std::vector<std::uint8_t> bytes;
  std::vector<png_bytep> rows;
};

bool runEncode(png_structp png, png_infop info, PngEncodeState& st, const FlatImage& img,
               const EncodeOptions& o, int channels, int depth, std::uint8_t* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &st.bytes, writeFn, flushFn);
  // Indexed by channel count 1..4; entry 0 is never used.
  static const int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), depth,
               kTypes[channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  if (o.embedProfile && !img.icc.empty()) {
    // Profiles libpng finds fault with (an old sRGB build, a PCS white other than D50) are left
    // out with a warning rather than failing the whole file.
    png_set_benign_errors(png, 1);
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE) && defined(PNG_SET_OPTION_SUPPORTED)
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, img.icc.data(),
                 png_uint_32(img.icc.size()));
    // An absent iCCP entry after setting means libpng refused the profile. Benign errors are
    // switched off again so that later problems still fail the encode.
    st.iccRefused = png_get_valid(png, info, PNG_INFO_iCCP) == 0;
    png_set_benign_errors(png, 0);
  }
#ifdef PNG_eXIf_SUPPORTED
  // Exif is embedded unless metadata is None. XMP is written only for All, as an uncompressed iTXt
  // chunk under the XMP key.
  if (o.metadata != MetadataChoice::None && !img.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(img.exif.size()),
                   const_cast<png_bytep>(img.exif.data()));
#endif
  png_text xmp{};
  if (o.metadata == MetadataChoice::All && !img.xmp.empty()) {
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
    xmp.text = const_cast<png_charp>(img.xmp.c_str());
    xmp.itxt_length = img.xmp.size();
    xmp.lang = const_cast<png_charp>("");
    xmp.lang_key = const_cast<png_charp>("");
    png_set_text(png, info, &xmp, 1);
  }
  if (img.resolutionDpi && *img.resolutionDpi > 0) {
    // Converts dpi to pixels per metre with rounding: 72 / 0.0254 + 0.5 ≈ 2835.
    auto ppm = png_uint_32(*img.resolutionDpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  // Header chunks go out first; the swap set below affects only pixel rows.
  png_write_info(png, info);
  // toWords16 yields native-order words, so a little-endian host needs libpng to swap them into
  // PNG's big-endian order.
  if (depth == 16) {
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) png_set_swap(png);
  }
  // Bytes per row of the caller's tightly packed buffer; for example, 100 RGBA pixels at 16 bits
  // take 800.
  const std::size_t rb = std::size_t(img.width) * std::size_t(channels) * std::size_t(depth / 8);
  st.rows.resize(std::size_t(img.height));
  for (std::int32_t y = 0; y < img.height; ++y) st.rows[std::size_t(y)] = pixels + rb * std::size_t(y);
  png_write_image(png, st.rows.data());
  png_write_end(png, info);
  return true;
}

// libpng of this build predates cICP: the chunk is found by walking the chunks before IDAT.
std::optional<Cicp> findCicp(Bytes b) {
  // Chunks start after the 8-byte signature. Each takes 12 bytes for length, type and CRC, plus
  // its data.
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t len = be32(&b[at]);
    // A length that runs past the buffer ends the walk.
    if (len > b.size() - at - 12) break;
    const std::uint8_t* type = &b[at + 4];
    // cICP must come before the image data, so the search stops at IDAT or IEND.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    // Only a 4-byte body is accepted. Its last byte is the full-range flag, and any nonzero value
    // means true.
    if (std::memcmp(type, "cICP", 4) == 0 && len == 4) {
      const std::uint8_t* d = &b[at + 8];
      return Cicp{d[0], d[1], d[2], d[3] != 0};
    }
    at += 12 + std::size_t(len);
  }
  return std::nullopt;
}

// Bitwise CRC-32 as used in PNG chunk trailers. The expression 0u − (c & 1) is all ones when the
// low bit is set, so the polynomial is XORed in without a branch. The register is inverted at the
// end.
std::uint32_t crc32Of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The chunk goes right after IHDR: it must come before PLTE and IDAT.
void insertCicp(std::vector<std::uint8_t>& png, const Cicp& c) {
  // The chunk is 16 bytes: a 4-byte length, 8 bytes of type and body, and a CRC computed over the
  // type and body only.
  std::vector<std::uint8_t> chunk;
  putBe32(chunk, 4);
  const std::uint8_t body[8] = {'c', 'I', 'C', 'P', std::uint8_t(c.primaries), std::uint8_t(c.transfer),
                                std::uint8_t(c.matrix), std::uint8_t(c.fullRange ? 1 : 0)};
  chunk.insert(chunk.end(), body, body + 8);
  putBe32(chunk, crc32Of(body, 8));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
}

}  // namespace

Expected<DecodedImage> decodePng(Bytes b, const DecodeLimits& lim) {
  // The size check comes before libpng, which reports limit breaches as bad IHDR data.
  if (b.size() >= 24 && std::memcmp(&b[12], "IHDR", 4) == 0) {
    const std::uint32_t w = be32(&b[16]), h = be32(&b[20]);
    if (w > lim.maxWidth || h > lim.maxHeight) return unexpected(std::string(kErrTooLarge));
  }
  PngDecodeState st;
  st.rd.b = b;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st.err, onError, onWarning);
  if (!png) return unexpected(std::string(kErrNoMemory));
  png_infop info = png_create_info_struct(png);
  // A missing info struct skips decoding and is reported like a libpng failure.
  bool ok = info && runDecode(png, info, st, lim);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  // Errors set by this code take precedence; otherwise the first libpng message is translated.
  if (!ok) return unexpected(st.failure.empty() ? pngMessage(st.err.message) : st.failure);
  finish(st.out, std::move(st.img));
  // cICP is read from the raw bytes, and only after a successful decode.
  st.out.cicp = findCicp(b);
  return std::move(st.out);
}

Expected<EncodedImage> encodePng(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  const int channels = channelsFor(img, true, true);
  // An explicit depth wins. Otherwise 8-bit sources stay at 8 and all others become 16.
  int bits = o.bitDepth ? *o.bitDepth : (img.depth == raster::SampleType::U8 ? 8 : 16);
  if (bits == 32) {
    res.warnings.push_back("32-bit float is saved as 16-bit PNG");
    bits = 16;
  }
  // Any depth other than 16, such as 1 or 12, is written as 8 bits.
  if (bits != 16) bits = 8;
  // The pixel buffers live in this scope so they outlive runEncode, which holds pointers into
  // them.
  std::vector<std::uint8_t> b8;
  std::vector<std::uint16_t> b16;
  std::uint8_t* pixels = nullptr;
  if (bits == 8) {
    b8 = toBytes8(img, channels);
    pixels = b8.data();
  } else {
    b16 = toWords16(img, channels);
    pixels = reinterpret_cast<std::uint8_t*>(b16.data());
  }
  PngEncodeState st;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st.err, onError, onWarning);
  if (!png) return unexpected(std::string(kErrNoMemory));
  png_infop info = png_create_info_struct(png);
  bool ok = info && runEncode(png, info, st, img, o, channels, bits, pixels);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // Encoding failures carry libpng's first error message.
  if (!ok) return unexpected("PNG encoding failed: " + st.err.message);
  res.bytes = std::move(st.bytes);
  // The warning quotes libpng's last warning, or "rejected" when there was none.
  if (st.iccRefused)
    res.warnings.push_back("the ICC profile was not embedded (" + (st.err.warning.empty() ? std::string("rejected") : st.err.warning) + ")");
  // Code points are only meaningful for RGB; H.273 has no matrix for PNG (always 0).
  if (img.cicp && img.cicp->matrix == 0 && channels >= 3 && res.bytes.size() >= 33) insertCicp(res.bytes, *img.cicp);
  return res;
}

}  // namespace tintwerk::codecs::detail
