// Parameter rules shared by the adjustment panels and dialogs, and the dialogs' live preview.

#include <cmath>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/adjustments.hpp"

namespace tintwerk::shell {

namespace adj = compose::adjust;

namespace {

const char* const kRanges[6] = {"reds", "yellows", "greens", "cyans", "blues", "magentas"};
const char* const kGroups[9] = {"reds",     "yellows", "greens", "cyans",  "blues",
                                "magentas", "whites",  "neutrals", "blacks"};

// Command scales are 0..255 for levels, points and colours; keep the values short so a
// record read back rounds to the same float.
double scaled(float v, double k) { return double(v) * k; }

Json rgb255(const adj::Rgb3& c) {
  return Json::array({scaled(c[0], 255), scaled(c[1], 255), scaled(c[2], 255)});
}

Json levelsJson(const adj::LevelsChannel& l) {
  return Json{{"inBlack", scaled(l.in_black, 255)}, {"inWhite", scaled(l.in_white, 255)},
              {"gamma", double(l.gamma)},           {"outBlack", scaled(l.out_black, 255)},
              {"outWhite", scaled(l.out_white, 255)}};
}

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
  if (s == adj::ChannelSpace::Cmyk) return slot < 4 ? cmyk[slot] : nullptr;
  if (s == adj::ChannelSpace::Lab) return slot < 3 ? lab[slot] : nullptr;
  return slot < 3 ? rgb[slot] : nullptr;
}

}  // namespace

Json adjustmentCommandParams(const adj::Adjustment& a) {
  Json j = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, adj::BrightnessContrast>) {
          j = {{"brightness", double(v.brightness)}, {"contrast", double(v.contrast)}, {"legacy", v.legacy}};
        } else if constexpr (std::is_same_v<T, adj::Levels>) {
          j["gray"] = levelsJson(v.master);
          for (std::size_t i = 0; i < v.per_channel.size() && i < 3; ++i)
            j[channelName(v.space, i)] = levelsJson(v.per_channel[i]);
          if (v.space == adj::ChannelSpace::Cmyk) j["black"] = levelsJson(v.black);
        } else if constexpr (std::is_same_v<T, adj::Curves>) {
          Json pts{{"gray", pointsJson(v.master)}};
          for (std::size_t i = 0; i < v.per_channel.size() && i < 3; ++i)
            pts[channelName(v.space, i)] = pointsJson(v.per_channel[i]);
          if (v.space == adj::ChannelSpace::Cmyk) pts["black"] = pointsJson(v.black);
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
          for (std::size_t i = 0; i < 6; ++i) j[kRanges[i]] = double(v.weights[i]);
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
            for (std::size_t k = 0; k < 4; ++k) row.push_back(scaled(v.matrix[r][k], 100));
            j[rows[r]] = row;
          }
          j["monochrome"] = v.monochrome;
        } else if constexpr (std::is_same_v<T, adj::ColorLookup>) {
          j = {{"interpolation", v.tetrahedral ? "tetrahedral" : "trilinear"}, {"dither", v.dither}};
        } else if constexpr (std::is_same_v<T, adj::Posterize>) {
          j = {{"levels", v.levels}};
        } else if constexpr (std::is_same_v<T, adj::Threshold>) {
          j = {{"level", std::round(scaled(v.level, 255))}};
        } else if constexpr (std::is_same_v<T, adj::GradientMap>) {
          j = {{"reverse", v.reverse}, {"dither", v.dither}};
          if (!v.stops.is_null() && !(v.stops.is_array() && v.stops.empty())) j["stops"] = v.stops;
        } else if constexpr (std::is_same_v<T, adj::SelectiveColor>) {
          j["method"] = v.relative ? "relative" : "absolute";
          for (std::size_t g = 0; g < 9; ++g) {
            Json c = Json::array();
            for (std::size_t k = 0; k < 4; ++k) c.push_back(double(v.adjustments[g][k]));
            j[kGroups[g]] = c;
          }
        }
        // Invert has no settings; Unsupported can't be edited.
      },
      a);
  return j;
}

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
  const auto* la = std::get_if<adj::ColorLookup>(&after);
  if (la && (!lb || lb->name != la->name || lb->size != la->size))
    for (const auto& look : adj::builtinLooks())
      if (la->name == look.name) out["lut"] = look.id;
  return out;
}

void AdjustmentDrag::begin() { key_ = strprintf("adjustments.drag.%llu", static_cast<unsigned long long>(++counter_)); }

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
  if (active()) cancel();
  const std::string id = "image.adjustments." + key;
  if (auto a = e.available(id); !a) return unexpected(a.error());
  engine::OpenDocument* od = e.active();
  if (!od) return unexpected(std::string("no document"));
  engine_ = &e;
  session_ = od->sessionId;
  key_ = key;
  original_ = shown_ = od->current;
  wasClean_ = !od->modified();
  scratch_ = std::make_unique<engine::Engine>();
  // Nothing else may change the document while the preview stands in for it.
  previousInterceptor_ = e.interceptor;
  e.interceptor = [](std::string_view, const Json&) -> std::optional<engine::CommandError> {
    return engine::CommandError::failed("command is unavailable while a modal dialog is open");
  };
  return {};
}

bool AdjustmentPreview::stillValid() {
  if (!active()) return false;
  engine::OpenDocument* od = engine_->findDocument(session_);
  if (od && od->current == shown_ && engine_->active() == od) return true;
  // The document closed or was replaced: the preview is gone with it.
  finish();
  return false;
}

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

Status AdjustmentPreview::update(const Json& params) {
  if (!stillValid()) return unexpected(std::string("the document changed"));
  engine::OpenDocument* od = engine_->findDocument(session_);
  // The command itself, run on a copy in a private engine: the preview is what OK commits.
  if (!scratch_->documents().empty()) scratch_->closeDocument(0);
  scratch_->addDocument(*original_, od->selection);
  auto r = engine::invoke(*scratch_, "image.adjustments." + key_, params);
  if (!r) return unexpected(r.error().display());
  show(scratch_->active()->current);
  return {};
}

void AdjustmentPreview::finish() {
  if (engine_) engine_->interceptor = previousInterceptor_;
  previousInterceptor_ = nullptr;
  engine_ = nullptr;
  scratch_.reset();
  original_.reset();
  shown_.reset();
}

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

void AdjustmentPreview::cancel() {
  if (!stillValid()) return;
  show(original_);
  finish();
}

engine::CommandResult AdjustmentPreview::commit(const Json& params) {
  if (!stillValid()) return unexpected(engine::CommandError::failed("the document changed"));
  engine::Engine& e = *engine_;
  show(original_);
  finish();
  return engine::invoke(e, "image.adjustments." + key_, params);
}

}  // namespace tintwerk::shell
