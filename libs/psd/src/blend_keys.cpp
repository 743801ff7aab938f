/*
 * Maps blend modes to four-character PSD keys through one table whose index is the mode's numeric
 * value, so the table order must follow BlendMode order.
 */
#include "tintwerk/psd/blend_keys.hpp"

namespace tintwerk::psd {

namespace {
// In BlendMode order: the first 28 modes have keys.
constexpr const char* kKeys[] = {"pass", "norm", "diss", "dark", "mul ", "idiv", "lbrn",
                                 "dkCl", "lite", "scrn", "div ", "lddg", "lgCl", "over",
                                 "sLit", "hLit", "vLit", "lLit", "pLit", "hMix", "diff",
                                 "smud", "fsub", "fdiv", "hue ", "sat ", "colr", "lum "};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];
}  // namespace

std::optional<color::BlendMode> blendModeFromPsdKey(std::string_view key) {
  for (int i = 0; i < kKeyCount; ++i)
    if (key == kKeys[i]) return static_cast<color::BlendMode>(i);
  return std::nullopt;
}

const char* psdKeyForBlendMode(color::BlendMode m) {
  int id = color::blendModeId(m);
  // Modes beyond the table have no key and give null.
  return id < kKeyCount ? kKeys[id] : nullptr;
}

}  // namespace tintwerk::psd
