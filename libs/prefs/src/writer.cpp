/*
 * Decides when to write serialized preferences to storage and what the user sees while writes keep
 * failing. Each `step` call compares the current revision with the last one written, applies the
 * retry back-off after failures, writes only when the text differs from what was last written, and
 * returns a `WriterStep` listing any status message, notice to show or remove, and time to be
 * called again. `markWritten` records text already on disk without writing it. `noticeDismissed`
 * clears the notice flag. `state` reports Clean, Dirty or WaitingToRetry from the same fields.
 */
#include "tintwerk/prefs/writer.hpp"

#include <algorithm>
#include <utility>

#include "tintwerk/prefs/preferences.hpp"

namespace tintwerk::prefs {

namespace {
// A change made after a failure is retried this soon, whatever the back-off says.
constexpr double kRetryAfterChangeSeconds = 2.0;
// The warning notice is pushed on exactly this many consecutive failures, once per failure run.
constexpr std::uint32_t kNoticeOnFailure = 3;
}  // namespace

// Back-off doubles from 2 s and is capped at 30 s: 1 failure gives 2, 2 gives 4, 3 gives 8, 4
// gives 16, 5 or more give 30. The clamp keeps the shift at most 15 bits, and a zero count is
// treated as one.
double retryDelaySeconds(std::uint32_t failures) {
  std::uint32_t n = std::clamp<std::uint32_t>(failures, 1, 16);
  double delay = 2.0 * static_cast<double>(std::uint32_t{1} << (n - 1));
  return std::min(delay, 30.0);
}

WriterStep PreferencesWriter::step(double now, const Preferences& prefs, const WriteHook& write) {
  // The serializer lambda holds `prefs` by reference and runs only when a write is actually due,
  // so a call that returns early never serializes.
  return step(now, prefs.revision(), [&prefs] { return prefs.serialize(); }, write);
}

WriterStep PreferencesWriter::step(double now, std::uint64_t revision,
                                   const Serializer& serialize, const WriteHook& write) {
  WriterStep out;
  if (revision == writtenRevision_) return out;

  if (failures_ > 0) {
    double due = nextAttempt_;
    // A newer revision than the one that failed may be retried 2 s after that attempt, even when
    // the back-off is longer; e.g. after the 4th failure at t=100, next is 116, but a fresh edit
    // allows t=102.
    if (revision != lastAttemptRevision_)
      due = std::min(due, lastAttempt_ + kRetryAfterChangeSeconds);
    if (now < due) {
      out.repaintAt = due;
      return out;
    }
  }

  std::string text = serialize();
  Status result;
  // Text equal to what was last written is not written again, and `result` stays
  // default-constructed.
  if (!writtenText_ || *writtenText_ != text) {
    out.wrote = true;
    result = write(text);
  }

  if (result) {
    writtenRevision_ = revision;
    writtenText_ = std::move(text);
    // The "saved" message and notice removal appear only on recovery from a failure run, not on
    // ordinary saves.
    if (failures_ > 0) {
      out.status = Message{std::string(kMsgSaved), {}};
      out.statusIsError = false;
      if (noticeUp_) {
        out.removeNotice = true;
        out.noticeId = noticeId_;
      }
    }
    failures_ = 0;
    noticeUp_ = false;
    noticeId_.reset();
    return out;
  }

  ++failures_;
  lastAttempt_ = now;
  lastAttemptRevision_ = revision;
  nextAttempt_ = now + retryDelaySeconds(failures_);
  if (failures_ == 1) {
    out.status = Message{std::string(kMsgSaveFailed), {{"error", result.error()}}};
    out.statusIsError = true;
  }
  // The `noticeUp_` guard stops a second notice if the previous one was never dismissed.
  if (failures_ == kNoticeOnFailure && !noticeUp_) {
    out.pushNotice = NoticeRequest{Message{std::string(kMsgCantSaveTitle), {}},
                                   Message{std::string(kMsgCantSaveBody), {}}, kNoticeWarning};
    noticeUp_ = true;
    noticeId_.reset();
  }
  out.repaintAt = nextAttempt_;
  return out;
}

// Stores a revision and its text as already on disk, so the next `step` writes nothing until
// either changes.
void PreferencesWriter::markWritten(std::uint64_t revision, std::string text) {
  writtenRevision_ = revision;
  writtenText_ = std::move(text);
}

void PreferencesWriter::noticeDismissed() {
  noticeUp_ = false;
  noticeId_.reset();
}

WriterState PreferencesWriter::state(std::uint64_t revision) const {
  if (revision == writtenRevision_) return WriterState::Clean;
  // Dirty means unsaved with no failures yet; WaitingToRetry means at least one write has failed
  // since the last success.
  return failures_ > 0 ? WriterState::WaitingToRetry : WriterState::Dirty;
}

}  // namespace tintwerk::prefs
