/*
 * Tests the text library with GoogleTest: parsing of PostScript names, font resolution against the
 * Liberation fonts installed on disk, exact-area coverage, anti-alias curves, straight-alpha
 * compositing, line layout, rendering to pixels and surfaces, and the JSON model with its
 * validation, UTF-8 handling and command keys. Every test that needs fonts shares the single
 * FontLibrary built by liberation(), so fonts are scanned only once. Layout and render tests build
 * their input with model() and run layoutText before renderText, the order the renderer needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <nlohmann/json.hpp>

#include "tintwerk/text/fonts.hpp"
#include "tintwerk/text/layout.hpp"
#include "tintwerk/text/model.hpp"

namespace tintwerk::text {
namespace {

// The Liberation families (metric stand-ins for Arial, Times New Roman, Courier New).
FontLibrary& liberation() {
  // Built on first call and never freed, so every test shares its loaded faces. The liberation2
  // directory is added before liberation.
  static FontLibrary* lib = [] {
    auto* l = new FontLibrary();
    l->addDirectory("/usr/share/fonts/truetype/liberation2");
    l->addDirectory("/usr/share/fonts/truetype/liberation");
    return l;
  }();
  return *lib;
}

struct PsCase {
  const char* name;
  const char* family;
  unsigned weight;
  bool italic;
};

TEST(PostScriptName, SplitsFamilyWeightAndSlant) {
  // The expectations encode the mapping: Bold 700, Semibold 600, Light 300, ExtraBold 800, Black
  // 900, and 400 otherwise. It, Italic and Oblique mean italic, and the MT and PS suffixes are not
  // part of the family.
  const PsCase cases[] = {
      {"TimesNewRomanPSMT", "TimesNewRoman", 400, false},
      {"TimesNewRomanPS-BoldItalicMT", "TimesNewRoman", 700, true},
      {"TimesNewRomanPS-BoldMT", "TimesNewRoman", 700, false},
      {"Arial-BoldItalic", "Arial", 700, true},
      {"ArialMT", "Arial", 400, false},
      {"MinionPro-Regular", "MinionPro", 400, false},
      {"MyriadPro-BoldIt", "MyriadPro", 700, true},
      {"Garamond-SemiboldIt", "Garamond", 600, true},
      {"Helvetica-Light", "Helvetica", 300, false},
      {"Futura-ExtraBold", "Futura", 800, false},
      {"Gotham-Black", "Gotham", 900, false},
      {"Courier-Oblique", "Courier", 400, true},
  };
  for (const auto& c : cases) {
    const PsName p = parsePostScriptName(c.name);
    EXPECT_EQ(p.family, c.family) << c.name;
    EXPECT_EQ(p.weight, c.weight) << c.name;
    EXPECT_EQ(p.italic, c.italic) << c.name;
  }
}

struct ResolveCase {
  const char* name;
  const char* family;
  unsigned weight;
  bool italic;
};

TEST(FontLibrary, ResolvesPostScriptNamesOntoTheInstalledFamilies) {
  FontLibrary& fonts = liberation();
  // Stops here if neither directory held any fonts.
  ASSERT_FALSE(fonts.faces().empty()) << "the Liberation fonts are not installed";
  const ResolveCase cases[] = {
      {"TimesNewRomanPSMT", "Liberation Serif", 400, false},
      {"TimesNewRomanPS-BoldItalicMT", "Liberation Serif", 700, true},
      {"TimesNewRomanPS-ItalicMT", "Liberation Serif", 400, true},
      {"ArialMT", "Liberation Sans", 400, false},
      {"Arial-BoldMT", "Liberation Sans", 700, false},
      {"Arial-BoldItalic", "Liberation Sans", 700, true},
      {"CourierNewPSMT", "Liberation Mono", 400, false},
      {"LiberationSerif-Bold", "Liberation Serif", 700, false},
      {"LiberationMono-BoldIt", "Liberation Mono", 700, true},
  };
  for (const auto& c : cases) {
    const Resolved r = fonts.resolvePostScript(c.name);
    ASSERT_GE(r.face, 0) << c.name;
    const FaceInfo& f = fonts.faces()[std::size_t(r.face)];
    EXPECT_EQ(f.family, c.family) << c.name;
    // Only whether the weight is at least 600 is compared, not the exact value.
    EXPECT_EQ(f.weight >= 600, c.weight >= 600) << c.name;
    EXPECT_EQ(f.italic, c.italic) << c.name;
    EXPECT_FALSE(r.fallback) << c.name;
  }
}

TEST(FontLibrary, IgnoresStdAndProAndFallsBackForUnknownFamilies) {
  FontLibrary& fonts = liberation();
  // The "Pro" suffix is ignored, and the name resolves to the installed family without fallback.
  const Resolved pro = fonts.resolve("Liberation Sans Pro", 700, false);
  ASSERT_GE(pro.face, 0);
  EXPECT_EQ(fonts.faces()[std::size_t(pro.face)].family, "Liberation Sans");
  EXPECT_FALSE(pro.fallback);
  const Resolved none = fonts.resolve("No Such Family", 400, false);
  // An unknown family still gets a face, flagged as fallback.
  ASSERT_GE(none.face, 0);
  EXPECT_TRUE(none.fallback);
  FontLibrary empty;
  // A library with no faces reports -1.
  EXPECT_EQ(empty.resolve("Liberation Sans", 400, false).face, -1);
}

using Poly = std::vector<std::vector<std::array<double, 2>>>;

TEST(Coverage, OutlinesWoundEitherWayCoverTheirPixels) {
  // The same square wound both ways. Both must give exactly 1 inside pixels 1..2, because
  // accumulateCoverage takes the absolute winding sum.
  const Poly cw = {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}};
  const Poly ccw = {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
  for (const Poly& p : {cw, ccw}) {
    float c[16] = {};
    accumulateCoverage(p, raster::Rect{0, 0, 4, 4}, c);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_NEAR(c[y * 4 + x], (x >= 1 && x < 3 && y >= 1 && y < 3) ? 1.f : 0.f, 1e-5) << x << "," << y;
  }
}

TEST(Coverage, PartialPixelsTakeTheirArea) {
  // A rectangle from x = 0.5 to 2.25 over one row, offset into the raster's own coordinates.
  const Poly p = {{{10.5, 20}, {12.25, 20}, {12.25, 21}, {10.5, 21}}};
  float c[3] = {};
  accumulateCoverage(p, raster::Rect{10, 20, 13, 21}, c);
  EXPECT_NEAR(c[0], 0.5f, 1e-5);
  EXPECT_NEAR(c[1], 1.f, 1e-5);
  EXPECT_NEAR(c[2], 0.25f, 1e-5);
  // A triangle's diagonal halves the pixels it crosses.
  const Poly t = {{{0, 0}, {2, 0}, {0, 2}}};
  float d[4] = {};
  accumulateCoverage(t, raster::Rect{0, 0, 2, 2}, d);
  EXPECT_NEAR(d[0], 1.f, 1e-5);
  EXPECT_NEAR(d[1], 0.5f, 1e-5);
  EXPECT_NEAR(d[2], 0.5f, 1e-5);
  EXPECT_NEAR(d[3], 0.f, 1e-5);
}

TEST(AntiAlias, CurvesShapeCoverage) {
  // None thresholds at 0.5 inclusive.
  EXPECT_EQ(shapeCoverage(AntiAlias::None, 0.49f), 0.f);
  EXPECT_EQ(shapeCoverage(AntiAlias::None, 0.5f), 1.f);
  EXPECT_FLOAT_EQ(shapeCoverage(AntiAlias::Smooth, 0.3f), 0.3f);
  // Strong's exponent below 1 raises coverage. Crisp's 1.35 lowers it less than Sharp's 2.2.
  EXPECT_GT(shapeCoverage(AntiAlias::Strong, 0.3f), shapeCoverage(AntiAlias::Smooth, 0.3f));
  EXPECT_GT(shapeCoverage(AntiAlias::Crisp, 0.3f), shapeCoverage(AntiAlias::Sharp, 0.3f));
  EXPECT_LT(shapeCoverage(AntiAlias::Sharp, 0.3f), shapeCoverage(AntiAlias::Smooth, 0.3f));
  // Windows shares Sharp's 2.2 curve.
  EXPECT_FLOAT_EQ(shapeCoverage(AntiAlias::Windows, 0.5f), std::pow(0.5f, 2.2f));
  for (AntiAlias a : {AntiAlias::None, AntiAlias::Sharp, AntiAlias::Strong, AntiAlias::Smooth}) {
    // NaN gives 0, while 0 and 1 stay fixed for every curve tested.
    EXPECT_EQ(shapeCoverage(a, std::nanf("")), 0.f);
    EXPECT_EQ(shapeCoverage(a, 1.f), 1.f);
    EXPECT_EQ(shapeCoverage(a, 0.f), 0.f);
  }
}

TEST(AntiAlias, EdgesOverTransparencyKeepTheirColour) {
  const float white[3] = {1, 1, 1};
  float clear[4] = {0, 0, 0, 0};
  // Over transparency the colour stays white and alpha equals coverage.
  compositeOver(white, 0.4f, clear);
  EXPECT_FLOAT_EQ(clear[0], 1.f);
  EXPECT_FLOAT_EQ(clear[3], 0.4f);
  float red[4] = {1, 0, 0, 1};
  // Over opaque red: da = 0.75 and outA = 1, so green = 0.25·1 + 0.75·0 = 0.25 and red stays 1.
  compositeOver(white, 0.25f, red);
  EXPECT_FLOAT_EQ(red[0], 1.f);
  EXPECT_FLOAT_EQ(red[1], 0.25f);
  EXPECT_FLOAT_EQ(red[3], 1.f);
  float half[4] = {0, 0, 1, 0.5f};  // half-transparent blue under a half-covered white edge
  // da = 0.25 and outA = 0.75, so red becomes 0.5/0.75 and blue stays (0.5 + 0.25)/0.75 = 1.
  compositeOver(white, 0.5f, half);
  EXPECT_FLOAT_EQ(half[3], 0.75f);
  EXPECT_NEAR(half[0], 0.5f / 0.75f, 1e-6);
  EXPECT_NEAR(half[2], 1.f, 1e-6);
}

// Builds a one-run model. normalizeRuns must leave at least one run, because runs[0] is written
// right after it.
TextModel model(const std::string& text, float size = 24) {
  TextModel m;
  m.text = text;
  m.size_pt = size;
  normalizeRuns(m);
  m.runs[0].style.size_pt = size;
  return m;
}

TEST(Layout, PointTextBreaksOnlyAtItsNewlines) {
  TextModel m = model("Hello there world\nsecond\r\nfourth");
  const Layout l = layoutText(m, liberation(), 72);
  ASSERT_EQ(l.lines.size(), 4u);
  EXPECT_EQ(l.lines[0].start, 0u);
  EXPECT_EQ(l.lines[0].end, 18u);  // the newline belongs to its line
  EXPECT_EQ(l.lines[1].start, 18u);
  EXPECT_TRUE(l.lines[2].glyphs.empty());  // between "\r" and "\n"
  EXPECT_NEAR(l.lines[0].baseline, 0, 1e-9);
  EXPECT_NEAR(l.lines[1].baseline - l.lines[0].baseline, 24 * 1.2, 1e-4);
  EXPECT_FALSE(l.missingFont);
  // Glyphs on a line advance strictly left to right.
  for (std::size_t i = 1; i < l.lines[0].glyphs.size(); ++i) EXPECT_GT(l.lines[0].glyphs[i].x, l.lines[0].glyphs[i - 1].x);
}

TEST(Layout, DocumentResolutionScalesPointsToPixels) {
  TextModel m = model("Wide");
  // Doubling ppi doubles widths. At 72 ppi, 24 pt is 24 px.
  const Layout a = layoutText(m, liberation(), 72), b = layoutText(m, liberation(), 144);
  ASSERT_EQ(a.lines.size(), 1u);
  EXPECT_NEAR(b.lines[0].width, 2 * a.lines[0].width, 1e-6);
  EXPECT_NEAR(a.lines[0].glyphs[0].size_px, 24, 1e-9);
  EXPECT_NEAR(b.lines[0].glyphs[0].size_px, 48, 1e-9);
}

TEST(Layout, AlignmentPlacesPointTextAroundItsAnchor) {
  TextModel m = model("Centre");
  // One paragraph run covering all 6 characters of "Centre".
  m.paragraphs = {ParagraphRun{6, {}}};
  const double w = layoutText(m, liberation(), 72).lines[0].width;
  m.paragraphs[0].style.align = Align::Center;
  // Point text anchors at 0: centred puts the line at −w/2 and right-aligned at −w.
  EXPECT_NEAR(layoutText(m, liberation(), 72).lines[0].x, -w / 2, 1e-6);
  m.paragraphs[0].style.align = Align::Right;
  EXPECT_NEAR(layoutText(m, liberation(), 72).lines[0].x, -w, 1e-6);
}

TEST(Layout, BoxTextWrapsAtWordsAndJustifies) {
  TextModel m = model("the quick brown fox jumps over the lazy dog again and again", 12);
  m.shape.kind = ShapeKind::Box;
  // The layout is expected to place lines within x 10 to 110 (width 100) below y 20.
  m.shape.box = {10, 20, 100, 500};
  const Layout l = layoutText(m, liberation(), 72);
  ASSERT_GT(l.lines.size(), 2u);
  const std::u32string chars = decodeUtf8(m.text);
  for (const Line& line : l.lines) {
    EXPECT_LE(line.width, 100 + 1e-6);
    EXPECT_GE(line.x, 10 - 1e-9);
    if (line.start > 0) {
      // Every wrapped line begins right after a space.
      EXPECT_EQ(chars[line.start - 1], U' ');  // broken after a space
    }
  }
  // The first baseline sits one ascent below the box top.
  EXPECT_NEAR(l.lines[0].baseline - 20, l.lines[0].ascent, 1e-6);
  m.paragraphs = {ParagraphRun{chars.size(), {}}};
  m.paragraphs[0].style.align = Align::JustifyLeft;
  const Layout j = layoutText(m, liberation(), 72);
  for (std::size_t i = 0; i + 1 < j.lines.size(); ++i) {
    const Glyph& g = j.lines[i].glyphs.back();
    std::size_t k = j.lines[i].glyphs.size();
    while (k > 0 && chars[j.lines[i].glyphs[k - 1].cluster] == U' ') --k;
    const Glyph& lastInk = j.lines[i].glyphs[k - 1];
    EXPECT_NEAR(lastInk.x + lastInk.advance, 110, 1e-3) << i;
    (void)g;
  }
  EXPECT_LT(j.lines.back().width, 100 - 1);  // the last line stays ragged
}

TEST(Layout, BoxTextHidesLinesThatDoNotFit) {
  TextModel m = model("one two three four five six seven eight nine ten", 12);
  m.shape.kind = ShapeKind::Box;
  m.shape.box = {0, 0, 40, 30};
  const Layout l = layoutText(m, liberation(), 72);
  ASSERT_FALSE(l.lines.empty());
  // The box is 30 tall, and each line kept must fit its descent above that.
  for (const Line& line : l.lines) EXPECT_LE(line.baseline + line.descent, 30 + 1e-6);
}

TEST(Layout, TrackingWidensTheLine) {
  TextModel m = model("tracking");
  const double w0 = layoutText(m, liberation(), 72).lines[0].width;
  m.runs[0].style.tracking = 100;  // 1/10 em after each of 8 characters
  // Tracking 100 is a tenth of an em, 2.4 px at 24 px, added after each of the 8 characters: 19.2
  // px in all.
  EXPECT_NEAR(layoutText(m, liberation(), 72).lines[0].width, w0 + 8 * 2.4, 1e-6);
}

// Total alpha over all pixels, a measure of ink.
double ink(const Rendered& r) {
  double s = 0;
  for (std::size_t i = 3; i < r.rgba.size(); i += 4) s += r.rgba[i];
  return s;
}

TEST(Render, DrawsGlyphsInTheirColourAtTheirPlace) {
  TextModel m = model("Il", 48);
  m.runs[0].style.color = {1, 0, 0};
  // A pure translation puts the baseline at y = 60 and the pen at x = 30, which the bounds checks
  // below rely on.
  m.transform = {1, 0, 0, 1, 30, 60};
  const Layout l = layoutText(m, liberation(), 72);
  const Rendered r = renderText(m, l, liberation(), raster::Rect{0, 0, 200, 200});
  ASSERT_FALSE(r.bounds.empty());
  EXPECT_GE(r.bounds.x0, 30);
  EXPECT_LE(r.bounds.y1, 62);           // above the baseline
  EXPECT_GE(r.bounds.y0, 60 - 48);      // below the em top
  bool solid = false;
  for (std::size_t i = 0; i < r.rgba.size(); i += 4)
    if (r.rgba[i + 3] > 0) {
      // Straight alpha keeps every touched pixel pure red, however partial its coverage.
      EXPECT_FLOAT_EQ(r.rgba[i], 1.f);  // edges keep the colour
      EXPECT_FLOAT_EQ(r.rgba[i + 1], 0.f);
      solid = solid || r.rgba[i + 3] == 1.f;
    }
  EXPECT_TRUE(solid);
  // Clipped away entirely.
  EXPECT_TRUE(renderText(m, l, liberation(), raster::Rect{100, 100, 200, 200}).bounds.empty());
}

TEST(Render, FauxBoldAddsInkAndAntiAliasNoneLeavesNoPartialPixels) {
  TextModel m = model("bold", 30);
  m.transform = {1, 0, 0, 1, 5, 40};
  const raster::Rect clip{0, 0, 200, 100};
  const double plain = ink(renderText(m, layoutText(m, liberation(), 72), liberation(), clip));
  m.runs[0].style.faux_bold = true;
  const double bold = ink(renderText(m, layoutText(m, liberation(), 72), liberation(), clip));
  // Emboldening must add over 10% more ink.
  EXPECT_GT(bold, plain * 1.1);
  m.antialias = AntiAlias::None;
  const Rendered r = renderText(m, layoutText(m, liberation(), 72), liberation(), clip);
  // Under None, each pixel's alpha is exactly 0 or 1.
  for (std::size_t i = 3; i < r.rgba.size(); i += 4) EXPECT_TRUE(r.rgba[i] == 0.f || r.rgba[i] == 1.f);
}

TEST(Render, IntoASurfaceOfTheDocumentFormat) {
  TextModel m = model("Type", 20);
  m.transform = {1, 0, 0, 1, 2, 30};
  const raster::PixelFormat grey{raster::ColorMode::Grayscale, raster::SampleType::U8, true};
  const raster::Surface s = renderToSurface(m, liberation(), 72, grey, raster::Rect{0, 0, 100, 40});
  EXPECT_EQ(s.format(), grey);
  // The surface keeps the requested format and has at least one tile written.
  EXPECT_GT(s.tileCount(), 0u);
}

TEST(Model, StoresEveryFieldAndReadsItBack) {
  TextModel m = model("ab\ncd", 18);
  // Two style runs of 2 and 3 characters cover the 5 characters of "ab\ncd".
  m.runs = {StyleRun{2, {}}, StyleRun{3, {}}};
  CharStyle& s = m.runs[1].style;
  s.font_family = "Liberation Serif";
  s.postscript_name = "LiberationSerif-Bold";
  s.weight = 700;
  s.leading_pt = 30;
  s.kerning = Kerning::Optical;
  s.caps = Caps::SmallCaps;
  s.baseline = Baseline::Superscript;
  s.features = {{"ss01", 1}};
  s.variations = {{"wght", 650}};
  s.language = "de";
  s.style_sheet = "Heading";
  m.paragraphs = {ParagraphRun{5, {}}};
  m.paragraphs[0].style.align = Align::JustifyAll;
  m.paragraphs[0].style.direction = Direction::Rtl;
  m.paragraphs[0].style.hyphenate = true;
  m.shape = {ShapeKind::Box, {1, 2, 300, 400}};
  m.orientation = Orientation::Vertical;
  m.antialias = AntiAlias::Crisp;
  m.warp = {"arc", 50, 10, -5, false};
  m.transform = {2, 0, 0.5, 2, 10, 20};
  // Round trip through serialized JSON text must reproduce an equal model.
  const auto back = modelFromJson(nlohmann::json::parse(toJson(m).dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(Model, RunsAreFittedToTheTextAndBadFieldsRefused) {
  // Runs past the text are cut: the first run's 10 becomes 3 and the second is dropped.
  const auto fitted = modelFromJson({{"text", "abc"}, {"runs", {{{"len", 10}}, {{"len", 4}}}}});
  ASSERT_TRUE(fitted.ok());
  ASSERT_EQ(fitted->runs.size(), 1u);
  EXPECT_EQ(fitted->runs[0].len, 3u);
  // The zero-length run disappears, and the last run grows to fill the text: 6 − 2 = 4.
  const auto shortRuns = modelFromJson({{"text", "abcdef"}, {"runs", {{{"len", 2}}, {{"len", 0}}, {{"len", 1}}}}});
  ASSERT_TRUE(shortRuns.ok());
  ASSERT_EQ(shortRuns->runs.size(), 2u);
  EXPECT_EQ(shortRuns->runs[1].len, 4u);
  // Each malformed input must fail with exactly this message.
  const std::pair<nlohmann::json, const char*> bad[] = {
      {{{"text", 5}}, "text `text` must be a string"},
      {{{"antialias", "Blurry"}}, "text `antialias` must be one of its names"},
      {{{"transform", {1, 2, 3}}}, "text `transform` must be six numbers"},
      {{{"runs", {{{"len", 1}, {"style", {{"size_pt", "big"}}}}}}}, "text runs style `size_pt` must be a number"},
      {{{"shape", {{"box", {1, 2}}}}}, "text shape `box` must be four numbers"},
  };
  for (const auto& [j, msg] : bad) {
    const auto r = modelFromJson(j);
    ASSERT_FALSE(r.ok()) << j.dump();
    EXPECT_EQ(r.error(), msg);
  }
}

TEST(Model, Utf8DecodesAndReplacesBadBytes) {
  EXPECT_EQ(decodeUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  // A truncated sequence yields one U+FFFD per byte, and so does the overlong pair.
  EXPECT_EQ(decodeUtf8("\xC3"), std::u32string(1, 0xFFFD));
  EXPECT_EQ(decodeUtf8("\xE2\x82"), (std::u32string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(decodeUtf8("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));  // overlong
  // Encoding what was decoded gives back the same bytes.
  EXPECT_EQ(encodeUtf8(decodeUtf8("x\xE2\x82\xACy")), "x\xE2\x82\xACy");
}

TEST(Model, CharacterKeysOfCommands) {
  CharStyle s;
  // "Bold Italic" sets weight 700 and italic. "#ff8000" has green 0x80 = 128, so green is 128/255.
  ASSERT_TRUE(applyCharKeys({{"font", "Liberation Serif"}, {"fontStyle", "Bold Italic"}, {"size", 30}, {"color", "#ff8000"}, {"kerning", "off"}}, s).ok());
  EXPECT_EQ(s.font_family, "Liberation Serif");
  EXPECT_EQ(s.weight, 700u);
  EXPECT_TRUE(s.italic);
  EXPECT_EQ(s.size_pt, 30.f);
  EXPECT_NEAR(s.color.g, 128 / 255.f, 1e-6);
  EXPECT_EQ(s.kerning, Kerning::Off);
  const std::pair<nlohmann::json, const char*> bad[] = {
      {{{"size", 0}}, "`size` must be 0.01–1296 points"},
      {{{"color", "red"}}, "`color` must be \"#rrggbb\""},
      {{{"font", ""}}, "`font` must be a font name"},
      {{{"kerning", "tight"}}, "`kerning` must be metrics, optical or off"},
      {{{"tracking", "x"}}, "`tracking` must be a number"},
  };
  for (const auto& [j, msg] : bad) {
    CharStyle t;
    const Status st = applyCharKeys(j, t);
    ASSERT_FALSE(st.ok()) << j.dump();
    EXPECT_EQ(st.error(), msg);
  }
}

}  // namespace
}  // namespace tintwerk::text
