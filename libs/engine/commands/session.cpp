// Session-wide commands: colours, preferences, background jobs and the catalogue listing.

#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;

Json colors(const Engine& e) {
  return Json{{"foreground", colorHex(e.foreground)}, {"background", colorHex(e.background)}};
}

// Both `foreground` and `background` are optional, and both are read before either is assigned.
// Whichever is given replaces the engine colour, and the reply always reports the resulting pair.
CommandResult setColors(Engine& e, const Json& j) {
  Params p("tools.setColors", j);
  TW_TRY(fg, p.color("foreground"));
  TW_TRY(bg, p.color("background"));
  if (fg) e.foreground = *fg;
  if (bg) e.background = *bg;
  return colors(e);
}

CommandResult swapColors(Engine& e, const Json&) {
  std::swap(e.foreground, e.background);
  return colors(e);
}

CommandResult defaultColors(Engine& e, const Json&) {
  // Resets to all-zero channels for the foreground and all-one channels for the background.
  e.foreground = {0, 0, 0};
  e.background = {1, 1, 1};
  return colors(e);
}

// Returns an empty string when `key` is absent or not a string. The callers pass that empty name
// on, and the catalogue text documents an empty key as meaning every preference.
std::string keyParam(const Json& j) {
  if (j.contains("key") && j["key"].is_string()) return j["key"].get<std::string>();
  return {};
}

CommandResult prefsGet(Engine& e, const Json& j) {
  // A non-string `key` is rejected here because `keyParam` would silently turn it into an empty
  // name and return everything.
  if (j.contains("key") && !j["key"].is_string())
    return unexpected(CommandError::invalid("prefs.get", "`key` must be a dotted preference name"));
  auto v = e.preferences().get(keyParam(j));
  if (!v.ok()) return unexpected(CommandError::failed(v.error()));
  return Json(*v);
}

CommandResult prefsSet(Engine& e, const Json& j) {
  const bool hasKey = j.contains("key");
  const bool hasValues = j.contains("values");
  // Exactly one form is accepted. Passing both `key` and `values`, or neither, makes the two flags
  // equal and fails.
  if (hasKey == hasValues)
    return unexpected(CommandError::invalid("prefs.set", "pass either `key` with `value`, or `values`"));
  // Every change is applied to a copy first, so one bad entry partway through `values` leaves the
  // live preferences untouched. The copy is only swapped in once every set has succeeded.
  prefs::Preferences next = e.preferences();
  if (hasKey) {
    if (!j["key"].is_string() || j["key"].get<std::string>().empty())
      return unexpected(CommandError::invalid("prefs.set", "`key` must be a dotted preference name"));
    if (!j.contains("value")) return unexpected(CommandError::invalid("prefs.set", "missing `value`"));
    if (auto s = next.set(j["key"].get<std::string>(), j["value"]); !s.ok())
      return unexpected(CommandError::failed(s.error()));
  } else {
    if (!j["values"].is_object())
      return unexpected(CommandError::invalid("prefs.set", "`values` must be an object of dotted names"));
    for (const auto& item : j["values"].items())
      if (auto s = next.set(item.key(), item.value()); !s.ok())
        return unexpected(CommandError::failed(s.error()));
  }
  e.preferences() = std::move(next);
  // History settings are re-applied after the swap so that they read the new values. If saving
  // then fails, the error is returned but the in-memory preferences have already changed.
  e.applyHistorySettings();
  if (auto s = e.savePreferences(); !s.ok())
    return unexpected(CommandError::failed("Couldn't save preferences: " + s.error()));
  // The single-key reply echoes the value read back after setting, not the raw input.
  if (hasKey) return Json{{"key", j["key"]}, {"value", *e.preferences().get(j["key"].get<std::string>())}};
  return Json{{"values", j["values"]}};
}

