// Damaged datafiles and streams: truncated files, garbage marks, impossible
// walks and references outside the file load without crashing; a damaged
// datafile is told apart from a file without one and is not written by
// auto-commit. The fuzz corpus in data/corpus is replayed here.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist/filemark.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

// Views with many rows whose columns need no bytes are only sampled.
const int kTouchRows = 200;

struct Loaded {
  bool damaged;
  std::string dump;
};

Loaded LoadImage(const Image& image, int mode = 0) {
  TestStrategy strategy(image);
  c7_Storage storage(strategy, false, mode);
  Loaded result{storage.IsDamaged(), DumpStorage(storage, kTouchRows)};
  result.damaged = result.damaged || storage.IsDamaged();
  return result;
}

bool LoadStream(const Image& image, std::string* dump = nullptr) {
  MemoryStream in(image);
  c7_Storage storage;
  bool ok = storage.LoadFrom(in);
  if (dump != nullptr)
    *dump = DumpStorage(storage, kTouchRows);
  return ok;
}

Image Mark(const c7_FileMark& mark) { return Image(mark.Bytes(), mark.Bytes() + 8); }

void Append(Image& out, const Image& more) { out.insert(out.end(), more.begin(), more.end()); }

// A datafile whose root walk is the given bytes, placed at 8.
Image WithRootWalk(const Image& walk) {
  long length = 8 + (long)walk.size() + 16;
  Image file = Mark(c7_FileMark(length, false, false));
  Append(file, walk);
  Append(file, Mark(c7_FileMark(8 + (long)walk.size(), 0)));
  Append(file, Mark(c7_FileMark(8, (int)walk.size())));
  return file;
}

Image SmallSample() {
  c7_Storage storage;
  c7_View v = storage.GetAs("v[x:I,s:S,b:B,sub[n:I,t:S]]");
  c7_IntProp x("x"), n("n");
  c7_StringProp s("s"), t("t");
  c7_BytesProp b("b");
  c7_ViewProp sub("sub");
  for (int r = 0; r < 4; ++r) {
    c7_Row row;
    x(row) = r * 300;
    s(row) = std::string(r + 1, 'q').c_str();
    b(row) = c7_Bytes("a\0b\0c", r + 1);
    int at = v.Add(row);
    c7_View items = sub(v[at]);
    for (int k = 0; k < r; ++k) {
      c7_Row item;
      n(item) = k;
      t(item) = "t";
      items.Add(item);
    }
  }
  MemoryStream out;
  EXPECT_TRUE(storage.SaveTo(out));
  return out.Bytes();
}

TEST(DamagedFile, TruncatedFilesLoadSafely) {
  Image good = SmallSample();
  ASSERT_FALSE(LoadImage(good).damaged);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    Image part(good.begin(), good.begin() + cut);
    Loaded loaded = LoadImage(part);
    // A header without its trailer is a damaged datafile, not an empty file.
    EXPECT_EQ(loaded.damaged, cut >= 8);
    EXPECT_FALSE(LoadStream(part));
  }
}

TEST(DamagedFile, EveryCorruptedByteLoadsSafely) {
  Image good = SmallSample();
  std::string want;
  ASSERT_TRUE(LoadStream(good, &want));
  int damagedCount = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (unsigned char flip : {0x01, 0x40, 0x80, 0xFF}) {
      Image bad = good;
      bad[at] ^= flip;
      Loaded loaded = LoadImage(bad);
      damagedCount += loaded.damaged;
      std::string dump;
      if (LoadStream(bad, &dump) && !loaded.damaged) {
        // Whatever loads cleanly from both sides reads the same.
        EXPECT_EQ(dump, loaded.dump) << at << " " << (int)flip;
      }
    }
  }
  EXPECT_GT(damagedCount, 0);
}

