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

namespace {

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
  if (!headless) {
    usage();
    return 2;
  }

  tintwerk::engine::Engine engine;
  if (!prefsPath.empty()) {
    std::ifstream f(prefsPath, std::ios::binary);
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      auto report = engine.preferences().load(ss.str());
      if (!report.error.empty())
        std::fprintf(stderr, "tintwerk: %s\n", report.resetMessage().text().c_str());
      else if (!report.resetPaths.empty())
        std::fprintf(stderr, "tintwerk: %s\n", report.partialResetBody().text().c_str());
    }
    engine.setPreferencesPath(prefsPath);
    engine.applyHistorySettings();
  }

  tintwerk::engine::RequestDispatcher dispatcher(engine);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (!dispatcher.quitRequested() && std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << dispatcher.handleLine(line) << '\n' << std::flush;
  }
  return 0;
}
