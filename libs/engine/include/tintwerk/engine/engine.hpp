#pragma once
// The editing engine: open documents with their undo history, the single `execute` entry
// point, snapshots, Fade, purging and background jobs.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/engine/command.hpp"
#include "tintwerk/engine/file_io.hpp"
#include "tintwerk/prefs/preferences.hpp"

namespace tintwerk::engine {

using doc::Document;
using doc::LayerId;
using raster::Rect;
using DocumentPtr = std::shared_ptr<const Document>;

struct LayerSelection {
  std::optional<LayerId> active;
  std::vector<LayerId> selected;
  friend bool operator==(const LayerSelection&, const LayerSelection&) = default;
};

struct HistoryState {
  std::uint64_t id = 0;
  std::string name;
  LayerSelection selection;
  DocumentPtr version;
};

struct Snapshot {
  std::uint64_t id = 0;
  std::string name;
  LayerSelection selection;
  DocumentPtr version;
};

struct History {
  std::deque<HistoryState> undo;  // oldest first; back() is where Undo returns to
  std::uint64_t currentId = 0;
  std::string currentName = "Open";
  LayerSelection currentSelection;
  std::deque<HistoryState> redo;  // back() is where Redo returns to
  std::uint64_t nextStateId = 1;
  std::optional<std::uint64_t> brushSource;  // a state id (or snapshot, see brushSourceIsSnapshot)
  bool brushSourceIsSnapshot = false;
  bool brushSourceDiscarded = false;
  std::size_t maxStates = 50;
  std::size_t memoryBudget = 0;  // bytes
  bool nonLinear = false;
  std::size_t nonLinearMoved = 0;  // redo states kept by the last non-linear push

  struct Cleared {
    std::deque<HistoryState> undo, redo;
    std::optional<std::uint64_t> brushSource;
    bool brushSourceIsSnapshot = false;
  };
  std::optional<Cleared> cleared;
  std::vector<HistoryState> discarded;  // dropped by the last push or trim

  // Row names as the History panel lists them: undo states, current, redo states (newest
  // redo last undone first).
  std::vector<std::string> rowNames() const;
  std::size_t currentRow() const { return undo.size(); }
  std::size_t rowCount() const { return undo.size() + 1 + redo.size(); }
};

// What the last fadeable command changed.
struct FadeRecord {
  enum class Kind { LayerPixels, LayerMask, Channel };
  Kind kind = Kind::LayerPixels;
  std::uint64_t target = 0;  // layer id or channel index
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
  std::string stateName;
};

// How the canvas previews the document on another device (View ▸ Proof Setup). Session state:
// not part of the document or its history.
struct ProofSetup {
  std::string name = "Working CMYK";
  std::string profile = "coated-cmyk";  // a built-in profile's key, or "custom" (bytes in `icc`)
  std::vector<std::uint8_t> icc;
  std::string intent = "relative";
  bool bpc = true;
  bool simulatePaper = false;    // the paper's own white (absolute rendering to the screen)
  bool preserveNumbers = false;  // show the document's numbers as the proof device's colours
  std::string plate = "all";     // "all", "cyan", "magenta", "yellow", "black", "cmy"
  std::string simulation = "none";  // "protanopia", "deuteranopia"
};

// An opened file whose profile differs from the working space, until the user decides.
struct ProfileMismatch {
  std::string embedded;  // the file's profile description
  std::string working;   // the working space's description
  bool asked = false;    // the interface has put the question
};

struct OpenDocument {
  std::uint64_t sessionId = 0;  // DocId within the session
  DocumentPtr current;
  History history;
  std::vector<Snapshot> snapshots;
  std::uint64_t snapshotCounter = 1;
  std::uint64_t revision = 1;
  std::uint64_t cleanRevision = 1;
  std::optional<std::string> coalesceKey;
  // Canvas area changed by the last commit or history move; none means the whole canvas.
  std::optional<Rect> damaged;
  LayerSelection selection;
  std::string filePath;  // where it was opened from or last saved to
  // Kept by the writer between saves (FileIo::newSaveState), so an unchanged tile is not
  // compressed twice; set from the opened file when its reader filled one.
  std::shared_ptr<void> saveState;
  // View state of colour proofing.
  bool proofColors = false;
  bool gamutWarning = false;
  ProofSetup proof;
  std::optional<ProfileMismatch> mismatch;

  bool modified() const { return revision != cleanRevision; }
  const Document& doc() const { return *current; }
};

// Shared between a job's worker and the poller.
struct JobStatus {
  std::atomic<float> progress{0.f};
  std::atomic<bool> cancel{false};
  void setMessage(std::string m) {
    std::lock_guard<std::mutex> lk(mutex);
    message = std::move(m);
  }
  std::string getMessage() const {
    std::lock_guard<std::mutex> lk(mutex);
    return message;
  }
  bool cancelled() const { return cancel.load(); }

 private:
  mutable std::mutex mutex;
  std::string message;
};

// A job's worker runs off the editor thread (inline on the web build) and returns a
// continuation that applies its result on the editor thread.
using JobApply = std::function<CommandResult(Engine&)>;
using JobWorker = std::function<Expected<JobApply, CommandError>(JobStatus&)>;

struct PendingJob {
  std::string label;
  JobWorker worker;
};

struct Job {
  enum class State { Running, Done, Failed, Cancelled };
  std::uint64_t id = 0;
  std::string command;
  std::string label;
  Json params;
  std::optional<std::uint64_t> document;
  State state = State::Running;
  std::shared_ptr<JobStatus> status;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  Json result;
  std::string error;
  struct Shared;  // worker result hand-over
  std::shared_ptr<Shared> shared;

