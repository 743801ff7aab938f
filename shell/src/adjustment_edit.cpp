// Parameter rules shared by the adjustment panels and dialogs, and the dialogs' live preview.

#include <algorithm>
#include <cmath>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/adjustments.hpp"

namespace tintwerk::shell {

namespace adj = compose::adjust;

namespace {

// The six hue ranges in slot order. Hue/Saturation ranges and Black & White weights are keyed by
// these names, index for index.
const char* const kRanges[6] = {"reds", "yellows", "greens", "cyans", "blues", "magentas"};
// The nine Selective Color groups, matched by index to the rows of `adjustments`.
const char* const kGroups[9] = {"reds",     "yellows", "greens", "cyans",  "blues",
                                "magentas", "whites",  "neutrals", "blacks"};

// Command scales are 0..255 for levels, points and colours; keep the values short so a
// record read back rounds to the same float.
double scaled(float v, double k) { return double(v) * k; }

// Gives a colour as three 0..255 numbers without rounding, e.g. {1, 0.5, 0} becomes [255, 127.5,
// 0].
Json rgb255(const adj::Rgb3& c) {
  return Json::array({scaled(c[0], 255), scaled(c[1], 255), scaled(c[2], 255)});
}

// One levels channel in command form: the black and white points are scaled to 0..255, and gamma
// is passed through unscaled.
Json levelsJson(const adj::LevelsChannel& l) {
  return Json{{"inBlack", scaled(l.in_black, 255)}, {"inWhite", scaled(l.in_white, 255)},
              {"gamma", double(l.gamma)},           {"outBlack", scaled(l.out_black, 255)},
              {"outWhite", scaled(l.out_white, 255)}};
}

// Curve points become [input, output] pairs on the 0..255 scale, in the record's order. An empty
// curve gives an empty array.
Json pointsJson(const adj::CurvePoints& pts) {
  Json out = Json::array();
  for (const auto& [i, o] : pts) out.push_back(Json::array({scaled(i, 255), scaled(o, 255)}));
  return out;
}

// Channel names of the per-channel slots in each space (the fourth is Cmyk's black).
const char* channelName(adj::ChannelSpace s, std::size_t slot) {
  static const char* rgb[3] = {"red", "green", "blue"};
  static const char* cmyk[4] = {"cyan", "magenta", "yellow", "black"};
  static const char* lab[3] = {"lightness", "a", "b"};
  // Slots past the space's count give null, so callers stay within 0..2, or 0..3 for Cmyk.
  if (s == adj::ChannelSpace::Cmyk) return slot < 4 ? cmyk[slot] : nullptr;
  if (s == adj::ChannelSpace::Lab) return slot < 3 ? lab[slot] : nullptr;
  // Any space other than Cmyk and Lab names its slots as RGB.
  return slot < 3 ? rgb[slot] : nullptr;
}

}  // namespace

// Turns an adjustment record into the parameter object its command takes, with one branch per kind
// chosen at compile time. Kinds without a branch (Invert, Unsupported) give an empty object.
Json adjustmentCommandParams(const adj::Adjustment& a) {
  Json j = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, adj::BrightnessContrast>) {
          j = {{"brightness", double(v.brightness)}, {"contrast", double(v.contrast)}, {"legacy", v.legacy}};
        } else if constexpr (std::is_same_v<T, adj::Levels>) {
          // The master channel travels as "gray". At most the first three per-channel slots follow
          // under the space's names, and Cmyk adds its separate black slot.
          j["gray"] = levelsJson(v.master);
          for (std::size_t i = 0; i < v.per_channel.size() && i < 3; ++i)
            j[channelName(v.space, i)] = levelsJson(v.per_channel[i]);
          if (v.space == adj::ChannelSpace::Cmyk) j["black"] = levelsJson(v.black);
        } else if constexpr (std::is_same_v<T, adj::Curves>) {
          Json pts{{"gray", pointsJson(v.master)}};
          for (std::size_t i = 0; i < v.per_channel.size() && i < 3; ++i)
            pts[channelName(v.space, i)] = pointsJson(v.per_channel[i]);
          if (v.space == adj::ChannelSpace::Cmyk) pts["black"] = pointsJson(v.black);
          // Curves nest every channel under "points", beside the pencil flag.
          j = {{"points", pts}, {"pencil", v.pencil}};
        } else if constexpr (std::is_same_v<T, adj::Exposure>) {
          j = {{"exposure", double(v.exposure)}, {"offset", double(v.offset)}, {"gamma", double(v.gamma)}};
        } else if constexpr (std::is_same_v<T, adj::Vibrance>) {
          j = {{"vibrance", double(v.vibrance)}, {"saturation", double(v.saturation)}};
        } else if constexpr (std::is_same_v<T, adj::HueSaturation>) {
          j = {{"colorize", v.colorize},
               {"hue", double(v.hue)},
               {"saturation", double(v.saturation)},
               {"lightness", double(v.lightness)}};
          Json ranges = Json::object();
          // At most six ranges are written. A record with none leaves "range" out entirely.
          for (std::size_t i = 0; i < v.ranges.size() && i < 6; ++i) {
            const adj::HueRange& r = v.ranges[i];
            ranges[kRanges[i]] = {{"hue", double(r.hue)},
                                  {"saturation", double(r.saturation)},
                                  {"lightness", double(r.lightness)},
                                  {"bounds", Json::array({double(r.bounds[0]), double(r.bounds[1]),
                                                          double(r.bounds[2]), double(r.bounds[3])})}};
          }
          if (!ranges.empty()) j["range"] = ranges;
        } else if constexpr (std::is_same_v<T, adj::ColorBalance>) {
          auto three = [](const adj::Rgb3& c) {
            return Json::array({double(c[0]), double(c[1]), double(c[2])});
          };
          j = {{"shadows", three(v.shadows)},
               {"midtones", three(v.midtones)},
               {"highlights", three(v.highlights)},
               {"preserveLuminosity", v.preserve_luminosity}};
        } else if constexpr (std::is_same_v<T, adj::BlackWhite>) {
          // Reads weights 0..5 and writes each under its range name.
          for (std::size_t i = 0; i < 6; ++i) j[kRanges[i]] = double(v.weights[i]);
          // "tint" always says whether a tint is set; the colour follows only when it is.
          j["tint"] = v.tint.has_value();
          if (v.tint) j["tintColor"] = rgb255(*v.tint);
        } else if constexpr (std::is_same_v<T, adj::PhotoFilter>) {
          j = {{"color", rgb255(v.color)},
               {"density", scaled(v.density, 100)},
               {"preserveLuminosity", v.preserve_luminosity}};
        } else if constexpr (std::is_same_v<T, adj::ChannelMixer>) {
          const char* rows[3] = {"red", "green", "blue"};
          for (std::size_t r = 0; r < 3; ++r) {
            Json row = Json::array();
            // Each row holds four entries scaled to percent, e.g. 1.0 → 100.
            for (std::size_t k = 0; k < 4; ++k) row.push_back(scaled(v.matrix[r][k], 100));
            j[rows[r]] = row;
          }
          j["monochrome"] = v.monochrome;
        } else if constexpr (std::is_same_v<T, adj::ColorLookup>) {
          j = {{"interpolation", v.tetrahedral ? "tetrahedral" : "trilinear"}, {"dither", v.dither}};
        } else if constexpr (std::is_same_v<T, adj::Posterize>) {
          j = {{"levels", v.levels}};
        } else if constexpr (std::is_same_v<T, adj::Threshold>) {
          // The level is the only value rounded here: 0.5 → 127.5 → 128.
          j = {{"level", std::round(scaled(v.level, 255))}};
        } else if constexpr (std::is_same_v<T, adj::GradientMap>) {
          j = {{"reverse", v.reverse}, {"dither", v.dither}};
          // Null and an empty array both leave "stops" out.
          if (!v.stops.is_null() && !(v.stops.is_array() && v.stops.empty())) j["stops"] = v.stops;
        } else if constexpr (std::is_same_v<T, adj::SelectiveColor>) {
          j["method"] = v.relative ? "relative" : "absolute";
          for (std::size_t g = 0; g < 9; ++g) {
            Json c = Json::array();
            // Each group row is four values, unscaled.
            for (std::size_t k = 0; k < 4; ++k) c.push_back(double(v.adjustments[g][k]));
            j[kGroups[g]] = c;
          }
        }
        // Invert has no settings; Unsupported can't be edited.
      },
      a);
  return j;
}

