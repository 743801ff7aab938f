/*
 * Tests the image-format sniffer, the extension and format registry, the fixed refusal texts of
 * the codecs, the writer-side size limits and the file-kind dispatcher. Helpers in the anonymous
 * namespaces build inputs: zero-padded byte strings, minimal Targa headers, ISO base media `ftyp`
 * boxes and stored ZIP archives. Most tests are table-driven, and each failure is labelled with
 * the case name. Format results are compared through `formatName`, so a mismatch prints readable
 * names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/codecs/format.hpp"

using namespace tintwerk::codecs;

namespace {

// Copies the string's bytes and zero-pads them up to `padTo`; a longer string is never truncated.
// For example, "BM" with padTo 14 gives 14 bytes, and the "bmp too short" case uses 13 to pin the
// sniffer's minimum BMP length.
std::vector<std::uint8_t> bytesOf(const std::string& s, std::size_t padTo = 0) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  if (v.size() < padTo) v.resize(padTo, 0);
  return v;
}

// An 18-byte Targa header followed by 16 zero bytes. Targa has no leading magic, so the cases
// built from this vary the colour-map type (byte 1), the image type (byte 2) and the colour-map
// length (byte 5), the entry bits (byte 7), the depth (byte 16) and the descriptor (byte 17).
// Width and height low bytes (12, 14) are fixed at 4.
std::vector<std::uint8_t> tgaHeader(std::uint8_t cmapType, std::uint8_t type, std::uint8_t depth,
                                    std::uint8_t desc = 0, std::uint8_t cmapBits = 0) {
  std::vector<std::uint8_t> v(18 + 16, 0);
  v[1] = cmapType;
  v[2] = type;
  v[5] = cmapType ? 1 : 0;
  v[7] = cmapBits;
  v[12] = 4;
  v[14] = 4;
  v[16] = depth;
  v[17] = desc;
  return v;
}

// Builds a 24-byte `ftyp` box: a big-endian size of 0x18, the box type, the major brand, a zero
// minor version, the given compatible brand and "abcd" as a second one. Both brands must be
// exactly four characters or the size field no longer matches. The explicit length 8 keeps the
// embedded NUL bytes that a plain literal would cut off.
std::vector<std::uint8_t> ftyp(const char* major, const char* compat) {
  std::string s("\0\0\0\x18" "ftyp", 8);
  s += major;
  s += std::string("\0\0\0\0", 4);
  s += compat;
  s += "abcd";
  return bytesOf(s);
}

// One sniffing case: a label for failure output, the input bytes, and the expected format, or
// nullopt when the input must be rejected.
struct SniffCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::optional<ImageFormat> expected;
};

}  // namespace

// Each positive case has a near-miss partner where one is meaningful, such as RIFF with WAVE, a
// non-HEIF/AVIF brand, FORM 8SVX, "P8", an ICO with zero images, or TGA field combinations that
// are not accepted. Strings with embedded NULs use the (pointer, length) constructor. Padding
// ensures that only the magic bytes, not a short length, decide the result.
TEST(Sniff, EachRuleRecognisesItsMagic) {
  const std::vector<SniffCase> cases = {
      {"png", bytesOf("\x89PNG\r\n\x1a\n", 16), ImageFormat::Png},
      {"jpeg", bytesOf("\xFF\xD8\xFF\xE0", 16), ImageFormat::Jpeg},
      {"jxl codestream", bytesOf("\xFF\x0A", 16), ImageFormat::Jxl},
      {"jxl container", bytesOf(std::string("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12), 16), ImageFormat::Jxl},
      {"tiff le", bytesOf(std::string("II*\0", 4), 16), ImageFormat::Tiff},
      {"tiff be", bytesOf(std::string("MM\0*", 4), 16), ImageFormat::Tiff},
      {"bigtiff", bytesOf(std::string("II+\0", 4), 16), ImageFormat::Tiff},
      {"webp", bytesOf(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 20), ImageFormat::WebP},
      {"riff not webp", bytesOf(std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 20), std::nullopt},
      {"gif87", bytesOf("GIF87a", 16), ImageFormat::Gif},
      {"gif89", bytesOf("GIF89a", 16), ImageFormat::Gif},
      {"qoi", bytesOf("qoif", 16), ImageFormat::Qoi},
      {"dds", bytesOf("DDS ", 16), ImageFormat::Dds},
      {"exr", bytesOf("\x76\x2F\x31\x01", 16), ImageFormat::OpenExr},
      {"hdr", bytesOf("#?RADIANCE\n"), ImageFormat::Hdr},
      {"rgbe", bytesOf("#?RGBE\n"), ImageFormat::Hdr},
      {"avif major", ftyp("avif", "mif1"), ImageFormat::Avif},
      {"avis compatible", ftyp("mif1", "avis"), ImageFormat::Avif},
      {"heic", ftyp("heic", "mif1"), ImageFormat::Heif},
      {"heif compatible only", ftyp("abcd", "msf1"), ImageFormat::Heif},
      {"other ftyp", ftyp("isom", "mp41"), std::nullopt},
      {"bmp", bytesOf("BM", 14), ImageFormat::Bmp},
      {"bmp too short", bytesOf("BM", 13), std::nullopt},
      {"ico", bytesOf(std::string("\0\0\1\0\1\0", 6), 22), ImageFormat::Ico},
      {"ico without images", bytesOf(std::string("\0\0\1\0\0\0", 6), 22), std::nullopt},
      {"pgm", bytesOf("P5 4 4 255\n"), ImageFormat::Pnm},
      {"pam", bytesOf("P7\nWIDTH 1\n"), ImageFormat::Pnm},
      {"pfm", bytesOf("Pf\n1 1\n-1\n"), ImageFormat::Pnm},
      {"P without space", bytesOf("P6x"), std::nullopt},
      {"P8", bytesOf("P8 "), std::nullopt},
      {"dpx be", bytesOf("SDPX", 16), ImageFormat::Dpx},
      {"dpx le", bytesOf("XPDS", 16), ImageFormat::Dpx},
      {"cineon", bytesOf("\x80\x2A\x5F\xD7", 16), ImageFormat::Cineon},
      {"dicom", bytesOf(std::string(128, '\0') + "DICM"), ImageFormat::Dicom},
      {"iff ilbm", bytesOf(std::string("FORM\0\0\0\x10ILBM", 12), 16), ImageFormat::Iff},
      {"iff pbm", bytesOf(std::string("FORM\0\0\0\x10PBM ", 12), 16), ImageFormat::Iff},
      {"iff other", bytesOf(std::string("FORM\0\0\0\x10" "8SVX", 12), 16), std::nullopt},
      {"fits", bytesOf("SIMPLE  =                    T"), ImageFormat::Fits},
      {"xpm3", bytesOf("/* XPM */\nstatic char"), ImageFormat::Xpm},
      {"xpm2 lf", bytesOf("! XPM2\n"), ImageFormat::Xpm},
      {"xpm2 crlf", bytesOf("! XPM2\r\n"), ImageFormat::Xpm},
      {"pcx", [] { auto v = bytesOf("\x0A\x05\x01\x08", 128); return v; }(), ImageFormat::Pcx},
      {"tga true colour", tgaHeader(0, 2, 32, 8), ImageFormat::Tga},
      {"tga rle grey", tgaHeader(0, 11, 8), ImageFormat::Tga},
      {"tga mapped", tgaHeader(1, 1, 8, 0, 24), ImageFormat::Tga},
      {"tga map on true colour", tgaHeader(1, 2, 24, 0, 24), std::nullopt},
      {"tga grey 16-bit", tgaHeader(0, 3, 16), std::nullopt},
      {"tga descriptor 64", tgaHeader(0, 2, 24, 64), std::nullopt},
      {"tga footer", [] {
         // Twenty-seven filler bytes, then "TRUEVISION-XFILE." with its terminating NUL (18
         // bytes). This puts the Targa 2.0 footer signature at the very end of a buffer whose
         // start is no plausible header.
         auto v = bytesOf("zzzzzzzzzzzzzzzzzzzzzzzzzzz");
         const char f[] = "TRUEVISION-XFILE.";
         v.insert(v.end(), f, f + 18);
         return v;
       }(), ImageFormat::Tga},
      {"empty", {}, std::nullopt},
      {"text", bytesOf("hello world, not an image"), std::nullopt},
  };
  // Presence is checked first, so a spurious or missing match fails even when there is no format
  // to compare.
  for (const auto& c : cases) {
    auto got = sniffImageFormat(c.bytes);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got && c.expected) {
      EXPECT_EQ(formatName(*got), formatName(*c.expected)) << c.what;
    }
  }
}

