// Shortcut sets and their conflict rules.

#include "tintwerk/shell/shortcut_sets.hpp"

#include <algorithm>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/engine/command.hpp"
#include "tintwerk/prefs/preferences.hpp"
#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {

namespace {

// Wraps the text in curly quotation marks for error messages.
std::string quoted(const std::string& s) { return "\u201c" + s + "\u201d"; }

// Primary entries are kept when they are strings that are empty (a removed shortcut) or parse;
// alternates keep only the strings that parse, and commands left without any are dropped. Inputs
// that are not objects give empty overrides.
template <class J>
ShortcutOverrides readOverrides(const J& primary, const J& alternates, bool cmdIsCtrl) {
  ShortcutOverrides o;
  if (primary.is_object())
    for (auto it = primary.begin(); it != primary.end(); ++it) {
      if (!it.value().is_string()) continue;
      const std::string t = it.value().template get<std::string>();
      if (t.empty() || parseShortcut(t, cmdIsCtrl)) o.primary[it.key()] = t;
    }
  if (alternates.is_object())
    for (auto it = alternates.begin(); it != alternates.end(); ++it) {
      if (!it.value().is_array()) continue;
      std::vector<std::string> keys;
      for (const auto& k : it.value())
        if (k.is_string() && parseShortcut(k.template get<std::string>(), cmdIsCtrl))
          keys.push_back(k.template get<std::string>());
      if (!keys.empty()) o.alternates[it.key()] = std::move(keys);
    }
  return o;
}

nlohmann::json primaryJson(const ShortcutOverrides& o) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, t] : o.primary) j[id] = t;
  return j;
}

nlohmann::json alternatesJson(const ShortcutOverrides& o) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, v] : o.alternates) j[id] = v;
  return j;
}

}  // namespace

// defaults pair command ids with their shortcut text; reserved pairs tool commands with their
// single-letter keys.
ShortcutSets::ShortcutSets(std::vector<std::pair<std::string, std::string>> defaults,
                           std::vector<std::pair<std::string, std::string>> reserved, bool cmdIsCtrl)
    : defaults_(std::move(defaults)), reserved_(std::move(reserved)), cmdIsCtrl_(cmdIsCtrl) {}

// The default set always comes first, followed by the named sets.
std::vector<std::string> ShortcutSets::names() const {
  std::vector<std::string> out{kDefaultShortcutSet};
  for (const auto& [name, o] : sets_) out.push_back(name);
  return out;
}

// base_ holds the overrides of the default set and serves whenever active_ names no stored set.
const ShortcutOverrides& ShortcutSets::overrides() const {
  if (auto it = sets_.find(active_); it != sets_.end()) return it->second;
  return base_;
}

ShortcutOverrides& ShortcutSets::mutableOverrides() {
  if (auto it = sets_.find(active_); it != sets_.end()) return it->second;
  return base_;
}

// A name made only of spaces, or empty, is refused. The new set starts as a copy of the active
// overrides and becomes active.
Status ShortcutSets::create(const std::string& name) {
  if (name.find_first_not_of(' ') == std::string::npos) return unexpected(std::string("a shortcut set needs a name"));
  if (name == kDefaultShortcutSet || sets_.count(name))
    return unexpected("a shortcut set named " + quoted(name) + " already exists");
  if (sets_.size() >= kMaxShortcutSets) return unexpected(std::string(kTooManySets));
  ShortcutOverrides copy = overrides();
  sets_[name] = std::move(copy);
  active_ = name;
  return {};
}

Status ShortcutSets::remove(const std::string& name) {
  if (name == kDefaultShortcutSet) return unexpected(std::string("the defaults can't be deleted"));
  if (!sets_.erase(name)) return unexpected("no shortcut set named " + quoted(name));
  // Deleting the active set falls back to the defaults.
  if (active_ == name) active_ = kDefaultShortcutSet;
  return {};
}

Status ShortcutSets::select(const std::string& name) {
  if (name != kDefaultShortcutSet && !sets_.count(name)) return unexpected("no shortcut set named " + quoted(name));
  active_ = name;
  return {};
}

