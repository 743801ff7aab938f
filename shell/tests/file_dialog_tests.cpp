// The Open and Save choosers: listing rules, and the dialogs driven as a user and as a script
// would, over a temporary folder.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/file_dialog.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;
namespace fs = std::filesystem;

namespace {

// Keeps only the names, in order, so the result of listing and sorting compares as plain strings.
std::vector<std::string> names(const std::vector<DirEntry>& v) {
  std::vector<std::string> out;
  for (const DirEntry& e : v) out.push_back(e.name);
  return out;
}

}  // namespace

// Folders come first, then the files whose extension is in the list, each group sorted by name
// ignoring case. Names starting with a dot are dropped. "Alpha.PSD" matches "psd", and "Archive"
// sorts before "beta".
TEST(FileChooserRules, FoldersFirstThenFilteredFilesByNameIgnoringCase) {
  const std::vector<DirEntry> all = {{"zeta.png", false, 10}, {"Alpha.PSD", false, 5}, {"notes.txt", false, 1},
                                     {"beta", true, 0},       {"Archive", true, 0},    {".hidden.png", false, 1},
                                     {".git", true, 0},       {"noext", false, 1},     {"b.png", false, 2}};
  const std::vector<std::string> exts = {"png", "psd"};
  // With the png/psd filter, notes.txt and noext drop out; .hidden.png and .git are hidden
  // whatever the filter.
  EXPECT_EQ(names(chooserEntries(all, exts)),
            (std::vector<std::string>{"Archive", "beta", "Alpha.PSD", "b.png", "zeta.png"}));
  // No filter: every visible file.
  EXPECT_EQ(names(chooserEntries(all, {})),
            (std::vector<std::string>{"Archive", "beta", "Alpha.PSD", "b.png", "noext", "notes.txt", "zeta.png"}));
}

