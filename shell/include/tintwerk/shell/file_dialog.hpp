#pragma once
// The editor's own Open and Save choosers. Each is a dialog record (kinds `openFile` and
// `saveFile`), so automation lists, fills and confirms it like any other dialog; the folder
// listing comes from the platform's `listDirectory` hook.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/shell/dialogs.hpp"
#include "tintwerk/shell/platform.hpp"

namespace tintwerk::shell {

// The canonical form of `path` when it lies inside the folder `authority` (both resolved,
// symbolic links included), otherwise nothing. Scripted opens read only there.
std::optional<std::string> insideReadAuthority(const std::string& authority, const std::string& path);

class App;

inline constexpr const char* kAllFormats = "All Formats";
inline constexpr const char* kAllFiles = "All Files";

// Lower-case extension after the last dot of a file name ("" without one).
std::string fileExtension(std::string_view name);
// Whether a file name passes the filter (an empty list lets every file through).
bool extensionAllowed(std::string_view name, const std::vector<std::string>& extensions);
// What the chooser shows of a folder: hidden names left out, folders first, then the files
// the filter lets through, each group by name without regard to case.
std::vector<DirEntry> chooserEntries(std::vector<DirEntry> all, const std::vector<std::string>& extensions);
// "/a/b" → "/a"; the root stays the root.
std::string parentDirectory(const std::string& dir);
// A name typed into the chooser against its folder; absolute names stand as they are.
std::string resolveInDirectory(const std::string& dir, const std::string& name);

// What OK does with the chosen files.
enum class ChooserPurpose { Open, SaveAs };

// Opens a chooser dialog in `directory` (the platform's start folder when empty); its id.
Expected<std::string> openFileChooser(App& app, ChooserPurpose purpose, std::string directory,
                                      std::string name = {});
bool isFileChooser(const Dialog& d);
// OK pressed by the user (scripted = false) or through automation (scripted = true: opening
// is held to the automation read authority). `choice` "replace" answers the overwrite question.
nlohmann::json confirmFileChooser(App& app, Dialog& d, const nlohmann::json& choice, bool scripted);
// The chooser's body and buttons inside its modal window.
void drawFileChooser(App& app, Dialog& d);
// File > Open and File > Save As from a menu or shortcut without a path; nullopt otherwise.
std::optional<engine::CommandResult> fileChooserCommand(App& app, const std::string& id,
                                                        const nlohmann::json& params, bool fromMenu);

}  // namespace tintwerk::shell
