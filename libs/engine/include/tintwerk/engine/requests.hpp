#pragma once
// The JSON request protocol shared by the headless interface and the editor's automation
// socket: one request object in, one reply object ({"result": …} or {"error": "…"}) out.

#include <functional>
#include <string>
#include <string_view>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine {

// The front door: checks the command's availability, then runs it through execute.
CommandResult invoke(Engine& e, std::string_view id, const Json& params);

// When `r` describes a background job a command just started, waits for the job and returns
// its result, or its own error text; any other result comes back as it is. For callers that
// need the outcome before they go on (a save before closing, a scripted save).
CommandResult awaitJob(Engine& e, CommandResult r);

class RequestDispatcher {
 public:
  explicit RequestDispatcher(Engine& e) : engine_(e) {}

  // Optional hooks; without them app.open / app.save answer with their refusal texts.
  std::function<CommandResult(const Json& request)> openHook;
  std::function<CommandResult(const Json& request)> saveHook;

  // Handles one request; the reply echoes an "id" member when the request has one.
  Json handle(const Json& request);
  // Parses and handles one line; a line that is not a JSON object gets an error reply.
  std::string handleLine(std::string_view line);

  bool quitRequested() const { return quit_; }

 private:
  Json handleUnguarded(const Json& request);
  Engine& engine_;
  bool quit_ = false;
};

}  // namespace tintwerk::engine
