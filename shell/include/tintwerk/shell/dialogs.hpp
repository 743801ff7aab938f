#pragma once
// Shell dialogs as records: the interface draws them and automation drives them through the
// same fields, so what a script sets is exactly what the user would have typed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::shell {

class App;

struct DialogField {
  std::string name;
  // "text", "integer", "number", "bool", "choice", or "json" (any value, sent as given).
  std::string type = "text";
  nlohmann::json value;  // null: not set (command forms leave the parameter out)
  std::vector<std::string> options;  // for "choice"
  std::optional<double> min, max;
  std::string label;                       // shown instead of the name when set
  std::vector<std::string> optionLabels;   // shown instead of the options when set (same order)
};

struct Dialog {
  std::string id;
  std::string kind;  // newDocument, about, colorPicker, command, prompt, unsavedChanges
  std::string title;
  std::string text;  // prompts: the question
  std::vector<DialogField> fields;
  std::vector<std::string> choices;  // prompts
  std::string defaultChoice;
  std::string command;  // what OK runs (command dialogs, confirmation prompts)
  nlohmann::json params = nlohmann::json::object();  // prompt: command parameters; picker: target
  std::string error;  // the last refusal, shown in the dialog
};

class DialogStack {
 public:
  // Appends a dialog with a fresh id ("{kind}-{n}") and returns it.
  Dialog& open(Dialog d);
  // By id, or by kind when exactly one open dialog has that kind.
  Dialog* find(std::string_view idOrKind);
  bool close(std::string_view id);
  Dialog* top() { return items_.empty() ? nullptr : &items_.back(); }
  bool modalOpen() const { return !items_.empty(); }
  const std::vector<Dialog>& items() const { return items_; }
  // The toolkit popup currently shown for the top dialog (interface bookkeeping).
  std::string shownPopup;

 private:
  std::vector<Dialog> items_;
  std::uint64_t next_ = 1;
};

// Sets one field, checking it against the field's type; the error texts are the replies.
Status setDialogField(Dialog& d, std::string_view field, const nlohmann::json& value);
// { name: value } of the fields, in order; prompts add `choices` and `default`.
nlohmann::json dialogJson(const Dialog& d);
// Form fields for a command's catalogue parameter description ("{\"name\":text?, ...}").
std::vector<DialogField> fieldsFromParams(std::string_view description);
// The parameters a command dialog sends: every field that has a value.
nlohmann::json dialogParams(const Dialog& d);

// Dialog records of each kind.
Dialog newDocumentDialog();
Dialog aboutDialog();
Dialog unsavedChangesDialog(const std::string& documentName, std::uint64_t sessionId, bool quitting);

// --- App-level operations (dialogs.cpp) ------------------------------------------------------

// Opens a dialog of `kind` with initial `fields` (ui.dialog.open, menus); returns its id.
Expected<std::string> openDialog(App& app, const nlohmann::json& request);
// Presses OK (or the prompt's `choice`); the reply to send.
nlohmann::json confirmDialog(App& app, Dialog& d, const nlohmann::json& choice);
// Cancels and closes.
void cancelDialog(App& app, const std::string& id);
// Quit with the unsaved-changes prompt for each modified document; true when quitting now.
bool beginQuit(App& app);
// Close the active document from a menu: prompts first when it is modified. Empty when the
// caller should close it directly.
std::optional<nlohmann::json> promptBeforeClose(App& app);
// Draws the top dialog as a modal window.
void drawDialogStack(App& app);

}  // namespace tintwerk::shell
