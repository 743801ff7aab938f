// Export As dialog and the File menu's Quick Export.

#include "export_dialog.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/file_dialog.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {

using Json = nlohmann::json;

// Format keys and menu labels pair by index; indexOf maps an unknown key to 0, PNG.
const char* const kFormats[] = {"png", "jpg", "webp", "tif", "tga", "ico", "jxl"};
const char* const kFormatLabels[] = {"PNG", "JPG", "WebP", "TIFF", "TGA", "ICO", "JPEG XL"};
// These keys double as their own labels in the combo.
const char* const kResample[] = {"bicubicAutomatic", "bicubic", "bicubicSmoother", "bicubicSharper", "bilinear",
                                 "nearest"};
const char* const kMetadata[] = {"none", "exif", "all"};
const char* const kTgaBits[] = {"auto", "24", "32"};

// One dialog state for the whole app, held in ui(); document records the session the settings
// belong to, and justOpened asks the next frame to open the popup.
struct ExportUi {
  bool open = false, justOpened = false;
  std::uint64_t document = 0;
  Json settings;
  char path[1024] = {};
  char presetName[128] = {};
  std::string preset;  // the preset last applied
  Json presets = Json::array();
  std::string error, estimate;
  // dirty and changedAt debounce the size estimate: each edit sets both, and drawExportDialog
  // encodes again 0.3 s after the last one.
  bool dirty = true;
  double changedAt = 0;
  // Preview of the composite at the export size's aspect.
  void* texture = nullptr;
  int texW = 0, texH = 0;
  // The host that created texture, kept so the same host destroys it.
  TextureHost* host = nullptr;
};

ExportUi& ui() {
  static ExportUi u;
  return u;
}

// Falls back to 0 when v is not listed, so an unknown stored value shows as the first entry.
int indexOf(const char* const* list, std::size_t n, const std::string& v) {
  for (std::size_t i = 0; i < n; ++i)
    if (v == list[i]) return int(i);
  return 0;
}

// Returns def when the key is missing or not a string.
std::string str(const Json& j, const char* key, const char* def) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string(def);
}


// Width and height are absent; openExportDialog sets them to the document size on every opening.
Json defaultSettings() {
  return Json{{"format", "png"},   {"quality", 90},        {"lossless", false},       {"transparency", true},
              {"scale", 100},      {"resample", "bicubicAutomatic"}, {"metadata", "none"}, {"tgaBits", "auto"},
              {"sizing", "scale"}, {"lockAspect", true},    {"profile", "document"},  {"embedProfile", true}};
}

// The settings a request sends: only those that apply to the chosen format and sizing.
Json requestSettings(const Json& s) {
  // For png with scale sizing this drops quality, lossless, tgaBits, width, height and lockAspect;
  // the dialog's own settings keep them for when the user switches back.
  Json out = s;
  const std::string f = str(s, "format", "png");
  if (f != "jpg" && f != "webp") out.erase("quality");
  if (f != "webp" && f != "jxl") out.erase("lossless");
  if (f != "tga") out.erase("tgaBits");
  if (str(s, "sizing", "scale") == "scale") {
    out.erase("width");
    out.erase("height");
    out.erase("lockAspect");
  } else {
    out.erase("scale");
  }
  return out;
}

// Strips an extension only when its dot follows the last slash: 'a/b.tif' becomes 'a/b.png',
// 'v1.2/pic' becomes 'v1.2/pic.png'. The result is truncated to fit cap.
void setExtension(char* path, std::size_t cap, const std::string& format) {
  std::string p = path;
  const auto slash = p.find_last_of('/');
  const auto dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  p += "." + format;
  std::snprintf(path, cap, "%s", p.c_str());
}

void refreshPresets(App& app) {
  auto r = app.invoke("file.export.presets.get", Json::object());
  // A failed request, or one without presets, leaves an empty list.
  ui().presets = r && r->contains("presets") ? (*r)["presets"] : Json::array();
}

