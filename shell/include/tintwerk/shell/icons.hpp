#pragma once
// Interface fonts: the text font with the glyph ranges the interface needs, the icon font merged
// into it (and a larger copy for the toolbox), and CJK glyphs added once text needs them. The
// font files come from the platform (files on the desktop, served files in the browser).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/shell/tools.hpp"

struct ImFontAtlas;
struct ImFont;

namespace tintwerk::shell {

// Icons of the icon font, as UTF-8 text.
namespace icon {
inline constexpr const char* Visible = "\xEE\xA3\xB4";  // eye
inline constexpr const char* Link = "\xEE\x85\x97";  // link layers
inline constexpr const char* Style = "\xEE\x99\x9F";  // layer style
inline constexpr const char* Mask = "\xEE\x8F\x84";  // layer mask
inline constexpr const char* Adjust = "\xEE\x8E\x9E";  // fill or adjustment layer
inline constexpr const char* Folder = "\xEE\x8B\x87";  // group
inline constexpr const char* NewLayer = "\xEE\x80\xAE";  // new layer
inline constexpr const char* Delete = "\xEE\xA1\xB2";  // delete
inline constexpr const char* Lock = "\xEE\xA2\x97";  // lock
inline constexpr const char* Image = "\xEE\x8F\xB4";  // pixel layers
inline constexpr const char* Tune = "\xEE\x90\xA9";  // adjustment layers
inline constexpr const char* Text = "\xEE\x89\xA4";  // type layers
inline constexpr const char* Shape = "\xEE\x95\xB4";  // shape layers
inline constexpr const char* Smart = "\xEF\x87\x81";  // smart objects
inline constexpr const char* Menu = "\xEE\x97\x94";  // panel menu
}  // namespace icon

// The toolbox icon of every tool.
const char* toolIcon(Tool t);
// Every icon the interface draws (for the atlas's glyph ranges).
const std::vector<char32_t>& usedIcons();

struct FontFile {
  const void* data = nullptr;
  std::size_t size = 0;
  bool present() const { return data && size > 0; }
};

struct InterfaceFonts {
  FontFile text;   // DejaVu Sans
  FontFile icons;  // Material Icons
  FontFile cjk;    // fallback for Chinese, Japanese and Korean text; used once such text is seen
  float points = 13.f;
  double pixelsPerPoint = 1.0;
  std::string language;  // interface language tag; ja, ko, zh… ask for CJK glyphs up front
};

// Clears the atlas and adds the interface fonts: font 0 is the text font with the icons merged,
// font 1 the larger icons of the toolbox. Without a text font the toolkit's own font is used.
void buildInterfaceFonts(ImFontAtlas& atlas, const InterfaceFonts& fonts);
// The toolbox icon font of the last build (null: none, draw with the current font).
ImFont* toolboxIconFont();

// Text the interface shows that may need glyphs outside the text font: CJK letters are noted,
// and `fontGeneration` advances when the atlas should be rebuilt to hold them.
void noteInterfaceText(std::string_view utf8);
std::uint64_t fontGeneration();
bool cjkNeeded(std::string_view language);
// The code points of `utf8` that the font lacks (tests and diagnostics).
std::vector<char32_t> missingGlyphs(const ImFont& font, std::string_view utf8);
// Decodes UTF-8; invalid bytes become U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view utf8);

}  // namespace tintwerk::shell