// Builds only the parameters that differ between two records. A key of `after` is kept when the
// kinds differ, when `before` lacks it, or when its value changed. Keys present only in `before`
// are not reported.
Json changedAdjustmentParams(const adj::Adjustment& before, const adj::Adjustment& after) {
  Json out = Json::object();
  const Json b = adjustmentCommandParams(before), a = adjustmentCommandParams(after);
  const bool sameKind = before.index() == after.index();
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto old = b.find(it.key());
    if (!sameKind || old == b.end() || *old != *it) out[it.key()] = *it;
  }
  // Colorize changes the hue range, so the hue goes with it.
  if (out.contains("colorize") && a.contains("hue")) out["hue"] = a["hue"];
  // A table chosen from the built-in looks travels by its id.
  const auto* lb = std::get_if<adj::ColorLookup>(&before);
  // When `after` is a lookup whose name or size changed (or `before` was another kind), a name
  // matching a built-in look adds that look's id as "lut". Other names add nothing.
  const auto* la = std::get_if<adj::ColorLookup>(&after);
  if (la && (!lb || lb->name != la->name || lb->size != la->size))
    for (const auto& look : adj::builtinLooks())
      if (la->name == look.name) out["lut"] = look.id;
  return out;
}

// --- channel sets ----------------------------------------------------------------------------

