#pragma once
// Single-image formats: the registry (extensions, capabilities, fixed refusals) and content
// sniffing, plus the wider file-kind detection the import dispatcher routes by.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk::codecs {

// The number is the format's position; extension lists are searched in this order.
enum class ImageFormat : std::uint8_t {
  Png = 0,
  Jpeg,
  Tiff,
  WebP,
  Gif,
  Bmp,
  Tga,
  Ico,
  Pnm,
  Pcx,
  Xpm,
  Dds,
  Qoi,
  OpenExr,
  Hdr,
  Avif,
  Heif,
  Fits,
  Dpx,
  Jxl,
  Cineon,
  Dicom,
  Iff,
};

inline constexpr int kImageFormatCount = 23;

struct FormatInfo {
  ImageFormat format;
  std::string_view name;                       // "Png"
  std::vector<std::string_view> extensions;    // first one is used when writing
  bool canRead = false;
  bool canWrite = false;
  std::string_view readRefusal;   // why reading is refused (empty when it is possible)
  std::string_view writeRefusal;  // why writing is refused (empty when it is possible)
};

const FormatInfo& formatInfo(ImageFormat f);
const std::vector<FormatInfo>& allFormats();
std::string_view formatName(ImageFormat f);
// The first format whose list holds ext (case-insensitive, with or without a leading dot).
std::optional<ImageFormat> formatFromExtension(std::string_view ext);
// The extension of a file name, lower-cased, without the dot ("" when none).
std::string fileExtension(std::string_view fileName);

// Whether this build reads / writes the format (the registry's canRead / canWrite).
bool canDecode(ImageFormat f);
bool canEncode(ImageFormat f);

// The codec format of the content, decided from the first bytes (and the Targa footer).
std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> bytes);

// What the import dispatcher does with a file.
enum class FileKind : std::uint8_t {
  Native,       // .inkl bundle
  Psd,          // "8BPS": PSD or PSB
  Affinity,
  OpenRaster,
  Krita,
  Xcf,
  XcfGz,        // gzip-compressed XCF
  PaintNet,
  CameraRaw,
  Svg,
  Codec,        // a single image of `format`
  Unknown,
};

struct FileDetection {
  FileKind kind = FileKind::Unknown;
  std::optional<ImageFormat> format;  // set for Codec
};

// Follows the dispatcher's order; fileName may be empty.
FileDetection detectFileKind(std::span<const std::uint8_t> bytes, std::string_view fileName = {});
std::string_view fileKindName(FileKind k);

// The open dialog's "All Formats" extensions, in order.
const std::vector<std::string_view>& openDialogExtensions();
// Extensions that can never be a save or batch target.
bool isNeverSaveTarget(std::string_view ext);

}  // namespace tintwerk::codecs
