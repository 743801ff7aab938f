// Filter menu: the pixel filters, their fixed-parameter shortcuts, Last Filter, and the filters
// this build does not have yet (which say so). A filter reads the target's pixels in bands, so
// a huge canvas never needs one whole float copy, and merges the result through the selection.

#include <algorithm>
#include <cmath>
#include <cctype>
#include <functional>
#include <limits>
#include <span>

#include "commands/common.hpp"
#include "commands/compose_util.hpp"
#include "commands/registry.hpp"
#include "tintwerk/algo/filters.hpp"
#include "tintwerk/algo/selection.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {
// Named rather than anonymous: the family shares a unity batch with the others.
namespace filtercmd {

using namespace cmd;
using doc::Document;
using raster::Surface;
namespace fl = algo::filter;

// --- the rows ------------------------------------------------------------------------------

constexpr int kNotYet = -1;  // listed, answers "not available yet"
// Special row kinds, numbered from 100 and apart from kNotYet (-1). readRequest's first switch
// handles the fixed-parameter ones before any other kind is cast to fl::Kind. The registration
// loop tells Last Filter, the Gallery and Convert apart by these values.
enum Fixed : int {
  kBlur = 100, kBlurMore, kSharpen, kSharpenMore, kSharpenEdges, kDespeckle, kLastFilter, kGallery, kConvert
};

// One Filter menu command. registerFilterCommands turns each row into a CommandSpec, and rowOf
// finds a row by its id, both for direct calls and for stored smart filters.
struct FilterRow {
  const char* id;
  const char* label;
  // Parent menu of the command. registerFilterCommands puts it under {"Filter", submenu}, or under
  // {"Filter"} alone when the string is empty.
  const char* submenu;  // nullptr: in no menu; "": the Filter menu itself
  // Decides how the command is wired: kNotYet rows always refuse, Fixed values get their own
  // handlers or constant parameters, and any other value is read as fl::Kind by readRequest.
  int kind;             // fl::Kind value, a Fixed value, or kNotYet
  // Parameter description only, shown in the spec wrapped in braces. It is not parsed; readRequest
  // enforces the ranges and defaults itself, so the two must be changed together.
  const char* params;
};

// Appended to every parameterised row. The fixed-parameter rows spell the same text out in full.
#define TW_TARGET ",\"layer\":id?,\"background\":bool=false"

// Registration order is menu order. Ids must be unique because rowOf returns the first match.
// Smart filters store the id, so a renamed id makes stored filters resolve to no row; smartRequest
// then skips them.
const FilterRow kRows[] = {
    {"filter.blur.gaussianBlur", "Gaussian Blur…", "Blur", int(fl::Kind::GaussianBlur), "\"radius\":0.1..1000=1" TW_TARGET},
    {"filter.blur.blur", "Blur", "Blur", kBlur, "\"layer\":id?,\"background\":bool=false"},
    {"filter.blur.blurMore", "Blur More", "Blur", kBlurMore, "\"layer\":id?,\"background\":bool=false"},
    {"filter.sharpen.sharpen", "Sharpen", "Sharpen", kSharpen, "\"layer\":id?,\"background\":bool=false"},
    {"filter.sharpen.sharpenMore", "Sharpen More", "Sharpen", kSharpenMore, "\"layer\":id?,\"background\":bool=false"},
    {"filter.sharpen.sharpenEdges", "Sharpen Edges", "Sharpen", kSharpenEdges, "\"layer\":id?,\"background\":bool=false"},
    {"filter.noise.despeckle", "Despeckle", "Noise", kDespeckle, "\"layer\":id?,\"background\":bool=false"},
    {"filter.blur.boxBlur", "Box Blur…", "Blur", int(fl::Kind::BoxBlur), "\"radius\":1..2000=1" TW_TARGET},
    {"filter.blur.motionBlur", "Motion Blur…", "Blur", int(fl::Kind::MotionBlur),
     "\"angle\":-360..360=0 (degrees),\"distance\":1..2000=10 (pixels)" TW_TARGET},
    {"filter.blur.radialBlur", "Radial Blur…", "Blur", kNotYet, ""},
    {"filter.blur.surfaceBlur", "Surface Blur…", "Blur", int(fl::Kind::SurfaceBlur),
     "\"radius\":1..100=5,\"threshold\":2..255=15 (levels)" TW_TARGET},
    {"filter.sharpen.unsharpMask", "Unsharp Mask…", "Sharpen", int(fl::Kind::UnsharpMask),
     "\"amount\":1..500=50 (percent),\"radius\":0.1..1000=1,\"threshold\":0..255=0 (levels)" TW_TARGET},
    {"filter.sharpen.smartSharpen", "Smart Sharpen…", "Sharpen", int(fl::Kind::SmartSharpen),
     "\"amount\":1..500=100,\"radius\":0.1..64=1,\"reduceNoise\":0..100=10 (percent)" TW_TARGET},
    {"filter.noise.addNoise", "Add Noise…", "Noise", int(fl::Kind::AddNoise),
     "\"amount\":0.1..400=12.5 (percent),\"distribution\":\"uniform\"|\"gaussian\"=\"uniform\","
     "\"monochromatic\":bool=false,\"seed\":0..4294967295=0" TW_TARGET},
    {"filter.noise.median", "Median…", "Noise", int(fl::Kind::Median), "\"radius\":1..500=1" TW_TARGET},
    {"filter.noise.dustAndScratches", "Dust & Scratches…", "Noise", int(fl::Kind::DustAndScratches),
     "\"radius\":1..500=1,\"threshold\":0..255=0 (levels)" TW_TARGET},
    {"filter.pixelate.mosaic", "Mosaic…", "Pixelate", kNotYet, ""},
    {"filter.stylize.emboss", "Emboss…", "Stylize", kNotYet, ""},
    {"filter.stylize.findEdges", "Find Edges", "Stylize", kNotYet, ""},
    {"filter.stylize.solarize", "Solarize", "Stylize", kNotYet, ""},
    {"filter.distort.twirl", "Twirl…", "Distort", kNotYet, ""},
    {"filter.distort.pinch", "Pinch…", "Distort", kNotYet, ""},
    {"filter.distort.spherize", "Spherize…", "Distort", kNotYet, ""},
    {"filter.distort.wave", "Wave…", "Distort", kNotYet, ""},
    {"filter.distort.ripple", "Ripple…", "Distort", kNotYet, ""},
    {"filter.distort.polarCoordinates", "Polar Coordinates…", "Distort", kNotYet, ""},
    {"filter.other.highPass", "High Pass…", "Other", int(fl::Kind::HighPass), "\"radius\":0.1..1000=10" TW_TARGET},
    {"filter.other.minimum", "Minimum…", "Other", int(fl::Kind::Minimum),
     "\"radius\":0.2..500=1,\"preserve\":\"squareness\"|\"roundness\"=\"squareness\"" TW_TARGET},
    {"filter.other.maximum", "Maximum…", "Other", int(fl::Kind::Maximum),
     "\"radius\":0.2..500=1,\"preserve\":\"squareness\"|\"roundness\"=\"squareness\"" TW_TARGET},
    {"filter.other.offset", "Offset…", "Other", int(fl::Kind::Offset),
     "\"horizontal\":pixels=0,\"vertical\":pixels=0,\"undefinedAreas\":\"wrap\"|\"repeat\"|\"transparent\"=\"wrap\"" TW_TARGET},
    {"filter.lastFilter", "Last Filter", "", kLastFilter, ""},
    {"filter.pixelate.colorHalftone", "Color Halftone…", "Pixelate", kNotYet, ""},
    {"filter.pixelate.crystallize", "Crystallize…", "Pixelate", kNotYet, ""},
    {"filter.pixelate.facet", "Facet", "Pixelate", kNotYet, ""},
    {"filter.pixelate.fragment", "Fragment", "Pixelate", kNotYet, ""},
    {"filter.pixelate.mezzotint", "Mezzotint…", "Pixelate", kNotYet, ""},
    {"filter.pixelate.pointillize", "Pointillize…", "Pixelate", kNotYet, ""},
    {"filter.stylize.diffuse", "Diffuse…", "Stylize", kNotYet, ""},
    {"filter.stylize.extrude", "Extrude…", "Stylize", kNotYet, ""},
    {"filter.stylize.oilPaint", "Oil Paint…", "Stylize", kNotYet, ""},
    {"filter.stylize.tiles", "Tiles…", "Stylize", kNotYet, ""},
    {"filter.stylize.traceContour", "Trace Contour…", "Stylize", kNotYet, ""},
    {"filter.stylize.wind", "Wind…", "Stylize", kNotYet, ""},
    {"filter.distort.displace", "Displace…", "Distort", kNotYet, ""},
    {"filter.distort.shear", "Shear…", "Distort", kNotYet, ""},
    {"filter.distort.zigZag", "ZigZag…", "Distort", kNotYet, ""},
    {"filter.render.clouds", "Clouds", "Render", kNotYet, ""},
    {"filter.render.differenceClouds", "Difference Clouds", "Render", kNotYet, ""},
    {"filter.render.fibers", "Fibers…", "Render", kNotYet, ""},
    {"filter.render.lensFlare", "Lens Flare…", "Render", kNotYet, ""},
    {"filter.render.lightingEffects", "Lighting Effects…", "Render", kNotYet, ""},
    {"filter.render.relight", "Relight…", "Render", kNotYet, ""},
    {"filter.noise.reduceNoise", "Reduce Noise…", "Noise", kNotYet, ""},
    {"filter.blur.smartBlur", "Smart Blur…", "Blur", kNotYet, ""},
    {"filter.blur.lensBlur", "Lens Blur…", "Blur", kNotYet, ""},
    {"filter.blur.shapeBlur", "Shape Blur…", "Blur", kNotYet, ""},
    {"filter.blurGallery.tiltShift", "Tilt-Shift…", "Blur Gallery", kNotYet, ""},
    {"filter.blurGallery.irisBlur", "Iris Blur…", "Blur Gallery", kNotYet, ""},
    {"filter.blurGallery.fieldBlur", "Field Blur…", "Blur Gallery", kNotYet, ""},
    {"filter.blurGallery.spinBlur", "Spin Blur…", "Blur Gallery", kNotYet, ""},
    {"filter.blurGallery.pathBlur", "Path Blur…", "Blur Gallery", kNotYet, ""},
    {"filter.other.custom", "Custom…", "Other", int(fl::Kind::Custom),
     "\"matrix\":[25 whole numbers -999..999, rows of 5]=centre 1,\"scale\":1..9999=1,\"offset\":-9999..9999=0" TW_TARGET},
    {"filter.other.hsbHsl", "HSB/HSL…", "Other", kNotYet, ""},
    {"filter.video.deInterlace", "De-Interlace…", "Video", kNotYet, ""},
    {"filter.video.ntscColors", "NTSC Colors", "Video", kNotYet, ""},
    {"filter.other.colorToAlpha", "Color to Alpha…", "Other", kNotYet, ""},
    {"filter.filterGallery", "Filter Gallery…", "", kGallery, "\"effects\":[{\"filter\":key,\"params\":{…}}],\"list\":bool=false"},
    {"filter.blur.average", "Average", "Blur", kNotYet, ""},
    {"filter.convertForSmartFilters", "Convert for Smart Filters", "", kConvert, "\"layer\":id?"},
    {"filter.lensCorrection", "Lens Correction…", "", kNotYet, ""},
    {"filter.adaptiveWideAngle", "Adaptive Wide Angle…", "", kNotYet, ""},
    {"filter.cameraRaw", "Camera Raw Filter…", "", kNotYet, ""},
    {"filter.vanishingPoint", "Vanishing Point…", "", kNotYet, ""},
    {"filter.liquify", "Liquify…", "", kNotYet, ""},
    {"filter.render.flame", "Flame…", "Render", kNotYet, ""},
    {"filter.render.pictureFrame", "Picture Frame…", "Render", kNotYet, ""},
    {"filter.render.tree", "Tree…", "Render", kNotYet, ""},
};

#undef TW_TARGET

// Keys accepted inside filterGallery's `effects` and listed by its `list` mode. Each key is also
// registered as its own "filter.gallery.<key>" command that always reports it is unavailable.
const char* const kGalleryEffects[] = {
    "coloredPencil", "cutout", "dryBrush", "filmGrain", "fresco", "neonGlow", "paintDaubs", "paletteKnife",
    "plasticWrap", "posterEdges", "roughPastels", "smudgeStick", "sponge", "underpainting", "watercolor",
    "accentedEdges", "angledStrokes", "crosshatch", "darkStrokes", "inkOutlines", "spatter", "sprayedStrokes",
    "sumiE", "diffuseGlow", "glass", "oceanRipple", "basRelief", "chalkCharcoal", "charcoal", "chrome",
    "conteCrayon", "graphicPen", "halftonePattern", "notePaper", "photocopy", "plaster", "reticulation",
    "stamp", "tornEdges", "waterPaper", "glowingEdges", "craquelure", "grain", "mosaicTiles", "patchwork",
    "stainedGlass", "texturizer"};

// Keyboard shortcut for a filter command id, or an empty string when it has none.
// registerFilterCommands calls it for every row.
const char* shortcutOf(const std::string& id) {
  if (id == "filter.lastFilter") return "Cmd+Alt+F";
  if (id == "filter.lensCorrection") return "Cmd+Shift+R";
  if (id == "filter.adaptiveWideAngle") return "Cmd+Alt+Shift+A";
  if (id == "filter.cameraRaw") return "Cmd+Shift+A";
  if (id == "filter.vanishingPoint") return "Cmd+Alt+V";
  if (id == "filter.liquify") return "Cmd+Shift+X";
  return "";
}

// Strips a trailing ellipsis by comparing its UTF-8 bytes, so "Gaussian Blur…" becomes "Gaussian
// Blur". A label without the ellipsis is returned unchanged.
std::string plainLabel(const char* label) {
  std::string s = label;
  const std::string dots = "…";
  if (s.size() >= dots.size() && s.compare(s.size() - dots.size(), dots.size(), dots) == 0) s.resize(s.size() - dots.size());
  return s;
}

// For example, "Radial Blur…" gives "Radial Blur is not available yet".
std::string notYet(const char* label) { return plainLabel(label) + " is not available yet"; }

// --- availability --------------------------------------------------------------------------

Availability filterTargetAvailable(const Engine& e) {
  // The checks run in order: an open document, then an active layer id. In Quick Mask mode any
  // layer passes, because the filter targets the selection. Otherwise the layer must exist and
  // hold raster or smart-object content.
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (!od->selection.active) return unexpected(std::string("no active layer"));
  if (od->doc().quick_mask) return {};
  const doc::Layer* l = doc::findLayer(od->doc(), *od->selection.active);
  if (!l) return unexpected(std::string("no active layer"));
  const doc::ContentKind k = l->kind();
  if (k == doc::ContentKind::Raster || k == doc::ContentKind::Smart) return {};
  // The article is "an" only for adjustment layers, matching the message chooseTarget builds for
  // the same case.
  const char* article = k == doc::ContentKind::Adjustment ? "an" : "a";
  return unexpected(strprintf("filters need a pixel layer (active layer is %s %s layer)", article,
                              doc::contentDisplayName(k)));
}

// --- parameters ----------------------------------------------------------------------------

struct Request {
  // The complete filter parameters, ready for fl::run. Fixed-parameter rows fill them with
  // constants.
  fl::Params params;
  // The history state name: the fixed row's name, or fl::kindName for parameterised kinds.
  std::string name;  // history name
};

// A 5×5 Custom kernel with a 3×3 weighting in its middle and zeros around it. The weights sum to
// 1+2+1+2+2+2+1+2+1 = 14, the scale readRequest gives Blur More, so flat areas keep their
// brightness.
std::vector<double> blurMoreKernel() {
  std::vector<double> m(25, 0.0);
  const double inner[9] = {1, 2, 1, 2, 2, 2, 1, 2, 1};
  // Cell (i, j) of the 3×3 goes to row j+1, column i+1 of the 5×5. For example, the centre (1, 1)
  // lands at index 2·5+2 = 12.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) m[std::size_t((j + 1) * 5 + i + 1)] = inner[j * 3 + i];
  return m;
}

// Turns a row plus its JSON into filter parameters. Fixed-parameter rows ignore the JSON and
// return constants. Parameterised kinds read each key with its range and take the default when the
// key is absent. A present but invalid value returns the Params error and stops.
Expected<Request, CommandError> readRequest(const FilterRow& row, const Json& j) {
  const std::string id = row.id;
  Params p(id, j);
  Request r;
  fl::Params& f = r.params;
  // Wraps p.number: a present value out of [lo, hi] is an error, and an absent key gives `def`.
  auto num = [&](const char* key, double lo, double hi, double def) -> Expected<double, CommandError> {
    auto v = p.number(key, lo, hi);
    if (!v.ok()) return unexpected(v.error());
    return v->value_or(def);
  };
// Returns from readRequest on the first bad key. It expands to a braced block, which is why its
// uses inside the switch carry no trailing semicolon.
#define TW_NUM(field, key, lo, hi, def) \
  {                                     \
    auto v_ = num(key, lo, hi, def);    \
    if (!v_.ok()) return unexpected(v_.error()); \
    field = *v_;                        \
  }
  // Fixed-parameter rows map onto implemented kinds with constant settings and return at once.
  // They never read a key, so only `layer` and `background` matter for them, and those are read
  // elsewhere.
  switch (row.kind) {
    // Plain Blur is a Gaussian blur with a radius of 0.6 pixels.
    case kBlur: f.kind = fl::Kind::GaussianBlur, f.radius = 0.6, r.name = "Blur"; return r;
    case kBlurMore:
      // Blur More uses the kernel above, with offset 0 so the result is not shifted.
      f.kind = fl::Kind::Custom, f.matrix = blurMoreKernel(), f.scale = 14, f.offset = 0, r.name = "Blur More";
      return r;
    case kSharpen:
      // The three sharpen shortcuts are Unsharp Mask presets. Only Sharpen Edges uses a non-zero
      // threshold (6), so low-contrast areas are left alone.
      f.kind = fl::Kind::UnsharpMask, f.amount = 60, f.radius = 0.5, f.threshold = 0, r.name = "Sharpen";
      return r;
    case kSharpenMore:
      f.kind = fl::Kind::UnsharpMask, f.amount = 150, f.radius = 0.6, f.threshold = 0, r.name = "Sharpen More";
      return r;
    case kSharpenEdges:
      f.kind = fl::Kind::UnsharpMask, f.amount = 100, f.radius = 0.8, f.threshold = 6, r.name = "Sharpen Edges";
      return r;
    // Despeckle is a Surface Blur with radius 2 and threshold 12.
    case kDespeckle: f.kind = fl::Kind::SurfaceBlur, f.radius = 2, f.threshold = 12, r.name = "Despeckle"; return r;
    default: break;
  }
  // Every other kind is taken as an fl::Kind. Kinds without a case in the switch below keep
  // fl::Params' own defaults for every field.
  f.kind = fl::Kind(row.kind);
  r.name = fl::kindName(f.kind);
  switch (f.kind) {
    case fl::Kind::GaussianBlur: TW_NUM(f.radius, "radius", 0.1, 1000, 1) break;
    case fl::Kind::BoxBlur: TW_NUM(f.radius, "radius", 1, 2000, 1) break;
    case fl::Kind::MotionBlur:
      TW_NUM(f.angle, "angle", -360, 360, 0)
      TW_NUM(f.distance, "distance", 1, 2000, 10)
      break;
    case fl::Kind::SurfaceBlur:
      TW_NUM(f.radius, "radius", 1, 100, 5)
      TW_NUM(f.threshold, "threshold", 2, 255, 15)
      break;
    case fl::Kind::UnsharpMask:
      TW_NUM(f.amount, "amount", 1, 500, 50)
      TW_NUM(f.radius, "radius", 0.1, 1000, 1)
      TW_NUM(f.threshold, "threshold", 0, 255, 0)
      break;
    case fl::Kind::SmartSharpen:
      TW_NUM(f.amount, "amount", 1, 500, 100)
      TW_NUM(f.radius, "radius", 0.1, 64, 1)
      TW_NUM(f.reduceNoise, "reduceNoise", 0, 100, 10)
      break;
    case fl::Kind::HighPass: TW_NUM(f.radius, "radius", 0.1, 1000, 10) break;
    // Add Noise reads four keys: amount, distribution, monochromatic and seed.
    case fl::Kind::AddNoise: {
      TW_NUM(f.amount, "amount", 0.1, 400, 12.5)
      TW_TRY(dist, p.choice("distribution", {"uniform", "gaussian"}));
      // Only "gaussian" picks Gaussian. An absent key and "uniform" both give Uniform.
      f.distribution = dist && *dist == "gaussian" ? fl::Distribution::Gaussian : fl::Distribution::Uniform;
      TW_TRY(mono, p.boolean("monochromatic"));
      f.monochromatic = mono.value_or(false);
      // The allowed range is exactly the uint32 range, so the cast below loses nothing. An absent
      // seed gives 0.
      TW_TRY(seed, p.integer("seed", 0, 4294967295LL));
      f.seed = std::uint32_t(seed.value_or(0));
      break;
    }
    case fl::Kind::Median: TW_NUM(f.radius, "radius", 1, 500, 1) break;
    case fl::Kind::DustAndScratches:
      TW_NUM(f.radius, "radius", 1, 500, 1)
      TW_NUM(f.threshold, "threshold", 0, 255, 0)
      break;
    case fl::Kind::Minimum:
    case fl::Kind::Maximum: {
      TW_NUM(f.radius, "radius", 0.2, 500, 1)
      TW_TRY(pres, p.choice("preserve", {"squareness", "roundness"}));
      // As with distribution, anything but "roundness" (including an absent key) keeps Squareness.
      f.preserve = pres && *pres == "roundness" ? fl::Preserve::Roundness : fl::Preserve::Squareness;
      break;
    }
    case fl::Kind::Offset: {
      // ±2^53: any shift a JSON number holds exactly; the wrap arithmetic stays in 64 bits.
      constexpr std::int64_t kMax = std::int64_t(1) << 53;
      // Both shifts default to 0. A non-integer or out-of-range value is an error from p.integer.
      TW_TRY(h, p.integer("horizontal", -kMax, kMax));
      TW_TRY(v, p.integer("vertical", -kMax, kMax));
      f.horizontal = h.value_or(0);
      f.vertical = v.value_or(0);
      // An unrecognised value wraps, like the default.
      f.undefinedAreas = fl::Undefined::Wrap;
      if (p.has("undefinedAreas")) {
        // A present but non-string value is rejected. Strings are compared exactly and are
        // case-sensitive.
        if (!j["undefinedAreas"].is_string()) return unexpected(p.error("`undefinedAreas` must be \"wrap\", \"repeat\" or \"transparent\""));
        const std::string u = j["undefinedAreas"].get<std::string>();
        if (u == "repeat") f.undefinedAreas = fl::Undefined::Repeat;
        if (u == "transparent") f.undefinedAreas = fl::Undefined::Transparent;
      }
      break;
    }
    // The default matrix is the identity: a single 1 at the centre cell (index 12) with scale 1
    // and offset 0, so the filter leaves pixels unchanged.
    case fl::Kind::Custom: {
      f.matrix.assign(25, 0.0);
      f.matrix[12] = 1;
      if (p.has("matrix")) {
        const Json& m = j["matrix"];
        // The matrix must be an array of exactly 25 entries. The loop stops at the first entry
        // that is not an integer in range, and any such entry fails the whole request.
        bool ok = m.is_array() && m.size() == 25;
        for (std::size_t i = 0; ok && i < 25; ++i) {
          // is_number_integer rejects fractional numbers such as 1.5, as well as strings and
          // booleans.
          ok = m[i].is_number_integer() && m[i].get<std::int64_t>() >= -999 && m[i].get<std::int64_t>() <= 999;
          if (ok) f.matrix[i] = double(m[i].get<std::int64_t>());
        }
        if (!ok) return unexpected(p.error("`matrix` must be 25 whole numbers from -999 to 999 (5 rows of 5)"));
      }
      TW_NUM(f.scale, "scale", 1, 9999, 1)
      TW_NUM(f.offset, "offset", -9999, 9999, 0)
      break;
    }
    default: break;
  }
#undef TW_NUM
  return r;
}

// --- targets and areas -----------------------------------------------------------------------

struct Target {
  // Where the filter writes: a layer's pixels, its layer mask, a document channel by index, the
  // Quick Mask (the document selection), or a smart object (whose filter stack is extended and
  // rendered again).
  enum class Kind { Layer, Mask, Channel, QuickMask, Smart } kind = Kind::Layer;
  // Used for the Layer, Mask and Smart kinds. For Channel and QuickMask it stays 0.
  LayerId layer = 0;
  // Index into the document's channels, used only by the Channel kind.
  std::size_t channel = 0;
};

// Returns the surface a target names inside `d`, or nullptr when it is missing. runPrepared calls
// it on both the work copy (to write) and the untouched document (to read the originals).
Surface* locate(Document& d, const Target& t) {
  switch (t.kind) {
    // The Quick Mask is the document selection itself. prepare creates one when it is absent.
    case Target::Kind::QuickMask: return d.selection ? &*d.selection : nullptr;
    case Target::Kind::Channel: return t.channel < d.channels.size() ? &d.channels[t.channel].surface : nullptr;
    default: break;
  }
  doc::Layer* l = doc::findLayer(d, t.layer);
  if (!l) return nullptr;
  if (t.kind == Target::Kind::Mask) return l->mask ? &l->mask->surface : nullptr;
  if (t.kind == Target::Kind::Smart) {
    auto* sc = std::get_if<doc::SmartContent>(&l->content);
    // A smart object is filtered through its rendered cache. Without a cache it has no surface.
    return sc && sc->cache ? &*sc->cache : nullptr;
  }
  // A non-raster layer has no surface, so the target counts as missing.
  return l->raster() ? &l->raster()->surface : nullptr;
}

// Expands every side by `by` pixels; a negative `by` shrinks. For example, {0,0,10,10} grown by 3
// gives {-3,-3,13,13}. An empty rectangle is returned as it is, so it never becomes a real area.
Rect grow(const Rect& r, std::int64_t by) {
  if (r.empty()) return r;
  // Clamping to half the int32 range keeps any width or height of the result within int32. For
  // example, 2^30−1 − (−2^30) = 2^31−1.
  auto clamp32 = [](std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min() / 2,
                                                 std::numeric_limits<std::int32_t>::max() / 2));
  };
  return {clamp32(std::int64_t(r.x0) - by), clamp32(std::int64_t(r.y0) - by), clamp32(std::int64_t(r.x1) + by),
          clamp32(std::int64_t(r.y1) + by)};
}

