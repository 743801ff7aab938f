// HEIF/HEIC decoding through libheif (primary image only).
#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Deleters that let each libheif object be released on every early return. Declaring the context
// first means unique_ptr destruction runs in reverse order, so the image and the handle go before
// the context they come from.
struct CtxFree { void operator()(heif_context* c) const { heif_context_free(c); } };
struct HandleFree { void operator()(heif_image_handle* h) const { heif_image_handle_release(h); } };
struct ImageFree { void operator()(heif_image* i) const { heif_image_release(i); } };

// Falls back to a generic phrase when libheif gives a null or empty message.
std::string heifError(const heif_error& e) {
  return std::string("HEIF: ") + (e.message && *e.message ? e.message : "decoding failed");
}

// The Exif block starts with a 4-byte offset to the TIFF header.
std::vector<std::uint8_t> exifPayload(const std::vector<std::uint8_t>& block) {
  // Returns empty when the block cannot hold the offset, or when the offset points past its end.
  // The 64-bit sum keeps an offset near 4 GiB from wrapping. Example: a 10-byte block with offset
  // 2 yields bytes 6 to 9.
  if (block.size() < 4) return {};
  const std::uint32_t skip = be32(block.data());
  if (std::uint64_t(skip) + 4 > block.size()) return {};
  return {block.begin() + 4 + std::ptrdiff_t(skip), block.end()};
}

}  // namespace