TEST(ReadAuthority, PathsAreJudgedAfterLinksAndDotDotAreResolved) {
  // The process id in the folder name keeps concurrent runs apart; leftovers from an earlier run
  // are removed first.
  const fs::path root = fs::temp_directory_path() / ("tw-authority-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "allowed" / "sub");
  fs::create_directories(root / "allowed-not");
  fs::create_directories(root / "outside");
  std::ofstream(root / "allowed" / "sub" / "a.png") << "x";
  std::ofstream(root / "outside" / "secret.png") << "x";
  std::ofstream(root / "allowed-not" / "b.png") << "x";
  // A link inside the allowed folder that points at a file outside it.
  fs::create_symlink(root / "outside" / "secret.png", root / "allowed" / "leak.png");
  // A link to the allowed folder itself, used both as an authority and as part of a path.
  fs::create_directory_symlink(root / "allowed", root / "via-link");
  const std::string allowed = (root / "allowed").string();
  const std::string inside = (root / "allowed" / "sub" / "a.png").string();
  // Each case pairs an authority and a path with whether the path must be accepted. An empty
  // authority or an empty path is refused.
  struct Case {
    std::string authority, path;
    bool ok;
  } cases[] = {
      {allowed, inside, true},
      {allowed, (root / "allowed" / "sub" / ".." / "sub" / "a.png").string(), true},
      {(root / "via-link").string(), inside, true},                                      // folder given through a link
      {allowed, (root / "via-link" / "sub" / "a.png").string(), true},                   // file named through a link
      {allowed, (root / "allowed" / ".." / "outside" / "secret.png").string(), false},  // climbs out
      {allowed, (root / "allowed" / "leak.png").string(), false},                        // link leading out
      {allowed, (root / "allowed-not" / "b.png").string(), false},                       // name prefix only
      {allowed, "", false},
      {"", inside, false},
  };
  // Every accepted path resolves to the same file, so the returned value must equal the canonical
  // form of inside.
  for (const Case& c : cases) {
    const auto r = insideReadAuthority(c.authority, c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.authority << " | " << c.path;
    if (r && c.ok) {
      EXPECT_EQ(*r, fs::canonical(inside).string()) << c.path;
    }
  }
  fs::remove_all(root);
}

// The extension is the lowercased text after the last dot of the final name. A name that starts
// with a dot, ends with a dot, or has its only dot in a folder part has none.
TEST(FileChooserRules, ExtensionsAndPaths) {
  const std::pair<const char*, const char*> ext[] = {
      {"a.PNG", "png"}, {"a.tar.gz", "gz"}, {"noext", ""}, {".bashrc", ""}, {"a.", ""}, {"x.y/z", ""}};
  for (const auto& [n, want] : ext) EXPECT_EQ(fileExtension(n), want) << n;
  EXPECT_TRUE(extensionAllowed("photo.JPG", {"jpg"}));
  EXPECT_FALSE(extensionAllowed("photo.jpgx", {"jpg"}));
  // A bare "jpg" has no extension, so it is refused; an empty list allows any name.
  EXPECT_FALSE(extensionAllowed("jpg", {"jpg"}));
  EXPECT_TRUE(extensionAllowed("anything", {}));

  // A trailing slash is ignored, the root is its own parent, and a relative path keeps its
  // relative parent.
  const std::pair<const char*, const char*> parents[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"rel/x", "rel"}};
  for (const auto& [d, want] : parents) EXPECT_EQ(parentDirectory(d), want) << d;
  struct R {
    const char *dir, *name, *want;
  };
  // An absolute name replaces the folder, ".." climbs one level, and a trailing slash on the
  // folder adds no second slash.
  const R resolved[] = {{"/a", "b.png", "/a/b.png"}, {"/a/", "b.png", "/a/b.png"}, {"/a", "/etc/x", "/etc/x"},
                        {"/a/b", "..", "/a"},         {"/", "x", "/x"}};
  for (const auto& r : resolved) EXPECT_EQ(resolveInDirectory(r.dir, r.name), r.want) << r.dir << " " << r.name;
}

namespace {

// The fixture builds a fresh folder holding one.png, two.psd, readme.txt and sub/deep.png, and
// hands the App a listing, start folder and open filter over it. File decoding and writing are
// replaced with stubs.
class FileChooserApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1400, 900);
    // As a platform backend would: named keys map to their own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) ImGui::GetIO().KeyMap[k] = k;
    // The random seed and test name keep each test's folder apart.
    root = fs::temp_directory_path() / ("tw_chooser_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    for (const char* n : {"one.png", "two.psd", "readme.txt"}) std::ofstream(root / n) << "data";
    std::ofstream(root / "sub" / "deep.png") << "x";
    PlatformServices ps;
    // Lists the real folder with size 0 for every entry; an unreadable folder is reported as an
    // error.
    ps.listDirectory = [](const std::string& dir) -> Expected<std::vector<DirEntry>> {
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) return unexpected("can't list " + dir);
      std::vector<DirEntry> out;
      for (const auto& e : it) out.push_back({e.path().filename().string(), e.is_directory(), 0});
      return out;
    };
    ps.startDirectory = root.string();
    ps.openExtensions = {"png", "psd"};
    app = std::make_unique<App>(std::move(ps));
    auto& io = app->state().engine->fileIo;
    // Records each name it is asked to decode and always fails, so opening tests check only the
    // names and job labels, never real images.
    io.decode = [this](std::span<const std::uint8_t>, const std::string& name, const std::optional<std::string>&,
                       engine::JobStatus&) -> Expected<engine::OpenedFile> {
      decoded.push_back(name);
      return unexpected(std::string("not decoded in this test"));
    };
    // Writes "written" into the target so a replaced file can be told apart from the original
    // "data".
    io.write = [](const doc::Document&, const std::string& path, const Json&,
                  const engine::WriteControl&) -> Expected<std::vector<std::string>> {
      std::ofstream(path) << "written";
      return std::vector<std::string>{};
    };
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
    fs::remove_all(root);
  }
  void frame() {
    test_support::runFrame(*app, now += 0.1);
  }
  Json request(Json r) { return *app->handleRequest(r, 1); }
  // Returns the first open dialog of that kind, or a null Json when none is open.
  Json inspectDialog(const std::string& kind) {
    const Json all = app->inspect();
    for (const Json& d : all["dialogs"])
      if (d["kind"] == kind) return d;
    return Json();
  }
  std::vector<std::string> jobLabels() {
    std::vector<std::string> out;
    for (const auto& j : app->state().engine->jobs()) out.push_back(j.label);
    return out;
  }
  std::string file(const char* n) { return (root / n).string(); }
  std::string slurp(const std::string& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  fs::path root;
  std::unique_ptr<App> app;
  std::vector<std::string> decoded;
  double now = 0;
};

}  // namespace

