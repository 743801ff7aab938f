// Background jobs, reached through file.open with a stand-in decoder: listing, waiting,
// cancelling, failures, and history moves refused while a job of the document runs.

#include <cstdio>
#include <fstream>

#include "engine_fixture.hpp"
#include "tintwerk/doc/tree.hpp"

namespace tintwerk::engine::test {
namespace {

using Kind = CommandError::Kind;

// Fixture that writes a file named after the current test, so each test has its own, holding the
// 19 bytes of the text below; TearDown removes it.
class Jobs : public EngineTest {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "tintwerk_jobs_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    std::ofstream(path_, std::ios::binary) << "not really an image";
    // Decoder that counts calls and fails with failWith_ when it is set; otherwise it returns an 8
    // by 8 document named after the file and its byte count, as name (19 bytes), with one raster
    // layer Pixels and one warning.
    e.fileIo.decode = [this](std::span<const std::uint8_t> bytes, const std::string& name,
                             const std::optional<std::string>&, JobStatus&) -> Expected<OpenedFile> {
      ++decoded_;
      if (failWith_) return unexpected(*failWith_);
      doc::Document d;
      d.name = name + " (" + std::to_string(bytes.size()) + " bytes)";
      d.size = {8, 8};
      doc::Layer l;
      l.name = "Pixels";
      l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
      doc::insertAt(d, {}, 0, std::move(l));
      return OpenedFile{std::move(d), {"a warning"}};
    };
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Starts an open job; returns its description.
  Json startOpen() { return run("file.open", {{"path", path_}}); }
  // Everything after the last slash; with no slash, find_last_of gives npos, and npos plus one
  // wraps to 0, so the whole path is returned.
  std::string fileName() const { return path_.substr(path_.find_last_of('/') + 1); }

  std::string path_;
  int decoded_ = 0;
  // When set, every decode fails with this message.
  std::optional<std::string> failWith_;
};

TEST_F(Jobs, OpenRunsAsAJobUntilPolled) {
  const Json job = startOpen();
  EXPECT_EQ(job["command"], "file.open");
  EXPECT_EQ(job["label"], "Opening " + fileName() + "\xE2\x80\xA6");
  EXPECT_EQ(job["state"], "running");
  EXPECT_EQ(job["document"], nullptr);  // no document was active
  EXPECT_GE(job["progress"].get<float>(), 0.f);
  EXPECT_LE(job["progress"].get<float>(), 1.f);
  EXPECT_FALSE(job.contains("result"));
  const std::uint64_t id = job["id"];

  const Json listed = run("jobs.list")["jobs"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["state"], "running");  // results are applied only when polled
  EXPECT_TRUE(e.documents().empty());

  // waitJob blocks until the job ends and applies its result, which is when the document appears.
  const CommandResult r = e.waitJob(id);
  ASSERT_TRUE(r.ok()) << r.error().display();
  // 19 is the length of the text the fixture wrote.
  EXPECT_EQ((*r)["name"], fileName() + " (19 bytes)");
  EXPECT_EQ((*r)["warnings"], Json::array({"a warning"}));
  EXPECT_EQ(decoded_, 1);
  ASSERT_EQ(e.documents().size(), 1u);
  const Json d = inspect();
  EXPECT_EQ(d["document"], (*r)["document"]);
  EXPECT_EQ(d["path"], path_);
  EXPECT_EQ(d["layers"][0]["name"], "Pixels");
  EXPECT_EQ(d["activeLayer"], d["layers"][0]["id"]);
  EXPECT_EQ(d["history"]["states"], Json::array({"Open"}));
  // Ended jobs are reported once and dropped.
  EXPECT_EQ(run("jobs.list")["jobs"], Json::array());
  // Once reported, the id is forgotten, so a second wait finds nothing.
  EXPECT_EQ(e.waitJob(id).error().display(), "no such job");
}

TEST_F(Jobs, SavesOfADocumentShareItsSaveStateFromTheOpenOnward) {
  // The reader's state (what the native bundle keeps between saves) reaches every save of the
  // document it opened; a document without one gets a fresh state at its first save, kept for
  // the next. Exports get none.
  auto fromFile = std::make_shared<int>(1);
  int made = 0;
  // A copy of the fixture's decoder, captured by value so the wrapper calls it rather than itself.
  auto decode = e.fileIo.decode;
  e.fileIo.decode = [&, decode](std::span<const std::uint8_t> b, const std::string& n,
                                const std::optional<std::string>& f, JobStatus& st) -> Expected<OpenedFile> {
    auto r = decode(b, n, f, st);
    if (r) r->saveState = fromFile;
    return r;
  };
  // Each new state is a fresh int of 100 plus the count so far, and made counts how many were
  // created.
  e.fileIo.newSaveState = [&made]() -> std::shared_ptr<void> { return std::make_shared<int>(100 + made++); };
  std::vector<const void*> seen;
  e.fileIo.write = [&seen](const doc::Document&, const std::string&, const nlohmann::json&,
                           const WriteControl& c) -> Expected<std::vector<std::string>> {
    seen.push_back(c.saveState.get());
    return std::vector<std::string>{};
  };
  ASSERT_TRUE(e.waitJob(startOpen()["id"].get<std::uint64_t>()).ok());
  const std::string out = ::testing::TempDir() + "tintwerk_jobs_state.inkl";
  for (const char* id : {"file.saveAs", "file.save", "file.saveACopy"}) {
    Json params{{"path", out}};
    // saveACopy gets its own path, so it writes beside the saved file.
    if (std::string(id) == "file.saveACopy") params["path"] = out + ".copy.inkl";
    const Json job = run(id, params);
    ASSERT_TRUE(e.waitJob(job["id"].get<std::uint64_t>()).ok()) << id;
  }
  // All three saves saw the opened file's state, and none asked for a new one.
  EXPECT_EQ(seen, (std::vector<const void*>{fromFile.get(), fromFile.get(), fromFile.get()}));
  EXPECT_EQ(made, 0);

  newDoc();
  seen.clear();
  // Two saves of a document with no reader's state: the first creates one, and the second must get
  // that same one.
  for (int i = 0; i < 2; ++i) {
    const Json job = run("file.saveAs", {{"path", out}});
    ASSERT_TRUE(e.waitJob(job["id"].get<std::uint64_t>()).ok());
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0], fromFile.get());
  EXPECT_EQ(made, 1);
}

TEST_F(Jobs, CancelEndsEveryRunningJobAsCancelled) {
  const std::uint64_t a = startOpen()["id"];
  const std::uint64_t b = startOpen()["id"];
  // Cancelling by id reports one job, b.
  EXPECT_EQ(run("jobs.cancel", {{"job", b}}), Json({{"cancelled", 1}}));
  EXPECT_EQ(run("jobs.cancel"), Json({{"cancelled", 2}}));  // b is still running until polled
  // Polled rather than waited for: a wait also settles every other finished job.
  std::vector<Job> ended;
  // Polls until both jobs have ended, collecting what each poll returns.
  while (ended.size() < 2) {
    std::vector<Job> more = e.pollJobs();
    ended.insert(ended.end(), more.begin(), more.end());
  }
  for (const Job& j : ended) {
    SCOPED_TRACE(j.id);
    EXPECT_TRUE(j.id == a || j.id == b);
    EXPECT_EQ(j.state, Job::State::Cancelled);
    EXPECT_EQ(j.describe()["state"], "cancelled");
    EXPECT_EQ(j.describe()["error"], "cancelled");
  }
  EXPECT_TRUE(e.documents().empty());  // nothing of a cancelled job reaches the session
  // Both jobs were dropped once polled, so nothing is left to cancel.
  EXPECT_EQ(run("jobs.cancel"), Json({{"cancelled", 0}}));
}

TEST_F(Jobs, FailuresEndTheJobWithoutADocument) {
  failWith_ = "bad data";
  const std::uint64_t id = startOpen()["id"];
  const CommandResult r = e.waitJob(id);
  ASSERT_FALSE(r.ok());
  // waitJob reports a generic message; the worker's own text shows only through pollJobs below.
  EXPECT_EQ(r.error().display(), "the job failed");
  EXPECT_TRUE(e.documents().empty());

  // The poller reports the worker's own message.
  const std::uint64_t again = startOpen()["id"];
  std::vector<Job> ended;
  while (ended.empty()) ended = e.pollJobs();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, again);
  const Json described = ended[0].describe();
  EXPECT_EQ(described["state"], "failed");
  // The worker's message follows Couldn't open and the file name.
  EXPECT_EQ(described["error"], "Couldn't open " + fileName() + ": bad data");

