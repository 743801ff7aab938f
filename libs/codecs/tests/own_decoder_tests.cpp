// Our own decoders for the rarer formats, against files written byte by byte here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk;
using namespace tintwerk::codecs;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte writers at a fixed offset: the buffer grows when needed, with zero bytes filling any gap,
// and only the low 16 or 32 bits of v are stored.
void le16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}
void le32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void be16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = std::uint8_t(v >> 8), b[at + 1] = std::uint8_t(v);
}
void be32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}
// put appends; putAt overwrites at an offset and grows the buffer. Neither writes a terminating
// zero.
void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void putAt(Bytes& b, std::size_t at, std::string_view s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  std::memcpy(&b[at], s.data(), s.size());
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// drop must not exceed the size, or the resize wraps around.
Bytes cutTo(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Stored samples of the decoded surface, row-major.
std::vector<std::uint8_t> raw8(const DecodedImage& d) {
  // Returns the surface's stored bytes unconverted, so tests see palette-expanded RGB, 16-bit
  // samples and so on exactly as the decoder stored them.
  return d.pixels.readRegionRaw(raster::Rect::xywh(0, 0, d.width, d.height));
}
std::vector<std::uint16_t> raw16(const DecodedImage& d) {
  // Reinterprets the stored bytes as host-order 16-bit samples.
  auto r = raw8(d);
  std::vector<std::uint16_t> v(r.size() / 2);
  std::memcpy(v.data(), r.data(), r.size());
  return v;
}

// A failed decode is recorded as a test failure but a default image is returned, so the caller's
// size asserts then stop the test.
DecodedImage decodeOk(ImageFormat f, const Bytes& b) {
  auto r = decodeImageAs(f, b);
  EXPECT_TRUE(r.ok()) << formatName(f) << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : DecodedImage{};
}

// Scales a 10-bit sample to 16 bits with rounding: 1023 gives 65535, 0 gives 0, and 512 gives
// (33553920 + 511) / 1023 = 32800.
std::uint16_t widen10(std::uint32_t v) { return std::uint16_t((v * 65535 + 511) / 1023); }

// --- fixtures ------------------------------------------------------------------------------

// 8-bit indexed PCX, 4 x 2: RLE runs plus a literal that needs the escape (>= 0xC0).
Bytes pcxIndexed() {
  // 128-byte header. Width and height are stored as inclusive maxima, so xmax 3 and ymax 1 give 4
  // x 2 pixels; one plane of 4 bytes per line.
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
  le16(b, 8, 3), le16(b, 10, 1);  // xmax, ymax
  b[65] = 1;
  le16(b, 66, 4);
  // Row 0: 1 1 1 200 ; row 1: 2 3 3 3
  for (int v : {0xC3, 1, 0xC1, 200, 2, 0xC3, 3}) b.push_back(std::uint8_t(v));
  // Marker byte, then a 768-byte palette in which entry i is (i, 255 - i, i / 2), so each decoded
  // colour reveals its index.
  b.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    b.push_back(std::uint8_t(i));
    b.push_back(std::uint8_t(255 - i));
    b.push_back(std::uint8_t(i / 2));
  }
  return b;
}

// 24-bit PCX (three 8-bit planes), 2 x 1, no RLE escapes needed.
Bytes pcxRgb() {
  // 2 x 1 with three planes of 2 bytes each. The planes are stored one after another per line, and
  // every byte is below 0xC0, so all of them are literals.
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
  le16(b, 8, 1), le16(b, 10, 0);
  b[65] = 3;
  le16(b, 66, 2);
  for (int v : {10, 20, 30, 40, 50, 60}) b.push_back(std::uint8_t(v));  // R plane, G plane, B plane
  return b;
}

// 4-plane 16-colour PCX, 8 x 1, with its header palette.
Bytes pcxPlanar() {
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 1;
  le16(b, 8, 7), le16(b, 10, 0);
  // The palette in the header: entry i has red i * 16 and zero green and blue.
  for (int i = 0; i < 16; ++i) b[16 + std::size_t(i) * 3] = std::uint8_t(i * 16);
  b[65] = 4;
  le16(b, 66, 1);
  // Pixel x has index x (plane p holds bit p of the index).
  for (int pl = 0; pl < 4; ++pl) {
    std::uint8_t byte = 0;
    // Bit 7 - x holds bit pl of x, giving 0x55, 0x33, 0x0F and 0x00 for planes 0 to 3. None
    // reaches 0xC0, so the escape branch is not taken for this fixture.
    for (int x = 0; x < 8; ++x) byte |= std::uint8_t(((x >> pl) & 1) << (7 - x));
    if (byte >= 0xC0) b.push_back(0xC1);
    b.push_back(byte);
  }
  return b;
}

// A "DDS " magic and then a 124-byte header: size at 4, flags at 8, height at 12, width at 16,
// pixel-format block from 76 (flags at 80, four-character code at 84, bit count at 88, four masks
// from 92), and caps at 108.
Bytes ddsHeader(std::uint32_t w, std::uint32_t h, std::uint32_t pfFlags, const char* cc, std::uint32_t bits = 0,
                std::array<std::uint32_t, 4> masks = {}) {
  Bytes b;
  put(b, "DDS ");
  b.resize(128, 0);
  le32(b, 4, 124);
  le32(b, 8, 0x1007);
  le32(b, 12, h);
  le32(b, 16, w);
  le32(b, 76, 32);
  le32(b, 80, pfFlags);
  if (cc) putAt(b, 84, cc);
  le32(b, 88, bits);
  for (int i = 0; i < 4; ++i) le32(b, 92 + std::size_t(i) * 4, masks[std::size_t(i)]);
  le32(b, 108, 0x1000);
  return b;
}

// A BC1 4 x 4 block: c0 red, c1 blue, row y uses index y for every pixel.
Bytes ddsBc1(bool transparentMode) {
  // A single 8-byte BC1 block follows the 128 header bytes.
  Bytes b = ddsHeader(4, 4, 0x4, "DXT1");
  // RGB565 endpoints: red 0xF800 is numerically greater than blue 0x001F, so writing red first
  // selects the opaque four-colour mode and swapping them selects the mode with transparency.
  std::uint16_t red = 0xF800, blue = 0x001F;
  std::size_t at = b.size();
  le16(b, at, transparentMode ? blue : red);
  le16(b, at + 2, transparentMode ? red : blue);
  // Bytes 0x00, 0x55, 0xAA and 0xFF hold the 2-bit index 0, 1, 2 or 3 four times, one byte per
  // row.
  for (int y = 0; y < 4; ++y) b.push_back(std::uint8_t(y * 0x55));  // four 2-bit indices of y
  return b;
}

// DPX header of 2048 bytes followed by the element data.
Bytes dpx(bool big, std::uint32_t w, std::uint32_t h, int descriptor, int bits, int packing) {
  Bytes b(2048, 0);
  // Every multi-byte header field goes through these, so a single flag switches the whole file's
  // byte order.
  auto u32 = [&](std::size_t at, std::uint32_t v) { big ? be32(b, at, v) : le32(b, at, v); };
  auto u16 = [&](std::size_t at, std::uint32_t v) { big ? be16(b, at, v) : le16(b, at, v); };
  // The magic spelled in file order tells the reader the byte order.
  putAt(b, 0, big ? "SDPX" : "XPDS");
  u32(4, 2048);
  putAt(b, 8, "V2.0");
  // Creator and project text, which the decoder reports as DPX:Creator and DPX:Project.
  putAt(b, 160, "tintwerk test");
  putAt(b, 260, "a project");
  u16(768, 0);
  u16(770, 1);
  // Width and height of the single image element (element count 1 at 770).
  u32(772, w);
  u32(776, h);
  // Data sign 0; the refusal test writes 1 here to get the signed-samples error.
  u32(780, 0);
  // Descriptor; these tests pass 50 for three-sample RGB data and 6 for single-channel luma.
  b[800] = std::uint8_t(descriptor);
  b[801] = 2, b[802] = 2, b[803] = std::uint8_t(bits);
  // Packing: 0 for the 8- and 16-bit cases, and 1 or 2 to choose which end of a 32-bit word the
  // three 10-bit samples sit at.
  u16(804, std::uint32_t(packing));
  u16(806, 0);
  // Offset of the element data, the same 2048 as the file header offset written at byte 4.
  u32(808, 2048);
  u32(812, 0);
  // Frame position 7 and a timecode word whose bytes 01 02 03 04 the decoder prints as
  // 01:02:03:04.
  u32(1712, 7);
  u32(1920, 0x01020304);
  return b;
}

// Cineon header for 10-bit RGB, w x h, data at 1024.
Bytes cineonHeader(std::uint32_t w, std::uint32_t h) {
  Bytes b(1024, 0);
  // Big-endian magic, and the image data offset 1024 at byte 4.
  be32(b, 0, 0x802A5FD7);
  be32(b, 4, 1024);
  // Channel count 3, then one 28-byte record per channel from 196 with designator c + 1, 10 bits,
  // width and height.
  b[193] = 3;
  for (int c = 0; c < 3; ++c) {
    b[196 + std::size_t(c) * 28 + 1] = std::uint8_t(c + 1);
    b[196 + std::size_t(c) * 28 + 2] = 10;
    be32(b, 200 + std::size_t(c) * 28, w);
    be32(b, 204 + std::size_t(c) * 28, h);
  }
  b[681] = 5;
  return b;
}

// DICOM element writers (little-endian).
void dcmExplicit(Bytes& b, std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& v) {
  std::size_t at = b.size();
  le16(b, at, g), le16(b, at + 2, e);
  putAt(b, at + 4, vr);
  const std::string s(vr);
  if (s == "OB" || s == "OW" || s == "SQ" || s == "UN") {
    le16(b, at + 6, 0);
    le32(b, at + 8, std::uint32_t(v.size()));
  } else {
    le16(b, at + 6, std::uint32_t(v.size()));
  }
  b.insert(b.end(), v.begin(), v.end());
}
// Implicit-VR element: tag and 32-bit length, with no VR.
void dcmImplicit(Bytes& b, std::uint16_t g, std::uint16_t e, const Bytes& v) {
  std::size_t at = b.size();
  le16(b, at, g), le16(b, at + 2, e);
  le32(b, at + 4, std::uint32_t(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
// A little-endian 16-bit value.
Bytes us(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
// Pads odd-length strings with a NUL byte to even length, since DICOM values have even length;
// also used for the code-string photometric value.
Bytes uid(std::string s) {
  if (s.size() % 2) s.push_back('\0');
  return text(s);
}

// Defaults describe a 3 x 2, 16-bit-allocated, 12-bit-stored unsigned monochrome image in explicit
// VR little endian; pixels must be filled by the test.
struct DicomSpec {
  std::string syntax = "1.2.840.10008.1.2.1";
  bool explicitVr = true;
  std::string photometric = "MONOCHROME2";
  int bitsAllocated = 16, bitsStored = 12, highBit = 11, pixelRep = 0;
  int rows = 2, cols = 3;
  Bytes pixels;
  bool withPixels = true;
  bool withSequence = true;
};

Bytes dicom(const DicomSpec& s) {
  // 128-byte preamble, then the DICM magic that the decoder looks for at offset 128.
  Bytes b(128, 0);
  put(b, "DICM");
  // The transfer-syntax element is always written explicitly; explicitVr only changes the elements
  // after it.
  dcmExplicit(b, 0x0002, 0x0010, "UI", uid(s.syntax));
  auto el = [&](std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& v) {
    if (s.explicitVr) dcmExplicit(b, g, e, vr, v);
    else dcmImplicit(b, g, e, v);
  };
  el(0x0008, 0x0060, "CS", text("OT"));
  // When enabled, the sequence sits between the modality element and the image elements, so the
  // decoder must step over it to reach them.
  if (s.withSequence) {
    // A sequence of undefined length with one item of undefined length, to be skipped.
    std::size_t at = b.size();
    le16(b, at, 0x0008), le16(b, at + 2, 0x1140);
    if (s.explicitVr) {
      putAt(b, at + 4, "SQ");
      le16(b, at + 6, 0);
      le32(b, at + 8, 0xFFFFFFFF);
    } else {
      le32(b, at + 4, 0xFFFFFFFF);
    }
    at = b.size();
    // Item start with undefined length; its end is found only from the item delimiter (FFFE,E00D)
    // written below.
    le16(b, at, 0xFFFE), le16(b, at + 2, 0xE000), le32(b, at + 4, 0xFFFFFFFF);
    el(0x0008, 0x1150, "UI", uid("1.2.3"));
    at = b.size();
    le16(b, at, 0xFFFE), le16(b, at + 2, 0xE00D), le32(b, at + 4, 0);
    at = b.size();
    // The sequence delimiter ends the undefined-length sequence opened at (0008,1140).
    le16(b, at, 0xFFFE), le16(b, at + 2, 0xE0DD), le32(b, at + 4, 0);
  }
  // Samples per pixel: 3 only for RGB, otherwise 1.
  el(0x0028, 0x0002, "US", us(std::uint16_t(s.photometric == "RGB" ? 3 : 1)));
  el(0x0028, 0x0004, "CS", uid(s.photometric));
  el(0x0028, 0x0010, "US", us(std::uint16_t(s.rows)));
  el(0x0028, 0x0011, "US", us(std::uint16_t(s.cols)));
  el(0x0028, 0x0100, "US", us(std::uint16_t(s.bitsAllocated)));
  el(0x0028, 0x0101, "US", us(std::uint16_t(s.bitsStored)));
  el(0x0028, 0x0102, "US", us(std::uint16_t(s.highBit)));
  el(0x0028, 0x0103, "US", us(std::uint16_t(s.pixelRep)));
  // The pixel data VR follows bitsAllocated: OB for 8 bits, OW otherwise; withPixels false leaves
  // the element out entirely.
  if (s.withPixels) el(0x7FE0, 0x0010, s.bitsAllocated == 8 ? "OB" : "OW", s.pixels);
  return b;
}

// IFF chunk: four-character id, big-endian length of the unpadded data, the data, and one pad byte
// when the length is odd.
Bytes chunk(const char* id, const Bytes& data) {
  Bytes b;
  put(b, std::string_view(id, 4));
  be32(b, 4, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
  return b;
}
// 20-byte BMHD: width and height at 0 and 2, planes at 8, masking at 9, compression at 10,
// transparent colour at 12, and a 1:1 aspect at 14 and 15.
Bytes bmhd(int w, int h, int planes, int masking, int compression, int transparent = 0) {
  Bytes d(20, 0);
  be16(d, 0, std::uint32_t(w)), be16(d, 2, std::uint32_t(h));
  d[8] = std::uint8_t(planes), d[9] = std::uint8_t(masking), d[10] = std::uint8_t(compression);
  be16(d, 12, std::uint32_t(transparent));
  d[14] = d[15] = 1;
  return d;
}
// The FORM length covers the type id plus every chunk, pad bytes included.
Bytes form(const char* type, std::vector<Bytes> chunks) {
  Bytes body;
  put(body, std::string_view(type, 4));
  for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  put(b, "FORM");
  be32(b, 4, std::uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// 2-plane ILBM, 3 x 2, ByteRun1. Pixel indices: row 0: 0 1 2, row 1: 3 3 3.
Bytes ilbm() {
  // Four palette entries: black, red, green and blue.
  Bytes cmap = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  // Row 0: plane0 bits 0,1,0 -> 0x40 ; plane1 bits 0,0,1 -> 0x20. Each plane row is 2 bytes.
  // Row 1: both planes 1,1,1 -> 0xE0.
  Bytes body = {3, 0x40, 0x00, 0x20, 0x00,   // literal of 4
                0x01, 0xE0, 0x00,            // literal of 2
                0xFF, 0xE0};                 // E0 repeated twice
  // An all-zero CAMG, so no special viewport mode applies.
  Bytes camg(4, 0);
  return form("ILBM", {chunk("BMHD", bmhd(3, 2, 2, 0, 1)), chunk("CMAP", cmap), chunk("CAMG", camg),
                       chunk("BODY", body)});
}

// A truncation and corruption sweep: never crashes, every refusal has a text.
void sweep(ImageFormat f, const Bytes& good) {
  // The truncation step is 1 + n / 32, so every length is tried at first and the step grows
  // slowly; a cut may decode, but any refusal must carry text.
  for (std::size_t n = 0; n < good.size(); n += 1 + n / 32) {
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    auto r = decodeImageAs(f, cut);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  std::uint32_t seed = 777;
  // Linear-congruential generator from a fixed seed, so every run sees the same corruptions.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    Bytes b = good;
    const int flips = 1 + int(next() % 6);
    // Overwrites one to six random positions with random bytes; a write may happen to keep the old
    // value.
    for (int i = 0; i < flips; ++i) b[next() % b.size()] = std::uint8_t(next() >> 24);
    auto r = decodeImageAs(f, b);
    // When a corrupted file still decodes, its surface must hold exactly width times height times
    // bytesPerPixel bytes.
    if (r.ok()) {
      ASSERT_GT(r->width, 0);
      EXPECT_EQ(raw8(*r).size(), std::size_t(r->width) * std::size_t(r->height) *
                                     std::size_t(r->pixelFormat.bytesPerPixel()));
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

}  // namespace

// --- PCX -----------------------------------------------------------------------------------

TEST(Pcx, IndexedRleWithTrailingPalette) {
  auto d = decodeOk(ImageFormat::Pcx, pcxIndexed());
  ASSERT_EQ(d.width, 4);
  ASSERT_EQ(d.height, 2);
  EXPECT_EQ(d.pixelFormat.mode, raster::ColorMode::Indexed);
  ASSERT_EQ(d.palette.size(), 256u);
  const int idx[8] = {1, 1, 1, 200, 2, 3, 3, 3};
  // Each stored pixel is the palette's three colour bytes, so red gives the index, green 255 minus
  // it, and blue half of it.
  auto px = raw8(d);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(px[std::size_t(i) * 3], idx[i]) << i;
    EXPECT_EQ(px[std::size_t(i) * 3 + 1], 255 - idx[i]) << i;
    EXPECT_EQ(px[std::size_t(i) * 3 + 2], idx[i] / 2) << i;
  }
}

TEST(Pcx, RgbPlanesAndSixteenColourPlanes) {
  auto rgb = decodeOk(ImageFormat::Pcx, pcxRgb());
  EXPECT_EQ(rgb.pixelFormat.mode, raster::ColorMode::Rgb);
  // Plane-sequential R R, G G, B B input must come out interleaved per pixel.
  EXPECT_EQ(raw8(rgb), (std::vector<std::uint8_t>{10, 30, 50, 20, 40, 60}));
  auto pl = decodeOk(ImageFormat::Pcx, pcxPlanar());
  ASSERT_EQ(pl.width, 8);
  auto px = raw8(pl);
  // Pixel x has index x, whose palette red is x * 16.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px[std::size_t(x) * 3], x * 16) << x;
}

TEST(Pcx, Refusals) {
  Bytes noPalette = pcxIndexed();
  // The palette marker byte sits 769 bytes from the end, before the 768 palette bytes; zeroing it
  // must cause the missing-palette refusal.
  noPalette[noPalette.size() - 769] = 0;
  Bytes zeroRun = pcxIndexed();
  // Byte 128 is the first data byte; 0xC0 is a run of length zero.
  zeroRun[128] = 0xC0;
  Bytes crossing = pcxIndexed();
  crossing[128] = 0xC5;  // five pixels into a four-pixel line
  Bytes badLayout = pcxRgb();
  // Two planes of 8 bits is not one of the accepted layouts.
  badLayout[65] = 2;
  Bytes shortLine = pcxRgb();
  le16(shortLine, 66, 1);  // 1 byte per plane line for 2 pixels
  struct Case { const char* what; Bytes b; const char* text; } cases[] = {
      {"no palette", noPalette, "8-bit indexed PCX has no 256-colour palette"},
      {"zero run", zeroRun, "RLE packet crosses a scanline or has zero length"},
      {"crossing run", crossing, "RLE packet crosses a scanline or has zero length"},
      {"two planes of 8 bits", badLayout, "invalid PCX header or unsupported pixel layout"},
      {"line too short", shortLine, "invalid PCX header or unsupported pixel layout"},
      {"cut pixels", cutTo(pcxRgb(), 2), "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Pcx, c.b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- XPM -----------------------------------------------------------------------------------

TEST(Xpm, Xpm3WithCommentsEscapesAndNone) {
  // 3 x 2 pixels with three colours keyed by two characters. The keys are "a ", an escaped quote
  // plus a space (None, so transparent) and "b " (its mono part is ignored, and short hex #00f
  // means blue), and a trailing // comment follows one string.
  const char* src =
      "/* XPM */\n"
      "static char *x[] = {\n"
      "/* width height colours chars */\n"
      "\"3 2 3 2\",\n"
      "\"a  c #FF0000\", // red\n"
      "\"\\\" c None\",\n"
      "\"b  m white c #00f\",\n"
      "\"a \\\" b \",\n"
      "\"b b a \"};\n";
  auto d = decodeOk(ImageFormat::Xpm, text(src));
  ASSERT_EQ(d.width, 3);
  ASSERT_TRUE(d.pixelFormat.alpha);
  // Row 0 reads red, transparent, blue and row 1 blue, blue, red, each as RGBA bytes.
  EXPECT_EQ(raw8(d), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255,
                                                0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(Xpm, Xpm2AndNamedColours) {
  // XPM2 with CRLF line ends and X11 colour names; gray50 becomes 128.
  auto d = decodeOk(ImageFormat::Xpm, text("! XPM2\r\n2 1 2 1\r\n. c white\r\n# c gray50\r\n.#\r\n"));
  ASSERT_EQ(d.width, 2);
  EXPECT_FALSE(d.pixelFormat.alpha);
  EXPECT_EQ(raw8(d), (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128}));
}

TEST(Xpm, Refusals) {
  // Duplicate key, a row three keys wide for width 2, one row for height 2, an unterminated
  // string, a wrong header comment and a non-numeric width.
  struct Case { const char* src; const char* text; } cases[] = {
      {"/* XPM */ {\"2 1 2 1\", \"a c #000\", \"a c #fff\", \"aa\"};", "duplicate XPM palette key"},
      {"/* XPM */ {\"2 1 1 1\", \"a c #000\", \"aaa\"};", "XPM row has the wrong width"},
      {"/* XPM */ {\"2 2 1 1\", \"a c #000\", \"aa\"};", "truncated data"},
      {"/* XPM */ {\"2 1 1 1\", \"a c #000\", \"aa", "truncated data"},
      {"/* XPN */", "not an XPM2/XPM3 image"},
      {"/* XPM */ {\"two 1 1 1\"};", "not an XPM2/XPM3 image"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Xpm, text(c.src));
    ASSERT_FALSE(r.ok()) << c.src;
    EXPECT_EQ(r.error(), c.text) << c.src;
  }
}

// --- DDS -----------------------------------------------------------------------------------

TEST(Dds, Bc1OpaqueAndTransparentModes) {
  // Opaque mode: c0 red, c1 blue, c2 = 2/3 red + 1/3 blue, c3 = 1/3 red + 2/3 blue.
  auto d = decodeOk(ImageFormat::Dds, ddsBc1(false));
  ASSERT_EQ(d.width, 4);
  auto px = raw8(d);
  // The row-2 and row-3 blends round 2/3 of 255 to 170 and 1/3 of it to 85.
  const std::uint8_t expect[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(px[std::size_t((y * 4 + x) * 4 + c)], expect[y][c]) << y << "," << c;
  // c0 <= c1: index 2 is the midpoint, index 3 transparent black.
  auto t = decodeOk(ImageFormat::Dds, ddsBc1(true));
  auto tp = raw8(t);
  // Bytes 32 to 35 are row 2 pixel 0 (rows are 16 bytes), the midpoint colour; bytes 48 to 51 are
  // row 3, transparent black.
  EXPECT_EQ(std::vector<std::uint8_t>(tp.begin() + 32, tp.begin() + 36), (std::vector<std::uint8_t>{127, 0, 127, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(tp.begin() + 48, tp.begin() + 52), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Dds, Bc3AlphaAndUncompressedMasks) {
  Bytes b = ddsHeader(4, 4, 0x4, "DXT5");
  // Alpha endpoints 255, 0 (eight-value ramp); index i%8 per pixel; colour block all white.
  b.push_back(255), b.push_back(0);
  std::uint64_t bits = 0;
  // Sixteen 3-bit indices packed into 48 bits, pixel i getting i % 8, stored little-endian in six
  // bytes.
  for (int i = 0; i < 16; ++i) bits |= std::uint64_t(i % 8) << (3 * i);
  for (int i = 0; i < 6; ++i) b.push_back(std::uint8_t(bits >> (8 * i)));
  // Colour block with both endpoints 0xFFFF and all indices 0, so every pixel's colour is white.
  for (int v : {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}) b.push_back(std::uint8_t(v));
  auto d = decodeOk(ImageFormat::Dds, b);
  auto px = raw8(d);
  // With a0 > a1 the six in-between values are weighted sevenths rounded up by + 3; for example
  // index 2 is (1530 + 3) / 7 = 219.
  const int ramp[8] = {255, 0, (6 * 255 + 3) / 7, (5 * 255 + 3) / 7, (4 * 255 + 3) / 7, (3 * 255 + 3) / 7,
                       (2 * 255 + 3) / 7, (255 + 3) / 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(px[std::size_t(i) * 4 + 3], ramp[i % 8]) << i;

  // 16-bit 5:6:5 without alpha, 2 x 1.
  Bytes u = ddsHeader(2, 1, 0x40, nullptr, 16, {0xF800, 0x07E0, 0x001F, 0});
  le16(u, 128, 0xF800);
  le16(u, 130, 0x07E0);
  auto ud = decodeOk(ImageFormat::Dds, u);
  EXPECT_FALSE(ud.pixelFormat.alpha);
  // Pure red and pure green come back as three bytes per pixel because no alpha is declared.
  EXPECT_EQ(raw8(ud), (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0}));
}

TEST(Dds, Refusals) {
  Bytes size = ddsBc1(false);
  le32(size, 4, 100);
  Bytes cube = ddsBc1(false);
  // Offset 112 follows the caps word; writing these flags there must trigger the cubemap and
  // volume refusals.
  le32(cube, 112, 0x200 | 0xFE00);
  Bytes volume = ddsBc1(false);
  le32(volume, 112, 0x200000);
  Bytes dxt2 = ddsBc1(false);
  putAt(dxt2, 84, "DXT2");
  Bytes dxt4 = ddsBc1(false);
  putAt(dxt4, 84, "DXT4");
  struct Case { const char* what; Bytes b; const char* text; } cases[] = {
      {"signature", text("DDS_ and more bytes"), "missing the `DDS ` signature"},
      {"header size", size, "header size is not 124"},
      {"cubemap", cube, "cubemaps are not supported"},
      {"volume", volume, "volume textures are not supported"},
      {"dxt2", dxt2, "premultiplied-alpha DXT2/DXT4 textures are not supported"},
      {"dxt4", dxt4, "premultiplied-alpha DXT2/DXT4 textures are not supported"},
      {"short blocks", cutTo(ddsBc1(false), 1), "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Dds, c.b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- DPX -----------------------------------------------------------------------------------

TEST(Dpx, TenBitFilledBothByteOrdersAndMetadata) {
  for (bool big : {true, false}) {
    for (int packing : {1, 2}) {
      Bytes b = dpx(big, 2, 1, 50, 10, packing);
      // Six samples in two words: 1023 0 512 | 1 2 3
      const std::uint32_t s[6] = {1023, 0, 512, 1, 2, 3};
      for (int wd = 0; wd < 2; ++wd) {
        std::uint32_t word = 0;
        // Packing 1 puts the three samples at bits 22, 12 and 2, and packing 2 at bits 20, 10 and
        // 0; the word is then written in the file's byte order.
        for (int k = 0; k < 3; ++k) word |= s[wd * 3 + k] << ((packing == 1 ? 22 : 20) - 10 * k);
        big ? be32(b, 2048 + std::size_t(wd) * 4, word) : le32(b, 2048 + std::size_t(wd) * 4, word);
      }
      auto d = decodeOk(ImageFormat::Dpx, b);
      ASSERT_EQ(d.width, 2);
      EXPECT_EQ(d.pixelFormat.sample, raster::SampleType::U16);
      auto px = raw16(d);
      ASSERT_EQ(px.size(), 6u);
      // Every 10-bit sample comes back widened to 16 bits, for example 512 as 32800.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(px[std::size_t(i)], widen10(s[i])) << big << packing << i;
      // True only if the text entries contain key k with exactly the value v.
      auto has = [&](const char* k, const char* v) {
        for (auto& [key, val] : d.text)
          if (key == k) return val == v;
        return false;
      };
      EXPECT_TRUE(has("DPX:Creator", "tintwerk test"));
      EXPECT_TRUE(has("DPX:Project", "a project"));
      EXPECT_TRUE(has("DPX:FramePosition", "7"));
      EXPECT_TRUE(has("DPX:TimeCode", "01:02:03:04"));
    }
  }
}

TEST(Dpx, EightAndSixteenBitLuma) {
  Bytes b8 = dpx(true, 3, 2, 6, 8, 0);
  // Lines pad to 4 bytes.
  for (int v : {1, 2, 3, 0, 4, 5, 6, 0}) b8.push_back(std::uint8_t(v));
  auto d8 = decodeOk(ImageFormat::Dpx, b8);
  EXPECT_EQ(d8.pixelFormat.mode, raster::ColorMode::Grayscale);
  EXPECT_EQ(raw8(d8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  Bytes b16 = dpx(false, 2, 1, 6, 16, 0);
  // Little-endian 16-bit samples; 40000 checks that values above 32767 stay unsigned.
  le16(b16, 2048, 40000), le16(b16, 2050, 7);
  EXPECT_EQ(raw16(decodeOk(ImageFormat::Dpx, b16)), (std::vector<std::uint16_t>{40000, 7}));
  // Three 16-bit samples per line, two lines, written without line padding.
  Bytes tight = dpx(true, 3, 2, 6, 16, 0);
  // Six values in 12 bytes; with 4-byte line padding the second line would start at byte 8, but
  // the expected result shows it read from byte 6.
  for (std::uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u}) be16(tight, tight.size(), v * 1000);
  EXPECT_EQ(raw16(decodeOk(ImageFormat::Dpx, tight)), (std::vector<std::uint16_t>{1000, 2000, 3000, 4000, 5000, 6000}));
}

TEST(Dpx, Refusals) {
  Bytes sign = dpx(true, 2, 1, 50, 10, 1);
  be32(sign, 780, 1);
  Bytes offset = dpx(true, 2, 1, 50, 10, 1);
  be32(offset, 808, 100000);
  Bytes cut = dpx(true, 2, 1, 50, 10, 1);
  // Header plus one 32-bit word, while two pixels of three 10-bit samples need two words.
  cut.resize(2048 + 4);
  struct Case { const char* what; Bytes b; const char* text; } cases[] = {
      {"magic", text("SDPY"), "missing SDPX/XPDS magic number"},
      {"signed", sign, "data sign 1 (signed samples) is not supported"},
      {"offset", offset, "the image data offset is past the end of the file"},
      {"cut", cut, "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Dpx, c.b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- Cineon --------------------------------------------------------------------------------

TEST(Cineon, HandWrittenFileAndRoundTrip) {
  Bytes b = cineonHeader(1, 1);
  // One RGB pixel in one big-endian word, with samples at bits 22, 12 and 2.
  be32(b, 1024, (1023u << 22) | (100u << 12) | (5u << 2));
  auto d = decodeOk(ImageFormat::Cineon, b);
  EXPECT_EQ(raw16(d), (std::vector<std::uint16_t>{widen10(1023), widen10(100), widen10(5)}));

  // Written files read back within one 10-bit step.
  std::vector<float> px;
  // 5 x 3 pixels with ramps in red and blue and opaque alpha, so the comparison also covers alpha
  // surviving as 1.
  for (int i = 0; i < 5 * 3; ++i) px.insert(px.end(), {float(i) / 14.f, 0.5f, 1.f - float(i) / 14.f, 1.f});
  auto enc = encodeImage(ImageFormat::Cineon, FlatImage::of(5, 3, px));
  ASSERT_TRUE(enc.ok()) << enc.error();
  auto back = decodeImage(enc->bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->format, ImageFormat::Cineon);
  auto rgba = flatImageFromSurface(back->pixels, 5, 3).rgba;
  // The tolerance is half a 10-bit step plus float slack.
  for (std::size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(rgba[i], px[i], 0.5 / 1023 + 1e-5) << i;

  // Only the last magic byte differs, so the check covers the full four bytes.
  auto r = decodeImageAs(ImageFormat::Cineon, text("\x80\x2A\x5F\xD8"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing the Cineon magic number (802A5FD7)");
}

// --- DICOM ---------------------------------------------------------------------------------

TEST(Dicom, ExplicitSixteenBitTwelveStored) {
  DicomSpec s;
  // Bits above HighBit are overlay junk and must be masked off.
  for (std::uint16_t v : {0, 4095, 2048, 0xF001, 100, 1})
    s.pixels.insert(s.pixels.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  auto d = decodeOk(ImageFormat::Dicom, dicom(s));
  ASSERT_EQ(d.width, 3);
  ASSERT_EQ(d.height, 2);
  EXPECT_EQ(d.pixelFormat.mode, raster::ColorMode::Grayscale);
  // Scales a 12-bit value to 16 bits with rounding: 4095 gives 65535.
  auto w = [](std::uint32_t v) { return std::uint16_t((v * 65535 + 2047) / 4095); };
  // 0xF001 keeps only its low 12 bits, giving 1, and so expects the same value as the final sample
  // 1.
  EXPECT_EQ(raw16(d), (std::vector<std::uint16_t>{0, 65535, w(2048), w(1), w(100), w(1)}));
}

TEST(Dicom, ImplicitEightBitMonochromeOneAndRgb) {
  DicomSpec s;
  s.syntax = "1.2.840.10008.1.2";
  s.explicitVr = false;
  s.photometric = "MONOCHROME1";
  s.bitsAllocated = s.bitsStored = 8;
  s.highBit = 7;
  s.pixels = {0, 10, 255, 128, 1, 2};
  auto d = decodeOk(ImageFormat::Dicom, dicom(s));
  // MONOCHROME1 is inverted to 255 minus the value: 10 gives 245, and 128 gives 127.
  EXPECT_EQ(raw8(d), (std::vector<std::uint8_t>{255, 245, 0, 127, 254, 253}));

  DicomSpec c;
  c.photometric = "RGB";
  c.bitsAllocated = c.bitsStored = 8;
  c.highBit = 7;
  c.rows = 1, c.cols = 2;
  c.pixels = {1, 2, 3, 4, 5, 6};
  auto rgb = decodeOk(ImageFormat::Dicom, dicom(c));
  // RGB samples are stored interleaved and come back unchanged.
  EXPECT_EQ(raw8(rgb), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Dicom, Refusals) {
  DicomSpec jpeg;
  // The test labels this syntax compressed; its pixel data must be refused even though it has a
  // defined length.
  jpeg.syntax = "1.2.840.10008.1.2.4.50";
  jpeg.pixels.assign(12, 0);
  DicomSpec none;
  none.withPixels = false;
  DicomSpec high;
  // HighBit 16 does not fit in 16 allocated bits, whose highest bit is 15.
  high.highBit = 16;
  high.pixels.assign(12, 0);
  DicomSpec shortPx;
  // 10 bytes where 3 x 2 samples of 2 bytes need 12.
  shortPx.pixels.assign(10, 0);
  Bytes encapsulated = [] {
    DicomSpec s;
    s.withPixels = false;
    Bytes b = dicom(s);
    std::size_t at = b.size();
    le16(b, at, 0x7FE0), le16(b, at + 2, 0x0010);
    putAt(b, at + 4, "OB");
    le16(b, at + 6, 0);
    // Pixel data with undefined length, the encapsulated form, must be refused with the same text
    // as a compressed syntax.
    le32(b, at + 8, 0xFFFFFFFF);
    return b;
  }();
  struct Case { const char* what; Bytes b; const char* text; } cases[] = {
      {"magic", Bytes(132, 0), "not a DICOM file (no DICM magic)"},
      {"compressed syntax", dicom(jpeg), "encapsulated (compressed) pixel data"},
      {"undefined-length pixels", encapsulated, "encapsulated (compressed) pixel data"},
      {"no pixels", dicom(none), "no pixel data (7FE0,0010)"},
      {"high bit", dicom(high), "HighBit is outside the allocated bits"},
      {"short pixels", dicom(shortPx), "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Dicom, c.b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- IFF -----------------------------------------------------------------------------------

TEST(Iff, IlbmByteRun1WithPalette) {
  auto d = decodeOk(ImageFormat::Iff, ilbm());
  ASSERT_EQ(d.width, 3);
  ASSERT_EQ(d.height, 2);
  EXPECT_EQ(d.pixelFormat.mode, raster::ColorMode::Indexed);
  EXPECT_EQ(d.palette.size(), 4u);
  // Indices 0, 1, 2 and 3, 3, 3 expand to black, red, green and three blues.
  EXPECT_EQ(raw8(d), (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255}));
}

TEST(Iff, PbmTransparentColourAndTrueColour) {
  Bytes cmap(768, 0);
  // Palette entry i has red i, so the red byte reveals the index.
  for (int i = 0; i < 256; ++i) cmap[std::size_t(i) * 3] = std::uint8_t(i);
  // 3 x 1 chunky, rows padded to even: 5 9 5 pad; colour 9 is transparent.
  Bytes pbm = form("PBM ", {chunk("BMHD", bmhd(3, 1, 8, 2, 0, 9)), chunk("CMAP", cmap), chunk("BODY", {5, 9, 5, 0})});
  auto d = decodeOk(ImageFormat::Iff, pbm);
  ASSERT_TRUE(d.pixelFormat.alpha);
  // Index 9 gets alpha 0 while 5 stays opaque; the pad byte is not a pixel.
  EXPECT_EQ(raw8(d), (std::vector<std::uint8_t>{5, 0, 0, 255, 9, 0, 0, 0, 5, 0, 0, 255}));

  // 24 planes, 1 x 1: R = 0x81, G = 0x42, B = 0x24; each plane row is 2 bytes.
  Bytes body;
  for (int pl = 0; pl < 24; ++pl) {
    const std::uint32_t v = 0x244281u;
    // Plane pl holds bit pl of the 24-bit value in the row's top bit. Planes 0 to 7 give red 0x81,
    // 8 to 15 green 0x42 and 16 to 23 blue 0x24, and each plane row is padded to 2 bytes.
    body.push_back(std::uint8_t(((v >> pl) & 1) << 7));
    body.push_back(0);
  }
  auto t = decodeOk(ImageFormat::Iff, form("ILBM", {chunk("BMHD", bmhd(1, 1, 24, 0, 0)), chunk("BODY", body)}));
  EXPECT_EQ(raw8(t), (std::vector<std::uint8_t>{0x81, 0x42, 0x24}));
}

TEST(Iff, Refusals) {
  Bytes ham(4, 0);
  // These CAMG values are the ones the refusals below label HAM and EHB.
  be32(ham, 0, 0x800);
  Bytes ehb(4, 0);
  be32(ehb, 0, 0x80);
  struct Case { const char* what; Bytes b; const char* text; } cases[] = {
      {"not form", text("FORX\0\0\0\4ILBM"), "not an IFF/ILBM file (no FORM ... ILBM)"},
      {"other type", form("8SVX", {}), "not an IFF/ILBM file (no FORM ... ILBM)"},
      {"no bmhd", form("ILBM", {chunk("BODY", {0, 0})}), "no BMHD chunk"},
      {"ham", form("ILBM", {chunk("BMHD", bmhd(1, 1, 6, 0, 0)), chunk("CAMG", ham), chunk("BODY", Bytes(12, 0))}),
       "EHB and HAM viewport modes"},
      {"ehb", form("ILBM", {chunk("BMHD", bmhd(1, 1, 6, 0, 0)), chunk("CAMG", ehb), chunk("BODY", Bytes(12, 0))}),
       "EHB and HAM viewport modes"},
      {"pbm with mask", form("PBM ", {chunk("BMHD", bmhd(2, 1, 8, 1, 0)), chunk("BODY", {0, 0})}),
       "PBM requires 8-bit indices without a mask plane"},
      {"pbm of 4 bits", form("PBM ", {chunk("BMHD", bmhd(2, 1, 4, 0, 0)), chunk("BODY", {0, 0})}),
       "PBM requires 8-bit indices without a mask plane"},
      {"short body", form("ILBM", {chunk("BMHD", bmhd(3, 2, 2, 0, 0)), chunk("BODY", {0, 0})}), "truncated data"},
  };
  for (const auto& c : cases) {
    auto r = decodeImageAs(ImageFormat::Iff, c.b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
}

// --- every own decoder ---------------------------------------------------------------------

TEST(OwnDecoders, SniffedAndDecodedByContent) {
  DicomSpec s;
  s.pixels.assign(12, 0);
  const std::pair<ImageFormat, Bytes> files[] = {
      {ImageFormat::Pcx, pcxIndexed()},  {ImageFormat::Xpm, text("! XPM2\n1 1 1 1\n. c red\n.\n")},
      {ImageFormat::Dds, ddsBc1(false)}, {ImageFormat::Dpx, [] { Bytes b = dpx(true, 1, 1, 6, 8, 0); b.resize(2052); return b; }()},
      {ImageFormat::Cineon, [] { Bytes b = cineonHeader(1, 1); b.resize(1028); return b; }()},
      {ImageFormat::Dicom, dicom(s)},    {ImageFormat::Iff, ilbm()},
  };
  for (const auto& [f, b] : files) {
    EXPECT_TRUE(canDecode(f)) << formatName(f);
    // No format is given, so each must be recognised from its own bytes.
    auto r = decodeImage(b);
    ASSERT_TRUE(r.ok()) << formatName(f) << ": " << r.error();
    EXPECT_EQ(r->format, f);
  }
}

TEST(OwnDecoders, DeclaredSizesAreCheckedBeforeAllocating) {
  Bytes pcx = pcxRgb();
  // Inclusive maxima give 65535 x 65536 pixels from a file of a few bytes.
  le16(pcx, 8, 0xFFFE), le16(pcx, 10, 0xFFFF), le16(pcx, 66, 0xFFFF);
  Bytes dds = ddsHeader(200000, 200000, 0x4, "DXT1");
  Bytes dp = dpx(true, 200000, 200000, 50, 16, 0);
  dp.resize(dp.size() + 8);
  Bytes cin = cineonHeader(0x7FFFFFFF, 3);
  cin.resize(cin.size() + 8);
  DicomSpec s;
  s.rows = s.cols = 65535;
  s.pixels.assign(12, 0);
  Bytes iff = form("ILBM", {chunk("BMHD", bmhd(65535, 65535, 24, 0, 1)), chunk("BODY", {0})});
  const std::pair<ImageFormat, Bytes> cases[] = {{ImageFormat::Pcx, pcx}, {ImageFormat::Dds, dds},
                                                 {ImageFormat::Dpx, dp},  {ImageFormat::Cineon, cin},
                                                 {ImageFormat::Dicom, dicom(s)}, {ImageFormat::Iff, iff}};
  DecodeLimits lim;
  // With a 64 MiB limit every declared size here exceeds the budget, so each refusal must name
  // memory or size and not truncated data.
  lim.maxSingleAllocation = lim.maxTotalAllocation = 64u << 20;
  for (const auto& [f, b] : cases) {
    auto r = decodeImageAs(f, b, lim);
    ASSERT_FALSE(r.ok()) << formatName(f);
    EXPECT_TRUE(r.error() == kErrNoMemory || r.error() == kErrTooLarge) << formatName(f) << ": " << r.error();
  }
}

TEST(OwnDecoders, TruncatedAndCorruptedFilesNeverCrash) {
  DicomSpec s;
  for (int i = 0; i < 6; ++i) s.pixels.insert(s.pixels.end(), {std::uint8_t(i), 0});
  Bytes d10 = dpx(true, 2, 1, 50, 10, 1);
  // Pixel data padded with 0x55 to cover two 10-bit words.
  d10.resize(2056, 0x55);
  Bytes cin = cineonHeader(2, 2);
  // A 2 x 2 body of 16 bytes of 0x33, one word per pixel.
  cin.resize(1024 + 16, 0x33);
  sweep(ImageFormat::Pcx, pcxIndexed());
  sweep(ImageFormat::Pcx, pcxPlanar());
  sweep(ImageFormat::Xpm, text("/* XPM */ {\"2 2 2 1\", \"a c #102030\", \"b c None\", \"ab\", \"ba\"};"));
  sweep(ImageFormat::Dds, ddsBc1(false));
  sweep(ImageFormat::Dpx, d10);
  sweep(ImageFormat::Cineon, cin);
  sweep(ImageFormat::Dicom, dicom(s));
  sweep(ImageFormat::Iff, ilbm());
}

TEST(OwnEncoders, DpxAndIffRoundTrip) {
  // Mixed values with runs (ByteRun1 repeats) and noise (literals).
  std::vector<float> px;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 37; ++x)
      px.insert(px.end(), {x < 20 ? 0.5f : float((x * 7 + y * 13) % 256) / 255.f, float(y) / 8.f, float(x) / 36.f,
                           (x + y) % 3 ? 1.f : float(x % 5) / 4.f});
  struct Case { ImageFormat f; raster::SampleType depth; bool alpha; double tol; } cases[] = {
      {ImageFormat::Dpx, raster::SampleType::U16, true, 0.5 / 65535 + 1e-6},
      {ImageFormat::Dpx, raster::SampleType::U8, false, 0.5 / 255 + 1e-6},
      {ImageFormat::Iff, raster::SampleType::U8, true, 0.5 / 255 + 1e-6},
      {ImageFormat::Iff, raster::SampleType::U8, false, 0.5 / 255 + 1e-6},
  };
  for (const auto& c : cases) {
    FlatImage img = FlatImage::of(37, 9, px);
    img.depth = c.depth;
    img.hasAlpha = c.alpha;
    auto enc = encodeImage(c.f, img);
    ASSERT_TRUE(enc.ok()) << formatName(c.f) << ": " << enc.error();
    auto d = decodeImage(enc->bytes);
    ASSERT_TRUE(d.ok()) << formatName(c.f) << ": " << d.error();
    EXPECT_EQ(d->format, c.f);
    EXPECT_EQ(d->pixelFormat.alpha, c.alpha);
    auto back = flatImageFromSurface(d->pixels, d->width, d->height).rgba;
    ASSERT_EQ(back.size(), px.size());
    for (std::size_t i = 0; i < px.size(); ++i) {
      // Without alpha the written file has none, so the decoded alpha (every fourth sample) is
      // expected to be 1.
      const float want = c.alpha || i % 4 != 3 ? px[i] : 1.f;
      ASSERT_NEAR(back[i], want, c.tol) << formatName(c.f) << " sample " << i;
    }
  }
}
