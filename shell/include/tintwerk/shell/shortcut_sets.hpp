#pragma once
// Shortcut sets: the defaults of the command tables, named user sets that override shortcuts
// per command id and add alternates, and the conflict rules for assigning a key. Stored in the
// preferences `shortcuts`, `alternateShortcuts` (the overrides in use while the defaults are
// the active set), `shortcutSets` (each named set's overrides) and `shortcutSet` (its name).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/shell/commands.hpp"

namespace tintwerk::prefs {
class Preferences;
}

namespace tintwerk::shell {

class App;

inline constexpr const char* kDefaultShortcutSet = "Korvel Tintwerk Defaults";
inline constexpr std::size_t kMaxShortcutSets = 20;  // named sets besides the defaults
inline constexpr const char* kTooManySets = "There are too many sets: delete one first.";

struct ShortcutOverrides {
  std::map<std::string, std::string> primary;                  // id → shortcut text; "" takes the default away
  std::map<std::string, std::vector<std::string>> alternates;  // id → further shortcuts
  bool operator==(const ShortcutOverrides&) const = default;
};

// Who already answers a key.
struct ShortcutConflict {
  std::string shortcut;  // as written in the set
  std::string command;
};

class ShortcutSets {
 public:
  // `defaults`: (command id, default shortcut text) in table order; on a duplicate the first wins.
  // `reserved`: keys the tool letters take (id, key), never given to a command.
  ShortcutSets(std::vector<std::pair<std::string, std::string>> defaults,
               std::vector<std::pair<std::string, std::string>> reserved = {}, bool cmdIsCtrl = true);

  const std::string& active() const { return active_; }
  std::vector<std::string> names() const;  // the defaults first, then the named sets by name
  const ShortcutOverrides& overrides() const;  // of the active set

  Status create(const std::string& name);  // a copy of the active set, made active
  Status remove(const std::string& name);  // the active set falls back to the defaults
  Status select(const std::string& name);

  // Who answers `shortcut` in the active set other than `except`; none when free.
  std::optional<ShortcutConflict> conflict(const std::string& shortcut, const std::string& except = {}) const;
  // Gives `id` the shortcut (as its primary, or as one more alternate). A key another command
  // answers is refused with the conflict unless `takeOver`, which takes it from that command;
  // keys of the tool letters are never taken.
  Status assign(const std::string& id, const std::string& shortcut, bool alternate = false, bool takeOver = false);
  void clear(const std::string& id);  // no shortcut at all for `id`
  void reset(const std::string& id);  // back to its default

  // The key map of the active set.
  ShortcutMap map() const;
  // The active set's shortcut texts of a command, primary first.
  std::vector<std::string> shortcutsFor(const std::string& id) const;

  // Preferences: reads what is stored (entries that can't be read are skipped), writes all four keys.
  void load(const prefs::Preferences& p);
  void store(prefs::Preferences& p) const;

 private:
  ShortcutOverrides& mutableOverrides();
  std::vector<std::pair<std::string, std::string>> effective() const;  // (text, id), primary first

  std::vector<std::pair<std::string, std::string>> defaults_;
  std::vector<std::pair<std::string, std::string>> reserved_;
  bool cmdIsCtrl_ = true;
  std::string active_ = kDefaultShortcutSet;
  ShortcutOverrides base_;  // overrides in use while the defaults are active
  std::map<std::string, ShortcutOverrides> sets_;
};

// The editor's sets: the shell table, the engine catalogue and the temporary tools, with the
// tool letters reserved.
ShortcutSets editorShortcutSets(bool cmdIsCtrl);
// Rebuilds the App's key map from the stored sets (after loading preferences or a change).
void applyShortcutSets(App& app);

}  // namespace tintwerk::shell