  // Refusals before any job starts.
  EXPECT_EQ(fail("file.open").message, "missing `path`");
  // With no decoder the open is refused before a job starts, so none is listed.
  e.fileIo.decode = nullptr;
  EXPECT_EQ(fail("file.open", {{"path", path_}}).message, "no importer configured");
  EXPECT_EQ(run("jobs.list")["jobs"], Json::array());
}

TEST_F(Jobs, HistoryHoldsStillWhileAJobOfTheDocumentRuns) {
  newDoc("transparent");
  const std::uint64_t doc = inspect()["document"];
  const std::uint64_t l = inspect()["activeLayer"];
  // Two fills give two history steps; undoing the second later must bring back the first fill's
  // level.
  fill(l, {10, 0, 0});
  fill(l, {20, 0, 0});
  // A snapshot, so that selecting it can be tried while the job runs.
  const std::uint64_t snap = run("history.newSnapshot")["snapshot"];
  const Json job = startOpen();
  // The open job belongs to the active document, so that document's history is held until the job
  // ends.
  EXPECT_EQ(job["document"], doc);

  const Json before = inspect();
  // Undo and redo answer false instead of failing, while the other history moves fail with their
  // own messages.
  EXPECT_EQ(run("edit.undo"), Json(false));
  EXPECT_EQ(run("edit.redo"), Json(false));
  EXPECT_EQ(fail("history.selectState", {{"state", 0}}).message,
            "the history can't move while a command is still running on this document");
  EXPECT_EQ(fail("history.clear").message, "the history can't change while a job runs");
  EXPECT_EQ(fail("history.selectSnapshot", {{"snapshot", snap}}).message,
            "the document is busy with a background job");
  // The refused moves left the document exactly as it was.
  EXPECT_EQ(inspect(), before);

  ASSERT_TRUE(e.waitJob(job["id"]).ok());
  // The open added a document, so the first one is activated again before undoing.
  run("document.activate", {{"document", doc}});
  EXPECT_EQ(run("edit.undo"), Json(true));
  // Undoing the second fill leaves the first fill's level of 10.
  EXPECT_NEAR(pixel(l)[0], 10 * kLevel, 1e-6);
}

}  // namespace
}  // namespace tintwerk::engine::test