namespace {

// True when any per-channel or black levels slot is not identity, that is, when the record has
// settings beyond the master.
bool anySet(const std::vector<adj::LevelsChannel>& pc, const adj::LevelsChannel& black) {
  for (const auto& l : pc)
    if (!l.isIdentity()) return true;
  return !black.isIdentity();
}

// A curve counts as straight when it is empty or every point lies on the diagonal, e.g.
// {(0,0),(0.5,0.5)} is straight and {(0,0),(0.5,0.6)} is not.
bool straight(const adj::CurvePoints& p) {
  if (p.empty()) return true;
  for (const auto& [i, o] : p)
    if (i != o) return false;
  return true;
}

// The curves counterpart of the levels check above.
bool anySet(const std::vector<adj::CurvePoints>& pc, const adj::CurvePoints& black) {
  for (const auto& p : pc)
    if (!straight(p)) return true;
  return !straight(black);
}

}  // namespace

// Chooses the channel space and the entries of the channel picker. Cmyk and Lab documents get
// their own spaces; Grayscale, Bitmap and Duotone get a single Gray entry; other modes get RGB.
// Each entry pairs a label with a slot, and -1 stands for the master.
AdjustmentChannels adjustmentChannels(raster::ColorMode mode, const adj::Adjustment& a) {
  AdjustmentChannels out;
  using S = adj::ChannelSpace;
  bool grey = false;
  switch (mode) {
    case raster::ColorMode::Cmyk: out.space = S::Cmyk; break;
    case raster::ColorMode::Lab: out.space = S::Lab; break;
    case raster::ColorMode::Grayscale:
    case raster::ColorMode::Bitmap:
    case raster::ColorMode::Duotone: grey = true; break;
    default: break;
  }
  // Settings already made in another space (an imported file) stay reachable.
  if (const auto* l = std::get_if<adj::Levels>(&a); l && anySet(l->per_channel, l->black)) out.space = l->space, grey = false;
  if (const auto* c = std::get_if<adj::Curves>(&a); c && anySet(c->per_channel, c->black)) out.space = c->space, grey = false;
  if (grey) {
    out.channels = {{"Gray", -1}};
  } else if (out.space == S::Cmyk) {
    // Black is slot 3, which the slot getters map onto the record's separate black channel.
    out.channels = {{"CMYK", -1}, {"Cyan", 0}, {"Magenta", 1}, {"Yellow", 2}, {"Black", 3}};
  } else if (out.space == S::Lab) {
    // The composite does not act on Lab channels.
    out.channels = {{"Lightness", 0}, {"a", 1}, {"b", 2}};
  } else {
    out.channels = {{"RGB", -1}, {"Red", 0}, {"Green", 1}, {"Blue", 2}};
  }
  return out;
}