// Pairs are (shortcut text, command id): defaults in order with their overrides applied, an empty
// text meaning the shortcut was removed, then overridden primaries of ids unknown to defaults,
// then alternates. conflict takes the first matching entry, so this order decides which command
// owns a key.
std::vector<std::pair<std::string, std::string>> ShortcutSets::effective() const {
  const ShortcutOverrides& o = overrides();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, text] : defaults_) {
    auto it = o.primary.find(id);
    const std::string& t = it != o.primary.end() ? it->second : text;
    if (!t.empty()) out.emplace_back(t, id);
  }
  for (const auto& entry : o.primary) {
    const std::string& id = entry.first;
    const bool known = std::any_of(defaults_.begin(), defaults_.end(), [&](const auto& d) { return d.first == id; });
    if (!known && !entry.second.empty()) out.emplace_back(entry.second, id);
  }
  for (const auto& [id, v] : o.alternates)
    for (const std::string& t : v) out.emplace_back(t, id);
  return out;
}

// Shortcuts that do not parse never conflict. Reserved tool keys are checked first, and a bare
// tool letter also claims Shift with that letter: with "B" reserved, "Shift+B" conflicts.
std::optional<ShortcutConflict> ShortcutSets::conflict(const std::string& shortcut, const std::string& except) const {
  const auto k = parseShortcut(shortcut, cmdIsCtrl_);
  if (!k) return std::nullopt;
  for (const auto& [id, key] : reserved_) {
    const auto r = parseShortcut(key, cmdIsCtrl_);
    // A tool letter also answers with Shift (cycling through its group).
    if (r && (*r == *k || (r->mods == 0 && k->mods == kModShift && r->key == k->key)) && id != except)
      return ShortcutConflict{key, id};
  }
  // The first entry for a key is the one that answers it.
  for (const auto& [text, id] : effective()) {
    const auto e = parseShortcut(text, cmdIsCtrl_);
    if (e && *e == *k) {
      if (id == except) return std::nullopt;
      return ShortcutConflict{text, id};
    }
  }
  return std::nullopt;
}

// The shortcut is stored in its formatted form. A key held by a tool is always refused; one held
// by another command is refused unless takeOver is set, in which case the other command loses it
// from its alternates or, when it was not an alternate there, its primary is blanked.
Status ShortcutSets::assign(const std::string& id, const std::string& shortcut, bool alternate, bool takeOver) {
  const auto k = parseShortcut(shortcut, cmdIsCtrl_);
  if (!k) return unexpected("`" + shortcut + "` is not a shortcut");
  const std::string text = formatShortcut(*k, cmdIsCtrl_);
  if (auto c = conflict(text, id)) {
    const bool tool = std::any_of(reserved_.begin(), reserved_.end(), [&](const auto& r) { return r.first == c->command; });
    if (tool) return unexpected(text + " chooses a tool (" + c->command + ") and can't be reassigned");
    if (!takeOver) return unexpected(text + " is already the shortcut of " + c->command);
    // Take the key away from the other command.
    ShortcutOverrides& o = mutableOverrides();
    auto& alts = o.alternates[c->command];
    const auto before = alts.size();
    alts.erase(std::remove_if(alts.begin(), alts.end(),
                              [&](const std::string& t) {
                                const auto e = parseShortcut(t, cmdIsCtrl_);
                                return e && *e == *k;
                              }),
               alts.end());
    const bool wasAlternate = alts.size() != before;
    if (alts.empty()) o.alternates.erase(c->command);
    if (!wasAlternate) o.primary[c->command] = "";
  }
  ShortcutOverrides& o = mutableOverrides();
  auto mine = shortcutsFor(id);
  const bool already = std::any_of(mine.begin(), mine.end(), [&](const std::string& t) {
    const auto e = parseShortcut(t, cmdIsCtrl_);
    return e && *e == *k;
  });
  // Adding an alternate the command already answers to changes nothing.
  if (alternate) {
    if (!already) o.alternates[id].push_back(text);
    return {};
  }
  // As the primary: no longer one of its alternates.
  if (auto it = o.alternates.find(id); it != o.alternates.end()) {
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::string& t) {
                             const auto e = parseShortcut(t, cmdIsCtrl_);
                             return e && *e == *k;
                           }),
            v.end());
    if (v.empty()) o.alternates.erase(it);
  }
  auto def = std::find_if(defaults_.begin(), defaults_.end(), [&](const auto& d) { return d.first == id; });
  const auto defKey = def != defaults_.end() ? parseShortcut(def->second, cmdIsCtrl_) : std::nullopt;
  // A primary equal to the default key is stored as no override, so the set keeps following the
  // default.
  if (defKey && *defKey == *k) o.primary.erase(id);
  else o.primary[id] = text;
  return {};
}

