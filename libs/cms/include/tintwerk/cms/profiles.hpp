#pragma once
// The profiles this program generates itself: working spaces offered to the user and the
// profiles that stand in for colour descriptions found in files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tintwerk::cms {

enum class BuiltIn : std::uint8_t {
  Srgb,
  DisplayP3,
  AdobeRgbCompat,
  ProPhotoCompat,
  LinearSrgb,
  AcesCg,
  Rec2020,
  GrayGamma22,
  SGray,
  DotGain20,
  LabD50,
  CoatedCmyk,
};
inline constexpr int kBuiltInCount = 12;

enum class ColorSpace : std::uint8_t { Rgb, Gray, Cmyk, Lab, Other };

struct BuiltInInfo {
  BuiltIn id;
  const char* description;  // the profile's description tag, exactly
  const char* key;          // id of the selectable RGB profiles, else a short internal key
  ColorSpace space;
};

const std::vector<BuiltInInfo>& builtIns();
const BuiltInInfo& info(BuiltIn b);

// The profile's bytes, generated on first use and kept for the run.
const std::vector<std::uint8_t>& builtInProfile(BuiltIn b);

// By description (exactly) or by key ("srgb", "display-p3", "adobe-rgb-compat",
// "prophoto-compat", and the internal keys of the others).
std::optional<BuiltIn> findBuiltIn(std::string_view descriptionOrKey);

// The built-in profile whose bytes these are (none for any other profile).
std::optional<BuiltIn> builtInOf(std::span<const std::uint8_t> icc);

// Selectable RGB profiles (label, id) for the dialogs.
struct SelectableRgb {
  const char* label;
  const char* id;
  BuiltIn profile;
};
const std::vector<SelectableRgb>& selectableRgb();

// A matrix/tone-curve RGB profile of the same construction as the built-in ones, for colour
// descriptions that have none (H.273 code points with another curve).
enum class ToneCurve : std::uint8_t { Srgb, Bt709, Gamma };
struct RgbSpec {
  double primaries[3][2];       // x, y of red, green, blue
  double white[3];              // XYZ
  ToneCurve curve = ToneCurve::Gamma;
  double gamma = 1;             // for ToneCurve::Gamma
};
std::vector<std::uint8_t> makeRgbProfile(const RgbSpec& spec, const std::string& description);

// Working-space keys of the colour settings ("srgb", "adobeRgb", "proPhoto", "displayP3").
std::optional<BuiltIn> workingSpaceProfile(std::string_view key);

}  // namespace tintwerk::cms
