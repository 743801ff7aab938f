/*
 * Opens files into documents and saves documents to files. openBytes picks a path from a forced
 * codec name or from detecting the bytes. Native bundles load with a save context seeded from the
 * file, PSD files load and then draw their smart objects, and codec images become a one-layer
 * document through fromDecoded. writeFile refuses unusable paths and then routes by extension, or
 * by the "format" option, to the bundle writer, to encodePsd, or to a flat export. The flat export
 * composites the canvas, optionally converts to sRGB, resizes, flattens alpha, picks a profile and
 * encode options, and writes through writeAtomically. Cancellation is polled between stages and
 * ends with "cancelled".
 */
#include "tintwerk/io/io.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include "tintwerk/base/file.hpp"

#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/codecs/format.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/io/resample.hpp"
#include "tintwerk/io/smart.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/psd/reader.hpp"

#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"

namespace tintwerk::io {

namespace {

// The PSD reader's smart-object warning is recognised by this prefix. openBytes replaces it with
// the list of objects that could not be drawn, or drops it when none failed.
constexpr const char* kSmartWarningPrefix = "smart objects aren't rendered yet";
constexpr const char* kSmartKeptWarning = "smart objects that show the pixels the file stores for them: ";

// Lowercases ASCII only; casting each char to unsigned char first keeps std::tolower defined for
// bytes above 127.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns the text after the last '/', with the extension kept; for example, "dir/a.png" gives
// "a.png". A name without '/' comes back whole.
std::string stem(const std::string& name) {
  const auto slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base;
}

// Copies size, mode, depth, resolution, profile, EXIF, XMP, an indexed palette and the source
// encoding settings into a new document, then moves the pixels into a layer named Background.
doc::Document fromDecoded(codecs::DecodedImage img, const std::string& name) {
  doc::Document d;
  d.name = stem(name);
  d.size = {static_cast<std::uint32_t>(img.width), static_cast<std::uint32_t>(img.height)};
  d.mode = img.pixelFormat.mode;
  d.depth = img.pixelFormat.sample;
  if (img.resolutionDpi) d.resolution_dpi = *img.resolutionDpi;
  if (!img.icc.empty()) d.icc_profile = img.icc;
  d.metadata.exif = img.exif;
  if (!img.xmp.empty()) d.metadata.text = img.xmp;
  if (d.mode == raster::ColorMode::Indexed) {
    doc::ColorTable t;
    // Palette bytes 0..255 become floats 0..1; for example, 128 becomes about 0.502.
    for (const auto& p : img.palette) t.colors.push_back({p.r / 255.f, p.g / 255.f, p.b / 255.f});
    // A transparent index outside 0..255 is dropped rather than truncated into a byte.
    if (img.transparentIndex && *img.transparentIndex >= 0 && *img.transparentIndex < 256)
      t.transparent = static_cast<std::uint8_t>(*img.transparentIndex);
    d.color_table = t;
  }
  if (img.source.jpegQuality) d.file_encoding.jpegQuality = img.source.jpegQuality;
  if (img.source.webpLossless) d.file_encoding.webpLossless = img.source.webpLossless;
  if (img.source.webpQuality) d.file_encoding.webpQuality = img.source.webpQuality;
  doc::Layer bg;
  bg.name = "Background";
  bg.content = doc::RasterContent{std::move(img.pixels)};
  const bool transparent = img.pixelFormat.alpha;
  const doc::LayerId id = doc::insertAt(d, {}, 0, std::move(bg));
  // Only an image without alpha has its layer marked as the document's background; with alpha it
  // stays an ordinary layer.
  if (!transparent) d.background = id;
  // An alpha plane the decoder returns separately from the pixels becomes a channel named "Alpha
  // 1".
  if (img.extraAlpha) {
    doc::Channel ch;
    ch.name = "Alpha 1";
    ch.surface = std::move(*img.extraAlpha);
    d.channels.push_back(std::move(ch));
  }
  return d;
}

std::optional<codecs::ImageFormat> codecFor(const std::string& ext) {
  return codecs::formatFromExtension(ext);
}

// The composite (straight RGBA), from the document's profile to sRGB (or, for grey, to the
// sRGB-curve grey) with the perceptual intent, as Export As does before it encodes.
Status convertToSrgb(std::vector<float>& rgba, const std::vector<std::uint8_t>& icc, bool grey) {
  // Refuses a profile that can't be parsed or whose colour space differs from the built-in target,
  // which is sRGB or the grey profile.
  auto from = cms::Profile::fromBytes(icc);
  if (!from.ok()) return unexpected(std::string("the document's colour profile can't be read"));
  const cms::Profile to = cms::Profile::builtIn(grey ? cms::BuiltIn::SGray : cms::BuiltIn::Srgb);
  if (from->space() != to.space())
    return unexpected(std::string("the document's colour profile can't be converted to sRGB"));
  auto t = cms::Transform::create(*from, to, {cms::Intent::Perceptual, true, cms::Precision::Float});
  if (!t.ok()) return unexpected(std::string("the document's colour profile can't be converted to sRGB"));
  // The transform works in place on packed 4-float pixels, so n is the pixel count and both
  // strides are 4.
  const std::size_t n = rgba.size() / 4;
  t->apply(rgba.data(), 4, rgba.data(), 4, n);
  // For grey, channel 0 of each converted pixel is copied into channels 1 and 2, so the buffer
  // stays neutral RGBA.
  if (grey)
    for (std::size_t i = 0; i < n; ++i) rgba[i * 4 + 1] = rgba[i * 4 + 2] = rgba[i * 4];
  return {};
}

}  // namespace

Status writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  return files::replaceFile(path, bytes);
}

