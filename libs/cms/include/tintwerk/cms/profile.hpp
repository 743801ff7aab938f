#pragma once
// ICC profiles read from bytes, rendering intents, and transforms between two profiles applied
// to normalised samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/cms/profiles.hpp"

namespace tintwerk::cms {

enum class Intent : std::uint8_t { Perceptual = 0, Relative = 1, Saturation = 2, Absolute = 3 };

const char* intentKey(Intent i);    // "perceptual", "relative", "saturation", "absolute"
const char* intentLabel(Intent i);  // "Perceptual", "Relative Colorimetric", ...
std::optional<Intent> intentFromKey(std::string_view key);

// Number of colour samples of a space (Other: 0).
int channelsOf(ColorSpace s);

// A parsed profile. Cheap to copy (the bytes are shared).
class Profile {
 public:
  // Fails with "the colour profile can't be read" for bytes that are not an ICC profile.
  static Expected<Profile> fromBytes(std::span<const std::uint8_t> icc);
  static Profile builtIn(BuiltIn b);

  const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
  const std::string& description() const { return description_; }
  const std::string& copyright() const { return copyright_; }
  ColorSpace space() const { return space_; }
  // "display", "output", "input", "abstract", "colorspace", "link", "named"
  const std::string& deviceClass() const { return class_; }
  // e.g. "4.3" or "2.1"
  const std::string& version() const { return version_; }
  // The media white point (D50-relative XYZ); D50 when the profile has none.
  const std::array<double, 3>& mediaWhite() const { return white_; }
  std::optional<BuiltIn> builtIn() const { return builtIn_; }
  // Same colour description (identical bytes, or both the same built-in).
  bool sameAs(const Profile& o) const;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::string description_, copyright_, class_, version_;
  ColorSpace space_ = ColorSpace::Other;
  std::array<double, 3> white_{0.9642, 1.0, 0.8249};
  std::optional<BuiltIn> builtIn_;
};

// The profile a document in `mode`-like colour space is taken to have when it carries none.
Profile defaultProfileFor(ColorSpace s);

enum class Precision : std::uint8_t {
  Fast,   // 16-bit internal samples: for 8- and 16-bit pixels and the display
  Float,  // floating point, unbounded where the profiles allow (32-bit pixels)
};

struct TransformOptions {
  Intent intent = Intent::Relative;
  bool bpc = true;
  Precision precision = Precision::Fast;
};

// From one profile to another. Samples are normalised floats as surfaces hold them: RGB and
// grey 0..1, CMYK ink 0..1, Lab as L/100, (a + 128)/255, (b + 128)/255. Thread-safe to apply.
class Transform {
 public:
  // Fails for profiles of unsupported colour spaces, for combinations Little CMS refuses, and
  // for the absolute intent without positive media white points.
  static Expected<Transform> create(const Profile& from, const Profile& to, TransformOptions o = {});
  // A soft-proof chain: from → proof device → to, each step with its own intent and
  // compensation (the precision is the first step's).
  static Expected<Transform> createProof(const Profile& from, const Profile& proof, const Profile& to,
                                         TransformOptions toProof, TransformOptions proofToDisplay);

  ColorSpace inSpace() const { return in_; }
  ColorSpace outSpace() const { return out_; }
  int inChannels() const { return channelsOf(in_); }
  int outChannels() const { return channelsOf(out_); }

  // n pixels; `inStride` and `outStride` are floats per pixel (at least the channel counts;
  // samples beyond them are left alone). `in` and `out` may be the same buffer when the
  // strides and channel counts agree.
  void apply(const float* in, std::size_t inStride, float* out, std::size_t outStride, std::size_t n) const;
  void apply(const float* in, float* out, std::size_t n) const {
    apply(in, std::size_t(inChannels()), out, std::size_t(outChannels()), n);
  }

 private:
  struct Impl;
  // Takes ownership of a Little CMS transform handle.
  static Transform adopt(void* handle, Precision p, ColorSpace in, ColorSpace out);
  std::shared_ptr<const Impl> impl_;
  ColorSpace in_ = ColorSpace::Other, out_ = ColorSpace::Other;
};

}  // namespace tintwerk::cms
