// Adjustments: adjustment layers, destructive image adjustments through the selection,
// desaturate, equalize and the automatic tone corrections.

#include <algorithm>
#include <array>
#include <cmath>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/algo/selection.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust_hook.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;
using raster::Surface;
namespace adj = compose::adjust;

// Keys passed through to the adjustment reader rather than read by the command itself.
bool commandOwnKey(const std::string& k) { return k == "layer" || k == "name" || k == "clipped" || k == "coalesce"; }

// Builds the parameter object handed to the adjustment reader by copying every key except the four
// the command reads itself. Anything that is not an object, null included, yields an empty object,
// so a command sent with no parameters gets the kind's defaults from the reader.
Json adjustmentParams(const Json& j) {
  Json out = Json::object();
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!commandOwnKey(it.key())) out[it.key()] = *it;
  return out;
}

// Only an object or null is accepted; any other JSON type fails before the reader runs. The
// reader's own error text becomes an invalid-parameters error tagged with the command id.
// setAdjustment passes the layer's current adjustment as `base`; the new-layer and image commands
// pass none.
Expected<adj::Adjustment, CommandError> readAdjustment(const std::string& id, const std::string& key, const Json& j,
                                                       const adj::Adjustment* base = nullptr) {
  if (!j.is_object() && !j.is_null()) return unexpected(CommandError::invalid(id, "params must be an object"));
  auto a = adj::fromCommandParams(key, adjustmentParams(j), base);
  if (!a) return unexpected(CommandError::invalid(id, a.error()));
  return std::move(*a);
}

// The pixel layer an image adjustment rewrites.
Expected<Surface*, CommandError> pixelTarget(Document& d, LayerId id) {
  // `s` is null whenever `layer` is, so the `!s` test short-circuits before `layer->raster()`
  // could dereference a missing layer. A layer with a surface but no raster content, such as a
  // mask-only or other content kind, is refused here, before the lock check.
  doc::Layer* layer = doc::findLayer(d, id);
  Surface* s = layer ? doc::layerSurface(*layer) : nullptr;
  if (!s || !layer->raster()) return unexpected(CommandError::failed("active layer is not a pixel layer"));
  if (layer->locks.pixels || layer->locks.all) return unexpected(CommandError::failed("the layer's pixels are locked"));
  return s;
}

// Rewrites the layer's pixels tile by tile: `fn` adjusts display RGBA in place; the selection
// (255 = selected) mixes the result with the original.
template <class Fn>
void rewritePixels(const Document& d, Surface& s, Fn&& fn) {
  // `ch` is the native stride per pixel, while the RGBA buffers always use a stride of 4. Alpha,
  // where present, sits at index `colorChannels()` within a native pixel.
  const raster::PixelFormat fmt = s.format();
  const int ch = fmt.channels();
  std::vector<raster::Rect> rects;
  // Only the canvas: pixels of a tile beyond it are not part of the image.
  const raster::Rect canvas = d.canvas();
  // When the format has no alpha, or its default alpha is above zero, untiled areas still show, so
  // every tile cell overlapping the canvas is visited. `y1 - 1` and `x1 - 1` are used because the
  // rect's far edges are exclusive. Otherwise only stored tiles are visited, because untiled
  // pixels are fully transparent and nothing would change.
  if ((!fmt.alpha || s.defaultSample(fmt.colorChannels()) > 0.f) && !canvas.empty()) {
    // A visible default pixel (a new white background has no tiles) is image too.
    for (std::int32_t ty = raster::tileOf(canvas.y0); ty <= raster::tileOf(canvas.y1 - 1); ++ty)
      for (std::int32_t tx = raster::tileOf(canvas.x0); tx <= raster::tileOf(canvas.x1 - 1); ++tx)
        rects.push_back(raster::tileRect({tx, ty}).intersect(canvas));
  } else {
    // Each stored tile is clipped to the canvas, and tiles lying wholly outside it are dropped.
    for (const auto& t : s.tiles())
      if (const raster::Rect r = raster::tileRect(t.first).intersect(canvas); !r.empty()) rects.push_back(r);
  }
  // For each rect the original RGBA is kept beside the adjusted copy, so the selection can blend
  // the two afterwards.
  for (const raster::Rect& r : rects) {
    std::vector<float> rgba = s.readRegionRgba(r);
    std::vector<float> orig = rgba;
    fn(rgba.data(), static_cast<std::size_t>(r.area()), r);
    // An empty coverage vector stands for no selection and is read as full coverage below.
    const std::vector<float> cover = d.selection ? algo::selectionCoverage(d, r) : std::vector<float>{};
    // The native pixels are read separately because the result is written back in the layer's own
    // format and keeps its native alpha.
    std::vector<float> px = s.readRegion(r);
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
      const float k = cover.empty() ? 1.f : cover[i];
      // Pixels outside the selection, or fully transparent in the original, are left exactly as
      // stored.
      if (k <= 0.f || orig[i * 4 + 3] <= 0.f) continue;
      float rgb[3];
      // A linear mix by coverage. For example, with k = 0.5, an original value of 0.2 and an
      // adjusted value of 0.6, the written value is 0.4. Only RGB is taken from `fn`; any alpha it
      // writes is ignored.
      for (int c = 0; c < 3; ++c) rgb[c] = orig[i * 4 + c] + k * (rgba[i * 4 + c] - orig[i * 4 + c]);
      // The existing native alpha is kept. Formats without alpha pass 1.
      const float alpha = fmt.alpha ? px[i * std::size_t(ch) + std::size_t(fmt.colorChannels())] : 1.f;
      raster::fromRgb(fmt, rgb, alpha, &px[i * std::size_t(ch)]);
    }
    (void)s.writeRegion(r, px);
  }
}