// One filter application, prepared on the editor thread and computed anywhere.
struct Plan {
  // The filter's settings, with cmyk set from the document.
  fl::Params params;
  // The name used for the history state, the job label and the result.
  std::string name;
  Target target;
  // The document canvas. Offset wraps within it, solid surfaces treat it as their edge, and
  // fl::run receives it as a bound.
  Rect canvas;
  // The only area compute writes. Pixels outside it in the destination keep the source's values.
  Rect changed;
  // Solid surfaces (no alpha, or an opaque default pixel) repeat their edge pixels beyond
  // `extent` (the canvas) instead of reading transparent black, so edges are not darkened.
  bool solid = false;
  // Set by planAreas only for solid surfaces that are not whole-row kinds. In that case it equals
  // the canvas.
  Rect extent;
  // How many pixels of margin each tile reads around itself, from fl::workingReach.
  std::int32_t reach = 0;
  // Whole-row kinds (Offset) skip fl::run: offsetBand rebuilds each tile from whole canvas rows.
  bool whole = false;
  // Set for a layer with transparency locked. compute then puts each pixel's original alpha back
  // before merging.
  bool keepAlpha = false;
  std::optional<Surface> coverage;  // 0..1 mask to merge through; none: everywhere
  // The share of the whole command's progress this application reports (a smart object's
  // filters run one after another).
  float progressFrom = 0.f, progressSpan = 1.f;
};

