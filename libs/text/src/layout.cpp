// Shaping paragraphs run by run, breaking them into lines and placing the lines.

#include "tintwerk/text/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "loaded_face.hpp"

namespace tintwerk::text {
namespace {

// LF, CR and U+2029 each end a paragraph on their own.
bool isBreakChar(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2029; }
// No-break space is not in this set, so it never offers a break.
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000 || c == 0x2002 || c == 0x2003; }
bool isIdeographic(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}
// Everything from U+00C0 up counts as a letter, so "-é" allows a break after the hyphen.
bool isAlnum(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c >= 0xC0; }

// Whether a line may break before character i of the paragraph.
bool breakBefore(const std::u32string& p, std::size_t i) {
  if (i == 0 || i >= p.size()) return false;
  const char32_t a = p[i - 1], b = p[i];
  if (isSpace(b)) return false;
  if (isSpace(a)) return true;
  if ((a == U'-' || a == 0x2010 || a == 0x2013 || a == 0xAD) && isAlnum(b)) return true;
  return isIdeographic(a) || isIdeographic(b);
}

// HarfBuzz pads a tag shorter than four characters with spaces.
hb_tag_t tag(const std::string& s) { return hb_tag_from_string(s.c_str(), int(s.size())); }

// Metrics are already in pixels with the style's scales applied. The cluster is an index into the
// paragraph, because each run is shaped with the whole paragraph as context.
struct Shaped {
  std::uint32_t id;
  std::size_t cluster;  // paragraph character
  double advance, dx, dy;
  int face;
  std::size_t run;  // style index
  bool rtl;
};

// One per StyleRun, in order; styleOf maps each character to its index here.
struct RunInfo {
  const CharStyle* style;
  int face;
  double size_px;  // drawn size (superscript and subscript smaller)
  double shift_px;  // baseline shift upward
};

}  // namespace

