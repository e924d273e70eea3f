// The locks of the file strategy: which opens of one file may coexist, in two
// processes and within one, that refused opens do not wait, and that the locks
// go with the file. The other process is a forked child that tries one open
// and reports by its exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/strategy.h"

namespace {

// What an open in another process did.
enum Outcome { kOpened, kLocked, kFailed, kStuck };

const char* Name(Outcome outcome) {
  switch (outcome) {
    case kOpened:
      return "opened";
    case kLocked:
      return "locked";
    case kFailed:
      return "failed";
    default:
      return "stuck";
  }
}

// A child would sooner be killed than wait for a lock; the parent sees that
// as kStuck. No open takes anywhere near this long.
const unsigned kGuardSeconds = 60;

// Runs body in a forked child, which exits with its result; body must not
// return kStuck.
template <class Body>
Outcome InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(kGuardSeconds);
    _exit(body());
  }
  if (pid < 0)
    return kFailed;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return kFailed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return kStuck;
  if (!WIFEXITED(status))
    return kFailed;
  return (Outcome)WEXITSTATUS(status);
}

// One DataOpen of path in mode by another process.
Outcome OpenInChild(const std::string& path, int mode) {
  return InChild([&]() -> int {
    c7_FileStrategy strategy;
    bool opened = strategy.DataOpen(path.c_str(), mode);
    if (opened && strategy.IsValid() && !strategy.IsLocked())
      return kOpened;
    return strategy.IsLocked() && !strategy.IsValid() ? kLocked : kFailed;
  });
}

// An existing file with a committed storage of one row.
std::string MakeDatafile(const std::string& name) {
  std::string path = TempPath(name);
  c7_Storage storage(path.c_str(), 1);
  c7_View v = storage.GetAs("v[x:I]");
  c7_IntProp pX("x");
  v.Add(pX[1]);
  EXPECT_TRUE(storage.Commit());
  return path;
}

struct Rule {
  int held;
  int tried;
  bool admitted;
};

// Mode 0 reads, 1 reads and writes reusing free space, 2 only appends.
const Rule kRules[] = {
    {1, 1, false}, {1, 0, false}, {0, 1, false}, {1, 2, false}, {2, 1, false},
    {2, 2, false}, {2, 0, true},  {0, 2, true},  {0, 0, true},
};

std::string Label(const Rule& rule) {
  return "mode " + std::to_string(rule.tried) + " beside mode " + std::to_string(rule.held);
}

TEST(FileLock, OpensOfTwoProcessesFollowTheRules) {
  for (const Rule& rule : kRules) {
    std::string path = MakeDatafile("rules.dat");
    {
      c7_FileStrategy held;
      ASSERT_TRUE(held.DataOpen(path.c_str(), rule.held)) << Label(rule);
      EXPECT_FALSE(held.IsLocked());
      EXPECT_STREQ(Name(rule.admitted ? kOpened : kLocked), Name(OpenInChild(path, rule.tried)))
          << Label(rule);
    }
    // Closing the file let its locks go.
    EXPECT_STREQ(Name(kOpened), Name(OpenInChild(path, rule.tried))) << Label(rule);
  }
}

TEST(FileLock, OpensInOneProcessFollowTheSameRules) {
  for (const Rule& rule : kRules) {
    std::string path = MakeDatafile("one.dat");
    c7_FileStrategy held;
    ASSERT_TRUE(held.DataOpen(path.c_str(), rule.held)) << Label(rule);
    {
      c7_FileStrategy second;
      EXPECT_EQ(rule.admitted, second.DataOpen(path.c_str(), rule.tried)) << Label(rule);
      EXPECT_EQ(rule.admitted, second.IsValid()) << Label(rule);
      EXPECT_EQ(!rule.admitted, second.IsLocked()) << Label(rule);
      if (!rule.admitted) {
        EXPECT_EQ(nullptr, second.MapStart()) << Label(rule);
      }
    }
    // The second open, refused or closed again, left the first one's locks.
    EXPECT_STREQ(Name(rule.admitted ? kOpened : kLocked), Name(OpenInChild(path, rule.tried)))
        << Label(rule);
  }
}

TEST(FileLock, ALockedOpenIsRefusedEveryTimeUntilTheHolderCloses) {
  std::string path = MakeDatafile("again.dat");
  c7_FileStrategy holder;
  ASSERT_TRUE(holder.DataOpen(path.c_str(), 1));
  c7_FileStrategy other;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(other.DataOpen(path.c_str(), 0)) << i;
    EXPECT_TRUE(other.IsLocked()) << i;
  }
  // Reopening the holder on another file gives this one free.
  std::string elsewhere = MakeDatafile("elsewhere.dat");
  ASSERT_TRUE(holder.DataOpen(elsewhere.c_str(), 1));
  EXPECT_TRUE(other.DataOpen(path.c_str(), 0));
  EXPECT_FALSE(other.IsLocked());
  EXPECT_STREQ(Name(kLocked), Name(OpenInChild(elsewhere, 2)));
}