// The source pixels over r into img (its buffer reused from tile to tile): the surface's own
// samples (its default pixel beyond the stored tiles), with edge pixels repeated outside
// `extent` for solid surfaces.
void readSource(const Surface& s, const Rect& r, const Plan& plan, fl::Image& img) {
  // Handles three cases. If r lies wholly inside the readable area (or the surface is not solid),
  // it is read directly. If there is no overlap, the buffer is zero-filled. Otherwise the overlap
  // is read and edge pixels are repeated outward.
  const raster::PixelFormat fmt = s.format();
  img.rect = r;
  img.channels = fmt.channels();
  img.alpha = fmt.alpha;
  // Resizing reuses the buffer's capacity, so successive tiles of the same size allocate nothing.
  img.data.resize(std::size_t(r.area()) * std::size_t(img.channels));
  const Rect in = plan.solid ? r.intersect(plan.extent) : r;
  if (in == r) {
    s.readRegion(r, img.data.data());
    return;
  }
  if (in.empty()) {
    std::fill(img.data.begin(), img.data.end(), 0.f);
    return;
  }
  fl::Image inner(in, fmt.channels(), fmt.alpha);
  s.readRegion(in, inner.data.data());
  const int ch = img.channels;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    // The clamps repeat the nearest stored row and column. For example, with extent x in [0,100),
    // x = −3 reads column 0 and x = 102 reads column 99. The bound is y1−1 because the end is
    // exclusive.
    const std::int32_t sy = std::clamp(y, in.y0, in.y1 - 1);
    float* o = img.at(r.x0, y);
    for (std::int32_t x = r.x0; x < r.x1; ++x, o += ch) std::copy_n(inner.at(std::clamp(x, in.x0, in.x1 - 1), sy), ch, o);
  }
}

// Offset reads whole rows of the canvas: each output row has one source row.
fl::Image offsetBand(const Surface& s, const Rect& out, const Plan& plan) {
  // For each output pixel, fl::offsetSource gives its source coordinate within the canvas, or
  // nothing. A pixel with no source keeps the value the freshly built image holds. Each source row
  // is read once per output row, over the full canvas width.
  const raster::PixelFormat fmt = s.format();
  const int ch = fmt.channels();
  fl::Image img(out, ch, fmt.alpha);
  const Rect& c = plan.canvas;
  std::vector<float> row(std::size_t(c.width()) * std::size_t(ch));
  for (std::int32_t y = out.y0; y < out.y1; ++y) {
    // The source row depends only on y, so it is computed once per output row. A row without one
    // is skipped whole.
    const auto sy = fl::offsetSource(y, plan.params.vertical, c.y0, c.y1, plan.params.undefinedAreas);
    if (!sy) continue;
    s.readRegion(Rect{c.x0, *sy, c.x1, *sy + 1}, row.data());
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      const auto sx = fl::offsetSource(x, plan.params.horizontal, c.x0, c.x1, plan.params.undefinedAreas);
      if (!sx) continue;
      // sx is relative to the canvas's left edge, matching the row buffer, which starts at c.x0.
      std::copy_n(row.data() + std::size_t(*sx - c.x0) * std::size_t(ch), ch, img.at(x, y));
    }
  }
  return img;
}

// Mixes the filtered pixel f into the original o by the mask value m (0..1).
void mergePixel(float* o, const float* f, float m, int ch, bool alpha) {
  // m ≥ 1 takes the filtered pixel as it is, and m ≤ 0 keeps the original. Alpha is taken to be
  // the last channel.
  if (m >= 1.f) {
    std::copy_n(f, ch, o);
    return;
  }
  if (m <= 0.f) return;
  const int a = ch - 1;
  // Without alpha, or when both alphas agree, a straight per-channel lerp gives the same result as
  // the premultiplied one, at lower cost.
  if (!alpha || o[a] == f[a]) {
    for (int c = 0; c < ch; ++c) o[c] += m * (f[c] - o[c]);
    return;
  }
  // A lerp of premultiplied colour, so a half-selected edge does not take the colour of
  // clear pixels.
  const float ao = o[a], af = f[a];
  const float A = ao + m * (af - ao);
  // Example: an opaque red original, a clear black filtered pixel and m = 0.5 give A = 0.5 and
  // colour (0.5·1·red + 0.5·0·black)/0.5 = red. A result that is fully clear gets zero colour.
  for (int c = 0; c < a; ++c) o[c] = A > 0.f ? ((1 - m) * ao * o[c] + m * af * f[c]) / A : 0.f;
  o[a] = A;
}

