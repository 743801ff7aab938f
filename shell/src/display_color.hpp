#pragma once
// Screen colours of a document: the compositor's output (in the document's own RGB or grey
// space; CMYK and Lab documents come out as sRGB) converted for the display (taken as sRGB),
// or shown as it would print (Proof Colors: a press, one of its plates, another RGB device,
// colour-blind vision), with out-of-gamut colours marked (Gamut Warning).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/prefs/preferences.hpp"

namespace tintwerk::shell {

struct DisplayPrefs {
  float warning[3] = {0.5f, 0.5f, 0.5f};  // gamut warning colour
  float opacity = 1.f;
  friend bool operator==(const DisplayPrefs&, const DisplayPrefs&) = default;
};
// transparencyAndGamut.gamutWarningColor and gamutWarningOpacity.
DisplayPrefs displayPrefs(const prefs::Preferences& p);

class DisplayColor {
 public:
  DisplayColor();
  ~DisplayColor();
  DisplayColor(const DisplayColor&) = delete;
  DisplayColor& operator=(const DisplayColor&) = delete;

  // Follows the document's profile and mode and the proof view; true when the screen colours
  // change (what was drawn must be drawn again).
  bool update(const engine::OpenDocument& od, const DisplayPrefs& prefs);
  // Converts n straight-alpha RGBA pixels in place.
  void apply(float* rgba, std::size_t n) const;
  // Nothing to do: the composite is shown as it is.
  bool identity() const;
  // The last failure to build the conversions (a profile that can't be read); shown as is.
  const std::string& problem() const { return problem_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string key_;
  const void* version_ = nullptr;
  std::uint64_t print_ = 0;
  std::string problem_;
};

}  // namespace tintwerk::shell
