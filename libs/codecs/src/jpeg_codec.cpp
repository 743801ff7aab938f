// JPEG through libjpeg(-turbo).
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <map>

#include <jpeglib.h>
#include <jerror.h>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// libjpeg error manager with a jump target. pub comes first, so the library's err pointer can be
// cast back to ErrMgr.
struct ErrMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // errorExit fills this with the formatted fatal message; the encoder puts it into its error
  // text.
  char message[JMSG_LENGTH_MAX] = {0};
  // Set when libjpeg warns that the data ended early.
  bool truncated = false;
  std::vector<std::string>* warnings = nullptr;
};

// A fatal error must not return into libjpeg, so the message is formatted and control jumps back
// to the setjmp in runDecode or runEncode.
void errorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrMgr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Only negative levels are warnings. The end-of-data warning sets the truncated flag instead of
// being counted, so the decode fails as truncated rather than succeeding with a damage warning.
void emitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<ErrMgr*>(c->err);
  if (c->err->msg_code == JWRN_JPEG_EOF) {
    e->truncated = true;
    return;
  }
  c->err->num_warnings++;
}

// Identifier that opens an XMP APP1 segment. sizeof includes the terminating NUL, which belongs to
// the prefix.
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";

// Checks the length first, so no segment shorter than the prefix is compared.
bool hasPrefix(const jpeg_saved_marker_ptr m, const char* s, std::size_t n) {
  return m->data_length >= n && std::memcmp(m->data, s, n) == 0;
}

// Results live outside runDecode's frame, so they stay valid after a longjmp out of libjpeg.
struct JpegDecodeState {
  RawImage img;
  DecodedImage out;
  std::string failure;
};

// Every libjpeg call runs inside this function, so the setjmp frame is still active whenever
// errorExit jumps. A false return with an empty failure means libjpeg aborted, and decodeJpeg then
// reads msg_code.
bool runDecode(jpeg_decompress_struct& cinfo, ErrMgr& err, Bytes b, JpegDecodeState& st,
               const DecodeLimits& lim) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  // libjpeg's memory cap is a long, so the limit is clamped to the 32-bit range.
  cinfo.mem->max_memory_to_use = long(lim.maxTotalAllocation > 0x7fffffff ? 0x7fffffff
                                                                          : lim.maxTotalAllocation);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  // Keeps every APPn marker at full length so that metadata can be read and copied through.
  jpeg_save_markers(&cinfo, JPEG_APP0, 0xFFFF);
  for (int m = 1; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (err.truncated) {
    st.failure = kErrTruncated;
    return false;
  }

  // Quality from the tables, then the kept segments.
  std::uint16_t luma[64], chroma[64];
  bool haveChroma = false;
  if (cinfo.quant_tbl_ptrs[0]) {
    for (int i = 0; i < 64; ++i) luma[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    if (cinfo.quant_tbl_ptrs[1]) {
      haveChroma = true;
      for (int i = 0; i < 64; ++i) chroma[i] = cinfo.quant_tbl_ptrs[1]->quantval[i];
    }
    // Table 0 is taken as luma and table 1, when present, as chroma.
    st.out.source.jpegQuality =
        estimateJpegQuality(luma, haveChroma ? std::span<const std::uint16_t>(chroma, 64)
                                             : std::span<const std::uint16_t>());
  }
  std::map<int, std::vector<std::uint8_t>> iccChunks;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const auto* d = m->data;
    const std::size_t n = m->data_length;
    // Recognised segments are kept whole, prefix included, so an encoder can write them back. Exif
    // drops the 6-byte header.
    if (m->marker == JPEG_APP0 && hasPrefix(m, "JFIF\0", 5)) {
      st.out.jpegSegments.push_back({m->marker, {d, d + n}});
    } else if (m->marker == JPEG_APP0 + 1 && hasPrefix(m, "Exif\0", 5)) {
      st.out.jpegSegments.push_back({m->marker, {d, d + n}});
      if (n > 6) st.out.exif.assign(d + 6, d + n);
    } else if (m->marker == JPEG_APP0 + 1 && hasPrefix(m, kXmpId, sizeof(kXmpId))) {
      st.out.jpegSegments.push_back({m->marker, {d, d + n}});
      // The XMP text starts right after the NUL-terminated identifier.
      st.out.xmp.assign(reinterpret_cast<const char*>(d) + sizeof(kXmpId), n - sizeof(kXmpId));
    } else if (m->marker == JPEG_APP0 + 13 && hasPrefix(m, "Photoshop 3.0\0", 14)) {
      st.out.jpegSegments.push_back({m->marker, {d, d + n}});
    } else if (m->marker == JPEG_APP0 + 14 && hasPrefix(m, "Adobe", 5)) {
      st.out.jpegSegments.push_back({m->marker, {d, d + n}});
    } else if (m->marker == JPEG_APP0 + 2 && hasPrefix(m, "ICC_PROFILE\0", 12) && n >= 14) {
      auto& chunk = iccChunks[d[12]];
      chunk.insert(chunk.end(), d + 14, d + n);
    }
  }
  for (auto& [seq, chunk] : iccChunks) st.out.icc.insert(st.out.icc.end(), chunk.begin(), chunk.end());
  if (cinfo.density_unit == 1 && cinfo.X_density > 0) st.out.resolutionDpi = cinfo.X_density;
  // Unit 2 means dots per centimetre; 118 becomes 299.72 dpi.
  if (cinfo.density_unit == 2 && cinfo.X_density > 0) st.out.resolutionDpi = cinfo.X_density * 2.54;

  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, false};
  bool invertCmyk = false;
  // Grey and CMYK keep their own modes, YCCK is converted by libjpeg to CMYK, and every other
  // space is converted to RGB.
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      fmt.mode = raster::ColorMode::Grayscale;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      fmt.mode = raster::ColorMode::Cmyk;
      // CMYK stored together with an APP14 segment is inverted after decoding.
      invertCmyk = cinfo.saw_Adobe_marker;
      break;
    default:
      cinfo.out_color_space = JCS_RGB;
      break;
  }
  if (auto s = allocate(st.img, cinfo.image_width, cinfo.image_height, fmt, lim); !s) {
    st.failure = s.error();
    return false;
  }
  jpeg_start_decompress(&cinfo);
  // Makes sure each decoded row fills exactly rowBytes of the buffer.
  if (cinfo.output_width != cinfo.image_width ||
      std::size_t(cinfo.output_components) != std::size_t(fmt.channels())) {
    st.failure = "invalid JPEG data: unexpected component layout";
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = st.img.row(std::int32_t(cinfo.output_scanline));
    // A zero count ends the loop instead of spinning. Truncation is checked after each row because
    // libjpeg warns mid-stream.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (err.truncated) break;
  }
  if (err.truncated) {
    st.failure = kErrTruncated;
    return false;
  }
  jpeg_finish_decompress(&cinfo);
  // Inverting every byte is correct because the buffer holds only CMYK samples.
  if (invertCmyk)
    for (auto& v : st.img.data) v = std::uint8_t(255 - v);
  // Counts only warnings other than end of data, as emitMessage handles those separately.
  if (cinfo.err->num_warnings > 0)
    st.out.warnings.push_back("the JPEG data has errors; parts of the image may be damaged");
  return true;
}

