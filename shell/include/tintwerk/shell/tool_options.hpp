#pragma once
// Tool option keys with their defaults, the keys each tool owns, the temporary-tool stack and
// the remembered tool state kept in the preferences (`toolOptions`, `selectedTool`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/prefs/preferences.hpp"
#include "tintwerk/shell/tools.hpp"

namespace tintwerk::shell {

enum class OptionKind : std::uint8_t { Bool, Int, Number, Choice, Text };

struct OptionDef {
  const char* key;
  const char* label;
  OptionKind kind;
  nlohmann::json defaultValue;
  double min = 0, max = 0;               // Int and Number
  std::vector<const char*> choices;      // Choice
};

// Every option key once.
const std::vector<OptionDef>& optionDefs();
const OptionDef* findOption(std::string_view key);
// The keys a tool owns, in options-bar order (empty for tools without options).
const std::vector<const char*>& toolOptionKeys(Tool t);
// The tool's name in commands and preferences: "move", "magicWand", "type" …
std::string toolKey(Tool t);
// anti_alias → antiAlias: the parameter name an option value maps onto.
std::string optionParamName(std::string_view key);
// Checks a value against the key's kind, range and choices; the refusal text names the key.
Status checkOptionValue(const OptionDef& d, const nlohmann::json& v);

// Tool options stored in the preferences record, per tool.
nlohmann::json toolOption(const prefs::Preferences& p, Tool t, std::string_view key);
Status setToolOption(prefs::Preferences& p, Tool t, std::string_view key, const nlohmann::json& v);
// Restores exactly the tool's own keys; returns the keys restored.
std::vector<std::string> resetToolOptions(prefs::Preferences& p, Tool t);
void resetAllToolOptions(prefs::Preferences& p);
// Every option of the tool with its current value, keyed by option key.
nlohmann::json toolOptionValues(const prefs::Preferences& p, Tool t);
// The tool remembered as `selectedTool` (Move when none or unknown).
Tool rememberedTool(const prefs::Preferences& p);
void rememberTool(prefs::Preferences& p, Tool t);

// Spring-loaded tools: pushed while their key is held, popped on release.
struct TemporaryBinding {
  const char* command;
  Tool tool;
  bool zoomOut = false;
  bool erase = false;
};
std::optional<TemporaryBinding> temporaryBinding(std::string_view command);

class TemporaryStack {
 public:
  // Pushes unless the same command is already held; returns the tool now in effect.
  void push(const TemporaryBinding& b);
  // Pops the binding of `command` (keys may be released in any order).
  void release(std::string_view command);
  void clear() { held_.clear(); }
  std::optional<TemporaryBinding> top() const;
  bool empty() const { return held_.empty(); }

 private:
  std::vector<TemporaryBinding> held_;
};

}  // namespace tintwerk::shell
