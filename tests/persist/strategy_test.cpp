// The base strategy, the file strategy on real files and the stream strategy
// in both of its roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/storage.h"
#include "qv/strategy.h"

namespace {

// ---- base strategy ----

TEST(BaseStrategyTest, StartsEmpty) {
  c7_Strategy s;
  EXPECT_FALSE(s.BytesFlipped());
  // Failure() is a count of failed calls, so 0 means none so far. The root position and length use
  // -1 instead, because 0 would read as a real position.
  EXPECT_EQ(0, s.Failure());
  EXPECT_EQ(nullptr, s.MapStart());
  EXPECT_EQ(0, s.DataSize());
  EXPECT_EQ(0, s.BaseOffset());
  EXPECT_EQ(-1, s.RootPos());
  EXPECT_EQ(-1, s.RootLen());
  EXPECT_FALSE(s.IsValid());
  EXPECT_TRUE(s.FreshGeneration());
  EXPECT_EQ(0, s.FileSize());
}

// The counter rises by one per call, whatever the length: a read, a write, a one-byte read and a
// write of zero bytes bring it to 4. Even the empty write counts, since this strategy has nowhere
// to put anything.
TEST(BaseStrategyTest, EveryReadAndWriteFailsAndCounts) {
  c7_Strategy s;
  unsigned char buffer[16] = {7};
  EXPECT_EQ(-1, s.DataRead(0, buffer, 16));
  EXPECT_EQ(1, s.Failure());
  s.DataWrite(0, buffer, 16);
  EXPECT_EQ(2, s.Failure());
  EXPECT_EQ(-1, s.DataRead(100, buffer, 1));
  s.DataWrite(5, buffer, 0);
  EXPECT_EQ(4, s.Failure());
  // A failed read must leave the caller's buffer alone, so the first byte is still the 7 it was
  // given.
  EXPECT_EQ(7, buffer[0]);
  // Flushing and mapping neither fail nor change anything.
  s.DataCommit(100);
  s.ResetFileMapping();
  EXPECT_EQ(4, s.Failure());
  EXPECT_EQ(nullptr, s.MapStart());
}

TEST(BaseStrategyTest, FileSizeIsTheDataSize) {
  c7_Strategy s;
  // The map stays null and only the size is set, so the 321 can only come from the size field and
  // not from a file.
  s.SetMap(s.MapStart(), 321);
  EXPECT_EQ(321, s.FileSize());
}

// SetBase takes an absolute offset, not a step from the current one. Going from base 100 to 40
// moves the map start back by 60 and lengthens the data by 60, from 400 to 460. Base plus data
// size is 500 after every step. The repeated 40 shows that setting the same base twice shifts
// nothing.
TEST(BaseStrategyTest, SetBaseKeepsTheMapOnTheSameBytes) {
  unsigned char file[500];
  struct Case {
    long base;
    int dataSize;
    long mapOffset;
  };
  // Each step starts from the previous one.
  const Case steps[] = {{100, 400, 100}, {40, 460, 40}, {40, 460, 40}, {0, 500, 0}, {499, 1, 499}};
  c7_Strategy s;
  s.SetMap(file, 500);
  for (const Case& c : steps) {
    s.SetBase(c.base);
    EXPECT_EQ(c.base, s.BaseOffset());
    EXPECT_EQ(c.dataSize, s.DataSize()) << c.base;
    EXPECT_EQ(file + c.mapOffset, s.MapStart()) << c.base;
  }
}

// The size still shrinks from 500 to 400, but the null map must not be moved: null plus 100 would
// no longer compare equal to nullptr, and a caller testing for a map would then read from a bad
// address.
TEST(BaseStrategyTest, SetBaseWithoutMapLeavesItNull) {
  c7_Strategy s;
  s.SetMap(s.MapStart(), 500);
  s.SetBase(100);
  EXPECT_EQ(100, s.BaseOffset());
  EXPECT_EQ(400, s.DataSize());
  EXPECT_EQ(nullptr, s.MapStart());
}

// ---- file strategy ----

class FileStrategyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qv_strategy_XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so it needs a writable buffer
    // with its own terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    _dir = name.data();
  }
  // rmdir removes only an empty folder, so everything a test creates has to be in _made.
  // std::remove also deletes empty folders and the links themselves, and it merely fails for a
  // path that was never created.
  void TearDown() override {
    for (const std::string& path : _made)
      std::remove(path.c_str());
    rmdir(_dir.c_str());
  }

  // Only names the file and registers it for TearDown; nothing is created. Tests of missing files
  // depend on that.
  std::string Path(const char* leaf) {
    std::string path = _dir + "/" + leaf;
    _made.push_back(path);
    return path;
  }

  std::string MakeFile(const char* leaf, const std::string& contents) {
    std::string path = Path(leaf);
    FILE* f = std::fopen(path.c_str(), "wb");
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // string; hence EXPECT followed by an explicit null test.
    EXPECT_NE(nullptr, f);
    if (f != nullptr) {
      std::fwrite(contents.data(), 1, contents.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // Reads through a separate FILE, so it sees only what the strategy has already flushed. A
  // missing file gives the same empty string as an empty one.
  static std::string Slurp(const std::string& path) {
    std::string all;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
      return all;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      all.append(buffer, n);
    std::fclose(f);
    return all;
  }

  // The length comes from DataSize, so zeros inside the data are kept. The marker text keeps a
  // null map apart from a map of no bytes.
  static std::string MapText(const c7_Strategy& s) {
    return s.MapStart() == nullptr ? std::string("<no map>")
                                  : std::string((const char*)s.MapStart(), s.DataSize());
  }

  // The descriptor flags of the open file named path, or -1.
  static int DescriptorFlagsOf(const std::string& path) {
    char wanted[PATH_MAX];
    // The links in /proc/self/fd hold resolved absolute paths. Without realpath, a temporary
    // folder reached through a symbolic link would never match.
    if (realpath(path.c_str(), wanted) == nullptr)
      return -1;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
      return -1;
    int flags = -1;
    while (dirent* entry = readdir(fds)) {
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      char target[PATH_MAX];
      // readlink adds no terminating zero, so one byte of the buffer is held back for it. Entries
      // that are no links, such as the two dot folders, fail here and are skipped.
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0)
        continue;
      target[n] = '\0';
      if (std::strcmp(target, wanted) == 0)
        flags = fcntl(std::atoi(entry->d_name), F_GETFD);
    }
    closedir(fds);
    return flags;
  }

  std::string _dir;
  std::vector<std::string> _made;
};

TEST_F(FileStrategyTest, WithoutFileIsInvalidAndFails) {
  c7_FileStrategy s;
  EXPECT_FALSE(s.IsValid());
  // The base strategy answers true here; a file strategy answers false even before it has a file.
  EXPECT_FALSE(s.FreshGeneration());
  EXPECT_EQ(nullptr, s.MapStart());
  char buffer[4];
  EXPECT_EQ(-1, s.DataRead(0, buffer, 4));
  s.DataWrite(0, "abcd", 4);
  EXPECT_EQ(2, s.Failure());
}

TEST_F(FileStrategyTest, OpenMissingFile) {
  struct Case {
    int mode;
    bool valid;
  };
  // Mode 0 only reads and must not create the file, while modes 1 and 2 do create it. DataOpen
  // returns false in all three cases, because true means that the file was already there. Telling
  // a new file from a failed open therefore takes IsValid as well.
  const Case cases[] = {{0, false}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    std::string path = Path(("missing" + std::to_string(c.mode)).c_str());
    c7_FileStrategy s;
    EXPECT_FALSE(s.DataOpen(path.c_str(), c.mode)) << c.mode;
    EXPECT_EQ(c.valid, s.IsValid()) << c.mode;
    struct stat info;
    EXPECT_EQ(c.valid, stat(path.c_str(), &info) == 0) << c.mode;
    if (c.valid) {
      EXPECT_EQ(0, s.FileSize());
      // A valid strategy can still have no map: a mapping of zero bytes is not possible. Callers
      // have to test MapStart apart from IsValid.
      EXPECT_EQ(nullptr, s.MapStart());
    }
  }
}

TEST_F(FileStrategyTest, OpenExistingFileMapsIt) {
  for (int mode = 0; mode <= 2; ++mode) {
    std::string path = MakeFile(("existing" + std::to_string(mode)).c_str(), "hello, file");
    c7_FileStrategy s;
    EXPECT_TRUE(s.DataOpen(path.c_str(), mode)) << mode;
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(11, s.FileSize());
    EXPECT_EQ("hello, file", MapText(s)) << mode;
    EXPECT_EQ(0, s.Failure());
  }
}

TEST_F(FileStrategyTest, OpenedFileIsCloseOnExec) {
  std::string path = MakeFile("cloexec", "x");
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 1));
  int flags = DescriptorFlagsOf(path);
  // This has to come before the flag test: -1, the answer for a file that is not open, has every
  // bit set and would pass as close-on-exec.
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);

  std::string created = Path("cloexec-new");
  c7_FileStrategy t;
  // False here means newly created, not failed. The second half repeats the check for a file that
  // the open itself creates.
  ASSERT_FALSE(t.DataOpen(created.c_str(), 1));
  flags = DescriptorFlagsOf(created);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(FileStrategyTest, DirectoryIsNeitherOpenedNorCreated) {
  c7_FileStrategy s;
  EXPECT_FALSE(s.DataOpen(_dir.c_str(), 1));
  EXPECT_FALSE(s.IsValid());
}