// jpeg_mem_dest allocates buf with malloc while it starts as null; encodeJpeg frees it with
// std::free.
struct JpegEncodeState {
  unsigned char* buf = nullptr;
  unsigned long size = 0;
};

// Same setjmp rule as runDecode: every libjpeg call stays inside this frame.
bool runEncode(jpeg_compress_struct& cinfo, ErrMgr& err, JpegEncodeState& st, const FlatImage& img,
               const EncodeOptions& o, const std::vector<std::uint8_t>& pixels, int channels) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &st.buf, &st.size);
  cinfo.image_width = JDIMENSION(img.width);
  cinfo.image_height = JDIMENSION(img.height);
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  const int q = o.quality < 1 ? 1 : o.quality > 100 ? 100 : o.quality;
  jpeg_set_quality(&cinfo, q, TRUE);
  // At quality 90 and above, colour images get 1x1 luma sampling, which turns off chroma
  // subsampling.
  if (q >= 90 && channels == 3) {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  cinfo.optimize_coding = TRUE;
  // The density fields are 16-bit, so only 0 < dpi < 65535 is written, rounded to the nearest
  // integer.
  if (img.resolutionDpi && *img.resolutionDpi > 0 && *img.resolutionDpi < 65535) {
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = UINT16(*img.resolutionDpi + 0.5);
  }
  jpeg_start_compress(&cinfo, TRUE);
  bool wroteExif = false, wroteXmp = false;
  if (o.metadata != MetadataChoice::None) {
    for (const auto& s : img.jpegSegments) {
      // libjpeg writes its own APP0 and APP14 from its settings, so copying them would duplicate
      // them.
      if (s.marker == JPEG_APP0 || s.marker == JPEG_APP0 + 14) continue;  // the library writes them
      const bool isExif = s.marker == JPEG_APP0 + 1 && s.data.size() >= 5 &&
                          std::memcmp(s.data.data(), "Exif", 4) == 0;
      // Exif is copied under any choice other than None; every other segment only under All.
      if (!isExif && o.metadata != MetadataChoice::All) continue;
      // A marker payload can hold at most 65533 bytes: the 16-bit length minus its own 2 bytes.
      if (s.data.size() > 65533) continue;
      if (isExif) wroteExif = true;
      // Any non-Exif APP1 counts as XMP, so the separate XMP string is not written a second time.
      if (s.marker == JPEG_APP0 + 1 && !isExif) wroteXmp = true;
      jpeg_write_marker(&cinfo, s.marker, s.data.data(), unsigned(s.data.size()));
    }
    // Writes the separate Exif buffer only when no segment carried Exif, adding the 6-byte header
    // that decodeJpeg strips.
    if (!wroteExif && !img.exif.empty() && img.exif.size() + 6 <= 65533) {
      std::vector<std::uint8_t> seg{'E', 'x', 'i', 'f', 0, 0};
      seg.insert(seg.end(), img.exif.begin(), img.exif.end());
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, seg.data(), unsigned(seg.size()));
    }
    if (!wroteXmp && o.metadata == MetadataChoice::All && !img.xmp.empty() &&
        img.xmp.size() + sizeof(kXmpId) <= 65533) {
      std::vector<std::uint8_t> seg(kXmpId, kXmpId + sizeof(kXmpId));
      seg.insert(seg.end(), img.xmp.begin(), img.xmp.end());
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, seg.data(), unsigned(seg.size()));
    }
  }
  // Must come after jpeg_start_compress and before the scanlines; libjpeg splits the profile into
  // APP2 chunks.
  if (o.embedProfile && !img.icc.empty())
    jpeg_write_icc_profile(&cinfo, img.icc.data(), unsigned(img.icc.size()));
  // Packed rows without padding, as toBytes8 returns them.
  const std::size_t rb = std::size_t(img.width) * std::size_t(channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + rb * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

// The error manager is installed before runDecode, and the struct is destroyed whatever the
// outcome.
Expected<DecodedImage> decodeJpeg(Bytes b, const DecodeLimits& lim) {
  jpeg_decompress_struct cinfo{};
  ErrMgr err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  JpegDecodeState st;
  const bool ok = runDecode(cinfo, err, b, st, lim);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    if (!st.failure.empty()) return unexpected(st.failure);
    // Failures are reported in this order: a specific message, then truncation or empty input,
    // then out of memory, otherwise a generic message.
    if (err.truncated || err.pub.msg_code == JERR_INPUT_EMPTY) return unexpected(std::string(kErrTruncated));
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY) return unexpected(std::string(kErrNoMemory));
    return unexpected(std::string("invalid JPEG data"));
  }
  finish(st.out, std::move(st.img));
  return std::move(st.out);
}

