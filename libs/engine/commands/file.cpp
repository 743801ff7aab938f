// Opening, saving, reverting and exporting files through the installed file services.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;

std::string extensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return e;
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Expected<std::vector<std::uint8_t>, std::string> readWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return unexpected(std::string("can't read ") + path);
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0) return unexpected(std::string("can't read ") + path);
  f.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size))
    return unexpected(std::string("can't read ") + path);
  return bytes;
}

const char* const kImportOnly[][2] = {
    {"xcf", "XCF is GIMP's own format and Korvel Tintwerk only opens it; save as .inkl to keep the layers, or export a flat image"},
    {"kra", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
    {"krz", "Krita files are import-only; save as .ora to open the layers in Krita, or .inkl to keep everything"},
    {"afphoto", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"afdesign", "Affinity export is not implemented; save a new PSD, PNG or .inkl copy"},
    {"pdn", "PDN is import-only; save as .inkl to preserve all layers and blend modes"},
};

std::optional<std::string> importOnlyRefusal(const std::string& ext) {
  for (const auto& row : kImportOnly)
    if (ext == row[0]) return std::string(row[1]);
  return std::nullopt;
}

// Opens a file as a background job: "Reading", "Decoding", "Preparing layers".
CommandResult openFile(Engine& e, const Json& j, const char* id) {
  Params p(id, j);
  TW_TRY(path, p.str("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(format, p.str("format"));
  if (!e.fileIo.decode) return unexpected(CommandError::failed(kNoImporter));
  const std::string filePath = *path;
  const std::string name = baseName(filePath);
  auto decode = e.fileIo.decode;
  e.pendingJob = PendingJob{
      "Opening " + name + "…",
      [filePath, name, format, decode](JobStatus& st) -> Expected<JobApply, CommandError> {
        st.setMessage("Reading");
        st.progress.store(0.f);
        auto bytes = readWholeFile(filePath);
        if (!bytes.ok()) return unexpected(CommandError::failed("Couldn't open " + name + ": " + bytes.error()));
        if (st.cancelled()) return unexpected(CommandError::cancelled());
        st.setMessage("Decoding");
        st.progress.store(0.02f);
        auto opened = decode(*bytes, name, format, st);
        if (!opened.ok()) {
          if (st.cancelled()) return unexpected(CommandError::cancelled());
          return unexpected(CommandError::failed("Couldn't open " + name + ": " + opened.error()));
        }
        st.setMessage("Preparing layers");
        st.progress.store(0.95f);
        auto shared = std::make_shared<OpenedFile>(std::move(*opened));
        return JobApply([shared, filePath](Engine& eng) -> CommandResult {
          doc::Document d = std::move(shared->document);
          std::optional<LayerId> top;
          if (!d.layers.empty()) top = d.layers.back().id;
          OpenDocument& od = eng.addDocument(std::move(d), top ? LayerSelection{top, {*top}} : LayerSelection{});
          od.filePath = filePath;
          return Json{{"document", od.sessionId}, {"name", od.doc().name}, {"warnings", shared->warnings}};
        });
      }};
  return Json::object();
}

Expected<std::vector<std::string>, CommandError> writeTo(Engine& e, const doc::Document& d,
                                                        const std::string& path, const Json& options) {
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  if (auto refusal = importOnlyRefusal(extensionOf(path))) return unexpected(CommandError::failed(*refusal));
  auto w = e.fileIo.write(d, path, options);
  if (!w.ok()) return unexpected(CommandError::failed("Save failed: " + w.error()));
  return *w;
}

// After a save: the document is clean, named after its file, and other tabs that came from
// the same file are told.
Json finishSave(Engine& e, OpenDocument& od, const std::string& path, std::vector<std::string> warnings) {
  for (auto& other : e.documents())
    if (other.get() != &od && other->filePath == path)
      warnings.push_back(other->doc().name + " was saved over from another tab");
  od.filePath = path;
  od.cleanRevision = od.revision;
  return Json{{"path", path}, {"warnings", warnings}};
}

CommandResult save(Engine& e, const Json& j) {
  Params p("file.save", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.str("path"));
  std::string target = path.value_or("");
  if (target.empty()) {
    const std::string ext = extensionOf(od->filePath);
    if (od->filePath.empty() || (ext != "psd" && ext != "psb" && ext != "inkl" && ext != "ora"))
      return unexpected(CommandError::failed(
          "pass `path`: a save without one writes back only to the document's own PSD, PSB, .inkl or "
          "OpenRaster file, and to OpenRaster only when it holds everything (adjustment layers, styles "
          "and masks don't fit)"));
    target = od->filePath;
  }
  TW_TRY(warnings, writeTo(e, od->doc(), target, j));
  return finishSave(e, *od, target, std::move(warnings));
}

CommandResult saveAs(Engine& e, const Json& j) {
  Params p("file.saveAs", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.str("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(tiffLayers, p.boolean("tiffLayers"));
  (void)tiffLayers;
  TW_TRY(warnings, writeTo(e, od->doc(), *path, j));
  return finishSave(e, *od, *path, std::move(warnings));
}

CommandResult saveACopy(Engine& e, const Json& j) {
  Params p("file.saveACopy", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.str("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(overwrite, p.boolean("overwrite"));
  TW_TRY(layers, p.boolean("layers"));
  if (*path == od->filePath && !overwrite.value_or(false))
    return unexpected(CommandError::failed(
        "`path` is the document's own file, so the copy would replace it: choose another path, or pass "
        "{\"overwrite\":true}"));
  doc::Document d = od->doc();
  Json options = j;
  if (layers && !*layers) options["flatten"] = true;
  TW_TRY(warnings, writeTo(e, d, *path, options));
  return Json{{"path", *path}, {"warnings", warnings}};
}

CommandResult revert(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (od->filePath.empty()) return unexpected(CommandError::failed("the document has no file to revert to"));
  if (!e.fileIo.decode) return unexpected(CommandError::failed(kNoImporter));
  auto bytes = readWholeFile(od->filePath);
  if (!bytes.ok()) return unexpected(CommandError::failed(bytes.error()));
  JobStatus status;
  auto opened = e.fileIo.decode(*bytes, baseName(od->filePath), std::nullopt, status);
  if (!opened.ok()) return unexpected(CommandError::failed("Couldn't open " + baseName(od->filePath) + ": " + opened.error()));
  doc::Document d = std::move(opened->document);
  d.id = od->doc().id;
  std::optional<LayerId> top;
  if (!d.layers.empty()) top = d.layers.back().id;
  e.commit(*od, "Revert", std::move(d), top ? LayerSelection{top, {*top}} : LayerSelection{});
  od->cleanRevision = od->revision;
  return Json{{"path", od->filePath}, {"warnings", opened->warnings}};
}

const std::vector<std::string> kExportFormats = {"png", "jpg", "webp", "tif", "tga", "ico", "jxl"};

CommandResult exportAs(Engine& e, const Json& j) {
  Params p("file.export.exportAs", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.str("path"));
  if (!path || path->empty()) return unexpected(p.error("missing `path`"));
  TW_TRY(format, p.choice("format", kExportFormats));
  TW_TRY(quality, p.number("quality", 0, 100));
  TW_TRY(lossless, p.boolean("lossless"));
  TW_TRY(transparency, p.boolean("transparency"));
  TW_TRY(resample, p.choice("resample", {"bicubicAutomatic", "bicubic", "bicubicSmoother", "bicubicSharper", "bilinear", "nearest"}));
  TW_TRY(metadata, p.choice("metadata", {"none", "exif", "all"}));
  TW_TRY(tgaBits, p.choice("tgaBits", {"auto", "24", "32"}));
  TW_TRY(sizing, p.choice("sizing", {"scale", "pixels"}));
  TW_TRY(width, p.integer("width", 1, 300000));
  TW_TRY(height, p.integer("height", 1, 300000));
  TW_TRY(lockAspect, p.boolean("lockAspect"));
  TW_TRY(profile, p.choice("profile", {"document", "srgb"}));
  TW_TRY(embed, p.boolean("embedProfile"));
  (void)quality; (void)lossless; (void)transparency; (void)resample; (void)metadata; (void)tgaBits;
  (void)lockAspect; (void)profile; (void)embed;
  const doc::Document& src = od->doc();
  double sw = src.size.width, sh = src.size.height;
  if (sizing.value_or("scale") == "pixels") {
    if (width) sw = static_cast<double>(*width);
    if (height) sh = static_cast<double>(*height);
  } else {
    double scale = 100;
    if (p.has("scale")) {
      if (!j["scale"].is_number() || !(j["scale"].get<double>() > 0) || !std::isfinite(j["scale"].get<double>()))
        return unexpected(CommandError::failed("export scale must be a positive number"));
      scale = j["scale"].get<double>();
    }
    sw = std::max(1.0, std::round(sw * scale / 100.0));
    sh = std::max(1.0, std::round(sh * scale / 100.0));
  }
  const std::string fmt = format.value_or(extensionOf(*path).empty() ? "png" : extensionOf(*path));
  if (fmt == "ico" && (sw > 256 || sh > 256))
    return unexpected(CommandError::failed("ICO export is limited to 256 × 256 pixels; reduce the export scale"));
  Json options = j;
  options["flat"] = true;
  options["format"] = fmt;
  options["targetWidth"] = static_cast<std::int64_t>(sw);
  options["targetHeight"] = static_cast<std::int64_t>(sh);
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  auto w = e.fileIo.write(src, *path, options);
  if (!w.ok()) return unexpected(CommandError::failed("export failed: " + w.error()));
  return Json{{"path", *path}, {"width", sw}, {"height", sh}, {"warnings", *w}};
}

CommandResult quickExport(Engine& e, const Json& j, bool pngOnly) {
  Params p(pngOnly ? "file.export.quickExportAsPng" : "file.export.quickExport", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(path, p.str("path"));
  std::string target = path.value_or("");
  std::string fmt = pngOnly ? "png" : e.preferences().get("export.quickExportFormat").value().get<std::string>();
  if (target.empty()) {
    const std::string dir = od->filePath.empty() ? std::string(".") : od->filePath.substr(0, od->filePath.find_last_of('/') == std::string::npos ? 0 : od->filePath.find_last_of('/'));
    std::string stem = od->doc().name;
    if (auto dot = stem.find_last_of('.'); dot != std::string::npos) stem = stem.substr(0, dot);
    target = (dir.empty() ? std::string(".") : dir) + "/" + stem + "." + fmt;
  }
  const std::string ext = extensionOf(target);
  if (pngOnly && ext != "png") return unexpected(CommandError::failed("Quick Export as PNG writes .png files"));
  static const std::vector<std::string> kQuick = {"png", "jpg", "jpeg", "gif", "webp", "exr"};
  if (std::find(kQuick.begin(), kQuick.end(), ext) == kQuick.end())
    return unexpected(CommandError::failed("Quick Export writes PNG, JPEG, GIF, WebP or EXR, not ." + ext));
  if (target == od->filePath) return unexpected(CommandError::failed("Quick Export does not replace the document's own file"));
  Json options = Json::object();
  options["flat"] = true;
  options["format"] = ext == "jpeg" ? "jpg" : ext;
  if (auto q = e.preferences().get(ext == "webp" ? "export.webpQuality" : "export.jpegQuality"); q.ok()) options["quality"] = *q;
  if (auto l = e.preferences().get("export.webpLossless"); l.ok()) options["lossless"] = *l;
  if (!e.fileIo.write) return unexpected(CommandError::failed(kNoWriter));
  auto w = e.fileIo.write(od->doc(), target, options);
  if (!w.ok()) return unexpected(CommandError::failed("export failed: " + w.error()));
  return Json{{"path", target}, {"warnings", *w}};
}

CommandResult exportPreferences(Engine& e, const Json& j) {
  static const char* kKeys[] = {"quickExportFormat", "quickExportLocation", "jpegQuality", "webpQuality",
                                "webpLossless", "metadata", "convertToSrgb"};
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

void registerFileCommands(std::vector<CommandSpec>& out) {
  out.push_back({"file.open", "Open…", {"File"}, "{\"path\":text} → {document, name, warnings} (as a job)", always,
                 [](Engine& e, const Json& j) { return openFile(e, j, "file.open"); }, "Cmd+O", true, {}});
  out.push_back({"file.openAs", "Open As…", {"File"},
                 "{\"path\":text,\"format\":reader name?} → {document, name, warnings} (as a job)", always,
                 [](Engine& e, const Json& j) { return openFile(e, j, "file.openAs"); }, "Cmd+Alt+Shift+O", true, {}});
  out.push_back({"file.save", "Save", {"File"}, "{\"path\":text?} → {path, warnings}", needDocument, save, "Cmd+S",
                 true, {}});
  out.push_back({"file.saveAs", "Save As…", {"File"}, "{\"path\":text,\"tiffLayers\":bool?} → {path, warnings}",
                 needDocument, saveAs, "Cmd+Shift+S", true, {}});
  out.push_back({"file.saveACopy", "Save a Copy…", {"File"},
                 "{\"path\":text,\"overwrite\":bool=false,\"layers\":bool=true} → {path, warnings}", needDocument,
                 saveACopy, "Cmd+Alt+S", true, {}});
  out.push_back({"file.revert", "Revert", {"File"}, "{} → {path, warnings}", needDocument, revert, "F12", true, {}});
  out.push_back({"file.export.exportAs", "Export As…", {"File", "Export"},
                 "{\"path\":text,\"format\":\"png\"|\"jpg\"|\"webp\"|\"tif\"|\"tga\"|\"ico\"|\"jxl\"?,\"quality\":0..100?,"
                 "\"lossless\":bool?,\"transparency\":bool=true,\"scale\":percent=100,\"resample\":method?,"
                 "\"metadata\":\"none\"|\"exif\"|\"all\"?,\"tgaBits\":\"auto\"|\"24\"|\"32\"?,\"sizing\":\"scale\"|\"pixels\"?,"
                 "\"width\":px?,\"height\":px?,\"lockAspect\":bool?,\"profile\":\"document\"|\"srgb\"?,"
                 "\"embedProfile\":bool?} → {path, width, height, warnings}",
                 needDocument, exportAs, "Cmd+Alt+Shift+W", true, {}});
  out.push_back({"file.export.quickExport", "Quick Export", {}, "{\"path\":text?} → {path, warnings}", needDocument,
                 [](Engine& e, const Json& j) { return quickExport(e, j, false); }, "", true, {}});
  out.push_back({"file.export.quickExportAsPng", "Quick Export as PNG", {"File", "Export"},
                 "{\"path\":text?} → {path, warnings}", needDocument,
                 [](Engine& e, const Json& j) { return quickExport(e, j, true); }, "", true, {}});
  out.push_back({"file.export.exportPreferences", "Export Preferences…", {"File", "Export"},
                 "{\"quickExportFormat\":\"png\"|\"jpg\"|\"gif\"|\"webp\"|\"exr\"?,\"quickExportLocation\":text?,"
                 "\"jpegQuality\":1..100?,\"webpQuality\":1..100?,\"webpLossless\":bool?,\"metadata\":text?,"
                 "\"convertToSrgb\":bool?} → the export preferences",
                 always, exportPreferences, "", true, {}});
}

}  // namespace tintwerk::engine
