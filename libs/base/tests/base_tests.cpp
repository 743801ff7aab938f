/*
 * Checks Expected and Status, the string helpers, and parallelFor's coverage and nesting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/base/parallel.hpp"
#include "tintwerk/base/strings.hpp"

using namespace tintwerk;

TEST(Expected, CarriesValueOrError) {
  Expected<int> good = 4;
  Expected<int> bad = unexpected(std::string("nope"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "nope");
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = unexpected(std::string("x"));
  EXPECT_EQ(f.error(), "x");
}

TEST(Strings, PlaceholdersAndDistance) {
  EXPECT_EQ(fillPlaceholders("no such layer {id}; {hint}", {{"id", "7"}, {"hint", "h"}}),
            "no such layer 7; h");
  EXPECT_EQ(fillPlaceholders("{unknown} stays", {}), "{unknown} stays");
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  EXPECT_EQ(formatNumber(0.5), "0.5");
  EXPECT_EQ(formatNumber(3), "3");
  EXPECT_EQ(formatNumber(0.1), "0.1");
}

TEST(Parallel, RunsEveryItemExactlyOnce) {
  // Counts 0 and 1 take the inline path; 7 and 1000 use the pool when more than one thread is
  // available.
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(count);
    parallelFor(count, [&](std::size_t i) { hits[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  }
}

TEST(Parallel, NestedCallsRunInline) {
  std::atomic<int> total{0};
  // Each inner call runs inline on the thread running its outer item, so all 8 × 8 = 64 increments
  // happen exactly once.
  parallelFor(8, [&](std::size_t) { parallelFor(8, [&](std::size_t) { total.fetch_add(1); }); });
  EXPECT_EQ(total.load(), 64);
}