CommandResult prefsReset(Engine& e, const Json& j) {
  if (j.contains("key") && !j["key"].is_string())
    return unexpected(CommandError::invalid("prefs.reset", "`key` must be a dotted preference name"));
  // Unlike `prefsSet`, this edits the live preferences directly and ignores the save result.
  if (auto s = e.preferences().reset(keyParam(j)); !s.ok())
    return unexpected(CommandError::failed(s.error()));
  e.applyHistorySettings();
  (void)e.savePreferences();
  return Json{{"reset", keyParam(j).empty() ? Json("all") : Json(keyParam(j))}};
}

CommandResult jobsList(Engine& e, const Json&) {
  Json list = Json::array();
  for (const auto& job : e.jobs()) list.push_back(job.describe());
  return Json{{"jobs", list}};
}

CommandResult jobsCancel(Engine& e, const Json& j) {
  std::optional<std::uint64_t> id;
  // An absent or null `job` leaves `id` empty, which cancels every running job. A negative id is
  // rejected before the unsigned read.
  if (j.contains("job") && !j["job"].is_null()) {
    if (!j["job"].is_number_integer() || j["job"].get<std::int64_t>() < 0)
      return unexpected(CommandError::failed("`job` must be a job id"));
    id = j["job"].get<std::uint64_t>();
    // Jobs from either print command are refused even when other jobs could be cancelled, because
    // those jobs belong to the system print queue.
    for (const auto& job : e.jobs())
      if (job.id == *id && (job.command == "file.print" || job.command == "file.printOneCopy"))
        return unexpected(CommandError::failed("printing cannot be cancelled here; use the system print queue"));
  }
  return Json{{"cancelled", e.cancelJobs(id)}};
}

// Lists every catalogue entry, turning an empty shortcut into null so clients can tell "no
// shortcut" from a key.
CommandResult commandList(Engine&, const Json&) {
  Json list = Json::array();
  for (const auto& s : Catalogue::instance().all())
    list.push_back({{"id", s.id},
                    {"label", s.label},
                    {"menu", s.menu},
                    {"params", s.params},
                    {"shortcut", s.shortcut.empty() ? Json(nullptr) : Json(s.shortcut)},
                    {"recordable", s.recordable}});
  return Json{{"commands", list}};
}

}  // namespace

// Each entry gives id, label, menu, parameter text, availability, handler, shortcut and recordable
// flag. Only the three colour commands are marked recordable, and only swap and default colours
// have shortcuts (X and D).
void registerSessionCommands(std::vector<CommandSpec>& out) {
  out.push_back({"tools.setColors", "Set Colors", {},
                 "{\"foreground\":colour?,\"background\":colour?} → {foreground, background}", always,
                 setColors, "", true, {}});
  out.push_back({"tools.swapColors", "Swap Colors", {}, "{} → {foreground, background}", always,
                 swapColors, "X", true, {}});
  out.push_back({"tools.defaultColors", "Default Colors", {}, "{} → {foreground, background}", always,
                 defaultColors, "D", true, {}});
  out.push_back({"prefs.get", "Get Preference", {}, "{\"key\":dotted name? (empty: everything)} → the value",
                 always, prefsGet, "", false, {}});
  out.push_back({"prefs.set", "Set Preference", {},
                 "{\"key\":dotted name?,\"value\":json?,\"values\":{dotted name: json}?} → what was set",
                 always, prefsSet, "", false, {}});
  out.push_back({"prefs.reset", "Reset Preferences", {}, "{\"key\":dotted name? (empty: everything)} → {reset}",
                 always, prefsReset, "", false, {}});
  out.push_back({"jobs.list", "List Background Jobs", {}, "{} → {jobs}", always, jobsList, "", false, {}});
  out.push_back({"jobs.cancel", "Cancel Background Job", {},
                 "{\"job\":u64? (default every running job)} → {cancelled}", always, jobsCancel, "", false, {}});
  out.push_back({"command.list", "List Commands", {}, "{} → the catalogue", always, commandList, "", false, {}});
}

}  // namespace tintwerk::engine
