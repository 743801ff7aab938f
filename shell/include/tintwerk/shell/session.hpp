#pragma once
// Notices, the open-document closing rule, the window title and frame records.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tintwerk::shell {

struct NoticeAction {
  std::string label;
  std::string command;
};

struct Notice {
  std::uint64_t id = 0;
  std::string title;
  std::string body;
  std::vector<NoticeAction> actions;
  std::optional<std::string> dismissalKey;
  unsigned char kind = 0;  // 0 information, 1 warning
  double shownAt = 0;
  // Stays until its cause is gone or the user closes it (a condition that still holds, such
  // as preferences that cannot be saved); other plain notices hide by themselves.
  bool sticky = false;
  bool hides() const { return !sticky && !dismissalKey && actions.empty(); }
};

class NoticeQueue {
 public:
  static constexpr std::size_t kMax = 3;
  std::uint64_t push(std::string title, std::string body, unsigned char kind = 0,
                     std::optional<std::string> dismissalKey = std::nullopt, double now = 0);
  bool remove(std::uint64_t id);
  // With auto-hide on, removes the notices that hide by themselves once `seconds` have passed
  // since they were shown; returns when the next one is due (none when nothing is waiting).
  std::optional<double> hideExpired(double now, bool autoHide, double seconds);
  // How opaque a notice is drawn: 1, falling to 0 over the half second before it hides.
  static double opacity(const Notice& n, double now, bool autoHide, double seconds);
  static constexpr double kFadeSeconds = 0.5;
  const std::deque<Notice>& items() const { return items_; }
  std::deque<Notice>& items() { return items_; }

 private:
  std::deque<Notice> items_;
  std::uint64_t nextId_ = 0;
};

// The active index after closing index i of `count` documents (count before closing).
std::optional<std::size_t> activeAfterClose(std::size_t count, std::optional<std::size_t> active,
                                            std::size_t closed);

// "{mark}{name} — Korvel Tintwerk" or "{mark}Korvel Tintwerk".
std::string windowTitle(bool showFileNameInTitle, const std::string* activeName, bool modified);

struct FrameRecord {
  double totalMs = 0;
  const char* path = "gpu";
  double inputMs = 0, commandMs = 0, damageMs = 0, compositeMs = 0, uploadMs = 0, gpuMs = 0,
         presentMs = 0;
  double refresh = 0;
  double start = 0;
  bool newMeasurement = false;
};

class FrameStats {
 public:
  static constexpr std::size_t kRing = 64;
  static constexpr double kSlowMs = 50.0;
  // Frame time: the larger of the CPU stage sum and the wall-clock time.
  static double frameTime(const FrameRecord& r, double wallMs);
  // Records a finished frame; returns the log line to write, if any.
  std::optional<std::string> finish(FrameRecord r, double wallMs, double now);
  const std::deque<FrameRecord>& slow() const { return ring_; }
  std::size_t slowCount() const { return slowCount_; }

 private:
  std::deque<FrameRecord> ring_;
  double lastLog_ = -1e9;
  std::size_t unlogged_ = 0;
  std::size_t slowCount_ = 0;
};

}  // namespace tintwerk::shell
