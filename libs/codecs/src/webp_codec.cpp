// WebP through libwebp (first frame of animations).
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

// Feature probing runs before anything else, so a short buffer is refused with kErrTruncated and
// any other bad header with "invalid WebP data". Only then is the demuxer built. The size comes
// from the demuxer's canvas, not from the features, and the ICCP, EXIF and XMP chunks are copied
// out. The demuxer is deleted on every exit path after its creation.
Expected<DecodedImage> decodeWebp(Bytes b, const DecodeLimits& lim) {
  WebPBitstreamFeatures feat;
  const VP8StatusCode st = WebPGetFeatures(b.data(), b.size(), &feat);
  if (st == VP8_STATUS_NOT_ENOUGH_DATA) return unexpected(std::string(kErrTruncated));
  if (st != VP8_STATUS_OK) return unexpected(std::string("invalid WebP data"));
  DecodedImage out;
  WebPData data{b.data(), b.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return unexpected(std::string(kErrTruncated));
  const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
    out.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
    out.exif.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux, "XMP ", 1, &it)) {
    out.xmp.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  // Alpha follows the bitstream's flag, and the still-image branch picks the RGB or RGBA decoder
  // to match this format.
  raster::PixelFormat fmt{raster::ColorMode::Rgb, raster::SampleType::U8, bool(feat.has_alpha)};
  RawImage img;
  if (auto s = allocate(img, cw, ch, fmt, lim); !s) {
    WebPDemuxDelete(demux);
    return unexpected(s.error());
  }
  bool ok = false;
  if (feat.has_animation) {
    // The animation decoder always yields RGBA, so alpha is forced and the buffer is sized again
    // to exactly cw * ch * 4 bytes. For a 10 x 5 canvas that is 200 bytes. The memcpy copies that
    // many bytes from the first composed frame.
    img.fmt.alpha = true;
    if (auto s = allocate(img, cw, ch, img.fmt, lim, std::uint64_t(cw) * ch * 4); !s) {
      WebPDemuxDelete(demux);
      return unexpected(s.error());
    }
    WebPAnimDecoderOptions opt;
    WebPAnimDecoderOptionsInit(&opt);
    opt.color_mode = MODE_RGBA;
    opt.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opt);
    std::uint8_t* frame = nullptr;
    int ts = 0;
    // Only one GetNext call is made, so only the first frame is kept; ts receives its timestamp
    // and is not used further.
    if (dec && WebPAnimDecoderGetNext(dec, &frame, &ts)) {
      std::memcpy(img.data.data(), frame, img.data.size());
      ok = true;
    }
    WebPAnimDecoderDelete(dec);
    // The warning is added only when the container holds more than one frame, so a one-frame
    // animation opens silently.
    if (WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > 1)
      out.warnings.push_back("only the first frame of the animation was opened");
  } else {
    // The rows are decoded straight into the allocated buffer using its row stride. A null return
    // from libwebp marks the failure.
    ok = (fmt.alpha ? WebPDecodeRGBAInto(b.data(), b.size(), img.data.data(), img.data.size(),
                                         int(img.rowBytes()))
                    : WebPDecodeRGBInto(b.data(), b.size(), img.data.data(), img.data.size(),
                                        int(img.rowBytes()))) != nullptr;
  }
  WebPDemuxDelete(demux);
  if (!ok) return unexpected(std::string("invalid WebP data"));
  // In libwebp's features, format 2 is lossless. Any other format (lossy or mixed) gets a fixed
  // quality of 75 recorded, because nothing here reads a quality from the file.
  out.source.webpLossless = feat.format == 2;
  if (feat.format != 2) out.source.webpQuality = 75;
  finish(out, std::move(img));
  return out;
}

// Images with any non-opaque pixel go out as RGBA, all others as RGB. The libwebp simple encoders
// produce a bare bitstream, which is returned as it is unless a profile or metadata must be
// attached. In that case it is rewrapped through WebPMux.
Expected<EncodedImage> encodeWebp(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  const bool alpha = !isOpaque(img);
  const auto px = toBytes8(img, alpha ? 4 : 3);
  std::uint8_t* out = nullptr;
  std::size_t n = 0;
  const int stride = img.width * (alpha ? 4 : 3);
  // The quality is clamped to 0..100, so 130 becomes 100 and -5 becomes 0; the lossless encoders
  // ignore it.
  const float q = float(o.quality < 0 ? 0 : o.quality > 100 ? 100 : o.quality);
  if (o.lossless)
    n = alpha ? WebPEncodeLosslessRGBA(px.data(), img.width, img.height, stride, &out)
              : WebPEncodeLosslessRGB(px.data(), img.width, img.height, stride, &out);
  else
    n = alpha ? WebPEncodeRGBA(px.data(), img.width, img.height, stride, q, &out)
              : WebPEncodeRGB(px.data(), img.width, img.height, stride, q, &out);
  if (!n || !out) {
    WebPFree(out);
    return unexpected(std::string("WebP encoding failed"));
  }
  // The profile needs embedProfile; EXIF is written for any choice except None; XMP is written
  // only for All. Empty blobs are never written.
  const bool icc = o.embedProfile && !img.icc.empty();
  const bool exif = o.metadata != MetadataChoice::None && !img.exif.empty();
  const bool xmp = o.metadata == MetadataChoice::All && !img.xmp.empty();
  if (!icc && !exif && !xmp) {
    res.bytes.assign(out, out + n);
    WebPFree(out);
    return res;
  }
  WebPMux* mux = WebPMuxNew();
  WebPData image{out, n};
  // copy_data 1 makes the mux keep its own copy, which is why out can be freed on the next line.
  WebPMuxSetImage(mux, &image, 1);
  WebPFree(out);
  if (icc) {
    WebPData d{img.icc.data(), img.icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &d, 1);
  }
  if (exif) {
    WebPData d{img.exif.data(), img.exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &d, 1);
  }
  if (xmp) {
    WebPData d{reinterpret_cast<const std::uint8_t*>(img.xmp.data()), img.xmp.size()};
    WebPMuxSetChunk(mux, "XMP ", &d, 1);
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  const bool ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!ok) return unexpected(std::string("WebP encoding failed"));
  // The assembled bytes are owned by libwebp, so they are copied into res before WebPDataClear
  // releases them.
  res.bytes.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return res;
}

}  // namespace tintwerk::codecs::detail