// Only a regular file holds a datafile; a fifo must not make the open wait
// for a writer, and nothing is created or changed in its place.
TEST_F(FileStrategyTest, OnlyRegularFilesAreOpened) {
  std::string folder = Path("folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::string fifo = Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string linkToFolder = Path("folder-link");
  ASSERT_EQ(0, symlink(folder.c_str(), linkToFolder.c_str()));
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {
      {"directory", folder}, {"fifo", fifo}, {"link to a directory", linkToFolder}};
  struct stat device;
  // /dev/null joins the table only where it really is a character device, so the rest still runs
  // on a system set up differently.
  if (stat("/dev/null", &device) == 0 && S_ISCHR(device.st_mode))
    cases.push_back({"character device", "/dev/null"});
  for (const Case& c : cases) {
    struct stat was;
    ASSERT_EQ(0, stat(c.path.c_str(), &was)) << c.what;
    // Each mode gets a new strategy, so nothing from one attempt can hide the outcome of the next.
    // Modes 1 and 2 matter most, as they are the ones that may create a file.
    for (int mode = 0; mode <= 2; ++mode) {
      c7_FileStrategy s;
      EXPECT_FALSE(s.DataOpen(c.path.c_str(), mode)) << c.what << " mode " << mode;
      EXPECT_FALSE(s.IsValid()) << c.what << " mode " << mode;
      EXPECT_FALSE(s.IsLocked()) << c.what << " mode " << mode;
      EXPECT_EQ(nullptr, s.MapStart()) << c.what << " mode " << mode;
      // Without a file the size is 0. The -1 from FileSize is kept for an open file whose size
      // cannot be found, as with the pipe further down.
      EXPECT_EQ(0, s.FileSize()) << c.what << " mode " << mode;
      struct stat is;
      ASSERT_EQ(0, stat(c.path.c_str(), &is)) << c.what;
      // The same mode and inode as before the open show that the object was neither altered nor
      // replaced by a new file of the same name.
      EXPECT_EQ(was.st_mode, is.st_mode) << c.what << " mode " << mode;
      EXPECT_EQ(was.st_ino, is.st_ino) << c.what << " mode " << mode;
    }
  }
  // A link to a regular file is that file.
  std::string target = MakeFile("target", "linked");
  std::string linkToFile = Path("file-link");
  ASSERT_EQ(0, symlink(target.c_str(), linkToFile.c_str()));
  for (int mode = 0; mode <= 2; ++mode) {
    c7_FileStrategy s;
    EXPECT_TRUE(s.DataOpen(linkToFile.c_str(), mode)) << mode;
    EXPECT_EQ("linked", MapText(s)) << mode;
  }
}

// A directory is no empty storage: there is nothing to load, commit or roll
// back, in any mode.
TEST_F(FileStrategyTest, StorageOnADirectoryHasNoFile) {
  for (int mode = 0; mode <= 2; ++mode) {
    c7_Storage storage(_dir.c_str(), mode);
    EXPECT_FALSE(storage.Strategy().IsValid()) << mode;
    EXPECT_FALSE(storage.IsDamaged()) << mode;
    EXPECT_STREQ("", storage.Description(nullptr)) << mode;
    // Asking for a view gives the storage a structure to save, so Commit is tried with something
    // to do and still has to return false.
    storage.GetAs("v[x:I]");
    EXPECT_FALSE(storage.Commit()) << mode;
    EXPECT_FALSE(storage.Rollback()) << mode;
    EXPECT_EQ(0, storage.Strategy().BaseOffset()) << mode;
  }
  struct stat info;
  ASSERT_EQ(0, stat(_dir.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(FileStrategyTest, WriteReadBackAndCommit) {
  std::string path = Path("rw");
  c7_FileStrategy s;
  ASSERT_FALSE(s.DataOpen(path.c_str(), 1));
  s.DataWrite(0, "0123456789", 10);
  s.DataWrite(20, "abc", 3);  // leaves a hole of zeros
  EXPECT_EQ(23, s.FileSize());
  char buffer[32] = {};
  EXPECT_EQ(3, s.DataRead(20, buffer, 3));
  EXPECT_EQ("abc", std::string(buffer, 3));
  // Bytes 15 to 22 cover the last five zeros of the hole and then the three letters, which makes
  // eight.
  EXPECT_EQ(8, s.DataRead(15, buffer, 8));
  EXPECT_EQ(std::string("\0\0\0\0\0abc", 8), std::string(buffer, 8));
  // Reading at or past the end yields what is there.
  EXPECT_EQ(3, s.DataRead(20, buffer, 32));
  EXPECT_EQ(0, s.DataRead(100, buffer, 8));
  // Only a negative position gives -1; a read beyond the end is simply short or empty. The failure
  // count is still 0 at the check after the commit.
  EXPECT_EQ(-1, s.DataRead(-5, buffer, 8));

  // An argument of 0 flushes the written bytes but leaves the map as it was, here null. The later
  // call with 23, the size of the data, also makes the map anew.
  s.DataCommit(0);
  EXPECT_EQ(0, s.Failure());
  // The length is passed because the text holds zeros: 10 digits, 10 zeros for the hole and 3
  // letters make 23.
  EXPECT_EQ(std::string("0123456789\0\0\0\0\0\0\0\0\0\0abc", 23), Slurp(path));
  EXPECT_EQ(nullptr, s.MapStart());  // the file was empty when opened
  s.DataCommit(23);
  EXPECT_EQ(0, s.Failure());
  EXPECT_EQ(std::string("0123456789\0\0\0\0\0\0\0\0\0\0abc", 23), MapText(s));
}

TEST_F(FileStrategyTest, MapShowsWrittenBytesAfterReset) {
  std::string path = MakeFile("map", "aaaaaaaa");
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 1));
  ASSERT_EQ("aaaaaaaa", MapText(s));
  s.DataWrite(2, "XY", 2);
  s.DataWrite(8, "tail", 4);
  // Flushing with 0 keeps the old map of 8 bytes. The four bytes written at position 8 lie beyond
  // it until ResetFileMapping maps all 12.
  s.DataCommit(0);
  // The shared map sees the flushed bytes at once, but not the growth.
  EXPECT_EQ("aaXYaaaa", MapText(s));
  s.ResetFileMapping();
  EXPECT_EQ("aaXYaaaatail", MapText(s));
  EXPECT_EQ(12, s.DataSize());
}

TEST_F(FileStrategyTest, WriteFromItsOwnMap) {
  std::string contents(9000, '.');
  // The repeating alphabet makes a misplaced copy visible: the overlapping write shifts by 10,
  // which is no multiple of 26, so bytes taken from the wrong place differ from the expected ones.
  for (size_t i = 0; i < contents.size(); ++i)
    contents[i] = (char)('a' + i % 26);
  std::string path = MakeFile("self", contents);
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 1));
  ASSERT_NE(nullptr, s.MapStart());
  // A write longer than one chunk, from the map to the end of the file.
  s.DataWrite(9000, s.MapStart(), 8000);
  // A write whose source and target overlap within the file.
  s.DataWrite(10, s.MapStart(), 4000);
  s.DataCommit(17000);
  EXPECT_EQ(0, s.Failure());
  // The first 10 bytes stay, the next 4000 are the old start of the file, then the old contents go
  // on from 4010, and the appended 8000 follow: 10 + 4000 + 4990 + 8000 = 17000. The overlapping
  // write must deliver the bytes as they were before it began, although its source is a shared map
  // of the file being changed.
  std::string expected = contents.substr(0, 10) + contents.substr(0, 4000) +
                         contents.substr(4010) + contents.substr(0, 8000);
  EXPECT_EQ(expected, Slurp(path));
  EXPECT_EQ(expected, MapText(s));
}