TEST(DamagedFile, HandMadeCases) {
  struct Case {
    const char* what;
    Image bytes;
    bool damaged;
  } cases[] = {
      {"empty file", Image(), false},
      {"text", Image(100, 'x'), false},
      {"header only", ToImage("4A4C1A0000000018"), true},
      {"header and zeros", [] { Image f = ToImage("4A4C1A0000000030"); f.resize(48); return f; }(), true},
      {"good empty storage", WithRootWalk(ToImage("808081")), false},
      {"root walk cut short", WithRootWalk(ToImage("8080")), true},
      {"root walk with trailing bytes", WithRootWalk(ToImage("80808180")), true},
      {"root with two rows", WithRootWalk(ToImage("808082")), true},
      {"negative row count", WithRootWalk(ToImage("80800081")), true},
      {"text longer than the walk", WithRootWalk(ToImage("80FF81")), true},
      {"unbalanced text", WithRootWalk(ToImage("8085765B783A49 81 80")), true},
      {"reference outside the file",
       WithRootWalk(ToImage("8086765B783A495D81 84 07FFFFFFF0")), true},
      {"reference past the end",
       WithRootWalk(ToImage("8086765B783A495D81 C0 88")), true},
      {"huge subview row count",
       [] {
         Image f = Mark(c7_FileMark(48, false, false));
         Append(f, ToImage("80 07 7F 7F 7F FF"));
         Append(f, ToImage("8086765B783A495D81 86 88"));
         Append(f, Mark(c7_FileMark(29, 0)));
         Append(f, Mark(c7_FileMark(14, 11)));
         f.resize(48);
         return f;
       }(),
       true},
      {"commit tail beyond the skip tail",
       [] {
         Image f = WithRootWalk(ToImage("808081"));
         f[f.size() - 5] = 0x40;
         return f;
       }(),
       true},
      {"old header with root outside", ToImage("4A4C1A80 FFFFFF00 0000000000000000"), true},
      {"old layout cut short", ToImage("4A4C1A80 10000000 0000000000000000 80 8A 76"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int mode : {0, 1, 2}) {
      Loaded loaded = LoadImage(c.bytes, mode);
      EXPECT_EQ(loaded.damaged, c.damaged) << mode;
    }
    std::string dump;
    bool fromStream = LoadStream(c.bytes, &dump);
    if (c.damaged) {
      EXPECT_FALSE(fromStream);
    }
  }
}

TEST(DamagedFile, AutoCommitLeavesADamagedFileAlone) {
  Image damaged = WithRootWalk(ToImage("80808180"));
  std::string path = TempPath("damaged.dat");
  WriteFileBytes(path, damaged);
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_TRUE(storage.IsDamaged());
    storage.AutoCommit(true);
    storage.GetAs("v[x:I]").SetSize(3);
  }
  EXPECT_EQ(ReadFileBytes(path), damaged);
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_TRUE(storage.IsDamaged());
    storage.GetAs("v[x:I]").SetSize(3);
    // An explicit commit is refused too: a new datafile after the damaged
    // one would hide what is left of it.
    EXPECT_FALSE(storage.Commit());
    EXPECT_TRUE(storage.IsDamaged());
  }
  EXPECT_EQ(ReadFileBytes(path), damaged);
}

TEST(DamagedFile, TruncatedFileIsNotAppendedToByAutoCommit) {
  Image good = SmallSample();
  Image cut(good.begin(), good.begin() + good.size() - 3);
  std::string path = TempPath("cut.dat");
  WriteFileBytes(path, cut);
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_TRUE(storage.IsDamaged());
    storage.AutoCommit(true);
    storage.GetAs("w[y:I]");
  }
  EXPECT_EQ(ReadFileBytes(path), cut);
}

TEST(DamagedFile, TooManyNamesAreRefused) {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += (i > 0 ? ",z" : "z") + std::to_string(i) + "x:I";
  Image walk = ToImage("80");
  unsigned char number[10];
  unsigned char* p = number;
  // The text length in the variable-length encoding: 7 bits per byte, the
  // last byte marked with 0x80.
  long length = (long)text.size();
  int groups = 0;
  for (long v = length; v > 0; v >>= 7)
    ++groups;
  for (int g = groups - 1; g >= 0; --g)
    *p++ = (unsigned char)((length >> (7 * g)) & 0x7F) | (g == 0 ? 0x80 : 0);
  walk.insert(walk.end(), number, p);
  walk.insert(walk.end(), text.begin(), text.end());
  walk.push_back(0x81);
  Loaded loaded = LoadImage(WithRootWalk(walk));
  EXPECT_TRUE(loaded.damaged);
  // The registry still has room for new names.
  c7_IntProp after("after_too_many_names");
  EXPECT_STREQ(after.Name(), "after_too_many_names");
}