// Returns the levels channel a picker slot edits. A record in another space is first moved to the
// set's space with its per-channel and black slots cleared. It is then padded to three slots so
// that slots 0..2 exist.
adj::LevelsChannel& levelsSlot(adj::Levels& l, const AdjustmentChannels& set, int slot) {
  if (slot < 0) return l.master;
  // The set's space differs only while the record has no channel settings.
  if (l.space != set.space) l.space = set.space, l.per_channel.clear(), l.black = {};
  if (l.per_channel.size() < 3) l.per_channel.resize(3);
  if (slot == 3 && set.space == adj::ChannelSpace::Cmyk) return l.black;
  // Slot 3 outside Cmyk, or any higher slot, falls onto slot 2.
  return l.per_channel[std::size_t(std::min(slot, 2))];
}

// Follows the same rules as the levels getter: switching space clears the per-channel and black
// curves.
adj::CurvePoints& curvesSlot(adj::Curves& c, const AdjustmentChannels& set, int slot) {
  if (slot < 0) return c.master;
  if (c.space != set.space) c.space = set.space, c.per_channel.clear(), c.black.clear();
  if (c.per_channel.size() < 3) c.per_channel.resize(3);
  return slot == 3 && set.space == adj::ChannelSpace::Cmyk ? c.black : c.per_channel[std::size_t(std::min(slot, 2))];
}

// --- gradient map stops ------------------------------------------------------------------------

namespace {

std::vector<compose::GradientStop>& stopList(compose::Gradient& g, bool opacity) {
  return opacity ? g.opacities : g.colors;
}

// Stable-sorts the stops by location and returns where the stop that started at `index` ended up,
// or -1 when no stop had that index. Stops at equal locations keep their previous order, so an
// appended stop lands after existing ones at the same location.
int sortKeeping(std::vector<compose::GradientStop>& list, int index) {
  std::vector<std::pair<compose::GradientStop, int>> tagged;
  for (std::size_t i = 0; i < list.size(); ++i) tagged.push_back({list[i], int(i)});
  std::stable_sort(tagged.begin(), tagged.end(),
                   [](const auto& a, const auto& b) { return a.first.location < b.first.location; });
  int out = -1;
  for (std::size_t i = 0; i < tagged.size(); ++i) {
    list[i] = tagged[i].first;
    if (tagged[i].second == index) out = int(i);
  }
  return out;
}

// Writes a colour as "#rrggbb", clamping each channel to 0..1 and rounding, e.g. {1, 0.5, 0} →
// 255, 128, 0 → "#ff8000".
std::string hexOf(const float* v) {
  auto b = [](float x) { return int(std::lround(std::clamp(x, 0.f, 1.f) * 255)); };
  return strprintf("#%02x%02x%02x", b(v[0]), b(v[1]), b(v[2]));
}

}  // namespace

// An object is read as a full definition and an array as the colour stops of a linear gradient;
// anything else yields no stops. A definition that fails to parse becomes a default gradient.
// Fewer than two colour stops become black to white. Fewer than two opacity stops become two stops
// at the first one's opacity, or fully opaque when there was none.
compose::Gradient gradientMapStops(const Json& stops) {
  const Json def = stops.is_object() ? stops : Json{{"type", "linear"}, {"stops", stops.is_array() ? stops : Json::array()}};
  compose::Gradient g = compose::Gradient::fromJson(def).value_or(compose::Gradient{});
  if (g.colors.size() < 2) {
    compose::GradientStop black, white;
    white.location = 1;
    white.value[0] = white.value[1] = white.value[2] = 1;
    g.colors = {black, white};
  }
  if (g.opacities.size() < 2) {
    compose::GradientStop a, b;
    // A single opacity stop at 0.4 gives stops at 0 and 1, both at 0.4.
    a.value[0] = b.value[0] = g.opacities.empty() ? 1.f : g.opacities[0].value[0];
    b.location = 1;
    g.opacities = {a, b};
  }
  return g;
}

