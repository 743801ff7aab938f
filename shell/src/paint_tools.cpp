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

namespace tintwerk::shell {
namespace {

struct Gesture {
  bool painting = false;
  Tool tool = Tool::Brush;
  std::string command;
  Json params = Json::object();
  Json points = Json::array();
  std::size_t sent = 0;
  bool live = false;
};

Gesture& gesture() {
  static Gesture g;
  return g;
}

bool isPaintTool(Tool t) {
  return t == Tool::Brush || t == Tool::Pencil || t == Tool::Eraser || t == Tool::MixerBrush;
}

const char* commandFor(Tool t) {
  switch (t) {
    case Tool::Pencil: return "paint.pencil";
    case Tool::MixerBrush: return "paint.mixerBrush";
    default: return "paint.stroke";
  }
}

Json brush(App& app) {
  auto r = app.state().engine->execute("brush.get");
  return r.ok() ? *r : Json::object();
}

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

std::string prefText(App& app, const char* key, const char* fallback) {
  auto p = app.state().engine->preferences().get(key);
  return p.ok() && p->is_string() ? p->get<std::string>() : fallback;
}

bool prefBool(App& app, const char* key) {
  auto p = app.state().engine->preferences().get(key);
  return p.ok() && p->is_boolean() && p->get<bool>();
}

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
  void* tex = nullptr;
  int level = -1;
  int w = 0, h = 0;
  bool opaque = false;
};

struct Preview {
  TextureHost* host = nullptr;
  std::uint64_t session = 0;
  std::map<std::pair<int, int>, PreviewTile> tiles;
  bool live = false;
  // After the commit the tiles stay up (they equal the committed pixels) while the canvas
  // re-renders the damaged tiles, so the stroke never flickers back to the old pixels.
  std::uint64_t heldRevision = 0;
  int holdFrames = 0;
  std::vector<std::uint8_t> scratch;
};

Preview& preview() {
  static Preview p;
  return p;
}

void dropPreview(Preview& p) {
  for (auto& kv : p.tiles)
    if (kv.second.tex && p.host) p.host->destroy(kv.second.tex);
  p.tiles.clear();
  p.live = false;
  p.holdFrames = 0;
}

int detailLevel(double devicePixelsPerDocPixel) {
  int level = 0;
  while (level < 6 && devicePixelsPerDocPixel * double(1 << (level + 1)) <= 1.0) ++level;
  return level;
}

std::uint8_t toByte(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<std::uint8_t>(c * 255.f + 0.5f);
}

// Renders `part` of tile (tx, ty) (the whole tile when the texture is new or of another level).
void renderPreviewTile(Preview& p, const doc::Document& d, int tx, int ty, int level, const raster::Rect& part) {
  const int T = raster::kTileSize;
  const raster::Rect tr{tx * T, ty * T, std::min((tx + 1) * T, int(d.size.width)),
                        std::min((ty + 1) * T, int(d.size.height))};
  if (tr.empty()) return;
  PreviewTile& tile = p.tiles[{tx, ty}];
  const bool whole = !tile.tex || tile.level != level || level > 0;
  const raster::Rect r = whole ? tr : part.intersect(tr);
  if (r.empty()) return;
  const int outW = std::max(1, int((r.width() + (1 << level) - 1) >> level));
  const int outH = std::max(1, int((r.height() + (1 << level) - 1) >> level));
  const compose::CompositeBuffer buf = level == 0 ? compose::renderRegion(d, r) : compose::renderReduced(d, r, outW, outH);
  const int bw = int(buf.width()), bh = int(buf.height());
  if (bw <= 0 || bh <= 0) return;
  p.scratch.resize(std::size_t(bw) * std::size_t(bh) * 4);
  bool opaque = true;
  for (std::size_t i = 0; i < p.scratch.size(); ++i) p.scratch[i] = toByte(buf.rgba[i]);
  for (std::size_t i = 3; i < p.scratch.size() && opaque; i += 4) opaque = p.scratch[i] == 255;
  if (whole) {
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
    p.host->updateRegion(tile.tex, int(r.x0 - tr.x0), int(r.y0 - tr.y0), bw, bh, p.scratch.data());
    tile.opaque = tile.opaque && opaque;
  }
}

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

double brushOutlineRadius(const std::string& kind, double size, double hardness) {
  return paint::brushOutlineRadius(size, hardness, kind == "fullSizeTip");
}

// Cursor state handed from the gesture (before the canvas draws) to the overlay (after it).
struct CursorState {
  int frame = -1;
  bool hovered = false;
  bool painting = false;
  double size = 13, hardness = 1;
};

CursorState& cursorState() {
  static CursorState c;
  return c;
}

void sendNewPoints(App& app, Gesture& g) {
  if (!g.live || g.sent >= g.points.size()) return;
  Json batch = Json::array();
  for (std::size_t i = g.sent; i < g.points.size(); ++i) batch.push_back(g.points[i]);
  g.sent = g.points.size();
  auto r = app.invoke("brush.live.add", Json{{"points", batch}});
  if (!r.ok()) g.live = false;  // the final command repaints the stroke
}

// Brush Settings and Brushes: every section of the current brush, edited through tools.setBrush.
void drawPanels(App& app, Tool tool) {
  // Collapsed at the bottom left at first, so they don't cover the canvas.
  const ImVec2 disp = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(300, 420), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(60, disp.y - 90), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Brush Settings")) {
    Json b = brush(app);
    auto apply = [&](const Json& change) { report(app, "Brush Settings", app.invoke("tools.setBrush", change)); };
    auto slider = [&](const char* label, const Json& path, float lo, float hi, const char* fmt = "%.2f") {
      const Json* cur = &b;
      for (const auto& k : path) cur = &(*cur)[k.get<std::string>()];
      float v = cur->is_number() ? cur->get<float>() : lo;
      if (ImGui::SliderFloat(label, &v, lo, hi, fmt)) {
        Json change = v;
        for (auto it = path.rbegin(); it != path.rend(); ++it) change = Json{{it->get<std::string>(), change}};
        apply(change);
      }
    };
    auto check = [&](const char* label, const Json& path) {
      const Json* cur = &b;
      for (const auto& k : path) cur = &(*cur)[k.get<std::string>()];
      bool v = cur->is_boolean() && cur->get<bool>();
      if (ImGui::Checkbox(label, &v)) {
        Json change = v;
        for (auto it = path.rbegin(); it != path.rend(); ++it) change = Json{{it->get<std::string>(), change}};
        apply(change);
      }
    };
    if (ImGui::CollapsingHeader("Brush Tip Shape", ImGuiTreeNodeFlags_DefaultOpen)) {
      slider("Size", {"size"}, 1, 1000, "%.0f px");
      slider("Hardness", {"hardness"}, 0, 1);
      slider("Spacing", {"spacing"}, 0.01f, 10);
      check("Spacing on", {"spacingEnabled"});
      slider("Angle", {"angle"}, -180, 180, "%.0f");
      slider("Roundness", {"roundness"}, 0.01f, 1);
      check("Flip X", {"flipX"});
      ImGui::SameLine();
      check("Flip Y", {"flipY"});
      slider("Opacity", {"opacity"}, 0, 1);
      slider("Flow", {"flow"}, 0, 1);
      check("Pressure size", {"pressureSize"});
      ImGui::SameLine();
      check("Pressure opacity", {"pressureOpacity"});
    }
    const char* sections[][2] = {{"Shape Dynamics", "shapeDynamics"}, {"Scattering", "scattering"},
                                 {"Texture", "texture"},             {"Dual Brush", "dualBrush"},
                                 {"Color Dynamics", "colorDynamics"}, {"Transfer", "transfer"},
                                 {"Brush Pose", "pose"},             {"Smoothing", "smoothing"},
                                 {"Mixer", "mixer"}};
    for (auto& s : sections) {
      if (!ImGui::CollapsingHeader(s[0])) continue;
      ImGui::PushID(s[1]);
      const Json& rec = b[s[1]];
      for (auto it = rec.begin(); it != rec.end(); ++it) {
        const std::string k = it.key();
        if (it->is_boolean()) {
          check(k.c_str(), {s[1], k});
        } else if (it->is_number()) {
          const bool pct = std::string(s[1]) == "mixer" || k == "scale";
          slider(k.c_str(), {s[1], k}, 0, pct ? (k == "scale" ? 1000.f : 100.f) : (k == "count" ? 16.f : 1.f));
        } else if (it->is_object() && it->contains("jitter")) {
          ImGui::PushID(k.c_str());
          ImGui::TextUnformatted(k.c_str());
          slider("jitter", {s[1], k, "jitter"}, 0, 1);
          slider("minimum", {s[1], k, "minimum"}, 0, 1);
          static const char* kControls[] = {"off", "fade", "penPressure", "penTilt", "stylusWheel", "rotation",
                                            "initialDirection", "direction"};
          const std::string cur = (*it)["control"].get<std::string>();
          if (ImGui::BeginCombo("control", cur.c_str())) {
            for (const char* c : kControls)
              if (ImGui::Selectable(c, cur == c)) apply(Json{{s[1], {{k, {{"control", c}}}}}});
            ImGui::EndCombo();
          }
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    if (ImGui::CollapsingHeader("Other")) {
      check("Noise", {"noise"});
      check("Wet Edges", {"wetEdges"});
      check("Build-up", {"buildUp"});
      slider("Build-up rate", {"buildUpRate"}, 0, 100, "%.0f");
      check("Protect Texture", {"protectTexture"});
      check("Aliased", {"aliased"});
    }
  }
  ImGui::End();

  ImGui::SetNextWindowSize(ImVec2(220, 220), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(370, disp.y - 90), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Brushes")) {
    auto r = app.state().engine->execute("brush.presets.list");
    if (r.ok())
      for (const auto& p : (*r)["presets"]) {
        const std::string name = p.value("name", "");
        const std::string t = p.value("tool", "brush");
        if (t != "brush" && t != "eraser") continue;
        if (ImGui::Selectable(name.c_str()))
          report(app, "Brushes", app.invoke("tools.setBrush", Json{{"preset", name}}));
      }
    static char newName[64] = "";
    ImGui::InputText("##name", newName, sizeof newName);
    ImGui::SameLine();
    if (ImGui::Button("Save") && newName[0])
      report(app, "Brushes", app.invoke("brush.presets.save", Json{{"name", std::string(newName)}}));
  }
  ImGui::End();
  (void)tool;
}

}  // namespace

bool paintToolCanvas(App& app, Tool tool, const CanvasTransform& t, bool hovered, bool active) {
  if (!isPaintTool(tool)) return false;
  Gesture& g = gesture();
  ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  const Vec2 doc = t.screenToDoc(mouse);
  const Json b = brush(app);
  const double size = b.value("size", 13.0);

  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left) && !g.painting) {
    g = Gesture{};
    g.painting = true;
    g.tool = tool;
    g.command = commandFor(tool);
    g.params = Json::object();
    g.params["zoom"] = t.scale;
    if (tool == Tool::Eraser) g.params["erase"] = true;
    g.points.push_back({doc.x, doc.y, 1.0});
    // The Mixer Brush is not painted live: its strokes sample the canvas as they go.
    if (tool != Tool::MixerBrush) {
      auto r = app.invoke("brush.live.begin", Json{{"command", g.command}, {"params", g.params}});
      g.live = r.ok();
      // The live stroke fixed the seed; the final command uses the same one.
      if (g.live) g.params = (*r)["params"];
      sendNewPoints(app, g);
    }
  }
  if (g.painting && active) {
    const auto& last = g.points.back();
    if (std::hypot(doc.x - last[0].get<double>(), doc.y - last[1].get<double>()) >= 0.5) {
      g.points.push_back({doc.x, doc.y, 1.0});
      sendNewPoints(app, g);
    }
  }
  // Without a live stroke (Mixer Brush) the path is outlined at the brush's width instead.
  if (g.painting && !g.live && !g.points.empty()) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(float(t.rect.x0), float(t.rect.y0)), ImVec2(float(t.rect.x1), float(t.rect.y1)), true);
    const doc::RgbColor fg = app.state().engine->foreground;
    const ImU32 col = IM_COL32(int(fg.r * 255), int(fg.g * 255), int(fg.b * 255), 160);
    std::vector<ImVec2> pts;
    for (const auto& p : g.points) {
      const Vec2 sp = t.docToScreen({p[0].get<double>(), p[1].get<double>()});
      pts.push_back(ImVec2(float(sp.x), float(sp.y)));
    }
    const float w = std::max(1.f, float(size * t.scale));
    dl->AddPolyline(pts.data(), int(pts.size()), col, 0, w);
    for (const auto& p : pts) dl->AddCircleFilled(p, w / 2, col);
    dl->PopClipRect();
  }
  CursorState& cs = cursorState();
  cs.frame = ImGui::GetFrameCount();
  cs.hovered = hovered;
  cs.painting = g.painting;
  cs.size = size;
  cs.hardness = b.value("hardness", 1.0);

  if (g.painting && !active) {
    g.painting = false;
    Json params = g.params;
    params["points"] = g.points;
    if (g.tool == Tool::MixerBrush) params.erase("zoom");
    const engine::CommandResult r = app.invoke(g.command, params);
    report(app, g.tool == Tool::Pencil ? "Pencil" : g.tool == Tool::Eraser ? "Eraser" : g.tool == Tool::MixerBrush ? "Mixer Brush" : "Brush Tool", r);
    if (!r.ok() && g.live) (void)app.invoke("brush.live.cancel");
    Preview& p = preview();
    const engine::OpenDocument* od = app.state().engine->active();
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
  if (st.platform.textures != p.host || od.sessionId != p.session) {
    dropPreview(p);
    p.host = st.platform.textures;
    p.session = od.sessionId;
  }
  const double ppp = st.pixelsPerPoint > 0 ? st.pixelsPerPoint : 1.0;
  dl->PushClipRect(ImVec2(float(t.rect.x0), float(t.rect.y0)), ImVec2(float(t.rect.x1), float(t.rect.y1)), true);
  doc::Document shown;
  raster::Rect damage, touched;
  if (p.host && engine::liveDisplay(*st.engine, shown, &damage, &touched)) {
    p.live = true;
    p.holdFrames = 0;
    const int level = detailLevel(t.scale * ppp);
    const int T = raster::kTileSize;
    const raster::Rect area = touched.intersect(raster::Rect{0, 0, int(shown.size.width), int(shown.size.height)});
    if (!area.empty())
      for (int ty = area.y0 / T; ty <= (area.y1 - 1) / T; ++ty)
        for (int tx = area.x0 / T; tx <= (area.x1 - 1) / T; ++tx) {
          const raster::Rect tr = raster::Rect::xywh(tx * T, ty * T, T, T);
          auto it = p.tiles.find({tx, ty});
          const bool fresh = it == p.tiles.end() || it->second.level != level;
          if (fresh || !damage.intersect(tr).empty()) renderPreviewTile(p, shown, tx, ty, level, damage);
        }
    drawPreviewTiles(p, dl, t, ppp, shown.size);
  } else if (!p.tiles.empty()) {
    if (p.holdFrames > 0 && od.revision == p.heldRevision) {
      --p.holdFrames;
      drawPreviewTiles(p, dl, t, ppp, od.doc().size);
    } else {
      dropPreview(p);
    }
  }

  // Brush cursor per the cursors preferences, above the canvas.
  const CursorState& cs = cursorState();
  if (cs.frame == ImGui::GetFrameCount() && cs.hovered) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const std::string kind = prefText(app, "cursors.paintingCursors", "normalTip");
    const bool onlyCross = cs.painting && prefBool(app, "cursors.showOnlyCrosshairWhilePainting");
    const ImU32 outline = prefColor(app, "cursors.brushPreviewColor", IM_COL32(255, 0, 0, 255));
    auto cross = [&](float r) {
      dl->AddLine(ImVec2(m.x - r, m.y), ImVec2(m.x + r, m.y), IM_COL32(0, 0, 0, 200), 1.f);
      dl->AddLine(ImVec2(m.x, m.y - r), ImVec2(m.x, m.y + r), IM_COL32(0, 0, 0, 200), 1.f);
    };
    if (onlyCross || kind == "precise") {
      cross(6);
    } else if (kind == "normalTip" || kind == "fullSizeTip") {
      const float r = std::max(1.f, float(brushOutlineRadius(kind, cs.size, cs.hardness) * t.scale));
      dl->AddCircle(m, r + 1, IM_COL32(0, 0, 0, 160), 0, 1.f);
      dl->AddCircle(m, r, outline, 0, 1.f);
      if (prefBool(app, "cursors.showCrosshairInBrushTip")) cross(4);
    }
    if (kind != "standard") ImGui::SetMouseCursor(ImGuiMouseCursor_None);
  }
  dl->PopClipRect();
}

}  // namespace tintwerk::shell
