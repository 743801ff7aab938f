// Painting tools on the canvas. A press begins an engine live stroke, every drag frame adds the
// new samples, and the release issues the tool's command with the whole point list, which
// commits the live stroke as it stands.

#include "paint_tools.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "canvas.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/engine/live_paint.hpp"
#include "tintwerk/paint/stroke.hpp"
#include "tintwerk/raster/tile.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {
namespace {

// State of the one press-drag-release on the canvas. `points` holds [x, y, pressure] arrays in
// document coordinates, with pressure always 1.0 here. `sent` counts how many of them have gone to
// brush.live.add. `live` says whether the engine accepted a live stroke. It is reset to a default
// Gesture at the press and after the release.
struct Gesture {
  bool painting = false;
  Tool tool = Tool::Brush;
  std::string command;
  Json params = Json::object();
  Json points = Json::array();
  std::size_t sent = 0;
  bool live = false;
};

// A function-local static, so every call shares one gesture and only one paint stroke can be in
// progress at a time.
Gesture& gesture() {
  static Gesture g;
  return g;
}

// Only these four tools are handled; for any other tool paintToolCanvas returns false at once and
// does nothing.
bool isPaintTool(Tool t) {
  return t == Tool::Brush || t == Tool::Pencil || t == Tool::Eraser || t == Tool::MixerBrush;
}

// Pencil and Mixer Brush have their own commands. Brush, Eraser and anything else use
// paint.stroke, and the eraser differs only by the "erase" parameter set at the press.
const char* commandFor(Tool t) {
  switch (t) {
    case Tool::Pencil: return "paint.pencil";
    case Tool::MixerBrush: return "paint.mixerBrush";
    default: return "paint.stroke";
  }
}

// Fetched afresh on each call. A failed fetch gives an empty object, so callers' value() lookups
// fall back to their defaults (size 13, hardness 1).
Json brush(App& app) {
  auto r = app.state().engine->execute("brush.get");
  return r.ok() ? *r : Json::object();
}

// Accepts either an array of three numbers or a seven-character "#rrggbb" string, parsed from
// after the first character; for example "#ff8000" gives 255, 128, 0. A failed lookup or any other
// shape gives `fallback`. Alpha is always 255.
ImU32 prefColor(App& app, const char* key, ImU32 fallback) {
  auto p = app.state().engine->preferences().get(key);
  if (!p.ok()) return fallback;
  const auto& j = *p;
  if (j.is_array() && j.size() == 3 && j[0].is_number())
    return IM_COL32(j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), 255);
  if (j.is_string() && j.get<std::string>().size() == 7) {
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(j.get<std::string>().c_str() + 1, "%02x%02x%02x", &r, &g, &b) == 3) return IM_COL32(r, g, b, 255);
  }
  return fallback;
}

// Falls back when the preference is missing or is not a string.
std::string prefText(App& app, const char* key, const char* fallback) {
  auto p = app.state().engine->preferences().get(key);
  return p.ok() && p->is_string() ? p->get<std::string>() : fallback;
}

// False unless the preference exists and is the boolean true.
bool prefBool(App& app, const char* key) {
  auto p = app.state().engine->preferences().get(key);
  return p.ok() && p->is_boolean() && p->get<bool>();
}

// Only failures reach the user: the error goes both to the status bar, flagged as an error, and to
// a notice under `title`. Success is silent.
void report(App& app, const char* title, const engine::CommandResult& r) {
  if (!r.ok()) {
    app.setStatus(r.error().display(), true);
    app.pushNotice(title, r.error().display(), 1);
  }
}

// --- live preview ------------------------------------------------------------------------------

// Textures of the document tiles a live stroke has touched. Each frame only the part of a tile
// the stroke changed since the previous frame is rendered and uploaded.
struct PreviewTile {
  // Texture owned by Preview::host; null until the tile is first rendered.
  void* tex = nullptr;
  // Reduction level the texture was rendered at. It starts at -1 so the first frame always treats
  // the tile as fresh.
  int level = -1;
  // Texture size in pixels. A whole render of another size destroys the texture and creates a new
  // one.
  int w = 0, h = 0;
  // True when every alpha byte was 255; opaque tiles skip the checkerboard underlay.
  bool opaque = false;
};

// Tiles are keyed by (tx, ty) tile index. `host` and `session` say which texture host and document
// the textures belong to, and drawPaintOverlay drops them all when either changes. `live` marks
// that a live stroke was shown since the last drop, which is what lets the release hold the tiles.
struct Preview {
  TextureHost* host = nullptr;
  std::uint64_t session = 0;
  std::map<std::pair<int, int>, PreviewTile> tiles;
  bool live = false;
  // After the commit the tiles stay up (they equal the committed pixels) while the canvas
  // re-renders the damaged tiles, so the stroke never flickers back to the old pixels.
  std::uint64_t heldRevision = 0;
  // Set to 30 on a successful commit and lowered by one per frame while the document revision
  // still equals heldRevision. At zero, or on any other revision, the tiles are dropped.
  int holdFrames = 0;
  // Byte buffer reused across tile renders so it is not reallocated each time.
  std::vector<std::uint8_t> scratch;
};

// Single shared preview, like gesture().
Preview& preview() {
  static Preview p;
  return p;
}

