// Opening, saving, reverting and exporting files through the installed file services.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/color_util.hpp"
#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/file.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;

// Returns the lowercased text after the last dot, or empty when there is no dot or the last dot
// sits in a directory name. Only '/' counts as a separator, so "dir.v2/Photo.PNG" gives "png",
// "dir.v2/README" gives "" because the dot comes before the slash, and "a.tar.gz" gives "gz".
std::string extensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return e;
}

// Returns the text after the last '/', or the whole path when there is none. For example,
// "a/b/c.png" gives "c.png", and a path ending in '/' gives "".
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Maps each extension to its refusal text. Keys must be lowercase because they are compared with
// the output of extensionOf. Each alias of a format needs its own row.
const char* const kImportOnly[][2] = {
    {"xcf", "XCF is GIMP's own format and Korvel Tintwerk only opens it; save as .inkl to keep the layers, or export a flat image"},
    {"xcfgz", "XCF is GIMP's own format and Korvel Tintwerk only opens it; save as .inkl to keep the layers, or export a flat image"},
    {"kra", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
    {"krz", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
    {"af", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"afphoto", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"afdesign", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"afpub", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"pdn", "PDN is import-only; save as .inkl to preserve all layers and blend modes"},
    // Single-image formats that are read only answer with their own text, not as a failed write.
    {"pcx", "PCX is import-only; save as PNG instead"},
    {"xpm", "XPM is import-only; save as PNG instead"},
    {"dcm", "DICOM is import-only; save as TIFF or PNG instead"},
    {"dicom", "DICOM is import-only; save as TIFF or PNG instead"},
    {"dc3", "DICOM is import-only; save as TIFF or PNG instead"},
};

// A linear scan where the first match wins. The result is nullopt when the extension is not
// listed, so the request goes on to the writer.
std::optional<std::string> importOnlyRefusal(const std::string& ext) {
  for (const auto& row : kImportOnly)
    if (ext == row[0]) return std::string(row[1]);
  return std::nullopt;
}

// Opens a file as a background job: "Reading", "Decoding", "Preparing layers".
CommandResult openFile(Engine& e, const Json& j, const char* id) {
  Params p(id, j);
  TW_TRY(path, p.path("path"));
  // A missing or empty path is rejected before any job is queued, so the caller gets the error
  // straight away.
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(format, p.str("format"));
  // The decoder's presence is checked here, on the calling side, so a build without an importer
  // fails at once instead of inside a job.
  if (!e.fileIo.decode) return unexpected(CommandError::failed(kNoImporter));
  const std::string filePath = *path;
  const std::string name = baseName(filePath);
  // The job body captures only copies (the path, name, format and decoder function) and never
  // touches the Engine. Engine access happens only in the JobApply it returns.
  auto decode = e.fileIo.decode;
  // The command itself returns an empty object. The document, name and warnings reach the caller
  // through the JobApply result once the job completes.
  e.pendingJob = PendingJob{
      "Opening " + name + "…",
      [filePath, name, format, decode](JobStatus& st) -> Expected<JobApply, CommandError> {
        st.setMessage("Reading");
        // Progress moves in fixed steps: 0 while reading, 0.02 when decoding starts, and 0.95 once
        // decoding is done. The decoder receives st and can report the span in between.
        st.progress.store(0.f);
        // Only regular files: a directory or a device has no bytes to decode.
        auto bytes = files::readFile(filePath);
        if (!bytes.ok()) return unexpected(CommandError::failed("Couldn't open " + name + ": " + bytes.error()));
        // Cancellation is checked between reading and decoding, so a cancel during a slow read
        // skips the decode entirely.
        if (st.cancelled()) return unexpected(CommandError::cancelled());
        st.setMessage("Decoding");
        st.progress.store(0.02f);
        auto opened = decode(bytes->bytes(), name, format, st);
        if (!opened.ok()) {
          // A decoder that gives up because it was cancelled is reported as a cancellation, not as
          // a failure to open.
          if (st.cancelled()) return unexpected(CommandError::cancelled());
          return unexpected(CommandError::failed("Couldn't open " + name + ": " + opened.error()));
        }
        st.setMessage("Preparing layers");
        st.progress.store(0.95f);
        // The decoded file is moved into a shared_ptr so the apply closure can be captured by copy
        // while holding only a pointer to the document.
        auto shared = std::make_shared<OpenedFile>(std::move(*opened));
        return JobApply([shared, filePath](Engine& eng) -> CommandResult {
          std::optional<ProfileMismatch> ask;
          // applyOpenPolicy can replace or adjust the document, and it fills `ask` when the
          // embedded profile differs from the working one. That result is stored on the tab and
          // added to the reply.
          doc::Document d = applyOpenPolicy(eng, std::move(shared->document), ask);
          std::optional<LayerId> top;
          // The last layer in the list is taken as the top one and becomes both the active layer
          // and the selection. A document with no layers opens with an empty selection.
          if (!d.layers.empty()) top = d.layers.back().id;
          OpenDocument& od = eng.addDocument(std::move(d), top ? LayerSelection{top, {*top}} : LayerSelection{});
          od.filePath = filePath;
          // The decoder's save state is handed to the tab so that a later save of the same
          // document receives it through WriteControl.
          od.saveState = shared->saveState;
          od.mismatch = ask;
          Json out{{"document", od.sessionId}, {"name", od.doc().name}, {"warnings", shared->warnings}};
          if (ask) out["profileMismatch"] = {{"embedded", ask->embedded}, {"working", ask->working}};
          return out;
        });
      }};
  return Json::object();
}

// Saving runs as a job. The version written is the one current when the command runs; the
// document may change meanwhile (history moves wait for the job). `adopt`: the document takes
// the path as its file and is clean at the saved revision; other tabs from that file are told.
CommandResult startSave(Engine& e, OpenDocument& od, const std::string& path, Json options, bool adopt) {
  // Both refusals (no writer, or an import-only extension) happen before anything is queued or any
  // save state is created.
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  if (auto refusal = importOnlyRefusal(extensionOf(path))) return unexpected(CommandError::failed(*refusal));
  // The version, revision and session id are copied now. The job and its apply step use only these
  // copies, never `od`, because the tab may change or close while the write runs.
  const DocumentPtr version = od.current;
  const std::uint64_t revision = od.revision, session = od.sessionId;
  auto write = e.fileIo.write;
  // The save state is created lazily, once per document, and then shared with every later write of
  // that document.
  if (!od.saveState && e.fileIo.newSaveState) od.saveState = e.fileIo.newSaveState();
  std::shared_ptr<void> saveState = od.saveState;
  e.pendingJob = PendingJob{
      "Saving " + baseName(path) + "…",
      [=](JobStatus& st) -> Expected<JobApply, CommandError> {
        st.setMessage("Writing");
        st.progress.store(0.f);
        WriteControl control;
        // The progress callback holds a reference to st. It is only valid while write runs inside
        // this job body.
        control.progress = [&st](float f) { st.progress.store(f); };
        control.cancel = &st.cancel;
        control.saveState = saveState;
        auto w = write(*version, path, options, control);
        // Cancellation is checked before the write result, so a writer that stopped because of a
        // cancel reports a cancellation rather than "Save failed".
        if (st.cancelled()) return unexpected(CommandError::cancelled());
        if (!w.ok()) return unexpected(CommandError::failed("Save failed: " + w.error()));
        std::vector<std::string> warnings = *w;
        return JobApply([=](Engine& eng) -> CommandResult {
          std::vector<std::string> all = warnings;
          // The tab is looked up by session id because it may have closed during the write. If it
          // is gone, or adopt is false, only the writer's warnings come back and no tab is
          // changed.
          if (OpenDocument* d = eng.findDocument(session); d && adopt) {
            // Other open tabs whose filePath is the same string as the target each add a warning
            // naming that tab.
            for (auto& other : eng.documents())
              if (other.get() != d && other->filePath == path)
                all.push_back(other->doc().name + " was saved over from another tab");
            // Example: the job captured revision 7, and two edits made while writing brought the
            // tab to revision 9. cleanRevision becomes 7, not 9.
            d->filePath = path;
            // Clean only while it still shows what was written.
            d->cleanRevision = revision;
          }
          return Json{{"path", path}, {"warnings", all}};
        });
      }};
  return Json::object();
}

CommandResult save(Engine& e, const Json& j) {
  Params p("file.save", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.path("path"));
  // An absent path and an empty path both mean "write back to the document's own file".
  std::string target = path.value_or("");
  if (target.empty()) {
    const std::string ext = extensionOf(od->filePath);
    // The extension is lowercased, so "Art.PSD" passes, while a document opened from "scan.png" or
    // never saved is refused and must name a path.
    if (od->filePath.empty() || (ext != "psd" && ext != "psb" && ext != "inkl" && ext != "ora"))
      return unexpected(CommandError::failed(
          "pass `path`: a save without one writes back only to the document's own PSD, PSB, .inkl or "
          "OpenRaster file, and to OpenRaster only when it holds everything (adjustment layers, styles "
          "and masks don't fit)"));
    target = od->filePath;
  }
  // The whole request, including `path`, goes to the writer as its options. adopt is true, so the
  // tab takes the target as its file.
  return startSave(e, *od, target, j, true);
}

CommandResult saveAs(Engine& e, const Json& j) {
  Params p("file.saveAs", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.path("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(tiffLayers, p.boolean("tiffLayers"));
  // The extension of the requested path decides the TIFF check. A `tiffLayers` flag with any other
  // extension is passed through to the writer untouched.
  const std::string ext = extensionOf(*path);
  // Layers inside a TIFF are written by the PSD layer writer, which this build does not have.
  if (tiffLayers.value_or(false) && (ext == "tif" || ext == "tiff"))
    return unexpected(CommandError::failed(
        "layered TIFF needs the PSD layer writer, which is not in this build yet; save without `tiffLayers` "
        "for a flat TIFF, or as .inkl to keep the layers"));
  return startSave(e, *od, *path, j, true);
}

CommandResult saveACopy(Engine& e, const Json& j) {
  Params p("file.saveACopy", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.path("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(overwrite, p.boolean("overwrite"));
  TW_TRY(layers, p.boolean("layers"));
  // The guard compares path strings exactly. A different spelling of the same file does not
  // trigger it.
  if (*path == od->filePath && !overwrite.value_or(false))
    return unexpected(CommandError::failed(
        "`path` is the document's own file, so the copy would replace it: choose another path, or pass "
        "{\"overwrite\":true}"));
  Json options = j;
  // Only an explicit `"layers":false` adds `flatten`. An absent or true value leaves the options
  // as sent.
  if (layers && !*layers) options["flatten"] = true;
  // adopt is false, so the document keeps its own path and clean revision after the copy is
  // written.
  return startSave(e, *od, *path, options, false);
}

// Unlike opening, revert reads and decodes synchronously on the calling side. The local JobStatus
// gives the decoder somewhere to report, but nobody watches it or can cancel.
CommandResult revert(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (od->filePath.empty()) return unexpected(CommandError::failed("the document has no file to revert to"));
  if (!e.fileIo.decode) return unexpected(CommandError::failed(kNoImporter));
  auto bytes = files::readFile(od->filePath);
  if (!bytes.ok()) return unexpected(CommandError::failed(bytes.error()));
  JobStatus status;
  // No format override is given, unlike file.openAs.
  auto opened = e.fileIo.decode(bytes->bytes(), baseName(od->filePath), std::nullopt, status);
  if (!opened.ok()) return unexpected(CommandError::failed("Couldn't open " + baseName(od->filePath) + ": " + opened.error()));
  doc::Document d = std::move(opened->document);
  // The reloaded document keeps the tab's document id, and it replaces the content through commit
  // under the label "Revert".
  d.id = od->doc().id;
  std::optional<LayerId> top;
  if (!d.layers.empty()) top = d.layers.back().id;
  e.commit(*od, "Revert", std::move(d), top ? LayerSelection{top, {*top}} : LayerSelection{});
  // cleanRevision is set after commit so that it matches the revision the commit produced.
  od->cleanRevision = od->revision;
  // A decoder that returns no save state leaves the previous one in place.
  if (opened->saveState) od->saveState = opened->saveState;
  return Json{{"path", od->filePath}, {"warnings", opened->warnings}};
}

const std::vector<std::string> kExportFormats = {"png", "jpg", "webp", "tif", "tga", "ico", "jxl"};
const std::vector<std::string> kResampleMethods = {"bicubicAutomatic", "bicubic", "bicubicSmoother",
                                                   "bicubicSharper", "bilinear", "nearest"};

// The Export As settings present in `j`, checked; absent ones stay absent.
Expected<Json, CommandError> exportSettings(const Params& p) {
  const Json& j = p.json();
  Json out = Json::object();
  TW_TRY(format, p.choice("format", kExportFormats));
  TW_TRY(quality, p.number("quality", 0, 100));
  TW_TRY(lossless, p.boolean("lossless"));
  TW_TRY(transparency, p.boolean("transparency"));
  // `scale` is checked by hand: it must be a finite number above zero. `!(x > 0)` also rejects
  // NaN, and 0, -5 and the string "50" are all refused.
  if (p.has("scale") &&
      (!j["scale"].is_number() || !std::isfinite(j["scale"].get<double>()) || !(j["scale"].get<double>() > 0)))
    return unexpected(CommandError::failed("export scale must be a positive number"));
  TW_TRY(resample, p.choice("resample", kResampleMethods));
  TW_TRY(metadata, p.choice("metadata", {"none", "exif", "all"}));
  TW_TRY(tgaBits, p.choice("tgaBits", {"auto", "24", "32"}));
  TW_TRY(sizing, p.choice("sizing", {"scale", "pixels"}));
  // Width and height must be integers from 1 to 300000. The same limits apply when they come from
  // a stored preset.
  TW_TRY(width, p.integer("width", 1, 300000));
  TW_TRY(height, p.integer("height", 1, 300000));
  TW_TRY(lockAspect, p.boolean("lockAspect"));
  TW_TRY(profile, p.choice("profile", {"document", "srgb"}));
  TW_TRY(embed, p.boolean("embedProfile"));
  if (format) out["format"] = *format;
  if (quality) out["quality"] = *quality;
  if (lossless) out["lossless"] = *lossless;
  if (transparency) out["transparency"] = *transparency;
  if (p.has("scale")) out["scale"] = j["scale"];
  if (resample) out["resample"] = *resample;
  if (metadata) out["metadata"] = *metadata;
  if (tgaBits) out["tgaBits"] = *tgaBits;
  if (sizing) out["sizing"] = *sizing;
  if (width) out["width"] = *width;
  if (height) out["height"] = *height;
  if (lockAspect) out["lockAspect"] = *lockAspect;
  if (profile) out["profile"] = *profile;
  if (embed) out["embedProfile"] = *embed;
  return out;
}

// Named presets live in the dialogs record of the preferences, so they persist with them.
Json exportPresets(const Engine& e) {
  // Returns a copy of the stored list. If the dialogs record is missing, is not an object, or
  // holds no `exportAsPresets` array, the result is an empty array.
  auto d = e.preferences().get("dialogs");
  if (d.ok() && d->is_object() && d->contains("exportAsPresets") && (*d)["exportAsPresets"].is_array())
    return Json((*d)["exportAsPresets"]);
  return Json::array();
}

// This is a read-modify-write of the whole dialogs record, so other keys in it survive. Only a
// failed set is reported. The result of savePreferences is discarded, and the list returned is
// re-read after the set.
Expected<Json, CommandError> storeExportPresets(Engine& e, Json list) {
  auto d = e.preferences().get("dialogs");
  Json dialogs = d.ok() && d->is_object() ? Json(*d) : Json::object();
  dialogs["exportAsPresets"] = std::move(list);
  if (auto s = e.preferences().set("dialogs", dialogs); !s.ok()) return unexpected(CommandError::failed(s.error()));
  (void)e.savePreferences();
  return exportPresets(e);
}

// For example, 512 gives "512 bytes", 1024 gives "1.0 KB", 1536 gives "1.5 KB", and 3145728 gives
// "3.0 MB".
std::string sizeText(std::uintmax_t bytes) {
  if (bytes < 1024) return strprintf("%ju bytes", bytes);
  if (bytes < 1024 * 1024) return strprintf("%.1f KB", double(bytes) / 1024);
  return strprintf("%.1f MB", double(bytes) / (1024.0 * 1024.0));
}

CommandResult exportAs(Engine& e, const Json& j) {
  Params p("file.export.exportAs", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.path("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(presetName, p.str("preset"));
  // A named preset gives the settings; keys in the request override it.
  Json merged = Json::object();
  if (presetName) {
    bool found = false;
    // The loop does not stop at the first match, so when several presets share a name the last one
    // wins. Its `name` key is removed so it cannot reach the writer.
    for (const auto& pr : exportPresets(e))
      if (pr.value("name", std::string()) == *presetName) {
        merged = pr;
        merged.erase("name");
        found = true;
      }
    if (!found) return unexpected(CommandError::failed("no export preset named \"" + *presetName + "\""));
  }
  TW_TRY(given, exportSettings(p));
  // The request's checked keys overwrite the preset's keys one by one. Keys the request leaves out
  // keep the preset's values.
  for (auto it = given.begin(); it != given.end(); ++it) merged[it.key()] = it.value();
  Params s("file.export.exportAs", merged);
  // The merged set is checked again because stored presets come from preferences and are not
  // checked when read. This pass also drops any key exportSettings does not know.
  TW_TRY(settings, exportSettings(s));

  const doc::Document& src = od->doc();
  const double w0 = src.size.width, h0 = src.size.height;
  double sw = w0, sh = h0;
  if (settings.value("sizing", std::string("scale")) == "pixels") {
    const bool lock = settings.value("lockAspect", false);
    const bool hasW = settings.contains("width"), hasH = settings.contains("height");
    // A side not given in pixel sizing falls back to the document's own size for that side.
    const double w = hasW ? settings["width"].get<double>() : w0, h = hasH ? settings["height"].get<double>() : h0;
    if (lock && w0 > 0 && h0 > 0 && (hasW || hasH)) {
      // Locked: one given side sets the other; two sides give the largest fit inside both.
      double f = hasW && hasH ? std::min(w / w0, h / h0) : hasW ? w / w0 : h / h0;
      sw = std::max(1.0, std::round(w0 * f));
      sh = std::max(1.0, std::round(h0 * f));
      // The side that limited the fit is set to the requested number exactly instead of a rounded
      // product. On a tie, width is the side set exactly, and height keeps its rounded value.
      if (hasW && (!hasH || w / w0 <= h / h0)) sw = w;
      if (hasH && (!hasW || h / h0 < w / w0)) sh = h;
    } else {
      // Unlocked sizing uses the given or fallback sides as they are. So do a lock without any
      // side given and a lock on a document with a zero side.
      sw = w, sh = h;
    }
  } else {
    // Scale is a percentage that defaults to 100. For example, 4000×3000 at 12.5 gives 500×375,
    // and any side that rounds below 1 is held at 1.
    const double scale = settings.value("scale", 100.0);
    sw = std::max(1.0, std::round(w0 * scale / 100.0));
    sh = std::max(1.0, std::round(h0 * scale / 100.0));
  }
  // The format comes from the settings, then from the path's extension, then defaults to "png". An
  // extension used this way is not checked against kExportFormats.
  const std::string fmt = settings.value("format", extensionOf(*path).empty() ? std::string("png") : extensionOf(*path));
  // The ICO limit is checked on the final target size, after scale or pixel sizing has been
  // applied.
  if (fmt == "ico" && (sw > 256 || sh > 256))
    return unexpected(CommandError::failed("ICO export is limited to 256 × 256 pixels; reduce the export scale"));
  Json options = settings;
  options["flat"] = true;
  options["format"] = fmt;
  // sw and sh are whole numbers here, because they come from round, from integer inputs, or from
  // the document size.
  options["targetWidth"] = static_cast<std::int64_t>(sw);
  options["targetHeight"] = static_cast<std::int64_t>(sh);
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  // Export writes synchronously with a default WriteControl, so there is no progress callback and
  // no cancel.
  auto w = e.fileIo.write(src, *path, options, WriteControl{});
  if (!w.ok()) return unexpected(CommandError::failed("export failed: " + w.error()));
  std::error_code ec;
  // file_size is given an error_code so a missing or unreadable output does not throw. In that
  // case the message reports "0 bytes".
  const auto bytes = std::filesystem::file_size(*path, ec);
  return Json{{"path", *path}, {"width", sw}, {"height", sh}, {"warnings", *w},
              {"message", "Exported " + *path + " (" + sizeText(ec ? 0 : bytes) + ")"}};
}

CommandResult exportPresetSave(Engine& e, const Json& j) {
  Params p("file.export.presets.save", j);
  TW_TRY(name, p.str("name"));
  if (!name || name->empty()) return unexpected(p.error("missing `name`"));
  TW_TRY(settings, exportSettings(p));
  Json record = Json::object();
  record["name"] = *name;
  // The record holds `name` first, then the checked settings. Keys not given are absent, not set
  // to defaults.
  for (auto it = settings.begin(); it != settings.end(); ++it) record[it.key()] = it.value();
  Json list = Json::array();
  bool replaced = false;
  // Every entry with the same name is replaced in place, keeping the list order. A new name is
  // added at the end.
  for (const auto& pr : exportPresets(e)) {
    if (pr.value("name", std::string()) == *name) {
      list.push_back(record);
      replaced = true;
    } else {
      list.push_back(pr);
    }
  }
  if (!replaced) list.push_back(record);
  TW_TRY(stored, storeExportPresets(e, std::move(list)));
  return Json{{"preset", record}, {"presets", stored}};
}

CommandResult exportPresetGet(Engine& e, const Json& j) {
  Params p("file.export.presets.get", j);
  TW_TRY(name, p.str("name"));
  const Json list = exportPresets(e);
  // Without `name`, the whole list is returned. An empty name is looked up like any other, with no
  // "missing" error as in save and delete.
  if (!name) return Json{{"presets", list}};
  for (const auto& pr : list)
    if (pr.value("name", std::string()) == *name) return Json{{"preset", pr}};
  return unexpected(CommandError::failed("no export preset named \"" + *name + "\""));
}

CommandResult exportPresetDelete(Engine& e, const Json& j) {
  Params p("file.export.presets.delete", j);
  TW_TRY(name, p.str("name"));
  if (!name || name->empty()) return unexpected(p.error("missing `name`"));
  Json list = Json::array();
  bool found = false;
  // All entries with the name are removed, not just the first.
  for (const auto& pr : exportPresets(e)) {
    if (pr.value("name", std::string()) == *name) found = true;
    else list.push_back(pr);
  }
  if (!found) return unexpected(CommandError::failed("no export preset named \"" + *name + "\""));
  TW_TRY(stored, storeExportPresets(e, std::move(list)));
  return Json{{"presets", stored}};
}

CommandResult quickExport(Engine& e, const Json& j, bool pngOnly) {
  Params p(pngOnly ? "file.export.quickExportAsPng" : "file.export.quickExport", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.path("path"));
  std::string target = path.value_or("");
  // The format comes from the `export.quickExportFormat` preference, unless only PNG is asked for.
  std::string fmt = pngOnly ? "png" : e.preferences().get("export.quickExportFormat").value().get<std::string>();
  if (target.empty()) {
    // The default folder is the part of the document's file path before its last slash, or "." for
    // a document with no file. A path with no slash gives "", which becomes "." below.
    const std::string dir = od->filePath.empty() ? std::string(".") : od->filePath.substr(0, od->filePath.find_last_of('/') == std::string::npos ? 0 : od->filePath.find_last_of('/'));
    std::string stem = od->doc().name;
    // Only the last extension is removed from the document name: "Poster.final.psd" gives
    // "Poster.final".
    if (auto dot = stem.find_last_of('.'); dot != std::string::npos) stem = stem.substr(0, dot);
    // Example: the file "/work/art.psd" with the name "art.psd" and format webp gives
    // "/work/art.webp".
    target = (dir.empty() ? std::string(".") : dir) + "/" + stem + "." + fmt;
  }
  const std::string ext = extensionOf(target);
  // The check uses the target's extension, so an explicit path must end in .png even though fmt is
  // already "png".
  if (pngOnly && ext != "png") return unexpected(CommandError::failed("Quick Export as PNG writes .png files"));
  static const std::vector<std::string> kQuick = {"png", "jpg", "jpeg", "gif", "webp", "exr"};
  if (std::find(kQuick.begin(), kQuick.end(), ext) == kQuick.end())
    return unexpected(CommandError::failed("Quick Export writes PNG, JPEG, GIF, WebP or EXR, not ." + ext));
  // Writing over the document's own file is refused by exact string comparison.
  if (target == od->filePath) return unexpected(CommandError::failed("Quick Export does not replace the document's own file"));
  Json options = Json::object();
  options["flat"] = true;
  options["format"] = ext == "jpeg" ? "jpg" : ext;
  // WebP takes its quality from `export.webpQuality`, and every other format takes it from
  // `export.jpegQuality`. Either is sent only if the read succeeds.
  if (auto q = e.preferences().get(ext == "webp" ? "export.webpQuality" : "export.jpegQuality"); q.ok()) options["quality"] = *q;
  // The lossless preference is passed for every format, not only WebP.
  if (auto l = e.preferences().get("export.webpLossless"); l.ok()) options["lossless"] = *l;
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  auto w = e.fileIo.write(od->doc(), target, options, WriteControl{});
  if (!w.ok()) return unexpected(CommandError::failed("export failed: " + w.error()));
  return Json{{"path", target}, {"warnings", *w}};
}

CommandResult exportPreferences(Engine& e, const Json& j) {
  static const char* kKeys[] = {"quickExportFormat", "quickExportLocation", "jpegQuality", "webpQuality",
                                "webpLossless", "metadata", "convertToSrgb"};
  // The changes are applied to a copy, so one rejected value leaves every preference as it was.
  // Value checks come from Preferences::set.
  prefs::Preferences next = e.preferences();
  for (const char* k : kKeys)
    if (j.contains(k))
      if (auto s = next.set(std::string("export.") + k, j[k]); !s.ok())
        return unexpected(CommandError::failed(s.error()));
  e.preferences() = std::move(next);
  (void)e.savePreferences();
  Json out = Json::object();
  for (const char* k : kKeys)
    if (auto v = e.preferences().get(std::string("export.") + k); v.ok()) out[k] = *v;
  return out;
}

}  // namespace

// openFile serves two ids and receives the id for its error text, while quickExport serves two ids
// through its pngOnly flag. Commands registered with needDocument rely on an active document, and
// those with `always` do not.
void registerFileCommands(std::vector<CommandSpec>& out) {
  out.push_back({"file.open", "Open…", {"File"}, "{\"path\":text} → {document, name, warnings} (as a job)", always,
                 [](Engine& e, const Json& j) { return openFile(e, j, "file.open"); }, "Cmd+O", true, {}});
  out.push_back({"file.openAs", "Open As…", {"File"},
                 "{\"path\":text,\"format\":reader name?} → {document, name, warnings} (as a job)", always,
                 [](Engine& e, const Json& j) { return openFile(e, j, "file.openAs"); }, "Cmd+Alt+Shift+O", true, {}});
  out.push_back({"file.save", "Save", {"File"}, "{\"path\":text?} → {path, warnings} (as a job)", needDocument, save, "Cmd+S",
                 true, {}});
  out.push_back({"file.saveAs", "Save As…", {"File"}, "{\"path\":text,\"tiffLayers\":bool?} → {path, warnings} (as a job)",
                 needDocument, saveAs, "Cmd+Shift+S", true, {}});
  out.push_back({"file.saveACopy", "Save a Copy…", {"File"},
                 "{\"path\":text,\"overwrite\":bool=false,\"layers\":bool=true} → {path, warnings} (as a job)", needDocument,
                 saveACopy, "Cmd+Alt+S", true, {}});
  out.push_back({"file.revert", "Revert", {"File"}, "{} → {path, warnings}", needDocument, revert, "F12", true, {}});
  // The key list in this signature text must stay in step with exportSettings, which does the
  // actual checking. The same applies to the preset signature below.
  out.push_back({"file.export.exportAs", "Export As…", {"File", "Export"},
                 "{\"path\":text,\"format\":\"png\"|\"jpg\"|\"webp\"|\"tif\"|\"tga\"|\"ico\"|\"jxl\"?,\"quality\":0..100?,"
                 "\"lossless\":bool?,\"transparency\":bool=true,\"scale\":percent=100,\"resample\":method?,"
                 "\"metadata\":\"none\"|\"exif\"|\"all\"?,\"tgaBits\":\"auto\"|\"24\"|\"32\"?,\"sizing\":\"scale\"|\"pixels\"?,"
                 "\"width\":px?,\"height\":px?,\"lockAspect\":bool?,\"profile\":\"document\"|\"srgb\"?,"
                 "\"embedProfile\":bool?,\"preset\":text?} → {path, width, height, warnings, message}",
                 needDocument, exportAs, "Cmd+Alt+Shift+W", true, {}});
  out.push_back({"file.export.presets.save", "Save Export Preset", {},
                 "{\"name\":text," "\"format\":\"png\"|\"jpg\"|\"webp\"|\"tif\"|\"tga\"|\"ico\"|\"jxl\"?,\"quality\":0..100?,"
                 "\"lossless\":bool?,\"transparency\":bool=true,\"scale\":percent=100,\"resample\":method?,"
                 "\"metadata\":\"none\"|\"exif\"|\"all\"?,\"tgaBits\":\"auto\"|\"24\"|\"32\"?,\"sizing\":\"scale\"|\"pixels\"?,"
                 "\"width\":px?,\"height\":px?,\"lockAspect\":bool?,\"profile\":\"document\"|\"srgb\"?,"
                 "\"embedProfile\":bool?} → {preset, presets}",
                 always, exportPresetSave, "", true, {}});
  out.push_back({"file.export.presets.get", "Export Presets", {}, "{\"name\":text?} → {presets} or {preset}", always,
                 exportPresetGet, "", true, {}});
  out.push_back({"file.export.presets.delete", "Delete Export Preset", {}, "{\"name\":text} → {presets}", always,
                 exportPresetDelete, "", true, {}});
  out.push_back({"file.export.quickExport", "Quick Export", {}, "{\"path\":text?} → {path, warnings}", needDocument,
                 [](Engine& e, const Json& j) { return quickExport(e, j, false); }, "", true, {}});
  out.push_back({"file.export.quickExportAsPng", "Quick Export as PNG", {"File", "Export"},
                 "{\"path\":text?} → {path, warnings}", needDocument,
                 [](Engine& e, const Json& j) { return quickExport(e, j, true); }, "", true, {}});
  // Keep these keys matched to kKeys in exportPreferences. Keys not listed there are ignored.
  out.push_back({"file.export.exportPreferences", "Export Preferences…", {"File", "Export"},
                 "{\"quickExportFormat\":\"png\"|\"jpg\"|\"gif\"|\"webp\"|\"exr\"?,\"quickExportLocation\":text?,"
                 "\"jpegQuality\":1..100?,\"webpQuality\":1..100?,\"webpLossless\":bool?,\"metadata\":text?,"
                 "\"convertToSrgb\":bool?} → the export preferences",
                 always, exportPreferences, "", true, {}});
}

}  // namespace tintwerk::engine