// Writes of any length at any position, from memory outside the map and
// from the map itself, mixed with reads, size queries and commits, match a
// string after every step.
TEST_F(FileStrategyTest, RandomWritesAndReadsMatchAString) {
  std::string path = MakeFile("random", std::string(5000, 'x'));
  std::string model(5000, 'x');
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 1));
  // The fixed seed gives the same steps in each run, so a step number shown by SCOPED_TRACE can be
  // reached again.
  std::mt19937 rng(77);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    long size = (long)model.size();
    int op = (int)(rng() % 10);
    // The position runs from 0 up to and including the size, so a write may append but never
    // leaves a hole. A quarter of the lengths go up to 69999 and the others stay below 300, which
    // mixes large transfers with small ones.
    long pos = (long)(rng() % (size + 1));
    int length = rng() % 4 == 0 ? (int)(rng() % 70000) : (int)(rng() % 300);
    if (op < 4) {
      std::string bytes(length, '\0');
      for (char& c : bytes)
        c = (char)('a' + rng() % 26);
      s.DataWrite(pos, bytes.data(), length);
      if ((long)model.size() < pos + length)
        model.resize(pos + length, '\0');
      model.replace(pos, length, bytes);
    } else if (op < 6 && s.MapStart() != nullptr) {
      // Source and target do not overlap, as in a commit.
      long from = (long)(rng() % s.DataSize());
      int n = (int)std::min<long>(length, s.DataSize() - from);
      // Two half-open ranges overlap when each starts before the other ends. The target then moves
      // to the end of the file, which is never before the end of the source, as the map is no
      // longer than the file.
      if (pos < from + n && from < pos + n)
        pos = std::max(size, from + n);
      // The expected bytes come from the map and not from the model, which can be ahead of it:
      // writes since the last commit may still be buffered, and growth is not mapped yet.
      std::string bytes((const char*)s.MapStart() + from, n);
      s.DataWrite(pos, s.MapStart() + from, n);
      if ((long)model.size() < pos + n)
        model.resize(pos + n, '\0');
      model.replace(pos, n, bytes);
    } else if (op < 8) {
      // The extra byte keeps the buffer from being empty when the length is 0.
      std::vector<char> buffer(length + 1);
      int got = s.DataRead(pos, buffer.data(), length);
      ASSERT_EQ(std::min<long>(length, size - pos), got);
      ASSERT_EQ(model.substr(pos, got), std::string(buffer.data(), got));
    } else if (op < 9) {
      ASSERT_EQ(size, s.FileSize());
    } else {
      s.DataCommit((long)model.size());
      ASSERT_EQ(model, MapText(s));
    }
    ASSERT_EQ(0, s.Failure());
  }
  s.DataCommit((long)model.size());
  EXPECT_EQ(model, Slurp(path));
}