// Destroys textures only when a host is known. It keeps `host`, `session` and `heldRevision`, so
// the caller must set a new host itself.
void dropPreview(Preview& p) {
  for (auto& kv : p.tiles)
    if (kv.second.tex && p.host) p.host->destroy(kv.second.tex);
  p.tiles.clear();
  p.live = false;
  p.holdFrames = 0;
}

// Picks the power-of-two reduction whose output pixel is not smaller than a device pixel, capped
// at 6. For example, 0.25 device pixels per document pixel steps to level 1 (0.5 <= 1) and level 2
// (1.0 <= 1), then stops (2.0 > 1), giving level 2, one output pixel per 4 document pixels. Any
// ratio of 0.5 or more gives level 0.
int detailLevel(double devicePixelsPerDocPixel) {
  int level = 0;
  while (level < 6 && devicePixelsPerDocPixel * double(1 << (level + 1)) <= 1.0) ++level;
  return level;
}


// Renders `part` of tile (tx, ty) (the whole tile when the texture is new or of another level).
void renderPreviewTile(Preview& p, const doc::Document& d, int tx, int ty, int level, const raster::Rect& part) {
  // `tr` is the tile clipped to the document size, so edge tiles are smaller than T.
  const int T = raster::kTileSize;
  const raster::Rect tr{tx * T, ty * T, std::min((tx + 1) * T, int(d.size.width)),
                        std::min((ty + 1) * T, int(d.size.height))};
  if (tr.empty()) return;
  PreviewTile& tile = p.tiles[{tx, ty}];
  // A tile is rendered whole when it has no texture yet, or it was rendered at another level, or
  // it is reduced. Partial updates therefore happen only at full resolution.
  const bool whole = !tile.tex || tile.level != level || level > 0;
  const raster::Rect r = whole ? tr : part.intersect(tr);
  if (r.empty()) return;
  // Rounds up so a partial edge pixel still gets an output pixel. For example, a width of 130 at
  // level 2 gives (130 + 3) >> 2 = 33, and the minimum is 1.
  const int outW = std::max(1, int((r.width() + (1 << level) - 1) >> level));
  const int outH = std::max(1, int((r.height() + (1 << level) - 1) >> level));
  // Level 0 composites the region at full size; other levels ask the compositor for the outW by
  // outH reduction directly.
  const compose::CompositeBuffer buf = level == 0 ? compose::renderRegion(d, r) : compose::renderReduced(d, r, outW, outH);
  const int bw = int(buf.width()), bh = int(buf.height());
  if (bw <= 0 || bh <= 0) return;
  p.scratch.resize(std::size_t(bw) * std::size_t(bh) * 4);
  bool opaque = true;
  // Converts every float channel to a byte. The next loop checks only the alpha bytes (every
  // fourth from index 3) and stops at the first one that isn't 255.
  for (std::size_t i = 0; i < p.scratch.size(); ++i) p.scratch[i] = toByte(buf.rgba[i]);
  for (std::size_t i = 3; i < p.scratch.size() && opaque; i += 4) opaque = p.scratch[i] == 255;
  if (whole) {
    // update() writes a texture of the same size, so a size change needs destroy and create
    // instead.
    if (tile.tex && (tile.w != bw || tile.h != bh)) {
      p.host->destroy(tile.tex);
      tile.tex = nullptr;
    }
    if (!tile.tex) tile.tex = p.host->create(bw, bh, p.scratch.data(), false, true);
    else p.host->update(tile.tex, bw, bh, p.scratch.data());
    tile.w = bw;
    tile.h = bh;
    tile.level = level;
    tile.opaque = opaque;
  } else {
    // Writes only the changed rectangle, offset from the tile's top-left corner. Opacity here can
    // only turn false; it becomes true again only on the next whole render.
    p.host->updateRegion(tile.tex, int(r.x0 - tr.x0), int(r.y0 - tr.y0), bw, bh, p.scratch.data());
    tile.opaque = tile.opaque && opaque;
  }
}

// Draws each tile as a quad through its four transformed corners, so a rotated canvas view is
// followed. Edges are clipped to the document size. Translucent tiles first get the checker
// texture. Its UVs come from document coordinates scaled by t.scale and ppp, so neighbouring tiles
// continue one pattern.
void drawPreviewTiles(Preview& p, ImDrawList* dl, const CanvasTransform& t, double ppp, const doc::Size& size) {
  const int T = raster::kTileSize;
  void* checker = TileCache::checkerTexture(p.host);
  const double uvPerDoc = t.scale / (8.0 / ppp) / 2.0;
  auto iv = [](Vec2 v) { return ImVec2(float(v.x), float(v.y)); };
  for (const auto& kv : p.tiles) {
    const PreviewTile& tile = kv.second;
    if (!tile.tex) continue;
    const double x0 = kv.first.first * T, y0 = kv.first.second * T;
    const double x1 = std::min<double>(x0 + T, size.width), y1 = std::min<double>(y0 + T, size.height);
    const ImVec2 p0 = iv(t.docToScreen({x0, y0})), p1 = iv(t.docToScreen({x1, y0})),
                 p2 = iv(t.docToScreen({x1, y1})), p3 = iv(t.docToScreen({x0, y1}));
    if (!tile.opaque && checker)
      dl->AddImageQuad(checker, p0, p1, p2, p3, ImVec2(float(x0 * uvPerDoc), float(y0 * uvPerDoc)),
                       ImVec2(float(x1 * uvPerDoc), float(y0 * uvPerDoc)),
                       ImVec2(float(x1 * uvPerDoc), float(y1 * uvPerDoc)),
                       ImVec2(float(x0 * uvPerDoc), float(y1 * uvPerDoc)));
    dl->AddImageQuad(tile.tex, p0, p1, p2, p3);
  }
}

