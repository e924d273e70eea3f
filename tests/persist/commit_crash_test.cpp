// Commits that stop after any write (a crash), meet a write cut short at any
// byte (a crash inside the write, a full disk, a file size limit), or meet
// failing writes and flushes reopen in the state of the last completed commit
// or in the new one, never damaged; a later commit, in the same process or
// after a restart, still works. Commits past the format's limits fail and
// leave the file as it was.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

const int kSteps = 5;
const int kMarkSize = 8;

c7_IntProp pX("x");
c7_StringProp pS("s");

// How a history starts: a new, empty file whose first commit fills it, or a
// file of the old layout; and the storage mode of its commits.
struct Scenario {
  const char* name;
  int mode;
  bool oldLayout;
};

const Scenario kScenarios[] = {
    {"ReadWrite", 1, false},
    {"Extend", 2, false},
    {"ReadWriteOldLayout", 1, true},
    {"ExtendOldLayout", 2, true},
};

// Step 0 of a new file is its first commit.
void Apply(c7_Storage& storage, const Scenario& scenario, int step) {
  if (!scenario.oldLayout) {
    if (step == 0)
      FillSample(storage, 8, 1);
    else
      ChangeSample(storage, step - 1);
    return;
  }
  c7_View v = storage.View("v");
  switch (step % 3) {
    case 0:
      pX(v[0]) = 100 + step;
      break;
    case 1: {
      c7_Row row;
      pX(row) = step;
      pS(row) = (std::string(5000, 'a' + step) + std::to_string(step)).c_str();
      v.Add(row);
      break;
    }
    default:
      if (v.GetSize() > 1)
        v.RemoveAt(0);
      break;
  }
}

// The images and dumps of a file before and after each of kSteps commits,
// with the writes and flushes of each commit.
struct History {
  std::vector<Image> images;
  std::vector<std::string> dumps;
  std::vector<std::vector<int>> writeLengths;
  std::vector<int> flushes;
  std::vector<int> operations;
};

History MakeHistory(const Scenario& scenario) {
  History h;
  h.images.push_back(scenario.oldLayout ? OldLayoutSample() : Image());
  h.dumps.push_back(Reopen(h.images.back()));
  for (int step = 0; step < kSteps; ++step) {
    TestStrategy strategy(h.images.back());
    c7_Storage storage(strategy, false, scenario.mode);
    Apply(storage, scenario, step);
    h.dumps.push_back(DumpStorage(storage));
    EXPECT_TRUE(storage.Commit());
    h.images.push_back(strategy.Written());
    h.writeLengths.push_back(strategy.WriteLengths());
    h.flushes.push_back(strategy.Flushes());
    h.operations.push_back(strategy.Operations());
    EXPECT_EQ(Reopen(h.images.back()), h.dumps.back());
  }
  return h;
}

// Where a write of length bytes is cut: every byte count of a mark, and a
// few of a longer write.
std::vector<int> CutPoints(int length) {
  std::vector<int> points;
  for (int keep = 0; keep < length && keep <= kMarkSize; ++keep)
    points.push_back(keep);
  for (int keep : {length / 2, length - 1})
    if (keep > kMarkSize)
      points.push_back(keep);
  return points;
}

// The outcome of one faulty commit: the image must reopen undamaged in the
// state before or after it.
void ExpectOldOrNew(const Image& image, const std::string& before, const std::string& after) {
  bool damaged = true;
  std::string seen = Reopen(image, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(seen == before || seen == after) << "neither state: " << seen.substr(0, 200);
}

// After a restart on what a fault left, a further commit works.
void ExpectLaterCommitWorks(const Image& image, const Scenario& scenario, int step) {
  TestStrategy again(image);
  std::string want;
  {
    c7_Storage storage(again, false, scenario.mode);
    EXPECT_FALSE(storage.IsDamaged());
    Apply(storage, scenario, step + 1);
    want = DumpStorage(storage);
    EXPECT_TRUE(storage.Commit());
  }
  EXPECT_EQ(Reopen(again.Written()), want);
}

class CommitCrash : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { h = MakeHistory(GetParam()); }
  History h;
};

TEST_P(CommitCrash, StoppedAfterAnyWriteReopensOldOrNew) {
  const Scenario& scenario = GetParam();
  int sawBefore = 0, sawAfter = 0;
  for (int step = 0; step < kSteps; ++step) {
    const std::string& before = h.dumps[step];
    const std::string& after = h.dumps[step + 1];
    ASSERT_NE(before, after);
    int writes = (int)h.writeLengths[step].size();
    for (int k = 1; k <= writes + 1; ++k) {
      SCOPED_TRACE("step " + std::to_string(step) + " stop at write " + std::to_string(k));
      TestStrategy strategy(h.images[step]);
      strategy.StopAfter(k);
      {
        c7_Storage storage(strategy, false, scenario.mode);
        Apply(storage, scenario, step);
        storage.Commit();
      }
      for (const Image* image : {&strategy.Written(), &strategy.Durable()}) {
        ExpectOldOrNew(*image, before, after);
        std::string seen = Reopen(*image);
        sawBefore += seen == before;
        sawAfter += seen == after;
      }
      ExpectLaterCommitWorks(strategy.Written(), scenario, step);
    }
  }
  // Stopping at the last write at the latest keeps the old state; with no
  // write dropped the new one is there.
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
}

