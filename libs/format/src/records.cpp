/*
 * Converts JSON trees between the model's JSON type and the insertion-ordered manifest type, and
 * turns floats and doubles into JSON numbers, giving null for non-finite values.
 */
#include "records.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tintwerk::format::detail {

namespace {
// Rebuilds j node by node in To, recursing through objects and arrays; kinds not listed, such as
// null, become null.
template <class To, class From>
To convertJson(const From& j) {
  switch (j.type()) {
    case nlohmann::detail::value_t::object: {
      To o = To::object();
      // Keys are inserted in the source's iteration order.
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = convertJson<To>(it.value());
      return o;
    }
    case nlohmann::detail::value_t::array: {
      To a = To::array();
      for (const auto& v : j) a.push_back(convertJson<To>(v));
      return a;
    }
    case nlohmann::detail::value_t::string:
      return j.template get<std::string>();
    case nlohmann::detail::value_t::boolean:
      return j.template get<bool>();
    case nlohmann::detail::value_t::number_integer:
      return j.template get<std::int64_t>();
    case nlohmann::detail::value_t::number_unsigned:
      return j.template get<std::uint64_t>();
    case nlohmann::detail::value_t::number_float:
      return j.template get<double>();
    case nlohmann::detail::value_t::binary:
      return To::binary(j.get_binary());
    default:
      return nullptr;
  }
}
}  // namespace

OJson toOrdered(const doc::Json& j) { return convertJson<OJson>(j); }
doc::Json fromOrdered(const OJson& j) { return convertJson<doc::Json>(j); }

OJson floatValue(float v) {
  if (!std::isfinite(v)) return nullptr;
  // The shortest decimal that reads back as the same float, so 0.3f is written as 0.3 and not
  // as its exact binary expansion.
  for (int digits = 6; digits <= 9; ++digits) {
    char buf[32];
    // For 0.3f, six digits give "0.3", which reads back as a double whose float equals 0.3f, so
    // 0.3 is returned.
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    double d = std::strtod(buf, nullptr);
    if (static_cast<float>(d) == v) return d;
  }
  return static_cast<double>(v);
}

// Finite doubles are stored as they are; NaN and infinities become null, which JSON can't express.
OJson doubleValue(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace tintwerk::format::detail
