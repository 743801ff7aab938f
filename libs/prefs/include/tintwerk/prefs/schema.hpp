#pragma once
// The description of every known preference: where it lives, its default and what it accepts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::prefs {

using Json = nlohmann::ordered_json;

enum class Kind : std::uint8_t {
  Group,        // an object of known members, in a fixed order
  Boolean,
  Integer,      // a whole number from min to max
  Number,       // a finite number from min to max
  Choice,       // one of `choices`
  Text,         // a string of at most `max` bytes
  Color,        // [r, g, b], each a whole number from 0 to 255
  ChoiceList,   // distinct items, each one of `choices`
  TextList,     // a list of strings
  Curve,        // 2 to 16 points [x, y] within 0..1, x strictly increasing
  LanguageTag,  // "auto" or a locale-like tag ("de", "pt-BR", "zh_TW.UTF-8")
  Record,       // a value owned by another subsystem; only its JSON type is checked
};

struct Node {
  std::string key;
  Kind kind = Kind::Group;
  Json defaultValue;  // leaves only; a group's default is built from its members
  double min = 0;
  double max = 0;
  std::vector<std::string> choices;
  std::vector<Node> members;  // groups only, in stored order

  const Node* member(std::string_view name) const;
  bool isGroup() const { return kind == Kind::Group; }
};

// The root group: every top-level key of the preferences record.
const Node& schema();

// Top-level names accepted in paths as another name for a group ("ui" for "interface").
// Returns the group's own name, or `name` unchanged.
std::string_view canonicalTopLevel(std::string_view name);

// The node a dotted path names ("" is the root), or nullptr. Paths that reach below a
// Record node return that Record node; `rest` receives the segments below it.
const Node* findNode(std::string_view dottedPath, std::vector<std::string>* rest = nullptr);

// The default value of a node; for a group, the object of its members' defaults in order.
Json defaultsOf(const Node& node);

// Checks `value` for `node` and returns it as it is stored (whole numbers as integers,
// numbers as floats). For a group, `value` must be an object of known members; members it
// leaves out keep their value in `base`. `path` is the name used in error texts.
Expected<Json> checkValue(const Node& node, const Json& value, std::string_view path,
                          const Json& base);
Expected<Json> checkValue(const Node& node, const Json& value, std::string_view path);

// Error text for a path that names no preference.
std::string unknownPreference(std::string_view path);

}  // namespace tintwerk::prefs
