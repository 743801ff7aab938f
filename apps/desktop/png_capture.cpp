/*
 * Captures the current back buffer as a PNG in memory. It reads the pixels with glReadPixels, then
 * has libpng write rows through writeBytes into a byte vector, with the rows flipped and alpha
 * forced opaque.
 */
#include <GL/gl.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "desktop.hpp"

namespace tintwerk::desktop {

namespace {
void writeBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flushNothing(png_structp) {}
}  // namespace

Expected<std::vector<std::uint8_t>> captureBackBufferPng(int w, int h) {
  if (w <= 0 || h <= 0) return unexpected(std::string("the image has a zero side"));
  std::vector<std::uint8_t> pixels(std::size_t(w) * std::size_t(h) * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return unexpected(std::string("the captured geometry has no valid pixel size"));
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(std::size_t(h), nullptr);
  // libpng reports errors by jumping back to this setjmp, which frees its structures and returns
  // the failure.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return unexpected(std::string("png encoding failed"));
  }
  png_set_write_fn(png, &out, writeBytes, flushNothing);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 3 trades some file size for faster encoding.
  png_set_compression_level(png, 3);
  // OpenGL rows run bottom-up; alpha of the window is opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  // PNG row y points at GL row h - 1 - y. With h = 2, row 0 starts w * 4 bytes in, at the second
  // row read.
  for (int y = 0; y < h; ++y) rows[std::size_t(y)] = pixels.data() + std::size_t(h - 1 - y) * std::size_t(w) * 4;
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace tintwerk::desktop