// The work units: tiles of the changed area whose source (the tile grown by the reach) holds
// about 4 M samples — small enough for the allocator to reuse their memory from tile to tile
// instead of mapping fresh pages — full width when the area is narrow, else squares. A tile is
// never thinner than twice the reach, so re-read margins stay below 4× a tile's pixels.
struct Tiling {
  // Tile size in pixels. compute steps across the changed area by these amounts.
  std::int64_t width = 0, height = 0;
};

// Example: 4 channels and reach 10 give sqrt(4,194,304/4) − 20 = 1004. An area 800 wide then gets
// full-width bands of 4,194,304/(820·4) − 20 = 1258 rows. An area 5000 wide gets 1004×1004
// squares.
Tiling tiling(const Plan& plan, int channels) {
  constexpr std::int64_t kBudget = std::int64_t(4) << 20;
  // Whole-row kinds use no margin, because offsetBand does its own reads.
  const std::int64_t R = plan.whole ? 0 : plan.reach, ch = std::max(channels, 1);
  const std::int64_t W = std::max<std::int64_t>(plan.changed.width(), 1), H = std::max<std::int64_t>(plan.changed.height(), 1);
  // least is the "never thinner than twice the reach" floor, with at least 64 pixels so a small
  // reach does not give tiny tiles.
  const std::int64_t least = std::max<std::int64_t>(2 * R, 64);
  std::int64_t side = std::int64_t(std::sqrt(double(kBudget / ch))) - 2 * R;
  side = std::max(side, least);
  Tiling t;
  if (W <= side || plan.whole) {  // whole-image kinds read whole rows: keep them whole
    t.width = W;
    t.height = std::max(kBudget / ((W + 2 * R) * ch) - 2 * R, least);
  } else {
    t.width = side;
    t.height = side;
  }
  // A tile never exceeds the changed area and is at least one pixel on each side, so the loops in
  // compute always advance.
  t.height = std::clamp<std::int64_t>(t.height, 1, H);
  t.width = std::clamp<std::int64_t>(t.width, 1, W);
  return t;
}

// Filters `src` into `dst` (a copy-on-write copy of it) over the plan's changed area.
Expected<void, CommandError> compute(const Surface& src, Surface& dst, const Plan& plan, const fl::Control& ctl) {
  // Walks the tiles row by row. For each tile it reads the source, filters it, merges it through
  // the coverage and writes it into dst. Cancellation is checked before every tile and ends the
  // call with a cancelled error. Tiles already written to dst stay written.
  const Rect& C = plan.changed;
  if (C.empty()) return {};
  const raster::PixelFormat fmt = src.format();
  const int ch = fmt.channels();
  const Tiling t = tiling(plan, ch);
  // Ceiling divisions count tiles per row and in total, giving the progress denominator.
  const std::int64_t across = (C.width() + t.width - 1) / t.width;
  const std::int64_t total = across * ((C.height() + t.height - 1) / t.height);
  std::int64_t done = 0;
  std::vector<float> cover;
  fl::Image img;
  for (std::int64_t by = C.y0; by < C.y1; by += t.height) {
    for (std::int64_t bx = C.x0; bx < C.x1; bx += t.width) {
      if (ctl.cancelled()) return unexpected(CommandError::cancelled());
      const Rect out{std::int32_t(bx), std::int32_t(by), std::int32_t(std::min<std::int64_t>(bx + t.width, C.x1)),
                     std::int32_t(std::min<std::int64_t>(by + t.height, C.y1))};
      std::optional<fl::Image> res;
      // For Offset the result comes from offsetBand. The source is still read over the same
      // rectangle, with no margin, because the merge needs the original pixels.
      if (plan.whole) {
        res = offsetBand(src, out, plan);
        readSource(src, out, plan, img);
      } else {
        // The source is read with the reach margin so pixels near the tile edge see their
        // neighbours. fl::run yields just the `out` rectangle, and an empty result is taken as
        // cancellation.
        readSource(src, grow(out, plan.reach), plan, img);
        res = fl::run(plan.params, img, out, ctl, plan.canvas);
        if (!res) return unexpected(CommandError::cancelled());
      }
      if (plan.coverage) {
        // One coverage value per pixel of the tile, reused from tile to tile like the image
        // buffer.
        cover.resize(std::size_t(out.area()));
        plan.coverage->readRegion(out, cover.data());
      }
      // The merge writes into the result, the original read from the source image.
      const int a = ch - 1;
      // Scratch space for one pixel. A pixel's channels must fit in 8 floats.
      float o[8];
      for (std::int32_t y = out.y0; y < out.y1; ++y) {
        // img may be larger than out (it includes the margin), so rows are addressed by canvas
        // coordinates rather than from the buffer's start.
        const float* orig = img.at(out.x0, y);
        float* f = res->at(out.x0, y);
        const float* m = plan.coverage ? cover.data() + std::size_t(y - out.y0) * std::size_t(out.width()) : nullptr;
        for (std::int32_t x = out.x0; x < out.x1; ++x, orig += ch, f += ch) {
          // The alpha lock applies even where the pixel is fully selected, so a locked layer's
          // transparency never changes.
          if (plan.keepAlpha && fmt.alpha) f[a] = orig[a];
          const float mv = m ? std::clamp(m[x - out.x0], 0.f, 1.f) : 1.f;
          // A fully covered pixel keeps its filtered value as it already sits in the result, so
          // only partly covered pixels are copied and merged.
          if (mv >= 1.f) continue;
          std::copy_n(orig, ch, o);
          mergePixel(o, f, mv, ch, fmt.alpha);
          std::copy_n(o, ch, f);
        }
      }
      // dst starts as a copy of the source, so only the tiles of the changed area are overwritten.
      // A write failure stops the filter with that error.
      if (auto st = dst.writeRegion(out, res->data); !st.ok()) return unexpected(CommandError::failed(st.error()));
      ++done;
      // Each tile reports progress. It is capped at 98% of this application's share, and the
      // callers store 1 when all work is done. Example: two smart filters, with the second half
      // done, give 0.98·(0.5 + 0.5·0.5) = 0.735.
      if (ctl.progress)
        ctl.progress->store(0.98f * (plan.progressFrom +
                                     plan.progressSpan * float(done) / float(std::max<std::int64_t>(total, 1))));
    }
  }
  return {};
}

// The areas of one application to `s`: the region (the coverage's box, else the canvas), the
// changed area, how far it reads and how its edges read.
void planAreas(Plan& plan, const Surface& s) {
  // Must run after params and canvas are set and before compute. It fills solid, whole, reach,
  // extent and changed.
  const raster::PixelFormat fmt = s.format();
  // A surface is solid when it has no alpha, or when its default pixel's value at index
  // colorChannels() (the channel after the colours) is above zero.
  plan.solid = !fmt.alpha || s.defaultSample(fmt.colorChannels()) > 0.f;
  const fl::Reach reach = fl::reachOf(plan.params);
  plan.whole = reach.whole;
  plan.reach = fl::workingReach(plan.params);

  Rect region = plan.canvas;
  std::optional<Rect> selBox;
  if (plan.coverage) {
    // An empty selection still sets selBox. The intersection below then leaves nothing to change,
    // and compute returns at once.
    const Rect b = algo::maskBounds(*plan.coverage);
    selBox = b;
    if (!b.empty()) region = b;
  }
  if (plan.whole) {
    // Whole-row kinds may move pixels anywhere within the canvas, so the whole selected part of
    // the canvas changes.
    plan.changed = region.intersect(plan.canvas);
  } else if (plan.solid) {
    // An opaque surface's image is the canvas: stored tiles reach past it with pixels that are
    // not part of the picture, so the canvas edge is what repeats outward.
    plan.extent = plan.canvas;
    plan.changed = plan.extent;
  } else {
    // A clear surface only changes near its stored pixels: the rest is transparent and stays so.
    plan.changed = grow(s.tileBounds(), reach.pixels);
  }
  // With a selection, only its bounding box can change. Pixels inside the box but outside the mask
  // are kept by the merge.
  if (selBox) plan.changed = plan.changed.intersect(*selBox);
}

// --- smart filters -------------------------------------------------------------------------

const FilterRow* rowOf(const std::string& id) {
  // Linear search through kRows, returning the first row with the id, or nullptr when none
  // matches.
  for (const FilterRow& r : kRows)
    if (id == r.id) return &r;
  return nullptr;
}

// What a stored smart filter runs; nothing for an entry this build cannot render (it is kept
// and skipped, so a file from elsewhere loses nothing).
std::optional<Request> smartRequest(const doc::SmartFilter& f) {
  // Skips unknown ids, kNotYet rows and the three special rows. Non-object params are read as {}.
  // Params that readRequest rejects, or a kind fl::implemented refuses, also give nothing.
  // smartFiltersJson reports the same test as `rendered`.
  const FilterRow* row = rowOf(f.command);
  if (!row || row->kind < 0 || row->kind == kLastFilter || row->kind == kGallery || row->kind == kConvert)
    return std::nullopt;
  auto r = readRequest(*row, f.params.is_object() ? f.params : Json::object());
  if (!r.ok() || !fl::implemented(r->params.kind)) return std::nullopt;
  return std::move(r).value();
}

// Mixes the filtered rendering back into the unfiltered one where the filter mask hides it.
void throughFilterMask(const Surface& base, Surface& filtered, const doc::LayerMask& mask) {
  // Visits every tile either surface stores. The list of tile coordinates is sorted and made
  // unique, so no tile is blended twice.
  std::vector<raster::TileCoord> coords;
  for (const auto& t : filtered.tiles()) coords.push_back(t.first);
  for (const auto& t : base.tiles()) coords.push_back(t.first);
  std::sort(coords.begin(), coords.end());
  coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
  const raster::PixelFormat fmt = filtered.format();
  const int ch = fmt.channels();
  // Density is clamped to [0, 1]. At 0 the mask has no effect.
  const float density = std::clamp(mask.density, 0.f, 1.f);
  // Blended tiles go into a copy while the original filtered tiles are still read, and the copy
  // replaces `filtered` at the end.
  Surface out = filtered;
  for (const auto& c : coords) {
    // A tile both surfaces share has identical pixels, so blending it would change nothing.
    if (filtered.sharesTile(base, c)) continue;
    const Rect r = raster::tileRect(c);
    std::vector<float> f = filtered.readRegion(r);
    const std::vector<float> o = base.readRegion(r);
    const std::vector<float> m = mask.surface.readRegion(r);
    for (std::size_t i = 0; i < std::size_t(r.area()); ++i) {
      // Density lightens what the mask hides.
      const float mv = 1.f - density * (1.f - std::clamp(m[i], 0.f, 1.f));
      if (mv >= 1.f) continue;
      float px[8];
      std::copy_n(&o[i * std::size_t(ch)], ch, px);
      mergePixel(px, &f[i * std::size_t(ch)], mv, ch, fmt.alpha);
      std::copy_n(px, ch, &f[i * std::size_t(ch)]);
    }
    (void)out.writeRegion(r, f);
  }
  filtered = std::move(out);
}

