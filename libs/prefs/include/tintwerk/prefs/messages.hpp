#pragma once
// User-visible texts of loading and writing the preferences. They are English source strings
// with named placeholders; the shell translates the source before filling it in.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tintwerk::prefs {

// Local-storage key the preferences live under.
inline constexpr std::string_view kStorageKey = "inkloom.preferences";
// Error of the preferences hook when the browser has no local storage.
inline constexpr std::string_view kErrNoLocalStorage = "no localStorage";

inline constexpr std::string_view kMsgWereReset = "Preferences were reset: {error}";
inline constexpr std::string_view kMsgSomeResetTitle = "Some preferences were reset";
inline constexpr std::string_view kMsgSomeResetBody =
    "The preferences file held values Korvel Tintwerk can't read for {paths}. Those settings are "
    "back to their defaults; the rest of your preferences loaded.";
inline constexpr std::string_view kMsgSaveFailed =
    "Couldn't save preferences: {error}. Retrying\u2026";
inline constexpr std::string_view kMsgCantSaveTitle = "Preferences can't be saved";
inline constexpr std::string_view kMsgCantSaveBody =
    "Korvel Tintwerk keeps retrying; until a save succeeds, preference changes are lost when it "
    "closes.";
inline constexpr std::string_view kMsgSaved = "Preferences saved";

// A source string and the values of its placeholders.
struct Message {
  std::string source;
  std::vector<std::pair<std::string, std::string>> args;

  // The English text with the placeholders filled in.
  std::string text() const;
  bool operator==(const Message& other) const = default;
};

// Notice kinds as the notice area numbers them.
inline constexpr unsigned char kNoticeInformation = 0;
inline constexpr unsigned char kNoticeWarning = 1;

}  // namespace tintwerk::prefs