Expected<Opened> openBytes(std::span<const std::uint8_t> bytes, const std::string& fileName,
                           const std::optional<std::string>& format, const OpenControl& control) {
  // Checked here only before work starts. For PSD it is also polled through the reader's progress
  // callback, and the bundle loader receives the flag itself.
  auto cancelled = [&] { return control.cancel && control.cancel->load(); };
  if (cancelled()) return unexpected(std::string("cancelled"));
  // A forced format skips content detection. It is lowercased so "PNG" and "png" pick the same
  // codec, and the bytes must then decode as that codec.
  if (format) {
    auto f = codecs::formatFromExtension(lower(*format));
    if (!f) return unexpected("unknown format `" + *format + "`");
    auto img = codecs::decodeImageAs(*f, bytes);
    if (!img.ok()) return unexpected(img.error());
    std::vector<std::string> w = img->warnings;
    return Opened{fromDecoded(std::move(*img), fileName), std::move(w)};
  }
  const codecs::FileDetection det = codecs::detectFileKind(bytes, fileName);
  switch (det.kind) {
    case codecs::FileKind::Native: {
      // The context exists before loading so the loader can fill it, within saveCacheBudget. It is
      // returned with the document so an unchanged re-save can reuse it.
      auto seed = std::make_shared<format::SaveContext>(control.saveCacheBudget);
      auto loaded = format::loadInkl(bytes, control.cancel, seed.get());
      if (!loaded.ok()) return unexpected(loaded.error());
      // A bundle without a stored name takes its name from the file name.
      if (loaded->document.name.empty()) loaded->document.name = stem(fileName);
      return Opened{std::move(loaded->document), std::move(loaded->warnings), std::move(seed)};
    }
    case codecs::FileKind::Psd: {
      // The merged image is decoded only when the document needs it (no layers, or extra
      // channels to recover), not for a copy nobody reads. Type, shape and smart-object layers
      // show the pixels the file stores for them until the editor renders them itself; their
      // data is kept either way.
      psd::ReadOptions ro;
      ro.keep_merged = false;
      ro.cache_unrendered_layers = true;
      // The reader's 0..1 progress maps to 0.02..0.92 of the open; for example, 0.5 reports 0.47.
      // Returning false asks the reader to stop.
      auto r = psd::readPsd(bytes, ro, [&](float p) {
        if (control.progress) control.progress(0.02f + 0.9f * p);
        return !cancelled();
      });
      if (!r.ok()) return unexpected(r.error());
      r->document.name = stem(fileName);
      // Smart objects are drawn from their contents; those that can't be keep the file's pixels.
      const std::vector<std::string> kept = renderSmartObjects(r->document);
      // Each smart-object warning becomes a list of the objects that kept their stored pixels, or
      // an empty string when all were drawn. The empty strings are erased next.
      for (auto& w : r->warnings)
        if (w.rfind(kSmartWarningPrefix, 0) == 0)
          w = kept.empty() ? std::string() : std::string(kSmartKeptWarning) + join(kept, ", ");
      std::erase(r->warnings, std::string());
      return Opened{std::move(r->document), std::move(r->warnings)};
    }
    case codecs::FileKind::Codec: {
      auto img = codecs::decodeImage(bytes);
      if (!img.ok()) return unexpected(img.error());
      std::vector<std::string> w = img->warnings;
      return Opened{fromDecoded(std::move(*img), fileName), std::move(w)};
    }
    case codecs::FileKind::Unknown:
      return unexpected(std::string(codecs::kErrUnrecognized));
    // Kinds that are detected but not handled above are reported by their name.
    default:
      return unexpected(std::string(codecs::fileKindName(det.kind)) + " files can't be opened yet");
  }
}