// Writes the stops into the previous definition, so its other keys survive; a previous value that
// is not an object starts from a linear type. Colour stops go out as hex and opacity stops by
// their first value.
Json gradientMapDefinition(const compose::Gradient& g, const Json& previous) {
  Json out = previous.is_object() ? previous : Json{{"type", "linear"}};
  Json colors = Json::array(), opacities = Json::array();
  for (const auto& s : g.colors)
    colors.push_back({{"location", double(s.location)}, {"color", hexOf(s.value)}, {"midpoint", double(s.midpoint)}});
  for (const auto& s : g.opacities)
    opacities.push_back({{"location", double(s.location)}, {"opacity", double(s.value[0])}, {"midpoint", double(s.midpoint)}});
  out["stops"] = colors;
  out["opacityStops"] = opacities;
  return out;
}

// Adds a stop at the clamped location, with its value sampled from the gradient at that point, and
// returns the new stop's index after sorting.
int addGradientStop(compose::Gradient& g, bool opacity, float location) {
  compose::GradientStop s;
  s.location = std::clamp(location, 0.f, 1.f);
  float rgba[4] = {0, 0, 0, 1};
  g.sample(s.location, rgba);
  if (opacity) s.value[0] = rgba[3];
  else std::copy(rgba, rgba + 3, s.value);
  auto& list = stopList(g, opacity);
  list.push_back(s);
  return sortKeeping(list, int(list.size()) - 1);
}

// Returns the stop's index after re-sorting, or -1 for an index out of range, leaving the list
// untouched.
int moveGradientStop(compose::Gradient& g, bool opacity, int index, float location) {
  auto& list = stopList(g, opacity);
  if (index < 0 || std::size_t(index) >= list.size()) return -1;
  list[std::size_t(index)].location = std::clamp(location, 0.f, 1.f);
  return sortKeeping(list, index);
}

// Refuses to leave fewer than two stops or to remove an out-of-range index, and returns whether a
// stop was removed.
bool deleteGradientStop(compose::Gradient& g, bool opacity, int index) {
  auto& list = stopList(g, opacity);
  if (list.size() <= 2 || index < 0 || std::size_t(index) >= list.size()) return false;
  list.erase(list.begin() + index);
  return true;
}

// Each drag gets a fresh coalesce key from the incremented counter, e.g. "adjustments.drag.1",
// then "adjustments.drag.2". Edits within one drag share a key; separate drags never do.
void AdjustmentDrag::begin() { key_ = strprintf("adjustments.drag.%llu", static_cast<unsigned long long>(++counter_)); }

// Gives the changed values plus the layer, and the coalesce key when one is given. Returns none
// when nothing changed, so no command need be sent.
std::optional<Json> setAdjustmentParams(std::uint64_t layer, const adj::Adjustment& before,
                                        const adj::Adjustment& after, const std::string& coalesce) {
  Json p = changedAdjustmentParams(before, after);
  if (p.empty()) return std::nullopt;
  p["layer"] = layer;
  if (!coalesce.empty()) p["coalesce"] = coalesce;
  return p;
}

// --- preview -------------------------------------------------------------------------------

// The engine may already be gone (the editor's state outlives it at exit): nothing touches it.
AdjustmentPreview::~AdjustmentPreview() = default;

Status AdjustmentPreview::begin(engine::Engine& e, const std::string& key) {
  return beginCommand(e, "image.adjustments." + key, key);
}

