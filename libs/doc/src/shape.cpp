/*
 * Converts fill paint and stroke styles to and from JSON objects, storing each enum field as a
 * name from a fixed table. The readers start from a default-constructed struct and overwrite only
 * keys that are present with the expected JSON type. A fill needs a recognized kind. A stroke
 * needs a positive width and, if it has a paint entry, a paint that parses. strokeJson and
 * strokeFromJson reuse the fill converters for the stroke's paint.
 */
#include "tintwerk/doc/shape.hpp"

#include <array>
#include <string_view>

namespace tintwerk::doc {

namespace {

// Each table is indexed by its enum's value, and indexOf turns the position of a match back into
// that enum, so the order must follow the enum's order.
constexpr std::array<std::string_view, 3> kFillKinds = {"Color", "Gradient", "Pattern"};
constexpr std::array<std::string_view, 3> kAligns = {"Inside", "Center", "Outside"};
constexpr std::array<std::string_view, 3> kCaps = {"Butt", "Round", "Square"};
constexpr std::array<std::string_view, 3> kJoins = {"Miter", "Round", "Bevel"};

// Exact, case-sensitive match; a non-string value or an unknown name yields nullopt.
template <std::size_t N>
std::optional<std::uint8_t> indexOf(const std::array<std::string_view, N>& names, const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// A missing key or an unrecognized name keeps the fallback instead of failing the whole parse.
template <std::size_t N, typename E>
E enumOr(const std::array<std::string_view, N>& names, const Json& j, const char* key, E fallback) {
  if (!j.contains(key)) return fallback;
  auto i = indexOf(names, j[key]);
  return i ? static_cast<E>(*i) : fallback;
}

// A present but non-numeric value is treated the same as a missing key.
double numberOr(const Json& j, const char* key, double fallback) {
  return j.contains(key) && j[key].is_number() ? j[key].get<double>() : fallback;
}

}  // namespace

// Gradient and pattern data are written whatever the kind, so switching kind and saving keeps
// both.
Json fillJson(const FillContent& f) {
  return Json{{"kind", kFillKinds[static_cast<std::size_t>(f.kind)]},
              {"color", {{"r", f.color.r}, {"g", f.color.g}, {"b", f.color.b}}},
              {"gradient", f.gradient},
              {"pattern", f.pattern}};
}

// The kind is the only required key. Without a color object the struct's default color stays; with
// one, each missing channel becomes 0.
std::optional<FillContent> fillFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  FillContent f;
  if (!j.contains("kind")) return std::nullopt;
  auto k = indexOf(kFillKinds, j["kind"]);
  if (!k) return std::nullopt;
  f.kind = static_cast<FillKind>(*k);
  if (j.contains("color") && j["color"].is_object()) {
    const Json& c = j["color"];
    f.color = {static_cast<float>(numberOr(c, "r", 0)), static_cast<float>(numberOr(c, "g", 0)),
               static_cast<float>(numberOr(c, "b", 0))};
  }
  // Gradient and pattern JSON are copied as they are, without checks.
  if (j.contains("gradient")) f.gradient = j["gradient"];
  if (j.contains("pattern")) f.pattern = j["pattern"];
  return f;
}

Json strokeJson(const StrokeStyle& s) {
  return Json{{"width", s.width},
              {"paint", fillJson(s.paint)},
              {"opacity", s.opacity},
              {"align", kAligns[static_cast<std::size_t>(s.align)]},
              {"cap", kCaps[static_cast<std::size_t>(s.cap)]},
              {"join", kJoins[static_cast<std::size_t>(s.join)]},
              {"miter_limit", s.miter_limit},
              {"dashes", s.dashes},
              {"dash_offset", s.dash_offset}};
}

// Returns nullopt for a non-object, a width that is not positive, or a paint entry that
// fillFromJson rejects.
std::optional<StrokeStyle> strokeFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  StrokeStyle s;
  s.width = numberOr(j, "width", s.width);
  // The negated comparison also rejects a NaN width, which a plain width <= 0 test would let
  // through.
  if (!(s.width > 0)) return std::nullopt;
  if (j.contains("paint")) {
    auto p = fillFromJson(j["paint"]);
    if (!p) return std::nullopt;
    s.paint = *p;
  }
  // A missing opacity becomes 1 and a missing dash offset becomes 0, rather than the struct's
  // defaults as for width and miter limit.
  s.opacity = static_cast<float>(numberOr(j, "opacity", 1));
  s.align = enumOr(kAligns, j, "align", s.align);
  s.cap = enumOr(kCaps, j, "cap", s.cap);
  s.join = enumOr(kJoins, j, "join", s.join);
  s.miter_limit = numberOr(j, "miter_limit", s.miter_limit);
  // Non-numeric dash entries are skipped without error.
  if (j.contains("dashes") && j["dashes"].is_array())
    for (const auto& d : j["dashes"])
      if (d.is_number()) s.dashes.push_back(d.get<double>());
  s.dash_offset = numberOr(j, "dash_offset", 0);
  return s;
}

}  // namespace tintwerk::doc