// Also resets the size so nothing draws a freed texture.
void dropTexture() {
  ExportUi& u = ui();
  if (u.texture && u.host) u.host->destroy(u.texture);
  u.texture = nullptr;
  u.texW = u.texH = 0;
}

// A small image of the composite over white (transparency shows as white, as most viewers do).
void buildPreview(App& app) {
  ExportUi& u = ui();
  dropTexture();
  const auto* od = app.state().engine->active();
  u.host = app.state().platform.textures;
  if (!od || !u.host) return;
  const doc::Document& d = od->doc();
  const std::uint64_t w = d.size.width, h = d.size.height;
  // At most 2^24 pixels are composited for the preview: 4096 × 4096 still gets one, 4097 × 4096
  // does not.
  if (w == 0 || h == 0 || w * h > (std::uint64_t(1) << 24)) return;  // large canvases: size only
  const compose::CompositeBuffer b = compose::renderRegion(d, d.canvas());
  if (b.rgba.empty()) return;
  const int side = 240;
  // Shrinks the longer side to at most 240 and never enlarges: 1000 × 500 gives f 0.24 and a 240 ×
  // 120 texture.
  const double f = std::min(1.0, double(side) / double(std::max(w, h)));
  const int tw = std::max(1, int(std::lround(double(w) * f))), th = std::max(1, int(std::lround(double(h) * f)));
  std::vector<std::uint8_t> px(std::size_t(tw) * std::size_t(th) * 4);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      // Nearest sampling; the clamp keeps rounding at the far edge inside the canvas.
      const std::size_t sx = std::min<std::size_t>(std::size_t(double(x) / f), w - 1);
      const std::size_t sy = std::min<std::size_t>(std::size_t(double(y) / f), h - 1);
      const float* s = &b.rgba[(sy * w + sx) * 4];
      std::uint8_t* o = &px[(std::size_t(y) * std::size_t(tw) + std::size_t(x)) * 4];
      const float a = std::clamp(s[3], 0.f, 1.f);
      // Each channel is s·a + (1 − a): s 0.2 at alpha 0.5 gives 0.6, stored as 153.
      for (int c = 0; c < 3; ++c) o[c] = std::uint8_t(std::lround(std::clamp(s[c] * a + 1.f - a, 0.f, 1.f) * 255.f));
      o[3] = 255;
    }
  u.texture = u.host->create(tw, th, px.data(), false, false);
  u.texW = tw;
  u.texH = th;
}

// The size estimate is a real encode into a scratch file, so it is exact for these settings.
void estimate(App& app) {
  ExportUi& u = ui();
  const std::string f = str(u.settings, "format", "png");
  // The process id keeps the scratch files of two running instances apart; the extension matches
  // the format so the encoder picks it.
  const std::string scratch = (std::filesystem::temp_directory_path() /
                               ("tintwerk-export-estimate-" + std::to_string(::getpid()) + "." + f))
                                  .string();
  Json params = requestSettings(u.settings);
  params["path"] = scratch;
  // The same request the Export button sends, aimed at the scratch path.
  auto r = app.invoke("file.export.exportAs", params);
  if (!r) {
    u.estimate.clear();
    u.error = r.error().display();
  } else {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(scratch, ec);
    u.error.clear();
    // A size that cannot be read shows as '?' while the pixel size from the response still shows.
    u.estimate = strprintf("%s, %d × %d px", ec ? "?" : sizeText(bytes).c_str(), (*r)["width"].get<int>(),
                           (*r)["height"].get<int>());
  }
  std::error_code ec;
  // Removed whether or not the export succeeded; a failure to remove is ignored.
  std::filesystem::remove(scratch, ec);
}

