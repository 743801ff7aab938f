#pragma once
// Internal: colour settings and document colour conversions shared by the command families.

#include <optional>
#include <string>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine {

// The colour settings (Edit ▸ Color Settings), kept in the preferences' dialogs record.
struct ColorSettings {
  std::string rgb = "srgb";     // working RGB: "srgb", "adobeRgb", "proPhoto", "displayP3"
  std::string gray = "sgray";   // working grey: "sgray", "grayGamma22", "dotGain20"
  std::string intent = "relative";
  bool bpc = true;
  std::string policy = "preserve";  // embedded profiles that differ: "preserve", "convert", "off"
  bool askOnMismatch = true;
  Json toJson() const;
};
ColorSettings colorSettings(const Engine& e);

// A surface in another format: colours through `transform` (a cms::Transform, or null for
// display RGB pixel conversion), alpha carried over.
raster::Surface convertSurface(const raster::Surface& s, const raster::PixelFormat& to, const void* transform);
// Every colour surface of the document (layers, rendered caches) into `mode` and `depth`.
doc::Document convertDocument(const doc::Document& src, raster::ColorMode mode, raster::SampleType depth,
                              const void* transform);

// An opened document whose profile differs from the working space: by the colour settings,
// converted, stripped of its profile, or kept with the question for the user in `ask`.
doc::Document applyOpenPolicy(const Engine& e, doc::Document d, std::optional<ProfileMismatch>& ask);

}  // namespace tintwerk::engine
