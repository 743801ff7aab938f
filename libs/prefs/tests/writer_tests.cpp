/*
 * These tests drive PreferencesWriter frame by frame with a fake storage hook and pin its save
 * policy. It writes only when the serialised record differs from the last written text, and after
 * failures it waits 2, 4, 8, 16 and then 30 seconds. The status line reports the first failure and
 * the first success after failures, and a warning notice is raised at the third failure and
 * withdrawn on recovery. Each step returns a WriterStep saying whether it wrote, what to show and
 * when to repaint; the tests read it together with the store's recorded attempt times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tintwerk/prefs/preferences.hpp"
#include "tintwerk/prefs/writer.hpp"

using namespace tintwerk;
using namespace tintwerk::prefs;

namespace {

// A storage hook whose outcome the test controls; it remembers every write.
struct FakeStore {
  bool failing = false;
  std::string error = "quota exceeded";
  // Each attempt is stamped with now, which frames sets to the frame time before stepping, so
  // failure timing can be compared as plain numbers.
  std::vector<double> attempts;
  std::vector<std::string> texts;
  double now = 0;

  PreferencesWriter::WriteHook hook() {
    // The hook captures this, so the FakeStore must outlive every hook handed to the writer.
    return [this](const std::string& text) -> Status {
      attempts.push_back(now);
      texts.push_back(text);
      // The error text set here ends up inside the writer's status message, as
      // FourFailuresThenRecovery and AFreshRunOfFailuresStartsOver check.
      if (failing) return unexpected(error);
      return {};
    };
  }
};

// Runs the writer once per frame from `from` to `to` (inclusive) and gathers what it asked for.
struct Frames {
  // These count the frames whose step carried a status or a notice, not the number of attempts.
  int statuses = 0;
  int notices = 0;
  std::vector<WriterStep> steps;
};

// Frame i runs at from + i*dt, so with the default 0.25 the step at t = 6 is steps[24]. The 1e-9
// slack keeps the frame at `to` itself when summed times land slightly above it.
Frames frames(PreferencesWriter& w, FakeStore& store, const Preferences& p, double from, double to,
           double dt = 0.25) {
  Frames run;
  for (double t = from; t <= to + 1e-9; t += dt) {
    store.now = t;
    WriterStep s = w.step(t, p, store.hook());
    if (s.status) ++run.statuses;
    if (s.pushNotice) ++run.notices;
    run.steps.push_back(s);
  }
  return run;
}

}  // namespace

TEST(PreferencesWriter, BackOffDoublesUpToThirtySeconds) {
  // The delay is 2^n capped at 30: n = 5 would give 32 and is capped, and huge counts such as 1000
  // must still give 30.
  const std::pair<std::uint32_t, double> cases[] = {
      {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 30}, {6, 30}, {16, 30}, {17, 30}, {1000, 30}};
  for (auto [n, seconds] : cases) EXPECT_EQ(retryDelaySeconds(n), seconds) << n;
}

TEST(PreferencesWriter, NothingToDoWhileClean) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  Frames run = frames(w, store, p, 0, 5);
  EXPECT_TRUE(store.attempts.empty());
  // A clean writer asks for no repaint, so an idle editor is not woken.
  for (const auto& s : run.steps) EXPECT_FALSE(s.repaintAt.has_value());
  EXPECT_EQ(w.state(p.revision()), WriterState::Clean);
}

TEST(PreferencesWriter, WritesTheSerialisedRecordOnce) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  ASSERT_TRUE(p.set("performance.historyStates", 80).ok());
  EXPECT_EQ(w.state(p.revision()), WriterState::Dirty);
  Frames run = frames(w, store, p, 0, 3);
  ASSERT_EQ(store.texts.size(), 1u);
  EXPECT_EQ(store.texts[0], p.serialize());
  // Only a failure, or the first success after failures, produces a status line.
  EXPECT_EQ(run.statuses, 0) << "a first-time success is silent";
  EXPECT_EQ(w.writtenRevision(), p.revision());
  EXPECT_EQ(w.state(p.revision()), WriterState::Clean);
}

TEST(PreferencesWriter, UnchangedTextCountsAsWritten) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  // markWritten records both the revision and the text. Two changes that return to the same text
  // raise the revision to 2, but step compares texts, skips the hook and just advances
  // writtenRevision.
  w.markWritten(p.revision(), p.serialize());
  ASSERT_TRUE(p.set("interface.theme", "classic").ok());
  ASSERT_TRUE(p.set("interface.theme", "pro").ok());
  ASSERT_EQ(p.revision(), 2u);
  WriterStep s = w.step(0, p, store.hook());
  EXPECT_FALSE(s.wrote);
  EXPECT_TRUE(store.attempts.empty());
  EXPECT_EQ(w.writtenRevision(), 2u);
}

// Four failures in a row, then a success.
TEST(PreferencesWriter, FourFailuresThenRecovery) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  store.failing = true;
  ASSERT_TRUE(p.set("interface.showTooltips", false).ok());

  Frames failing = frames(w, store, p, 0, 29.75);
  // Attempts at 0, 2 (+2), 6 (+4) and 14 (+8). The next one, 16 s later, is at 30, just past this
  // window's last frame at 29.75.
  EXPECT_EQ(store.attempts, (std::vector<double>{0, 2, 6, 14}));
  EXPECT_EQ(failing.statuses, 1);
  EXPECT_EQ(failing.notices, 1);
  EXPECT_EQ(w.failures(), 4u);
  EXPECT_EQ(w.state(p.revision()), WriterState::WaitingToRetry);

  const WriterStep& first = failing.steps[0];
  ASSERT_TRUE(first.status.has_value());
  EXPECT_EQ(first.status->text(), "Couldn't save preferences: quota exceeded. Retrying\u2026");
  EXPECT_TRUE(first.statusIsError);
  // repaintAt is the time of the next attempt, so the UI can sleep until then.
  EXPECT_EQ(first.repaintAt, 2.0);

  // The notice arrives with the third failure, at t = 6.
  const WriterStep& third = failing.steps[24];
  ASSERT_TRUE(third.pushNotice.has_value());
  EXPECT_EQ(third.pushNotice->title.text(), "Preferences can't be saved");
  EXPECT_EQ(third.pushNotice->body.text(),
            "Korvel Tintwerk keeps retrying; until a save succeeds, preference changes are lost "
            "when it closes.");
  EXPECT_EQ(third.pushNotice->kind, kNoticeWarning);
  EXPECT_TRUE(w.noticeUp());

  // Waiting frames ask to be woken at the next attempt.
  EXPECT_EQ(failing.steps[1].repaintAt, 2.0);
  EXPECT_FALSE(failing.steps[1].wrote);
  EXPECT_EQ(failing.steps.back().repaintAt, 30.0);

  // 41 stands for the id the UI gave the displayed notice. The writer keeps it and echoes it in
  // noticeId so that exact notice can be removed on recovery.
  w.noticeShown(41);
  store.failing = false;
  Frames recovery = frames(w, store, p, 30, 31);
  EXPECT_EQ(store.attempts.back(), 30);
  const WriterStep& ok = recovery.steps[0];
  ASSERT_TRUE(ok.status.has_value());
  EXPECT_EQ(ok.status->text(), "Preferences saved");
  EXPECT_FALSE(ok.statusIsError);
  EXPECT_TRUE(ok.removeNotice);
  EXPECT_EQ(ok.noticeId, 41u);
  EXPECT_EQ(recovery.statuses, 1);
  EXPECT_EQ(w.failures(), 0u);
  EXPECT_FALSE(w.noticeUp());
  EXPECT_EQ(w.state(p.revision()), WriterState::Clean);
}

TEST(PreferencesWriter, ChangeAfterFailureRetriesWithinTwoSeconds) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  store.failing = true;
  ASSERT_TRUE(p.set("interface.showTooltips", false).ok());
  frames(w, store, p, 0, 7);
  ASSERT_EQ(store.attempts, (std::vector<double>{0, 2, 6}));
  // After three failures the next attempt would be at 6 + 8 = 14.
  ASSERT_EQ(w.nextAttempt(), 14.0);

  ASSERT_TRUE(p.set("interface.showTooltips", true).ok());
  Frames run = frames(w, store, p, 7.25, 9);
  // The change pulls the pending attempt forward from 14 to 8. After that fourth failure, the
  // normal back-off is 8 + 16 = 24.
  EXPECT_EQ(run.steps[0].repaintAt, 8.0);
  EXPECT_EQ(store.attempts, (std::vector<double>{0, 2, 6, 8}));
  // Without a further change the usual back-off applies again: 16 s after the fourth failure.
  EXPECT_EQ(w.nextAttempt(), 24.0);
}

TEST(PreferencesWriter, DismissedNoticeIsNotWithdrawnAgain) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  store.failing = true;
  ASSERT_TRUE(p.set("interface.showTooltips", false).ok());
  frames(w, store, p, 0, 6);
  ASSERT_TRUE(w.noticeUp());
  // Dismissing clears noticeUp, so later failures do not raise the notice again and the success
  // below has nothing to withdraw.
  w.noticeDismissed();
  frames(w, store, p, 6.25, 20);
  EXPECT_EQ(w.failures(), 4u);
  EXPECT_FALSE(w.noticeUp()) << "the fourth failure does not bring it back";

  store.failing = false;
  Frames run = frames(w, store, p, 30, 30);
  ASSERT_TRUE(run.steps[0].status.has_value());
  EXPECT_EQ(run.steps[0].status->text(), "Preferences saved");
  EXPECT_FALSE(run.steps[0].removeNotice);
}

TEST(PreferencesWriter, AFreshRunOfFailuresStartsOver) {
  Preferences p;
  PreferencesWriter w;
  FakeStore store;
  store.failing = true;
  ASSERT_TRUE(p.set("interface.showTooltips", false).ok());
  frames(w, store, p, 0, 2);
  store.failing = false;
  // The success at 6 resets the failure count, so later failures start a new run.
  frames(w, store, p, 6, 6);
  ASSERT_EQ(w.failures(), 0u);

  store.failing = true;
  store.error = "no localStorage";
  ASSERT_TRUE(p.set("interface.showTooltips", true).ok());
  Frames run = frames(w, store, p, 10, 10);
  ASSERT_TRUE(run.steps[0].status.has_value());
  EXPECT_EQ(run.steps[0].status->text(), "Couldn't save preferences: no localStorage. Retrying\u2026");
  // A new run is treated as a first failure: the status line reappears and the delay restarts at 2
  // s, giving 10 + 2 = 12.
  EXPECT_EQ(w.nextAttempt(), 12.0);
}
