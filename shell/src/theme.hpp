#pragma once
#include <string>

namespace tintwerk::shell {
// Whether a theme name is one the preferences accept, and whether it is a dark one.
bool knownTheme(const std::string& name);
bool darkTheme(const std::string& name);
// Installs the toolkit colours and metrics of a theme (unknown light themes look like
// proLight, unknown dark ones like pro).
void applyThemeStyle(const std::string& name);
// Canvas pasteboard colour of the theme.
unsigned pasteboardColor(const std::string& name);
}  // namespace tintwerk::shell