// Renders a smart object again: its unfiltered rendering through each visible filter in turn
// (when the filters are on), each blended by its mode and opacity, all of it through the filter
// mask. The unfiltered rendering is kept while the object has filters.
Expected<void, CommandError> renderSmartFilters(doc::SmartContent& sc, const Rect& canvas, bool cmyk,
                                                const fl::Control& ctl) {
  // With no filters left, the kept unfiltered rendering goes back into the cache and stops being
  // stored separately.
  if (sc.smart_filters.empty()) {
    if (sc.unfiltered) sc.cache = std::move(sc.unfiltered);
    sc.unfiltered.reset();
    return {};
  }
  // The first render with filters takes the current cache as the unfiltered base. Later renders
  // always start from that base, never from an earlier filtered result.
  if (!sc.unfiltered) {
    if (!sc.cache) return unexpected(CommandError::failed("smart object has no pixels"));
    sc.unfiltered = sc.cache;
  }
  const Surface& base = *sc.unfiltered;
  std::vector<std::pair<const doc::SmartFilter*, Request>> runs;
  // With filters disabled, or none visible and renderable, runs stays empty. The cache then
  // becomes the base and the filter mask is not applied.
  if (sc.filters_enabled)
    for (const doc::SmartFilter& f : sc.smart_filters)
      if (f.visible)
        if (auto r = smartRequest(f)) runs.emplace_back(&f, std::move(*r));
  // Each filter reads the previous filter's output, so the list order is the order of application.
  Surface cur = base;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (ctl.cancelled()) return unexpected(CommandError::cancelled());
    Plan plan;
    plan.params = runs[i].second.params;
    plan.params.cmyk = cmyk;
    plan.name = runs[i].second.name;
    plan.canvas = canvas;
    // Each of the n filters reports in its own 1/n slice of the progress.
    plan.progressFrom = float(i) / float(runs.size());
    plan.progressSpan = 1.f / float(runs.size());
    // The plan has no coverage, so the whole surface is filtered. The filter mask does the masking
    // afterwards.
    planAreas(plan, cur);
    Surface next = cur;
    if (auto r = compute(cur, next, plan, ctl); !r.ok()) return r;
    const doc::SmartFilter& f = *runs[i].first;
    // A non-finite opacity counts as full opacity. Other values are clamped to [0, 1].
    const float opacity = std::isfinite(f.opacity) ? std::clamp(f.opacity, 0.f, 1.f) : 1.f;
    // A filter at full opacity in Normal mode keeps its output as it is. Otherwise fadeSurface is
    // given the filter's input `cur` and output `next`, together with the mode and opacity.
    if (opacity < 1.f || f.blend != color::BlendMode::Normal)
      fadeSurface(cur, next, f.blend, opacity, cur.format().sample == raster::SampleType::F32);
    cur = std::move(next);
  }
  if (sc.filter_mask && sc.filter_mask->enabled && !runs.empty()) throughFilterMask(base, cur, *sc.filter_mask);
  sc.cache = std::move(cur);
  return {};
}

// --- the handler -----------------------------------------------------------------------------

struct Prepared {
  // What runPrepared needs. After it runs, `work` holds the filtered document.
  Plan plan;
  // A copy of the document, made at prepare time. runPrepared changes only this copy, and finish
  // commits it.
  std::shared_ptr<Document> work;  // the document to change (shares tiles with the current one)
  // The document as it was when prepared. runPrepared reads the original pixels from it.
  DocumentPtr before;
  // Identify the document and its state at prepare time. The background job's apply step refuses
  // to commit if the document is gone or its revision moved.
  std::uint64_t session = 0, revision = 0;
  Json faded;  // what Fade blends (empty: the layer)
  Json result;
  // True when the filter was appended to a smart object's stack, so runPrepared renders the whole
  // stack instead of running one plan.
  bool smart = false;  // a smart filter was appended: the object renders its stack again
};

// Quick Mask mode overrides everything, including `target`. Otherwise `target` may be {"channel":
// n} with n ≥ 0 and an existing channel, "pixels" (the default) or "mask". The layer kind and its
// locks decide the rest.
Expected<Target, CommandError> chooseTarget(const OpenDocument& od, const Params& p, const Json& j) {
  const Document& d = od.doc();
  Target t;
  if (d.quick_mask) {
    t.kind = Target::Kind::QuickMask;
    return t;
  }
  if (p.has("target")) {
    const Json& v = j["target"];
    // An object whose channel is negative or not an integer falls through to the string check
    // below and fails with the general `target` error.
    if (v.is_object() && v.contains("channel") && v["channel"].is_number_integer() && v["channel"].get<std::int64_t>() >= 0) {
      t.kind = Target::Kind::Channel;
      t.channel = v["channel"].get<std::size_t>();
      if (t.channel >= d.channels.size()) return unexpected(CommandError::failed(strprintf("no channel %zu", t.channel)));
      return t;
    }
    if (!(v.is_string() && (v == "mask" || v == "pixels")))
      return unexpected(p.error("`target` must be \"pixels\", \"mask\" or {\"channel\": index}"));
    if (v == "mask") t.kind = Target::Kind::Mask;
  }
  // Channel targets return above, so only layer-backed targets resolve a layer id.
  TW_TRY(id, targetLayer(od, p));
  t.layer = id;
  const doc::Layer* l = doc::findLayer(d, id);
  if (!l) return unexpected(CommandError::noSuchLayer(id));
  // A mask target needs the layer to have a mask, and it returns before any lock check.
  if (t.kind == Target::Kind::Mask) {
    if (!l->mask) return unexpected(CommandError::failed("the layer has no layer mask"));
    return t;
  }
  if (l->kind() == doc::ContentKind::Smart) {
    // A smart object is refused only when fully locked. A pixel lock alone does not stop a smart
    // filter.
    if (l->locks.all)
      return unexpected(CommandError::failed("Could not complete your request because the layer \"" + l->name + "\" is locked"));
    t.kind = Target::Kind::Smart;
    return t;
  }
  if (!l->raster()) {
    const doc::ContentKind k = l->kind();
    return unexpected(CommandError::failed(strprintf("filters need a pixel layer (active layer is %s %s layer)",
                                                     k == doc::ContentKind::Adjustment ? "an" : "a",
                                                     doc::contentDisplayName(k))));
  }
  if (l->locks.pixels || l->locks.all)
    return unexpected(CommandError::failed("Could not complete your request because the layer \"" + l->name + "\" is locked"));
  return t;
}

