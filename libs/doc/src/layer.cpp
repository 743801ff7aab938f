/*
 * Maps layer content kinds and label colors to stored tags and display names, keeps Blend-If
 * channel lists trimmed, and finds the surface a layer draws from. It also turns a layer's raster
 * and vector masks into one per-pixel coverage value, and masks excluded channels by color mode.
 * The lookup tables are indexed directly by enum values, so lookups and the name parser depend on
 * the table order.
 */
#include "tintwerk/doc/layer.hpp"

#include "tintwerk/vector/coverage.hpp"

#include <array>
#include <string_view>

namespace tintwerk::doc {

namespace {
// Indexed by the integer value of ContentKind, so the entry order has to follow the enum's order;
// the two tables below follow the same rule for their enums.
constexpr std::array<const char*, 7> kTags = {"raster", "group", "adjustment", "fill",
                                              "text",   "shape", "smart"};
constexpr std::array<const char*, 7> kKindNames = {"Pixel", "Group", "Adjustment", "Fill",
                                                   "Type",  "Shape", "Smart Object"};
// Also searched by labelColorFromName, which turns the position of a match back into a LabelColor.
constexpr std::array<const char*, 12> kLabels = {"None",  "Red",    "Orange",  "Yellow",
                                                 "Green", "Blue",   "Violet",  "Gray",
                                                 "Seafoam", "Indigo", "Magenta", "Fuchsia"};
}  // namespace

const char* contentTagName(ContentKind k) { return kTags[static_cast<int>(k)]; }
const char* contentDisplayName(ContentKind k) { return kKindNames[static_cast<int>(k)]; }
const char* labelColorName(LabelColor c) { return kLabels[static_cast<int>(c)]; }

// Linear search over the label table; a length mismatch rejects an entry before any byte is
// compared, and no match yields nullopt.
std::optional<LabelColor> labelColorFromName(std::string_view s) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    std::string_view n = kLabels[i];
    bool eq = n.size() == s.size();
    for (std::size_t j = 0; eq && j < n.size(); ++j)
      eq = (n[j] | 0x20) == (s[j] | 0x20);  // ASCII case-insensitive
    if (eq) return static_cast<LabelColor>(i);
  }
  return std::nullopt;
}

// Pads with default entries up to the channel, stores the entry, then pops trailing defaults so
// the list never ends in a default entry. Example: write(2, custom) on an empty list gives three
// entries, with the first two default.
void BlendIf::write(std::size_t channel, const BlendIfEntry& entry) {
  if (ranges.size() <= channel) ranges.resize(channel + 1);
  ranges[channel] = entry;
  while (!ranges.empty() && ranges.back().isDefault()) ranges.pop_back();
}

// Forwards to the mutable overload; that visitor only takes addresses and changes nothing.
const Surface* layerSurface(const Layer& l) {
  return layerSurface(const_cast<Layer&>(l));
}

// Raster layers own their surface; text, shape and smart layers return their cached render only
// once a cache exists; group, adjustment and fill layers have none.
Surface* layerSurface(Layer& l) {
  struct Visitor {
    Surface* operator()(RasterContent& c) const { return &c.surface; }
    Surface* operator()(TextContent& c) const { return c.cache ? &*c.cache : nullptr; }
    Surface* operator()(ShapeContent& c) const { return c.cache ? &*c.cache : nullptr; }
    Surface* operator()(SmartContent& c) const { return c.cache ? &*c.cache : nullptr; }
    Surface* operator()(GroupContent&) const { return nullptr; }
    Surface* operator()(AdjustmentContent&) const { return nullptr; }
    Surface* operator()(FillContent&) const { return nullptr; }
  };
  return std::visit(Visitor{}, l.content);
}

bool hasActiveMask(const Layer& l) {
  return (l.mask && l.mask->enabled) || (l.vector_mask && l.vector_mask->enabled);
}

// out must hold r.area() floats. Coverage starts at 1 and each enabled mask multiplies in 1 -
// density * (1 - v), so density 0 ignores the mask and density 0.5 with v = 0 gives 0.5.
void maskCoverage(const Layer& l, const Rect& r, float* out) {
  const std::size_t n = static_cast<std::size_t>(r.area());
  for (std::size_t i = 0; i < n; ++i) out[i] = 1.f;
  if (l.mask && l.mask->enabled) {
    const Surface& s = l.mask->surface;
    const int ch = s.format().channels();
    // readRegion returns interleaved channels, so m[i * ch] takes the first channel of pixel i.
    std::vector<float> m = s.readRegion(r);
    const float density = l.mask->density;
    for (std::size_t i = 0; i < n; ++i) out[i] *= 1.f - density * (1.f - m[i * ch]);
  }
  if (l.vector_mask && l.vector_mask->enabled) {
    std::vector<float> v(n);
    vector::pathCoverage(l.vector_mask->path, r, v.data());
    const float density = l.vector_mask->density;
    for (std::size_t i = 0; i < n; ++i) out[i] *= 1.f - density * (1.f - v[i]);
  }
}

// Only the low bits that name real channels count: three in RGB, one in grayscale and duotone,
// none in any other mode. Example: 0b101 stays 0b101 in RGB and becomes 1 in grayscale.
std::uint32_t effectiveExcludedChannels(const Layer& l, raster::ColorMode mode) {
  using raster::ColorMode;
  switch (mode) {
    case ColorMode::Rgb:
      return l.excluded_channels & 0x7u;
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return l.excluded_channels & 0x1u;
    default:
      return 0;
  }
}

}  // namespace tintwerk::doc
