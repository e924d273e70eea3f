// c7_FileStream, and a stream strategy saving to and loading from one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "qv/strategy.h"
#include "qv/stream.h"

namespace {

std::string ReadAll(c7_Stream& stream, int chunk) {
  std::string all;
  std::vector<char> buffer(chunk);
  int n;
  while ((n = stream.Read(buffer.data(), chunk)) > 0)
    all.append(buffer.data(), n);
  return all;
}

TEST(FileStreamTest, WriteThenReadBack) {
  FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  c7_FileStream stream(f, true);
  EXPECT_TRUE(stream.Write("first ", 6));
  EXPECT_TRUE(stream.Write("", 0));
  EXPECT_TRUE(stream.Write("second", 6));
  std::rewind(f);
  struct Case {
    int chunk;
  };
  for (Case c : {Case{1}, Case{5}, Case{12}, Case{100}}) {
    std::rewind(f);
    EXPECT_EQ("first second", ReadAll(stream, c.chunk)) << c.chunk;
  }
  char byte;
  EXPECT_EQ(0, stream.Read(&byte, 1));
}

TEST(FileStreamTest, WriteToReadOnlyFileFails) {
  FILE* f = std::fopen("/dev/null", "rb");
  ASSERT_NE(nullptr, f);
  c7_FileStream stream(f, true);
  EXPECT_FALSE(stream.Write("x", 1));
  char byte;
  EXPECT_EQ(0, stream.Read(&byte, 1));
}

TEST(FileStreamTest, OwnedStreamIsClosed) {
  struct Case {
    bool owned;
    bool readerSeesEnd;
  };
  for (Case c : {Case{true, true}, Case{false, false}}) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    FILE* writer = fdopen(fds[1], "wb");
    ASSERT_NE(nullptr, writer);
    {
      c7_FileStream stream(writer, c.owned);
      EXPECT_TRUE(stream.Write("ab", 2));
    }
    if (!c.owned) {
      std::fflush(writer);
      // Still open: the reader gets the bytes but no end of file yet.
      char buffer[2];
      EXPECT_EQ(2, read(fds[0], buffer, 2));
      EXPECT_EQ(1u, std::fwrite("c", 1, 1, writer));
      std::fclose(writer);
      EXPECT_EQ(1, read(fds[0], buffer, 2));
    } else {
      char buffer[4];
      // Closing flushed the bytes and ended the pipe.
      EXPECT_EQ(2, read(fds[0], buffer, 4));
      EXPECT_EQ(0, read(fds[0], buffer, 4));
    }
    close(fds[0]);
  }
}

// An empty storage as written by a little-endian machine.
const unsigned char kEmptyDatafile[27] = {
    0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1B,  // header, length 27
    0x80, 0x80, 0x81,                                // root walk at 8
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,  // skip tail at 11
    0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x08,  // commit tail: 3 bytes at 8
};

TEST(FileStreamTest, SaveThroughStrategyAndLoadAsImage) {
  FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  c7_FileStream stream(f, true);
  {
    // A save writes strictly in order, mark by mark.
    c7_StreamStrategy save(&stream);
    save.DataWrite(0, kEmptyDatafile, 8);
    save.DataWrite(8, kEmptyDatafile + 8, 3);
    save.DataWrite(11, kEmptyDatafile + 11, 8);
    save.DataWrite(19, kEmptyDatafile + 19, 8);
    EXPECT_EQ(27, save.FileSize());
    EXPECT_EQ(0, save.Failure());
  }
  std::rewind(f);

  // Loading reads the header, then fills an image of the length it names.
  unsigned char header[8];
  ASSERT_EQ(8, stream.Read(header, 8));
  long length = (long)header[4] << 24 | header[5] << 16 | header[6] << 8 | header[7];
  ASSERT_EQ(27, length);
  c7_StreamStrategy image(length);
  image.DataWrite(0, header, 8);
  unsigned char chunk[4096];
  int n;
  while (image.FileSize() < length && (n = stream.Read(chunk, sizeof chunk)) > 0)
    image.DataWrite(image.FileSize(), chunk, n);
  EXPECT_EQ(0, std::memcmp(kEmptyDatafile, image.MapStart(), 27));
  EXPECT_EQ(27, image.EndOfData(image.FileSize()));
  EXPECT_EQ(8, image.RootPos());
  EXPECT_EQ(3, image.RootLen());
}

TEST(FileStreamTest, ImageIgnoresBytesAfterTheDatafile) {
  FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  c7_FileStream stream(f, true);
  ASSERT_TRUE(stream.Write(kEmptyDatafile, 27));
  ASSERT_TRUE(stream.Write("trailing junk", 13));
  std::rewind(f);
  c7_StreamStrategy image(27L);
  unsigned char chunk[4096];
  int n = stream.Read(chunk, sizeof chunk);
  ASSERT_EQ(40, n);
  image.DataWrite(0, chunk, n);
  EXPECT_EQ(27, image.FileSize());
  EXPECT_EQ(27, image.EndOfData(image.FileSize()));
}

}  // namespace
