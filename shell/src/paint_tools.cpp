// Painting tools on the canvas. A press begins an engine live stroke, every drag frame adds the
// new samples, and the release issues the tool's command with the whole point list, which
// commits the live stroke as it stands.

#include "paint_tools.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tintwerk/base/strings.hpp"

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
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(float(t.rect.x0), float(t.rect.y0)), ImVec2(float(t.rect.x1), float(t.rect.y1)), true);
  // Preview of the stroke so far: the path at the brush's width in the paint colour.
  if (g.painting && g.points.size() >= 1) {
    const doc::RgbColor fg = tool == Tool::Eraser ? app.state().engine->background : app.state().engine->foreground;
    const float op = static_cast<float>(b.value("opacity", 1.0)) * 0.85f;
    const ImU32 col = IM_COL32(int(fg.r * 255), int(fg.g * 255), int(fg.b * 255), int(op * 255));
    std::vector<ImVec2> pts;
    for (const auto& p : g.points) {
      const Vec2 s = t.docToScreen({p[0].get<double>(), p[1].get<double>()});
      pts.push_back(ImVec2(float(s.x), float(s.y)));
    }
    const float w = std::max(1.f, float(size * t.scale));
    if (pts.size() == 1) dl->AddCircleFilled(pts[0], w / 2, col);
    else {
      dl->AddPolyline(pts.data(), int(pts.size()), col, 0, w);
      for (const auto& p : pts) dl->AddCircleFilled(p, w / 2, col);
    }
  }
  // Cursor per the cursors preferences.
  if (hovered) {
    const std::string kind = prefText(app, "cursors.paintingCursors", "normalTip");
    const bool onlyCross = g.painting && prefBool(app, "cursors.showOnlyCrosshairWhilePainting");
    const ImU32 outline = prefColor(app, "cursors.brushPreviewColor", IM_COL32(255, 0, 0, 255));
    const ImVec2 m(float(mouse.x), float(mouse.y));
    auto cross = [&](float r) {
      dl->AddLine(ImVec2(m.x - r, m.y), ImVec2(m.x + r, m.y), IM_COL32(0, 0, 0, 200), 1.f);
      dl->AddLine(ImVec2(m.x, m.y - r), ImVec2(m.x, m.y + r), IM_COL32(0, 0, 0, 200), 1.f);
    };
    if (onlyCross || kind == "precise") {
      cross(6);
    } else if (kind == "normalTip" || kind == "fullSizeTip") {
      // Normal tip draws the part that covers at least half; full size the whole extent.
      const double hard = b.value("hardness", 1.0);
      const double factor = kind == "normalTip" ? std::max(0.5, 0.5 + 0.5 * hard) : 1.0;
      const float r = std::max(1.f, float(size / 2 * t.scale * (kind == "normalTip" ? factor : 1.3)));
      dl->AddCircle(m, r + 1, IM_COL32(0, 0, 0, 160), 0, 1.f);
      dl->AddCircle(m, r, outline, 0, 1.f);
      if (prefBool(app, "cursors.showCrosshairInBrushTip")) cross(4);
    }
    if (kind != "standard") ImGui::SetMouseCursor(ImGuiMouseCursor_None);
  }
  dl->PopClipRect();

  if (g.painting && !active) {
    g.painting = false;
    Json params = g.params;
    params["points"] = g.points;
    if (g.tool == Tool::MixerBrush) params.erase("zoom");
    const engine::CommandResult r = app.invoke(g.command, params);
    report(app, g.tool == Tool::Pencil ? "Pencil" : g.tool == Tool::Eraser ? "Eraser" : g.tool == Tool::MixerBrush ? "Mixer Brush" : "Brush Tool", r);
    if (!r.ok() && g.live) (void)app.invoke("brush.live.cancel");
    g = Gesture{};
  }
  drawPanels(app, tool);
  return true;
}

}  // namespace tintwerk::shell