std::shared_ptr<void> newSaveState(std::size_t cacheBudget) { return std::make_shared<format::SaveContext>(cacheBudget); }

Expected<std::vector<std::string>> writeFile(const doc::Document& d, const std::string& path,
                                             const nlohmann::json& options, format::SaveContext* ctx,
                                             const WriteControl& control) {
  auto cancelled = [&] { return control.cancel && control.cancel->load(std::memory_order_relaxed); };
  auto progress = [&](float p) {
    if (control.progress) control.progress(p);
  };
  // Refusals that name the path the caller gave, before any work is done.
  if (files::hasNul(path)) return unexpected(std::string("the path contains a NUL character"));
  // An empty path, or one ending in '/', names no file to write.
  if (path.empty() || path.back() == '/') return unexpected("can't save " + path + ": it names a directory");
  {
    struct stat st;
    // A failing stat, as for a file that doesn't exist yet, lets the save go on; only an existing
    // directory is refused.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return unexpected(path + " is a directory");
  }
  // A string "format" option overrides the extension, and "flat" keeps an inkl target off the
  // bundle path.
  std::string ext = lower(codecs::fileExtension(path));
  const bool flat = options.value("flat", false);
  if (options.contains("format") && options["format"].is_string()) ext = lower(options["format"].get<std::string>());
  if (ext == "inkl" && !flat) {
    // Without a caller's context, a fresh local one is used, so nothing carries over between
    // saves.
    format::SaveContext local;
    format::SaveOptions so;
    so.progress = control.progress;
    so.cancel = control.cancel;
    auto saved = format::saveInklFile(d, ctx ? *ctx : local, path, so);
    // A document's context serves one save at a time; another save meanwhile starts afresh.
    if (!saved.ok() && ctx && saved.error() == "cannot recursively acquire mutex")
      saved = format::saveInklFile(d, local, path, so);
    if (!saved.ok()) return unexpected(saved.error());
    std::vector<std::string> warnings;
    if (saved->tilesBeyondReach) warnings.push_back(format::kWarnTilesBeyondReach);
    return warnings;
  }
  if (ext == "psd" || ext == "psb") {
    // The whole file is built before anything touches the disk; the old file stays until
    // the new one is complete.
    auto enc = encodePsd(d, ext == "psb", control);
    if (!enc.ok()) return unexpected(enc.error());
    // A cancel seen after encoding still writes nothing. encodePsd reports at most 0.95, and 1
    // follows only after the rename.
    if (cancelled()) return unexpected(std::string("cancelled"));
    if (auto st = writeAtomically(path, enc->bytes); !st.ok()) return unexpected(st.error());
    progress(1.f);
    return enc->warnings;
  }
  auto f = codecFor(ext);
  if (!f && ext.empty())
    return unexpected("can't save " + path + ": the name has no extension to choose a format by (.inkl, .png, .jpg, …)");
  if (!f) return unexpected("can't save " + path + ": ." + ext + " is not a format this editor writes");
  if (!codecs::canEncode(*f)) return unexpected(std::string(codecs::formatInfo(*f).writeRefusal));
  if (d.size.width == 0 || d.size.height == 0) return unexpected(std::string("the document has no pixels to write"));

  if (cancelled()) return unexpected(std::string("cancelled"));
  // The whole canvas is composited as one buffer; an empty result is reported as too large to
  // flatten.
  compose::CompositeBuffer b = compose::renderRegion(d, d.canvas());
  if (b.rgba.empty()) return unexpected(std::string("the canvas is too large to flatten in one piece"));
  progress(0.5f);
  if (cancelled()) return unexpected(std::string("cancelled"));
  int w = static_cast<int>(d.size.width), h = static_cast<int>(d.size.height);
  // Both targets default to the document size, so resizing happens only when an option differs.
  const int tw = options.value("targetWidth", w), th = options.value("targetHeight", h);
  std::vector<float> pixels = std::move(b.rgba);
  std::vector<std::string> warnings;
  // Colour conversion first, as the export steps run it before resizing.
  const bool toSrgb = options.value("profile", std::string("document")) == "srgb";
  const bool grey = d.mode == raster::ColorMode::Grayscale || d.mode == raster::ColorMode::Bitmap ||
                    d.mode == raster::ColorMode::Duotone;
  // Only RGB and grey documents with a non-empty profile count as having their own; CMYK and Lab
  // composites come out as display RGB.
  const bool ownProfile = d.icc_profile && !d.icc_profile->empty() &&
                          (d.mode == raster::ColorMode::Rgb || d.mode == raster::ColorMode::Grayscale);
  bool convertedToSrgb = false;
  // An unnamed profile is converted. A built-in profile other than sRGB or sGray is converted too,
  // while sRGB or sGray is already the target and is only relabelled. Either way the built-in sRGB
  // or sGray profile is embedded below.
  if (toSrgb && ownProfile && !cms::builtInOf(*d.icc_profile).has_value()) {
    if (auto st = convertToSrgb(pixels, *d.icc_profile, grey); !st.ok()) return unexpected(st.error());
    convertedToSrgb = true;
  } else if (toSrgb && ownProfile) {
    const auto builtIn = *cms::builtInOf(*d.icc_profile);
    if (builtIn != cms::BuiltIn::Srgb && builtIn != cms::BuiltIn::SGray) {
      if (auto st = convertToSrgb(pixels, *d.icc_profile, grey); !st.ok()) return unexpected(st.error());
    }
    convertedToSrgb = true;
  }
  if (tw != w || th != h) {
    const std::string method = options.value("resample", std::string("bicubicAutomatic"));
    const auto m = resampleMethodFromName(method);
    if (!m) return unexpected("unknown resample method `" + method + "`");
    // Targets below 1 become 1 pixel. Results are clamped to 0..1 except for 32-bit float
    // documents, whose values may exceed 1.
    pixels = resampleRgba(pixels, w, h, std::max(1, tw), std::max(1, th), *m, d.depth != raster::SampleType::F32);
    w = std::max(1, tw);
    h = std::max(1, th);
  }
  // Flattening onto white computes c * a + (1 - a). For example, black at alpha 0.25 becomes 0.75,
  // and white stays 1. JPEG targets are always flattened, including a forced "jpg" format.
  if (!options.value("transparency", true) || ext == "jpg" || ext == "jpeg") {
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      // Alpha is clamped first, so out-of-range float alpha can't push the weights outside 0..1.
      const float a = std::clamp(pixels[i + 3], 0.f, 1.f);
      for (int c = 0; c < 3; ++c) pixels[i + c] = pixels[i + c] * a + (1.f - a);
      pixels[i + 3] = 1.f;
    }
  }
  codecs::FlatImage img = codecs::FlatImage::of(w, h, pixels);
  // Bitmap and duotone documents are written as grey; every other mode is written as RGB.
  img.mode = (d.mode == raster::ColorMode::Grayscale || d.mode == raster::ColorMode::Bitmap ||
              d.mode == raster::ColorMode::Duotone)
                 ? raster::ColorMode::Grayscale
                 : raster::ColorMode::Rgb;
  img.depth = d.depth;
  img.resolutionDpi = d.resolution_dpi;
  // The composite of RGB and grey documents is in their own space; CMYK and Lab documents come
  // out as display RGB, which is sRGB.
  if (convertedToSrgb) {
    img.icc = cms::builtInProfile(grey ? cms::BuiltIn::SGray : cms::BuiltIn::Srgb);
  } else if (ownProfile && !toSrgb) {
    img.icc = *d.icc_profile;
  } else if (d.mode == raster::ColorMode::Cmyk || d.mode == raster::ColorMode::Lab) {
    img.icc = cms::builtInProfile(cms::BuiltIn::Srgb);
  }
  img.exif = d.metadata.exif;
  // A built-in profile (one that code points name) is also written as code points where the
  // format has them.
  img.cicp = codecs::cicpOfBuiltInProfile(img.icc);
  codecs::EncodeOptions eo;
  // The option is rounded and clamped; for example, 87.6 becomes 88 and 150 becomes 100. Without
  // it, a JPEG reuses the quality the document was read with.
  if (options.contains("quality") && options["quality"].is_number())
    eo.quality = std::clamp(static_cast<int>(std::lround(options["quality"].get<double>())), 1, 100);
  else if (d.file_encoding.jpegQuality && (ext == "jpg" || ext == "jpeg"))
    eo.quality = *d.file_encoding.jpegQuality;
  eo.lossless = options.value("lossless", false);
  const std::string meta = options.value("metadata", std::string("all"));
  eo.metadata = meta == "none" ? codecs::MetadataChoice::None
                : meta == "exif" ? codecs::MetadataChoice::Exif
                                 : codecs::MetadataChoice::All;
  const std::string tga = options.value("tgaBits", std::string("auto"));
  // Only "24" and "32" force a bit depth; anything else gives 0, the automatic choice.
  eo.tgaBits = tga == "24" ? 24 : tga == "32" ? 32 : 0;
  eo.embedProfile = options.value("embedProfile", true);
  // An unrecognised value fails the save instead of falling back to a default.
  if (options.contains("ddsCompression")) {
    const auto& c = options["ddsCompression"];
    const std::string v = c.is_string() ? c.get<std::string>() : std::string();
    if (v == "none") eo.dds = codecs::DdsCompression::None;
    else if (v == "bc1") eo.dds = codecs::DdsCompression::Bc1;
    else if (v == "bc2") eo.dds = codecs::DdsCompression::Bc2;
    else if (v == "bc3") eo.dds = codecs::DdsCompression::Bc3;
    else return unexpected(std::string("`ddsCompression` must be \"none\", \"bc1\", \"bc2\" or \"bc3\""));
  }
  auto enc = codecs::encodeImage(*f, img, eo);
  if (!enc.ok()) return unexpected(enc.error());
  progress(0.9f);
  if (cancelled()) return unexpected(std::string("cancelled"));
  warnings.insert(warnings.end(), enc->warnings.begin(), enc->warnings.end());
  // No flattening warning is added when the caller asked for a flat export.
  if (d.layers.size() > 1 && !flat) warnings.push_back("the layers were flattened into one image");
  if (auto st = writeAtomically(path, enc->bytes); !st.ok()) return unexpected(st.error());
  progress(1.f);
  return warnings;
}

}  // namespace tintwerk::io
