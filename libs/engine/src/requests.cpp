#include "tintwerk/engine/requests.hpp"

namespace tintwerk::engine {

CommandResult invoke(Engine& e, std::string_view id, const Json& params) {
  const CommandSpec* spec = Engine::lookup(id);
  if (spec && spec->available) {
    auto a = spec->available(e);
    if (!a.ok()) return unexpected(CommandError::unavailable(spec->id, a.error()));
  }
  return e.execute(id, params);
}

namespace {
Json reply(const CommandResult& r) {
  if (r.ok()) return Json{{"result", *r}};
  return Json{{"error", r.error().display()}};
}
Json error(std::string msg) { return Json{{"error", std::move(msg)}}; }
}  // namespace

Json RequestDispatcher::handle(const Json& req) {
  Json out;
  const std::string name = req.contains("request") && req["request"].is_string()
                               ? req["request"].get<std::string>()
                               : std::string();
  engine_.pollJobs();
  if (name.empty()) {
    out = error("missing `request`");
  } else if (name == "engine.execute") {
    if (!req.contains("command") || !req["command"].is_string()) {
      out = error("missing `command`");
    } else {
      const Json params = req.contains("params") ? req["params"] : Json::object();
      CommandResult r = invoke(engine_, req["command"].get<std::string>(), params);
      // "wait": true turns a started background job into its final result.
      if (r.ok() && req.value("wait", false) && r->is_object() && r->contains("state") && r->contains("id") &&
          (*r)["state"] == "running")
        r = engine_.waitJob((*r)["id"].get<std::uint64_t>());
      out = reply(r);
    }
  } else if (name == "engine.commands") {
    out = reply(engine_.execute("command.list", Json::object()));
  } else if (name == "jobs.list") {
    out = reply(engine_.execute("jobs.list", Json::object()));
  } else if (name == "jobs.cancel") {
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
    quit_ = true;
    out = Json{{"result", true}};
  } else {
    out = error("unknown request `" + name + "`");
  }
  if (req.contains("id")) out["id"] = req["id"];
  return out;
}

std::string RequestDispatcher::handleLine(std::string_view line) {
  Json req = Json::parse(line.begin(), line.end(), nullptr, false);
  Json out;
  if (req.is_discarded() || !req.is_object()) {
    out = error("a request must be one JSON object per line");
  } else {
    out = handle(req);
  }
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tintwerk::engine