TEST_F(FileChooserApp, OpenFromTheMenuIsADialogThatScriptsFillAndConfirmWithinTheReadAuthority) {
  auto r = app->invoke("file.open", Json::object(), true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  frame();
  const Json d = inspectDialog("openFile");
  ASSERT_TRUE(d.is_object()) << app->inspect()["dialogs"].dump();
  // The chooser starts in the platform's start folder with the all-formats filter.
  EXPECT_EQ(d["fields"]["directory"], root.string());
  EXPECT_EQ(d["fields"]["filter"], kAllFormats);
  // While it is open document commands are refused.
  EXPECT_EQ(request({{"request", "engine.execute"}, {"command", "file.new"}})["error"],
            "command is unavailable while a modal dialog is open");

  ASSERT_TRUE(request({{"request", "ui.dialog.set"}, {"dialog", "openFile"}, {"field", "selection"},
                       {"value", {"one.png", "two.psd"}}})
                  .contains("result"));
  // No read authority: a script may not open through the chooser either; nothing starts.
  EXPECT_EQ(request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}})["error"],
            "automation read authority is not configured");
  EXPECT_TRUE(jobLabels().empty());
  ASSERT_TRUE(app->state().dialogs.find("openFile"));

  // An authority that covers only sub does not contain one.png, so confirming is refused and no
  // job starts.
  app->state().platform.readAuthority = (root / "sub").string();
  EXPECT_EQ(request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}})["error"],
            "the path is outside the automation read authority");
  EXPECT_TRUE(jobLabels().empty());

  // With the authority at root, both chosen files start one opening job each, in selection order,
  // and the chooser closes.
  app->state().platform.readAuthority = root.string();
  const Json ok = request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}});
  ASSERT_TRUE(ok.contains("result")) << ok.dump();
  EXPECT_EQ(ok["result"]["opened"].size(), 2u);
  EXPECT_EQ(jobLabels(), (std::vector<std::string>{"Opening one.png\u2026", "Opening two.psd\u2026"}));
  EXPECT_FALSE(app->state().dialogs.find("openFile"));
  frame();
}

TEST_F(FileChooserApp, TypedFolderNamesNavigateAndEmptyChoicesAreRefused) {
  ASSERT_TRUE(app->invoke("file.open", Json::object(), true).ok());
  app->state().platform.readAuthority = root.string();
  // Confirming with nothing chosen is refused.
  EXPECT_EQ(request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}})["error"], "choose a file to open");
  ASSERT_TRUE(request({{"request", "ui.dialog.set"}, {"dialog", "openFile"}, {"field", "path"}, {"value", "sub"}})
                  .contains("result"));
  // A typed folder name moves the chooser into that folder and clears the typed path instead of
  // opening anything.
  const Json nav = request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}});
  EXPECT_EQ(nav["result"]["directory"], (root / "sub").string());
  EXPECT_EQ(inspectDialog("openFile")["fields"]["path"], "");
  frame();
  // After navigating, a bare file name is resolved in the new folder.
  ASSERT_TRUE(request({{"request", "ui.dialog.set"}, {"dialog", "openFile"}, {"field", "path"}, {"value", "deep.png"}})
                  .contains("result"));
  ASSERT_TRUE(request({{"request", "ui.dialog.confirm"}, {"dialog", "openFile"}}).contains("result"));
  EXPECT_EQ(jobLabels(), (std::vector<std::string>{"Opening deep.png\u2026"}));
}

