// The marks of a datafile, the walk buffering of the save walk and the exact
// bytes a save writes.
#include "persist/savecontext.h"

#include <cstring>
#include <random>
#include <string>

#include "columns/column.h"
#include "gtest/gtest.h"
#include "persist/filemark.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/strategy.h"

namespace {

std::string Hex(const unsigned char* p, int n) {
  Image bytes(p, p + n);
  std::string out;
  char text[4];
  for (unsigned char b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

std::string Hex(const Image& bytes) { return Hex(bytes.data(), (int)bytes.size()); }

// The byte at the lowest address of a 16-bit 1 is 1 only when the low byte comes first.
bool LittleEndianMachine() {
  uint16_t v = 1;
  return *(unsigned char*)&v == 1;
}

// The offset fills the last four bytes, high byte first, so 27 ends in 0000001B. A tail puts its
// count in the three bytes after 80: offset 8 with count 3 gives 80 000003 00000008.
TEST(FileMark, HeadersAndTailsHaveTheirLayouts) {
  struct Case {
    c7_FileMark mark;
    const char* littleEndianBytes;
  } cases[] = {
      {c7_FileMark(27, false, false), "4A4C1A000000001B"},
      {c7_FileMark(27, true, false), "4C4A1A000000001B"},
      {c7_FileMark(0x01020304, false, true), "4A4C0A0001020304"},
      {c7_FileMark(11, 0), "800000000000000B"},
      {c7_FileMark(8, 3), "8000000300000008"},
      {c7_FileMark(0x7FFFFFF0, 0xFFFFFF), "80FFFFFF7FFFFFF0"},
  };
  for (const Case& c : cases) {
    std::string want = c.littleEndianBytes;
    // Only headers start with the digit 4. Their first two bytes follow the machine's byte order,
    // so they swap on a big-endian one, while tails read the same everywhere.
    if (!LittleEndianMachine() && want[0] == '4')
      want.replace(0, 4, want.substr(0, 4) == "4A4C" ? "4C4A" : "4A4C");
    EXPECT_EQ(Hex(c.mark.Bytes(), 8), want);
  }
}

TEST(FileMark, ReadsBackWhatItWrote) {
  // Offset and OldOffset read the same last four bytes in opposite orders: 0000001B is 27 one way
  // and 0x1B000000 the other. Both are signed, so FFFFFFF8 is -8, and a mark with such an offset,
  // or with offset 0, is no tail.
  struct Case {
    const char* bytes;
    bool header, oldHeader, skip, commit;
    long offset, oldOffset, count;
  } cases[] = {
      {"4A4C1A000000001B", true, false, false, false, 27, 0x1B000000, 0},
      {"4C4A1A800C000000", true, true, false, false, 0x0C000000, 12, 0},
      {"4A4C1A400000001B", false, false, false, false, 27, 0x1B000000, 0},
      {"4A4C0A000000001B", false, false, false, false, 27, 0x1B000000, 0},
      {"4A4A1A000000001B", false, false, false, false, 27, 0x1B000000, 0},
      {"800000000000000B", false, false, true, false, 11, 0x0B000000, 0},
      {"9F1234560000000B", false, false, true, false, 11, 0x0B000000, 0x123456},
      {"8000000000000000", false, false, false, false, 0, 0, 0},
      {"8000000300000008", false, false, false, true, 8, 0x08000000, 3},
      {"80000003FFFFFFF8", false, false, false, false, -8, (long)(int32_t)0xF8FFFFFF, 3},
      {"7000000300000008", false, false, false, false, 8, 0x08000000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    c7_FileMark mark;
    Image bytes = ToImage(c.bytes);
    std::memcpy(mark.Bytes(), bytes.data(), 8);
    EXPECT_EQ(mark.IsHeader(), c.header);
    EXPECT_EQ(mark.IsOldHeader(), c.oldHeader);
    EXPECT_EQ(mark.IsSkipTail(), c.skip);
    EXPECT_EQ(mark.IsCommitTail(), c.commit);
    EXPECT_EQ(mark.Offset(), c.offset);
    EXPECT_EQ(mark.OldOffset(), c.oldOffset);
    // The count is compared for the two kinds of tail only; in the other rows that column of the
    // table is not used.
    if (c.skip || c.commit) {
      EXPECT_EQ(mark.Count(), c.count);
    }
  }
}

TEST(FileMark, FlippedHeadersAreTheOtherByteOrder) {
  EXPECT_FALSE(c7_FileMark(100, false, false).IsFlipped());
  EXPECT_TRUE(c7_FileMark(100, true, false).IsFlipped());
  EXPECT_TRUE(c7_FileMark(100, true, false).IsHeader());
}

// The walk bytes of a context against a plain model of the same numbers and
// runs, built with the column's own encoder.
TEST(SaveContext, WalkBufferingMatchesAModel) {
  std::mt19937 random(7);
  c7_StreamStrategy image((long)0);
  c7_SaveContext ctx(image, true, 0, nullptr);
  c7_Column walk(nullptr);
  EXPECT_EQ(ctx.SetWalkBuffer(&walk), nullptr);
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    if (random() % 10 == 0) {
      // One run in three has 400 to 2399 bytes, the others 0 to 39, so empty, short and long runs
      // mix with the numbers and must keep their order.
      int length = random() % 3 == 0 ? 400 + random() % 2000 : random() % 40;
      std::string run(length, '\0');
      for (char& c : run)
        c = (char)random();
      ctx.Write(run.data(), length);
      model += run;
    } else {
      // Shifting a signed 32-bit number right by 0 to 31 gives small and large values of both
      // signs, hence encodings of different lengths.
      long value = (long)(int32_t)random() >> (random() % 32);
      ctx.StoreValue(value);
      unsigned char buffer[10];
      unsigned char* p = buffer;
      c7_Column::PushValue(p, value);
      model.append((const char*)buffer, p - buffer);
    }
    // The column is measured only after a flush, since bytes may still wait in the context until
    // then.
    if (step % 97 == 0) {
      ctx.FlushBuffer();
      ASSERT_EQ(walk.ColSize(), (long)model.size());
    }
  }
  c7_Column other(nullptr);
  // Switching columns must first deliver what is still buffered to the old one. The loop flushes
  // last at step 2910, so the bytes of steps 2911 to 2999 reach walk only through this switch.
  EXPECT_EQ(ctx.SetWalkBuffer(&other), &walk);
  ctx.StoreValue(300);
  EXPECT_EQ(ctx.SetWalkBuffer(nullptr), &other);
  // Without a column the bytes go nowhere, which is why other still holds just the two bytes of
  // 300 below.
  ctx.StoreValue(5);
  ctx.Write("dropped", 7);
  ctx.FlushBuffer();
  ASSERT_EQ(walk.ColSize(), (long)model.size());
  c7_Bytes scratch;
  const unsigned char* bytes = walk.FetchBytes(0, (int)model.size(), scratch, true);
  EXPECT_EQ(std::string((const char*)bytes, model.size()), model);
  ASSERT_EQ(other.ColSize(), 2);
  // Seven bits go in each byte, high part first, and 0x80 marks the last: 300 is 2 * 128 + 44, so
  // 02 and then 2C + 80 = AC.
  EXPECT_EQ(Hex(other.FetchBytes(0, 2, scratch, true), 2), "02AC");
}

TEST(SaveContext, KnowsItsKind) {
  c7_StreamStrategy image((long)0);
  image.SetBytesFlipped(true);
  c7_SaveContext stream(image, true, 0, nullptr);
  EXPECT_TRUE(stream.Serializing());
  EXPECT_TRUE(stream.IsFlipped());
  c7_SaveContext commit(image, false, 1, nullptr);
  EXPECT_FALSE(commit.Serializing());
  // In mode 1 the two flags lead to different dump columns; in mode 2, below, both give the same
  // one.
  EXPECT_NE(commit.AllocDump("space", false), commit.AllocDump("next", true));
  c7_SaveContext extend(image, false, 2, nullptr);
  EXPECT_EQ(extend.AllocDump("space", false), extend.AllocDump("next", true));
}

// The two worked examples of the file format, byte for byte.
TEST(SaveContext, EmptyStorageIs27Bytes) {
  c7_Storage storage;
  MemoryStream out;
  EXPECT_TRUE(storage.SaveTo(out));
  // The walk takes 3 bytes from position 8. The skip tail holds 11, the position where it starts,
  // the commit tail holds size 3 and position 8, and the header holds the total, 8 + 3 + 16 = 27.
  std::string want = "4A4C1A000000001B" "808081" "800000000000000B" "8000000300000008";
  if (!LittleEndianMachine())
    want.replace(0, 4, "4C4A");
  EXPECT_EQ(Hex(out.Bytes()), want);
}

TEST(SaveContext, OneIntegerIs45BytesAndLoadsBack) {
  c7_Storage storage;
  c7_View v = storage.GetAs("v[x:I]");
  c7_IntProp x("x");
  c7_Row row;
  x(row) = 5;
  v.Add(row);
  MemoryStream out;
  EXPECT_TRUE(storage.SaveTo(out));
  // Here the walk has 11 bytes from position 18, as the commit tail says (0B and 12 in hex). The
  // tails start at 18 + 11 = 29, and 29 + 16 = 45 is the length in the header.
  std::string want =
      "4A4C1A000000002D" "050000000000" "80818688" "8086765B783A495D81848E"
      "800000000000001D" "8000000B00000012";
  if (!LittleEndianMachine())
    want.replace(0, 4, "4C4A");
  EXPECT_EQ(Hex(out.Bytes()), want);

  MemoryStream in(out.Bytes());
  c7_Storage loaded;
  ASSERT_TRUE(loaded.LoadFrom(in));
  EXPECT_STREQ(loaded.Description(), "v[x:I]");
  c7_View w = loaded.View("v");
  ASSERT_EQ(w.GetSize(), 1);
  EXPECT_EQ((int32_t)x(w[0]), 5);
}

TEST(SaveContext, SavingTwiceGivesTheSameBytes) {
  c7_Storage storage;
  FillSample(storage, 20, 3);
  MemoryStream first, second;
  EXPECT_TRUE(storage.SaveTo(first));
  EXPECT_TRUE(storage.SaveTo(second));
  EXPECT_EQ(first.Bytes(), second.Bytes());
  // The header carries the total length.
  const Image& bytes = first.Bytes();
  ASSERT_GE(bytes.size(), 24u);
  c7_FileMark head;
  std::memcpy(head.Bytes(), bytes.data(), 8);
  EXPECT_EQ(head.Offset(), (long)bytes.size());
}

TEST(SaveContext, FailingStreamIsReported) {
  c7_Storage storage;
  FillSample(storage, 5, 1);
  MemoryStream whole;
  ASSERT_TRUE(storage.SaveTo(whole));
  // The limits fall before the header, right after it, further in, and one byte short of the end,
  // so a failure in the last write must be reported too.
  for (long cut : {0L, 8L, 30L, (long)whole.Bytes().size() - 1}) {
    MemoryStream out;
    out.FailAfter(cut);
    EXPECT_FALSE(storage.SaveTo(out)) << cut;
  }
}

}  // namespace