TEST_F(FileStrategyTest, BaseOffsetShiftsPositions) {
  std::string path = MakeFile("base", std::string(100, '-') + "datafile");
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 1));
  const unsigned char* whole = s.MapStart();
  // Positions now count from byte 100 of the file, so the write at 8 lands on byte 108, right
  // after the eight letters of the old data. The commit is given 110, the size of the whole file.
  // FileSize also ignores the base and gives 110, while the map shows only the 10 bytes after it.
  s.SetBase(100);
  EXPECT_EQ(whole + 100, s.MapStart());
  EXPECT_EQ("datafile", MapText(s));
  char buffer[8];
  ASSERT_EQ(4, s.DataRead(0, buffer, 4));
  EXPECT_EQ("data", std::string(buffer, 4));
  s.DataWrite(8, "++", 2);
  s.DataCommit(110);
  EXPECT_EQ(std::string(100, '-') + "datafile++", Slurp(path));
  // The map is made anew for the whole file and still starts at the base.
  EXPECT_EQ("datafile++", MapText(s));
  EXPECT_EQ(110, s.FileSize());
}

TEST_F(FileStrategyTest, WritesToReadOnlyFileFail) {
  std::string path = MakeFile("ro", "content");
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 0));
  s.DataWrite(0, "XXXX", 4);
  s.DataCommit(0);
  // The error may show up in the write or only in the flush, so the count is looked at after both
  // and merely has to differ from 0.
  EXPECT_NE(0, s.Failure());
  EXPECT_EQ("content", Slurp(path));
}

