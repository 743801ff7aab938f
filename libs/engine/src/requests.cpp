/*
 * Turns newline-delimited JSON requests into engine calls and JSON replies. handleLine parses one
 * line and passes objects to handle. handle runs handleUnguarded inside an exception guard and
 * copies the request's id onto every reply. handleUnguarded polls jobs, then branches on the
 * `request` name to engine commands, job commands, the open/save hooks or quit. invoke runs a
 * command's availability check before executing it, and awaitJob turns a running-job result into
 * its final one.
 */
#include "tintwerk/engine/requests.hpp"

#include <new>
#include <stdexcept>

namespace tintwerk::engine {

// An id with a spec and an `available` predicate is checked first, and a failed check becomes an
// unavailable error naming the spec. Unknown ids and specs without a predicate go straight to
// execute, which decides.
CommandResult invoke(Engine& e, std::string_view id, const Json& params) {
  const CommandSpec* spec = Engine::lookup(id);
  if (spec && spec->available) {
    auto a = spec->available(e);
    if (!a.ok()) return unexpected(CommandError::unavailable(spec->id, a.error()));
  }
  return e.execute(id, params);
}

CommandResult awaitJob(Engine& e, CommandResult r) {
  // Anything but a successful object with state "running" and an unsigned `id` passes through
  // unchanged; only that case blocks in waitJob.
  if (!r.ok() || !r->is_object() || !r->contains("state") || !r->contains("id") || (*r)["state"] != "running" ||
      !(*r)["id"].is_number_unsigned())
    return r;
  CommandResult done = e.waitJob((*r)["id"].get<std::uint64_t>());
  // A failed wait that carries a hint is rewrapped as a plain failure holding just the hint.
  if (!done.ok() && done.error().kind == CommandError::Kind::Failed && !done.error().hint.empty())
    return unexpected(CommandError::failed(done.error().hint));
  return done;
}

namespace {
Json reply(const CommandResult& r) {
  // Success goes under "result"; an error goes under "error" as its display text.
  if (r.ok()) return Json{{"result", *r}};
  return Json{{"error", r.error().display()}};
}
Json error(std::string msg) { return Json{{"error", std::move(msg)}}; }
}  // namespace

Json RequestDispatcher::handle(const Json& req) {
  // The last line of defence: whatever a request runs into, it gets an error reply and the
  // session goes on.
  Json out;
  try {
    out = handleUnguarded(req);
  } catch (const std::bad_alloc&) {
    out = error("not enough memory for this request");
  } catch (const std::exception& ex) {
    out = error(std::string("the request failed: ") + ex.what());
  }
  // Copied after both the normal and the exception path, so error replies also carry the caller's
  // id.
  if (req.is_object() && req.contains("id")) out["id"] = req["id"];
  return out;
}

Json RequestDispatcher::handleUnguarded(const Json& req) {
  Json out;
  const std::string name = req.contains("request") && req["request"].is_string()
                               ? req["request"].get<std::string>()
                               : std::string();
  // Runs before every request, including malformed or unknown ones.
  engine_.pollJobs();
  if (name.empty()) {
    out = error("missing `request`");
  } else if (name == "engine.execute") {
    if (!req.contains("command") || !req["command"].is_string()) {
      out = error("missing `command`");
    } else if (req.contains("wait") && !req["wait"].is_boolean()) {
      out = error("`wait` must be true or false");
    } else {
      const Json params = req.contains("params") ? req["params"] : Json::object();
      // Absent means false; a non-boolean was already rejected above.
      const bool wait = req.contains("wait") && req["wait"].get<bool>();
      CommandResult r = invoke(engine_, req["command"].get<std::string>(), params);
      // "wait": true turns a started background job into its final result.
      if (r.ok() && wait && r->is_object() && r->contains("state") && r->contains("id") &&
          (*r)["state"] == "running")
        r = engine_.waitJob((*r)["id"].get<std::uint64_t>());
      out = reply(r);
    }
  } else if (name == "engine.commands") {
    out = reply(engine_.execute("command.list", Json::object()));
  } else if (name == "jobs.list") {
    out = reply(engine_.execute("jobs.list", Json::object()));
  } else if (name == "jobs.cancel") {
    // Only non-negative integers pass; -1 or 2.5 get this error.
    if (!req.contains("job") || !req["job"].is_number_integer() || req["job"].get<std::int64_t>() < 0)
      out = error("`job` must be a job id");
    else
      out = reply(engine_.execute("jobs.cancel", Json{{"job", req["job"]}}));
  } else if (name == "app.open") {
    if (!req.contains("path") || !req["path"].is_string()) {
      out = error("missing `path`");
    } else if (!openHook) {
      out = error("no importer configured");
    } else {
      out = reply(openHook(req));
    }
  } else if (name == "app.save") {
    if (!saveHook) out = error("no document writer configured");
    else out = reply(saveHook(req));
  } else if (name == "app.quit") {
    // Only records the request; the reply is still returned.
    quit_ = true;
    out = Json{{"result", true}};
  } else {
    out = error("unknown request `" + name + "`");
  }
  return out;
}

std::string RequestDispatcher::handleLine(std::string_view line) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  Json req = Json::parse(line.begin(), line.end(), nullptr, false);
  Json out;
  if (req.is_discarded() || !req.is_object()) {
    out = error("a request must be one JSON object per line");
  } else {
    out = handle(req);
  }
  // Indent -1 keeps the reply on one line. The replace handler substitutes invalid UTF-8 instead
  // of throwing.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tintwerk::engine
