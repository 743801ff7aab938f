#pragma once
// Command catalogue records and the error type of command execution.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::engine {

using Json = nlohmann::json;
class Engine;

struct CommandError {
  enum class Kind {
    UnknownCommand,
    Unavailable,
    InvalidParams,
    NoDocument,
    NoSuchLayer,
    NoSuchLayerHint,
    Failed,
    Cancelled
  };
  Kind kind = Kind::Failed;
  std::string id;       // command id (UnknownCommand, Unavailable, InvalidParams)
  std::string message;  // reason, message or suggestions text
  std::uint64_t layer = 0;
  std::string hint;

  // The display text ("unknown command `x`; did you mean ...", "no such layer 7", ...).
  std::string display() const;

  static CommandError failed(std::string msg) { return {Kind::Failed, {}, std::move(msg), 0, {}}; }
  static CommandError invalid(std::string id, std::string msg) {
    return {Kind::InvalidParams, std::move(id), std::move(msg), 0, {}};
  }
  static CommandError unavailable(std::string id, std::string reason) {
    return {Kind::Unavailable, std::move(id), std::move(reason), 0, {}};
  }
  static CommandError noSuchLayer(std::uint64_t layer) {
    return {Kind::NoSuchLayer, {}, {}, layer, {}};
  }
  static CommandError noDocument() { return {Kind::NoDocument, {}, {}, 0, {}}; }
  static CommandError cancelled() { return {Kind::Cancelled, {}, {}, 0, {}}; }
};

using CommandResult = Expected<Json, CommandError>;
// ok, or the short lower-case reason the command can't run now.
using Availability = Expected<void, std::string>;

using AvailabilityFn = std::function<Availability(const Engine&)>;
using HandlerFn = std::function<CommandResult(Engine&, const Json& params)>;

struct CommandSpec {
  std::string id;
  std::string label;
  std::vector<std::string> menu;  // menu names from the menu bar down; empty: in no menu
  std::string params;             // parameter description (also drives the unknown-key check)
  AvailabilityFn available;       // null: always available
  HandlerFn handler;
  std::string shortcut;
  bool recordable = true;
  // Runs before the unknown-parameter check (the new-document validator).
  std::function<std::optional<CommandError>(const Json&)> validate;
};

// The documented parameter keys of a description: the double-quoted words of its first
// object that are directly followed by a colon. `open` is set when the object says "…" or
// "..." (any key accepted).
struct ParamKeys {
  std::vector<std::string> keys;
  bool open = false;
};
ParamKeys parseParamKeys(std::string_view description);

// The static catalogue, built once on first use.
class Catalogue {
 public:
  static const Catalogue& instance();
  const CommandSpec* find(std::string_view id) const;
  const std::vector<CommandSpec>& all() const { return specs_; }
  // Up to three closest ids by edit distance (former names included).
  std::vector<std::string> suggestions(std::string_view unknownId) const;

 private:
  Catalogue();
  std::vector<CommandSpec> specs_;
  std::vector<std::pair<std::string, std::size_t>> index_;  // sorted id -> position
};

}  // namespace tintwerk::engine