TEST_F(FileStrategyTest, FailingFlushIsRecorded) {
  // Every write to /dev/full fails for lack of space. The five bytes first fit into the stdio
  // buffer, so the error appears only when the commit flushes them.
  FILE* full = std::fopen("/dev/full", "r+b");
  if (full == nullptr)
    GTEST_SKIP() << "no /dev/full";
  {
    c7_FileStrategy s(full);
    s.DataWrite(0, "bytes", 5);
    EXPECT_EQ(0, s.Failure());  // still buffered
    s.DataCommit(5);
    EXPECT_NE(0, s.Failure());
  }
  std::fclose(full);
}

TEST_F(FileStrategyTest, UnseekableFileHasNoSizeAndNoMap) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  FILE* reader = fdopen(fds[0], "rb");
  ASSERT_NE(nullptr, reader);
  {
    // A pipe cannot seek, so its size is unknown. The constructor already meets this when it tries
    // to map, which is why the count is set back to 0 before FileSize is asked on its own.
    c7_FileStrategy s(reader);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(nullptr, s.MapStart());
    EXPECT_NE(0, s.Failure());  // mapping asked for the size
    s.SetFailure(0);
    EXPECT_EQ(-1, s.FileSize());
    EXPECT_NE(0, s.Failure());
    EXPECT_EQ(-1, s.EndOfData(-1));
  }
  // Closing the reader also closes fds[0], so only the write end is left to close by hand.
  std::fclose(reader);
  close(fds[1]);
}