// Only the "fullSizeTip" kind turns on the paint helper's full-size outline; every other kind gets
// the normal outline.
double brushOutlineRadius(const std::string& kind, double size, double hardness) {
  return paint::brushOutlineRadius(size, hardness, kind == "fullSizeTip");
}

// Cursor state handed from the gesture (before the canvas draws) to the overlay (after it).
struct CursorState {
  // The frame in which paintToolCanvas last wrote this state. The overlay draws the cursor only
  // when this equals the current frame, so stale state from a frame without a paint tool is
  // ignored.
  int frame = -1;
  bool hovered = false;
  bool painting = false;
  // Same defaults as the brush lookups, used before any paint frame has run.
  double size = 13, hardness = 1;
};

CursorState& cursorState() {
  static CursorState c;
  return c;
}

// Sends only the points after `sent`. `sent` is advanced before the call, so a failed batch is
// never resent. A failure turns `live` off for the rest of the gesture, which switches on the
// outline fallback; the release command still carries every point.
void sendNewPoints(App& app, Gesture& g) {
  if (!g.live || g.sent >= g.points.size()) return;
  Json batch = Json::array();
  for (std::size_t i = g.sent; i < g.points.size(); ++i) batch.push_back(g.points[i]);
  g.sent = g.points.size();
  auto r = app.invoke("brush.live.add", Json{{"points", batch}});
  if (!r.ok()) g.live = false;  // the final command repaints the stroke
}

// Follows the keys in order from the brush object. For example, {"shapeDynamics", "size",
// "jitter"} reaches the size jitter. It returns null when a key is missing or a step is not an
// object.
const Json* fieldAt(const Json& b, const std::vector<std::string>& path) {
  const Json* cur = &b;
  for (const auto& k : path) {
    if (!cur->is_object() || !cur->contains(k)) return nullptr;
    cur = &(*cur)[k];
  }
  return cur;
}

// One control per brush field, drawn with the toolkit; edits go through tools.setBrush.
void drawControl(App& app, const BrushControl& c, const Json& b) {
  using K = BrushControl::Kind;
  // May be null; each case below then shows its own default.
  const Json* cur = fieldAt(b, c.path);
  // Wraps the new value into the nested change for this control's path, and reports a failure
  // under "Brush Settings".
  auto apply = [&](const Json& v) {
    report(app, "Brush Settings", app.invoke("tools.setBrush", brushControlChange(c, b, v)));
  };
  // Labels such as "Enabled" repeat across sections. The section ID pushed by drawPanels plus this
  // label keeps every widget ID distinct.
  ImGui::PushID(c.label.c_str());
  switch (c.kind) {
    case K::Number: {
      // A missing or non-number value shows the range minimum. Ranges above 100 are shown without
      // decimals.
      float v = cur && cur->is_number() ? cur->get<float>() : float(c.lo);
      if (ImGui::SliderFloat(c.label.c_str(), &v, float(c.lo), float(c.hi), c.hi > 100 ? "%.0f" : "%.2f"))
        apply(double(v));
      break;
    }
    case K::Integer: {
      int v = cur && cur->is_number() ? cur->get<int>() : int(c.lo);
      if (ImGui::SliderInt(c.label.c_str(), &v, int(c.lo), int(c.hi))) apply(v);
      break;
    }
    case K::Check: {
      bool v = cur && cur->is_boolean() && cur->get<bool>();
      if (ImGui::Checkbox(c.label.c_str(), &v)) apply(v);
      break;
    }
    // A lock has no field of its own: it is on when the brush's "locks" array holds the last
    // element of the control's path.
    case K::Lock: {
      bool v = false;
      if (b.contains("locks") && b["locks"].is_array())
        for (const auto& l : b["locks"]) v = v || l == c.path.back();
      if (ImGui::Checkbox(c.label.c_str(), &v)) apply(v);
      break;
    }
    case K::Choice: {
      // A missing value shows an empty combo label; picking an entry sends that string.
      const std::string now = cur && cur->is_string() ? cur->get<std::string>() : std::string();
      if (ImGui::BeginCombo(c.label.c_str(), now.c_str())) {
        for (const auto& ch : c.choices)
          if (ImGui::Selectable(ch.c_str(), ch == now)) apply(ch);
        ImGui::EndCombo();
      }
      break;
    }
    case K::Color: {
      // Checked means the brush carries its own colour string. Checking sends "#000000";
      // unchecking sends null (Json()). The colour editor is disabled while unchecked.
      const bool own = cur && cur->is_string();
      bool on = own;
      if (ImGui::Checkbox(("##own" + c.label).c_str(), &on)) apply(on ? Json("#000000") : Json());
      ImGui::SameLine();
      float rgb[3] = {0, 0, 0};
      unsigned r = 0, g = 0, bl = 0;
      if (own && std::sscanf(cur->get<std::string>().c_str(), "#%02x%02x%02x", &r, &g, &bl) == 3)
        rgb[0] = float(r) / 255.f, rgb[1] = float(g) / 255.f, rgb[2] = float(bl) / 255.f;
      if (!own) ImGui::BeginDisabled();
      if (ImGui::ColorEdit3(c.label.c_str(), rgb, ImGuiColorEditFlags_NoInputs)) {
        char hex[8];
        // Written back as lowercase "#rrggbb", each channel rounded from 0..1 to 0..255.
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", int(std::lround(rgb[0] * 255)), int(std::lround(rgb[1] * 255)),
                      int(std::lround(rgb[2] * 255)));
        apply(std::string(hex));
      }
      if (!own) ImGui::EndDisabled();
      break;
    }
    case K::Text: {
      // Strings longer than the 127-character buffer are truncated here. The edit is sent only
      // when Enter is pressed.
      char buf[128] = "";
      if (cur && cur->is_string()) std::snprintf(buf, sizeof buf, "%s", cur->get<std::string>().c_str());
      if (ImGui::InputText(c.label.c_str(), buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue)) apply(std::string(buf));
      break;
    }
    case K::Seed: {
      // A fixed seed is a number and no fixed seed is null. Checking the box sends seed 1, and
      // unchecking sends null.
      bool fixed = cur && cur->is_number();
      if (ImGui::Checkbox(c.label.c_str(), &fixed)) apply(fixed ? Json(1) : Json());
      if (fixed) {
        ImGui::SameLine();
        // Only the low 31 bits of the seed are shown, so the value fits an int. Negative entries
        // are not sent.
        int v = static_cast<int>(cur->get<std::uint64_t>() & 0x7fffffff);
        ImGui::SetNextItemWidth(100);
        if (ImGui::InputInt("##seed", &v) && v >= 0) apply(v);
      }
      break;
    }
  }
  ImGui::PopID();
}

