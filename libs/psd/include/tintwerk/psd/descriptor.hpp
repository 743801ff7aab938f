#pragma once
// Action-descriptor structures (typed key/value trees) found inside PSD blocks: fills,
// effects, placed-layer data and more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::psd {

struct Descriptor;

enum class DescType : std::uint8_t {
  Object,       // "Objc", "GlbO"
  List,         // "VlLs"
  Double,       // "doub"
  UnitFloat,    // "UntF": unit + number
  UnitFloats,   // "UnFl": unit + numbers (in `list`)
  Text,         // "TEXT"
  Enum,         // "enum": type id (`unit`) + value (`text`)
  Integer,      // "long"
  LargeInteger, // "comp"
  Boolean,      // "bool"
  Class,        // "type", "GlbC": class id in `text`
  Reference,    // "obj ": items in `list`
  Alias,        // "alis", "Pth ": bytes in `raw`
  Raw,          // "tdta": bytes in `raw`
  ObjectArray,  // "ObAr": object in `object`
};

struct DescValue {
  DescType type = DescType::Double;
  double number = 0;
  std::int64_t integer = 0;
  bool boolean = false;
  std::string unit;  // unit id (UntF/UnFl) or enum type id
  std::string text;  // string, enum value, class id, reference form
  std::vector<std::uint8_t> raw;
  std::shared_ptr<Descriptor> object;
  std::vector<DescValue> list;
};

struct Descriptor {
  std::string name;      // Unicode class name
  std::string class_id;  // class id
  std::vector<std::pair<std::string, DescValue>> items;

  const DescValue* find(std::string_view key) const;
  // Number of a "doub", "UntF", "long" or "comp" item.
  std::optional<double> number(std::string_view key) const;
  const Descriptor* object(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
};

inline constexpr const char* kDescriptorTruncated = "descriptor is truncated";
inline constexpr const char* kDescriptorTooDeep = "descriptor is nested too deeply";
inline constexpr const char* kDescriptorBadType = "descriptor holds an unknown value type";

// Reads a descriptor (class name, class id, items). `consumed` receives the bytes used.
Expected<Descriptor> readDescriptor(std::span<const std::uint8_t> data, std::size_t* consumed = nullptr);
// Reads the 4-byte version (16 expected) and then a descriptor, as fill and effect blocks hold.
Expected<Descriptor> readVersionedDescriptor(std::span<const std::uint8_t> data, std::size_t* consumed = nullptr);

// JSON view of a descriptor: {"_class": id, "_name": name, key: value, ...}. Numbers stay
// numbers; unit floats become {"unit", "value"}; enums {"type", "value"}; bytes hex text.
nlohmann::json toJson(const Descriptor& d);
nlohmann::json toJson(const DescValue& v);

}  // namespace tintwerk::psd
