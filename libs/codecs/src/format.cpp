/*
 * Builds a table, once, of the image formats this build knows: each with its name, its file
 * extensions, and whether it can be read or written, plus the text to give when it cannot. In the
 * web build, formats marked native-only lose any capability they have, and it is replaced by the
 * fixed no-decoder or no-encoder text. formatInfo indexes the table by the enumerator's numeric
 * value, so the order of entries in buildFormats must follow the ImageFormat order. Extension
 * lookups ignore ASCII case and accept one leading dot. Two further fixed lists give the
 * extensions shown in open dialogs and the extensions never offered as save targets.
 */
#include "tintwerk/codecs/format.hpp"

#include "tintwerk/codecs/codec.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tintwerk::codecs {

namespace {

using F = ImageFormat;

#ifdef __EMSCRIPTEN__
constexpr bool kNative = false;  // the web build leaves GIF, TIFF, OpenEXR, HEIF and JPEG XL out
#else
constexpr bool kNative = true;
#endif

// Each entry holds the format, its name, its extensions, read and write flags, and the texts given
// when reading or writing is unavailable.
std::vector<FormatInfo> buildFormats() {
  std::vector<FormatInfo> v;
  // A capability the format has but this build lacks answers with the build's fixed text.
  auto add = [&](F f, std::string_view name, std::vector<std::string_view> ext, bool r, bool w,
                 std::string_view rr = {}, std::string_view wr = {}, bool nativeOnly = false) {
    // Only a capability that is true is replaced; one that is already false keeps its own text. In
    // the web build, for example, Jxl keeps its reading text and gets kErrNoEncoder for writing.
    if (nativeOnly && !kNative) {
      if (r) rr = kErrNoDecoder;
      if (w) wr = kErrNoEncoder;
      r = w = false;
    }
    v.push_back(FormatInfo{f, name, std::move(ext), r, w, rr, wr});
  };
  // formatInfo indexes by enumerator value, so each entry's position must equal its ImageFormat
  // value.
  add(F::Png, "Png", {"png", "apng"}, true, true);
  add(F::Jpeg, "Jpeg", {"jpg", "jpeg", "jpe", "jfif"}, true, true);
  add(F::Tiff, "Tiff", {"tif", "tiff"}, true, true, {}, {}, true);
  add(F::WebP, "WebP", {"webp"}, true, true);
  add(F::Gif, "Gif", {"gif"}, true, true, {}, {}, true);
  add(F::Bmp, "Bmp", {"bmp", "dib"}, true, true);
  add(F::Tga, "Tga", {"tga", "icb", "vda", "vst"}, true, true);
  add(F::Ico, "Ico", {"ico"}, true, true);
  add(F::Pnm, "Pnm", {"pnm", "pbm", "pgm", "ppm", "pam", "pfm"}, true, true);
  add(F::Pcx, "Pcx", {"pcx"}, true, false, {}, "PCX is import-only; save as PNG instead");
  add(F::Xpm, "Xpm", {"xpm"}, true, false, {}, "XPM is import-only; save as PNG instead");
  add(F::Dds, "Dds", {"dds"}, true, true);
  add(F::Qoi, "Qoi", {"qoi"}, true, true);
  add(F::OpenExr, "OpenExr", {"exr"}, true, true, {}, {}, true);
  add(F::Hdr, "Hdr", {"hdr"}, true, true);
  // AVIF is listed as unavailable for both reading and writing in every build.
  add(F::Avif, "Avif", {"avif"}, false, false, kErrNoDecoder, kErrNoEncoder);
  add(F::Heif, "Heif", {"heic", "heif", "hif"}, true, false, {}, kErrNoEncoder, true);
  add(F::Fits, "Fits", {"fits", "fit", "fts"}, true, true);
  add(F::Dpx, "Dpx", {"dpx"}, true, true);
  add(F::Jxl, "Jxl", {"jxl"}, false, true,
      "JPEG XL reading is not yet available; export is supported", {}, true);
  add(F::Cineon, "Cineon", {"cin"}, true, true);
  add(F::Dicom, "Dicom", {"dcm", "dicom", "dc3"}, true, false, {},
      "DICOM is import-only; save as TIFF or PNG instead");
  add(F::Iff, "Iff", {"iff", "lbm", "ilbm"}, true, true);
  return v;
}

// Case-insensitive equality for ASCII; the unsigned char cast keeps tolower's argument in range
// for bytes above 127.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

const std::vector<FormatInfo>& allFormats() {
  // Built on the first call and shared afterwards; C++ makes the initialisation of a
  // function-local static thread-safe.
  static const std::vector<FormatInfo> v = buildFormats();
  return v;
}

// Precondition: f's value must be a valid index into the table built above.
const FormatInfo& formatInfo(ImageFormat f) { return allFormats()[static_cast<std::size_t>(f)]; }

std::string_view formatName(ImageFormat f) { return formatInfo(f).name; }

// Strips at most one leading dot, then returns the first format in table order that lists the
// extension in any case; "APNG" gives Png.
std::optional<ImageFormat> formatFromExtension(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  for (const auto& fi : allFormats())
    for (auto e : fi.extensions)
      if (ieq(e, ext)) return fi.format;
  return std::nullopt;
}

// Drops everything up to the last '/' or '\\', then returns the text after the last dot,
// lower-cased and without the dot; "a.tar.gz" gives "gz", while "readme" and ".bashrc" give an
// empty string.
std::string fileExtension(std::string_view fileName) {
  auto slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string e(fileName.substr(dot + 1));
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Extensions offered when opening files; it includes names outside the format table, such as psd,
// svg and dng.
const std::vector<std::string_view>& openDialogExtensions() {
  static const std::vector<std::string_view> v = {
      "inkl", "pdn",  "ora",   "xcf",   "xcfgz",    "gz",      "kra",    "krz",  "psd",  "psb",
      "psdt", "png",  "jpg",   "jpeg",  "tif",      "tiff",    "webp",   "gif",  "bmp",  "tga",
      "ico",  "qoi",  "exr",   "hdr",   "pbm",      "pgm",     "ppm",    "pam",  "pfm",  "dds",
      "fits", "fit",  "fts",   "dpx",   "cin",      "dcm",     "dicom",  "dc3",  "iff",  "lbm",
      "ilbm", "heic", "heif",  "hif",   "dng",      "cr2",     "cr3",    "nef",  "nrw",  "arw",
      "pef",  "orf",  "rw2",   "raf",   "abr",      "grd",     "asl",    "svg",  "svgz", "aco",
      "act",  "ase",  "af",    "afdesign", "afphoto", "afpub"};
  return v;
}

// Compared like formatFromExtension: one leading dot allowed, case ignored.
bool isNeverSaveTarget(std::string_view ext) {
  static const char* const kList[] = {"pdn", "kra", "krz",  "af",   "afdesign", "afphoto", "afpub",
                                      "heic", "heif", "hif", "svg", "svgz",     "cin",     "pcx",
                                      "xpm", "xcf",  "xcfgz", "gz", "psdt"};
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  for (const char* e : kList)
    if (ieq(e, ext)) return true;
  return false;
}

}  // namespace tintwerk::codecs