// The corpus lies in this layer's data folder, which QV_TEST_DATA_DIR names
// either directly or as the tests' common data folder.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::string dir = std::string(QV_TEST_DATA_DIR) + "/corpus";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    std::string common = QV_TEST_DATA_DIR;
    dir = common.substr(0, common.rfind('/')) + "/persist/data/corpus";
    d = opendir(dir.c_str());
  }
  if (d == nullptr)
    return files;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.')
      files.push_back(dir + "/" + e->d_name);
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// Every corpus file loads as a datafile and as a stream; whatever loads
// cleanly survives a save to a stream and a load from it unchanged.
TEST(DamagedFile, CorpusReplays) {
  std::vector<std::string> files = CorpusFiles();
  ASSERT_GE(files.size(), 10u);
  int clean = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Image bytes = ReadFileBytes(file);
    {
      TestStrategy strategy(bytes);
      c7_Storage storage(strategy, false, 0);
      std::string dump = DumpStorage(storage, kTouchRows);
      if (!storage.IsDamaged()) {
        ++clean;
        MemoryStream out;
        ASSERT_TRUE(storage.SaveTo(out));
        std::string again;
        EXPECT_TRUE(LoadStream(out.Bytes(), &again));
        EXPECT_EQ(again, dump);
      }
    }
    MemoryStream in(bytes);
    c7_Storage loaded;
    if (loaded.LoadFrom(in)) {
      std::string dump = DumpStorage(loaded, kTouchRows);
      MemoryStream out;
      ASSERT_TRUE(loaded.SaveTo(out));
      std::string again;
      EXPECT_TRUE(LoadStream(out.Bytes(), &again));
      EXPECT_EQ(again, dump);
    }
  }
  EXPECT_GT(clean, 0);
}

// Writes seed files for the fuzzer: run with --gtest_also_run_disabled_tests
// and QV_CORPUS_OUT set to a folder.
TEST(DamagedFile, DISABLED_WriteSeeds) {
  const char* dir = std::getenv("QV_CORPUS_OUT");
  ASSERT_NE(dir, nullptr);
  std::vector<Image> seeds = {SmallSample(), WithRootWalk(ToImage("808081"))};
  // Old layout: v[x:I,s:S] with 2 rows (see PersistEdges in persist_test).
  Image old = ToImage("4A4C1A80 10000000 0709 61620063 6400 80 8A");
  const char* text = "v[x:I,s:S]";
  old.insert(old.end(), text, text + 10);
  Append(old, ToImage("82 82 88 86 8A"));
  seeds.push_back(old);
  for (unsigned seed = 0; seed < 3; ++seed) {
    c7_Storage storage;
    FillSample(storage, 2 + seed, seed);
    storage.GetAs("big");
    MemoryStream out;
    storage.SaveTo(out);
    seeds.push_back(out.Bytes());
  }
  // Files after several commits, with gaps, old trailers and extend heads.
  for (int mode : {1, 2}) {
    TestStrategy strategy;
    c7_Storage storage(strategy, false, mode);
    FillSample(storage, 3, 7);
    storage.GetAs("big");
    storage.Commit();
    for (int step = 0; step < 4; ++step) {
      if (step % 4 != 2)
        ChangeSample(storage, step);
      storage.Commit();
    }
    seeds.push_back(strategy.Written());
  }
  for (size_t i = 0; i < seeds.size(); ++i)
    WriteFileBytes(std::string(dir) + "/seed" + std::to_string(i), seeds[i]);
}

}  // namespace