// Brush Settings and Brushes: every section of the current brush, edited through tools.setBrush.
void drawPanels(App& app, Tool tool) {
  // Collapsed at the bottom left at first, so they don't cover the canvas.
  const ImVec2 disp = ImGui::GetIO().DisplaySize;
  // These FirstUseEver settings apply only the first time a window is seen; after that the window
  // keeps its own size, position and collapsed state.
  ImGui::SetNextWindowSize(ImVec2(300, 420), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(60, disp.y - 90), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Brush Settings")) {
    const Json b = brush(app);
    const auto& all = brushControls();
    // Groups consecutive controls with the same section under one header. This relies on
    // brushControls adding each section's controls together. Only the first section starts open.
    for (std::size_t i = 0; i < all.size();) {
      const std::string& section = all[i].section;
      std::size_t j = i;
      while (j < all.size() && all[j].section == section) ++j;
      const bool first = i == 0;
      if (ImGui::CollapsingHeader(section.c_str(), first ? ImGuiTreeNodeFlags_DefaultOpen : 0)) {
        ImGui::PushID(section.c_str());
        for (std::size_t k = i; k < j; ++k) drawControl(app, all[k], b);
        ImGui::PopID();
      }
      i = j;
    }
  }
  ImGui::End();

  ImGui::SetNextWindowSize(ImVec2(220, 220), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(370, disp.y - 90), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Brushes")) {
    // Built-in presets are picked only; the user's can be renamed, moved and deleted.
    static std::string chosen;
    static char newName[64] = "";
    auto r = app.state().engine->execute("brush.presets.list");
    const Json list = r.ok() ? (*r)["presets"] : Json::array();
    std::vector<std::string> user;
    // User presets in list order. A preset's position in this vector is the index sent to
    // brush.presets.move.
    for (const auto& p : list)
      if (!p.value("builtin", false)) user.push_back(p.value("name", ""));
    for (const auto& p : list) {
      const std::string name = p.value("name", "");
      const std::string t = p.value("tool", "brush");
      // Presets for other tools are left out of the list.
      if (t != "brush" && t != "eraser") continue;
      if (ImGui::Selectable(name.c_str(), name == chosen)) {
        chosen = name;
        report(app, "Brushes", app.invoke("tools.setBrush", Json{{"preset", name}}));
      }
    }
    ImGui::Separator();
    ImGui::InputText("Name", newName, sizeof newName);
    // Nothing is sent while the name field is empty.
    if (ImGui::Button("New") && newName[0])
      report(app, "Brushes", app.invoke("brush.presets.save", Json{{"name", std::string(newName)}}));
    // Rename, Update, Delete and the arrows appear only when the selection is a user preset, so
    // built-in presets can only be picked.
    const auto at = std::find(user.begin(), user.end(), chosen);
    if (at != user.end()) {
      const auto index = static_cast<std::size_t>(at - user.begin());
      ImGui::SameLine();
      if (ImGui::Button("Rename") && newName[0]) {
        auto rr = app.invoke("brush.presets.rename", Json{{"name", chosen}, {"newName", std::string(newName)}});
        // The selection follows the new name only when the rename succeeded.
        if (rr.ok()) chosen = newName;
        report(app, "Brushes", rr);
      }
      ImGui::SameLine();
      if (ImGui::Button("Update")) report(app, "Brushes", app.invoke("brush.presets.update", Json{{"name", chosen}}));
      ImGui::SameLine();
      if (ImGui::Button("Delete")) {
        report(app, "Brushes", app.invoke("brush.presets.delete", Json{{"name", chosen}}));
        // Cleared whatever the result. The `!chosen.empty()` checks below then hide the arrows for
        // the rest of this frame.
        chosen.clear();
      }
      // Example: with user presets [a, b, c] and b chosen, index is 1. Up sends index 0 and down
      // sends index 2. The first preset gets no up arrow and the last gets no down arrow.
      if (index > 0 && !chosen.empty()) {
        if (ImGui::ArrowButton("##up", ImGuiDir_Up))
          report(app, "Brushes", app.invoke("brush.presets.move", Json{{"name", chosen}, {"index", index - 1}}));
        ImGui::SameLine();
      }
      if (index + 1 < user.size() && !chosen.empty() && ImGui::ArrowButton("##down", ImGuiDir_Down))
        report(app, "Brushes", app.invoke("brush.presets.move", Json{{"name", chosen}, {"index", index + 1}}));
    }
  }
  ImGui::End();
  (void)tool;
}

}  // namespace

