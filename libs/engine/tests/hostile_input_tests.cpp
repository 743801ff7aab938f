// Input a careless script or an attacker sends: paths that are not files, null and mistyped
// parameters, empty layer lists, NUL in paths, handlers that throw. Each is refused with its
// text and leaves documents, history and revision as they were.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine_fixture.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/requests.hpp"

namespace tintwerk::engine::test {
namespace {

using Kind = CommandError::Kind;

// Fixture whose decoder never reads the bytes: it counts each call and returns an empty 8 by 8
// document under the given name, so a nonzero decoded_ shows that some input got past the checks
// and into decoding.
class Hostile : public EngineTest {
 protected:
  void SetUp() override {
    e.fileIo.decode = [this](std::span<const std::uint8_t>, const std::string& name,
                             const std::optional<std::string>&, JobStatus&) -> Expected<OpenedFile> {
      ++decoded_;
      doc::Document d;
      d.name = name;
      d.size = {8, 8};
      return OpenedFile{std::move(d), {}};
    };
  }
  // What a failed command must leave alone.
  struct Mark {
    std::uint64_t revision;
    std::size_t undo, redo;
    // The layer tree as layer.list reports it, compared whole, so a renamed, hidden or reordered
    // layer also counts as a change.
    Json tree;
  };
  // Snapshots the open document; call it after all setup steps, since anything run before it
  // becomes part of the expected state.
  Mark mark() {
    return {od().revision, od().history.undo.size(), od().history.redo.size(), run("layer.list")};
  }
  void expectUnchanged(const Mark& m) {
    EXPECT_EQ(od().revision, m.revision);
    EXPECT_EQ(od().history.undo.size(), m.undo);
    EXPECT_EQ(od().history.redo.size(), m.redo);
    EXPECT_EQ(run("layer.list"), m.tree);
  }
  // Counts decoder calls over the whole test.
  int decoded_ = 0;
};

TEST_F(Hostile, OpeningWhatIsNotAFileFailsWithItsTextAndOpensNothing) {
  newDoc();
  // create_directories also succeeds when the folder is left over from an earlier run, so the
  // directory case still holds on a rerun.
  const std::string dir = ::testing::TempDir() + "tw_hostile_folder";
  std::filesystem::create_directories(dir);
  const std::string missing = ::testing::TempDir() + "no-such-file.psd";
  // Each message names the file by the last part of its path, as zero for /dev/zero, and then
  // gives the reason using the path exactly as passed.
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir, "Couldn't open tw_hostile_folder: " + dir + " is a directory, not a file"},
      {"/dev/zero", "Couldn't open zero: /dev/zero is not a regular file"},
      {missing, "Couldn't open no-such-file.psd: can't read " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const Json job = run("file.open", {{"path", c.path}});
    auto r = e.waitJob(job["id"].get<std::uint64_t>());
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().hint, c.error);
  }
  // No case reached the decoder, and the only document is the one newDoc made.
  EXPECT_EQ(decoded_, 0);
  EXPECT_EQ(e.documents().size(), 1u);
  // Revert reads through the same check.
  od().filePath = dir;
  auto rv = e.execute("file.revert");
  ASSERT_FALSE(rv.ok());
  EXPECT_EQ(rv.error().display(), dir + " is a directory, not a file");
  std::filesystem::remove(dir);
}

TEST_F(Hostile, NullParametersOfANewDocumentMeanTheirDefaults) {
  // A null optional key must act as if it were absent, leaving depth 8 and mode Rgb; each pass
  // creates one more document.
  for (const char* key : {"depth", "mode", "resolution", "background", "name"}) {
    const Json r = run("file.new", {{"width", 10}, {"height", 10}, {key, nullptr}});
    ASSERT_TRUE(r.contains("document")) << key;
    const Json d = inspect();
    EXPECT_EQ(d["depth"], 8) << key;
    EXPECT_EQ(d["mode"], "Rgb") << key;
  }
  // A value of the wrong type is refused with the type or range it should have, and a null width
  // counts as missing, unlike the null optional keys above.
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {{{"width", 10}, {"height", 10}, {"depth", "8"}}, "`depth` must be a whole number from 8 to 32"},
      {{{"width", 10}, {"height", 10}, {"mode", 3}}, "`mode` must be a string"},
      {{{"width", 10}, {"height", 10}, {"resolution", true}}, "`resolution` must be a number from 1 to 29999"},
      {{{"width", nullptr}, {"height", 10}}, "`width` and `height` are required (pixels, 1 to 300000)"},
  };
  // Counted after the loop above, so the check at the end shows only that refusals add no
  // document.
  const std::size_t open = e.documents().size();
  for (const auto& c : cases) {
    const CommandError err = fail("file.new", c.params);
    EXPECT_EQ(err.kind, Kind::InvalidParams) << c.params.dump();
    EXPECT_EQ(err.message, c.error) << c.params.dump();
  }
  EXPECT_EQ(e.documents().size(), open);
}

