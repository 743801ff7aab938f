// tintwerk: the editor's command-line entry. `--headless` reads one JSON request per line on
// standard input and writes one JSON reply per line on standard output.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tintwerk/engine/engine.hpp"
#include "tintwerk/engine/requests.hpp"
#include "tintwerk/io/io.hpp"

namespace {

// Prints the option summary to standard error; main calls it for --help and for every argument
// error.
void usage() {
  std::fputs(
      "usage: tintwerk --headless [--prefs FILE]\n"
      "  --headless    JSON-lines command interface on stdin/stdout\n"
      "  --prefs FILE  keep preferences in FILE (default: in memory only)\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::string prefsPath;
  // Options are read left to right, and a later --prefs replaces an earlier one. A --prefs with no
  // value after it fails the second test and is reported as an unknown argument, with exit status
  // 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--prefs") == 0 && i + 1 < argc) {
      prefsPath = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "tintwerk: unknown argument %s\n", argv[i]);
      usage();
      return 2;
    }
  }
  // Without --headless there is no other mode to run, so the usage text and status 2 follow even
  // when no argument was given.
  if (!headless) {
    usage();
    return 2;
  }

  tintwerk::engine::Engine engine;
  // When the file can't be opened, loading is skipped and the engine starts from its defaults. The
  // path is still set, so it names where preferences are kept from then on.
  if (!prefsPath.empty()) {
    std::ifstream f(prefsPath, std::ios::binary);
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      auto report = engine.preferences().load(ss.str());
      // A load error and a partial reset are both reported on standard error, never on standard
      // output, which carries only JSON replies.
      if (!report.error.empty())
        std::fprintf(stderr, "tintwerk: %s\n", report.resetMessage().text().c_str());
      else if (!report.resetPaths.empty())
        std::fprintf(stderr, "tintwerk: %s\n", report.partialResetBody().text().c_str());
    }
    engine.setPreferencesPath(prefsPath);
    engine.applyHistorySettings();
  }

  // File services: the import dispatcher and the writers.
  engine.fileIo.decode = [](std::span<const std::uint8_t> bytes, const std::string& name,
                            const std::optional<std::string>& format,
                            tintwerk::engine::JobStatus& status)
      -> tintwerk::Expected<tintwerk::engine::OpenedFile> {
    // Bridges the engine's job status to the importer. The importer reads the job's cancel flag
    // through a pointer, and its progress callback stores into the job, so status must live until
    // openBytes returns.
    tintwerk::io::OpenControl control;
    control.cancel = &status.cancel;
    control.progress = [&status](float p) { status.progress.store(p); };
    auto opened = tintwerk::io::openBytes(bytes, name, format, control);
    if (!opened.ok()) return tintwerk::unexpected(opened.error());
    return tintwerk::engine::OpenedFile{std::move(opened->document), std::move(opened->warnings), std::move(opened->saveContext)};
  };
  engine.fileIo.newSaveState = [] { return tintwerk::io::newSaveState(); };
  engine.fileIo.write = [](const tintwerk::doc::Document& d, const std::string& path, const nlohmann::json& options,
                           const tintwerk::engine::WriteControl& control) {
    tintwerk::io::WriteControl c;
    c.progress = control.progress;
    c.cancel = control.cancel;
    // The save state is cast to the SaveContext type that io::newSaveState makes for this engine.
    return tintwerk::io::writeFile(d, path, options, static_cast<tintwerk::format::SaveContext*>(control.saveState.get()), c);
  };

  tintwerk::engine::RequestDispatcher dispatcher(engine);
  // The headless interface is the user's own process: app.open reads any path it is given.
  dispatcher.openHook = [&engine](const nlohmann::json& req) -> tintwerk::engine::CommandResult {
    // file.open only starts a job, so the hook waits on the job id from the reply; the request
    // then answers with the opened document.
    auto started = engine.execute("file.open", {{"path", req["path"]}});
    if (!started.ok()) return started;
    auto done = engine.waitJob((*started)["id"].get<std::uint64_t>());
    if (!done.ok()) {
      // A failure with a hint is answered as a plain failure whose text is the hint; any other
      // error from the job goes back unchanged.
      if (!done.error().hint.empty()) return tintwerk::unexpected(tintwerk::engine::CommandError::failed(done.error().hint));
      return done;
    }
    return nlohmann::json{{"message", "Opened " + (*done)["name"].get<std::string>()},
                          {"document", (*done)["document"]},
                          {"name", (*done)["name"]},
                          {"warnings", (*done)["warnings"]}};
  };
  dispatcher.saveHook = [&engine](const nlohmann::json& req) -> tintwerk::engine::CommandResult {
    nlohmann::json params = nlohmann::json::object();
    // Without a path the params stay an empty object, and file.save gets no path.
    if (req.contains("path")) params["path"] = req["path"];
    // A save runs as a job; a scripted one answers when it has ended.
    return tintwerk::engine::awaitJob(engine, tintwerk::engine::invoke(engine, "file.save", params));
  };
  std::ios::sync_with_stdio(false);
  std::string line;
  // The quit flag is checked before each read, so a request that asks to quit is the last one
  // handled. End of input also ends the loop, with status 0.
  while (!dispatcher.quitRequested() && std::getline(std::cin, line)) {
    // Blank lines, including a lone carriage return, get no reply, so replies stay one per real
    // request.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Flushing after every reply lets a client that waits for each answer see it at once.
    std::cout << dispatcher.handleLine(line) << '\n' << std::flush;
  }
  return 0;
}
