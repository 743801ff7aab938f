#include <gtest/gtest.h>

#include "tintwerk/shell/session.hpp"
#include "tintwerk/shell/tools.hpp"

using namespace tintwerk::shell;

TEST(Notices, FivePlainNoticesLeaveTheThreeNewest) {
  NoticeQueue q;
  for (int i = 0; i < 5; ++i) q.push("n" + std::to_string(i), "");
  ASSERT_EQ(q.items().size(), 3u);
  EXPECT_EQ(q.items()[0].title, "n2");
  EXPECT_EQ(q.items()[2].title, "n4");
  EXPECT_EQ(q.items()[2].id, 4u);  // ids count from 0
}

TEST(Notices, ADismissalKeyOutlivesOlderPlainNotices) {
  NoticeQueue q;
  q.push("keyed", "", 1, std::string("ui.someDismissed"));
  for (int i = 0; i < 4; ++i) q.push("n" + std::to_string(i), "");
  ASSERT_EQ(q.items().size(), 3u);
  EXPECT_EQ(q.items()[0].title, "keyed");
  EXPECT_EQ(q.items()[1].title, "n2");
  EXPECT_EQ(q.items()[2].title, "n3");
}

TEST(Notices, WhenAllHaveKeysTheOldestGoes) {
  NoticeQueue q;
  for (int i = 0; i < 4; ++i) q.push("k" + std::to_string(i), "", 0, std::string("k"));
  ASSERT_EQ(q.items().size(), 3u);
  EXPECT_EQ(q.items()[0].title, "k1");
  const auto id = q.items()[1].id;
  EXPECT_TRUE(q.remove(id));
  EXPECT_FALSE(q.remove(id));
  EXPECT_EQ(q.items().size(), 2u);
}