// The same linearising gamma as the document's adjustment layers.
adj::Settings settingsOf(const Document& d) { return adj::Settings{d.mode, d.depth, adj::linearisingGamma(d)}; }

// All parameters, including the adjustment itself, are read before the document is copied. A bad
// value therefore fails the command and leaves the document and its history untouched.
CommandResult newAdjustmentLayer(Engine& e, const Json& j, const adj::KindInfo& k) {
  const std::string id = std::string("layer.newAdjustmentLayer.") + k.key;
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, p.str("name"));
  TW_TRY(clipped, p.boolean("clipped"));
  TW_TRY(a, readAdjustment(id, k.key, j));
  Document d = od->doc();
  doc::Layer l;
  // Without a `name`, nextLayerName builds a default name from the kind's menu name.
  l.name = name ? *name : nextLayerName(d, k.menuName);
  l.content = adj::toContent(a);
  // The name is copied out before `l` is moved into the document.
  const std::string layerName = l.name;
  // The new layer is placed relative to the currently active layer.
  const LayerId lid = doc::placeNewLayer(d, std::move(l), od->selection.active, {});
  // The layer is looked up again because `l` has been moved into the document.
  if (clipped && *clipped) doc::findLayer(d, lid)->clipped = true;
  // The commit makes the new layer both the active layer and the only selected one.
  e.commit(*od, std::string("New ") + k.menuName + " Layer", std::move(d), LayerSelection{lid, {lid}});
  return Json{{"layer", lid}, {"name", layerName}, {"adjustment", adj::toContent(a).params}};
}

// Rewrites the target layer's pixels through the selection with a single adjustment of kind `k`,
// without creating a layer.
CommandResult imageAdjustment(Engine& e, const Json& j, const adj::KindInfo& k) {
  const std::string id = std::string("image.adjustments.") + k.key;
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(target, targetLayer(*od, p));
  TW_TRY(a, readAdjustment(id, k.key, j));
  Document d = od->doc();
  // The target is checked for raster content and locks on the working copy `d`, and the surface it
  // returns belongs to that copy, so the committed document is the one that gets rewritten.
  TW_TRY(s, pixelTarget(d, target));
  const adj::Prepared prepared(a, settingsOf(d));
  // An identity adjustment skips the pixel pass, but the step below is still committed.
  if (!prepared.identity())
    rewritePixels(d, *s, [&](float* px, std::size_t n, const raster::Rect& r) {
      // The prepared adjustment receives the tile's origin and row width as well as the pixel
      // count.
      prepared.apply(px, n, r.x0, r.y0, static_cast<std::size_t>(r.width()));
    });
  e.commit(*od, k.menuName, std::move(d));
  return Json{{"layer", target}, {"adjustment", k.key}};
}

