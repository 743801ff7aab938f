// The Open and Save choosers: dialog records drawn as a folder browser.

#include "tintwerk/engine/requests.hpp"
#include "tintwerk/shell/file_dialog.hpp"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <cstdio>
#include <map>

#include "export_dialog.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/shell/app.hpp"
#include "helpers.hpp"

namespace tintwerk::shell {

namespace {


// Lowercases byte by byte, casting through unsigned char so bytes above 127 are valid input to
// std::tolower; multi-byte UTF-8 letters are left unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

DialogField textField(std::string name, std::string value) {
  DialogField f;
  f.name = std::move(name);
  f.type = "text";
  f.value = std::move(value);
  return f;
}

// Returns the first field with that name, or nullptr when there is none; the pointer points into
// d.fields, so it is only valid until that vector is resized.
DialogField* fieldOf(Dialog& d, std::string_view name) {
  for (DialogField& f : d.fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Yields an empty string both when the field is missing and when its value is not a JSON string.
std::string textOf(Dialog& d, std::string_view name) {
  const DialogField* f = fieldOf(d, name);
  return f && f->value.is_string() ? f->value.get<std::string>() : std::string();
}

// Everything after the last '/', or the whole string when there is none; "/a/b/" gives "".
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any other kind is treated as the Save chooser by the helpers below.
bool isOpen(const Dialog& d) { return d.kind == "openFile"; }

// A folder's listing, read once per folder rather than every frame.
struct Listing {
  // The folder these entries were read from; listingFor compares it with the dialog's "directory"
  // field to notice navigation.
  std::string dir;
  std::vector<DirEntry> entries;  // everything, unfiltered
  std::string error;
  // Index into the filtered, sorted list the chooser shows, not into `entries`; -1 means no range
  // has been started.
  int anchor = -1;  // shift-click range start among the shown entries
};
// Cached listings keyed by dialog id, kept in a function-local static; drawFileChooser drops
// entries whose dialog is no longer open.
std::map<std::string, Listing>& listings() {
  static std::map<std::string, Listing> m;
  return m;
}

// Reads the folder again when asked to, when the dialog's directory changed, or when the cache
// holds neither entries nor an error; a read clears the shift-click anchor because the old indices
// no longer apply.
Listing& listingFor(App& app, Dialog& d, bool refresh = false) {
  Listing& l = listings()[d.id];
  const std::string dir = textOf(d, "directory");
  if (refresh || l.dir != dir || (l.entries.empty() && l.error.empty())) {
    l.dir = dir;
    l.entries.clear();
    l.error.clear();
    l.anchor = -1;
    auto& list = app.state().platform.listDirectory;
    if (!list) {
      l.error = "this platform lists no folders";
    } else if (auto r = list(dir)) {
      l.entries = std::move(*r);
    } else {
      l.error = r.error();
    }
  }
  return l;
}

// A path counts as a folder exactly when listing it succeeds; with no platform lister nothing is a
// folder.
bool isDirectory(App& app, const std::string& path) {
  auto& list = app.state().platform.listDirectory;
  return list && list(path).ok();
}

// Assumes the "directory" and "path" fields exist; entering a folder also drops the selection, any
// pending replace question and the error text.
void navigate(Dialog& d, const std::string& dir) {
  fieldOf(d, "directory")->value = dir;
  fieldOf(d, "path")->value = std::string();
  if (DialogField* sel = fieldOf(d, "selection")) sel->value = Json::array();
  d.text.clear();
  d.choices.clear();
  d.error.clear();
}

// An empty list makes extensionAllowed accept every file, so Save choosers and the "all files"
// filter show everything.
const std::vector<std::string>& filterFor(App& app, Dialog& d) {
  static const std::vector<std::string> none;
  if (!isOpen(d) || textOf(d, "filter") == kAllFiles) return none;
  return app.state().platform.openExtensions;
}

// The automation rule of app.open, for scripted confirmations of the Open chooser.
std::optional<std::string> outsideReadAuthority(const App& app, const std::string& path) {
  // Returns the refusal text, or nullopt when the path is inside the configured folder.
  const auto& auth = app.state().platform.readAuthority;
  if (!auth) return std::string("automation read authority is not configured");
  if (!insideReadAuthority(*auth, path)) return std::string("the path is outside the automation read authority");
  return std::nullopt;
}

// A typed name wins over the list selection; if it resolves to a folder the chooser enters it and
// nothing is opened.
Json confirmOpen(App& app, Dialog& d, bool scripted) {
  AppState& s = app.state();
  const std::string dir = textOf(d, "directory");
  const std::string name = textOf(d, "path");
  std::vector<std::string> targets;
  if (!name.empty()) {
    const std::string full = resolveInDirectory(dir, name);
    if (isDirectory(app, full)) {
      navigate(d, full);
      return Json{{"result", {{"directory", full}}}};
    }
    targets.push_back(full);
  } else if (const DialogField* sel = fieldOf(d, "selection"); sel && sel->value.is_array()) {
    for (const Json& n : sel->value) {
      if (!n.is_string()) return err("`selection` must be a list of file names");
      targets.push_back(resolveInDirectory(dir, n.get<std::string>()));
    }
  }
  if (targets.empty()) return err("choose a file to open");
  // Every target is checked before any is opened, so a scripted confirmation with one refused path
  // opens none.
  if (scripted)
    for (const std::string& t : targets)
      if (auto refusal = outsideReadAuthority(app, t)) return err(*refusal);
  // `d` belongs to the dialog list and is gone after close, so its id and a full copy are taken
  // first.
  const std::string id = d.id;
  Dialog keep = d;
  s.dialogs.close(id);
  Json opened = Json::array();
  std::string firstError;
  // Opens each target separately and remembers only the first failure, reported as "name:
  // message".
  for (const std::string& t : targets) {
    auto r = app.invoke("file.open", Json{{"path", t}});
    if (r) opened.push_back(Json{{"path", t}, {"result", *r}});
    else if (firstError.empty()) firstError = baseName(t) + ": " + r.error().display();
  }
  // Reopens the copied chooser with the first error only when nothing opened; a partial success
  // closes the chooser and puts the first failure in the status bar.
  if (opened.empty()) {
    keep.error = firstError;
    s.dialogs.open(std::move(keep));
    return err(firstError);
  }
  if (!firstError.empty()) app.setStatus(firstError, true);
  return Json{{"result", {{"opened", opened}}}};
}

Json confirmSave(App& app, Dialog& d, const Json& choice) {
  AppState& s = app.state();
  const std::string dir = textOf(d, "directory");
  const std::string name = textOf(d, "path");
  // "cancel" only withdraws a pending replace question; with no question pending the call goes on
  // as an ordinary save.
  if (choice.is_string() && choice == "cancel" && !d.choices.empty()) {
    d.text.clear();
    d.choices.clear();
    d.params.erase("asked");
    return Json{{"result", {{"choice", "cancel"}}}};
  }
  if (name.empty()) return err("type a file name");
  std::string full = resolveInDirectory(dir, name);
  if (isDirectory(app, full)) {
    navigate(d, full);
    return Json{{"result", {{"directory", full}}}};
  }
  // A name without an extension gets ".inkl": "photo" becomes "photo.inkl", while "photo.png" is
  // kept.
  if (fileExtension(baseName(full)).empty()) full += ".inkl";
  bool exists = false;
  // Existence is decided from a listing of the parent folder, matching only plain files with
  // exactly that name.
  if (auto& list = s.platform.listDirectory)
    if (auto entries = list(parentDirectory(full)))
      for (const DirEntry& e : *entries)
        if (!e.directory && e.name == baseName(full)) exists = true;
  // A "replace" answer counts only for the path that was asked about, so renaming after the
  // question raises it again for the new name.
  const bool answered = choice.is_string() && choice == "replace" && d.params.value("asked", std::string()) == full;
  if (exists && !answered) {
    d.text = "\u201c" + baseName(full) + "\u201d already exists. Do you want to replace it?";
    d.choices = {"replace", "cancel"};
    d.defaultChoice = "cancel";
    d.params["asked"] = full;
    return Json{{"result", {{"confirm", d.text}, {"choices", d.choices}, {"path", full}}}};
  }
  const std::string id = d.id;
  Dialog keep = d;
  s.dialogs.close(id);
  // Formats with their own options hand over to the options window, which does the save; the
  // chooser stays closed.
  if (auto format = formatWithOptions(fileExtension(full))) {
    // The format's own options come next, then the save.
    showSaveOptions(app, full);
    return Json{{"result", {{"options", *format}, {"path", full}}}};
  }
  // Waits for the saveAs job; on failure the chooser is reopened with the error and no pending
  // question.
  auto r = engine::awaitJob(*s.engine, app.invoke("file.saveAs", Json{{"path", full}}));
  if (!r) {
    keep.error = r.error().display();
    keep.text.clear();
    keep.choices.clear();
    s.dialogs.open(std::move(keep));
    return err(r.error().display());
  }
  app.setStatus("Saved " + full);
  return Json{{"result", *r}};
}


}  // namespace

std::optional<std::string> insideReadAuthority(const std::string& authority, const std::string& path) {
  // Both sides canonical: ".." and symbolic links are resolved before the prefix test, so a link
  // inside the folder cannot lead out of it and a folder reached through a link still matches.
  std::error_code ec;
  // The error code is checked after each call, and an empty argument is refused on its own.
  const std::filesystem::path root = std::filesystem::weakly_canonical(authority, ec);
  if (ec || authority.empty()) return std::nullopt;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec || path.empty()) return std::nullopt;
  std::string dir = root.string();
  // The trailing '/' stops "/data/a" from matching "/data/ab/x", and it also means the authority
  // folder itself, "/data/a", is not counted as inside.
  if (dir.empty() || dir.back() != '/') dir += '/';
  const std::string full = target.string();
  if (full.compare(0, dir.size(), dir) != 0) return std::nullopt;
  // Returns the canonical target path rather than a plain yes or no.
  return full;
}

// "Photo.TIF" gives "tif" and "a.tar.gz" gives "gz"; ".hidden" and "v1.2/readme" give "" because
// of a leading dot or a slash after the last dot.
std::string fileExtension(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || name.find('/', dot) != std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

bool extensionAllowed(std::string_view name, const std::vector<std::string>& extensions) {
  // With a non-empty list, names without an extension are refused.
  if (extensions.empty()) return true;
  const std::string ext = fileExtension(name);
  return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Hides entries with an empty or dot-leading name; folders pass whatever the extension list says.
std::vector<DirEntry> chooserEntries(std::vector<DirEntry> all, const std::vector<std::string>& extensions) {
  std::vector<DirEntry> out;
  for (DirEntry& e : all) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (!e.directory && !extensionAllowed(e.name, extensions)) continue;
    out.push_back(std::move(e));
  }
  // Folders first, then names compared without case; names equal except for case fall back to byte
  // order, so "A.png" sorts before "a.png".
  std::stable_sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.directory != b.directory) return a.directory;
    const std::string la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return out;
}

// "/a/b/" gives "/a", "/a" gives "/", "a" gives "." and "" gives "/"; the root stays "/" because a
// single character is never stripped.
std::string parentDirectory(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const auto slash = d.find_last_of('/');
  if (slash == std::string::npos) return d.empty() ? std::string("/") : std::string(".");
  if (slash == 0) return "/";
  return d.substr(0, slash);
}

// Absolute names are used as they are and ".." means the parent; anything else, including "../x",
// is joined onto dir with one slash.
std::string resolveInDirectory(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (name == "..") return parentDirectory(dir);
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isFileChooser(const Dialog& d) { return d.kind == "openFile" || d.kind == "saveFile"; }

// Refuses when the platform cannot list folders; an empty directory falls back to the platform
// start folder, then "/".
Expected<std::string> openFileChooser(App& app, ChooserPurpose purpose, std::string directory, std::string name) {
  AppState& s = app.state();
  if (!s.platform.listDirectory) return unexpected(std::string("this platform has no file chooser"));
  if (directory.empty()) directory = s.platform.startDirectory.empty() ? std::string("/") : s.platform.startDirectory;
  Dialog d;
  if (purpose == ChooserPurpose::Open) {
    d.kind = "openFile";
    d.title = "Open";
    // Only the Open chooser gets the "selection" list for several files and the "filter" choice,
    // which starts on kAllFormats.
    d.fields = {textField("directory", directory), textField("path", name)};
    DialogField sel;
    sel.name = "selection";
    sel.type = "json";
    sel.value = Json::array();
    d.fields.push_back(sel);
    DialogField filter;
    filter.name = "filter";
    filter.type = "choice";
    filter.options = {kAllFormats, kAllFiles};
    filter.value = kAllFormats;
    d.fields.push_back(filter);
  } else {
    d.kind = "saveFile";
    d.title = "Save As";
    d.fields = {textField("directory", directory), textField("path", name)};
  }
  d.command = purpose == ChooserPurpose::Open ? "file.open" : "file.saveAs";
  // Returns the id the dialog list assigned, which later calls use to find the chooser.
  return s.dialogs.open(std::move(d)).id;
}

Json confirmFileChooser(App& app, Dialog& d, const Json& choice, bool scripted) {
  d.error.clear();
  // An error is written back only if the chooser is still open, or has been reopened under the
  // same id.
  const std::string id = d.id;  // `d` may be closed by the time the reply is known
  Json out = isOpen(d) ? confirmOpen(app, d, scripted) : confirmSave(app, d, choice);
  if (out.contains("error"))
    if (Dialog* still = app.state().dialogs.find(id)) still->error = out["error"].get<std::string>();
  return out;
}

std::optional<engine::CommandResult> fileChooserCommand(App& app, const std::string& id, const Json& params,
                                                        bool fromMenu) {
  AppState& s = app.state();
  // Handles only menu invocations with no parameters on platforms that can list folders; anything
  // else goes to the normal command.
  if (!fromMenu || !(params.is_null() || params.empty()) || !s.platform.listDirectory) return std::nullopt;
  // A native multi-file picker, when the platform has one, takes precedence over this Open
  // chooser.
  if (id == "file.open" && !s.platform.chooseFiles) {
    auto d = openFileChooser(app, ChooserPurpose::Open, {});
    if (!d) return engine::CommandResult(unexpected(engine::CommandError::failed(d.error())));
    return engine::CommandResult(Json{{"dialog", *d}});
  }
  if (id == "file.saveAs") {
    const auto* od = s.engine->active();
    if (!od) return engine::CommandResult(unexpected(engine::CommandError::noDocument()));
    // Suggests the current file's folder and name: a document "Poster.png" saved at "/w/p.tif"
    // suggests "/w" and "Poster.tif"; an unsaved "Untitled" suggests "Untitled.inkl" in the start
    // folder.
    std::string dir = od->filePath.empty() ? std::string() : parentDirectory(od->filePath);
    std::string stem = od->doc().name.empty() ? std::string("Untitled") : od->doc().name;
    if (const auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    const std::string ext = od->filePath.empty() ? std::string() : fileExtension(baseName(od->filePath));
    auto d = openFileChooser(app, ChooserPurpose::SaveAs, dir, stem + "." + (ext.empty() ? "inkl" : ext));
    if (!d) return engine::CommandResult(unexpected(engine::CommandError::failed(d.error())));
    return engine::CommandResult(Json{{"dialog", *d}});
  }
  return std::nullopt;
}

void drawFileChooser(App& app, Dialog& d) {
  // Drop cached listings of choosers that have closed.
  for (auto it = listings().begin(); it != listings().end();) {
    if (!app.state().dialogs.find(it->first)) it = listings().erase(it);
    else ++it;
  }
  const std::string id = d.id;
  const bool open = isOpen(d);
  Listing& l = listingFor(app, d);
  const std::vector<DirEntry> shown = chooserEntries(l.entries, filterFor(app, d));
  // Button and key results are only recorded while drawing and acted on at the end; entering a
  // folder takes precedence over cancelling, and cancelling over confirming.
  std::optional<std::string> go;  // folder to enter
  bool confirm = false;

  if (ImGui::Button("Up")) go = parentDirectory(l.dir);
  ImGui::SameLine();
  if (ImGui::Button("Refresh")) listingFor(app, d, true);
  ImGui::SameLine();
  char dirBuf[1024];
  // The directory is copied into a fixed 1024-byte buffer each frame, so longer paths show
  // truncated.
  std::snprintf(dirBuf, sizeof dirBuf, "%s", l.dir.c_str());
  ImGui::SetNextItemWidth(-1);
  if (ImGui::InputText("##directory", dirBuf, sizeof dirBuf, ImGuiInputTextFlags_EnterReturnsTrue)) go = std::string(dirBuf);

  Json selection = Json::array();
  if (const DialogField* sel = fieldOf(d, "selection"); sel && sel->value.is_array()) selection = sel->value;
  // In the Save chooser the typed name also counts as selected, so the matching file is
  // highlighted.
  auto selected = [&](const std::string& n) {
    return std::find(selection.begin(), selection.end(), Json(n)) != selection.end() ||
           (!open && textOf(d, "path") == n);
  };
  ImGui::BeginChild("##entries", ImVec2(0, 300), true);
  if (!l.error.empty()) ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", l.error.c_str());
  for (int i = 0; i < int(shown.size()); ++i) {
    const DirEntry& e = shown[std::size_t(i)];
    ImGui::PushID(i);
    const std::string label = (e.directory ? "[folder]  " : "") + e.name;
    if (ImGui::Selectable(label.c_str(), !e.directory && selected(e.name), ImGuiSelectableFlags_AllowDoubleClick)) {
      const bool dbl = ImGui::IsMouseDoubleClicked(0);
      if (e.directory) {
        if (dbl) go = resolveInDirectory(l.dir, e.name);
      } else if (open && ImGui::GetIO().KeyCtrl) {
        auto it = std::find(selection.begin(), selection.end(), Json(e.name));
        if (it != selection.end()) selection.erase(it);
        else selection.push_back(e.name);
        l.anchor = i;
      } else if (open && ImGui::GetIO().KeyShift && l.anchor >= 0) {
        selection = Json::array();
        // Folders inside the shift range are skipped, so only files end up in the selection.
        for (int k = std::min(l.anchor, i); k <= std::max(l.anchor, i); ++k)
          if (!shown[std::size_t(k)].directory) selection.push_back(shown[std::size_t(k)].name);
      } else {
        selection = Json::array({e.name});
        l.anchor = i;
        confirm = dbl;
      }
      if (!e.directory) {
        // One chosen file shows in the name field; several are opened from the selection.
        fieldOf(d, "path")->value = selection.size() == 1 ? selection[0] : Json(std::string());
        if (!open) fieldOf(d, "path")->value = e.name;
      }
    }
    if (!e.directory) {
      ImGui::SameLine(ImGui::GetWindowWidth() - 90);
      ImGui::TextDisabled("%s", sizeText(e.size).c_str());
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The local copy is written back every frame so scripts reading the dialog see the current
  // selection.
  if (DialogField* sel = fieldOf(d, "selection")) sel->value = selection;

  char nameBuf[1024];
  std::snprintf(nameBuf, sizeof nameBuf, "%s", textOf(d, "path").c_str());
  ImGui::SetNextItemWidth(open ? 420 : -90);
  if (ImGui::InputText("File name", nameBuf, sizeof nameBuf, ImGuiInputTextFlags_EnterReturnsTrue)) confirm = true;
  // Editing the name withdraws any pending replace question, because it applied to the old name.
  if (ImGui::IsItemEdited()) {
    fieldOf(d, "path")->value = std::string(nameBuf);
    d.text.clear();
    d.choices.clear();
  }
  if (open) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    const std::string cur = textOf(d, "filter");
    if (ImGui::BeginCombo("##filter", cur.c_str())) {
      for (const char* o : {kAllFormats, kAllFiles})
        if (ImGui::Selectable(o, cur == o)) fieldOf(d, "filter")->value = o;
      ImGui::EndCombo();
    }
    if (selection.size() > 1) ImGui::TextDisabled("%zu files chosen", selection.size());
  }
  if (!d.error.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 20);
    ImGui::TextColored(ImVec4(1.f, 0.45f, 0.4f, 1.f), "%s", d.error.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Separator();
  bool cancel = false;
  Json choice;
  const bool asking = !d.choices.empty();
  // Enter is ignored while a text field has focus, so pressing it in the directory box only
  // navigates there.
  const bool typing = ImGui::GetIO().WantTextInput;
  if (asking) {
    ImGui::TextUnformatted(d.text.c_str());
    if (ImGui::Button("Replace", ImVec2(120, 0))) {
      confirm = true;
      choice = "replace";
    }
    ImGui::SameLine();
    // Cancel or Escape while asking only dismisses the question locally; the chooser stays open.
    if (ImGui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      d.text.clear();
      d.choices.clear();
    }
  } else {
    if (ImGui::Button(open ? "Open" : "Save", ImVec2(120, 0))) confirm = true;
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) cancel = true;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) cancel = true;
    if (!typing && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) confirm = true;
  }
  if (go) {
    navigate(d, *go);
    return;
  }
  if (cancel) {
    cancelDialog(app, id);
    return;
  }
  if (confirm) {
    // Interactive confirmations pass scripted as false, so the read-authority check does not
    // apply; failures go to the status bar.
    const Json reply = confirmFileChooser(app, d, choice, false);
    if (reply.contains("error")) app.setStatus(reply["error"].get<std::string>(), true);
  }
}

}  // namespace tintwerk::shell
