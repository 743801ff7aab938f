/*
 * Parses the binary key/value trees used in PSD action descriptors into Descriptor objects, then
 * answers typed lookups on them and turns them into JSON. A Parser holds one ByteReader and walks
 * the data by recursive descent: descriptor reads a name, a class id and a counted list of keyed
 * values, and value dispatches on each four-character type key, recursing for objects and lists.
 * On failure, two flags record whether nesting went too deep or a type key was unknown, and parse
 * turns that into an error message. Identifiers become UTF-8 text by treating bytes as Latin-1, so
 * JSON output never meets invalid UTF-8.
 */
#include "tintwerk/psd/descriptor.hpp"

#include "byte_reader.hpp"

namespace tintwerk::psd {

using detail::ByteReader;

// Linear scan in file order; with duplicate keys the first one wins.
const DescValue* Descriptor::find(std::string_view key) const {
  for (const auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

// Integer types are converted to double. Any other type, or a missing key, gives nullopt.
std::optional<double> Descriptor::number(std::string_view key) const {
  const DescValue* v = find(key);
  if (!v) return std::nullopt;
  switch (v->type) {
    case DescType::Double:
    case DescType::UnitFloat: return v->number;
    case DescType::Integer:
    case DescType::LargeInteger: return static_cast<double>(v->integer);
    default: return std::nullopt;
  }
}

const Descriptor* Descriptor::object(std::string_view key) const {
  const DescValue* v = find(key);
  return v && v->type == DescType::Object ? v->object.get() : nullptr;
}

// An Enum also yields its text, which holds the enumeration value.
std::optional<std::string> Descriptor::text(std::string_view key) const {
  const DescValue* v = find(key);
  if (!v || (v->type != DescType::Text && v->type != DescType::Enum)) return std::nullopt;
  return v->text;
}

namespace {

// Nesting limit. Depth grows by one for each object, object array or list level, so hostile
// nesting cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Ids and unit keys are bytes, read as Latin-1: whatever a file holds becomes valid UTF-8 text
// (JSON output of invalid UTF-8 throws when it is written out).
std::string latin1Text(std::span<const std::uint8_t> b) {
  // Each byte becomes one code point. Bytes of 0x80 and above become two UTF-8 bytes, so 0xE9
  // turns into C3 A9.
  std::string out;
  out.reserve(b.size());
  for (std::uint8_t c : b) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct Parser {
  ByteReader r;
  // Set just before a false return so that parse can tell these two failures apart from plain
  // truncation.
  bool tooDeep = false;
  bool badType = false;

  // Key or class id: 4-byte length, 0 meaning a 4-character id follows.
  bool id(std::string& out) {
    std::uint32_t n = 0;
    if (!r.u32(n)) return false;
    // A length of 0 means a four-byte id follows; any other n reads n bytes.
    if (n == 0) n = 4;
    std::span<const std::uint8_t> b;
    if (!r.bytes(n, b)) return false;
    out = latin1Text(b);
    return true;
  }
  // A four-character unit or form key kept as text.
  bool unitKey(std::string& out) {
    std::string raw;
    if (!r.key4(raw)) return false;
    out = latin1Text(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    return true;
  }

  bool descriptor(Descriptor& d, int depth) {
    if (depth > kMaxDepth) {
      tooDeep = true;
      return false;
    }
    if (!r.unicode(d.name) || !id(d.class_id)) return false;
    std::uint32_t count = 0;
    if (!r.u32(count)) return false;
    // The count is checked against the remaining input before reserve, so a forged count cannot
    // force a huge allocation.
    if (count > r.remaining() / 8) return false;  // every item needs at least 8 bytes
    d.items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string key, type;
      if (!id(key) || !r.key4(type)) return false;
      DescValue v;
      if (!value(type, v, depth)) return false;
      d.items.emplace_back(std::move(key), std::move(v));
    }
    return true;
  }

  // Each reference item is stored as a Text value with its form key in unit. The text joins the
  // class and key ids with dots, for example cls.b.e for Enmr. For rele, Idnt and indx the number
  // goes into integer. An unknown form is treated as a bad type.
  bool reference(DescValue& v) {
    std::uint32_t count = 0;
    // Every reference item needs at least its four-byte form key.
    if (!r.u32(count) || count > r.remaining() / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      DescValue item;
      item.type = DescType::Text;
      std::string form;
      if (!unitKey(form)) return false;
      item.unit = form;
      std::string cls, a, b;
      if (form == "prop") {
        if (!r.unicode(a) || !id(cls) || !id(b)) return false;
        item.text = cls + "." + b;
      } else if (form == "Clss") {
        if (!r.unicode(a) || !id(cls)) return false;
        item.text = cls;
      } else if (form == "Enmr") {
        std::string e;
        if (!r.unicode(a) || !id(cls) || !id(b) || !id(e)) return false;
        item.text = cls + "." + b + "." + e;
      } else if (form == "rele") {
        std::uint32_t off = 0;
        if (!r.unicode(a) || !id(cls) || !r.u32(off)) return false;
        item.text = cls;
        item.integer = off;
      } else if (form == "Idnt" || form == "indx") {
        std::uint32_t n = 0;
        if (!r.u32(n)) return false;
        item.integer = n;
      } else if (form == "name") {
        if (!r.unicode(a) || !id(cls) || !r.unicode(b)) return false;
        item.text = b;
      } else {
        badType = true;
        return false;
      }
      v.list.push_back(std::move(item));
    }
    return true;
  }

  // Fills v according to the four-character type key. Recursion into objects, object arrays and
  // lists passes depth+1, which descriptor checks against kMaxDepth.
  bool value(const std::string& type, DescValue& v, int depth) {
    if (type == "Objc" || type == "GlbO") {
      v.type = DescType::Object;
      v.object = std::make_shared<Descriptor>();
      return descriptor(*v.object, depth + 1);
    }
    if (type == "VlLs") {
      v.type = DescType::List;
      std::uint32_t count = 0;
      if (!r.u32(count) || count > r.remaining() / 4) return false;
      v.list.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::string t;
        if (!r.key4(t)) return false;
        DescValue item;
        if (!value(t, item, depth + 1)) return false;
        v.list.push_back(std::move(item));
      }
      return true;
    }
    if (type == "doub") {
      v.type = DescType::Double;
      return r.f64(v.number);
    }
    if (type == "UntF") {
      v.type = DescType::UnitFloat;
      return unitKey(v.unit) && r.f64(v.number);
    }
    if (type == "UnFl") {
      v.type = DescType::UnitFloats;
      std::uint32_t count = 0;
      // Because count*8 fits in the remaining bytes, every f64 read in the loop below has data.
      if (!unitKey(v.unit) || !r.u32(count) || count > r.remaining() / 8) return false;
      for (std::uint32_t i = 0; i < count; ++i) {
        DescValue n;
        n.type = DescType::Double;
        r.f64(n.number);
        v.list.push_back(n);
      }
      return true;
    }
    if (type == "TEXT") {
      v.type = DescType::Text;
      return r.unicode(v.text);
    }
    if (type == "enum") {
      v.type = DescType::Enum;
      return id(v.unit) && id(v.text);
    }
    if (type == "long") {
      v.type = DescType::Integer;
      std::int32_t n = 0;
      if (!r.i32(n)) return false;
      v.integer = n;
      return true;
    }
    if (type == "comp") {
      v.type = DescType::LargeInteger;
      return r.i64(v.integer);
    }
    if (type == "bool") {
      v.type = DescType::Boolean;
      std::uint8_t b = 0;
      if (!r.u8(b)) return false;
      v.boolean = b != 0;
      return true;
    }
    if (type == "type" || type == "GlbC") {
      v.type = DescType::Class;
      return r.unicode(v.unit) && id(v.text);
    }
    if (type == "obj ") {
      v.type = DescType::Reference;
      return reference(v);
    }
    if (type == "alis" || type == "tdta" || type == "Pth ") {
      // Only tdta becomes Raw, while alis and Pth become Alias; both keep a copy of the
      // length-prefixed bytes.
      v.type = type == "tdta" ? DescType::Raw : DescType::Alias;
      std::uint32_t n = 0;
      std::span<const std::uint8_t> b;
      if (!r.u32(n) || !r.bytes(n, b)) return false;
      v.raw.assign(b.begin(), b.end());
      return true;
    }
    if (type == "ObAr") {
      // Object array: a version and then a descriptor-shaped body.
      v.type = DescType::ObjectArray;
      std::uint32_t version = 0;
      // The object-array version is read and not kept.
      if (!r.u32(version)) return false;
      v.object = std::make_shared<Descriptor>();
      return descriptor(*v.object, depth + 1);
    }
    // An unlisted type key ends parsing, since the size of its payload is unknown.
    badType = true;
    return false;
  }
};

// Error priority is depth first, then bad type, then truncation. consumed includes the version
// word when versioned is set.
Expected<Descriptor> parse(std::span<const std::uint8_t> data, std::size_t* consumed, bool versioned) {
  Parser p{ByteReader(data)};
  if (versioned) {
    std::uint32_t version = 0;
    if (!p.r.u32(version)) return unexpected(std::string(kDescriptorTruncated));
  }
  Descriptor d;
  if (!p.descriptor(d, 0)) {
    if (p.tooDeep) return unexpected(std::string(kDescriptorTooDeep));
    if (p.badType) return unexpected(std::string(kDescriptorBadType));
    return unexpected(std::string(kDescriptorTruncated));
  }
  if (consumed) *consumed = p.r.pos();
  return d;
}

// Writes two lowercase hex digits per byte, so {0x0A, 0xFF} becomes "0aff".
std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (auto c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

}  // namespace

Expected<Descriptor> readDescriptor(std::span<const std::uint8_t> data, std::size_t* consumed) {
  return parse(data, consumed, false);
}

Expected<Descriptor> readVersionedDescriptor(std::span<const std::uint8_t> data, std::size_t* consumed) {
  return parse(data, consumed, true);
}

// Objects become JSON objects, with an empty object when none is attached. Unit values keep their
// unit beside the number. Enums become {type, value}. Reference items carry form, value and index.
nlohmann::json toJson(const DescValue& v) {
  using J = nlohmann::json;
  switch (v.type) {
    case DescType::Object:
    case DescType::ObjectArray: return v.object ? toJson(*v.object) : J::object();
    case DescType::List: {
      J a = J::array();
      for (const auto& i : v.list) a.push_back(toJson(i));
      return a;
    }
    case DescType::Double: return v.number;
    case DescType::UnitFloat: return J{{"unit", v.unit}, {"value", v.number}};
    case DescType::UnitFloats: {
      J a = J::array();
      for (const auto& i : v.list) a.push_back(i.number);
      return J{{"unit", v.unit}, {"values", a}};
    }
    case DescType::Text: return v.text;
    case DescType::Enum: return J{{"type", v.unit}, {"value", v.text}};
    case DescType::Integer:
    case DescType::LargeInteger: return v.integer;
    case DescType::Boolean: return v.boolean;
    case DescType::Class: return J{{"class", v.text}};
    case DescType::Reference: {
      J a = J::array();
      for (const auto& i : v.list) a.push_back(J{{"form", i.unit}, {"value", i.text}, {"index", i.integer}});
      return J{{"reference", a}};
    }
    case DescType::Alias:
    case DescType::Raw: return J{{"bytes", hex(v.raw)}};
  }
  // Reached only for a type value not covered by the switch, which yields JSON null.
  return nullptr;
}

// Items are assigned after _class and _name, so a later duplicate key, or an item named _class,
// overwrites the earlier value. This differs from find, where the first match wins.
nlohmann::json toJson(const Descriptor& d) {
  nlohmann::json j = nlohmann::json::object();
  j["_class"] = d.class_id;
  if (!d.name.empty()) j["_name"] = d.name;
  for (const auto& [k, v] : d.items) j[k] = toJson(v);
  return j;
}

}  // namespace tintwerk::psd