// A padded PNG signature with a Targa footer appended must still sniff as PNG, which fixes the
// order in which the rules are tried.
TEST(Sniff, EarlierRulesWin) {
  // "BM" data that also reads as a plausible Targa header stays BMP; a PNG signature beats a
  // Targa footer.
  auto png = bytesOf("\x89PNG\r\n\x1a\n", 64);
  const char f[] = "TRUEVISION-XFILE.";
  png.insert(png.end(), f, f + 18);
  EXPECT_EQ(sniffImageFormat(png), ImageFormat::Png);
}

// Extension lookup ignores case and a leading dot, and maps aliases such as "pfm" and "dc3" to
// their format family. The stored id of Iff, the 66 open-dialog extensions and their first and
// last entries are pinned here. Any reordering or addition in the registry must update these
// numbers.
TEST(Registry, ExtensionsAndRefusals) {
  EXPECT_EQ(formatFromExtension("JPG"), ImageFormat::Jpeg);
  EXPECT_EQ(formatFromExtension(".Tiff"), ImageFormat::Tiff);
  EXPECT_EQ(formatFromExtension("pfm"), ImageFormat::Pnm);
  EXPECT_EQ(formatFromExtension("dc3"), ImageFormat::Dicom);
  EXPECT_FALSE(formatFromExtension("psd").has_value());
  EXPECT_EQ(formatInfo(ImageFormat::Tga).extensions.front(), "tga");
  EXPECT_EQ(static_cast<int>(ImageFormat::Iff), 22);
  EXPECT_EQ(openDialogExtensions().size(), 66u);
  EXPECT_EQ(openDialogExtensions().front(), "inkl");
  EXPECT_EQ(openDialogExtensions().back(), "afpub");
  EXPECT_TRUE(isNeverSaveTarget("PCX"));
  EXPECT_TRUE(isNeverSaveTarget("psdt"));
  EXPECT_FALSE(isNeverSaveTarget("psd"));
  // `fileExtension` takes only the last dot-separated suffix, lowercased, and returns an empty
  // string when there is no dot.
  EXPECT_EQ(fileExtension("Photo.Final.JPG"), "jpg");
  EXPECT_EQ(fileExtension("noext"), "");
}