TEST_F(FileStrategyTest, HandedFileIsMappedAndNotClosed) {
  std::string path = MakeFile("handed", "12345678");
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  {
    // A file handed to the constructor stays the caller's. The inner block ends the strategy
    // first, and the file is then used again to show that the destructor did not close it.
    c7_FileStrategy s(f);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ("12345678", MapText(s));
    s.DataWrite(8, "9", 1);
    s.DataCommit(9);
    EXPECT_EQ("123456789", MapText(s));
  }
  // Still open: it can be written and flushed.
  EXPECT_EQ(0, std::fseek(f, 0, SEEK_END));
  EXPECT_EQ(1u, std::fwrite("0", 1, 1, f));
  EXPECT_EQ(0, std::fclose(f));
  EXPECT_EQ("1234567890", Slurp(path));
}

TEST_F(FileStrategyTest, ReopenReleasesThePreviousFile) {
  std::string first = MakeFile("first", "first file");
  std::string second = MakeFile("second", "second");
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(first.c_str(), 1));
  ASSERT_TRUE(s.DataOpen(second.c_str(), 1));
  EXPECT_EQ("second", MapText(s));
  // The first file still exists on disk, so -1 can only mean that no descriptor of this process
  // refers to it any more.
  EXPECT_EQ(-1, DescriptorFlagsOf(first));
}

TEST_F(FileStrategyTest, EndOfDataOnARealFile) {
  // 1000 bytes of something else, then an empty storage's datafile.
  const unsigned char datafile[27] = {
      0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1B,  // header, length 27
      0x80, 0x80, 0x81,                                // root walk
      0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,  // skip tail at 11
      0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x08,  // commit tail: 3 at 8
  };
  std::string path =
      MakeFile("appended", std::string(1000, 'x') + std::string((const char*)datafile, 27));
  c7_FileStrategy s;
  ASSERT_TRUE(s.DataOpen(path.c_str(), 0));
  // With -1 the end is found but the base stays 0. Passing the end explicitly moves the base to
  // the start of the datafile: the end at 1027 less the length of 27 gives 1000.
  EXPECT_EQ(1027, s.EndOfData(-1));
  EXPECT_EQ(0, s.BaseOffset());
  EXPECT_EQ(1027, s.EndOfData(s.FileSize()));
  EXPECT_EQ(1000, s.BaseOffset());
  EXPECT_EQ(27, s.DataSize());
  EXPECT_EQ(0x4A, s.MapStart()[0]);
  // The root position counts from the base, so 8 is byte 1008 of the file. DataRead takes it
  // without any conversion.
  EXPECT_EQ(8, s.RootPos());
  EXPECT_EQ(3, s.RootLen());
  unsigned char walk[3];
  ASSERT_EQ(3, s.DataRead(s.RootPos(), walk, 3));
  EXPECT_EQ(0x81, walk[2]);
}

// ---- stream strategy: in-memory image ----

