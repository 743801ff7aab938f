/*
 * Keeps a font file's bytes together with a FreeType face and a HarfBuzz face and font opened over
 * them. HarfBuzz reads the buffer in place, so data must be filled before open() and left
 * unchanged until destruction. open() also caches vertical metrics in ems.
 */
#pragma once
// Internal: one face opened for drawing (FreeType) and shaping (HarfBuzz) from the same bytes.

#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace tintwerk::text {

struct LoadedFace {
  std::vector<unsigned char> data;
  FT_Face ft = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hb = nullptr;  // scaled in font units
  unsigned upem = 1000;
  double ascender = 0.8, descender = -0.2;  // em
  double underlinePos = -0.1, underlineThick = 0.05;  // em

  bool open(FT_Library lib, int index) {
    if (FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), index, &ft) != 0) return false;
    // A face that reports zero units per em falls back to 1000, so the divisions below never
    // divide by zero.
    upem = ft->units_per_EM ? ft->units_per_EM : 1000;
    ascender = double(ft->ascender) / upem;
    descender = double(ft->descender) / upem;
    underlinePos = double(ft->underline_position) / upem;
    underlineThick = double(ft->underline_thickness) / upem;
    if (underlineThick <= 0) underlineThick = 0.05;
    blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hbFace = hb_face_create(blob, unsigned(index));
    hb = hb_font_create(hbFace);
    // Scaling by upem makes HarfBuzz report positions in font units; for example, with upem 2048
    // an advance of 1024 is half an em.
    hb_font_set_scale(hb, int(upem), int(upem));
    return true;
  }
  ~LoadedFace() {
    if (hb) hb_font_destroy(hb);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (ft) FT_Done_Face(ft);
  }
};

}  // namespace tintwerk::text
