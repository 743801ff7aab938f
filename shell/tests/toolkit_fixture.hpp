// Shared by the shell tests that drive whole frames: a toolkit context with built fonts, as the
// platform entry would leave it before the first frame.
#pragma once

#include <imgui.h>

#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell::test_support {

inline void startToolkit(float width, float height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  io.IniFilename = nullptr;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

// One whole frame as the platform entry runs it: raw input, logic at `time`, interface, paint.
inline void runFrame(App& app, double time) {
  app.rawInput({});
  ImGui::NewFrame();
  app.frameLogic(time);
  app.frameInterface();
  ImGui::Render();
  app.afterPaint();
}

}  // namespace tintwerk::shell::test_support