// Settings persist between openings for the same document session and reset to defaults for
// another; the pixel size is reset to the document's each time.
engine::CommandResult openExportDialog(App& app) {
  const auto* od = app.state().engine->active();
  if (!od) return unexpected(engine::CommandError::noDocument());
  ExportUi& u = ui();
  if (u.settings.is_null() || u.document != od->sessionId) u.settings = defaultSettings();
  u.document = od->sessionId;
  u.settings["width"] = od->doc().size.width;
  u.settings["height"] = od->doc().size.height;
  std::error_code ec;
  // The target sits beside the document file when it has one, otherwise in the current directory.
  const std::string target = exportTargetPath(od->filePath, od->doc().name, str(u.settings, "format", "png"),
                                              std::filesystem::current_path(ec).string());
  std::snprintf(u.path, sizeof u.path, "%s", target.c_str());
  u.open = u.justOpened = true;
  u.dirty = true;
  u.error.clear();
  u.estimate.clear();
  refreshPresets(app);
  buildPreview(app);
  return Json{{"dialog", "exportAs"}};
}

void changed() {
  ui().dirty = true;
  // Timestamp for the 0.3 s debounce in drawExportDialog.
  ui().changedAt = ImGui::GetTime();
}

// Must run inside the popup, as it closes the current popup.
void close() {
  dropTexture();
  ui().open = false;
  ImGui::CloseCurrentPopup();
}

// Returns true when any entry is picked, even the one already selected, so callers mark the
// settings changed.
bool combo(const char* label, Json& s, const char* key, const char* const* values, const char* const* labels,
           std::size_t n) {
  int cur = indexOf(values, n, str(s, key, values[0]));
  bool hit = false;
  if (ImGui::BeginCombo(label, labels[cur])) {
    for (std::size_t i = 0; i < n; ++i)
      if (ImGui::Selectable(labels[i], int(i) == cur)) {
        s[key] = values[i];
        hit = true;
      }
    ImGui::EndCombo();
  }
  return hit;
}

void drawSettings(App& app) {
  ExportUi& u = ui();
  Json& s = u.settings;
  const auto* od = app.state().engine->active();
  // Without a document the reference size is 1 × 1, so the aspect lock never divides by zero.
  const double w0 = od ? od->doc().size.width : 1, h0 = od ? od->doc().size.height : 1;
  ImGui::PushItemWidth(200);
  if (combo("Format", s, "format", kFormats, kFormatLabels, std::size(kFormats))) {
    // A format change renames the path's extension to match.
    setExtension(u.path, sizeof u.path, str(s, "format", "png"));
    changed();
  }
  const std::string f = str(s, "format", "png");
  if (f == "jpg" || f == "webp") {
    int q = s.value("quality", 90);
    if (ImGui::SliderInt("Quality", &q, 1, 100, "%d%%")) s["quality"] = q, changed();
  }
  if (f == "webp" || f == "jxl") {
    bool l = s.value("lossless", false);
    if (ImGui::Checkbox("Lossless", &l)) s["lossless"] = l, changed();
  }
  if (f == "tga" && combo("TGA bits", s, "tgaBits", kTgaBits, kTgaBits, std::size(kTgaBits))) changed();
  bool t = s.value("transparency", true);
  // JPG has no transparency, so the checkbox is disabled but its stored value kept.
  if (f == "jpg") ImGui::BeginDisabled();
  if (ImGui::Checkbox("Transparency", &t)) s["transparency"] = t, changed();
  if (f == "jpg") ImGui::EndDisabled();
  ImGui::Separator();
  int sizing = str(s, "sizing", "scale") == "pixels" ? 1 : 0;
  if (ImGui::RadioButton("Scale", &sizing, 0)) s["sizing"] = "scale", changed();
  ImGui::SameLine();
  if (ImGui::RadioButton("Pixels", &sizing, 1)) s["sizing"] = "pixels", changed();
  if (sizing == 0) {
    double sc = s.value("scale", 100.0);
    if (ImGui::InputDouble("Scale %", &sc, 0, 0, "%g")) s["scale"] = sc, changed();
  } else {
    bool lock = s.value("lockAspect", true);
    int w = s.value("width", int(w0)), h = s.value("height", int(h0));
    if (ImGui::InputInt("Width", &w, 0)) {
      s["width"] = std::max(1, w);
      // With the aspect locked the other side follows the document's ratio: a 4000 × 3000 document
      // at width 800 gets height 600; zero or negative input becomes 1.
      if (lock) s["height"] = std::max(1, int(std::lround(double(std::max(1, w)) * h0 / w0)));
      changed();
    }
    if (ImGui::InputInt("Height", &h, 0)) {
      s["height"] = std::max(1, h);
      if (lock) s["width"] = std::max(1, int(std::lround(double(std::max(1, h)) * w0 / h0)));
      changed();
    }
    if (ImGui::Checkbox("Lock aspect", &lock)) s["lockAspect"] = lock, changed();
  }
  if (combo("Resample", s, "resample", kResample, kResample, std::size(kResample))) changed();
  ImGui::Separator();
  if (combo("Metadata", s, "metadata", kMetadata, kMetadata, std::size(kMetadata))) changed();
  static const char* const kProfiles[] = {"document", "srgb"};
  static const char* const kProfileLabels[] = {"Document profile", "Convert to sRGB"};
  if (combo("Colour", s, "profile", kProfiles, kProfileLabels, 2)) changed();
  bool embed = s.value("embedProfile", true);
  if (ImGui::Checkbox("Embed colour profile", &embed)) s["embedProfile"] = embed, changed();
  ImGui::PopItemWidth();
}

