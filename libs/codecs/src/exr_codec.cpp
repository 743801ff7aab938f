// OpenEXR scanline and tiled images (flat R, G, B / Y and A channels) through the C++ library.
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <cstring>
#include <exception>

#include "internal.hpp"

namespace tintwerk::codecs::detail {

namespace {

// Imf::IStream over a byte span: a short read throws "truncated", which decodeExr maps to
// kErrTruncated; read returns whether bytes remain.
class MemIn : public Imf::IStream {
 public:
  explicit MemIn(Bytes b) : Imf::IStream("memory"), b_(b) {}
  bool read(char c[], int n) override {
    if (n < 0 || std::uint64_t(n) > b_.size() - pos_) throw std::runtime_error("truncated");
    std::memcpy(c, b_.data() + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < b_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  // Seeks past the end clamp to the end so the next read fails as truncated.
  void seekg(std::uint64_t p) override { pos_ = p > b_.size() ? b_.size() : p; }

 private:
  Bytes b_;
  std::uint64_t pos_ = 0;
};

// Vector-backed Imf::OStream: writes past the end grow it, and seeks back let later writes
// overwrite earlier bytes.
class MemOut : public Imf::OStream {
 public:
  explicit MemOut(std::vector<std::uint8_t>& v) : Imf::OStream("memory"), v_(v) {}
  void write(const char c[], int n) override {
    if (pos_ + std::uint64_t(n) > v_.size()) v_.resize(std::size_t(pos_ + std::uint64_t(n)));
    std::memcpy(v_.data() + pos_, c, std::size_t(n));
    pos_ += std::uint64_t(n);
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t p) override { pos_ = p; }

 private:
  std::vector<std::uint8_t>& v_;
  std::uint64_t pos_ = 0;
};

}  // namespace

Expected<DecodedImage> decodeExr(Bytes b, const DecodeLimits& lim) {
  try {
    MemIn in(b);
    Imf::InputFile file(in, 1);
    const auto& hdr = file.header();
    const Imath::Box2i dw = hdr.dataWindow();
    // The data window is inclusive: min.x 0 and max.x 1919 give a width of 1920.
    const std::int64_t w = std::int64_t(dw.max.x) - dw.min.x + 1, h = std::int64_t(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0) return unexpected(std::string("invalid OpenEXR data"));
    const auto& chans = hdr.channels();
    // Full RGB wins; Y is used only without it.
    const bool rgb = chans.findChannel("R") && chans.findChannel("G") && chans.findChannel("B");
    const bool y = !rgb && chans.findChannel("Y");
    const bool alpha = chans.findChannel("A") != nullptr;
    if (!rgb && !y) return unexpected(std::string("the OpenEXR file has no R, G, B or Y channels"));
    raster::PixelFormat fmt{rgb ? raster::ColorMode::Rgb : raster::ColorMode::Grayscale, raster::SampleType::F32, alpha};
    RawImage img;
    if (auto s = allocate(img, std::uint64_t(w), std::uint64_t(h), fmt, lim); !s) return unexpected(s.error());
    const std::size_t ch = std::size_t(fmt.channels());
    // xs steps one pixel and ys one row in the interleaved float raster, e.g. xs 16 for RGBA.
    const std::size_t xs = ch * sizeof(float), ys = xs * std::size_t(w);
    // Slices are addressed from the data window's origin.
    char* base = reinterpret_cast<char*>(img.data.data()) - std::ptrdiff_t(dw.min.x) * std::ptrdiff_t(xs) -
                 std::ptrdiff_t(dw.min.y) * std::ptrdiff_t(ys);
    Imf::FrameBuffer fb;
    std::size_t c = 0;
    // Channels are inserted in raster order, R, G, B or Y, then A, so c is each channel's
    // interleaved slot.
    for (const char* name : {"R", "G", "B", "Y", "A"}) {
      if ((rgb && std::strcmp(name, "Y") == 0) || (!rgb && name[0] != 'Y' && name[0] != 'A')) continue;
      if (name[0] == 'A' && !alpha) continue;
      // FLOAT slices have the library convert half or integer channel data to float.
      fb.insert(name, Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, name[0] == 'A' ? 1.0 : 0.0));
      ++c;
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    DecodedImage out;
    finish(out, std::move(img));
    return out;
  } catch (const std::exception& e) {
    std::string m = e.what();
    if (m.find("truncated") != std::string::npos || m.find("Unexpected end") != std::string::npos)
      return unexpected(std::string(kErrTruncated));
    return unexpected(std::string("invalid OpenEXR data"));
  }
}

Expected<EncodedImage> encodeExr(const FlatImage& img, const EncodeOptions& o) {
  EncodedImage res;
  warnDroppedMetadata(img, o, false, false, res.warnings);
  // An A channel is written only when some pixel is not opaque.
  const bool alpha = !isOpaque(img);
  // HALF when 16 bits are requested, or when none is requested and the source is not float;
  // otherwise FLOAT.
  const Imf::PixelType pt = (o.bitDepth && *o.bitDepth == 16) || (!o.bitDepth && img.depth != raster::SampleType::F32)
                                ? Imf::HALF : Imf::FLOAT;
  try {
    Imf::Header hdr(img.width, img.height);
    hdr.compression() = Imf::ZIP_COMPRESSION;
    for (const char* n : {"R", "G", "B"}) hdr.channels().insert(n, Imf::Channel(pt));
    if (alpha) hdr.channels().insert("A", Imf::Channel(pt));
    MemOut os(res.bytes);
    Imf::OutputFile file(os, hdr, 1);
    // The writer takes samples in the channels' own type.
    Imf::FrameBuffer fb;
    // halves must live until writePixels, as its slices point into it.
    std::vector<half> halves;
    // Four interleaved floats per pixel; the writer only reads through this pointer.
    char* base = const_cast<char*>(reinterpret_cast<const char*>(img.rgba.data()));
    std::size_t bps = sizeof(float);
    if (pt == Imf::HALF) {
      halves.assign(img.rgba.begin(), img.rgba.end());
      base = reinterpret_cast<char*>(halves.data());
      bps = sizeof(half);
    }
    // Strides skip all four source channels even when A is not written.
    const std::size_t xs = 4 * bps, ys = xs * std::size_t(img.width);
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < (alpha ? 4 : 3); ++c)
      fb.insert(names[c], Imf::Slice(pt, base + std::size_t(c) * bps, xs, ys));
    file.setFrameBuffer(fb);
    file.writePixels(img.height);
  } catch (const std::exception& e) {
    return unexpected(std::string("OpenEXR encoding failed: ") + e.what());
  }
  return res;
}

}  // namespace tintwerk::codecs::detail