Layout layoutText(const TextModel& model, FontLibrary& fonts, double ppi) {
  // Works on a copy so normalizeRuns leaves the caller's model alone. The lock is held for the
  // whole layout because loaded faces are used throughout.
  TextModel m = model;
  normalizeRuns(m);
  Layout out;
  std::u32string chars = decodeUtf8(m.text);
  std::lock_guard<std::mutex> lock(fonts.lock());

  // Per-character style index and paragraph style.
  std::vector<std::size_t> styleOf(chars.size());
  std::vector<RunInfo> runs;
  {
    std::size_t at = 0;
    for (const auto& r : m.runs) {
      const CharStyle& s = r.style;
      Resolved res = s.postscript_name ? fonts.resolvePostScript(*s.postscript_name)
                                       : fonts.resolve(s.font_family, s.weight, s.italic);
      out.missingFont = out.missingFont || res.fallback;
      double size = ptToPx(s.size_pt, ppi), shift = ptToPx(s.baseline_shift_pt, ppi);
      // The shift uses the full size before shrinking. For 12 px, superscript moves up 4 px and
      // draws at about 7 px; subscript moves down the same amount.
      if (s.baseline == Baseline::Superscript) shift += size * 0.333, size *= 0.583;
      if (s.baseline == Baseline::Subscript) shift -= size * 0.333, size *= 0.583;
      runs.push_back({&s, res.face, size, shift});
      for (std::size_t k = 0; k < r.len && at < chars.size(); ++k) styleOf[at++] = runs.size() - 1;
    }
    // Only ASCII a–z are raised, by subtracting 32. Lengths are unchanged, so cluster indices
    // still match m.text.
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (runs[styleOf[i]].style->caps == Caps::AllCaps && chars[i] >= U'a' && chars[i] <= U'z') chars[i] -= 32;
  }
  // Walks the paragraph runs by length. Example: runs of 5 and 3 give the second style at 6.
  // Positions past the end take the last run, and no runs give a default.
  auto paraStyleAt = [&](std::size_t at) -> const ParagraphStyle& {
    static const ParagraphStyle kDefault;
    std::size_t pos = 0;
    for (const auto& r : m.paragraphs) {
      if (at < pos + r.len) return r.style;
      pos += r.len;
    }
    return m.paragraphs.empty() ? kDefault : m.paragraphs.back().style;
  };

  // Point and path text are unbounded: lines never wrap and the first baseline is at y 0. Negative
  // box sizes are clamped to 0.
  const bool box = m.shape.kind == ShapeKind::Box || m.shape.kind == ShapeKind::Area;
  const double boxX = box ? m.shape.box[0] : 0, boxY = box ? m.shape.box[1] : 0;
  const double boxW = box ? std::max(0.0, m.shape.box[2]) : 0, boxH = box ? std::max(0.0, m.shape.box[3]) : 0;
  double baseline = 0;
  bool firstLine = true;
  // Holds the previous paragraph's space-after plus the next one's space-before, added to the next
  // line's baseline.
  double pendingSpace = 0;

  hb_buffer_t* buf = hb_buffer_create();
  std::size_t ps = 0;
  // The <= lets text that ends with a break, or empty text, get a final empty paragraph. "ab\n"
  // lays out "ab" and an empty paragraph at 3.
  while (ps <= chars.size()) {
    std::size_t pe = ps;
    while (pe < chars.size() && !isBreakChar(chars[pe])) ++pe;
    const std::u32string para = chars.substr(ps, pe - ps);
    const ParagraphStyle& pst = paraStyleAt(ps);

    // Shape each stretch of one style.
    std::vector<Shaped> glyphs;
    for (std::size_t a = 0; a < para.size();) {
      std::size_t b = a;
      while (b < para.size() && styleOf[ps + b] == styleOf[ps + a]) ++b;
      const std::size_t ri = styleOf[ps + a];
      const RunInfo& run = runs[ri];
      LoadedFace* lf = fonts.load(run.face);
      if (lf) {
        const CharStyle& s = *run.style;
        hb_buffer_clear_contents(buf);
        // The whole paragraph is given as context with only [a, b) shaped, so shaping at style
        // edges sees the neighbouring characters.
        hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(para.data()), int(para.size()),
                            unsigned(a), int(b - a));
        // Direction Auto leaves the direction to guess_segment_properties.
        if (pst.direction == Direction::Ltr) hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
        if (pst.direction == Direction::Rtl) hb_buffer_set_direction(buf, HB_DIRECTION_RTL);
        if (s.language) hb_buffer_set_language(buf, hb_language_from_string(s.language->c_str(), -1));
        hb_buffer_guess_segment_properties(buf);
        std::vector<hb_feature_t> feats;
        auto feat = [&](const char* t, unsigned v) {
          feats.push_back({hb_tag_from_string(t, 4), v, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
        };
        feat("liga", s.ligatures ? 1 : 0);
        feat("clig", s.ligatures ? 1 : 0);
        feat("dlig", s.discretionary_ligatures ? 1 : 0);
        // Metrics and Optical both leave the font's kerning on.
        if (s.kerning == Kerning::Off) feat("kern", 0);
        if (s.caps == Caps::SmallCaps) feat("smcp", 1);
        for (const auto& f : s.features) feats.push_back({tag(f.tag), f.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
        std::vector<hb_variation_t> vars;
        for (const auto& v : s.variations) vars.push_back({tag(v.axis), v.value});
        // Set on every run, since an empty list returns all axes to their defaults; an earlier
        // run's axes must not carry over.
        hb_font_set_variations(lf->hb, vars.data(), unsigned(vars.size()));
        hb_shape(lf->hb, buf, feats.data(), unsigned(feats.size()));
        const bool rtl = hb_buffer_get_direction(buf) == HB_DIRECTION_RTL;
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
        // Font units to pixels. At 2048 units per em and 24 px, k is 0.0117, so an advance of 1229
        // units is 14.4 px.
        const double k = run.size_px / lf->upem;
        const std::size_t first = glyphs.size();
        for (unsigned g = 0; g < n; ++g)
          glyphs.push_back({info[g].codepoint, info[g].cluster, pos[g].x_advance * k * s.horizontal_scale,
                            pos[g].x_offset * k * s.horizontal_scale, pos[g].y_offset * k * s.vertical_scale,
                            run.face, ri, rtl});
        // HarfBuzz gives right-to-left glyphs in visual order. Logical order keeps clusters rising
        // for line breaking; each line reverses them again for drawing.
        if (rtl) std::reverse(glyphs.begin() + std::ptrdiff_t(first), glyphs.end());  // logical order
        // Tracking after every character, manual kerning after its character.
        for (std::size_t g = first; g < glyphs.size(); ++g) {
          const bool lastOfCluster = g + 1 == glyphs.size() || glyphs[g + 1].cluster != glyphs[g].cluster;
          // Added once per cluster, to its last glyph, so ligatures and marks get it once.
          // Tracking 100 at 20 px adds 2 px.
          if (lastOfCluster) glyphs[g].advance += (s.tracking + s.kern) / 1000.0 * run.size_px;
        }
      }
      a = b;
    }

    // Break into lines.
    const double indentStart = ptToPx(pst.start_indent_pt, ppi), indentEnd = ptToPx(pst.end_indent_pt, ppi);
    const double firstIndent = ptToPx(pst.first_line_indent_pt, ppi);
    // Only the first line loses the first-line indent. Unbounded text never breaks inside a
    // paragraph.
    auto avail = [&](bool first) {
      return box ? std::max(0.0, boxW - indentStart - indentEnd - (first ? firstIndent : 0))
                 : std::numeric_limits<double>::infinity();
    };
    // Glyphs [g0, g1) and paragraph characters [c0, c1) of one line.
    struct Span { std::size_t g0, g1, c0, c1; };
    std::vector<Span> spans;
    {
      std::size_t lineG = 0;
      double width = 0;       // of glyphs [lineG, g)
      std::size_t lastBreakG = 0;  // glyph index of the last break opportunity in the line
      for (std::size_t g = 0; g < glyphs.size(); ++g) {
        const std::size_t c = glyphs[g].cluster;
        const bool newCluster = g == 0 || glyphs[g - 1].cluster != c;
        if (newCluster && g > lineG && breakBefore(para, c)) lastBreakG = g;
        // Trailing spaces hang past the edge.
        const bool space = isSpace(para[std::min(c, para.size() - 1)]);
        // Greedy breaking: a glyph that would overflow the line starts a new one. It breaks at the
        // last opportunity, or else at this glyph. g > lineG keeps at least one glyph per line,
        // even one wider than the box.
        if (!space && width + glyphs[g].advance > avail(spans.empty()) + 1e-9 && g > lineG) {
          std::size_t at = lastBreakG > lineG ? lastBreakG : g;
          if (!newCluster && at == g) {  // never split a cluster
            while (at > lineG && glyphs[at - 1].cluster == c) --at;
            if (at == lineG) at = g;
          }
          spans.push_back({lineG, at, 0, 0});
          lineG = at;
          lastBreakG = lineG;
          width = 0;
          // Glyphs moved to the new line keep their width.
          for (std::size_t h = lineG; h < g; ++h) width += glyphs[h].advance;
        }
        width += glyphs[g].advance;
      }
      spans.push_back({lineG, glyphs.size(), 0, 0});
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // The first line starts at character 0 and each line ends where the next begins, so
      // characters that drew no glyphs still belong to a line.
      spans[i].c0 = i == 0 ? 0 : glyphs[spans[i].g0].cluster;
      spans[i].c1 = i + 1 < spans.size() ? glyphs[spans[i + 1].g0].cluster : para.size();
    }

    // Place the lines.
    const RunInfo& paraRun = runs[styleOf.empty() ? 0 : styleOf[std::min(ps, styleOf.size() - 1)]];
    for (std::size_t li = 0; li < spans.size(); ++li) {
      const Span& sp = spans[li];
      Line line;
      line.start = ps + sp.c0;
      // The paragraph's last line also holds the break character that ended it.
      line.end = ps + sp.c1 + (li + 1 == spans.size() && pe < chars.size() ? 1 : 0);
      double size = 0, leading = 0;
      bool fixedLeading = false;
      auto measure = [&](const RunInfo& r) {
        LoadedFace* lf = fonts.load(r.face);
        // Without a loaded face, 0.8 em of ascent and 0.2 em of descent are assumed. The font's
        // descender is negative below the baseline, hence the negation.
        const double asc = lf ? lf->ascender : 0.8, desc = lf ? -lf->descender : 0.2;
        const double vs = r.style->vertical_scale;
        line.ascent = std::max(line.ascent, asc * r.size_px * vs + r.shift_px);
        line.descent = std::max(line.descent, desc * r.size_px * vs - r.shift_px);
        size = std::max(size, r.size_px);
        if (r.style->leading_pt) {
          // The largest fixed leading of the line's glyphs wins. Without one, leading is the
          // largest size times auto_leading: 12 px × 1.2 gives 14.4 px.
          leading = std::max(fixedLeading ? leading : 0.0, ptToPx(*r.style->leading_pt, ppi));
          fixedLeading = true;
        }
      };
      if (sp.g0 == sp.g1) measure(paraRun);
      for (std::size_t g = sp.g0; g < sp.g1; ++g) measure(runs[glyphs[g].run]);
      if (!fixedLeading) leading = size * pst.auto_leading;
      if (firstLine) {
        // Box text puts its first baseline one ascent below the box top. Each later line sits its
        // own leading (plus paragraph spacing) below the one before.
        baseline = box ? boxY + line.ascent : 0;
        firstLine = false;
      } else {
        baseline += leading + pendingSpace;
      }
      pendingSpace = 0;
      line.baseline = baseline;

      // Width without trailing spaces; justification stretches the spaces between words.
      std::size_t gEnd = sp.g1;
      while (gEnd > sp.g0 && isSpace(para[glyphs[gEnd - 1].cluster])) --gEnd;
      double w = 0;
      for (std::size_t g = sp.g0; g < gEnd; ++g) w += glyphs[g].advance;
      const bool lastOfPara = li + 1 == spans.size();
      Align al = pst.align;
      double extraPerSpace = 0;
      const double room = avail(li == 0);
      // Justification applies only in a box. Example: room 200, width 170 and 3 spaces add 10 px
      // per space. A line that overflows is never compressed.
      if (al >= Align::JustifyLeft && box) {
        if (!lastOfPara || al == Align::JustifyAll) {
          std::size_t spaces = 0;
          for (std::size_t g = sp.g0; g < gEnd; ++g) spaces += isSpace(para[glyphs[g].cluster]);
          if (spaces) extraPerSpace = (room - w) / double(spaces);
          if (extraPerSpace < 0) extraPerSpace = 0;
          if (spaces) w += extraPerSpace * double(spaces);
          al = Align::Left;
        } else {
          // The last line of a justified paragraph falls back to its variant's alignment, except
          // with JustifyAll.
          al = al == Align::JustifyCenter ? Align::Center : al == Align::JustifyRight ? Align::Right : Align::Left;
        }
      } else if (al >= Align::JustifyLeft) {
        al = Align::Left;
      }
      double x0;
      const double left = boxX + indentStart + (li == 0 ? firstIndent : 0);
      if (box) {
        x0 = al == Align::Center ? left + (room - w) / 2 : al == Align::Right ? left + room - w : left;
      } else {
        // Point text anchors at x 0: centred lines straddle it and right-aligned lines end there.
        // Only the first-line indent shifts them.
        x0 = (li == 0 ? firstIndent : 0) + (al == Align::Center ? -w / 2 : al == Align::Right ? -w : 0);
      }
      line.x = x0;
      line.width = w;
      // Right-to-left stretches are drawn in visual order.
      std::vector<std::size_t> order;
      for (std::size_t g = sp.g0; g < sp.g1; ++g) order.push_back(g);
      // Reverses each maximal run of right-to-left glyphs in place: [L, R1, R2, L] becomes [L, R2,
      // R1, L].
      for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && glyphs[order[j]].rtl) ++j;
        if (j > i) std::reverse(order.begin() + std::ptrdiff_t(i), order.begin() + std::ptrdiff_t(j));
        i = j + 1;
      }
      double pen = x0;
      for (std::size_t g : order) {
        const Shaped& s = glyphs[g];
        const RunInfo& r = runs[s.run];
        Glyph out_g;
        out_g.face = s.face;
        out_g.id = s.id;
        out_g.cluster = ps + s.cluster;
        out_g.x = pen + s.dx;
        // y grows downward while HarfBuzz offsets and baseline shift point up, hence the
        // subtraction.
        out_g.y = baseline - s.dy - r.shift_px;
        out_g.advance = s.advance;
        out_g.size_px = r.size_px;
        out_g.hscale = r.style->horizontal_scale;
        out_g.vscale = r.style->vertical_scale;
        out_g.faux_bold = r.style->faux_bold;
        out_g.faux_italic = r.style->faux_italic;
        out_g.color = r.style->color;
        line.glyphs.push_back(out_g);
        pen += s.advance + (isSpace(para[s.cluster]) ? extraPerSpace : 0);
      }
      // Box text shows only the lines that fit.
      if (box && baseline + line.descent > boxY + boxH + 1e-6 && !out.lines.empty()) {
        ps = chars.size() + 1;
        break;
      }
      out.lines.push_back(std::move(line));
    }
    pendingSpace += ptToPx(pst.space_after_pt, ppi);
    // The next paragraph's space-before comes from the style at its first character.
    if (pe + 1 <= chars.size()) pendingSpace += ptToPx(paraStyleAt(pe + 1).space_before_pt, ppi);
    if (ps > chars.size()) break;
    ps = pe + 1;
  }
  hb_buffer_destroy(buf);

  bool any = false;
  for (const Line& l : out.lines) {
    const double l0 = l.x, l1 = l.x + l.width, t = l.baseline - l.ascent, b = l.baseline + l.descent;
    // The union of the line boxes, trailing spaces excluded. Box text reports the box itself
    // instead; with no lines the bounds stay 0.
    if (!any) out.left = l0, out.right = l1, out.top = t, out.bottom = b, any = true;
    out.left = std::min(out.left, l0);
    out.right = std::max(out.right, l1);
    out.top = std::min(out.top, t);
    out.bottom = std::max(out.bottom, b);
  }
  if (box) out.left = boxX, out.top = boxY, out.right = boxX + boxW, out.bottom = boxY + boxH;
  return out;
}

}  // namespace tintwerk::text
