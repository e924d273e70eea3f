// The search for a datafile's marks from the end of a file: well-formed
// datafiles, appended ones, the old layout, and damaged or random bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qv/strategy.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Filler(size_t n, unsigned char value = 0) { return Bytes(n, value); }

bool LittleEndianMachine() {
  uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// An empty storage as written by a little-endian machine: 27 bytes.
const Bytes kHeader27 = {0x4A, 0x4C,  // "J" "L": little-endian writer
                         0x1A,        // header marker
                         0x00,        // flags: new layout
                         0x00, 0x00, 0x00, 0x1B};  // datafile length 27
const Bytes kRootWalk3 = {0x80, 0x80, 0x81};  // reserved 0, no text, 1 row
const Bytes kSkipAt11 = {0x80,              // tail mark
                         0x00, 0x00, 0x00,  // count 0: skip tail
                         0x00, 0x00, 0x00, 0x0B};  // its own position, 11
const Bytes kCommitWalk3At8 = {0x80,              // tail mark
                               0x00, 0x00, 0x03,  // root walk of 3 bytes
                               0x00, 0x00, 0x00, 0x08};  // at position 8
const Bytes kEmptyDatafile = Join({kHeader27, kRootWalk3, kSkipAt11, kCommitWalk3At8});

// A strategy over a byte vector that maps it and records every read, so that
// a test can see where the search looked.
class RecordingImage : public c7_Strategy {
 public:
  explicit RecordingImage(const Bytes& bytes) : _bytes(bytes) {
    _mapStart = _bytes.data();
    _dataSize = (int)_bytes.size();
  }
  bool IsValid() const override { return true; }
  long FileSize() override { return (long)_bytes.size(); }
  int DataRead(long pos, void* buffer, int length) override {
    long at = _baseOffset + pos;
    _reads.push_back(at);
    if (at < 0)
      return -1;
    long size = (long)_bytes.size();
    long count = at >= size ? 0 : std::min<long>(length, size - at);
    if (count > 0)
      std::memcpy(buffer, _bytes.data() + at, count);
    return (int)count;
  }

  const unsigned char* Data() const { return _bytes.data(); }
  long Size() const { return (long)_bytes.size(); }
  const std::vector<long>& Reads() const { return _reads; }

 private:
  Bytes _bytes;
  std::vector<long> _reads;
};

TEST(EndOfDataTest, PlainDatafileMovesToItsRoot) {
  RecordingImage image(kEmptyDatafile);
  EXPECT_EQ(27, image.EndOfData(27));
  EXPECT_EQ(0, image.BaseOffset());
  EXPECT_EQ(8, image.RootPos());
  EXPECT_EQ(3, image.RootLen());
  EXPECT_EQ(image.Data(), image.MapStart());
  EXPECT_EQ(27, image.DataSize());
  EXPECT_EQ(!LittleEndianMachine(), image.BytesFlipped());
  // Commit tail, skip tail, header: three reads, backwards.
  EXPECT_EQ((std::vector<long>{19, 11, 0}), image.Reads());
}

TEST(EndOfDataTest, SecondExampleFindsItsRootWalk) {
  const Bytes file = {
      0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x2D,  // header, length 45
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00,              // 8: integer column
      0x80, 0x81, 0x86, 0x88,                          // 14: subview image
      0x80, 0x86, 0x76, 0x5B, 0x78, 0x3A, 0x49, 0x5D,  // 18: root walk "v[x:I]"
      0x81, 0x84, 0x8E,                                //     1 row, ref (4, 14)
      0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D,  // 29: skip tail, offset 29
      0x80, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x12,  // 37: commit tail, 11 at 18
  };
  RecordingImage image(file);
  EXPECT_EQ(45, image.EndOfData(45));
  EXPECT_EQ(18, image.RootPos());
  EXPECT_EQ(11, image.RootLen());
}

TEST(EndOfDataTest, EndBelowZeroUsesFileSize) {
  RecordingImage image(kEmptyDatafile);
  EXPECT_EQ(27, image.EndOfData(-1));
  EXPECT_EQ(19, image.Reads().front());
}

TEST(EndOfDataTest, DatafileAppendedToOtherData) {
  const Bytes file = Join({Filler(1000, 0x55), kEmptyDatafile});
  RecordingImage moved(file);
  EXPECT_EQ(1027, moved.EndOfData(1027));
  EXPECT_EQ(1000, moved.BaseOffset());
  EXPECT_EQ(moved.Data() + 1000, moved.MapStart());
  EXPECT_EQ(27, moved.DataSize());
  EXPECT_EQ(8, moved.RootPos());
  EXPECT_EQ(3, moved.RootLen());
  // Positions now count from the appended datafile's header.
  unsigned char first[2];
  ASSERT_EQ(2, moved.DataRead(0, first, 2));
  EXPECT_EQ('J', first[0]);

  RecordingImage reported(file);
  EXPECT_EQ(1027, reported.EndOfData(-1));
  EXPECT_EQ(0, reported.BaseOffset());
  EXPECT_EQ(reported.Data(), reported.MapStart());
  EXPECT_EQ(1027, reported.DataSize());
  EXPECT_EQ(-1, reported.RootPos());
  EXPECT_EQ(-1, reported.RootLen());
}

TEST(EndOfDataTest, SecondSearchFromMovedBaseFindsTheSameDatafile) {
  RecordingImage image(Join({Filler(1000, 0x55), kEmptyDatafile}));
  ASSERT_EQ(1027, image.EndOfData(1027));
  EXPECT_EQ(1027, image.EndOfData(1027));
  EXPECT_EQ(1000, image.BaseOffset());
  EXPECT_EQ(27, image.DataSize());
}

TEST(EndOfDataTest, ByteOrderComesFromTheHeader) {
  struct Case {
    unsigned char first, second;
    bool flippedOnLittleEndian;
  };
  const Case cases[] = {{'J', 'L', false}, {'L', 'J', true}};
  for (const Case& c : cases) {
    Bytes file = kEmptyDatafile;
    file[0] = c.first;
    file[1] = c.second;
    RecordingImage image(file);
    EXPECT_EQ(27, image.EndOfData(27)) << c.first;
    EXPECT_EQ(c.flippedOnLittleEndian == LittleEndianMachine(), image.BytesFlipped()) << c.first;
  }
}

TEST(EndOfDataTest, ReportOnlyStillSetsByteOrder) {
  Bytes file = kEmptyDatafile;
  file[0] = 'L';
  file[1] = 'J';
  RecordingImage image(file);
  EXPECT_EQ(27, image.EndOfData(-1));
  EXPECT_EQ(LittleEndianMachine(), image.BytesFlipped());
}

// Files whose end marks do not lead to a datafile, each with its fault.
TEST(EndOfDataTest, DamagedFilesHaveNoDatafile) {
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes flag40 = kEmptyDatafile;
  flag40[3] = 0x40;  // header flags with bit 0x40: no header
  Bytes flagC0 = kEmptyDatafile;
  flagC0[3] = 0xC0;  // old-layout flag plus 0x40: still no header
  Bytes extendHead = kEmptyDatafile;
  extendHead[2] = 0x0A;  // an extend head is not a header
  Bytes badXor = kEmptyDatafile;
  badXor[1] = 'J';  // "J" "J"
  Bytes walkInHeader = kEmptyDatafile;
  walkInHeader[26] = 0x01;  // the commit tail names a root walk at 1
  const Case cases[] = {
      {"empty file", Bytes()},
      {"shorter than a mark", Filler(7, 0x80)},
      {"only zeros", Filler(64)},
      {"header bit 0x40", flag40},
      {"header flags 0xC0", flagC0},
      {"extend head instead of header", extendHead},
      {"header bytes not J/L pair", badXor},
      {"commit tail without skip tail",
       Join({kHeader27, kRootWalk3, Filler(8, 0x11), kCommitWalk3At8})},
      {"commit tail after commit tail",
       Join({kHeader27, kRootWalk3, kCommitWalk3At8, kCommitWalk3At8})},
      {"truncated commit tail", Bytes(kEmptyDatafile.begin(), kEmptyDatafile.end() - 3)},
      {"trailer cut off", Bytes(kEmptyDatafile.begin(), kEmptyDatafile.end() - 16)},
      {"skip tail offset 0",
       Join({kHeader27, kRootWalk3, {0x80, 0, 0, 0, 0, 0, 0, 0}, kCommitWalk3At8})},
      {"skip tail offset negative",
       Join({kHeader27, kRootWalk3, {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF5}, kCommitWalk3At8})},
      {"skip tail leads before the file",
       Join({kHeader27, kRootWalk3, {0x80, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}, kCommitWalk3At8})},
      {"skip tail offset huge",
       Join({kHeader27, kRootWalk3, {0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, kCommitWalk3At8})},
      {"root walk inside the header", walkInHeader},
      {"root walk runs into the trailer",
       Join({kHeader27, kRootWalk3, kSkipAt11, {0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08}})},
      {"root walk past the end",
       Join({kHeader27, kRootWalk3, kSkipAt11, {0x80, 0x00, 0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xF0}})},
      {"lone skip tail over the whole file", Join({Filler(24, 0x33), {0x80, 0, 0, 0, 0, 0, 0, 24}})},
  };
  for (const Case& c : cases) {
    RecordingImage image(c.file);
    EXPECT_EQ(-1, image.EndOfData((long)c.file.size())) << c.what;
    EXPECT_EQ(0, image.BaseOffset()) << c.what;
    EXPECT_EQ(-1, image.RootLen()) << c.what;
    EXPECT_EQ(image.Data(), image.MapStart()) << c.what;
  }
}

TEST(EndOfDataTest, EmptyFileSearchesForOldHeaderFromZero) {
  RecordingImage image(Bytes{});
  EXPECT_EQ(-1, image.EndOfData(-1));
  EXPECT_EQ((std::vector<long>{0}), image.Reads());
}

TEST(EndOfDataTest, OldSearchStopsAfter4088) {
  RecordingImage image(Filler(6000, 0x42));
  EXPECT_EQ(-1, image.EndOfData(-1));
  // The last mark, then 0, 8, ..., 4088.
  ASSERT_EQ(1u + 512u, image.Reads().size());
  EXPECT_EQ(5992, image.Reads()[0]);
  EXPECT_EQ(0, image.Reads()[1]);
  EXPECT_EQ(4088, image.Reads().back());
}

// An old-layout header: "J" "L", 0x1A, 0x80, root position little-endian.
Bytes OldHeader(uint32_t rootPos) {
  return {0x4A, 0x4C, 0x1A, 0x80, (unsigned char)rootPos, (unsigned char)(rootPos >> 8),
          (unsigned char)(rootPos >> 16), (unsigned char)(rootPos >> 24)};
}

TEST(EndOfDataTest, OldLayoutHeaderPositions) {
  struct Case {
    size_t headerAt;
    long expected;  // -1 or the file size
  };
  const Case cases[] = {{0, 5000}, {8, 5000}, {16, 5000}, {2048, 5000}, {4088, 5000},
                        {4096, -1}, {4, -1},  {4092, -1}};
  for (const Case& c : cases) {
    Bytes file = Filler(5000, 0x42);
    Bytes header = OldHeader(0x01020304);
    std::copy(header.begin(), header.end(), file.begin() + c.headerAt);
    RecordingImage image(file);
    EXPECT_EQ(c.expected, image.EndOfData(5000)) << c.headerAt;
    if (c.expected < 0)
      continue;
    EXPECT_EQ((long)c.headerAt, image.BaseOffset()) << c.headerAt;
    EXPECT_EQ(0x01020304, image.RootPos()) << c.headerAt;
    EXPECT_EQ(-1, image.RootLen()) << c.headerAt;
  }
}

TEST(EndOfDataTest, OldHeaderNeedsFlags0x80Exactly) {
  const unsigned char flags[] = {0x00, 0x81, 0xC0, 0x40};
  for (unsigned char f : flags) {
    Bytes file = Join({OldHeader(100), Filler(200, 0x42)});
    file[3] = f;
    RecordingImage image(file);
    EXPECT_EQ(-1, image.EndOfData(-1)) << (int)f;
  }
}

TEST(EndOfDataTest, OldHeaderAfterFailedTrailerGivesOldLayout) {
  // The trailer's skip tail leads to bytes that are no header, so the search
  // falls back to the old layout and finds the old header at 0; the commit
  // tail's root must not survive.
  const Bytes file = Join({OldHeader(8), Filler(16, 0x42),
                           {0x80, 0, 0, 0, 0, 0, 0, 0x10},   // 24: skip tail to 8
                           {0x80, 0, 0, 2, 0, 0, 0, 0x09}});  // 32: walk 2 at 9
  RecordingImage image(file);
  EXPECT_EQ(40, image.EndOfData(40));
  EXPECT_EQ(0, image.BaseOffset());
  EXPECT_EQ(8, image.RootPos());
  EXPECT_EQ(-1, image.RootLen());
}

TEST(EndOfDataTest, OldHeaderMustLieBeforeTheDataEnd) {
  struct Case {
    size_t headerAt;
    long expected;
  };
  // A 64-byte file whose last mark skips back to 32: the data ends there.
  const Case cases[] = {{0, 32}, {24, 32}, {32, -1}, {40, -1}};
  for (const Case& c : cases) {
    Bytes file = Join({Filler(56, 0x42), {0x80, 0, 0, 0, 0, 0, 0, 24}});  // 56: skip to 32
    Bytes header = OldHeader(8);
    std::copy(header.begin(), header.end(), file.begin() + c.headerAt);
    RecordingImage image(file);
    EXPECT_EQ(c.expected, image.EndOfData(64)) << c.headerAt;
  }
}

TEST(EndOfDataTest, SkipTailLeadingBeforeTheFileIsNoMark) {
  // An old-layout file whose last mark looks like a skip tail over 4096
  // bytes, more than the file holds: the mark is ignored, the data ends at
  // the file's end.
  const Bytes file = Join({OldHeader(8), Filler(24, 0x42),
                           {0x80, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}});  // 32: skip 4096
  RecordingImage image(file);
  EXPECT_EQ(40, image.EndOfData(40));
  EXPECT_EQ(8, image.RootPos());
  EXPECT_EQ(-1, image.RootLen());
}

TEST(EndOfDataTest, SearchBeforeTheBaseRestartsAtFilePositionZero) {
  RecordingImage image(Join({OldHeader(8), Filler(32, 0x42)}));
  image.SetBase(20);
  EXPECT_EQ(-1, image.EndOfData(5));
  ASSERT_FALSE(image.Reads().empty());
  EXPECT_EQ(0, image.Reads().front());
  EXPECT_EQ(20, image.BaseOffset());
}

TEST(EndOfDataTest, SkipTailsBeforeTheTrailer) {
  // Bytes after a datafile, ended by a skip tail that covers them, are not
  // part of the data: the result is the datafile's own end.
  struct Case {
    const char* what;
    Bytes skip;
  };
  const Case cases[] = {
      {"0x80 count 0", {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}},
      {"0x90 with count", {0x90, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x08}},
      {"0x9F with count", {0x9F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x08}},
  };
  for (const Case& c : cases) {
    // 27: eight bytes of something else; 35: the skip tail, offset 8.
    const Bytes file = Join({kEmptyDatafile, Filler(8, 0x77), c.skip});
    RecordingImage image(file);
    EXPECT_EQ(27, image.EndOfData(43)) << c.what;
    EXPECT_EQ(8, image.RootPos()) << c.what;
    EXPECT_EQ(3, image.RootLen()) << c.what;
  }
  const Bytes notSkip = Join({kEmptyDatafile, Filler(8, 0x77),
                              {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}});
  RecordingImage image(notSkip);
  EXPECT_EQ(-1, image.EndOfData(43));
}

TEST(EndOfDataTest, SkipTailFormsInTheTrailer) {
  const unsigned char firstBytes[] = {0x90, 0x95, 0x9F};
  for (unsigned char b : firstBytes) {
    Bytes file = kEmptyDatafile;
    file[11] = b;     // skip tail's first byte
    file[12] = 0x42;  // and a count, which this form allows
    RecordingImage image(file);
    EXPECT_EQ(27, image.EndOfData(27)) << (int)b;
    EXPECT_EQ(3, image.RootLen()) << (int)b;
  }
}

TEST(EndOfDataTest, ChainOfSkippedBlocks) {
  // Two skipped blocks after the datafile, each ended by its own skip tail
  // whose offset leads to the block's start.
  const Bytes file = Join({kEmptyDatafile,
                           Filler(4, 0x01), {0x80, 0, 0, 0, 0, 0, 0, 4},      // 27..38
                           Filler(20, 0x02), {0x9A, 1, 2, 3, 0, 0, 0, 20}});  // 39..66
  RecordingImage image(file);
  EXPECT_EQ(27, image.EndOfData((long)file.size()));
  EXPECT_EQ(3, image.RootLen());
}

TEST(EndOfDataTest, EndInsideTheFile) {
  // Only the bytes before end count: a datafile followed by other bytes.
  const Bytes file = Join({kEmptyDatafile, Filler(100, 0x42)});
  RecordingImage image(file);
  EXPECT_EQ(27, image.EndOfData(27));
  EXPECT_EQ(-1, RecordingImage(file).EndOfData(-1));
}

TEST(EndOfDataTest, EndPastTheFileFindsNothing) {
  RecordingImage image(kEmptyDatafile);
  EXPECT_EQ(-1, image.EndOfData(100));
  EXPECT_EQ(-1, image.RootLen());
}

TEST(EndOfDataTest, BaseStrategyHasNoData) {
  c7_Strategy none;
  EXPECT_EQ(-1, none.EndOfData(-1));
  EXPECT_EQ(1, none.Failure());
  EXPECT_EQ(-1, none.EndOfData(100));
  EXPECT_EQ(2, none.Failure());
}

TEST(EndOfDataTest, WorksOnAStreamImage) {
  c7_StreamStrategy image((long)kEmptyDatafile.size() + 1000);
  const Bytes file = Join({Filler(1000, 0x55), kEmptyDatafile});
  image.DataWrite(0, file.data(), (int)file.size());
  const unsigned char* start = image.MapStart();
  EXPECT_EQ(1027, image.EndOfData(image.FileSize()));
  EXPECT_EQ(1000, image.BaseOffset());
  EXPECT_EQ(start + 1000, image.MapStart());
  EXPECT_EQ(27, image.DataSize());
  EXPECT_EQ(0, image.Failure());
}

// Random bytes, biased towards the bytes that marks are made of, with marks
// planted where the search looks. Whatever the bytes, the search must end,
// read nothing before the file, and either report nothing or a datafile that
// lies inside the file.
Bytes RandomFile(std::mt19937& rng) {
  static const unsigned char kAlphabet[] = {0x00, 0x01, 0x03, 0x08, 0x10, 0x1A, 0x40, 0x80,
                                            0x90, 0x9F, 0xC0, 0xFF, 'J',  'L'};
  std::uniform_int_distribution<int> coin(0, 3);
  size_t size = coin(rng) == 0 ? rng() % 5000 : rng() % 120;
  Bytes file(size);
  for (unsigned char& b : file)
    b = coin(rng) == 0 ? (unsigned char)rng() : kAlphabet[rng() % sizeof kAlphabet];
  auto plant = [&](long at, const Bytes& mark) {
    for (size_t i = 0; i < mark.size(); ++i)
      if (at + (long)i >= 0 && at + (long)i < (long)size)
        file[at + i] = mark[i];
  };
  auto randomOffset = [&]() -> uint32_t {
    switch (coin(rng)) {
      case 0: return (uint32_t)rng();
      case 1: return (uint32_t)(rng() % (size + 16));
      default: return (uint32_t)(size >= 16 ? size - 16 - rng() % 24 : rng() % 8);
    }
  };
  auto tail = [&](unsigned char first, uint32_t count, uint32_t offset) {
    return Bytes{first, (unsigned char)(count >> 16), (unsigned char)(count >> 8),
                 (unsigned char)count, (unsigned char)(offset >> 24),
                 (unsigned char)(offset >> 16), (unsigned char)(offset >> 8),
                 (unsigned char)offset};
  };
  long end = (long)size;
  if (coin(rng) != 0)
    plant(end - 8, tail(0x80, rng() % 3 == 0 ? 0 : rng() % 40, randomOffset()));
  if (coin(rng) != 0)
    plant(end - 16, tail(coin(rng) == 0 ? 0x93 : 0x80, coin(rng) == 0 ? rng() : 0,
                         randomOffset()));
  if (coin(rng) != 0) {
    static const unsigned char kFlags[] = {0x00, 0x40, 0x80, 0xC0};
    Bytes header = kHeader27;
    header[3] = kFlags[rng() % 4];
    plant((long)(rng() % (size + 1)) & ~7L, header);
  }
  return file;
}

void ExpectSaneResult(const RecordingImage& image, long result, const char* what) {
  long size = image.Size();
  for (long at : image.Reads())
    EXPECT_GE(at, 0) << what;
  // Each step moves at least 9 bytes back, or 8 forward up to 4096.
  EXPECT_LE((long)image.Reads().size(), size / 8 + 520) << what;
  if (result < 0) {
    EXPECT_EQ(-1, result) << what;
    EXPECT_EQ(0, image.BaseOffset()) << what;
    EXPECT_EQ(image.Data(), image.MapStart()) << what;
    EXPECT_EQ(-1, image.RootLen()) << what;
    return;
  }
  EXPECT_LE(result, size) << what;
  ASSERT_GE(image.BaseOffset(), 0) << what;
  ASSERT_LE(image.BaseOffset() + 8, result) << what;
  EXPECT_EQ(image.Data() + image.BaseOffset(), image.MapStart()) << what;
  EXPECT_EQ(size - image.BaseOffset(), image.DataSize()) << what;
  const unsigned char* header = image.Data() + image.BaseOffset();
  EXPECT_EQ(0x1A, header[2]) << what;
  EXPECT_EQ(0, header[3] & 0x40) << what;
  if (image.RootLen() >= 0) {
    EXPECT_GT(image.RootPos(), 0) << what;
    EXPECT_LE(image.RootPos() + image.RootLen(), result - image.BaseOffset()) << what;
  } else {
    EXPECT_EQ(0x80, header[3]) << what;
  }
}

TEST(EndOfDataTest, RandomBytesNeverMisleadTheSearch) {
  std::mt19937 rng(20240607);
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes file = RandomFile(rng);
    RecordingImage moved(file);
    long result = moved.EndOfData((long)file.size());
    ExpectSaneResult(moved, result, "end given");
    if (result >= 0)
      ++found;

    RecordingImage reported(file);
    EXPECT_EQ(result, reported.EndOfData(-1));
    EXPECT_EQ(0, reported.BaseOffset());
    EXPECT_EQ(-1, reported.RootLen());
    EXPECT_EQ(moved.BytesFlipped(), reported.BytesFlipped());
    if (HasFailure())
      break;
  }
  // The planted marks must make the search succeed now and then, or the
  // generator tests nothing beyond the first read.
  EXPECT_GT(found, 40);
}

}  // namespace