// Replaces an adjustment layer's settings. The new parameters are read on top of the layer's
// current adjustment.
CommandResult setAdjustment(Engine& e, const Json& j) {
  const std::string id = "layer.setAdjustment";
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(target, targetLayer(*od, p));
  Document d = od->doc();
  doc::Layer* l = doc::findLayer(d, target);
  auto* content = l ? std::get_if<doc::AdjustmentContent>(&l->content) : nullptr;
  if (!content) return unexpected(CommandError::failed("the layer is not an adjustment layer"));
  // Content whose kind is "unsupported" is refused before any attempt to parse it.
  if (content->kind == "unsupported") return unexpected(CommandError::failed("this adjustment can't be edited here"));
  auto current = adj::fromContent(*content);
  if (!current) return unexpected(CommandError::failed(current.error()));
  // The parsed current settings are passed as the base for reading the new parameters.
  TW_TRY(a, readAdjustment(id, content->kind, j, &*current));
  *content = adj::toContent(a);
  // The parameters are copied out because `content` points into `d`, which is moved into the
  // commit.
  const Json params = content->params;
  e.commit(*od, "Modify Adjustment Layer", std::move(d));
  return Json{{"layer", target}, {"adjustment", params}};
}

// --- desaturate, equalize, automatic corrections ------------------------------------------------

// Histograms (256 bins) of R, G, B over the layer's visible pixels inside the selection.
std::array<std::array<double, 256>, 3> histograms(const Document& d, const Surface& s) {
  // Only stored tiles are counted, clipped to the canvas. Unlike rewritePixels, an untiled default
  // fill adds nothing to the histograms.
  std::array<std::array<double, 256>, 3> h{};
  for (const auto& t : s.tiles()) {
    const raster::Rect r = raster::tileRect(t.first).intersect(d.canvas());
    if (r.empty()) continue;
    const std::vector<float> px = s.readRegionRgba(r);
    const std::vector<float> cover = d.selection ? algo::selectionCoverage(d, r) : std::vector<float>{};
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.area()); ++i) {
      // Each pixel counts with weight alpha × coverage. A half-transparent pixel that is half
      // selected adds 0.25 to one bin in each of the three channels.
      const float w = px[i * 4 + 3] * (cover.empty() ? 1.f : cover[i]);
      if (w <= 0.f) continue;
      for (std::size_t c = 0; c < 3; ++c)
        h[c][std::size_t(std::lround(std::clamp(px[i * 4 + c], 0.f, 1.f) * 255))] += w;
    }
  }
  return h;
}

// Darkest and lightest levels after clipping `clip` of the pixels at each end.
std::pair<int, int> clippedRange(const std::array<double, 256>& h, double clip) {
  // An empty histogram returns the full range 0..255.
  double total = 0;
  for (double v : h) total += v;
  if (total <= 0) return {0, 255};
  int lo = 0, hi = 255;
  // `lo` advances while the running sum, including the current bin, stays at or below total ×
  // clip. It therefore ends on the first bin where that sum passes the limit. For example, with a
  // total of 1000 and clip 0.001 the limit is 1, and bins 0.5, 0.4, 5 give lo = 2. The scan for
  // `hi` mirrors this from bin 255 downwards.
  for (double acc = 0; lo < 255 && (acc += h[std::size_t(lo)]) <= total * clip;) ++lo;
  for (double acc = 0; hi > 0 && (acc += h[std::size_t(hi)]) <= total * clip;) --hi;
  // When the two ends meet or cross, for example because all the weight sits in one bin, the
  // function falls back to the full range.
  if (hi <= lo) return {0, 255};
  return {lo, hi};
}