TEST_P(CommitCrash, WriteCutShortReopensOldOrNew) {
  const Scenario& scenario = GetParam();
  for (int step = 0; step < kSteps; ++step) {
    const std::string& before = h.dumps[step];
    const std::string& after = h.dumps[step + 1];
    const std::vector<int>& lengths = h.writeLengths[step];
    for (int k = 1; k <= (int)lengths.size(); ++k) {
      for (int keep : CutPoints(lengths[k - 1])) {
        for (bool stop : {true, false}) {
          SCOPED_TRACE("step " + std::to_string(step) + " write " + std::to_string(k) +
                       " keeps " + std::to_string(keep) + (stop ? " and stops" : " and fails"));
          TestStrategy strategy(h.images[step]);
          strategy.CutWrite(k, keep, stop);
          c7_Storage storage(strategy, false, scenario.mode);
          Apply(storage, scenario, step);
          std::string want = DumpStorage(storage);
          bool ok = storage.Commit();
          EXPECT_FALSE(ok && !stop);
          ExpectOldOrNew(strategy.Written(), before, after);
          ExpectOldOrNew(strategy.Durable(), before, after);
          if (stop) {
            ExpectLaterCommitWorks(strategy.Written(), scenario, step);
            continue;
          }
          // The disk has room again: the same process commits, and commits
          // once more on top of that.
          EXPECT_EQ(DumpStorage(storage), want);
          strategy.Heal();
          EXPECT_TRUE(storage.Commit());
          EXPECT_EQ(Reopen(strategy.Written()), want);
          Apply(storage, scenario, step + 1);
          want = DumpStorage(storage);
          EXPECT_TRUE(storage.Commit());
          EXPECT_EQ(Reopen(strategy.Written()), want);
        }
      }
    }
  }
}

// A flush or sync that fails, losing its writes or not: the file may hold
// either state, and nothing the next commits write may damage the one it
// holds, even when the next commit stops part way.
TEST_P(CommitCrash, FailedFlushLeavesEitherStateAndLaterCommitsSafe) {
  const Scenario& scenario = GetParam();
  for (int step = 0; step + 1 < kSteps; ++step) {
    const std::string& before = h.dumps[step];
    const std::string& after = h.dumps[step + 1];
    for (int f = 1; f <= h.flushes[step]; ++f) {
      for (bool lose : {true, false}) {
        for (int m = 1;; ++m) {
          SCOPED_TRACE("step " + std::to_string(step) + " flush " + std::to_string(f) +
                       (lose ? " loses" : " keeps") + ", next commit stops at write " +
                       std::to_string(m));
          TestStrategy strategy(h.images[step]);
          strategy.FailFlush(f, lose);
          c7_Storage storage(strategy, false, scenario.mode);
          Apply(storage, scenario, step);
          EXPECT_FALSE(storage.Commit());
          ExpectOldOrNew(strategy.Written(), before, after);
          strategy.Heal();
          Apply(storage, scenario, step + 1);
          std::string next = DumpStorage(storage);
          int writesBefore = strategy.Writes();
          strategy.StopAfter(writesBefore + m);
          storage.Commit();
          bool stopped = strategy.Stopped();
          for (const Image* image : {&strategy.Written(), &strategy.Durable()}) {
            bool damaged = true;
            std::string seen = Reopen(*image, &damaged);
            EXPECT_FALSE(damaged);
            EXPECT_TRUE(seen == before || seen == after || seen == next)
                << "no state: " << seen.substr(0, 200);
            if (!stopped) {
              EXPECT_EQ(seen, next);
            }
          }
          if (!stopped)
            break;
        }
      }
    }
  }
}

TEST_P(CommitCrash, FailingWritesAndFlushesKeepAState) {
  const Scenario& scenario = GetParam();
  for (int step = 0; step < kSteps; ++step) {
    for (int k = 1; k <= h.operations[step]; ++k) {
      SCOPED_TRACE("step " + std::to_string(step) + " fail from " + std::to_string(k));
      TestStrategy strategy(h.images[step]);
      strategy.FailFrom(k);
      c7_Storage storage(strategy, false, scenario.mode);
      Apply(storage, scenario, step);
      std::string want = DumpStorage(storage);
      bool ok = storage.Commit();
      if (ok) {
        EXPECT_EQ(Reopen(strategy.Written()), want);
      } else {
        ExpectOldOrNew(strategy.Written(), h.dumps[step], h.dumps[step + 1]);
        ExpectOldOrNew(strategy.Durable(), h.dumps[step], h.dumps[step + 1]);
      }
      // Nothing was lost in memory, and a commit on a healed disk succeeds.
      EXPECT_EQ(DumpStorage(storage), want);
      strategy.Heal();
      EXPECT_TRUE(storage.Commit());
      EXPECT_EQ(Reopen(strategy.Written()), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, CommitCrash, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

TEST(CommitLimits, PassingTwoGigabytesFailsAndWritesNothing) {
  Scenario scenario = kScenarios[0];
  History h = MakeHistory(scenario);
  for (int mode : {1, 2}) {
    TestStrategy strategy(h.images[1]);
    c7_Storage storage(strategy, false, mode);
    ChangeSample(storage, 2);
    strategy.FakeSize(0x7FFFFFF0L);
    EXPECT_FALSE(storage.Commit());
    EXPECT_EQ(strategy.Writes(), 0);
    strategy.FakeSize(-1);
    EXPECT_EQ(Reopen(strategy.Written()), h.dumps[1]);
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
