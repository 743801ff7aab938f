// Export As and Save As dialogs: the pure rules, and opening them from the menu with frames drawn.

#include <gtest/gtest.h>
#include "toolkit_fixture.hpp"
#include <imgui.h>

#include "../src/export_dialog.hpp"
#include "tintwerk/shell/app.hpp"

using namespace tintwerk;
using namespace tintwerk::shell;

// Only TIFF, Targa, DDS and JPEG extensions name an options dialog; value_or("") lets the other
// extensions expect no name. For example, "tiff" and "tif" both give TIFF, and "png" gives
// nothing.
TEST(ExportDialog, FormatsWhoseOptionsShowFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"tif", "TIFF"}, {"tiff", "TIFF"}, {"tga", "Targa"}, {"vst", "Targa"}, {"dds", "DDS"},
      {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jfif", "JPEG"}, {"png", ""},     {"inkl", ""},
      {"webp", ""},    {"psd", ""}};
  for (const auto& [ext, want] : cases) {
    const auto got = formatWithOptions(ext);
    EXPECT_EQ(got.value_or(""), want) << ext;
  }
}

// Each of the six save commands is refused with the same message while options are open, and is
// allowed once they close; commands that are not saves are never refused.
TEST(ExportDialog, SavesAreRefusedOnlyWhileOptionsAreOpen) {
  const char* const saves[] = {"file.save", "file.saveAs", "file.saveACopy", "file.export.exportAs",
                               "file.export.quickExport", "file.export.quickExportAsPng"};
  for (const char* id : saves) {
    EXPECT_EQ(saveRefusalWhileOptionsOpen(id, true).value_or(""),
              "Answer the TIFF, Targa, DDS or JPEG Options before starting another save")
        << id;
    EXPECT_FALSE(saveRefusalWhileOptionsOpen(id, false).has_value()) << id;
  }
  EXPECT_FALSE(saveRefusalWhileOptionsOpen("file.open", true).has_value());
  EXPECT_FALSE(saveRefusalWhileOptionsOpen("layer.new", true).has_value());
}

// The target keeps the document's folder, or uses the given fallback folder when there is no file.
// An empty name becomes "Untitled". A dot in a folder name ("b.c") or a leading dot (".hidden") is
// not treated as an extension to replace.
TEST(ExportDialog, TargetBesideTheDocumentWithTheFormatsExtension) {
  struct Case {
    const char *file, *name, *format, *want;
  };
  const Case cases[] = {{"/work/pics/cat.psd", "cat.psd", "png", "/work/pics/cat.png"},
                        {"", "Untitled-1", "jpg", "/tmp/x/Untitled-1.jpg"},
                        {"", "", "webp", "/tmp/x/Untitled.webp"},
                        {"/a/b.c/photo", "photo", "tif", "/a/b.c/photo.tif"},
                        {"", ".hidden", "png", "/tmp/x/.hidden.png"}};
  for (const auto& c : cases) EXPECT_EQ(exportTargetPath(c.file, c.name, c.format, "/tmp/x"), c.want) << c.file;
}

namespace {

// The fixture is a full App in a 1200 by 800 toolkit context; frames step the clock by 0.5.
class ExportDialogApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::startToolkit(1200, 800);
    app = std::make_unique<App>(PlatformServices{});
  }
  void TearDown() override {
    app.reset();
    ImGui::DestroyContext();
  }
  void frame() {
    test_support::runFrame(*app, now += 0.5);  // past the estimate's pause
  }
  std::unique_ptr<App> app;
  double now = 0;
};

}  // namespace

// Passing true as the third argument makes the invocation answer with a dialog id instead of
// running the command. Without a document it fails as the command would.
TEST_F(ExportDialogApp, MenuOpensTheDialogsAndNothingChangesTheDocument) {
  // Without a document the menu items answer as the commands do.
  EXPECT_FALSE(app->invoke("file.export.exportAs", Json::object(), true).ok());
  ASSERT_TRUE(app->invoke("file.new", Json{{"width", 64}, {"height", 48}}).ok());
  const auto revision = app->state().engine->active()->revision;
  auto r = app->invoke("file.export.exportAs", Json::object(), true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ((*r)["dialog"], "exportAs");
  for (int i = 0; i < 4; ++i) frame();
  auto s = app->invoke("file.saveAs", Json::object(), true);
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ((*s)["dialog"], "saveAs");
  for (int i = 0; i < 3; ++i) frame();
  // Requests with parameters go to the commands themselves.
  auto direct = app->invoke("file.saveAs", Json::object());
  ASSERT_FALSE(direct.ok());
  // Opening the dialogs and the refused direct save leave the revision unchanged.
  EXPECT_EQ(app->state().engine->active()->revision, revision);
}