TEST(Notices, PlainNoticesFadeAndHideAfterTheirDuration) {
  NoticeQueue q;
  q.push("plain", "", 1, std::nullopt, 10.0);
  q.push("keyed", "", 0, std::string("ui.someDismissed"), 10.0);
  q.push("sticky", "", 1, std::nullopt, 10.0);
  q.items().back().sticky = true;
  // Five seconds: nothing hides before, the plain one fades over the last half second.
  EXPECT_EQ(q.hideExpired(12.0, true, 5.0), 14.5);
  EXPECT_EQ(q.items().size(), 3u);
  EXPECT_DOUBLE_EQ(NoticeQueue::opacity(q.items()[0], 14.0, true, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(NoticeQueue::opacity(q.items()[0], 14.75, true, 5.0), 0.5);
  EXPECT_DOUBLE_EQ(NoticeQueue::opacity(q.items()[1], 14.75, true, 5.0), 1.0);
  EXPECT_EQ(q.hideExpired(14.75, true, 5.0), 14.75);  // fading: frames until it is gone
  EXPECT_FALSE(q.hideExpired(15.0, true, 5.0).has_value());
  ASSERT_EQ(q.items().size(), 2u);
  EXPECT_EQ(q.items()[0].title, "keyed");
  EXPECT_EQ(q.items()[1].title, "sticky");
  // With auto-hide off everything stays, fully drawn.
  q.push("plain", "", 0, std::nullopt, 20.0);
  EXPECT_FALSE(q.hideExpired(100.0, false, 5.0).has_value());
  EXPECT_EQ(q.items().size(), 3u);
  EXPECT_DOUBLE_EQ(NoticeQueue::opacity(q.items()[2], 100.0, false, 5.0), 1.0);
}

TEST(Session, ClosingRule) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> active;
    std::size_t closed;
    std::optional<std::size_t> expect;
  } cases[] = {
      {3, 2, 2, 1},              // active last of three closed: new last becomes active
      {3, 2, 0, 1},              // closing before the active keeps the same document
      {1, 0, 0, std::nullopt},   // closing the only document
      {3, 1, 1, 1},              // the next document takes the index
      {3, 0, 2, 0},              // closing after the active changes nothing
      {3, std::nullopt, 1, std::nullopt},
      {2, 1, 5, 1},              // out of range: unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(activeAfterClose(c.count, c.active, c.closed), c.expect)
        << c.count << " " << c.closed;
}

TEST(Session, WindowTitle) {
  const std::string name = "photo.inkl";
  EXPECT_EQ(windowTitle(true, &name, false), "photo.inkl \u2014 Korvel Tintwerk");
  EXPECT_EQ(windowTitle(true, &name, true), "*photo.inkl \u2014 Korvel Tintwerk");
  EXPECT_EQ(windowTitle(false, &name, true), "*Korvel Tintwerk");
  EXPECT_EQ(windowTitle(true, nullptr, true), "Korvel Tintwerk");
}

TEST(Frames, SlowFramesAreRingedAndLoggedOncePerSecond) {
  FrameStats s;
  FrameRecord r;
  r.compositeMs = 30;
  r.uploadMs = 30;
  EXPECT_DOUBLE_EQ(FrameStats::frameTime(r, 10), 60);
  EXPECT_DOUBLE_EQ(FrameStats::frameTime(r, 90), 90);
  EXPECT_FALSE(s.finish(FrameRecord{}, 20, 0.0));  // fast frame
  auto first = s.finish(r, 0, 1.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind("slow frame: 60.0 ms on the gpu path", 0), 0u);
  EXPECT_FALSE(s.finish(r, 0, 1.5));
  EXPECT_FALSE(s.finish(r, 0, 1.9));
  auto later = s.finish(r, 0, 2.1);
  ASSERT_TRUE(later);
  EXPECT_NE(later->find("(2 more slow frames)"), std::string::npos);
  for (int i = 0; i < 100; ++i) s.finish(r, 0, 3.0);
  EXPECT_EQ(s.slow().size(), FrameStats::kRing);
}

TEST(Tools, TableHasEveryToolWithItsSelectCommand) {
  EXPECT_STREQ(toolInfo(Tool::Type).command, "tools.select.type");
  EXPECT_STREQ(toolInfo(Tool::VerticalTypeMask).command, "tools.select.verticalTypeMask");
  EXPECT_STREQ(toolInfo(Tool::Frame).command, "tools.select.frame");
  for (std::size_t i = 0; i < kToolCount; ++i) EXPECT_EQ(std::size_t(toolTable()[i].tool), i);
  EXPECT_EQ(toolFromName("magicWand"), Tool::MagicWand);
  EXPECT_EQ(toolFromName("Hand"), Tool::Hand);
  EXPECT_FALSE(toolFromName("teleport"));
}

TEST(Tools, LettersSelectAndCycleGroups) {
  ToolState s;
  s.select(Tool::Brush);
  // Cycling without Shift allowed: B moves to the next tool of the group, wrapping.
  EXPECT_TRUE(s.letter('B', false, false));
  EXPECT_EQ(s.active(), Tool::Pencil);
  // Cycling needs Shift: plain B keeps the tool.
  EXPECT_TRUE(s.letter('B', false, true));
  EXPECT_EQ(s.active(), Tool::Pencil);
  s.letter('B', true, true);
  s.letter('B', true, true);
  s.letter('B', true, true);
  EXPECT_EQ(s.active(), Tool::Brush);  // wrapped past Color Replacement
  s.letter('B', true, true);
  s.letter('B', true, true);
  EXPECT_EQ(s.active(), Tool::MixerBrush);
  // From another group, the letter returns to the group's last tool.
  s.letter('V', false, true);
  EXPECT_EQ(s.active(), Tool::Move);
  s.letter('B', false, true);
  EXPECT_EQ(s.active(), Tool::MixerBrush);
  // A group not used yet starts at its first tool; C cycles into the slice tools.
  s.letter('C', false, true);
  EXPECT_EQ(s.active(), Tool::Crop);
  s.letter('C', true, true);
  s.letter('C', true, true);
  EXPECT_EQ(s.active(), Tool::Slice);
  // Tools without a letter are reached from the toolbox only.
  EXPECT_FALSE(s.letter('Q', false, true));
  EXPECT_EQ(s.active(), Tool::Slice);
}
