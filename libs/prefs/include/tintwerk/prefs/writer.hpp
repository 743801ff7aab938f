#pragma once
// Writes changed preferences to storage once per frame, backing off after failures.
// Pure: the caller supplies the time, the serialised text and the storage hook, and shows
// what the returned step asks for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/prefs/messages.hpp"

namespace tintwerk::prefs {

class Preferences;

struct NoticeRequest {
  Message title;
  Message body;
  unsigned char kind = kNoticeWarning;
};

// What one call of the writer asks the shell to do.
struct WriterStep {
  bool wrote = false;                     // the storage hook was called
  std::optional<Message> status;          // replace the status-bar message
  bool statusIsError = false;
  std::optional<NoticeRequest> pushNotice;
  bool removeNotice = false;              // withdraw the "can't be saved" notice
  std::optional<std::uint64_t> noticeId;  // its id, when the shell reported one
  std::optional<double> repaintAt;        // seconds on the caller's clock
};

enum class WriterState : std::uint8_t { Clean, Dirty, WaitingToRetry };

// Seconds before the next attempt after failure number `failures` (1-based):
// 2, 4, 8, 16, then 30.
double retryDelaySeconds(std::uint32_t failures);

class PreferencesWriter {
 public:
  using WriteHook = std::function<Status(const std::string& text)>;
  using Serializer = std::function<std::string()>;

  // Runs one frame's work. `now` is in seconds; `revision` is the preferences revision.
  WriterStep step(double now, std::uint64_t revision, const Serializer& serialize,
                  const WriteHook& write);
  WriterStep step(double now, const Preferences& prefs, const WriteHook& write);

  // Records text known to be in storage already (for example what was just loaded).
  void markWritten(std::uint64_t revision, std::string text);
  // The shell pushed the "can't be saved" notice under this id.
  void noticeShown(std::uint64_t id) { noticeId_ = id; }
  // The user closed the notice; a success no longer needs to withdraw it.
  void noticeDismissed();

  WriterState state(std::uint64_t revision) const;
  std::uint32_t failures() const { return failures_; }
  std::uint64_t writtenRevision() const { return writtenRevision_; }
  double nextAttempt() const { return nextAttempt_; }
  bool noticeUp() const { return noticeUp_; }

 private:
  std::uint64_t writtenRevision_ = 0;
  std::optional<std::string> writtenText_;
  std::uint32_t failures_ = 0;
  double lastAttempt_ = 0;
  std::uint64_t lastAttemptRevision_ = 0;
  double nextAttempt_ = 0;
  bool noticeUp_ = false;
  std::optional<std::uint64_t> noticeId_;
};

}  // namespace tintwerk::prefs
