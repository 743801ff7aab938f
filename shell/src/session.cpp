/*
 * Keeps the shell's small session state: a queue of notices that caps its length, hides and fades
 * notices after a delay and says when the next frame is needed; the tab to activate after one
 * closes; the window title; and per-frame timing records. FrameStats totals a frame's stage times,
 * keeps the slow frames in a ring and returns at most one log line per second, counting the slow
 * frames held back in between.
 */
#include "tintwerk/shell/session.hpp"

#include <algorithm>
#include <cmath>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::shell {

// Past kMax, the oldest notice without a dismissal key is dropped, or the oldest of all when every
// notice has one. The new notice can be the one dropped, and its id is still returned.
std::uint64_t NoticeQueue::push(std::string title, std::string body, unsigned char kind,
                                std::optional<std::string> dismissalKey, double now) {
  Notice n;
  const std::uint64_t id = nextId_++;
  n.id = id;
  n.title = std::move(title);
  n.body = std::move(body);
  n.kind = kind;
  n.dismissalKey = std::move(dismissalKey);
  n.shownAt = now;
  items_.push_back(std::move(n));
  while (items_.size() > kMax) {
    auto victim = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (!it->dismissalKey) {
        victim = it;
        break;
      }
    }
    items_.erase(victim);
  }
  return id;
}

bool NoticeQueue::remove(std::uint64_t id) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->id == id) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

// Returns the earliest time a frame is wanted: the start of a notice's fade, or now if it is
// already fading. Gives nothing when auto-hide is off or no notice hides.
std::optional<double> NoticeQueue::hideExpired(double now, bool autoHide, double seconds) {
  if (!autoHide) return std::nullopt;
  std::optional<double> next;
  for (auto it = items_.begin(); it != items_.end();) {
    if (!it->hides()) {
      ++it;
      continue;
    }
    const double due = it->shownAt + seconds;
    if (now >= due) {
      it = items_.erase(it);
      continue;
    }
    // Frames are wanted from the start of the fade until the notice is gone.
    const double wake = std::max(now, due - kFadeSeconds);
    next = next ? std::min(*next, wake) : wake;
    ++it;
  }
  return next;
}

double NoticeQueue::opacity(const Notice& n, double now, bool autoHide, double seconds) {
  if (!autoHide || !n.hides()) return 1.0;
  const double left = n.shownAt + seconds - now;
  // Falls linearly from 1 to 0 over the last kFadeSeconds; half of kFadeSeconds left gives 0.5.
  return std::clamp(left / kFadeSeconds, 0.0, 1.0);
}

// Index to activate after closing tab closed out of count. Examples: count 4, active 2, closed 1
// gives 1; count 4, active 3, closed 3 gives 2, the new last tab; an out-of-range closed leaves
// active as it was.
std::optional<std::size_t> activeAfterClose(std::size_t count, std::optional<std::size_t> active,
                                            std::size_t closed) {
  if (closed >= count) return active;
  const std::size_t remaining = count - 1;
  if (remaining == 0 || !active) return remaining == 0 ? std::nullopt : active;
  if (*active > closed) return *active - 1;
  if (*active == closed) return closed < remaining ? closed : remaining - 1;
  return active;
}

std::string windowTitle(bool showFileNameInTitle, const std::string* activeName, bool modified) {
  const std::string mark = (activeName && modified) ? "*" : "";
  if (showFileNameInTitle && activeName) return mark + *activeName + " \u2014 Korvel Tintwerk";
  return mark + "Korvel Tintwerk";
}

double FrameStats::frameTime(const FrameRecord& r, double wallMs) {
  double sum = 0;
  for (double v : {r.inputMs, r.commandMs, r.damageMs, r.compositeMs, r.uploadMs})
    if (!std::isnan(v)) sum += v;
  // Stage times that are NaN are skipped; the wall time wins when it is larger.
  return std::max(sum, std::isnan(wallMs) ? 0.0 : wallMs);
}

std::optional<std::string> FrameStats::finish(FrameRecord r, double wallMs, double now) {
  r.totalMs = frameTime(r, wallMs);
  if (r.totalMs <= kSlowMs) return std::nullopt;
  ++slowCount_;
  if (ring_.size() == kRing) ring_.pop_front();
  ring_.push_back(r);
  // At most one line per second; frames in between only raise unlogged_, which the next line
  // reports.
  if (now - lastLog_ < 1.0) {
    ++unlogged_;
    return std::nullopt;
  }
  lastLog_ = now;
  std::string line = strprintf(
      "slow frame: %.1f ms on the %s path: input %.1f, command %.1f, damage %.1f, composite "
      "%.1f, upload %.1f, gpu %.1f, present %.1f; refresh %.1f",
      r.totalMs, r.path, r.inputMs, r.commandMs, r.damageMs, r.compositeMs, r.uploadMs, r.gpuMs,
      r.presentMs, r.refresh);
  if (unlogged_ > 0) line += strprintf(" (%zu more slow frames)", unlogged_);
  unlogged_ = 0;
  return line;
}

}  // namespace tintwerk::shell