// Shared body of the computed corrections. `make` derives one adjustment from the layer, and that
// adjustment is applied through the selection like imageAdjustment.
CommandResult applyFunction(Engine& e, const Json& j, const char* id, const char* stepName,
                            const std::function<adj::Adjustment(const Document&, const Surface&)>& make) {
  Params p(id, j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(target, targetLayer(*od, p));
  Document d = od->doc();
  TW_TRY(s, pixelTarget(d, target));
  // `make` runs on the working copy before any pixel changes, so histograms see the layer as it
  // was.
  const adj::Prepared prepared(make(d, *s), settingsOf(d));
  if (!prepared.identity())
    rewritePixels(d, *s, [&](float* px, std::size_t n, const raster::Rect& r) {
      prepared.apply(px, n, r.x0, r.y0, static_cast<std::size_t>(r.width()));
    });
  // The applied settings are taken from the prepared adjustment and returned as `applied`.
  const Json stored = adj::toContent(prepared.adjustment()).params;
  e.commit(*od, stepName, std::move(d));
  return Json{{"layer", target}, {"applied", stored}};
}

// Builds a Levels adjustment from the layer's histograms, starting from the kind's default
// settings.
adj::Adjustment autoLevels(const Document& d, const Surface& s, bool perChannel, bool neutralise) {
  const auto h = histograms(d, s);
  adj::Levels l = std::get<adj::Levels>(*adj::defaultFor("levels"));
  // Without per-channel mode, the three channel histograms are summed. Only the master black and
  // white input points are set, with 0.1% clipped at each end.
  if (!perChannel) {
    std::array<double, 256> all{};
    for (const auto& ch : h)
      for (std::size_t i = 0; i < 256; ++i) all[i] += ch[i];
    const auto [lo, hi] = clippedRange(all, 0.001);
    l.master.in_black = lo / 255.f;
    l.master.in_white = hi / 255.f;
    return l;
  }
  double means[3] = {0, 0, 0};
  for (std::size_t c = 0; c < 3; ++c) {
    // Per-channel mode clips 0.1% at each end, or 0.5% when neutralising.
    const auto [lo, hi] = clippedRange(h[c], neutralise ? 0.005 : 0.001);
    l.per_channel[c].in_black = lo / 255.f;
    l.per_channel[c].in_white = hi / 255.f;
    double sum = 0, n = 0;
    // Each channel's mean tone is measured as a position within its own clipped range. Bins
    // outside the range give values below 0 or above 1 before the clamp. `std::max(1, hi - lo)`
    // keeps the divisor at 1 or more.
    for (std::size_t i = 0; i < 256; ++i) sum += h[c][i] * (double(i) - lo) / std::max(1, hi - lo), n += h[c][i];
    // The mean is clamped to 0.01..0.99 so the logarithms below stay finite and nonzero. A channel
    // with no weight counts as 0.5.
    means[c] = n > 0 ? std::clamp(sum / n, 0.01, 0.99) : 0.5;
  }
  if (neutralise) {
    // Gamma per channel so that each channel's mean tone meets the common mean.
    const double target = (means[0] + means[1] + means[2]) / 3;
    for (std::size_t c = 0; c < 3; ++c)
      l.per_channel[c].gamma = static_cast<float>(std::clamp(std::log(means[c]) / std::log(target), 0.1, 9.99));
  }
  return l;
}

// Equalize: every channel through the cumulative histogram of all three channels together.
adj::Adjustment equalizeCurve(const Document& d, const Surface& s) {
  // `total` is the summed weight of all three channels, so it is the sum of `all`.
  const auto h = histograms(d, s);
  std::array<double, 256> all{};
  double total = 0;
  for (const auto& ch : h)
    for (std::size_t i = 0; i < 256; ++i) all[i] += ch[i], total += ch[i];
  adj::Curves c;
  c.pencil = true;
  // The default curve points are dropped, and the loop then builds exactly 256 pencil points.
  c.master.clear();
  double acc = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    acc += all[i];
    // Each input level i/255 maps to the share of weight in bins 0..i. For example, if half the
    // weight lies in bins up to 100, the point is (100/255, 0.5). Bin 255 always maps to 1. An
    // empty layer gives the identity curve.
    c.master.emplace_back(float(i) / 255.f, total > 0 ? static_cast<float>(acc / total) : float(i) / 255.f);
  }
  return c;
}