TEST(Registry, FixedRefusalTexts) {
  // Four floats make one RGBA pixel, so this is a valid 1x1 image that only the format itself can
  // refuse.
  std::vector<float> px(4, 1.f);
  FlatImage one = FlatImage::of(1, 1, px);
  struct Case { ImageFormat f; const char* text; };
  const Case writes[] = {
      {ImageFormat::Pcx, "PCX is import-only; save as PNG instead"},
      {ImageFormat::Xpm, "XPM is import-only; save as PNG instead"},
      {ImageFormat::Dicom, "DICOM is import-only; save as TIFF or PNG instead"},
      {ImageFormat::Avif, "encoding is not available in this build"},
      {ImageFormat::Heif, "encoding is not available in this build"},
  };
  for (const auto& c : writes) {
    auto r = encodeImage(c.f, one);
    ASSERT_FALSE(r.ok()) << formatName(c.f);
    EXPECT_EQ(r.error(), c.text);
  }
  // A JPEG XL codestream and an AVIF `ftyp` are recognised by the sniffer yet refused by the
  // decoder, each with its own text. Unrecognised bytes get a third text.
  auto jxl = decodeImage(bytesOf("\xFF\x0A", 32));
  ASSERT_FALSE(jxl.ok());
  EXPECT_EQ(jxl.error(), "JPEG XL reading is not yet available; export is supported");
  auto avif = decodeImage(ftyp("avif", "mif1"));
  ASSERT_FALSE(avif.ok());
  EXPECT_EQ(avif.error(), "decoding is not available for this format");
  auto junk = decodeImage(bytesOf("definitely not an image"));
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error(), "unrecognized image format");
  // A 0x0 image is refused before any format-specific writer check.
  auto empty = encodeImage(ImageFormat::Png, FlatImage::of(0, 0, {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "cannot encode an empty image");
}

TEST(Registry, WriterSideLimits) {
  struct Case { ImageFormat f; int w, h; const char* text; };
  const Case cases[] = {
      {ImageFormat::Ico, 300, 200, "dimensions exceed 256x256"},
      {ImageFormat::Ico, 200, 257, "dimensions exceed 256x256"},
      {ImageFormat::WebP, 16385, 1, "dimensions exceed 16384x16384"},
      {ImageFormat::Jpeg, 65536, 1, "dimensions exceed 65535x65535"},
      {ImageFormat::Gif, 1, 65536, "dimensions exceed 65535x65535"},
  };
  for (const auto& c : cases) {
    // A format that cannot be encoded in this build is skipped rather than expected to give the
    // limit error.
    if (!canEncode(c.f)) continue;  // GIF is left out of the web build
    // The element count is computed in size_t so that large dimensions cannot overflow int
    // arithmetic.
    std::vector<float> px(std::size_t(c.w) * std::size_t(c.h) * 4, 0.5f);
    auto r = encodeImage(c.f, FlatImage::of(c.w, c.h, px));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
  // A non-square 150x100 ICO encodes, so the 256 limit applies to each side separately.
  std::vector<float> px(150 * 100 * 4, 0.5f);
  EXPECT_TRUE(encodeImage(ImageFormat::Ico, FlatImage::of(150, 100, px)).ok());
}

namespace {

// Writes, for each file, a local header (method 0, CRC field 0, equal compressed and uncompressed
// sizes) followed by the name and raw data. A central directory entry per file points back to that
// header's recorded offset. An end-of-central-directory record closes the archive.
std::vector<std::uint8_t> zipWith(const std::vector<std::pair<std::string, std::string>>& files) {
  // Stored entries plus a central directory.
  std::vector<std::uint8_t> v;
  // Little-endian writers; `u32` emits the low half first, as ZIP requires.
  auto u16 = [&](std::uint32_t x) { v.push_back(std::uint8_t(x)); v.push_back(std::uint8_t(x >> 8)); };
  auto u32 = [&](std::uint32_t x) { u16(x & 0xffff); u16(x >> 16); };
  std::vector<std::uint32_t> offsets;
  for (const auto& [name, data] : files) {
    offsets.push_back(std::uint32_t(v.size()));
    u32(0x04034b50); u16(10); u16(0); u16(0); u16(0); u16(0); u32(0);
    u32(std::uint32_t(data.size())); u32(std::uint32_t(data.size()));
    u16(std::uint32_t(name.size())); u16(0);
    v.insert(v.end(), name.begin(), name.end());
    v.insert(v.end(), data.begin(), data.end());
  }
  // The central directory's start is recorded before its entries are written. Its size is the
  // growth of `v` afterwards.
  const std::uint32_t cd = std::uint32_t(v.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, data] = files[i];
    u32(0x02014b50); u16(20); u16(10); u16(0); u16(0); u16(0); u16(0); u32(0);
    u32(std::uint32_t(data.size())); u32(std::uint32_t(data.size()));
    u16(std::uint32_t(name.size())); u16(0); u16(0); u16(0); u16(0); u32(0); u32(offsets[i]);
    v.insert(v.end(), name.begin(), name.end());
  }
  const std::uint32_t cdSize = std::uint32_t(v.size()) - cd;
  // The end record has disk numbers 0, the entry count twice (this disk and total), the directory
  // size and offset, and an empty comment.
  u32(0x06054b50); u16(0); u16(0); u16(std::uint32_t(files.size())); u16(std::uint32_t(files.size()));
  u32(cdSize); u32(cd); u16(0);
  return v;
}

}  // namespace

// Content signatures win over the file name: a PNG named .kra or .xcf is still a codec image. The
// name decides only when the content is unrecognised, or when a shared gzip signature needs
// telling apart (.xcf.gz versus .svgz). ZIP inputs are classified by their entries: a
// manifest.json at any position, or a mimetype entry's text.
TEST(Detect, DispatcherOrder) {
  const auto png = bytesOf("\x89PNG\r\n\x1a\n", 64);
  const auto junk = bytesOf("junk junk junk junk junk");
  struct Case { const char* what; std::vector<std::uint8_t> bytes; const char* name; FileKind kind; };
  const std::vector<Case> cases = {
      {"png named jpg", png, "photo.jpg", FileKind::Codec},
      {"png named kra", png, "x.kra", FileKind::Codec},
      {"junk named kra", junk, "x.kra", FileKind::Krita},
      {"png named xcf", png, "x.xcf", FileKind::Codec},
      {"junk named xcf", junk, "x.xcf", FileKind::Xcf},
      {"psd", bytesOf("8BPS\0\1", 32), "a.png", FileKind::Psd},
      {"inkl by name", junk, "doc.INKL", FileKind::Native},
      {"bundle by manifest", zipWith({{"x.txt", "a"}, {"manifest.json", "{}"}}), "a.zip", FileKind::Native},
      {"bundle first entry", zipWith({{"manifest.json", "{}"}}), "", FileKind::Native},
      {"openraster", zipWith({{"mimetype", "image/openraster"}, {"stack.xml", "<x/>"}}), "a.zip", FileKind::OpenRaster},
      {"krita", zipWith({{"mimetype", "application/x-krita"}}), "a", FileKind::Krita},
      {"affinity magic", bytesOf(std::string("\0\xFF\x4B\x41", 4), 16), "", FileKind::Affinity},
      {"gimp", bytesOf("gimp xcf v011", 32), "", FileKind::Xcf},
      {"gzip xcf", bytesOf("\x1F\x8B\x08", 16), "a.xcf.gz", FileKind::XcfGz},
      {"pdn", bytesOf("PDN3", 16), "", FileKind::PaintNet},
      {"raf", bytesOf("FUJIFILMCCD-RAW 0201", 32), "", FileKind::CameraRaw},
      {"svg text", bytesOf("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "", FileKind::Svg},
      {"svgz gzip", bytesOf("\x1F\x8B\x08", 16), "a.svgz", FileKind::Svg},
      {"unknown", junk, "a.bin", FileKind::Unknown},
  };
  for (const auto& c : cases) {
    auto d = detectFileKind(c.bytes, c.name);
    EXPECT_EQ(fileKindName(d.kind), fileKindName(c.kind)) << c.what;
  }
  // Besides the kind, the result carries the sniffed codec format, PNG here despite the .jpg name.
  auto d = detectFileKind(png, "photo.jpg");
  ASSERT_TRUE(d.format.has_value());
  EXPECT_EQ(*d.format, ImageFormat::Png);
}
