/*
 * Maps a theme name to the toolkit's global style and to a canvas pasteboard colour. Darkness is
 * the only property read from the name. darkTheme sorts names by a fixed list of light names, and
 * applyThemeStyle and pasteboardColor both branch on it, so every dark name gets one palette and
 * every light name another. kThemes serves only knownTheme, the check for names the preferences
 * accept.
 */
#include "theme.hpp"

#include <imgui.h>

namespace tintwerk::shell {

namespace {
// Only knownTheme reads this list, so adding a name here makes it acceptable, but its look still
// comes from whichever branch darkTheme picks.
const char* kThemes[] = {"pro",         "proMedium",  "proLightGray", "proLight", "studio",
                         "studioLight", "classic",    "solarizedDark", "adwaita", "adwaitaDark",
                         "breezeLight", "breezeDark", "softDark",     "softLight"};
// Converts 0–255 channel values to the toolkit's 0–1 floats; rgb(50, 50, 50) gives about 0.196 per
// channel.
ImVec4 rgb(int r, int g, int b, float a = 1.f) { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a); }
}  // namespace

bool knownTheme(const std::string& name) {
  for (const char* t : kThemes)
    if (name == t) return true;
  return false;
}

// Defined by exclusion: any name outside the seven light names counts as dark, including an
// unknown or empty one.
bool darkTheme(const std::string& name) {
  return !(name == "proLightGray" || name == "proLight" || name == "studioLight" ||
           name == "classic" || name == "adwaita" || name == "breezeLight" || name == "softLight");
}

unsigned pasteboardColor(const std::string& name) {
  return darkTheme(name) ? IM_COL32(40, 40, 40, 255) : IM_COL32(200, 200, 200, 255);
}

void applyThemeStyle(const std::string& name) {
  ImGuiStyle& st = ImGui::GetStyle();
  // Resets to the toolkit defaults first so that metrics and colours set by a previously applied
  // theme do not carry over.
  st = ImGuiStyle();
  st.WindowRounding = 0;
  st.ChildRounding = 0;
  st.FrameRounding = 3;
  st.PopupRounding = 4;
  st.GrabRounding = 3;
  st.TabRounding = 3;
  st.ScrollbarRounding = 3;
  st.WindowBorderSize = 1;
  st.FrameBorderSize = 0;
  st.WindowPadding = ImVec2(8, 6);
  st.FramePadding = ImVec2(6, 3);
  st.ItemSpacing = ImVec2(6, 4);
  st.ScrollbarSize = 12;
  ImVec4* c = st.Colors;
  if (darkTheme(name)) {
    // The stock palette fills every colour slot first, and the lines below then override only the
    // slots this theme tunes.
    ImGui::StyleColorsDark(&st);
    c[ImGuiCol_Text] = rgb(220, 220, 220);
    c[ImGuiCol_TextDisabled] = rgb(120, 120, 120);
    c[ImGuiCol_WindowBg] = rgb(50, 50, 50);
    c[ImGuiCol_ChildBg] = rgb(50, 50, 50, 0.f);
    c[ImGuiCol_PopupBg] = rgb(43, 43, 43);
    c[ImGuiCol_Border] = rgb(28, 28, 28);
    c[ImGuiCol_FrameBg] = rgb(38, 38, 38);
    c[ImGuiCol_FrameBgHovered] = rgb(60, 60, 60);
    c[ImGuiCol_FrameBgActive] = rgb(70, 70, 70);
    c[ImGuiCol_TitleBg] = rgb(36, 36, 36);
    c[ImGuiCol_TitleBgActive] = rgb(36, 36, 36);
    c[ImGuiCol_MenuBarBg] = rgb(36, 36, 36);
    c[ImGuiCol_Header] = rgb(70, 90, 120);
    c[ImGuiCol_HeaderHovered] = rgb(62, 62, 62);
    c[ImGuiCol_HeaderActive] = rgb(80, 104, 140);
    c[ImGuiCol_Button] = rgb(62, 62, 62);
    c[ImGuiCol_ButtonHovered] = rgb(78, 78, 78);
    c[ImGuiCol_ButtonActive] = rgb(40, 104, 186);
    c[ImGuiCol_CheckMark] = rgb(90, 160, 255);
    c[ImGuiCol_SliderGrab] = rgb(160, 160, 160);
    c[ImGuiCol_SliderGrabActive] = rgb(220, 220, 220);
    c[ImGuiCol_Tab] = rgb(40, 40, 40);
    c[ImGuiCol_TabHovered] = rgb(70, 70, 70);
    c[ImGuiCol_TabActive] = rgb(58, 58, 58);
    c[ImGuiCol_TabUnfocused] = rgb(40, 40, 40);
    c[ImGuiCol_TabUnfocusedActive] = rgb(54, 54, 54);
    c[ImGuiCol_Separator] = rgb(30, 30, 30);
    c[ImGuiCol_ScrollbarBg] = rgb(40, 40, 40);
  } else {
    // The light branch overrides fewer slots than the dark one, so TextDisabled, ChildBg,
    // FrameBgActive, Separator and the scrollbar, slider and check-mark colours keep the stock
    // light values.
    ImGui::StyleColorsLight(&st);
    c[ImGuiCol_Text] = rgb(30, 30, 30);
    c[ImGuiCol_WindowBg] = rgb(236, 236, 236);
    c[ImGuiCol_PopupBg] = rgb(246, 246, 246);
    c[ImGuiCol_Border] = rgb(190, 190, 190);
    c[ImGuiCol_FrameBg] = rgb(255, 255, 255);
    c[ImGuiCol_FrameBgHovered] = rgb(230, 236, 246);
    c[ImGuiCol_MenuBarBg] = rgb(222, 222, 222);
    c[ImGuiCol_TitleBg] = rgb(222, 222, 222);
    c[ImGuiCol_TitleBgActive] = rgb(222, 222, 222);
    c[ImGuiCol_Header] = rgb(180, 204, 238);
    c[ImGuiCol_HeaderHovered] = rgb(214, 222, 234);
    c[ImGuiCol_HeaderActive] = rgb(160, 190, 232);
    c[ImGuiCol_Button] = rgb(222, 222, 222);
    c[ImGuiCol_ButtonHovered] = rgb(206, 206, 206);
    c[ImGuiCol_ButtonActive] = rgb(120, 170, 240);
    c[ImGuiCol_Tab] = rgb(214, 214, 214);
    c[ImGuiCol_TabActive] = rgb(240, 240, 240);
    c[ImGuiCol_TabHovered] = rgb(228, 228, 228);
  }
}

}  // namespace tintwerk::shell
