// Interface fonts and icons.

#include "tintwerk/shell/icons.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

namespace tintwerk::shell {
namespace {

// Icon font code points, one per tool in enumeration order.
constexpr std::array<char32_t, kToolCount> kToolIcons = {
    0xe89f,  // Move: open_with
    0xe871,  // Artboard: dashboard
    0xe3c6,  // RectMarquee: crop_square
    0xe836,  // EllipseMarquee: radio_button_unchecked
    0xe5d3,  // SingleRowMarquee: more_horiz
    0xe5d4,  // SingleColumnMarquee: more_vert
    0xe155,  // Lasso: gesture
    0xe922,  // PolygonLasso: timeline
    0xe260,  // MagneticLasso: linear_scale
    0xe663,  // MagicWand: auto_fix_high
    0xe3be,  // Crop: crop
    0xe3c2,  // PerspectiveCrop: crop_free
    0xe3b8,  // Eyedropper: colorize
    0xe55c,  // ColorSampler: my_location
    0xe41c,  // Ruler: straighten
    0xf1fc,  // Note: sticky_note_2
    0xf045,  // Count: pin
    0xe3ae,  // Brush: brush
    0xe150,  // Pencil: create
    0xe243,  // MixerBrush: format_paint
    0xe881,  // ColorReplacement: find_replace
    0xe664,  // Eraser: auto_fix_normal
    0xe53c,  // BackgroundEraser: layers_clear
    0xe665,  // MagicEraser: auto_fix_off
    0xe3e9,  // Gradient: gradient
    0xe23a,  // PaintBucket: format_color_fill
    0xe264,  // Type: title
    0xe93b,  // VerticalType: text_rotate_vertical
    0xe262,  // HorizontalTypeMask: text_fields
    0xe93e,  // VerticalTypeMask: text_rotation_down
    0xe925,  // Hand: pan_tool
    0xe418,  // RotateView: rotate_90_degrees_ccw
    0xe8ff,  // Zoom: zoom_in
    0xe65f,  // Remove: auto_awesome
    0xe3f3,  // SpotHealing: healing
    0xf109,  // Healing: medical_services
    0xe3c4,  // Patch: crop_original
    0xe8d4,  // ContentAwareMove: swap_horiz
    0xe417,  // RedEye: remove_red_eye
    0xe982,  // CloneStamp: approval
    0xe421,  // PatternStamp: texture
    0xe889,  // HistoryBrush: history
    0xea3e,  // ArtHistoryBrush: history_edu
    0xe3a5,  // Blur: blur_on
    0xe3c8,  // Sharpen: details
    0xe913,  // Smudge: touch_app
    0xe3aa,  // Dodge: brightness_5
    0xef55,  // Burn: local_fire_department
    0xe798,  // Sponge: water_drop
    0xef52,  // QuickSelection: highlight_alt
    0xe3b4,  // ObjectSelection: center_focus_strong
    0xe746,  // Pen: draw
    0xe3c9,  // FreeformPen: edit
    0xe6e1,  // CurvaturePen: show_chart
    0xe148,  // AddAnchorPoint: add_circle_outline
    0xe15d,  // DeleteAnchorPoint: remove_circle_outline
    0xe0b3,  // ConvertPoint: call_merge
    0xe55d,  // PathSelection: navigation
    0xe569,  // DirectSelection: near_me
    0xe3c1,  // Rectangle: crop_din
    0xe40c,  // EllipseShape: panorama_fish_eye
    0xe86b,  // Triangle: change_history
    0xeb39,  // Polygon: hexagon
    0xf108,  // Line: horizontal_rule
    0xe574,  // CustomShape: category
    0xe3ec,  // Slice: grid_on
    0xe9b0,  // SliceSelect: grid_view
    0xe433,  // Frame: photo_size_select_large
};

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

const std::array<std::string, kToolCount>& toolIconText() {
  static const std::array<std::string, kToolCount> texts = [] {
    std::array<std::string, kToolCount> t;
    for (std::size_t i = 0; i < kToolCount; ++i) t[i] = utf8(kToolIcons[i]);
    return t;
  }();
  return texts;
}

bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// The CJK letters seen in interface text; a new one that the base CJK ranges lack, or the first
// one at all, advances the generation.
struct Seen {
  std::mutex lock;
  std::set<char32_t> letters;
  bool any = false;
};
Seen& seen() {
  static Seen s;
  return s;
}
std::atomic<std::uint64_t> gGeneration{0};
ImFont* gToolboxIcons = nullptr;

bool inRanges(const ImWchar* r, char32_t c) {
  for (; r && r[0]; r += 2)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

// Storage of the glyph ranges: the toolkit reads them when it builds the atlas, after
// `buildInterfaceFonts` returns.
struct Ranges {
  ImVector<ImWchar> text, icons, cjk;
};
Ranges& ranges() {
  static Ranges r;
  return r;
}

}  // namespace

const char* toolIcon(Tool t) {
  const std::size_t i = static_cast<std::size_t>(t);
  return i < kToolCount ? toolIconText()[i].c_str() : "";
}

const std::vector<char32_t>& usedIcons() {
  static const std::vector<char32_t> all = [] {
    std::vector<char32_t> v(kToolIcons.begin(), kToolIcons.end());
    for (const char* s : {icon::Visible, icon::Link, icon::Style, icon::Mask, icon::Adjust, icon::Folder,
                          icon::NewLayer, icon::Delete, icon::Lock, icon::Image, icon::Tune, icon::Text,
                          icon::Shape, icon::Smart, icon::Menu})
      for (char32_t c : decodeUtf8(s)) v.push_back(c);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return all;
}

std::vector<char32_t> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = n >= 0 && i + std::size_t(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      const unsigned char cb = static_cast<unsigned char>(s[i + std::size_t(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += std::size_t(n) + 1;
  }
  return out;
}

bool cjkNeeded(std::string_view language) {
  std::string l(language);
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return l.rfind("ja", 0) == 0 || l.rfind("zh", 0) == 0 || l.rfind("ko", 0) == 0;
}

void noteInterfaceText(std::string_view text) {
  bool plain = true;
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0xE1) plain = false;
  if (plain) return;  // no letter at U+1000 or above
  Seen& s = seen();
  for (char32_t c : decodeUtf8(text)) {
    if (!isCjk(c)) continue;
    std::lock_guard<std::mutex> g(s.lock);
    const bool first = !s.any;
    s.any = true;
    if (s.letters.insert(c).second) {
      static ImFontAtlas probe;
      const bool covered = inRanges(probe.GetGlyphRangesJapanese(), c) ||
                           inRanges(probe.GetGlyphRangesChineseSimplifiedCommon(), c);
      if (first || !covered) ++gGeneration;
    } else if (first) {
      ++gGeneration;
    }
  }
}

std::uint64_t fontGeneration() { return gGeneration.load(); }

ImFont* toolboxIconFont() { return gToolboxIcons; }

void buildInterfaceFonts(ImFontAtlas& atlas, const InterfaceFonts& f) {
  atlas.Clear();
  gToolboxIcons = nullptr;
  Ranges& r = ranges();
  const float px = float(double(f.points) * f.pixelsPerPoint);
  if (!f.text.present()) {
    ImFontConfig cfg;
    cfg.SizePixels = px;
    atlas.AddFontDefault(&cfg);
    return;
  }
  // Latin with its extensions (Vietnamese included), Greek, Cyrillic, punctuation, currency,
  // arrows and the symbols of menus and shortcuts (⌘ ⌥ ⇧).
  static const ImWchar kText[] = {0x0020, 0x024F, 0x0250, 0x02FF, 0x0300, 0x036F, 0x0370, 0x03FF,
                                  0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                                  0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF,
                                  0x2500, 0x25FF, 0x2600, 0x26FF, 0};
  ImFontGlyphRangesBuilder tb;
  tb.AddRanges(kText);
  r.text.clear();
  tb.BuildRanges(&r.text);

  ImFontConfig text;
  text.FontDataOwnedByAtlas = false;
  text.OversampleH = 2;
  text.OversampleV = 1;
  text.PixelSnapH = true;
  std::snprintf(text.Name, sizeof text.Name, "DejaVu Sans");
  atlas.AddFontFromMemoryTTF(const_cast<void*>(f.text.data), int(f.text.size), px, &text, r.text.Data);

  r.icons.clear();
  if (f.icons.present()) {
    ImFontGlyphRangesBuilder ib;
    for (char32_t c : usedIcons()) ib.AddChar(ImWchar(c));
    ib.BuildRanges(&r.icons);
    ImFontConfig ic;
    ic.FontDataOwnedByAtlas = false;
    ic.MergeMode = true;
    ic.PixelSnapH = true;
    ic.GlyphMinAdvanceX = px;
    ic.GlyphOffset = ImVec2(0, std::round(px * 0.18f));
    std::snprintf(ic.Name, sizeof ic.Name, "Material Icons");
    atlas.AddFontFromMemoryTTF(const_cast<void*>(f.icons.data), int(f.icons.size), px, &ic, r.icons.Data);
  }

  r.cjk.clear();
  bool wantCjk = cjkNeeded(f.language);
  std::vector<char32_t> letters;
  {
    Seen& s = seen();
    std::lock_guard<std::mutex> g(s.lock);
    wantCjk = wantCjk || s.any;
    letters.assign(s.letters.begin(), s.letters.end());
  }
  if (f.cjk.present() && wantCjk) {
    ImFontGlyphRangesBuilder cb;
    cb.AddRanges(atlas.GetGlyphRangesJapanese());
    cb.AddRanges(atlas.GetGlyphRangesChineseSimplifiedCommon());
    std::string l = f.language;
    if (l.rfind("ko", 0) == 0) cb.AddRanges(atlas.GetGlyphRangesKorean());
    for (char32_t c : letters)
      if (c <= 0xFFFF) cb.AddChar(ImWchar(c));
    cb.BuildRanges(&r.cjk);
    ImFontConfig cc;
    cc.FontDataOwnedByAtlas = false;
    cc.MergeMode = true;
    cc.OversampleH = 1;
    cc.OversampleV = 1;
    cc.PixelSnapH = true;
    std::snprintf(cc.Name, sizeof cc.Name, "CJK fallback");
    atlas.AddFontFromMemoryTTF(const_cast<void*>(f.cjk.data), int(f.cjk.size), px, &cc, r.cjk.Data);
  }

  if (f.icons.present()) {
    // The toolbox draws its icons larger than the text.
    ImFontConfig big;
    big.FontDataOwnedByAtlas = false;
    big.PixelSnapH = true;
    std::snprintf(big.Name, sizeof big.Name, "Material Icons (toolbox)");
    gToolboxIcons = atlas.AddFontFromMemoryTTF(const_cast<void*>(f.icons.data), int(f.icons.size),
                                               px * 18.f / f.points, &big, r.icons.Data);
  }
}

std::vector<char32_t> missingGlyphs(const ImFont& font, std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : decodeUtf8(text)) {
    if (c < 0x20) continue;
    if (c > 0xFFFF || !font.FindGlyphNoFallback(ImWchar(c))) out.push_back(c);
  }
  return out;
}

}  // namespace tintwerk::shell
