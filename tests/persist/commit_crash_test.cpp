// Commits that stop after any write (a crash) or meet failing writes and
// flushes reopen in the state of the last completed commit or in the new one;
// commits past the format's limits fail and leave the file as it was.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

const int kSteps = 6;

std::string Reopen(const Image& image, bool* damaged = nullptr) {
  TestStrategy strategy(image);
  c7_Storage storage(strategy, false, 0);
  if (damaged != nullptr)
    *damaged = storage.IsDamaged();
  return DumpStorage(storage);
}

// The images and dumps of a file after each of kSteps commits in mode.
struct History {
  std::vector<Image> images;
  std::vector<std::string> dumps;
  std::vector<int> writes;
  std::vector<int> operations;
};

History MakeHistory(int mode) {
  History h;
  TestStrategy first;
  {
    c7_Storage storage(first, false, mode);
    FillSample(storage, 8, 1);
    h.dumps.push_back(DumpStorage(storage));
    EXPECT_TRUE(storage.Commit());
  }
  h.images.push_back(first.Written());
  for (int step = 0; step < kSteps; ++step) {
    TestStrategy strategy(h.images.back());
    c7_Storage storage(strategy, false, mode);
    ChangeSample(storage, step);
    h.dumps.push_back(DumpStorage(storage));
    EXPECT_TRUE(storage.Commit());
    h.images.push_back(strategy.Written());
    h.writes.push_back(strategy.Writes());
    h.operations.push_back(strategy.Operations());
    EXPECT_EQ(Reopen(h.images.back()), h.dumps.back());
  }
  return h;
}

class CommitCrash : public ::testing::TestWithParam<int> {};

TEST_P(CommitCrash, StoppedAfterAnyWriteReopensOldOrNew) {
  int mode = GetParam();
  History h = MakeHistory(mode);
  int sawBefore = 0, sawAfter = 0;
  for (int step = 0; step < kSteps; ++step) {
    const std::string& before = h.dumps[step];
    const std::string& after = h.dumps[step + 1];
    ASSERT_NE(before, after);
    for (int k = 1; k <= h.writes[step] + 1; ++k) {
      SCOPED_TRACE("step " + std::to_string(step) + " stop at write " + std::to_string(k));
      TestStrategy strategy(h.images[step]);
      strategy.StopAfter(k);
      {
        c7_Storage storage(strategy, false, mode);
        ChangeSample(storage, step);
        storage.Commit();
      }
      for (const Image* image : {&strategy.Written(), &strategy.Durable()}) {
        bool damaged = true;
        std::string seen = Reopen(*image, &damaged);
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(seen == before || seen == after);
        sawBefore += seen == before;
        sawAfter += seen == after;
      }
      // Later commits on what the crash left behind still work.
      TestStrategy again(strategy.Written());
      std::string want;
      {
        c7_Storage storage(again, false, mode);
        ChangeSample(storage, step + 1);
        want = DumpStorage(storage);
        EXPECT_TRUE(storage.Commit());
      }
      EXPECT_EQ(Reopen(again.Written()), want);
    }
  }
  // Stopping at the last write at the latest keeps the old state; with no
  // write dropped the new one is there.
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
}

TEST_P(CommitCrash, FailingWritesAndFlushesKeepThePreviousState) {
  int mode = GetParam();
  History h = MakeHistory(mode);
  for (int step = 0; step < kSteps; ++step) {
    for (int k = 1; k <= h.operations[step]; ++k) {
      SCOPED_TRACE("step " + std::to_string(step) + " fail from " + std::to_string(k));
      TestStrategy strategy(h.images[step]);
      strategy.FailFrom(k);
      c7_Storage storage(strategy, false, mode);
      ChangeSample(storage, step);
      std::string want = DumpStorage(storage);
      bool ok = storage.Commit();
      EXPECT_EQ(Reopen(strategy.Written()), ok ? h.dumps[step + 1] : h.dumps[step]);
      EXPECT_EQ(Reopen(strategy.Durable()), ok ? h.dumps[step + 1] : h.dumps[step]);
      // Nothing was lost in memory, and a commit on a healed disk succeeds.
      EXPECT_EQ(DumpStorage(storage), want);
      strategy.FailFrom(0);
      EXPECT_TRUE(storage.Commit());
      EXPECT_EQ(Reopen(strategy.Written()), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CommitCrash, ::testing::Values(1, 2));

TEST(CommitLimits, PassingTwoGigabytesFailsAndWritesNothing) {
  History h = MakeHistory(1);
  for (int mode : {1, 2}) {
    TestStrategy strategy(h.images[0]);
    c7_Storage storage(strategy, false, mode);
    ChangeSample(storage, 2);
    strategy.FakeSize(0x7FFFFFF0L);
    EXPECT_FALSE(storage.Commit());
    EXPECT_EQ(strategy.Writes(), 0);
    strategy.FakeSize(-1);
    EXPECT_EQ(Reopen(strategy.Written()), h.dumps[0]);
    std::string want = DumpStorage(storage);
    EXPECT_TRUE(storage.Commit());
    EXPECT_EQ(Reopen(strategy.Written()), want);
  }
}

TEST(CommitLimits, RootWalkPastTwentyFourBitsFails) {
  // A view name longer than a commit tail can count.
  std::string layout(16 * 1024 * 1024 + 16, 'n');
  layout += "[x:I]";
  TestStrategy strategy;
  c7_Storage storage(strategy, false, 1);
  storage.GetAs(layout.c_str());
  EXPECT_FALSE(storage.Commit());
  EXPECT_EQ(strategy.Writes(), 0);
  EXPECT_TRUE(strategy.Written().empty());
  MemoryStream out;
  EXPECT_FALSE(storage.SaveTo(out));
  // Below the limit the same storage commits.
  storage.SetStructure("short[x:I]");
  EXPECT_TRUE(storage.Commit());
  EXPECT_FALSE(strategy.Written().empty());
}

}  // namespace