// Built once on first use. The order of the add calls is the display order, and each control takes
// the section held in `sec` when it is added.
const std::vector<BrushControl>& brushControls() {
  static const std::vector<BrushControl> all = [] {
    using K = BrushControl::Kind;
    std::vector<BrushControl> out;
    std::string sec;
    auto add = [&](std::string label, std::vector<std::string> path, K kind, double lo = 0, double hi = 1,
                   std::vector<std::string> choices = {}) {
      // Fields in the order section, label, path, kind, lo, hi, choices. Check, Color, Text, Seed
      // and Lock controls keep the default 0..1 range, which they do not use.
      out.push_back({sec, std::move(label), std::move(path), kind, lo, hi, std::move(choices)});
    };
    const std::vector<std::string> controls = {"off", "fade", "penPressure", "penTilt", "stylusWheel", "rotation",
                                               "initialDirection", "direction"};
    const std::vector<std::string> textureModes = {"multiply", "subtract", "darken", "overlay", "colorDodge",
                                                   "colorBurn", "linearBurn", "hardMix", "linearHeight", "height"};
    std::vector<std::string> blendModes;
    // Starts at 1, so blend mode 0 is not offered in the Mode combo.
    for (int i = 1; i < color::kBlendModeCount; ++i)
      blendModes.emplace_back(color::blendModeCamelName(static_cast<color::BlendMode>(i)));
    // A varying quantity: its control, jitter, minimum and fade steps.
    auto dynamic = [&](const std::string& name, const std::string& section, const std::string& key) {
      add(name + " Control", {section, key, "control"}, K::Choice, 0, 0, controls);
      add(name + " Jitter", {section, key, "jitter"}, K::Number, 0, 1);
      add(name + " Minimum", {section, key, "minimum"}, K::Number, 0, 1);
      add(name + " Fade Steps", {section, key, "fadeSteps"}, K::Integer, 1, 9999);
    };
    sec = "Brush Tip Shape";
    add("Size", {"size"}, K::Number, 0.5, 5000);
    add("Hardness", {"hardness"}, K::Number, 0, 1);
    add("Spacing", {"spacing"}, K::Number, 0.01, 10);
    add("Spacing On", {"spacingEnabled"}, K::Check);
    add("Angle", {"angle"}, K::Number, -360, 360);
    add("Roundness", {"roundness"}, K::Number, 0.01, 1);
    add("Flip X", {"flipX"}, K::Check);
    add("Flip Y", {"flipY"}, K::Check);
    add("Tip", {"tip"}, K::Choice, 0, 0, {"round", "sampled", "stored"});
    add("Tip Id", {"tipId"}, K::Text);
    add("Aliased", {"aliased"}, K::Check);
    add("Square", {"square"}, K::Check);
    sec = "Paint";
    add("Opacity", {"opacity"}, K::Number, 0, 1);
    add("Flow", {"flow"}, K::Number, 0, 1);
    add("Pressure Size", {"pressureSize"}, K::Check);
    add("Pressure Opacity", {"pressureOpacity"}, K::Check);
    add("Colour", {"color"}, K::Color);
    add("Background", {"background"}, K::Color);
    add("Erase", {"erase"}, K::Check);
    add("Behind", {"behind"}, K::Check);
    add("Mode", {"mode"}, K::Choice, 0, 0, blendModes);
    sec = "Shape Dynamics";
    add("Enabled", {"shapeDynamics", "enabled"}, K::Check);
    dynamic("Size", "shapeDynamics", "size");
    add("Tilt Scale", {"shapeDynamics", "tiltScale"}, K::Number, 0, 2);
    dynamic("Angle", "shapeDynamics", "angle");
    dynamic("Roundness", "shapeDynamics", "roundness");
    add("Flip X Jitter", {"shapeDynamics", "flipXJitter"}, K::Check);
    add("Flip Y Jitter", {"shapeDynamics", "flipYJitter"}, K::Check);
    add("Brush Projection", {"shapeDynamics", "brushProjection"}, K::Check);
    sec = "Scattering";
    add("Enabled", {"scattering", "enabled"}, K::Check);
    dynamic("Scatter", "scattering", "scatter");
    add("Both Axes", {"scattering", "bothAxes"}, K::Check);
    add("Count", {"scattering", "count"}, K::Integer, 1, 16);
    dynamic("Count", "scattering", "countJitter");
    sec = "Texture";
    add("Enabled", {"texture", "enabled"}, K::Check);
    add("Pattern", {"texture", "pattern"}, K::Text);
    add("Invert", {"texture", "invert"}, K::Check);
    add("Scale", {"texture", "scale"}, K::Number, 1, 1000);
    add("Brightness", {"texture", "brightness"}, K::Number, -150, 150);
    add("Contrast", {"texture", "contrast"}, K::Number, -50, 100);
    add("Texture Each Tip", {"texture", "eachTip"}, K::Check);
    add("Mode", {"texture", "mode"}, K::Choice, 0, 0, textureModes);
    add("Depth", {"texture", "depth"}, K::Number, 0, 1);
    dynamic("Depth", "texture", "depthJitter");
    sec = "Dual Brush";
    add("Enabled", {"dualBrush", "enabled"}, K::Check);
    add("Mode", {"dualBrush", "mode"}, K::Choice, 0, 0, textureModes);
    add("Tip", {"dualBrush", "tip"}, K::Text);
    add("Size", {"dualBrush", "size"}, K::Number, 0.5, 5000);
    add("Hardness", {"dualBrush", "hardness"}, K::Number, 0, 1);
    add("Roundness", {"dualBrush", "roundness"}, K::Number, 0.01, 1);
    add("Angle", {"dualBrush", "angle"}, K::Number, -360, 360);
    add("Spacing", {"dualBrush", "spacing"}, K::Number, 0.01, 10);
    add("Scatter", {"dualBrush", "scatter"}, K::Number, 0, 10);
    add("Both Axes", {"dualBrush", "bothAxes"}, K::Check);
    add("Count", {"dualBrush", "count"}, K::Integer, 1, 16);
    add("Flip", {"dualBrush", "flip"}, K::Check);
    sec = "Color Dynamics";
    add("Enabled", {"colorDynamics", "enabled"}, K::Check);
    add("Apply Per Tip", {"colorDynamics", "perTip"}, K::Check);
    add("Foreground/Background Jitter", {"colorDynamics", "fgBg"}, K::Number, 0, 1);
    add("Hue Jitter", {"colorDynamics", "hueJitter"}, K::Number, 0, 1);
    add("Saturation Jitter", {"colorDynamics", "saturationJitter"}, K::Number, 0, 1);
    add("Brightness Jitter", {"colorDynamics", "brightnessJitter"}, K::Number, 0, 1);
    add("Purity", {"colorDynamics", "purity"}, K::Number, -1, 1);
    sec = "Transfer";
    add("Enabled", {"transfer", "enabled"}, K::Check);
    dynamic("Opacity", "transfer", "opacity");
    dynamic("Flow", "transfer", "flow");
    dynamic("Wetness", "transfer", "wetness");
    dynamic("Mix", "transfer", "mix");
    sec = "Brush Pose";
    add("Enabled", {"pose", "enabled"}, K::Check);
    add("Tilt X", {"pose", "tiltX"}, K::Number, -90, 90);
    add("Tilt Y", {"pose", "tiltY"}, K::Number, -90, 90);
    add("Rotation", {"pose", "rotation"}, K::Number, -360, 360);
    add("Pressure", {"pose", "pressure"}, K::Number, 0, 1);
    add("Override Tilt X", {"pose", "overrideTiltX"}, K::Check);
    add("Override Tilt Y", {"pose", "overrideTiltY"}, K::Check);
    add("Override Rotation", {"pose", "overrideRotation"}, K::Check);
    add("Override Pressure", {"pose", "overridePressure"}, K::Check);
    sec = "Other";
    add("Noise", {"noise"}, K::Check);
    add("Wet Edges", {"wetEdges"}, K::Check);
    add("Build-up", {"buildUp"}, K::Check);
    add("Build-up Rate", {"buildUpRate"}, K::Number, 0, 100);
    add("Protect Texture", {"protectTexture"}, K::Check);
    add("Fixed Seed", {"seed"}, K::Seed);
    sec = "Smoothing";
    add("Enabled", {"smoothing", "enabled"}, K::Check);
    add("Amount", {"smoothing", "amount"}, K::Number, 0, 1);
    add("Pulled String", {"smoothing", "pulledString"}, K::Check);
    add("Catch Up", {"smoothing", "catchUp"}, K::Check);
    add("Catch Up On Stroke End", {"smoothing", "catchUpOnEnd"}, K::Check);
    add("Adjust For Zoom", {"smoothing", "adjustForZoom"}, K::Check);
    sec = "Mixer";
    add("Wet", {"mixer", "wet"}, K::Number, 0, 100);
    add("Load", {"mixer", "load"}, K::Number, 0, 100);
    add("Mix", {"mixer", "mix"}, K::Number, 0, 100);
    add("Flow", {"mixer", "flow"}, K::Number, 0, 100);
    add("Sample All Layers", {"mixer", "sampleAllLayers"}, K::Check);
    add("Load After Stroke", {"mixer", "loadAfterStroke"}, K::Check);
    add("Reload After Stroke", {"mixer", "reloadAfterStroke"}, K::Check);
    add("Clean After Stroke", {"mixer", "cleanAfterStroke"}, K::Check);
    sec = "Locks";
    // One Lock control per lockable section. Its path is {"locks", name}, and only the name is
    // used.
    for (const auto& l : paint::lockableSections()) add("Lock " + l, {"locks", l}, K::Lock);
    return out;
  }();
  return all;
}