// An empty primary hides the default key; reset below erases the overrides so the defaults return.
void ShortcutSets::clear(const std::string& id) {
  ShortcutOverrides& o = mutableOverrides();
  o.primary[id] = "";
  o.alternates.erase(id);
}

void ShortcutSets::reset(const std::string& id) {
  ShortcutOverrides& o = mutableOverrides();
  o.primary.erase(id);
  o.alternates.erase(id);
}

ShortcutMap ShortcutSets::map() const {
  ShortcutMap m;
  for (const auto& [text, id] : effective()) m.add(text, id, cmdIsCtrl_);
  return m;
}

std::vector<std::string> ShortcutSets::shortcutsFor(const std::string& id) const {
  std::vector<std::string> out;
  for (const auto& [text, i] : effective())
    if (i == id) out.push_back(text);
  return out;
}

// Everything is reset first. Base overrides are read only when both keys exist; stored sets are
// limited to kMaxShortcutSets and skip non-objects, empty names and the default's name, with
// missing parts read as empty. The saved active name is used only when such a set was loaded.
void ShortcutSets::load(const prefs::Preferences& p) {
  base_ = {};
  sets_.clear();
  active_ = kDefaultShortcutSet;
  auto primary = p.get("shortcuts");
  auto alternates = p.get("alternateShortcuts");
  if (primary && alternates) base_ = readOverrides(*primary, *alternates, cmdIsCtrl_);
  if (auto sets = p.get("shortcutSets"); sets && sets->is_object())
    for (auto it = sets->begin(); it != sets->end() && sets_.size() < kMaxShortcutSets; ++it) {
      if (!it.value().is_object() || it.key() == kDefaultShortcutSet || it.key().empty()) continue;
      const nlohmann::ordered_json none = nlohmann::ordered_json::object();
      const auto& v = it.value();
      sets_[it.key()] = readOverrides(v.contains("shortcuts") ? v["shortcuts"] : none,
                                      v.contains("alternateShortcuts") ? v["alternateShortcuts"] : none, cmdIsCtrl_);
    }
  if (auto name = p.get("shortcutSet"); name && name->is_string() && sets_.count(name->get<std::string>()))
    active_ = name->get<std::string>();
}

// The results of the preference writes are ignored.
void ShortcutSets::store(prefs::Preferences& p) const {
  nlohmann::json sets = nlohmann::json::object();
  for (const auto& [name, o] : sets_)
    sets[name] = nlohmann::json{{"shortcuts", primaryJson(o)}, {"alternateShortcuts", alternatesJson(o)}};
  (void)p.set("shortcuts", primaryJson(base_));
  (void)p.set("alternateShortcuts", alternatesJson(base_));
  (void)p.set("shortcutSets", sets);
  (void)p.set("shortcutSet", active_);
}

// Defaults come from shell commands, the engine catalogue and temporary tools; each tool letter is
// reserved once, for the first tool in the table that uses it.
ShortcutSets editorShortcutSets(bool cmdIsCtrl) {
  std::vector<std::pair<std::string, std::string>> defaults;
  for (const ShellCommand& c : shellCommands()) defaults.emplace_back(c.id, c.shortcut);
  for (const engine::CommandSpec& c : engine::Catalogue::instance().all()) defaults.emplace_back(c.id, c.shortcut);
  for (const TemporaryTool& t : temporaryTools()) defaults.emplace_back(t.id, t.shortcut);
  std::vector<std::pair<std::string, std::string>> reserved;
  for (const ToolInfo& t : toolTable())
    if (t.letter) {
      const std::string key(1, t.letter);
      const bool taken = std::any_of(reserved.begin(), reserved.end(), [&](const auto& r) { return r.second == key; });
      if (!taken) reserved.emplace_back(t.command, key);
    }
  return ShortcutSets(std::move(defaults), std::move(reserved), cmdIsCtrl);
}

// Rebuilds the sets from the catalogues, loads the stored preferences and installs the resulting
// key map.
void applyShortcutSets(App& app) {
  AppState& s = app.state();
  ShortcutSets sets = editorShortcutSets(s.platform.cmdIsCtrl);
  sets.load(s.engine->preferences());
  s.shortcuts = sets.map();
}

}  // namespace tintwerk::shell
