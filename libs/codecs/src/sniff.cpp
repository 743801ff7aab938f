/*
 * Recognises image and document files from their bytes, and for some kinds from the file name.
 * sniffImageFormat tries single-image codec signatures in a fixed order, first match winning. PCX
 * and TGA come last because they are judged by header plausibility and not by a magic number.
 * detectFileKind runs that sniff once, then tests container and document kinds ahead of it: it
 * reads a ZIP central directory for manifest.json or a stored mimetype, and checks camera raw and
 * SVG. It returns Codec only when none of those matched. fileKindName gives each kind a fixed
 * display string.
 */
#include <cstring>
#include <string>

#include "internal.hpp"
#include "tintwerk/codecs/format.hpp"

namespace tintwerk::codecs {

namespace {

using detail::be32;
using detail::le16;
using detail::le32;

// True only when the n bytes at offset at lie inside the buffer and match, so short inputs give
// false instead of reading past the end.
bool startsWith(std::span<const std::uint8_t> b, std::size_t at, const void* magic, std::size_t n) {
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}
// The length comes from strlen, so a magic containing a NUL byte must use the explicit-length
// overload. For example, "II*\0" here would compare only three bytes.
bool startsWith(std::span<const std::uint8_t> b, std::size_t at, const char* s) {
  return startsWith(b, at, s, std::strlen(s));
}

bool isNetpbmSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Requires at least 12 bytes with "ftyp" at offset 4; anything else is not treated as ISO media.
std::optional<ImageFormat> sniffIsoBmff(std::span<const std::uint8_t> b) {
  if (b.size() <= 11 || !startsWith(b, 4, "ftyp")) return std::nullopt;
  // Brands: major at 8, compatible ones from 16 up to the box end (kept to the first bytes).
  std::size_t end = be32(b.data());
  // end is the ftyp box size from the first four bytes. Sizes under 16 or past the buffer fall
  // back to the buffer length, and the scan is capped at 512 bytes. A box size of 32 scans
  // compatible brands at 16, 20, 24 and 28.
  if (end < 16 || end > b.size()) end = b.size();
  if (end > 512) end = 512;
  auto brandIs = [&](std::size_t at, const char* const* list) {
    for (const char* const* p = list; *p; ++p)
      if (startsWith(b, at, *p, 4)) return true;
    return false;
  };
  static const char* const kAvif[] = {"avif", "avis", nullptr};
  static const char* const kHeif[] = {"mif1", "msf1", "miaf", "heic", "heix",
                                      "heim", "heis", "hevc", "hevx", nullptr};
  auto anyBrand = [&](const char* const* list) {
    if (brandIs(8, list)) return true;
    for (std::size_t at = 16; at + 4 <= end; at += 4)
      if (brandIs(at, list)) return true;
    return false;
  };
  // AVIF is tested first, so a file listing both "avif" and "mif1" counts as AVIF.
  if (anyBrand(kAvif)) return ImageFormat::Avif;
  if (anyBrand(kHeif)) return ImageFormat::Heif;
  return std::nullopt;
}

// TGA has no leading magic, so the 18-byte header must look consistent. Type and colour-map
// presence must agree, mapped and grey images need depth 8, truecolour needs 15/16/24/32, and
// dimensions must be nonzero.
bool plausibleTga(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return false;
  const std::uint8_t cmapType = b[1], type = b[2];
  const std::uint16_t cmapLen = le16(&b[5]);
  const std::uint8_t cmapBits = b[7];
  const std::uint16_t w = le16(&b[12]), h = le16(&b[14]);
  const std::uint8_t depth = b[16], desc = b[17];
  if (cmapType > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  const bool mapped = type == 1 || type == 9;
  if (cmapType == 1 && !mapped) return false;
  if (mapped && cmapType != 1) return false;
  if (cmapType == 1 && (cmapLen == 0 || !(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 ||
                                         cmapBits == 32)))
    return false;
  if (w == 0 || h == 0) return false;
  const bool grey = type == 3 || type == 11;
  if (mapped || grey) {
    if (depth != 8) return false;
  } else if (!(depth == 15 || depth == 16 || depth == 24 || depth == 32)) {
    return false;
  }
  // A descriptor of 64 or more has one of its top two bits set, which is rejected.
  return desc < 64;
}

// Needs a 128-byte header starting with 10, an accepted version byte, encoding 0 or 1, and 1, 2, 4
// or 8 bits per pixel.
bool plausiblePcx(std::span<const std::uint8_t> b) {
  if (b.size() < 128 || b[0] != 10) return false;
  const std::uint8_t ver = b[1], enc = b[2], bpp = b[3];
  return (ver == 0 || ver == 2 || ver == 3 || ver == 4 || ver == 5) && enc <= 1 &&
         (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8);
}

// --- ZIP directory ---------------------------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  // Taken from the central directory; it is used as the length of a stored mimetype entry's data.
  std::uint32_t compressedSize = 0;
  // Offset of the entry's local header, where the data position is recomputed from that header's
  // own name and extra lengths.
  std::uint32_t localOffset = 0;
};

// Only archives whose first bytes are a local file header count; an archive starting any other way
// is not treated as ZIP here.
bool isZip(std::span<const std::uint8_t> b) { return startsWith(b, 0, "PK\x03\x04", 4); }

// Returns the central-directory records parsed so far. It stops at the first record that is short,
// has the wrong signature or names bytes past the buffer, and returns empty when no end record is
// found.
std::vector<ZipEntry> zipEntries(std::span<const std::uint8_t> b) {
  std::vector<ZipEntry> out;
  if (b.size() < 22) return out;
  // End of central directory: within the last 64 KiB + 22 bytes.
  std::size_t lowest = b.size() > 65557 ? b.size() - 65557 : 0;
  std::size_t eocd = std::string::npos;
  // Scans backwards from the last offset where a 22-byte record fits, down to lowest inclusive.
  // For a 100,000-byte file that is 99,978 down to 34,443 (65557 = 65535-byte comment + 22).
  for (std::size_t p = b.size() - 22 + 1; p-- > lowest;) {
    // Read big-endian so the constant matches the signature bytes in file order.
    if (be32(&b[p]) == 0x504B0506) {
      eocd = p;
      break;
    }
  }
  if (eocd == std::string::npos) return out;
  // Entry count at +10 and directory offset at +16 both lie inside the 22 bytes the scan
  // guaranteed.
  std::uint16_t count = le16(&b[eocd + 10]);
  std::size_t p = le32(&b[eocd + 16]);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (p + 46 > b.size() || be32(&b[p]) != 0x504B0102) break;
    ZipEntry e;
    e.method = le16(&b[p + 10]);
    e.compressedSize = le32(&b[p + 20]);
    std::size_t nameLen = le16(&b[p + 28]), extra = le16(&b[p + 30]), comment = le16(&b[p + 32]);
    e.localOffset = le32(&b[p + 42]);
    if (p + 46 + nameLen > b.size()) break;
    e.name.assign(reinterpret_cast<const char*>(&b[p + 46]), nameLen);
    out.push_back(std::move(e));
    // The next record follows this one's name, extra field and comment.
    p += 46 + nameLen + extra + comment;
  }
  return out;
}

std::string firstLocalName(std::span<const std::uint8_t> b) {
  if (!isZip(b) || b.size() < 30) return {};
  // Name length at 26, name bytes from 30, both in the leading local header.
  std::size_t n = le16(&b[26]);
  if (30 + n > b.size()) return {};
  return std::string(reinterpret_cast<const char*>(&b[30]), n);
}

// The stored "mimetype" entry's text ("" when absent or compressed).
std::string zipMimetype(std::span<const std::uint8_t> b, const std::vector<ZipEntry>& entries) {
  for (const auto& e : entries) {
    // Only stored (method 0) entries are read, since their data is taken as text directly.
    if (e.name != "mimetype" || e.method != 0) continue;
    std::size_t p = e.localOffset;
    if (p + 30 > b.size() || be32(&b[p]) != 0x504B0304) return {};
    // Data starts after the 30-byte local header plus that header's name and extra lengths, which
    // may differ from the central directory's.
    std::size_t data = p + 30 + le16(&b[p + 26]) + le16(&b[p + 28]);
    // Stored mimetype text over 256 bytes is ignored.
    if (data > b.size() || e.compressedSize > 256 || data + e.compressedSize > b.size()) return {};
    return std::string(reinterpret_cast<const char*>(&b[data]), e.compressedSize);
  }
  // Archives without a central directory still start with the stored mimetype entry.
  if (firstLocalName(b) == "mimetype" && le16(&b[8]) == 0) {
    // Fallback reads size and offsets from the first local header; method 0 at offset 8 was
    // required above.
    std::size_t size = le32(&b[18]);
    std::size_t data = 30 + le16(&b[26]) + le16(&b[28]);
    if (size <= 256 && data + size <= b.size())
      return std::string(reinterpret_cast<const char*>(&b[data]), size);
  }
  return {};
}

// --- camera raw ------------------------------------------------------------------------------

bool tiffHasDngVersion(std::span<const std::uint8_t> b) {
  // Byte order is little-endian when the first byte is 'I', otherwise big-endian. Only the first
  // directory is scanned for tag 50706, and entries running past the buffer end the scan.
  if (b.size() < 8) return false;
  const bool le = b[0] == 'I';
  auto r16 = [&](std::size_t p) { return le ? le16(&b[p]) : detail::be16(&b[p]); };
  auto r32 = [&](std::size_t p) { return le ? le32(&b[p]) : be32(&b[p]); };
  if (r16(2) != 42) return false;
  std::size_t ifd = r32(4);
  if (ifd + 2 > b.size()) return false;
  std::size_t n = r16(ifd);
  for (std::size_t i = 0; i < n && ifd + 2 + (i + 1) * 12 <= b.size(); ++i)
    if (r16(ifd + 2 + i * 12) == 50706) return true;
  return false;
}

bool isCameraRaw(std::span<const std::uint8_t> b) {
  if (startsWith(b, 0, "FUJIFILMCCD-RAW")) return true;                 // RAF
  if (startsWith(b, 0, "II*\0", 4) && startsWith(b, 8, "CR", 2)) return true;  // CR2
  if (startsWith(b, 4, "ftypcrx ", 8)) return true;                      // CR3
  if (startsWith(b, 0, "IIRO", 4) || startsWith(b, 0, "IIRS", 4) || startsWith(b, 0, "MMOR", 4))
    return true;  // ORF
  if (startsWith(b, 0, "IIU\0", 4)) return true;  // RW2
  // Plain TIFF headers count as raw only through the tag check; the CR2 test above already matched
  // its own TIFF-headed files.
  if (startsWith(b, 0, "II*\0", 4) || startsWith(b, 0, "MM\0*", 4)) return tiffHasDngVersion(b);
  return false;
}

bool holdsSvgRoot(std::span<const std::uint8_t> b) {
  // Looks only at the first 4096 bytes after an optional UTF-8 BOM. The first non-blank character
  // must be '<' and "<svg" must appear somewhere, so an XML declaration before the root still
  // matches.
  std::size_t n = b.size() < 4096 ? b.size() : 4096;
  std::string_view s(reinterpret_cast<const char*>(b.data()), n);
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || s[first] != '<') return false;
  return s.find("<svg") != std::string_view::npos;
}