// Picking a preset copies each of its keys but name over the settings, so keys the preset lacks
// keep their current values; it then fixes the extension and fills the name field.
void drawPresets(App& app) {
  ExportUi& u = ui();
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Preset", u.preset.empty() ? "(none)" : u.preset.c_str())) {
    for (const Json& p : u.presets) {
      const std::string name = p.value("name", std::string());
      if (ImGui::Selectable(name.c_str(), name == u.preset)) {
        u.preset = name;
        for (auto it = p.begin(); it != p.end(); ++it)
          if (it.key() != "name") u.settings[it.key()] = it.value();
        setExtension(u.path, sizeof u.path, str(u.settings, "format", "png"));
        std::snprintf(u.presetName, sizeof u.presetName, "%s", name.c_str());
        changed();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SetNextItemWidth(200);
  ImGui::InputTextWithHint("##presetName", "preset name", u.presetName, sizeof u.presetName);
  ImGui::SameLine();
  // Stores only the settings relevant to the format and sizing, under the typed name, then reloads
  // the list.
  if (ImGui::Button("Save Preset")) {
    Json p = requestSettings(u.settings);
    p["name"] = std::string(u.presetName);
    auto r = app.invoke("file.export.presets.save", p);
    u.error = r ? std::string() : r.error().display();
    if (r) u.preset = u.presetName;
    refreshPresets(app);
  }
  ImGui::SameLine();
  // The button is drawn before the test so it shows every frame; with no preset chosen a click
  // does nothing.
  if (ImGui::Button("Delete") && !u.preset.empty()) {
    auto r = app.invoke("file.export.presets.delete", Json{{"name", u.preset}});
    u.error = r ? std::string() : r.error().display();
    if (r) u.preset.clear();
    refreshPresets(app);
  }
}

// --- Save As with the options of TIFF, Targa, DDS and JPEG -----------------------------------

struct SaveUi {
  // Save As has two pages: the path page, and when options is set the chosen format's options
  // page.
  bool open = false, justOpened = false;
  bool options = false;  // the format's options are showing
  std::string format;    // "TIFF", "Targa", "DDS", "JPEG"
  char path[1024] = {};
  int jpegQuality = 90;
  // The radio values are the bit depths themselves, with 0 for automatic.
  int tgaBits = 0;       // 0 auto, 24, 32
  int ddsCompression = 0;
  std::string error;
};

SaveUi& saveUi() {
  static SaveUi u;
  return u;
}

// Indexed by ddsCompression, in the order of the labels in drawSaveDialog.
const char* const kDdsCompression[] = {"none", "bc1", "bc2", "bc3"};

engine::CommandResult openSaveAs(App& app) {
  const auto* od = app.state().engine->active();
  if (!od) return unexpected(engine::CommandError::noDocument());
  SaveUi& u = saveUi();
  std::error_code ec;
  // An unsaved document is offered with the inkl extension; otherwise the text after the last dot
  // of its file path is kept.
  const std::string ext = od->filePath.empty() ? std::string("inkl") : od->filePath.substr(od->filePath.find_last_of('.') + 1);
  const std::string target = exportTargetPath(od->filePath, od->doc().name, ext, std::filesystem::current_path(ec).string());
  std::snprintf(u.path, sizeof u.path, "%s", target.c_str());
  u.open = u.justOpened = true;
  u.options = false;
  u.error.clear();
  return Json{{"dialog", "saveAs"}};
}

// The request's result goes through awaitJob before it is checked; on failure the dialog stays
// open showing the message.
void saveWith(App& app, const Json& extra) {
  SaveUi& u = saveUi();
  Json p = extra;
  p["path"] = std::string(u.path);
  u.options = false;  // answered: the save itself may run now
  auto r = engine::awaitJob(*app.state().engine, app.invoke("file.saveAs", p));
  if (!r) {
    u.error = r.error().display();
    return;
  }
  app.setStatus("Saved " + std::string(u.path));
  u.open = false;
  ImGui::CloseCurrentPopup();
}

void drawSaveDialog(App& app) {
  SaveUi& u = saveUi();
  if (!u.open) return;
  const char* title = "Save As###saveAsDialog";
  if (u.justOpened) {
    ImGui::OpenPopup(title);
    u.justOpened = false;
  }
  ImGui::SetNextWindowSize(ImVec2(560, 0));
  ImGui::SetNextWindowBgAlpha(1.f);  // opaque over the canvas
  // The popup was closed by other means, so both flags are cleared.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize)) {
    u.open = u.options = false;
    return;
  }
  // Escape is read before the page is drawn and acted on with Cancel at the end, so both close the
  // dialog the same way.
  bool cancel = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (!u.options) {
    ImGui::SetNextItemWidth(460);
    ImGui::InputText("File", u.path, sizeof u.path);
    if (ImGui::Button("Save", ImVec2(120, 0))) {
      // Lower-cases the text after the last dot: 'photo.JPG' gives 'jpg', which selects the JPEG
      // options.
      const std::string ext = [&] {
        std::string p = u.path;
        const auto dot = p.find_last_of('.');
        std::string e = dot == std::string::npos ? std::string() : p.substr(dot + 1);
        for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
        return e;
      }();
      // Formats with options switch to the options page instead of saving; other extensions save
      // at once.
      if (auto f = formatWithOptions(ext)) {
        u.format = *f;
        u.options = true;
        u.error.clear();
      } else {
        saveWith(app, Json::object());
      }
    }
  } else {
    ImGui::Text("%s Options", u.format.c_str());
    ImGui::Separator();
    Json extra = Json::object();
    if (u.format == "JPEG") {
      ImGui::SliderInt("Quality", &u.jpegQuality, 1, 100, "%d%%");
      extra["quality"] = u.jpegQuality;
    } else if (u.format == "Targa") {
      ImGui::RadioButton("Automatic", &u.tgaBits, 0);
      ImGui::SameLine();
      ImGui::RadioButton("24 bits", &u.tgaBits, 24);
      ImGui::SameLine();
      ImGui::RadioButton("32 bits", &u.tgaBits, 32);
      // Sent as the strings the save request takes: 'auto', '24' or '32'.
      extra["tgaBits"] = u.tgaBits == 0 ? "auto" : u.tgaBits == 24 ? "24" : "32";
    } else if (u.format == "DDS") {
      static const char* const kLabels[] = {"Uncompressed", "BC1 (DXT1)", "BC2 (DXT3)", "BC3 (DXT5)"};
      ImGui::SetNextItemWidth(200);
      ImGui::Combo("Compression", &u.ddsCompression, kLabels, 4);
      // Clamped so an out-of-range index still names a listed compression.
      extra["ddsCompression"] = kDdsCompression[std::clamp(u.ddsCompression, 0, 3)];
    } else {
      // TIFF has no controls here; OK saves it with no extra settings.
      ImGui::TextDisabled("The layers are flattened into one image.");
    }
    if (ImGui::Button("OK", ImVec2(120, 0))) saveWith(app, extra);
  }
  if (!u.error.empty()) {
    ImGui::PushTextWrapPos(540);
    ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", u.error.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) cancel = true;
  // u.open is already false if saveWith closed the popup this frame, so it is not closed twice.
  if (cancel && u.open) {
    u.open = u.options = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Matches are exact and case-sensitive; drawSaveDialog lower-cases the extension before calling.
std::optional<std::string> formatWithOptions(const std::string& ext) {
  if (ext == "tif" || ext == "tiff") return std::string("TIFF");
  if (ext == "tga" || ext == "icb" || ext == "vda" || ext == "vst") return std::string("Targa");
  if (ext == "dds") return std::string("DDS");
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return std::string("JPEG");
  return std::nullopt;
}

// While a format's options page awaits an answer, each listed save or export command is refused;
// saveWith clears options before its own file.saveAs, so that one passes.
std::optional<std::string> saveRefusalWhileOptionsOpen(const std::string& id, bool optionsOpen) {
  if (!optionsOpen) return std::nullopt;
  if (id == "file.save" || id == "file.saveAs" || id == "file.saveACopy" || id == "file.export.exportAs" ||
      id == "file.export.quickExport" || id == "file.export.quickExportAsPng")
    return std::string("Answer the TIFF, Targa, DDS or JPEG Options before starting another save");
  return std::nullopt;
}

// '/work/art.inkl' named 'art.inkl' with png gives '/work/art.png'; a name like '.tmp', whose only
// dot leads, keeps it, and an empty directory becomes '.'.
std::string exportTargetPath(const std::string& documentFile, const std::string& documentName,
                             const std::string& format, const std::string& fallbackDir) {
  std::string dir = fallbackDir;
  if (const auto slash = documentFile.find_last_of('/'); slash != std::string::npos) dir = documentFile.substr(0, slash);
  std::string stem = documentName.empty() ? std::string("Untitled") : documentName;
  if (const auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  return (dir.empty() ? std::string(".") : dir) + "/" + stem + "." + format;
}

// The refusal applies to every caller; past it, only menu calls without parameters are handled
// here, and nullopt lets the command run as usual.
std::optional<engine::CommandResult> exportCommand(App& app, const std::string& id, const Json& params,
                                                   bool fromMenu) {
  if (auto refusal = saveRefusalWhileOptionsOpen(id, saveUi().open && saveUi().options))
    return engine::CommandResult(unexpected(engine::CommandError::failed(*refusal)));
  if (!fromMenu || !(params.is_null() || params.empty())) return std::nullopt;
  if (id == "file.export.exportAs") return openExportDialog(app);
  if (id == "file.saveAs") return openSaveAs(app);
  // The menu item is named after the preferred Quick Export format and writes that format.
  if (id == "file.export.quickExportAsPng") {
    auto f = app.state().engine->preferences().get("export.quickExportFormat");
    // A missing or non-string preference counts as PNG.
    const bool png = !f.ok() || !f->is_string() || f->get<std::string>() == "png";
    auto r = engine::invoke(*app.state().engine, png ? "file.export.quickExportAsPng" : "file.export.quickExport",
                            Json::object());
    if (r && r->contains("path")) app.setStatus("Exported " + (*r)["path"].get<std::string>());
    return r;
  }
  return std::nullopt;
}

// Opens Save As directly on the options page when the path's format has options, otherwise on the
// path page.
void showSaveOptions(App&, const std::string& path) {
  SaveUi& u = saveUi();
  std::snprintf(u.path, sizeof u.path, "%s", path.c_str());
  u.format = formatWithOptions(fileExtension(path)).value_or("");
  u.open = u.justOpened = true;
  u.options = !u.format.empty();
  u.error.clear();
}

bool exportDialogOpen() { return ui().open || saveUi().open; }

// Lists each open dialog with its current path as JSON.
nlohmann::json exportDialogsJson() {
  Json out = Json::array();
  if (ui().open)
    out.push_back({{"id", "exportAs"}, {"kind", "exportAs"}, {"title", "Export As"}, {"modal", true},
                   {"fields", {{"path", std::string(ui().path)}}}});
  if (saveUi().open)
    out.push_back({{"id", "saveAs"}, {"kind", "saveAs"}, {"title", "Save As"}, {"modal", true},
                   {"fields", {{"path", std::string(saveUi().path)}}}});
  return out;
}

void drawExportDialog(App& app) {
  // Save As is drawn first on every frame, whether or not Export As is open.
  drawSaveDialog(app);
  ExportUi& u = ui();
  if (!u.open) return;
  const char* title = "Export As###exportAsDialog";
  if (u.justOpened) {
    ImGui::OpenPopup(title);
    u.justOpened = false;
  }
  ImGui::SetNextWindowSize(ImVec2(640, 0));
  ImGui::SetNextWindowBgAlpha(1.f);  // opaque over the canvas
  // The popup was closed by other means: free the preview and mark it closed.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize)) {
    dropTexture();
    u.open = false;
    return;
  }
  // The document went away while the dialog was open.
  if (!app.state().engine->active()) {
    close();
    ImGui::EndPopup();
    return;
  }
  // Estimate once the settings have rested for a moment, so typing does not encode each key.
  if (u.dirty && ImGui::GetTime() - u.changedAt > 0.3) {
    u.dirty = false;
    estimate(app);
  }
  ImGui::BeginGroup();
  drawPresets(app);
  ImGui::Separator();
  drawSettings(app);
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  ImGui::TextUnformatted("Preview");
  if (u.texture) {
    ImGui::Image(reinterpret_cast<ImTextureID>(u.texture), ImVec2(float(u.texW), float(u.texH)));
  } else {
    ImGui::Dummy(ImVec2(240, 40));
    ImGui::TextDisabled("(no preview for this canvas)");
  }
  // While dirty the estimate is pending, so the older size is hidden.
  ImGui::TextUnformatted(u.dirty ? "Estimating…" : u.estimate.empty() ? "" : ("File size: " + u.estimate).c_str());
  ImGui::EndGroup();
  ImGui::Separator();
  ImGui::SetNextItemWidth(520);
  ImGui::InputText("File", u.path, sizeof u.path);
  if (!u.error.empty()) {
    ImGui::PushTextWrapPos(620);
    ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", u.error.c_str());
    ImGui::PopTextWrapPos();
  }
  bool cancel = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (ImGui::Button("Export", ImVec2(120, 0))) {
    Json p = requestSettings(u.settings);
    p["path"] = std::string(u.path);
    // On success the dialog closes and the response's message, or 'Exported', goes to the status
    // bar; on failure it stays open with the error.
    auto r = app.invoke("file.export.exportAs", p);
    if (!r) {
      u.error = r.error().display();
    } else {
      app.setStatus(r->value("message", std::string("Exported")));
      close();
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) cancel = true;
  // Tested after Export, so a dialog already closed by a successful export is not closed again.
  if (cancel && u.open) close();
  ImGui::EndPopup();
}

}  // namespace tintwerk::shell
