// The predicates of the datafile's marks that tie two marks together or judge
// the first bytes of a file: the root walk a commit tail names, and the
// remains of a pending header.
#include "persist/filemark.h"

#include <cstring>

#include "gtest/gtest.h"
#include "persist_support.h"

namespace {

c7_FileMark FromHex(const char* hex) {
  Image bytes = ToImage(hex);
  c7_FileMark mark;
  std::memcpy(mark.Bytes(), bytes.data(), c7_FileMark::kSize);
  return mark;
}

TEST(FileMarkPredicates, CommitTailWalkLiesBetweenHeaderAndSkipTail) {
  struct Case {
    const char* commit;
    const char* skip;
    bool fits;
  } cases[] = {
      // The walk right after the header, ending at the skip tail.
      {"8000000300000008", "800000000000000B", true},
      // Ending before the skip tail.
      {"8000000300000008", "8000000000000040", true},
      // One byte into the skip tail.
      {"8000000400000008", "800000000000000B", false},
      // Starting inside the header.
      {"8000000300000007", "800000000000000B", false},
      {"8000000300000000", "800000000000000B", false},
      // A negative walk position.
      {"80000003FFFFFFF8", "800000000000000B", false},
      // The longest walk a tail can name.
      {"80FFFFFF00000008", "8000000001000007", true},
      {"80FFFFFF00000008", "8000000001000006", false},
      // A 0x90 skip tail's own count does not matter.
      {"8000000300000008", "9FFFFFFF0000000B", true},
      // A skip tail whose offset is negative holds no walk.
      {"8000000300000008", "80000000FFFFFFF0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commit) + " " + c.skip);
    EXPECT_EQ(FromHex(c.commit).WalkFitsBefore(FromHex(c.skip)), c.fits);
  }
}

TEST(FileMarkPredicates, PendingHeaderPrefixes) {
  struct Case {
    const char* bytes;
    bool pending;
  } cases[] = {
      {"", true},
      {"4A", true},
      {"4C", true},
      {"4A4C1A", true},
      {"4C4A1A", true},
      {"4A4C1A40", true},
      {"4C4A1A40", true},
      // Only the first four bytes are compared: the length may be anything.
      {"4A4C1A40000000", true},
      {"4A4C1A40FFFFFFFF", true},
      {"4C4A1A400000001B", true},
      // A real header, an extend head, a wrong partner, a tail.
      {"4A4C1A000000001B", false},
      {"4A4C0A40", false},
      {"4A4A1A40", false},
      {"4C4C", false},
      {"4A4B", false},
      {"80000000", false},
      {"00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Image bytes = ToImage(c.bytes);
    bytes.resize(bytes.size() + 1);  // never empty, so data() is a pointer
    EXPECT_EQ(c7_FileMark::StartsPendingHeader(bytes.data(), (int)bytes.size() - 1), c.pending);
  }
  unsigned char none = 0;
  EXPECT_FALSE(c7_FileMark::StartsPendingHeader(&none, -1));
}

TEST(FileMarkPredicates, PendingHeaderStartsPendingButIsNoHeader) {
  for (bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    c7_FileMark pending = c7_FileMark::Pending(0x1234, flipped);
    EXPECT_TRUE(c7_FileMark::StartsPendingHeader(pending.Bytes(), c7_FileMark::kSize));
    EXPECT_TRUE(pending.IsPendingHeader());
    EXPECT_FALSE(pending.IsHeader());
    EXPECT_FALSE(pending.HoldsTogether());
    EXPECT_EQ(pending.IsFlipped(), flipped);
    EXPECT_EQ(pending.Offset(), 0x1234);
    c7_FileMark header(0x1234, flipped, false);
    EXPECT_FALSE(c7_FileMark::StartsPendingHeader(header.Bytes(), c7_FileMark::kSize));
    EXPECT_FALSE(header.IsPendingHeader());
  }
}

}  // namespace