// Only s is folded to lowercase, so suffix must be given in lowercase.
bool endsWithCi(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> b) {
  using F = ImageFormat;
  if (startsWith(b, 0, "\x89PNG\r\n\x1a\n", 8)) return F::Png;
  if (startsWith(b, 0, "\xFF\xD8\xFF", 3)) return F::Jpeg;
  if (startsWith(b, 0, "\xFF\x0A", 2) ||
      startsWith(b, 0, "\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A", 12))
    return F::Jxl;
  if (startsWith(b, 0, "II*\0", 4) || startsWith(b, 0, "MM\0*", 4) ||
      startsWith(b, 0, "II+\0", 4) || startsWith(b, 0, "MM\0+", 4))
    return F::Tiff;
  if (b.size() >= 12 && startsWith(b, 0, "RIFF") && startsWith(b, 8, "WEBP")) return F::WebP;
  if (startsWith(b, 0, "GIF87a") || startsWith(b, 0, "GIF89a")) return F::Gif;
  if (startsWith(b, 0, "qoif")) return F::Qoi;
  if (startsWith(b, 0, "DDS ")) return F::Dds;
  if (startsWith(b, 0, "\x76\x2F\x31\x01", 4)) return F::OpenExr;
  if (startsWith(b, 0, "#?RADIANCE") || startsWith(b, 0, "#?RGBE")) return F::Hdr;
  if (auto f = sniffIsoBmff(b)) return f;
  // Needs more than 13 bytes after the "BM" prefix is matched.
  if (b.size() > 13 && startsWith(b, 0, "BM")) return F::Bmp;
  // Also requires the 16-bit field at offset 4 to be nonzero, which keeps most zero-led data out.
  if (startsWith(b, 0, "\x00\x00\x01\x00", 4) && b.size() >= 6 && (b[4] != 0 || b[5] != 0))
    return F::Ico;
  if (b.size() >= 3 && b[0] == 'P' &&
      ((b[1] >= '1' && b[1] <= '7') || b[1] == 'f' || b[1] == 'F') && isNetpbmSpace(b[2]))
    return F::Pnm;
  if (startsWith(b, 0, "SDPX") || startsWith(b, 0, "XPDS")) return F::Dpx;
  if (startsWith(b, 0, "\x80\x2A\x5F\xD7", 4)) return F::Cineon;
  // The marker sits after a 128-byte preamble, so files under 132 bytes never match.
  if (startsWith(b, 128, "DICM")) return F::Dicom;
  if (startsWith(b, 0, "FORM") && (startsWith(b, 8, "ILBM") || startsWith(b, 8, "PBM ")))
    return F::Iff;
  if (startsWith(b, 0, "SIMPLE  =")) return F::Fits;
  if (startsWith(b, 0, "/* XPM */") || startsWith(b, 0, "! XPM2\n") ||
      startsWith(b, 0, "! XPM2\r\n"))
    return F::Xpm;
  if (plausiblePcx(b)) return F::Pcx;
  // 26 bytes covers the 18-byte trailing signature plus two 4-byte offsets before it.
  if (b.size() >= 26 &&
      std::memcmp(b.data() + b.size() - 18, "TRUEVISION-XFILE.\0", 18) == 0)
    return F::Tga;
  if (plausibleTga(b)) return F::Tga;
  return std::nullopt;
}

