#pragma once
// File > Export As: the settings of file.export.exportAs with presets, a preview and the size
// the file will have; Quick Export in the preferred format from the File menu; and File > Save As,
// which shows the options of TIFF, Targa, DDS and JPEG before writing them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::shell {

class App;

// Menu commands the dialog takes over; nullopt for every other command.
std::optional<engine::CommandResult> exportCommand(App& app, const std::string& id, const nlohmann::json& params,
                                                   bool fromMenu);
void drawExportDialog(App& app);
// The Export As and Save As windows that are open, as ui.inspect lists dialogs.
nlohmann::json exportDialogsJson();
bool exportDialogOpen();
// Save As to a chosen path whose format has options: shows those options, then saves.
void showSaveOptions(App& app, const std::string& path);

// "TIFF", "Targa", "DDS" or "JPEG" for extensions whose options show before saving.
std::optional<std::string> formatWithOptions(const std::string& ext);
// While those options are open every other save is refused with the fixed text.
std::optional<std::string> saveRefusalWhileOptionsOpen(const std::string& id, bool optionsOpen);

// The default target beside the document's file (or in `fallbackDir`), with the format's extension.
std::string exportTargetPath(const std::string& documentFile, const std::string& documentName,
                             const std::string& format, const std::string& fallbackDir);

}  // namespace tintwerk::shell
