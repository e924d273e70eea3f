// Damaged files found by the load fuzzer: each loads either as damaged (and
// is then never written) or in a state that a commit keeps intact, so that
// the reopened file shows exactly what was committed.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

// One damaged file as text. A new case needs only an entry in the table below, since the test
// loops over the whole array.
struct Case {
  const char* name;
  // Adjacent literals are joined by the compiler, so the line breaks in a long entry are not part
  // of the string that ToImage receives.
  const char* hex;
};

// One line of hex each, as the fuzzer wrote them down.
const Case kCases[] = {
    {"column-after-data-end",
     "4a4c1a0000000060414243447878787878787878787878787878787878787878"
     "787878787878787878787878787878787878780028808184e4a88c81b480808a"
     "765b613a492c733a535d8189b500000080000000000000508000000f0000003e"
     "0000000041424344000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"column-in-header",
     "4a4c1a000000002b78563412808184848086765b783a495d81848c8000000000"
     "00001b8000000b00000010"},
    {"old-column-in-header",
     "4a4c1a80100000000709616200636400808a765b783a492c733a535d82828586"
     "8a"},
    {"overlap-after-commit",
     "4a4c1a0000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "0000660600000000000000000030060000000000000300000000000000000000"
     "000000438080808183ef83f285f580808282fa87fc8101838080838c8898948c"
     "ac98b892d182e28089e482ed8095018400000000000500000000000000000000"
     "0000000000550000000000000000000055808080800000000000000000000055"
     "8080808080828a01c68101d0808401d180828a01d58101df808401e080828a01"
     "9b8101c5809801e480818501b08601b5808c01fc808080cd616c6c5b693a492c"
     "6c3a4c2c663a462c643a442c733a532c623a422c7375625b6e3a492c743a535d"
     "5d2c747265655b6e616d653a532c6b6964735b5e5d5d2c656d6074795b6e3a49"
     "2c743a535d819701998c02888202940080000000000001708000005900000116"},
    {"overlapping-columns",
     "4a4c1a0000000060414243447878787878787878787878787878787878787878"
     "78787878787878787878787878787878780078002880818488a88a81b480808a"
     "765b613a492c733a535d8189b500000080000000000000508000000f0000003e"},
    {"salvaged-header-flags",
     "4a4c1a2f00000020808081000000000080000000000000108000000300000008"
     "00"},
    {"unterminated-string",
     "4a4c1a00000000317800010000000080818188858a808086765b733a535d8187"
     "8f80000000000000218000000b00000016"},
    {"old-layout-skip-tail",
     "4a4c1a80100000000709616200636400808a765b783a492c733a535d82828886"
     "8a9000000000000018"},
    {"subview-retyped",
     "4a4c1a000000002e808080818288808b667a715b615b783a495d5d81848a8000"
     "00000000001e800000100000000e"},
    {"type-letter-space",
     "4a4c1a80080000008086765b743a205d80"},
};

// Each image is opened, given one extra view and committed. The test does not say which images
// must be refused: it takes the storage's own damage report and holds the commit to it, as a
// refusal that leaves the bytes alone or as a success that reopens to the same dump.
TEST(DamagedCommit, FuzzedFilesAreRefusedOrCommittedIntact) {
  c7_IntProp pY("y");
  for (const Case& c : kCases) {
    Image image = ToImage(c.hex);
    // Mode 0 is left out because its commits are expected to fail anyway, so it could not exercise
    // the successful branch.
    for (int mode : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
      // Declared before the storage built on it, so that it is destroyed after it.
      TestStrategy strategy(image);
      c7_Storage storage(strategy, false, mode);
      bool damaged = storage.IsDamaged();
      // The added view makes the state differ from the loaded one, so the commit has something new
      // to write next to whatever was loaded.
      c7_View extra = storage.GetAs("extra[y:I]");
      extra.SetSize(2);
      pY(extra[1]) = 7;
      // Taken before the commit, so the reopened file is compared with what was in memory when the
      // commit began.
      std::string want = DumpStorage(storage);
      bool committed = storage.Commit();
      // Damage is asked for again because a report that comes only after opening, during the dump
      // or the commit, also counts as a refusal.
      if (damaged || storage.IsDamaged()) {
        EXPECT_FALSE(committed);
        EXPECT_TRUE(strategy.Written() == image);
        continue;
      }
      EXPECT_TRUE(committed);
      // Starts as true so that the check below fails unless Reopen clears it.
      bool reopenedDamaged = true;
      EXPECT_EQ(Reopen(strategy.Written(), &reopenedDamaged), want);
      EXPECT_FALSE(reopenedDamaged);
    }
  }
}

// An old-layout file of 278 bytes: v[s:S] with 2000000 rows whose string
// data is 256 bare terminators (256 empty strings, the other rows without
// items). Loading it drops the terminators in one pass.
TEST(DamagedCommit, ManyOldEmptyStringsLoad) {
  Image image = ToImage(
      "4a4c1a8008010000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000008086765b733a535d7a0980028088");
  TestStrategy strategy(image);
  c7_Storage storage(strategy, false, 1);
  ASSERT_FALSE(storage.IsDamaged());
  c7_View v = storage.View("v");
  // Fatal on a mismatch, because the loop below indexes rows up to 1999999.
  ASSERT_EQ(v.GetSize(), 2000000);
  c7_StringProp pS("s");
  // Rows 255 and 256 lie on either side of the count of 256 stored strings, and 1999999 is the
  // last valid index.
  for (int r : {0, 1, 255, 256, 1999999})
    EXPECT_STREQ((const char*)pS(v[r]), "") << r;
  // Puts one string with content among the empty ones. After reopening, row 7 must hold it and row
  // 8 must still be empty, which shows that the text did not shift to a neighbour.
  pS(v[7]) = "seven";
  ASSERT_TRUE(storage.Commit());
  // A second strategy on the written bytes makes the checks read the committed image and not the
  // first storage's memory.
  TestStrategy again(strategy.Written());
  c7_Storage reopened(again, false, 0);
  c7_View w = reopened.View("v");
  ASSERT_EQ(w.GetSize(), 2000000);
  EXPECT_STREQ((const char*)pS(w[7]), "seven");
  EXPECT_STREQ((const char*)pS(w[8]), "");
}

}  // namespace