FileDetection detectFileKind(std::span<const std::uint8_t> b, std::string_view fileName) {
  const std::string ext = fileExtension(fileName);
  const bool zip = isZip(b);
  std::vector<ZipEntry> entries;
  if (zip) entries = zipEntries(b);
  auto zipHas = [&](std::string_view name) {
    for (const auto& e : entries)
      if (e.name == name) return true;
    return false;
  };
  const auto codec = sniffImageFormat(b);

  // Checked before every other kind, so a ZIP with manifest.json never reaches the OpenRaster or
  // Krita tests.
  if (ext == "inkl" || (zip && (firstLocalName(b) == "manifest.json" || zipHas("manifest.json"))))
    return {FileKind::Native, std::nullopt};
  if (startsWith(b, 0, "8BPS")) return {FileKind::Psd, std::nullopt};
  if (startsWith(b, 0, "\x00\xFF\x4B\x41", 4) || ext == "af" || ext == "afphoto" ||
      ext == "afdesign" || ext == "afpub")
    return {FileKind::Affinity, std::nullopt};
  const std::string mime = zip ? zipMimetype(b, entries) : std::string();
  if (mime == "image/openraster" || ext == "ora") return {FileKind::OpenRaster, std::nullopt};
  // The kra/krz extension decides only when the bytes do not sniff as a codec, so a misnamed PNG
  // stays a codec.
  if (mime == "application/x-krita" || ((ext == "kra" || ext == "krz") && !codec))
    return {FileKind::Krita, std::nullopt};
  if (startsWith(b, 0, "gimp xcf ") || (ext == "xcf" && !codec)) return {FileKind::Xcf, std::nullopt};
  // Needs gzip magic and one of the compound suffixes tested on the whole file name.
  if (startsWith(b, 0, "\x1F\x8B", 2) &&
      (endsWithCi(fileName, ".xcf.gz") || endsWithCi(fileName, ".xcfgz")))
    return {FileKind::XcfGz, std::nullopt};
  if (ext == "pdn" || startsWith(b, 0, "PDN3")) return {FileKind::PaintNet, std::nullopt};
  // Tested before the codec result because TIFF-headed raw files also sniff as Tiff.
  if (isCameraRaw(b)) return {FileKind::CameraRaw, std::nullopt};
  if (holdsSvgRoot(b) || ((ext == "svg" || ext == "svgz") && !codec) ||
      (ext == "svgz" && startsWith(b, 0, "\x1F\x8B", 2)))
    return {FileKind::Svg, std::nullopt};
  // Reached only when no document or container kind matched.
  if (codec) return {FileKind::Codec, codec};
  return {FileKind::Unknown, std::nullopt};
}

std::string_view fileKindName(FileKind k) {
  switch (k) {
    case FileKind::Native: return "Native";
    case FileKind::Psd: return "Psd";
    case FileKind::Affinity: return "Affinity";
    case FileKind::OpenRaster: return "OpenRaster";
    case FileKind::Krita: return "Krita";
    case FileKind::Xcf: return "Xcf";
    case FileKind::XcfGz: return "XcfGz";
    case FileKind::PaintNet: return "PaintNet";
    case FileKind::CameraRaw: return "CameraRaw";
    case FileKind::Svg: return "Svg";
    case FileKind::Codec: return "Codec";
    case FileKind::Unknown: return "Unknown";
  }
  // Reached only for values outside the listed enumerators.
  return "Unknown";
}

}  // namespace tintwerk::codecs