  Json describe() const;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The single entry point: runs a command against the active document.
  CommandResult execute(std::string_view id, const Json& params = Json::object());
  // The command's availability check.
  Availability available(std::string_view id) const;
  static const CommandSpec* lookup(std::string_view id);

  // --- documents ---------------------------------------------------------------------------
  std::vector<std::unique_ptr<OpenDocument>>& documents() { return docs_; }
  const std::vector<std::unique_ptr<OpenDocument>>& documents() const { return docs_; }
  OpenDocument* active() { return active_ ? docs_[*active_].get() : nullptr; }
  const OpenDocument* active() const { return active_ ? docs_[*active_].get() : nullptr; }
  std::optional<std::size_t> activeIndex() const { return active_; }
  void setActiveIndex(std::size_t i);
  OpenDocument* findDocument(std::uint64_t sessionId);
  // Adds a document (revision 1, history "Open", first snapshot) and makes it active.
  OpenDocument& addDocument(Document d, LayerSelection selection = {});
  void closeDocument(std::size_t index);

  // Records a change of `od` whose previous version is `before` (see commit rules).
  // `after` becomes the current version and `selection` the layer selection after the change.
  void commit(OpenDocument& od, std::string stepName, Document after,
              std::optional<LayerSelection> selection = std::nullopt);
  // Installs a version that differs from the current one only in view flags (which groups are
  // expanded): no history state, the revision and the modified mark stay as they are, and the
  // flags carry over when the history moves.
  void setViewState(OpenDocument& od, Document after);

  // --- history -----------------------------------------------------------------------------
  bool undo(OpenDocument& od);
  bool redo(OpenDocument& od);
  bool jobRunningFor(const OpenDocument& od) const;
  void applyHistorySettings();
  // Distinct tile bytes held by the history, snapshots and current version.
  std::size_t historyBytes(const OpenDocument& od) const;
  void trimMemory(OpenDocument& od);

  // --- preferences -------------------------------------------------------------------------
  prefs::Preferences& preferences() { return prefs_; }
  const prefs::Preferences& preferences() const { return prefs_; }
  void setPreferencesPath(std::string path) { prefsPath_ = std::move(path); }
  const std::string& preferencesPath() const { return prefsPath_; }
  Status savePreferences();

  // --- colours -----------------------------------------------------------------------------
  doc::RgbColor foreground{0, 0, 0};
  doc::RgbColor background{1, 1, 1};

  // --- jobs --------------------------------------------------------------------------------
  // A handler hands a job back to execute by filling this slot.
  std::optional<PendingJob> pendingJob;
  const std::vector<Job>& jobs() const { return jobs_; }
  // Applies finished jobs; returns the jobs that ended during this call.
  std::vector<Job> pollJobs();
  // Blocks until the job ends, then applies it.
  CommandResult waitJob(std::uint64_t id);
  std::size_t cancelJobs(std::optional<std::uint64_t> id);

  // --- current command context ---------------------------------------------------------------
  const std::optional<std::string>& coalesceKey() const { return ctx_.coalesce; }
  const std::string& currentCommand() const { return ctx_.id; }

  std::optional<FadeRecord> fade;
  // The last filter command applied successfully, for Filter > Last Filter.
  struct LastFilter {
    std::string id;
    Json params;
  };
  std::optional<LastFilter> lastFilter;
  // The last committed transform (matrix, interpolation, target), which Transform Again repeats.
  std::optional<Json> lastTransform;
  std::optional<doc::Effects> styleClipboard;  // Copy Layer Style
  std::optional<std::string> clipboardNote;  // placeholder owner for clipboard bytes (purge)
  std::size_t clipboardBytes = 0;

  // Interceptor consulted before every command (empty unless the shell installs one).
  std::function<std::optional<CommandError>(std::string_view, const Json&)> interceptor;

  std::uint64_t allocateDocumentId() { return nextDocSessionId_++; }

  // File services installed by the application.
  FileIo fileIo;

 private:
  struct Context {
    std::string id;
    std::optional<std::string> coalesce;
    std::optional<LayerId> target;
  };
  CommandResult run(const CommandSpec& spec, const Json& params);
  void push(OpenDocument& od, std::string name, DocumentPtr previous,
            LayerSelection selectionAfter);
  void finishMove(OpenDocument& od, const DocumentPtr& from);
  // Moves one state from the back of `from` to be current; the current state goes to `to`.
  bool stepTo(OpenDocument& od, std::deque<HistoryState>& from, std::deque<HistoryState>& to);
  void startJob(const CommandSpec& spec, const Json& params, PendingJob pj, Json& description);

  std::vector<std::unique_ptr<OpenDocument>> docs_;
  std::optional<std::size_t> active_;
  std::uint64_t nextDocSessionId_ = 1;
  prefs::Preferences prefs_;
  std::string prefsPath_;
  std::vector<Job> jobs_;
  std::uint64_t nextJobId_ = 1;
  Context ctx_;
  int depth_ = 0;
};

// Canvas area that differs between two versions (union of the bounds of differing layers and
// tiles); none when a comparison is impossible (canvas size or structure changed).
std::optional<Rect> versionDifference(const Document& a, const Document& b);
// Whether a save would write the same content for both versions.
bool sameSavedContent(const Document& a, const Document& b);

}  // namespace tintwerk::engine