Expected<EncodedImage> encodeJpeg(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  // Every mode other than grey is written as RGB.
  const int channels = img.mode == raster::ColorMode::Grayscale ? 1 : 3;
  std::vector<std::uint8_t> pixels;
  if (!isOpaque(img)) {
    res.warnings.push_back("transparency composited over white; JPEG has no alpha channel");
    FlatImage over = img;
    std::vector<float> rgba(img.rgba.begin(), img.rgba.end());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const float a = rgba[i + 3];
      // Composites over white as c*a + (1-a); c = 0.2 with a = 0.5 gives 0.6.
      for (int c = 0; c < 3; ++c) rgba[i + std::size_t(c)] = rgba[i + std::size_t(c)] * a + (1.f - a);
      rgba[i + 3] = 1.f;
    }
    over.rgba = rgba;
    pixels = toBytes8(over, channels);
  } else {
    pixels = toBytes8(img, channels);
  }
  jpeg_compress_struct cinfo{};
  ErrMgr err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  JpegEncodeState st;
  // Only error_exit is replaced here, so warnings go to libjpeg's default handler.
  const bool ok = runEncode(cinfo, err, st, img, o, pixels, channels);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied only on success, but buf is freed in every case because it may have been
  // allocated before an abort.
  if (ok && st.buf) res.bytes.assign(st.buf, st.buf + st.size);
  std::free(st.buf);
  if (!ok) return unexpected(std::string("JPEG encoding failed: ") + err.message);
  return res;
}

}  // namespace tintwerk::codecs::detail