// Returns the parameter syntax text used in a kind's command signature. A key not in the table
// gets an empty string.
std::string paramsDoc(const std::string& key) {
  static const std::vector<std::pair<std::string, std::string>> docs{
      {"brightnessContrast", "\"brightness\":-150..150=0,\"contrast\":-50..100 (-100..100 legacy)=0,\"legacy\":bool=false"},
      {"levels", "\"gray\":{inBlack,inWhite,gamma,outBlack,outWhite}? (0..255, gamma 0.01..9.99), \"red\"|\"green\"|\"blue\"|…: the same per channel"},
      {"curves", "\"points\":[[in,out]…] (0..255) or {channel: points},\"pencil\":bool=false,\"smooth\":0..10=0"},
      {"exposure", "\"exposure\":-20..20=0,\"offset\":-0.5..0.5=0,\"gamma\":0.01..9.99=1"},
      {"vibrance", "\"vibrance\":-100..100=0,\"saturation\":-100..100=0"},
      {"hueSaturation", "\"hue\":-180..180 (0..360 colorize)=0,\"saturation\":-100..100=0,\"lightness\":-100..100=0,\"colorize\":bool=false,\"range\":{reds|yellows|greens|cyans|blues|magentas: {hue,saturation,lightness,bounds}}?"},
      {"colorBalance", "\"shadows\":[3]?,\"midtones\":[3]?,\"highlights\":[3]? (-100..100),\"preserveLuminosity\":bool=true"},
      {"blackWhite", "\"reds\":-200..300=40,\"yellows\":=60,\"greens\":=40,\"cyans\":=60,\"blues\":=20,\"magentas\":=80,\"tint\":bool=false,\"tintColor\":colour?"},
      {"photoFilter", "\"filter\":preset id?,\"color\":colour?,\"density\":0..100=25,\"preserveLuminosity\":bool=true"},
      {"channelMixer", "\"red\":[r,g,b,constant]? (-200..300 %),\"green\":…,\"blue\":…,\"monochrome\":bool=false"},
      {"colorLookup", "\"lut\":built-in look id? or \"fileName\":text with \"data\":text,\"interpolation\":\"trilinear\"|\"tetrahedral\"=\"trilinear\",\"dither\":bool=false"},
      {"invert", ""},
      {"posterize", "\"levels\":2..255=4"},
      {"threshold", "\"level\":1..255=128"},
      {"gradientMap", "\"stops\":gradient or [{location,color,midpoint}],\"reverse\":bool=false,\"dither\":bool=false"},
      {"selectiveColor", "\"method\":\"relative\"|\"absolute\"=\"relative\",…,\"reds\":[C,M,Y,K]? (-100..100 %),\"yellows\",\"greens\",\"cyans\",\"blues\",\"magentas\",\"whites\",\"neutrals\",\"blacks\""},
  };
  for (const auto& [k, v] : docs)
    if (k == key) return v;
  return "";
}

}  // namespace