// A Lock change rebuilds the whole "locks" array: it removes this name, then appends it again if
// `value` is true, so the result replaces the brush's full list. Every other kind wraps the value
// in objects from the innermost key outward. For example, path {"shapeDynamics", "size", "jitter"}
// with 0.3 gives {"shapeDynamics": {"size": {"jitter": 0.3}}}.
Json brushControlChange(const BrushControl& c, const Json& brush, const Json& value) {
  if (c.kind == BrushControl::Kind::Lock) {
    Json locks = Json::array();
    if (brush.contains("locks") && brush["locks"].is_array())
      for (const auto& l : brush["locks"])
        if (l != c.path.back()) locks.push_back(l);
    if (value.is_boolean() && value.get<bool>()) locks.push_back(c.path.back());
    return Json{{"locks", locks}};
  }
  Json change = value;
  for (auto it = c.path.rbegin(); it != c.path.rend(); ++it) change = Json{{*it, change}};
  return change;
}

// Each frame it starts a gesture on press, adds samples while dragging, outlines the path when
// there is no live stroke, records cursor state for the overlay, commits on release, and then
// draws the brush panels. It returns true whenever the tool is a paint tool.
bool paintToolCanvas(App& app, Tool tool, const CanvasTransform& t, bool hovered, bool active) {
  if (!isPaintTool(tool)) return false;
  Gesture& g = gesture();
  ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  const Vec2 doc = t.screenToDoc(mouse);
  const Json b = brush(app);
  const double size = b.value("size", 13.0);

  // A gesture starts only on the frame the canvas item becomes active with the left button down,
  // and never while one is already in progress.
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left) && !g.painting) {
    g = Gesture{};
    g.painting = true;
    g.tool = tool;
    g.command = commandFor(tool);
    g.params = Json::object();
    // The view scale goes with the command; it is fixed at the press, so zooming mid-stroke
    // doesn't change it.
    g.params["zoom"] = t.scale;
    if (tool == Tool::Eraser) g.params["erase"] = true;
    g.points.push_back({doc.x, doc.y, 1.0});
    // Sample All Layers strokes pick colour up from the whole image; they are outlined only.
    const bool sampleAll = tool == Tool::MixerBrush && b.contains("mixer") && b["mixer"].value("sampleAllLayers", false);
    if (sampleAll) app.setStatus("Sample All Layers strokes aren't previewed live", false);
    if (!sampleAll) {
      auto r = app.invoke("brush.live.begin", Json{{"command", g.command}, {"params", g.params}});
      g.live = r.ok();
      // The live stroke fixed the seed; the final command uses the same one.
      if (g.live) g.params = (*r)["params"];
      // Sends the press point as the first batch.
      sendNewPoints(app, g);
    }
  }
  if (g.painting && active) {
    const auto& last = g.points.back();
    // A sample is added only after moving at least half a document pixel. For example, going from
    // (10, 10) to (10.3, 10.3) is about 0.42 away and is skipped.
    if (std::hypot(doc.x - last[0].get<double>(), doc.y - last[1].get<double>()) >= 0.5) {
      g.points.push_back({doc.x, doc.y, 1.0});
      sendNewPoints(app, g);
    }
  }
  // Without a live stroke (Sample All Layers) the path is outlined at the brush's width instead.
  if (g.painting && !g.live && !g.points.empty()) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(float(t.rect.x0), float(t.rect.y0)), ImVec2(float(t.rect.x1), float(t.rect.y1)), true);
    const doc::RgbColor fg = app.state().engine->foreground;
    // The foreground colour at alpha 160, so the canvas shows through the outline.
    const ImU32 col = IM_COL32(int(fg.r * 255), int(fg.g * 255), int(fg.b * 255), 160);
    std::vector<ImVec2> pts;
    for (const auto& p : g.points) {
      const Vec2 sp = t.docToScreen({p[0].get<double>(), p[1].get<double>()});
      pts.push_back(ImVec2(float(sp.x), float(sp.y)));
    }
    // The brush size in screen pixels, never thinner than one. The filled circles round the joints
    // and both ends.
    const float w = std::max(1.f, float(size * t.scale));
    dl->AddPolyline(pts.data(), int(pts.size()), col, 0, w);
    for (const auto& p : pts) dl->AddCircleFilled(p, w / 2, col);
    dl->PopClipRect();
  }
  // Written every paint frame, even when nothing is pressed, so the overlay can draw the hover
  // cursor.
  CursorState& cs = cursorState();
  cs.frame = ImGui::GetFrameCount();
  cs.hovered = hovered;
  cs.painting = g.painting;
  cs.size = size;
  cs.hardness = b.value("hardness", 1.0);

  // Release is detected as the canvas item no longer being active, which also covers losing the
  // item mid-drag.
  if (g.painting && !active) {
    g.painting = false;
    Json params = g.params;
    params["points"] = g.points;
    // The whole point list goes to the tool's command, not just the points not yet sent.
    const engine::CommandResult r = app.invoke(g.command, params);
    report(app, g.tool == Tool::Pencil ? "Pencil" : g.tool == Tool::Eraser ? "Eraser" : g.tool == Tool::MixerBrush ? "Mixer Brush" : "Brush Tool", r);
    // A failed commit cancels the live stroke so its pixels don't stay in the engine.
    if (!r.ok() && g.live) (void)app.invoke("brush.live.cancel");
    Preview& p = preview();
    const engine::OpenDocument* od = app.state().engine->active();
    // After a successful commit with a live preview shown, the tiles are kept for up to 30 frames
    // at this revision. Otherwise they are dropped at once.
    if (r.ok() && od && p.live) {
      p.heldRevision = od->revision;
      p.holdFrames = 30;
    } else {
      dropPreview(p);
    }
    g = Gesture{};
  }
  drawPanels(app, tool);
  return true;
}