TEST(StreamImageTest, IsItsOwnMap) {
  c7_StreamStrategy s(16);
  EXPECT_TRUE(s.IsValid());
  EXPECT_TRUE(s.FreshGeneration());
  ASSERT_NE(nullptr, s.MapStart());
  EXPECT_EQ(16, s.DataSize());
  // For an image, FileSize is the position after the last read or write and not the capacity,
  // which is DataSize. It is 0 on a new image and 16 once both halves are written.
  EXPECT_EQ(0, s.FileSize());
  s.DataWrite(0, "header..", 8);
  s.DataWrite(8, "payload!", 8);
  EXPECT_EQ("header..payload!", std::string((const char*)s.MapStart(), 16));
  EXPECT_EQ(16, s.FileSize());
  EXPECT_EQ(0, s.Failure());
}

TEST(StreamImageTest, ReadsAndWritesStopAtTheEnd) {
  struct Case {
    long pos;
    int length;
    int expectedCount;
    long positionAfter;
  };
  // In an image of 10 bytes, a read of 4 at position 8 gets 2 and stops at 10. A read at 50 gets
  // nothing and also leaves the position at 10, not 50. A read of no bytes at 3 still moves the
  // position to 3.
  const Case reads[] = {
      {0, 4, 4, 4}, {6, 4, 4, 10}, {8, 4, 2, 10}, {10, 4, 0, 10}, {50, 4, 0, 10}, {3, 0, 0, 3},
  };
  c7_StreamStrategy s(10);
  s.DataWrite(0, "0123456789", 10);
  for (const Case& c : reads) {
    char buffer[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    EXPECT_EQ(c.expectedCount, s.DataRead(c.pos, buffer, c.length)) << c.pos;
    // substr throws for a start past the end, so the position 50 is cut to 10, where it gives an
    // empty string.
    EXPECT_EQ(std::string("0123456789").substr(c.pos < 10 ? c.pos : 10, c.expectedCount),
              std::string(buffer, c.expectedCount))
        << c.pos;
    // The byte after the returned count must be untouched. The buffer holds 8 and no read asks for
    // more than 4, so there is always such a byte.
    EXPECT_EQ('?', buffer[c.expectedCount]) << c.pos;
    EXPECT_EQ(c.positionAfter, s.FileSize()) << c.pos;
  }
  char buffer[4];
  EXPECT_EQ(-1, s.DataRead(-1, buffer, 4));

  // Writes past the end are dropped; the image does not grow.
  s.DataWrite(8, "abcdef", 6);
  EXPECT_EQ("01234567ab", std::string((const char*)s.MapStart(), 10));
  EXPECT_EQ(10, s.FileSize());
  s.DataWrite(40, "zz", 2);
  EXPECT_EQ(10, s.FileSize());
  EXPECT_EQ(0, s.Failure());
  s.DataWrite(-3, "zz", 2);
  EXPECT_EQ(1, s.Failure());
  EXPECT_EQ("01234567ab", std::string((const char*)s.MapStart(), 10));
}

TEST(StreamImageTest, ZeroSizedImage) {
  // The suffix picks the constructor that takes a size. A plain 0 would convert equally well to a
  // stream pointer.
  c7_StreamStrategy s(0L);
  EXPECT_EQ(0, s.DataSize());
  char c = 'x';
  EXPECT_EQ(0, s.DataRead(0, &c, 1));
  s.DataWrite(0, "y", 1);
  EXPECT_EQ(0, s.FileSize());
  EXPECT_EQ(-1, s.EndOfData(-1));
}

TEST(StreamImageTest, RandomReadsAndWritesMatchAVector) {
  std::mt19937 rng(4242);
  const int kSize = 300;
  c7_StreamStrategy s(kSize);
  std::vector<unsigned char> model(kSize, 0);
  int base = 0;
  for (int step = 0; step < 3000; ++step) {
    int op = rng() % 8;
    // The absolute position is base plus pos and so runs from 0 to 339, up to 39 past the end.
    // Relative to the base, pos may be negative and still name a valid byte, as long as their sum
    // is not negative.
    long pos = (long)(rng() % (kSize + 40)) - base;
    int length = rng() % 64;
    if (op == 0) {
      base = rng() % 50;
      s.SetBase(base);
      ASSERT_EQ(kSize - base, s.DataSize());
    } else if (op < 4) {
      unsigned char bytes[64];
      for (int i = 0; i < length; ++i)
        bytes[i] = (unsigned char)rng();
      s.DataWrite(pos, bytes, length);
      long at = base + pos;
      for (int i = 0; i < length && at + i < kSize; ++i)
        model[at + i] = bytes[i];
    } else {
      unsigned char bytes[64];
      long at = base + pos;
      int expected = (int)std::max<long>(0, std::min<long>(length, kSize - at));
      ASSERT_EQ(expected, s.DataRead(pos, bytes, length)) << step;
      for (int i = 0; i < expected; ++i)
        ASSERT_EQ(model[at + i], bytes[i]) << step;
      // The position is reported from the start of the image, whatever the base. A read at
      // absolute position 320 gets nothing and leaves it at 300.
      ASSERT_EQ(std::min<long>(at, kSize) + expected, s.FileSize()) << step;
    }
    // The map starts at the base, so it is compared with the model from there on. The model began
    // as zeros, which also checks that a new image is zeroed.
    ASSERT_EQ(0, std::memcmp(model.data() + base, s.MapStart(), kSize - base)) << step;
  }
  EXPECT_EQ(0, s.Failure());
}

// ---- stream strategy: sequential writer ----

// A stream into a string; writes can be made to fail.
class StringStream : public c7_Stream {
 public:
  // Returns fewer bytes than asked for near the end, and 0 once all are read, as the strategy's
  // reader expects of a stream.
  int Read(void* buffer, int length) override {
    int n = (int)std::min<size_t>(length, _data.size() - _readAt);
    std::memcpy(buffer, _data.data() + _readAt, n);
    _readAt += n;
    return n;
  }
  bool Write(const void* buffer, int length) override {
    ++_writes;
    // Failed attempts count in _writes too, and a failed write stores none of its bytes. The test
    // for more than 0 comes first, so the default of 0 switches failing off without a division by
    // zero.
    if (_failEvery > 0 && _writes % _failEvery == 0)
      return false;
    _data.append((const char*)buffer, length);
    return true;
  }
  std::string _data;
  size_t _readAt = 0;
  int _writes = 0;
  int _failEvery = 0;
};

TEST(StreamWriterTest, WritesInCallOrderIgnoringPositions) {
  StringStream out;
  c7_StreamStrategy s(&out);
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(nullptr, s.MapStart());
  s.DataWrite(100, "abc", 3);
  s.DataWrite(0, "de", 2);
  s.DataWrite(7, "", 0);
  EXPECT_EQ("abcde", out._data);
  EXPECT_EQ(5, s.FileSize());
  EXPECT_EQ(0, s.Failure());
}

TEST(StreamWriterTest, CountsOneFailurePerFailingWrite) {
  StringStream out;
  out._failEvery = 3;
  c7_StreamStrategy s(&out);
  for (int i = 0; i < 10; ++i)
    s.DataWrite(0, "xy", 2);
  EXPECT_EQ(3, s.Failure());  // writes 3, 6 and 9
  // Seven of the ten writes get through with two bytes each.
  EXPECT_EQ(14u, out._data.size());
  EXPECT_EQ(20, s.FileSize());  // the position counts failed writes too
}

TEST(StreamWriterTest, ReadsComeFromTheStream) {
  StringStream in;
  in._data = "sequential";
  c7_StreamStrategy s(&in);
  char buffer[8];
  EXPECT_EQ(4, s.DataRead(999, buffer, 4));
  EXPECT_EQ("sequ", std::string(buffer, 4));
  EXPECT_EQ(6, s.DataRead(0, buffer, 8));
  EXPECT_EQ("ential", std::string(buffer, 6));
  EXPECT_EQ(0, s.DataRead(0, buffer, 8));
  // The position counts the bytes received, 4 + 6, and not the 20 asked for. The positions passed
  // to DataRead have no effect.
  EXPECT_EQ(10, s.FileSize());
}

TEST(StreamWriterTest, WithoutStreamReadsNothingAndWritesFail) {
  c7_StreamStrategy s((c7_Stream*)nullptr);
  char buffer[4];
  EXPECT_EQ(0, s.DataRead(0, buffer, 4));
  s.DataWrite(0, "ab", 2);
  // Only the write counts; the read that found no stream returned 0 without recording a failure.
  EXPECT_EQ(1, s.Failure());
}

}  // namespace