TEST(FileLock, AFileThatCannotBeOpenedIsNotLocked) {
  std::string missing = TempPath("missing.dat");
  c7_FileStrategy strategy;
  EXPECT_FALSE(strategy.DataOpen(missing.c_str(), 0));
  EXPECT_FALSE(strategy.IsLocked());
  // A refusal is forgotten by the next open.
  std::string path = MakeDatafile("forgotten.dat");
  c7_FileStrategy holder;
  ASSERT_TRUE(holder.DataOpen(path.c_str(), 1));
  EXPECT_FALSE(strategy.DataOpen(path.c_str(), 1));
  EXPECT_TRUE(strategy.IsLocked());
  EXPECT_FALSE(strategy.DataOpen(missing.c_str(), 0));
  EXPECT_FALSE(strategy.IsLocked());
}

TEST(FileLock, ANewFileIsLockedFromItsCreation) {
  for (int mode = 1; mode <= 2; ++mode) {
    std::string path = TempPath("created" + std::to_string(mode) + ".dat");
    c7_FileStrategy creator;
    ASSERT_FALSE(creator.DataOpen(path.c_str(), mode));
    ASSERT_TRUE(creator.IsValid());
    EXPECT_STREQ(Name(kLocked), Name(OpenInChild(path, mode))) << mode;
  }
}

TEST(FileLock, AHandedFileIsNotLocked) {
  std::string path = MakeDatafile("handed.dat");
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, file);
  {
    c7_FileStrategy handed(file);
    ASSERT_TRUE(handed.IsValid());
    EXPECT_STREQ(Name(kOpened), Name(OpenInChild(path, 1)));
    c7_FileStrategy opened;
    EXPECT_TRUE(opened.DataOpen(path.c_str(), 1));
  }
  std::fclose(file);
}

// The lost commit: a second writer is refused before it can read, so it has
// nothing to commit over the first writer's changes.
TEST(FileLock, ASecondWriterCannotCommitOverTheFirst) {
  std::string path = MakeDatafile("writers.dat");
  c7_IntProp pX("x");
  {
    c7_Storage first(path.c_str(), 1);
    c7_View v = first.View("v");
    ASSERT_EQ(1, v.GetSize());
    pX(v[0]) = 100;
    Outcome second = InChild([&]() -> int {
      c7_Storage storage(path.c_str(), 1);
      c7_View w = storage.GetAs("v[x:I]");
      w.Add(pX[200]);
      if (storage.Commit())
        return kOpened;
      const c7_FileStrategy& strategy = dynamic_cast<c7_FileStrategy&>(storage.Strategy());
      return strategy.IsLocked() && !strategy.IsValid() ? kLocked : kFailed;
    });
    EXPECT_STREQ(Name(kLocked), Name(second));
    ASSERT_TRUE(first.Commit());
  }
  c7_Storage reopened(path.c_str(), 0);
  c7_View v = reopened.View("v");
  ASSERT_EQ(1, v.GetSize());
  EXPECT_EQ(100, (int)pX(v[0]));
}

// An extend writer changes no byte before the old end, so a reader beside it
// keeps the state it opened, and a reader opened later sees the new one.
TEST(FileLock, AReaderBesideAnExtendWriterKeepsItsState) {
  std::string path = MakeDatafile("extend.dat");
  c7_IntProp pX("x");
  c7_Storage writer(path.c_str(), 2);
  c7_Storage reader(path.c_str(), 0);
  ASSERT_TRUE(reader.Strategy().IsValid());
  std::string before = DumpStorage(reader);
  Image oldBytes = ReadFileBytes(path);
  for (int step = 0; step < 3; ++step) {
    c7_View v = writer.View("v");
    pX(v[0]) = 1000 + step;
    v.Add(pX[step]);
    ASSERT_TRUE(writer.Commit()) << step;
    Image now = ReadFileBytes(path);
    ASSERT_GT(now.size(), oldBytes.size());
    EXPECT_TRUE(std::equal(oldBytes.begin(), oldBytes.end(), now.begin())) << step;
    EXPECT_EQ(before, DumpStorage(reader)) << step;
  }
  std::string after = DumpStorage(writer);
  EXPECT_NE(before, after);
  c7_Storage later(path.c_str(), 0);
  EXPECT_EQ(after, DumpStorage(later));
}

}  // namespace
