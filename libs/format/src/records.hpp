#pragma once
// Names of the stored enumerations and JSON helpers shared by the bundle writer and reader.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/format/blake3.hpp"

namespace tintwerk::format::detail {

using OJson = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 2> kIndicatesNames = {"selectedAreas", "maskedAreas"};
inline constexpr std::array<std::string_view, 3> kKnockoutNames = {"none", "shallow", "deep"};
inline constexpr std::array<std::string_view, 11> kStackModeNames = {
    "Entropy", "Kurtosis", "Maximum", "Mean", "Median", "Minimum",
    "Range", "Skewness", "StandardDeviation", "Summation", "Variance"};
inline constexpr std::array<std::string_view, 5> kArtboardBackgroundNames = {
    "white", "black", "transparent", "custom", "preset"};
inline constexpr std::array<std::string_view, 3> kFillKindNames = {"Color", "Gradient", "Pattern"};
inline constexpr std::array<std::string_view, 5> kPathOpNames = {"Combine", "Subtract", "Intersect",
                                                                 "Exclude", "Join"};
inline constexpr std::array<std::string_view, 2> kFillRuleNames = {"NonZero", "EvenOdd"};
inline constexpr std::array<std::string_view, 7> kContentTags = {
    "raster", "group", "adjustment", "fill", "text", "shape", "smart"};

template <std::size_t N>
std::optional<std::size_t> indexOfName(const std::array<std::string_view, N>& names,
                                       std::string_view s) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return std::nullopt;
}

// What previews are cached under: the digest of the document record as the manifest holds it
// (the record names every pixel by hash).
inline Digest recordDigest(const OJson& record) {
  const std::string text = record.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return blake3(text.data(), text.size());
}

// Model JSON (key-sorted) <-> manifest JSON (insertion-ordered); same values.
OJson toOrdered(const doc::Json& j);
doc::Json fromOrdered(const OJson& j);

// A 32-bit float as a JSON number, null when not finite.
OJson floatValue(float v);
OJson doubleValue(double v);

}  // namespace tintwerk::format::detail