// Registers two commands for each adjustment kind that has a menu name, plus the property,
// computed-correction and lookup-listing commands.
void registerAdjustCommands(std::vector<CommandSpec>& out) {
  const std::string layerParam = "\"layer\":id?";
  for (const adj::KindInfo& k : adj::kinds()) {
    // A kind with an empty menu name gets no commands.
    if (!*k.menuName) continue;
    const std::string key = k.key;
    // Every label except Invert and Auto Tone gets a trailing ellipsis.
    const std::string label = std::string(k.menuName) + (key == "invert" || key == "autoTone" ? "" : "…");
    const std::string pd = paramsDoc(key);
    // The separator is left out when a kind has no parameter text, so the signature has no
    // dangling comma.
    const std::string sep = pd.empty() ? "" : ",";
    // The handlers capture a pointer to the kind's entry rather than a copy of it.
    const adj::KindInfo* info = &k;
    out.push_back({"layer.newAdjustmentLayer." + key, label, {"Layer", "New Adjustment Layer"},
                   "{\"name\":text?,\"clipped\":bool?" + sep + pd + "} → {layer, name, adjustment}", needDocument,
                   [info](Engine& e, const Json& j) { return newAdjustmentLayer(e, j, *info); }, "", true, {}});
    // Shortcuts are assigned only to the image adjustment commands. The new-layer commands always
    // get an empty shortcut.
    std::string shortcut;
    if (key == "levels") shortcut = "Cmd+L";
    if (key == "curves") shortcut = "Cmd+M";
    if (key == "hueSaturation") shortcut = "Cmd+U";
    if (key == "colorBalance") shortcut = "Cmd+B";
    if (key == "invert") shortcut = "Cmd+I";
    if (key == "blackWhite") shortcut = "Cmd+Alt+Shift+B";
    out.push_back({"image.adjustments." + key, label, {"Image", "Adjustments"},
                   "{" + layerParam + sep + pd + "} → {layer, adjustment}", needActiveLayer,
                   [info](Engine& e, const Json& j) { return imageAdjustment(e, j, *info); }, shortcut, true, {}});
  }
  out.push_back({"layer.setAdjustment", "Adjustment Properties", {},
                 "{" + layerParam + ",… (the kind's parameters)} → {layer, adjustment}", needActiveLayer,
                 setAdjustment, "", true, {}});
  // Desaturate is the default Hue/Saturation adjustment with saturation set to -100, applied
  // destructively.
  out.push_back({"image.adjustments.desaturate", "Desaturate", {"Image", "Adjustments"}, "{" + layerParam + "} → {layer, applied}",
                 needActiveLayer,
                 [](Engine& e, const Json& j) {
                   return applyFunction(e, j, "image.adjustments.desaturate", "Desaturate", [](const Document&, const Surface&) {
                     adj::HueSaturation h = std::get<adj::HueSaturation>(*adj::defaultFor("hueSaturation"));
                     h.saturation = -100;
                     return adj::Adjustment{h};
                   });
                 },
                 "Cmd+Shift+U", true, {}});
  out.push_back({"image.adjustments.equalize", "Equalize", {"Image", "Adjustments"}, "{" + layerParam + "} → {layer, applied}",
                 needActiveLayer,
                 [](Engine& e, const Json& j) { return applyFunction(e, j, "image.adjustments.equalize", "Equalize", equalizeCurve); },
                 "", true, {}});
  // Auto Tone clips each channel separately. Auto Contrast sets only the master range. Auto Color
  // clips each channel more strongly and adds the neutralising gammas.
  struct Auto { const char* id; const char* label; const char* shortcut; bool perChannel, neutral; };
  for (const Auto& a : {Auto{"image.autoTone", "Auto Tone", "Cmd+Shift+L", true, false},
                        Auto{"image.autoContrast", "Auto Contrast", "Cmd+Alt+Shift+L", false, false},
                        Auto{"image.autoColor", "Auto Color", "Cmd+Shift+B", true, true}}) {
    // The id, label and flags are copied into the outer lambda so it owns them. The `c_str()`
    // pointers stay valid for the duration of each call.
    const std::string id = a.id, label = a.label;
    const bool perChannel = a.perChannel, neutral = a.neutral;
    out.push_back({id, label, {"Image"}, "{" + layerParam + "} → {layer, applied}", needActiveLayer,
                   [id, label, perChannel, neutral](Engine& e, const Json& j) {
                     // The inner lambda captures the outer lambda's copies by reference. That is
                     // sound because applyFunction calls `make` before it returns.
                     return applyFunction(e, j, id.c_str(), label.c_str(), [&](const Document& d, const Surface& s) {
                       return autoLevels(d, s, perChannel, neutral);
                     });
                   },
                   a.shortcut, true, {}});
  }
  // Lists the built-in look ids and the photo filter presets, each preset with its colour as an
  // [r, g, b] array.
  out.push_back({"image.adjustments.colorLookup.list", "Color Lookup Tables", {}, "{} → {looks, photoFilters}", always,
                 [](Engine&, const Json&) -> CommandResult {
                   Json looks = Json::array(), filters = Json::array();
                   for (const auto& l : adj::builtinLooks()) looks.push_back({{"id", l.id}, {"name", l.name}});
                   for (const auto& f : adj::photoFilterPresets())
                     filters.push_back({{"id", f.id}, {"name", f.name}, {"color", Json::array({f.r, f.g, f.b})}});
                   return Json{{"looks", looks}, {"photoFilters", filters}};
                 },
                 "", false, {}});
}

}  // namespace tintwerk::engine