// Two frames let the chooser appear before Escape is sent; more frames let the cancel take effect.
TEST_F(FileChooserApp, EscapeCancelsTheChooserAndNothingOpens) {
  ASSERT_TRUE(app->invoke("file.open", Json::object(), true).ok());
  frame();
  frame();
  ASSERT_FALSE(request({{"request", "ui.key"}, {"key", "Escape"}}).contains("error"));
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_FALSE(app->state().dialogs.find("openFile"));
  EXPECT_TRUE(jobLabels().empty());
}

TEST_F(FileChooserApp, SaveAsAsksBeforeReplacingAnExistingFile) {
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 8}, {"height", 8}, {"name", "pic"}}).ok());
  ASSERT_TRUE(app->invoke("file.saveAs", Json::object(), true).ok());
  frame();
  Json d = inspectDialog("saveFile");
  ASSERT_TRUE(d.is_object());
  // The proposed name is the document name plus ".inkl", in the start folder.
  EXPECT_EQ(d["fields"]["path"], "pic.inkl");
  EXPECT_EQ(d["fields"]["directory"], root.string());

  // An existing file: the question first, the file untouched.
  ASSERT_TRUE(request({{"request", "ui.dialog.set"}, {"dialog", "saveFile"}, {"field", "path"}, {"value", "one.png"}})
                  .contains("result"));
  // Confirming onto an existing file returns a question instead of writing, and offers exactly
  // replace and cancel.
  Json q = request({{"request", "ui.dialog.confirm"}, {"dialog", "saveFile"}});
  EXPECT_EQ(q["result"]["confirm"], "\u201cone.png\u201d already exists. Do you want to replace it?");
  EXPECT_EQ(slurp(file("one.png")), "data");
  EXPECT_EQ(inspectDialog("saveFile")["choices"], (Json{"replace", "cancel"}));
  frame();
  // Cancel answers the question only; the chooser stays.
  EXPECT_EQ(request({{"request", "ui.dialog.confirm"}, {"dialog", "saveFile"}, {"choice", "cancel"}})["result"]["choice"],
            "cancel");
  EXPECT_EQ(slurp(file("one.png")), "data");
  // A "replace" that answers no question asks it first.
  q = request({{"request", "ui.dialog.confirm"}, {"dialog", "saveFile"}, {"choice", "replace"}});
  EXPECT_TRUE(q["result"].contains("confirm"));
  EXPECT_EQ(slurp(file("one.png")), "data");
  // Only a replace that answers an asked question writes the file and closes the chooser.
  const Json done = request({{"request", "ui.dialog.confirm"}, {"dialog", "saveFile"}, {"choice", "replace"}});
  ASSERT_TRUE(done.contains("result")) << done.dump();
  EXPECT_EQ(slurp(file("one.png")), "written");
  EXPECT_FALSE(app->state().dialogs.find("saveFile"));
}

// A name typed without an extension gets ".inkl", and because no file of that name exists the save
// goes ahead without a question.
TEST_F(FileChooserApp, SaveAsWithoutExtensionWritesNativeAndNewNamesAskNothing) {
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 8}, {"height", 8}, {"name", "pic"}}).ok());
  ASSERT_TRUE(app->invoke("file.saveAs", Json::object(), true).ok());
  ASSERT_TRUE(request({{"request", "ui.dialog.set"}, {"dialog", "saveFile"}, {"field", "path"}, {"value", "fresh"}})
                  .contains("result"));
  const Json done = request({{"request", "ui.dialog.confirm"}, {"dialog", "saveFile"}});
  ASSERT_TRUE(done.contains("result")) << done.dump();
  EXPECT_EQ(slurp(file("fresh.inkl")), "written");
  frame();
}
