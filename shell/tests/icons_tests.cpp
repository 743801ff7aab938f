// Interface fonts: the atlas holds the glyphs of the window title, accented, Greek, Cyrillic and
// CJK layer names and of every icon, and every tool has an icon and a distinct name.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tintwerk/shell/icons.hpp"
#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {
namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the vector comes back empty.
std::vector<char> readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Fixed system font locations. Each test that needs them first checks fontsInstalled and skips
// when any of the three is absent.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kIcons = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
constexpr const char* kCjk = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// The byte vectors are declared before `atlas`, so they are built before it and destroyed after
// it, and the font data stays alive for as long as the atlas exists.
struct Atlas {
  std::vector<char> text = readAll(kDejaVu), icons = readAll(kIcons), cjk = readAll(kCjk);
  ImFontAtlas atlas;
  // With withCjk false, f.cjk keeps its default value. The ASSERT_TRUE on Build returns only from
  // this helper, not from the calling test.
  void build(const std::string& language, bool withCjk = true) {
    InterfaceFonts f;
    f.text = {text.data(), text.size()};
    f.icons = {icons.data(), icons.size()};
    if (withCjk) f.cjk = {cjk.data(), cjk.size()};
    f.language = language;
    buildInterfaceFonts(atlas, f);
    ASSERT_TRUE(atlas.Build());
  }
};

// All three files must exist. A partial install counts as not installed.
bool fontsInstalled() {
  return std::filesystem::exists(kDejaVu) && std::filesystem::exists(kIcons) && std::filesystem::exists(kCjk);
}

// Each code point is appended as " U+" followed by std::to_string's decimal digits, so {0x2014}
// gives " U+8212". It is used only to make failure messages readable.
std::string hex(const std::vector<char32_t>& cs) {
  std::string s;
  for (char32_t c : cs) s += " U+" + std::to_string(unsigned(c));
  return s;
}

TEST(InterfaceFonts, TextFontHoldsTitlesAndNamesInLatinGreekCyrillic) {
  if (!fontsInstalled()) GTEST_SKIP() << "interface fonts not installed (scripts/install-deps.sh)";
  Atlas a;
  a.build("en");
  // At least two fonts must exist before Fonts[0], the text font, is read and checked against
  // every sample string.
  ASSERT_GE(a.atlas.Fonts.Size, 2);
  const ImFont& text = *a.atlas.Fonts[0];
  for (const char* s : {"*Untitled-1 \xE2\x80\x94 Korvel Tintwerk", "\xC3\x9Cn\xC3\xAF""c\xC3\xB8""d\xC3\xA9",
                        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
                        "\xC4\x8C""e\xC5\xA1tina \xC5\x81\xC3\xB3""d\xC5\xBA", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t",
                        "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x87\xA7", "100% \xE2\x80\xA6 \xC2\xB0"})
    EXPECT_TRUE(missingGlyphs(text, s).empty()) << s << " lacks" << hex(missingGlyphs(text, s));
}

TEST(InterfaceFonts, CjkGlyphsArriveWhenTextOrLanguageNeedsThem) {
  if (!fontsInstalled()) GTEST_SKIP() << "interface fonts not installed (scripts/install-deps.sh)";
  const char* name = "\xC3\x9Cn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC";
  {
    // A Japanese interface asks for CJK up front.
    Atlas a;
    a.build("ja");
    EXPECT_TRUE(missingGlyphs(*a.atlas.Fonts[0], name).empty()) << hex(missingGlyphs(*a.atlas.Fonts[0], name));
    // Chinese and Korean languages ask for CJK glyphs; Russian and "auto" do not.
    EXPECT_TRUE(cjkNeeded("zh-hant") && cjkNeeded("ko") && !cjkNeeded("ru") && !cjkNeeded("auto"));
  }
  // An English interface gets them once a layer name shows them; a rare letter outside the
  // common ranges asks for another rebuild and is then in the atlas.
  const std::uint64_t g0 = fontGeneration();
  noteInterfaceText("plain ASCII and \xC3\x9Cn\xC3\xAF");
  noteInterfaceText(name);
  // Noting text whose glyphs are not yet covered raises the generation counter. The counter is
  // shared state that later atlas builds read.
  const std::uint64_t g1 = fontGeneration();
  EXPECT_GT(g1, g0);
  noteInterfaceText("\xE6\x97\xA5\xE6\x9C\xAC");  // seen already
  EXPECT_EQ(fontGeneration(), g1);
  const char* rare = "\xE9\xBE\x98";  // U+9F98, outside the common ranges
  noteInterfaceText(rare);
  EXPECT_GT(fontGeneration(), g1);
  // This English build comes after the noted text, so it must hold the CJK and rare glyphs that no
  // language setting asked for.
  Atlas a;
  a.build("en");
  EXPECT_TRUE(missingGlyphs(*a.atlas.Fonts[0], name).empty()) << hex(missingGlyphs(*a.atlas.Fonts[0], name));
  EXPECT_TRUE(missingGlyphs(*a.atlas.Fonts[0], rare).empty());
}

TEST(InterfaceFonts, EveryToolHasAnIconInTheAtlasAndADistinctName) {
  if (!fontsInstalled()) GTEST_SKIP() << "interface fonts not installed (scripts/install-deps.sh)";
  Atlas a;
  // Built without the CJK font. Each icon must be present both in the text font and in the
  // separate toolbox font, and set::insert returning false flags a repeated tool label.
  a.build("en", false);
  ASSERT_NE(toolboxIconFont(), nullptr);
  std::set<std::string> labels;
  for (const ToolInfo& t : toolTable()) {
    const std::string icon = toolIcon(t.tool);
    ASSERT_FALSE(icon.empty()) << t.label;
    EXPECT_TRUE(missingGlyphs(*a.atlas.Fonts[0], icon).empty()) << t.label << " icon missing from the text font";
    EXPECT_TRUE(missingGlyphs(*toolboxIconFont(), icon).empty()) << t.label << " icon missing from the toolbox font";
    EXPECT_TRUE(labels.insert(t.label).second) << "two tools are called " << t.label;
  }
  // FindGlyphNoFallback returns nullptr for an absent glyph, so every code point that usedIcons
  // reports must really be in the text font.
  for (char32_t c : usedIcons()) EXPECT_NE(a.atlas.Fonts[0]->FindGlyphNoFallback(ImWchar(c)), nullptr) << unsigned(c);
}

TEST(InterfaceFonts, WithoutFontFilesTheToolkitFontIsUsed) {
  ImFontAtlas atlas;
  // Needs no font files, so this test never skips. An empty InterfaceFonts leaves a single font in
  // the atlas and no toolbox icon font.
  buildInterfaceFonts(atlas, InterfaceFonts{});
  ASSERT_TRUE(atlas.Build());
  EXPECT_EQ(atlas.Fonts.Size, 1);
  EXPECT_EQ(toolboxIconFont(), nullptr);
}

TEST(InterfaceFonts, Utf8DecodingReplacesBrokenSequences) {
  EXPECT_EQ(decodeUtf8("a\xC3\xBC\xE2\x80\x94"), (std::vector<char32_t>{'a', 0xFC, 0x2014}));
  // A three-byte sequence cut off after two bytes yields one U+FFFD per stray byte, not one for
  // the whole sequence.
  EXPECT_EQ(decodeUtf8("\xE2\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  // An invalid lead byte becomes U+FFFD, and decoding carries on with the next byte.
  EXPECT_EQ(decodeUtf8("\xFFx"), (std::vector<char32_t>{0xFFFD, 'x'}));
}

}  // namespace
}  // namespace tintwerk::shell