void drawPaintOverlay(App& app, ImDrawList* dl, const engine::OpenDocument& od, const CanvasTransform& t) {
  AppState& st = app.state();
  Preview& p = preview();
  // New textures must come from the current host, and tiles of another document must not be drawn
  // over this one.
  if (st.platform.textures != p.host || od.sessionId != p.session) {
    dropPreview(p);
    p.host = st.platform.textures;
    p.session = od.sessionId;
  }
  // Falls back to 1 when the scale is not yet known (zero or negative).
  const double ppp = st.pixelsPerPoint > 0 ? st.pixelsPerPoint : 1.0;
  dl->PushClipRect(ImVec2(float(t.rect.x0), float(t.rect.y0)), ImVec2(float(t.rect.x1), float(t.rect.y1)), true);
  doc::Document shown;
  raster::Rect damage, touched;
  // liveDisplay fills `shown` with the document as the stroke currently paints it. `damage`
  // receives what changed since the last frame and `touched` the stroke's area so far. It returns
  // false when no live stroke is running.
  if (p.host && engine::liveDisplay(*st.engine, shown, &damage, &touched)) {
    p.live = true;
    p.holdFrames = 0;
    const int level = detailLevel(t.scale * ppp);
    const int T = raster::kTileSize;
    const raster::Rect area = touched.intersect(raster::Rect{0, 0, int(shown.size.width), int(shown.size.height)});
    // Covers every tile index under the touched area. Its end coordinates are exclusive, hence the
    // -1: an area ending at x1 = 2T has tile 1 as its last column, not tile 2.
    if (!area.empty())
      for (int ty = area.y0 / T; ty <= (area.y1 - 1) / T; ++ty)
        for (int tx = area.x0 / T; tx <= (area.x1 - 1) / T; ++tx) {
          const raster::Rect tr = raster::Rect::xywh(tx * T, ty * T, T, T);
          auto it = p.tiles.find({tx, ty});
          // New tiles, or tiles at another level, are rendered whole. Otherwise a tile is
          // re-rendered only when this frame's damage overlaps it, and then only the damaged part.
          const bool fresh = it == p.tiles.end() || it->second.level != level;
          if (fresh || !damage.intersect(tr).empty()) renderPreviewTile(p, shown, tx, ty, level, damage);
        }
    drawPreviewTiles(p, dl, t, ppp, shown.size);
  } else if (!p.tiles.empty()) {
    // After the stroke ends, tiles are shown only while the document is still at the committed
    // revision and hold frames remain. Any other revision drops them.
    if (p.holdFrames > 0 && od.revision == p.heldRevision) {
      --p.holdFrames;
      drawPreviewTiles(p, dl, t, ppp, od.doc().size);
    } else {
      dropPreview(p);
    }
  }

  // Brush cursor per the cursors preferences, above the canvas.
  const CursorState& cs = cursorState();
  // The cursor is drawn only when paintToolCanvas ran this frame and the canvas is hovered.
  if (cs.frame == ImGui::GetFrameCount() && cs.hovered) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const std::string kind = prefText(app, "cursors.paintingCursors", "normalTip");
    const bool onlyCross = cs.painting && prefBool(app, "cursors.showOnlyCrosshairWhilePainting");
    const ImU32 outline = prefColor(app, "cursors.brushPreviewColor", IM_COL32(255, 0, 0, 255));
    auto cross = [&](float r) {
      dl->AddLine(ImVec2(m.x - r, m.y), ImVec2(m.x + r, m.y), IM_COL32(0, 0, 0, 200), 1.f);
      dl->AddLine(ImVec2(m.x, m.y - r), ImVec2(m.x, m.y + r), IM_COL32(0, 0, 0, 200), 1.f);
    };
    // Only a small crosshair is drawn while painting with the crosshair-only preference, for the
    // "precise" kind, or while Caps Lock is on.
    if (onlyCross || kind == "precise" || app.state().capsLock) {
      cross(6);
    } else if (kind == "normalTip" || kind == "fullSizeTip") {
      // The outline radius is converted to screen pixels and kept at one or more. A black ring one
      // pixel outside the coloured ring keeps the outline visible on any background.
      const float r = std::max(1.f, float(brushOutlineRadius(kind, cs.size, cs.hardness) * t.scale));
      dl->AddCircle(m, r + 1, IM_COL32(0, 0, 0, 160), 0, 1.f);
      dl->AddCircle(m, r, outline, 0, 1.f);
      if (prefBool(app, "cursors.showCrosshairInBrushTip")) cross(4);
    }
    // The system cursor is hidden for every kind but "standard", including kinds that draw nothing
    // here.
    if (kind != "standard") ImGui::SetMouseCursor(ImGuiMouseCursor_None);
  }
  dl->PopClipRect();
}

}  // namespace tintwerk::shell