TEST_F(Hostile, EmptyLayerListsAreRefusedAndChangeNothing) {
  newDoc();
  const std::uint64_t a = newLayer("A");
  newLayer("B");
  run("layer.setProps", {{"layer", a}, {"name", "A2"}});
  run("edit.undo");  // a redo state that an empty step would discard
  // Taken with one step in redo, so an empty command that still committed a step would show up as
  // a cleared redo list or a new revision.
  const Mark m = mark();
  // Thirteen layer commands, each given an empty layers array; every one must give the same
  // message and leave the mark intact, checked after each command so any change is tied to the
  // command that made it.
  for (const char* id : {"layer.delete", "layer.duplicate", "layer.groupLayers", "layer.hideLayers",
                         "layer.showLayers", "layer.translate", "layer.mergeLayers", "layer.linkLayers",
                         "layer.setProps", "layer.select", "layer.moveTo", "layer.createClippingMask",
                         "layer.setLabelColor"}) {
    auto r = e.execute(id, {{"layers", Json::array()}});
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().display(), std::string("invalid parameters for `") + id +
                                       "`: `layers` is empty: name at least one layer")
        << id;
    expectUnchanged(m);
  }
}

TEST_F(Hostile, PathParametersHoldingNulAreRefusedBeforeAnyFileIsTouched) {
  newDoc();
  int writes = 0;
  // Counts write attempts; since this writer reports success, a zero count shows the NUL check ran
  // before any write was tried.
  e.fileIo.write = [&](const doc::Document&, const std::string&, const nlohmann::json&,
                       const WriteControl&) -> Expected<std::vector<std::string>> {
    ++writes;
    return std::vector<std::string>{};
  };
  // The explicit length 16 keeps the NUL: victim.psd is 10 characters, the NUL 1 and .inkl 5;
  // built from the literal alone, the string would stop at the NUL.
  const std::string path("victim.psd\0.inkl", 16);
  // file.open is listed so the check covers reading as well as writing, with decoded_ showing that
  // no read took place.
  for (const char* id : {"file.saveAs", "file.saveACopy", "file.save", "file.export.exportAs",
                         "file.export.quickExport", "file.open"}) {
    auto r = e.execute(id, {{"path", path}});
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().display(),
              std::string("invalid parameters for `") + id + "`: `path` must not contain a NUL character");
  }
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(decoded_, 0);
}

TEST_F(Hostile, AnExceptionInAHandlerIsAnErrorThatChangesNothing) {
  newDoc();
  newLayer("A");
  const Mark m = mark();
  // Every write throws, so any command that writes fails with this message.
  e.fileIo.write = [](const doc::Document&, const std::string&, const nlohmann::json&,
                      const WriteControl&) -> Expected<std::vector<std::string>> {
    throw std::runtime_error("disk on fire");
  };
  // Export writes from the handler itself.
  auto r = e.execute("file.export.exportAs", {{"path", "/tmp/x.png"}});
  ASSERT_FALSE(r.ok());
  // The export writes inside the command, so the exception becomes the command's own error,
  // prefixed with the command's name.
  EXPECT_EQ(r.error().display(), "`file.export.exportAs` failed: disk on fire");
  expectUnchanged(m);
  // A save writes on a job worker: the job fails the same way and the document stays unsaved.
  const Json job = run("file.saveAs", {{"path", "/tmp/x.inkl"}});
  auto s = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_FALSE(s.ok());
  // On the job worker the same exception reaches the job's hint as its bare message.
  EXPECT_EQ(s.error().hint, "disk on fire");
  EXPECT_TRUE(od().filePath.empty());
  EXPECT_TRUE(od().modified());
  // The engine still works.
  run("layer.new.layer", {{"name", "after"}});
}