// Copies the document and fills in the plan. For a smart object it instead appends a new smart
// filter entry to the copy and returns without planning areas; runPrepared renders the stack. For
// other targets the selection becomes the coverage.
Expected<Prepared, CommandError> prepare(Engine& e, const FilterRow& row, const Json& j, Request req) {
  Params p(row.id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(target, chooseTarget(*od, p, j));
  Prepared pr;
  pr.before = od->current;
  pr.session = od->sessionId;
  pr.revision = od->revision;
  pr.work = std::make_shared<Document>(od->doc());
  Document& d = *pr.work;
  Plan& plan = pr.plan;
  plan.params = std::move(req.params);
  plan.params.cmyk = d.mode == raster::ColorMode::Cmyk;
  plan.name = std::move(req.name);
  plan.target = target;
  plan.canvas = d.canvas();

  // Filtering in Quick Mask mode without a selection starts from a mask that selects everything
  // (default value 1), so there is a surface to filter.
  if (target.kind == Target::Kind::QuickMask && !d.selection) {
    const float all = 1.f;
    d.selection = Surface::withDefault(raster::PixelFormat::mask8(), std::span<const float>(&all, 1));
  }
  // Layer-backed targets look up the layer in the work copy, where changes are made. Channel and
  // Quick Mask targets have none.
  doc::Layer* layer = target.kind == Target::Kind::Layer || target.kind == Target::Kind::Mask ||
                              target.kind == Target::Kind::Smart
                          ? doc::findLayer(d, target.layer)
                          : nullptr;
  if (target.kind == Target::Kind::Smart) {
    auto* sc = std::get_if<doc::SmartContent>(&layer->content);
    if (!sc->cache && !sc->unfiltered) return unexpected(CommandError::failed("smart object has no pixels"));
    // The selection becomes the filter mask when the object has none yet.
    if (!sc->filter_mask && d.selection) {
      doc::LayerMask m;
      m.surface = *d.selection;
      sc->filter_mask = std::move(m);
    }
    doc::SmartFilter entry;
    entry.command = row.id;
    // The stored settings are the request minus `background` and `layer`, so a later render runs
    // the same parameters on whatever object holds the entry.
    entry.params = j.is_object() ? j : Json::object();
    entry.params.erase("background");
    entry.params.erase("layer");
    sc->smart_filters.push_back(std::move(entry));
    pr.smart = true;
    // Fade has nothing to blend: the filter's own blending options do that.
    pr.faded = Json{{"kind", "none"}};
    // The new entry is last in the list, so its index is size − 1.
    pr.result = Json{{"filter", plan.name}, {"layer", target.layer}, {"smartFilter", sc->smart_filters.size() - 1}};
    return pr;
  } else if (target.kind != Target::Kind::QuickMask && d.selection) {
    // In Quick Mask mode the selection is the target, so it cannot also be the coverage.
    plan.coverage = *d.selection;
  }
  // The transparency lock applies only to a layer's pixels, never to masks or channels.
  if (layer && target.kind == Target::Kind::Layer) plan.keepAlpha = layer->locks.transparency;

  const Surface* s = locate(d, target);
  // A target that chooseTarget accepted but that has no surface (for example, a smart object
  // without a cache) fails here.
  if (!s) return unexpected(CommandError::failed("the filter's target is missing"));
  planAreas(plan, *s);

  // Mask and channel results say what Fade would blend. A layer leaves `faded` null, and finish
  // then omits it.
  if (target.kind == Target::Kind::Mask) pr.faded = {{"kind", "mask"}, {"target", target.layer}};
  if (target.kind == Target::Kind::Channel) pr.faded = {{"kind", "channel"}, {"target", target.channel}};
  // The reported area is the changed area, which may exceed the selection's pixels but never its
  // bounding box.
  pr.result = Json{{"filter", plan.name},
                   {"area", Json::array({plan.changed.x0, plan.changed.y0, plan.changed.x1, plan.changed.y1})}};
  if (target.kind != Target::Kind::QuickMask && target.kind != Target::Kind::Channel) pr.result["layer"] = target.layer;
  return pr;
}

// Does the pixel work on the prepared copy and nothing else, so it can run on a worker thread.
// Cancellation is checked before any work starts.
Expected<void, CommandError> runPrepared(Prepared& pr, const fl::Control& ctl) {
  if (ctl.cancelled()) return unexpected(CommandError::cancelled());
  if (pr.smart) {
    doc::Layer* l = doc::findLayer(*pr.work, pr.plan.target.layer);
    auto* sc = l ? std::get_if<doc::SmartContent>(&l->content) : nullptr;
    if (!sc) return unexpected(CommandError::failed("the filter's target is missing"));
    auto r = renderSmartFilters(*sc, pr.plan.canvas, pr.plan.params.cmyk, ctl);
    if (!r.ok()) return r;
    if (ctl.progress) ctl.progress->store(1.f);
    return {};
  }
  // The destination is looked up in the work copy and the source in the untouched document. Both
  // share tiles until compute writes.
  Surface* dst = locate(*pr.work, pr.plan.target);
  if (!dst) return unexpected(CommandError::failed("the filter's target is missing"));
  // locate takes a non-const document but only reads it here.
  const Surface* src = locate(const_cast<Document&>(*pr.before), pr.plan.target);
  // The Quick Mask may have been created for the filter: its source is the new one.
  const Surface original = src ? *src : *dst;
  auto r = compute(original, *dst, pr.plan, ctl);
  if (!r.ok()) return r;
  if (ctl.progress) ctl.progress->store(1.f);
  return {};
}

// Commits the work copy under the plan's name and records the command as the Last Filter. Its
// parameters are stored without `background` (see recordParams), so Last Filter replays in the
// foreground.
CommandResult finish(Engine& e, OpenDocument& od, Prepared& pr, const std::string& id, const Json& params) {
  e.commit(od, pr.plan.name, std::move(*pr.work));
  e.lastFilter = Engine::LastFilter{id, params};
  Json out = pr.result;
  if (!pr.faded.is_null()) out["faded"] = pr.faded;
  return out;
}

// A non-object request is recorded as {}.
Json recordParams(const Json& j) {
  Json p = j.is_object() ? j : Json::object();
  p.erase("background");
  return p;
}

// Runs its checks in order: availability, parameter parsing, the `background` flag, then prepare.
// Bad input fails before the document is copied. In the foreground it filters and commits at once.
// With `background` it queues a job and returns {} immediately.
CommandResult applyFilter(Engine& e, const FilterRow& row, const Json& j) {
  if (auto a = filterTargetAvailable(e); !a.ok()) return unexpected(CommandError::failed(a.error()));
  TW_TRY(req, readRequest(row, j));
  Params p(row.id, j);
  TW_TRY(background, p.boolean("background"));
  TW_TRY(pr, prepare(e, row, j, std::move(req)));
  const std::string id = row.id;
  const Json params = recordParams(j);
  if (!background.value_or(false)) {
    // An empty control means no cancellation and no progress reporting.
    auto r = runPrepared(pr, {});
    if (!r.ok()) return unexpected(r.error());
    OpenDocument* od = e.active();
    return finish(e, *od, pr, id, params);
  }
  // In the background: the worker filters its own copy; the result is committed only if the
  // document has not changed meanwhile.
  auto shared = std::make_shared<Prepared>(std::move(pr));
  // The job label is the filter name with an ellipsis.
  e.pendingJob = PendingJob{
      shared->plan.name + "…", [shared, id, params](JobStatus& st) -> Expected<JobApply, CommandError> {
        st.setMessage(shared->plan.name);
        fl::Control ctl{&st.progress, &st.cancel};
        auto r = runPrepared(*shared, ctl);
        if (!r.ok()) return unexpected(r.error());
        // The apply step runs later, on the engine, and commits only if the same document is still
        // open at the same revision.
        return JobApply([shared, id, params](Engine& eng) -> CommandResult {
          OpenDocument* od = eng.findDocument(shared->session);
          if (!od) return unexpected(CommandError::failed("the document was closed while the filter ran"));
          if (od->revision != shared->revision)
            return unexpected(CommandError::failed("the document changed while " + shared->plan.name + " ran"));
          // finish always returns a Json, so value() holds a result.
          Json out = finish(eng, *od, *shared, id, params).value();
          // The Fade record names the layer, its mask or a channel index, along with the document
          // revision and history state just committed.
          FadeRecord f;
          f.target = shared->plan.target.layer;
          if (shared->plan.target.kind == Target::Kind::Mask) f.kind = FadeRecord::Kind::LayerMask;
          if (shared->plan.target.kind == Target::Kind::Channel) {
            f.kind = FadeRecord::Kind::Channel;
            f.target = shared->plan.target.channel;
          }
          f.document = od->sessionId;
          f.revision = od->revision;
          f.stateName = od->history.currentName;
          // A smart filter clears any Fade record, because its own blending options take that
          // role. A Quick Mask target leaves the existing record as it was.
          if (shared->smart) eng.fade.reset();
          else if (shared->plan.target.kind != Target::Kind::QuickMask) eng.fade = f;
          out.erase("faded");
          return out;
        });
      }};
  // The real result is returned by the job's apply step.
  return Json::object();
}

// Replays the recorded command through e.execute. That command's own handler checks its target and
// parameters again against the current document.
CommandResult lastFilter(Engine& e, const Json&) {
  if (auto a = filterTargetAvailable(e); !a.ok()) return unexpected(CommandError::failed(a.error()));
  if (!e.lastFilter) return unexpected(CommandError::failed("no filter applied yet"));
  const Engine::LastFilter rec = *e.lastFilter;
  // The record is copied first, so the replay cannot invalidate what it reads.
  return e.execute(rec.id, rec.params);
}

// `list` returns the catalogue without needing a document. Otherwise the stack is checked: a
// non-empty array of at most 32 effects, an available target, and every key known. Even a valid
// stack then fails, because no effect renders yet.
CommandResult filterGallery(Engine& e, const Json& j) {
  Params p("filter.filterGallery", j);
  TW_TRY(list, p.boolean("list"));
  if (list.value_or(false)) {
    Json effects = Json::array();
    for (const char* k : kGalleryEffects)
      effects.push_back(Json{{"filter", k}, {"id", std::string("filter.gallery.") + k}, {"available", false}});
    return Json{{"effects", effects}};
  }
  if (!p.has("effects") || !j["effects"].is_array() || j["effects"].empty())
    return unexpected(CommandError::failed(
        "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} for the catalogue)"));
  if (j["effects"].size() > 32) return unexpected(CommandError::failed("too many effects in filterGallery stack (max 32)"));
  if (auto a = filterTargetAvailable(e); !a.ok()) return unexpected(CommandError::failed(a.error()));
  for (const Json& eff : j["effects"]) {
    // An entry that is not an object, or has no string `filter`, is reported as "(none)".
    const std::string key = eff.is_object() && eff.contains("filter") && eff["filter"].is_string() ? eff["filter"].get<std::string>() : "";
    bool known = false;
    for (const char* k : kGalleryEffects) known = known || key == k;
    if (!known) return unexpected(CommandError::failed("unknown filter " + (key.empty() ? std::string("(none)") : key)));
  }
  return unexpected(CommandError::failed("the Filter Gallery effects are not available yet"));
}


// --- smart filter commands -------------------------------------------------------------------

Json smartFiltersJson(const doc::SmartContent& sc) {
  // Reports each stored filter in list order. The name comes from its row's label without the
  // ellipsis, or is the raw command when no row matches. `rendered` is false for entries the
  // render skips.
  Json items = Json::array();
  for (const doc::SmartFilter& f : sc.smart_filters) {
    const FilterRow* row = rowOf(f.command);
    items.push_back(Json{{"command", f.command},
                         {"name", row ? plainLabel(row->label) : f.command},
                         {"params", f.params},
                         {"blend", std::string(color::blendModeName(f.blend))},
                         {"opacity", f.opacity},
                         {"visible", f.visible},
                         {"rendered", smartRequest(f).has_value()}});
  }
  Json out{{"enabled", sc.filters_enabled}, {"items", std::move(items)}};
  // The `mask` key appears only when the object has a filter mask.
  if (sc.filter_mask) out["mask"] = Json{{"enabled", sc.filter_mask->enabled}, {"density", sc.filter_mask->density}};
  return out;
}

// Error text naming the layer and its content kind, with "an" only for adjustment layers.
std::string notSmart(const doc::Layer& l) {
  return strprintf("smart filters need a smart object (layer \"%s\" is %s %s layer)", l.name.c_str(),
                   l.kind() == doc::ContentKind::Adjustment ? "an" : "a", doc::contentDisplayName(l.kind()));
}

// The active layer as a smart object with smart filters.
Availability smartFiltersAvailable(const Engine& e) {
  // Requires an open document, an active layer that is a smart object, and at least one smart
  // filter. Layer commands that act on an existing stack use it.
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  const doc::Layer* l = od->selection.active ? doc::findLayer(od->doc(), *od->selection.active) : nullptr;
  if (!l) return unexpected(std::string("no active layer"));
  const auto* sc = std::get_if<doc::SmartContent>(&l->content);
  if (!sc) return unexpected(notSmart(*l));
  if (sc->smart_filters.empty()) return unexpected(std::string("the smart object has no smart filters"));
  return {};
}

Availability filterMaskAvailable(const Engine& e) {
  if (auto a = smartFiltersAvailable(e); !a.ok()) return a;
  const OpenDocument* od = e.active();
  // std::get cannot throw here: smartFiltersAvailable just confirmed that this same active layer
  // holds SmartContent.
  const auto& sc = std::get<doc::SmartContent>(doc::findLayer(od->doc(), *od->selection.active)->content);
  if (!sc.filter_mask) return unexpected(std::string("the smart filters have no filter mask"));
  return {};
}

// A change to the smart filters of the layer named by `layer` (else the active one): `change`
// edits the list and names the history state; the object is rendered again and committed.
using SmartChange = std::function<Expected<std::string, CommandError>(const Params&, const Json&, doc::SmartContent&)>;

// Works on a copy of the document. It resolves the layer, requires a smart object that is not
// fully locked, applies `change`, renders the stack again synchronously and commits. Any failure
// before the commit leaves the document untouched.
CommandResult editSmartFilters(Engine& e, const char* id, const Json& j, const SmartChange& change) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(lid, targetLayer(*od, p));
  Document d = od->doc();
  doc::Layer* l = doc::findLayer(d, lid);
  if (!l) return unexpected(CommandError::noSuchLayer(lid));
  auto* sc = std::get_if<doc::SmartContent>(&l->content);
  if (!sc) return unexpected(CommandError::failed(notSmart(*l)));
  if (l->locks.all)
    return unexpected(CommandError::failed("Could not complete your request because the layer \"" + l->name + "\" is locked"));
  // The returned string becomes the history state name.
  TW_TRY(name, change(p, j, *sc));
  if (auto r = renderSmartFilters(*sc, d.canvas(), d.mode == raster::ColorMode::Cmyk, {}); !r.ok())
    return unexpected(r.error());
  // The output is built before commit, because `d` is moved into it.
  Json out{{"layer", lid}, {"smartFilters", smartFiltersJson(*sc)}};
  e.commit(*od, name, std::move(d));
  return out;
}

