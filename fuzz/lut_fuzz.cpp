// Colour lookup files (CUBE, LOOK, 3DL) read under each kind of name through the command path
// and the stored-record path (the one PSD files take); a table that reads is run over a few
// pixels, as a lookup layer renders it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tintwerk/compose/adjust/adjustment.hpp"
#include "tintwerk/compose/adjust/apply.hpp"
#include "tintwerk/compose/adjust/lut_files.hpp"

using namespace tintwerk;
using namespace tintwerk::compose::adjust;

namespace {
void render(const Adjustment& a, bool tetrahedral) {
  Adjustment b = a;
  if (auto* l = std::get_if<ColorLookup>(&b)) l->tetrahedral = tetrahedral;
  float px[4 * 4] = {0, 0, 0, 1, 1, 1, 1, 1, 0.25f, 0.5f, 0.75f, 1, 2.f, -1.f, 0.5f, 1};
  for (auto depth : {raster::SampleType::U8, raster::SampleType::F32}) {
    Prepared p(b, Settings{raster::ColorMode::Rgb, depth, 2.2f});
    p.apply(px, 4);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* kNames[] = {"a.cube", "a.look", "a.3dl", "noext", "a.CUBE", "a.xyz"};
  static const char* kFormats[] = {"cube", "look", "3dl", ""};
  if (size == 0) return 0;
  const std::uint8_t sel = data[0];
  const std::string name = kNames[sel % 6];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto t = readLookupFile(name, text);
  if (!t.ok() && t.error().empty()) __builtin_trap();
  auto cmd = fromCommandParams("colorLookup", Json{{"fileName", name}, {"data", text}});
  if (cmd.ok()) render(*cmd, sel & 0x80);
  doc::AdjustmentContent rec;
  rec.kind = "colorLookup";
  rec.params = Json{{"size", 0}, {"lut", Json::array()},
                    {"source", {{"format", kFormats[(sel >> 3) % 4]}, {"bytes_hex", ""}}}};
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (char c : text) hex += kHex[(static_cast<unsigned char>(c) >> 4)], hex += kHex[c & 15];
  rec.params["source"]["bytes_hex"] = hex;
  if (auto stored = fromContent(rec); stored.ok()) render(*stored, sel & 0x40);
  return 0;
}
