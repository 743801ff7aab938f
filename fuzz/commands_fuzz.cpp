// The command dispatcher: a sequence of JSON requests (one per line, as the headless interface
// reads them) against a small document. Every request must be answered, and a request answered
// with an error must leave the active document's version, history and revision as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/engine/tip_library.hpp"

using namespace tintwerk;
using engine::Json;

namespace {

// Canvas sizes beyond this turn every filter into a minutes-long run: outside what a fuzzer
// can explore, and refused here so that it keeps looking elsewhere.
bool tooLarge(const Json& req) {
  if (!req.contains("params") || !req["params"].is_object()) return false;
  const Json& p = req["params"];
  for (const char* k : {"width", "height", "size"})
    if (p.contains(k) && p[k].is_number() && !(p[k].get<double>() <= 4096)) return true;
  return false;
}

struct State {
  const engine::OpenDocument* od;
  engine::DocumentPtr version;
  std::uint64_t revision;
  std::size_t undo, redo;
  std::size_t documents;
};

State stateOf(const engine::Engine& e) {
  const engine::OpenDocument* od = e.active();
  if (!od) return {nullptr, nullptr, 0, 0, 0, e.documents().size()};
  return {od, od->current, od->revision, od->history.undo.size(), od->history.redo.size(), e.documents().size()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::setTipStorage({});  // nothing of a run reaches the disk
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::Engine e;
  engine::RequestDispatcher d(e);
  for (const char* setup : {R"({"request":"engine.execute","command":"file.new","params":{"width":48,"height":32}})",
                            R"({"request":"engine.execute","command":"layer.new.layer","params":{"name":"A"}})",
                            R"({"request":"engine.execute","command":"edit.fill","params":{"contents":"color","color":"#3080c0"}})"})
    (void)d.handleLine(setup);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  for (int n = 0; n < 48 && pos < text.size(); ++n) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    const Json req = Json::parse(line.begin(), line.end(), nullptr, false);
    if (req.is_discarded() || !req.is_object() || tooLarge(req)) continue;
    const State before = stateOf(e);
    const Json reply = d.handle(req);
    if (!reply.is_object() || (reply.contains("result") == reply.contains("error"))) __builtin_trap();
    if (reply.contains("error")) {
      const State after = stateOf(e);
      // The same document, untouched.
      if (after.documents != before.documents) __builtin_trap();
      if (before.od && after.od == before.od &&
          (after.version != before.version || after.revision != before.revision || after.undo != before.undo ||
           after.redo != before.redo))
        __builtin_trap();
    }
    if (d.quitRequested()) break;
  }
  return 0;
}