// Cancels any preview already running, then refuses an unavailable command or a missing document.
// It remembers the document by session id and its current version as both original and shown. It
// then swaps in an interceptor that fails every command, keeping the previous one for finish() to
// restore.
Status AdjustmentPreview::beginCommand(engine::Engine& e, const std::string& id, const std::string& key) {
  if (active()) cancel();
  if (auto a = e.available(id); !a) return unexpected(a.error());
  engine::OpenDocument* od = e.active();
  if (!od) return unexpected(std::string("no document"));
  engine_ = &e;
  session_ = od->sessionId;
  key_ = key;
  command_ = id;
  original_ = shown_ = od->current;
  // Remembered so that previews of an unmodified document keep it reporting unmodified.
  wasClean_ = !od->modified();
  scratch_ = std::make_unique<engine::Engine>();
  // Nothing else may change the document while the preview stands in for it.
  previousInterceptor_ = e.interceptor;
  e.interceptor = [](std::string_view, const Json&) -> std::optional<engine::CommandError> {
    return engine::CommandError::failed("command is unavailable while a modal dialog is open");
  };
  return {};
}

// The preview stands only while the same document is still active and still shows the version the
// preview put there. Anything else ends it through finish(), which does not restore the original.
bool AdjustmentPreview::stillValid() {
  if (!active()) return false;
  engine::OpenDocument* od = engine_->findDocument(session_);
  if (od && od->current == shown_ && engine_->active() == od) return true;
  // The document closed or was replaced: the preview is gone with it.
  finish();
  return false;
}

// Swaps a version into the document directly and bumps the revision. A version that is already
// current is skipped, so repeated calls cost nothing.
void AdjustmentPreview::show(engine::DocumentPtr version) {
  engine::OpenDocument* od = engine_->findDocument(session_);
  if (!od || version == od->current) return;
  // A new revision with its damage lets the canvas redraw only what changed; the document
  // stays unmodified when it was.
  od->damaged = engine::versionDifference(*od->current, *version);
  od->current = std::move(version);
  od->revision += 1;
  if (wasClean_) od->cleanRevision = od->revision;
  shown_ = od->current;
}

// Every update restarts from the original. The scratch engine's document is replaced by a copy of
// the original with the live selection, the command runs there with the full params, and its
// result is shown. Params are therefore absolute, never cumulative.
Status AdjustmentPreview::update(const Json& params) {
  if (!stillValid()) return unexpected(std::string("the document changed"));
  engine::OpenDocument* od = engine_->findDocument(session_);
  // The command itself, run on a copy in a private engine: the preview is what OK commits.
  if (!scratch_->documents().empty()) scratch_->closeDocument(0);
  scratch_->addDocument(*original_, od->selection);
  auto r = engine::invoke(*scratch_, command_, params);
  if (!r) return unexpected(r.error().display());
  show(scratch_->active()->current);
  return {};
}

// Restores the interceptor and drops all preview state. The document keeps whatever version is
// showing, so callers that mean to undo the preview show the original first.
void AdjustmentPreview::finish() {
  if (engine_) engine_->interceptor = previousInterceptor_;
  previousInterceptor_ = nullptr;
  engine_ = nullptr;
  scratch_.reset();
  original_.reset();
  shown_.reset();
}

// Drops the state without touching the engine, for when the engine may already be gone. The
// interceptor is not restored.
void AdjustmentPreview::abandon() {
  engine_ = nullptr;
  previousInterceptor_ = nullptr;
  scratch_.reset();
  original_.reset();
  shown_.reset();
}

void AdjustmentPreview::showOriginal() {
  if (stillValid()) show(original_);
}

// Does nothing once the preview is no longer valid; otherwise puts the original back and ends the
// preview.
void AdjustmentPreview::cancel() {
  if (!stillValid()) return;
  show(original_);
  finish();
}

// Puts the original back and restores the interceptor before running the command for real, so the
// command applies to the original version and is not refused.
engine::CommandResult AdjustmentPreview::commit(const Json& params) {
  if (!stillValid()) return unexpected(engine::CommandError::failed("the document changed"));
  engine::Engine& e = *engine_;
  show(original_);
  finish();
  return engine::invoke(e, command_, params);
}

}  // namespace tintwerk::shell