// Reads a required index in [0, size−1]. An empty list is reported first, so the upper bound is
// never −1.
Expected<std::size_t, CommandError> filterIndex(const Params& p, const doc::SmartContent& sc, const char* key = "index") {
  if (sc.smart_filters.empty()) return unexpected(CommandError::failed("the smart object has no smart filters"));
  if (!p.has(key)) return unexpected(p.error(strprintf("`%s` is required", key)));
  TW_TRY(i, p.integer(key, 0, std::int64_t(sc.smart_filters.size()) - 1));
  return std::size_t(*i);
}

// An on/off flag: the given value, else the opposite of the current one.
Expected<bool, CommandError> flag(const Params& p, const char* key, bool current) {
  // Example: with visible = true and no `visible` key, the filter is hidden.
  TW_TRY(v, p.boolean(key));
  return v.value_or(!current);
}

CommandResult sfSetVisible(Engine& e, const Json& j) {
  // Shows or hides one filter. A hidden filter stays in the list but is left out of the render.
  return editSmartFilters(e, "layer.smartFilter.setVisible", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                     -> Expected<std::string, CommandError> {
    TW_TRY(i, filterIndex(p, sc));
    TW_TRY(v, flag(p, "visible", sc.smart_filters[i].visible));
    sc.smart_filters[i].visible = v;
    return std::string(v ? "Show Smart Filter" : "Hide Smart Filter");
  });
}

CommandResult sfSetParams(Engine& e, const Json& j) {
  // Replaces one filter's settings. The new settings must pass the same checks as the filter
  // command itself.
  return editSmartFilters(e, "layer.smartFilter.setParams", j, [](const Params& p, const Json& jj, doc::SmartContent& sc)
                                                                     -> Expected<std::string, CommandError> {
    TW_TRY(i, filterIndex(p, sc));
    if (!p.has("params") || !jj["params"].is_object()) return unexpected(p.error("`params` must be an object"));
    doc::SmartFilter& f = sc.smart_filters[i];
    const FilterRow* row = rowOf(f.command);
    // Rows that refuse to run (kind < 0) cannot take new settings.
    if (!row || row->kind < 0) return unexpected(CommandError::failed("the smart filter " + f.command + " can't be edited in this build"));
    Json params = jj["params"];
    params.erase("background");
    params.erase("layer");
    // Checked as the filter command itself would check them.
    if (auto r = readRequest(*row, params); !r.ok()) return unexpected(r.error());
    f.params = std::move(params);
    return "Edit " + plainLabel(row->label);
  });
}

CommandResult sfDelete(Engine& e, const Json& j) {
  // Removes one filter by index. The stack is rendered again without it.
  return editSmartFilters(e, "layer.smartFilter.delete", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                  -> Expected<std::string, CommandError> {
    TW_TRY(i, filterIndex(p, sc));
    sc.smart_filters.erase(sc.smart_filters.begin() + std::ptrdiff_t(i));
    // The last filter takes its mask with it.
    if (sc.smart_filters.empty()) sc.filter_mask.reset();
    return std::string("Delete Smart Filter");
  });
}

CommandResult sfMove(Engine& e, const Json& j) {
  return editSmartFilters(e, "layer.smartFilter.move", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                -> Expected<std::string, CommandError> {
    TW_TRY(i, filterIndex(p, sc));
    // Both indices are checked against the list before the removal, and `to` is a position in the
    // shortened list. Example: [A,B,C] with index 0 and to 2 removes A to give [B,C], then inserts
    // at 2 to give [B,C,A].
    TW_TRY(to, filterIndex(p, sc, "to"));
    doc::SmartFilter f = std::move(sc.smart_filters[i]);
    sc.smart_filters.erase(sc.smart_filters.begin() + std::ptrdiff_t(i));
    sc.smart_filters.insert(sc.smart_filters.begin() + std::ptrdiff_t(to), std::move(f));
    return std::string("Move Smart Filter");
  });
}

CommandResult sfBlendingOptions(Engine& e, const Json& j) {
  // Sets one filter's blend mode, its opacity, or both. At least one must be given.
  return editSmartFilters(e, "layer.smartFilter.blendingOptions", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                         -> Expected<std::string, CommandError> {
    TW_TRY(i, filterIndex(p, sc));
    TW_TRY(mode, p.blend("mode"));
    TW_TRY(opacity, p.number("opacity", 0, 100));
    if (!mode && !opacity) return unexpected(p.error("give `mode`, `opacity` (0..100) or both"));
    doc::SmartFilter& f = sc.smart_filters[i];
    if (mode) f.blend = *mode;
    // Opacity is given in percent and stored as a fraction, so 50 becomes 0.5.
    if (opacity) f.opacity = float(*opacity / 100.0);
    return std::string("Smart Filter Blending Options");
  });
}

CommandResult sfDisable(Engine& e, const Json& j) {
  // Turns the whole stack on or off. When off, the render shows the unfiltered contents, but the
  // list is kept.
  return editSmartFilters(e, "layer.smartFilter.disableSmartFilters", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                             -> Expected<std::string, CommandError> {
    if (sc.smart_filters.empty()) return unexpected(CommandError::failed("the smart object has no smart filters"));
    TW_TRY(v, flag(p, "enabled", sc.filters_enabled));
    sc.filters_enabled = v;
    return std::string(v ? "Enable Smart Filters" : "Disable Smart Filters");
  });
}

CommandResult sfClear(Engine& e, const Json& j) {
  // Removes every filter and the filter mask. The render then puts the unfiltered contents back in
  // the cache.
  return editSmartFilters(e, "layer.smartFilter.clearSmartFilters", j, [](const Params&, const Json&, doc::SmartContent& sc)
                                                                           -> Expected<std::string, CommandError> {
    if (sc.smart_filters.empty()) return unexpected(CommandError::failed("the smart object has no smart filters"));
    sc.smart_filters.clear();
    sc.filter_mask.reset();
    return std::string("Clear Smart Filters");
  });
}

CommandResult sfDeleteMask(Engine& e, const Json& j) {
  // Removes the filter mask, so every filter then applies everywhere.
  return editSmartFilters(e, "layer.smartFilter.deleteFilterMask", j, [](const Params&, const Json&, doc::SmartContent& sc)
                                                                          -> Expected<std::string, CommandError> {
    if (!sc.filter_mask) return unexpected(CommandError::failed("the smart filters have no filter mask"));
    sc.filter_mask.reset();
    return std::string("Delete Filter Mask");
  });
}

CommandResult sfDisableMask(Engine& e, const Json& j) {
  // Turns the filter mask on or off. A disabled mask is kept but not applied by
  // renderSmartFilters.
  return editSmartFilters(e, "layer.smartFilter.disableFilterMask", j, [](const Params& p, const Json&, doc::SmartContent& sc)
                                                                           -> Expected<std::string, CommandError> {
    if (!sc.filter_mask) return unexpected(CommandError::failed("the smart filters have no filter mask"));
    TW_TRY(v, flag(p, "enabled", sc.filter_mask->enabled));
    sc.filter_mask->enabled = v;
    return std::string(v ? "Enable Filter Mask" : "Disable Filter Mask");
  });
}

