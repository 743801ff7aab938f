#pragma once
// Small helpers that several shell files share.

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::shell {

// The reply of a refused request.
inline nlohmann::json err(std::string m) { return nlohmann::json{{"error", std::move(m)}}; }

// 0..1 to a byte, rounded; NaN and below 0 give 0.
inline std::uint8_t toByte(float v) {
  if (!(v > 0.f)) return 0;
  if (v >= 1.f) return 255;
  return std::uint8_t(v * 255.f + 0.5f);
}

using Clock = std::chrono::steady_clock;
inline double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A file size as people read it: "512 bytes", "3.4 KB", "12.0 MB".
inline std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1024) return strprintf("%llu bytes", static_cast<unsigned long long>(bytes));
  if (bytes < 1024 * 1024) return strprintf("%.1f KB", double(bytes) / 1024.0);
  return strprintf("%.1f MB", double(bytes) / (1024.0 * 1024.0));
}

}  // namespace tintwerk::shell
