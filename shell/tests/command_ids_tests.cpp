// Every command id the shell sends exists: in the engine catalogue, the shell's command table,
// the tool table or the ids the shell answers itself. Menus and panels may list a command whose
// feature is not built yet only when the interface shows it disabled and says why; it is then
// never sent. The ids are read from the shell's sources where it issues them.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../src/layers_panel.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

namespace {

namespace fs = std::filesystem;

// Commands the panels and menus list before the engine has them (layer styles, smart objects,
// mask views): each must be shown disabled with a reason.
const std::set<std::string> kListedBeforeTheyExist = {
    "layer.layerStyle.blendingOptions", "layer.layerStyle.dropShadow",  "layer.layerStyle.innerShadow",
    "layer.layerStyle.outerGlow",       "layer.layerStyle.innerGlow",   "layer.layerStyle.bevelEmboss",
    "layer.layerStyle.satin",           "layer.layerStyle.colorOverlay", "layer.layerStyle.gradientOverlay",
    "layer.layerStyle.patternOverlay",  "layer.layerStyle.stroke",      "layer.smartObjects.editContents",
    "layer.vectorMask.revealAll",       "layer.vectorMask.hideAll",     "view.layerMask",
    "layer.rasterize.layer",
};

struct Found {
  std::string file;
  int line = 0;
  bool sent = false;  // sent as it stands (not a menu entry the interface can disable)
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// id → where the shell issues it.
std::map<std::string, std::vector<Found>> issuedIds() {
  // A dotted lower-camel command id.
  const std::string id = R"(([a-z][A-Za-z0-9]*(?:\.[A-Za-z0-9]+)+))";
  struct Pattern {
    std::regex re;
    bool sent;
  };
  const std::vector<Pattern> patterns = {
      // Sent directly.
      {std::regex(R"(invoke\(\s*")" + id + R"(")"), true},
      {std::regex(R"(execute\(\s*")" + id + R"(")"), true},
      {std::regex(R"(reportResult\(\s*")" + id + R"(")"), true},
      {std::regex(R"(cmd = \{\s*")" + id + R"(")"), true},
      {std::regex(R"(button\(\s*"[^"]*",\s*")" + id + R"("\))"), true},
      // Panel gestures and menu entries (run through the checks of the panel or the menu).
      {std::regex(R"(push_back\(\{\s*")" + id + R"(")"), false},
      {std::regex(R"(return \{\s*")" + id + R"(",)"), false},
      {std::regex(R"(PanelCommand\{\s*")" + id + R"(")"), false},
      {std::regex(R"(enabled\(\s*")" + id + R"("\))"), false},
      {std::regex(R"(add\(\s*"[^"]*",\s*")" + id + R"(")"), false},
      {std::regex(R"(\{\s*"[^"]*",\s*")" + id + R"("\s*\})"), false},
  };
  std::map<std::string, std::vector<Found>> out;
  const fs::path src = fs::path(TINTWERK_SOURCE_DIR) / "shell" / "src";
  for (const auto& e : fs::directory_iterator(src)) {
    if (e.path().extension() != ".cpp") continue;
    std::istringstream lines(slurp(e.path()));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      ++n;
      for (const Pattern& p : patterns)
        for (auto it = std::sregex_iterator(line.begin(), line.end(), p.re); it != std::sregex_iterator(); ++it)
          out[(*it)[1]].push_back({e.path().filename().string(), n, p.sent});
    }
  }
  return out;
}

}  // namespace

TEST(CommandIds, EveryIdTheShellIssuesExists) {
  test_support::startToolkit(1200, 800);
  {
    App app(PlatformServices{});
    const auto ids = issuedIds();
    ASSERT_GT(ids.size(), 50u);  // the scan found the shell's commands
    // Ids this check must know to mean anything: the adjustment and fill entries of the Layers
    // panel and the commands of its gestures.
    for (const char* known : {"layer.setExpanded", "layer.select", "layer.setProps", "layer.new.group"})
      EXPECT_TRUE(ids.count(known)) << known;
    for (const auto& [id, where] : ids) {
      const bool exists = engine::Catalogue::instance().find(id) || findShellCommand(id) || toolFromCommand(id) ||
                          !app.unavailableReason(id);
      if (exists) continue;
      for (const Found& f : where) {
        EXPECT_FALSE(f.sent) << f.file << ":" << f.line << " sends `" << id << "`, which does not exist";
        EXPECT_TRUE(kListedBeforeTheyExist.count(id))
            << f.file << ":" << f.line << " lists `" << id << "`, which does not exist";
      }
    }
    // What is listed before it exists is disabled, with its reason, and never sent.
    for (const std::string& id : kListedBeforeTheyExist) {
      if (engine::Catalogue::instance().find(id)) continue;  // built since: nothing to check
      EXPECT_FALSE(app.enabled(id)) << id;
      const auto why = app.unavailableReason(id);
      ASSERT_TRUE(why) << id;
      EXPECT_NE(why->find("is not available yet"), std::string::npos) << *why;
      EXPECT_EQ(why->find(id), std::string::npos) << *why;  // said in words, not as the raw id
    }
  }
  ImGui::DestroyContext();
}

TEST(CommandIds, TheFillAndAdjustmentMenuOffersTheEnginesCommands) {
  test_support::startToolkit(1200, 800);
  {
    App app(PlatformServices{});
    ASSERT_TRUE(app.invoke("file.new", Json{{"width", 64}, {"height", 64}}).ok());
    const auto entries = newFillOrAdjustmentEntries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().second.rfind("layer.newFillLayer.", 0), 0u);
    std::size_t adjustments = 0;
    for (const auto& [label, id] : entries) {
      EXPECT_TRUE(engine::Catalogue::instance().find(id)) << id;
      EXPECT_TRUE(app.enabled(id)) << id << ": " << app.disabledReason(id);
      EXPECT_FALSE(label.empty());
      adjustments += id.rfind("layer.newAdjustmentLayer.", 0) == 0;
    }
    EXPECT_GT(adjustments, 0u);
  }
  ImGui::DestroyContext();
}