// Moves or copies smart filters (all, or the one at `filter`) from one smart object onto the
// top of another's list.
CommandResult sfTransfer(Engine& e, const Json& j) {
  // Both `from` and `to` must be smart objects that are not fully locked, and the target must have
  // pixels. An optional `filter` index picks one entry; otherwise all are taken. The entries are
  // appended to the end of the target's list, and both objects are rendered again when the source
  // loses entries.
  Params p("layer.smartFilter.transfer", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(from, p.id("from"));
  TW_TRY(to, p.id("to"));
  if (!from || !to) return unexpected(p.error("`from` and `to` must be layer ids"));
  TW_TRY(copy, p.boolean("copy"));
  Document d = od->doc();
  doc::Layer* a = doc::findLayer(d, *from);
  if (!a) return unexpected(CommandError::noSuchLayer(*from));
  doc::Layer* b = doc::findLayer(d, *to);
  if (!b) return unexpected(CommandError::noSuchLayer(*to));
  auto* sa = std::get_if<doc::SmartContent>(&a->content);
  if (!sa) return unexpected(CommandError::failed(notSmart(*a)));
  auto* sb = std::get_if<doc::SmartContent>(&b->content);
  if (!sb) return unexpected(CommandError::failed(notSmart(*b)));
  for (const doc::Layer* l : {a, b})
    if (l->locks.all)
      return unexpected(CommandError::failed("Could not complete your request because the layer \"" + l->name + "\" is locked"));
  if (!sb->cache && !sb->unfiltered) return unexpected(CommandError::failed("smart object has no pixels"));
  // Without `filter` the whole list is taken, and an empty list is refused.
  std::size_t first = 0, last = sa->smart_filters.size();
  if (p.has("filter")) {
    TW_TRY(i, filterIndex(p, *sa, "filter"));
    first = i;
    last = i + 1;
  } else if (sa->smart_filters.empty()) {
    return unexpected(CommandError::failed("the smart object has no smart filters"));
  }
  // Moving filters onto the same object keeps the originals too, so they end up duplicated at the
  // end of the list.
  const bool keep = copy.value_or(false) || *from == *to;
  // The entries are copied before any erase, so they survive removal from the source.
  std::vector<doc::SmartFilter> moved(sa->smart_filters.begin() + std::ptrdiff_t(first),
                                      sa->smart_filters.begin() + std::ptrdiff_t(last));
  if (!keep) {
    sa->smart_filters.erase(sa->smart_filters.begin() + std::ptrdiff_t(first),
                            sa->smart_filters.begin() + std::ptrdiff_t(last));
    // A source left with no filters also loses its filter mask, as sfDelete does.
    if (sa->smart_filters.empty()) sa->filter_mask.reset();
  }
  // Re-found: the source's list may be the target's.
  sb = std::get_if<doc::SmartContent>(&doc::findLayer(d, *to)->content);
  for (auto& f : moved) sb->smart_filters.push_back(std::move(f));
  const Rect canvas = d.canvas();
  const bool cmyk = d.mode == raster::ColorMode::Cmyk;
  // The target is rendered first. A failed render returns before the commit, so the document stays
  // as it was.
  if (auto r = renderSmartFilters(*sb, canvas, cmyk, {}); !r.ok()) return unexpected(r.error());
  if (!keep) {
    sa = std::get_if<doc::SmartContent>(&doc::findLayer(d, *from)->content);
    if (auto r = renderSmartFilters(*sa, canvas, cmyk, {}); !r.ok()) return unexpected(r.error());
  }
  Json out{{"from", *from}, {"to", *to}, {"smartFilters", smartFiltersJson(*sb)}};
  e.commit(*od, keep ? "Copy Smart Filter" : "Move Smart Filter", std::move(d));
  return out;
}

// Filter ▸ Convert for Smart Filters: the layer (or the selected layers, combined) becomes a
// smart object whose rendering is its pixels.
CommandResult convertForSmartFilters(Engine& e, const Json& j) {
  // Converts the layer named by `layer`, or the selected layers. Every layer must exist and be
  // free of pixel and full locks. A single raster-backed layer converts in place. Otherwise the
  // visible layers are merged into one new smart object that replaces them.
  Params p("filter.convertForSmartFilters", j);
  TW_TRY(od, activeDocument(e));
  std::vector<LayerId> ids;
  if (p.has("layer")) {
    TW_TRY(id, targetLayer(*od, p));
    ids.push_back(id);
  } else {
    TW_TRY(sel, targetLayers(*od, p));
    ids = std::move(sel);
  }
  if (ids.empty()) return unexpected(CommandError::failed("no active layer"));
  Document d = od->doc();
  for (LayerId id : ids) {
    const doc::Layer* l = doc::findLayer(d, id);
    if (!l) return unexpected(CommandError::noSuchLayer(id));
    if (l->locks.all || l->locks.pixels)
      return unexpected(CommandError::failed("Could not complete your request because the layer \"" + l->name + "\" is locked"));
  }
  LayerId result = ids.front();
  doc::SmartContent sc;
  // The in-place path is taken only when exactly one layer is given.
  doc::Layer* one = ids.size() == 1 ? doc::findLayer(d, ids.front()) : nullptr;
  if (one && one->kind() == doc::ContentKind::Smart)
    return unexpected(CommandError::failed("layer \"" + one->name + "\" is already a Smart Object"));
  // A single group, or a layer without a surface, goes through the merging path below.
  if (one && !one->isGroup() && doc::layerSurface(*one)) {
    // One layer keeps its place, name, blending, masks and style; its pixels become the contents.
    sc.cache = *doc::layerSurface(*one);
    sc.file_name = one->name + ".inkl";
    // The contents id combines the layer id and the document revision, for example
    // "converted-7-42".
    sc.contents_id = strprintf("converted-%llu-%llu", static_cast<unsigned long long>(one->id),
                               static_cast<unsigned long long>(od->revision));
    // The background layer stops being the background and is renamed "Layer 0".
    if (d.background && *d.background == one->id) {
      d.background.reset();
      one->name = "Layer 0";
    }
    one->content = std::move(sc);
  } else {
    std::vector<LayerId> visible;
    for (LayerId id : ids)
      if (doc::findLayer(d, id)->visible) visible.push_back(id);
    // Hidden layers are left out of the merge, and a selection of only hidden layers is refused.
    if (visible.empty()) return unexpected(CommandError::failed("the selected layers are all hidden"));
    // The merged object takes the name of the last selected layer.
    std::string name = doc::findLayer(d, ids.back())->name;
    Layer merged = mergedLayer(d, visible, name);
    sc.cache = std::move(merged.raster()->surface);
    sc.file_name = name + ".inkl";
    sc.contents_id = strprintf("converted-%llu-%llu", static_cast<unsigned long long>(ids.back()),
                               static_cast<unsigned long long>(od->revision));
    merged.content = std::move(sc);
    // replaceWith puts the merged layer in place of the selection and returns its id, which
    // becomes the active and only selected layer.
    result = replaceWith(d, ids, std::move(merged));
    if (d.background && *d.background == result) d.background.reset();
  }
  e.commit(*od, "Convert to Smart Object", std::move(d), LayerSelection{result, {result}});
  return Json{{"layer", result}};
}

}  // namespace filtercmd

// Public entry to the smart filter description used by the filter commands.
Json cmd::describeSmartFilters(const doc::SmartContent& sc) { return filtercmd::smartFiltersJson(sc); }

// Registers three groups in this order: one command per kRows row, the smart filter commands, then
// one unavailable command per gallery effect.
void registerFilterCommands(std::vector<CommandSpec>& out) {
  using namespace filtercmd;
  for (const FilterRow& row : kRows) {
    CommandSpec s;
    s.id = row.id;
    s.label = row.label;
    // A row with a null submenu gets no menu at all but can still be run by id.
    if (row.submenu) {
      s.menu = {"Filter"};
      if (*row.submenu) s.menu.push_back(row.submenu);
    }
    // Example: a row with `"radius":1..500=1` is shown as `{"radius":1..500=1}`.
    s.params = std::string("{") + row.params + "}";
    // Applied filters describe their result. This covers every row with a non-negative kind other
    // than Last Filter and the Gallery.
    if (row.kind >= 0 && row.kind != kLastFilter && row.kind != kGallery) s.params += " → {layer, filter, area}";
    s.shortcut = shortcutOf(row.id);
    // Points into the static table, so the handler's capture stays valid for the whole program.
    const FilterRow* r = &row;
    if (row.kind == kNotYet) {
      // The refusal text is built once and shared by the availability check and the handler.
      const std::string reason = notYet(row.label);
      s.available = [reason](const Engine&) -> Availability { return unexpected(reason); };
      s.handler = [reason](Engine&, const Json&) -> CommandResult { return unexpected(CommandError::failed(reason)); };
    } else if (row.kind == kLastFilter) {
      s.available = [](const Engine& e) -> Availability {
        // Last Filter is offered only when a filter could run now and one has been recorded.
        if (auto a = filterTargetAvailable(e); !a.ok()) return a;
        if (!e.lastFilter) return unexpected(std::string("no filter applied yet"));
        return {};
      };
      s.handler = lastFilter;
    } else if (row.kind == kConvert) {
      s.available = needActiveLayer;
      s.handler = convertForSmartFilters;
      s.params += " → {layer}";
    } else if (row.kind == kGallery) {
      s.available = [](const Engine&) -> Availability {
        return unexpected(std::string("the Filter Gallery effects are not available yet"));
      };
      s.handler = filterGallery;
    } else {
      s.available = filterTargetAvailable;
      // Every runnable filter row goes through applyFilter with its own row.
      s.handler = [r](Engine& e, const Json& j) { return applyFilter(e, *r, j); };
    }
    out.push_back(std::move(s));
  }
  // One smart filter command: its id, label, whether it is listed in the menu, its availability
  // check, its handler and its parameter description.
  struct SmartRow {
    const char* id;
    const char* label;
    // true lists the command under Layer ▸ Smart Filter. The others are reached by id only.
    bool menu;
    Availability (*available)(const Engine&);
    CommandResult (*handler)(Engine&, const Json&);
    const char* params;
  };
  // The Layer ▸ Smart Filter commands and the per-filter edits. Transfer needs only a document,
  // because it names both layers itself.
  const SmartRow smartRows[] = {
      {"layer.smartFilter.disableSmartFilters", "Disable Smart Filters", true, smartFiltersAvailable, sfDisable,
       "{\"layer\":id?,\"enabled\":bool?}"},
      {"layer.smartFilter.deleteFilterMask", "Delete Filter Mask", true, filterMaskAvailable, sfDeleteMask, "{\"layer\":id?}"},
      {"layer.smartFilter.disableFilterMask", "Disable Filter Mask", true, filterMaskAvailable, sfDisableMask,
       "{\"layer\":id?,\"enabled\":bool?}"},
      {"layer.smartFilter.clearSmartFilters", "Clear Smart Filters", true, smartFiltersAvailable, sfClear, "{\"layer\":id?}"},
      {"layer.smartFilter.blendingOptions", "Smart Filter Blending Options", false, smartFiltersAvailable, sfBlendingOptions,
       "{\"layer\":id?,\"index\":int,\"mode\":blend?,\"opacity\":0..100?}"},
      {"layer.smartFilter.setVisible", "Smart Filter Visibility", false, smartFiltersAvailable, sfSetVisible,
       "{\"layer\":id?,\"index\":int,\"visible\":bool?}"},
      {"layer.smartFilter.setParams", "Smart Filter Settings", false, smartFiltersAvailable, sfSetParams,
       "{\"layer\":id?,\"index\":int,\"params\":{the filter command's parameters}}"},
      {"layer.smartFilter.delete", "Delete Smart Filter", false, smartFiltersAvailable, sfDelete, "{\"layer\":id?,\"index\":int}"},
      {"layer.smartFilter.move", "Move Smart Filter", false, smartFiltersAvailable, sfMove,
       "{\"layer\":id?,\"index\":int,\"to\":int}"},
      {"layer.smartFilter.transfer", "Transfer Smart Filters", false, needDocument, sfTransfer,
       "{\"from\":id,\"to\":id,\"filter\":int?,\"copy\":bool=false}"},
  };
  for (const SmartRow& r : smartRows) {
    CommandSpec s;
    s.id = r.id;
    s.label = r.label;
    if (r.menu) s.menu = {"Layer", "Smart Filter"};
    // Every smart filter command's description ends with the same result shape.
    s.params = std::string(r.params) + " → {layer, smartFilters}";
    s.available = r.available;
    s.handler = r.handler;
    out.push_back(std::move(s));
  }
  // Each gallery effect gets a command that always refuses, so it can be listed and found by id.
  for (const char* key : kGalleryEffects) {
    CommandSpec s;
    s.id = std::string("filter.gallery.") + key;
    // The label capitalises the first letter and puts a space before each capital, so "sumiE"
    // becomes "Sumi E".
    std::string label;  // "coloredPencil" → "Colored Pencil"
    for (const char* c = key; *c; ++c) {
      if (c == key) label += char(std::toupper(static_cast<unsigned char>(*c)));
      else if (std::isupper(static_cast<unsigned char>(*c))) label += std::string(" ") + *c;
      else label += *c;
    }
    s.label = label;
    // The reason names the raw key, not the label.
    const std::string reason = "the Filter Gallery effect " + std::string(key) + " is not available yet";
    s.available = [reason](const Engine&) -> Availability { return unexpected(reason); };
    s.handler = [reason](Engine&, const Json&) -> CommandResult { return unexpected(CommandError::failed(reason)); };
    out.push_back(std::move(s));
  }
}

}  // namespace tintwerk::engine