// The write reports a quarter of progress and then blocks until release is set or the job's cancel
// flag is raised, so the test decides whether a save is cancelled midway or completes.
TEST_F(Hostile, SavingRunsAsAJobWithProgressAndCancel) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "the browser build runs a job's worker inline, so a save can't be cancelled midway";
#endif
  newDoc();
  const std::uint64_t a = newLayer("A");
  std::atomic<bool> release{false};
  std::atomic<int> writes{0};
  e.fileIo.write = [&](const doc::Document&, const std::string&, const nlohmann::json&,
                       const WriteControl& c) -> Expected<std::vector<std::string>> {
    c.progress(0.25f);
    while (!release.load() && !(c.cancel && c.cancel->load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A cancelled write returns an error without counting, so writes tallies only completed saves.
    if (c.cancel && c.cancel->load()) return unexpected(std::string("cancelled"));
    ++writes;
    return std::vector<std::string>{};
  };
  const std::string path = ::testing::TempDir() + "tw_hostile_save.inkl";
  // Cancelled: nothing changes.
  Json job = run("file.saveAs", {{"path", path}});
  EXPECT_EQ(job["state"], "running");
  EXPECT_EQ(job["label"], "Saving tw_hostile_save.inkl\xE2\x80\xA6");
  // Waits until the worker is inside write, so the cancel lands during the save rather than before
  // it starts.
  while (run("jobs.list")["jobs"][0]["progress"].get<float>() < 0.25f)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(run("jobs.cancel")["cancelled"], 1);
  auto c = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, Kind::Cancelled);
  EXPECT_TRUE(od().filePath.empty());
  EXPECT_TRUE(od().modified());
  // Completed: the document takes the path and is clean at the revision that was written; a
  // change made while the save ran keeps it modified.
  job = run("file.saveAs", {{"path", path}});
  // Read right after the save starts; the rename below raises the revision, so cleanRevision equal
  // to saved while modified stays true shows that the save recorded the revision it wrote.
  const std::uint64_t saved = od().revision;
  run("layer.setProps", {{"layer", a}, {"name", "changed during the save"}});
  // Lets the blocked write return, so the second job completes.
  release = true;
  auto done = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ((*done)["path"], path);
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(od().filePath, path);
  EXPECT_EQ(od().cleanRevision, saved);
  EXPECT_TRUE(od().modified());
  // A scripted save waits for its end.
  const Json direct = RequestDispatcher(e).handle(
      {{"request", "engine.execute"}, {"command", "file.save"}, {"params", Json::object()}, {"wait", true}});
  EXPECT_EQ(direct, (Json{{"result", {{"path", path}, {"warnings", Json::array()}}}}));
  EXPECT_FALSE(od().modified());
}

TEST_F(Hostile, AThrowingJobWorkerEndsAsAFailedJob) {
  // The decoder throws std::bad_alloc on the job worker; the job must end as failed with a memory
  // message and add no document.
  e.fileIo.decode = [](std::span<const std::uint8_t>, const std::string&, const std::optional<std::string>&,
                       JobStatus&) -> Expected<OpenedFile> { throw std::bad_alloc(); };
  const std::string path = ::testing::TempDir() + "tintwerk_hostile_throw.bin";
  // The file must exist and hold a byte, so the open passes the checks that refuse non-files and
  // reaches the decoder.
  std::ofstream(path) << "x";
  const Json job = run("file.open", {{"path", path}});
  auto r = e.waitJob(job["id"].get<std::uint64_t>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().hint, "not enough memory");
  EXPECT_TRUE(e.documents().empty());
  std::remove(path.c_str());
}

TEST_F(Hostile, RequestsAnswerEveryFailureAndKeepTheSessionRunning) {
  RequestDispatcher d(e);
  // The hook throws; the dispatcher answers with the request's id 7 and the exception's text after
  // a fixed prefix.
  d.openHook = [](const Json&) -> CommandResult { throw std::out_of_range("vector::_M_range_check"); };
  const Json open = d.handle({{"id", 7}, {"request", "app.open"}, {"path", "/tmp/x"}});
  EXPECT_EQ(open, (Json{{"id", 7}, {"error", "the request failed: vector::_M_range_check"}}));
  // A mistyped `wait` is refused before the command runs.
  const Json wait = d.handle({{"request", "engine.execute"}, {"command", "file.new"},
                              {"params", {{"width", 4}, {"height", 4}}}, {"wait", "yes"}});
  EXPECT_EQ(wait, (Json{{"error", "`wait` must be true or false"}}));
  // No document was created, which shows the wait check ran before the command.
  EXPECT_TRUE(e.documents().empty());
  // The same request without the bad wait, and with a null depth, succeeds, so the dispatcher
  // keeps serving after the failures.
  const Json created = d.handle({{"request", "engine.execute"}, {"command", "file.new"},
                                 {"params", {{"width", 4}, {"height", 4}, {"depth", nullptr}}}});
  EXPECT_TRUE(created.contains("result")) << created.dump();
}

}  // namespace
}  // namespace tintwerk::engine::test