// Decodes only the primary image into 8-bit or 16-bit interleaved RGB(A). The colour description,
// Exif and XMP are read from the same handle before the pixels are decoded.
Expected<DecodedImage> decodeHeif(Bytes b, const DecodeLimits& lim) {
  std::unique_ptr<heif_context, CtxFree> ctx(heif_context_alloc());
  if (!ctx) return unexpected(std::string(kErrNoMemory));
  // libheif takes one side-length limit, so the larger of the two limits is passed, clamped so it
  // fits the int parameter.
  heif_context_set_maximum_image_size_limit(ctx.get(), int(std::min<std::uint32_t>(
                                                           std::max(lim.maxWidth, lim.maxHeight), 0x7fffffff)));
  // The data is not copied, so b must stay valid while ctx lives; that holds because ctx is freed
  // when this function returns.
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), b.data(), b.size(), nullptr);
  if (e.code != heif_error_Ok) return unexpected(heifError(e));
  heif_image_handle* hp = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &hp);
  if (e.code != heif_error_Ok || !hp) return unexpected(heifError(e));
  std::unique_ptr<heif_image_handle, HandleFree> handle(hp);

  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  // A non-positive side is reported as too large.
  if (w <= 0 || h <= 0) return unexpected(std::string(kErrTooLarge));
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  // More than 8 luma bits (for example 10 or 12) selects 16-bit samples.
  const bool deep = bits > 8;
  raster::PixelFormat fmt{raster::ColorMode::Rgb, deep ? raster::SampleType::U16 : raster::SampleType::U8,
                          alpha};
  RawImage img;
  // libheif holds the decoded planes and its interleaved copy while we copy out.
  const std::uint64_t px = std::uint64_t(w) * std::uint64_t(h);
  // The extra amount counts twice the output size for libheif's buffers, which are held during the
  // copy-out. For example, 1000x1000 at 4 bytes per pixel adds 8,000,000 bytes.
  if (auto s = allocate(img, std::uint64_t(w), std::uint64_t(h), fmt, lim,
                        px * std::uint64_t(fmt.bytesPerPixel()) * 2);
      !s)
    return unexpected(s.error());

  DecodedImage out;
  // Colour description: an ICC profile wins over code points.
  const auto ptype = heif_image_handle_get_color_profile_type(handle.get());
  // Both ICC variants return raw profile bytes. A failed read leaves icc empty instead of failing
  // the decode.
  if (ptype == heif_color_profile_type_prof || ptype == heif_color_profile_type_rICC) {
    const std::size_t n = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (auto s = checkAlloc(n, lim); !s) return unexpected(s.error());
    out.icc.resize(n);
    if (n && heif_image_handle_get_raw_color_profile(handle.get(), out.icc.data()).code != heif_error_Ok)
      out.icc.clear();
  } else if (ptype == heif_color_profile_type_nclx) {
    heif_color_profile_nclx* nclx = nullptr;
    // libheif allocates the nclx struct; it is freed as soon as its four fields are copied.
    if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
      out.cicp = Cicp{int(nclx->color_primaries), int(nclx->transfer_characteristics),
                      int(nclx->matrix_coefficients), nclx->full_range_flag != 0};
      heif_nclx_color_profile_free(nclx);
    }
  }
  heif_item_id exifId = 0;
  // Only the first Exif block is read. A block that fails checkAlloc is skipped without an error.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifId, 1) == 1) {
    const std::size_t n = heif_image_handle_get_metadata_size(handle.get(), exifId);
    if (checkAlloc(n, lim)) {
      std::vector<std::uint8_t> block(n);
      if (n && heif_image_handle_get_metadata(handle.get(), exifId, block.data()).code == heif_error_Ok)
        out.exif = exifPayload(block);
    }
  }
  heif_item_id xmpId = 0;
  // XMP arrives as a "mime" block, so its content type is checked and other mime blocks are
  // ignored.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", &xmpId, 1) == 1) {
    const char* ct = heif_image_handle_get_metadata_content_type(handle.get(), xmpId);
    const std::size_t n = heif_image_handle_get_metadata_size(handle.get(), xmpId);
    if (ct && std::strcmp(ct, "application/rdf+xml") == 0 && checkAlloc(n, lim)) {
      out.xmp.resize(n);
      if (n && heif_image_handle_get_metadata(handle.get(), xmpId, out.xmp.data()).code != heif_error_Ok)
        out.xmp.clear();
    }
  }

  // The little-endian layouts fix the sample byte order, which le16 below reads independently of
  // the host.
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* ip = nullptr;
  e = heif_decode_image(handle.get(), &ip, heif_colorspace_RGB, chroma, nullptr);
  if (e.code != heif_error_Ok || !ip) return unexpected(heifError(e));
  std::unique_ptr<heif_image, ImageFree> image(ip);
  // The row loop relies on these sizes; a different decoded size would make it read outside the
  // plane or leave rows unwritten.
  if (heif_image_get_width(image.get(), heif_channel_interleaved) != w ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != h)
    return unexpected(std::string("HEIF: decoded size differs from the declared size"));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The stride may exceed rowBytes because of padding, so each source row starts at y * stride.
  if (!plane || stride < 0 || std::size_t(stride) < img.rowBytes())
    return unexpected(std::string("HEIF: decoding failed"));
  const int ch = fmt.channels();
  const int planeBits = deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
  // maxIn is the top value at the plane's bit depth, for example 1023 for 10 bits. A range of 16
  // bits or an unknown range uses 65535.
  const std::uint32_t maxIn = planeBits > 0 && planeBits < 16 ? (1u << planeBits) - 1 : 65535u;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = plane + std::size_t(y) * std::size_t(stride);
    if (!deep) {
      std::memcpy(img.row(y), s, img.rowBytes());
      continue;
    }
    std::uint16_t* d = img.row16(y);
    for (int i = 0; i < w * ch; ++i) {
      const std::uint32_t v = std::min<std::uint32_t>(le16(s + 2 * i), maxIn);
      // Values are clamped to maxIn, then rescaled with rounding. For 10 bits, v = 512 gives
      // (512*65535 + 511) / 1023 = 32800.
      d[i] = std::uint16_t((v * 65535u + maxIn / 2) / maxIn);  // full 16-bit range
    }
  }
  finish(out, std::move(img));
  return out;
}

}  // namespace tintwerk::codecs::detail
