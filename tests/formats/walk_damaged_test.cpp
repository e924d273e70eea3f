// Damaged walks: root walks and subview images with impossible counts,
// numbers cut short, structure text that does not describe itself, column
// references outside the datafile and column sizes that fit no item width.
// Each is refused as a damaged datafile and leaves safe, empty sequences.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/format.h"
#include "model/field.h"
#include "walk_support.h"

namespace {

// The root walk of a structure with one row and the given remainder.
Bytes Walk(const std::string& text, const Bytes& rest) {
  return Cat({Num(0), Num((long)text.size()), Text(text), rest});
}

// A root walk naming one view whose image lies in the body after columns.
struct Image {
  Bytes body;
  Bytes walk;
};

Image WithViewImage(const std::string& text, const Bytes& columns, const Bytes& image) {
  long imagePos = 8 + (long)columns.size();
  return {Cat({columns, image}), Walk(text, Cat({Num(1), Ref((long)image.size(), imagePos)}))};
}

struct Case {
  const char* name;
  Image image;
  // Whether the view itself ends up with no rows; damage deeper down leaves
  // the rows that could be read.
  bool viewEmpty;
};

// Big numbers written byte by byte: 2^31, which fits no position.
const Bytes kTooBig = {0x08, 0x00, 0x00, 0x00, 0x80};

std::vector<Case> Cases() {
  Bytes two = {0x80, 0x80};
  return {
      // The root walk.
      {"empty walk", {{}, {}}, true},
      {"reserved number cut", {{}, {0x00}}, true},
      {"text length cut", {{}, {0x80, 0x06}}, true},
      {"text runs past the walk", {{}, Cat({Num(0), Num(16), Text("v")})}, true},
      {"negative text length", {{}, Cat({Num(0), Num(-1), Num(1)})}, true},
      {"lower-case type letter", {two, Walk("v[x:i]", Cat({Num(1), Ref(2, 8)}))}, true},
      {"unbalanced brackets", {two, Walk("v[[x:I]", Cat({Num(1), Ref(2, 8)}))}, true},
      {"text after the structure", {two, Walk("v[x:I]]x", Cat({Num(1), Ref(2, 8)}))}, true},
      {"zero byte in the text",
       {two, Walk(std::string("v[x:I]\0a", 8), Cat({Num(1), Ref(2, 8)}))}, true},
      {"row count cut", {{}, Walk("v[x:I]", {})}, true},
      {"root with two rows", {Bytes(4, 0x80), Walk("v[x:I]", Cat({Num(2), Ref(4, 8)}))}, true},
      {"negative root rows", {two, Walk("v[x:I]", Cat({Num(-1), Ref(2, 8)}))}, true},
      {"reference cut", {two, Walk("v[x:I]", Cat({Num(1), Num(2)}))}, true},
      {"image outside the file", {two, Walk("v[x:I]", Cat({Num(1), Ref(2, 1000)}))}, true},
      {"image past the end", {two, Walk("v[x:I]", Cat({Num(1), Ref(0x7FFFFF, 8)}))}, true},
      {"size at position 0", {two, Walk("v[x:I]", Cat({Num(1), Ref(2, 0)}))}, true},
      {"negative position", {two, Walk("v[x:I]", Cat({Num(1), Ref(2, -5)}))}, true},
      {"size of 2^31", {two, Walk("v[x:I]", Cat({Num(1), kTooBig, Num(8)}))}, true},
      {"negative size", {two, Walk("v[x:I]", Cat({Num(1), Num(-2)}))}, true},
      {"bytes after the root walk", {two, Walk("v[x:I]", Cat({Num(1), Ref(2, 8), Num(0)}))}, true},
      {"image of less than two bytes per row",
       {{0x80}, Walk("v[x:I]", Cat({Num(1), Ref(1, 8)}))}, true},

      // Subview images, decoded when the view is first used.
      {"image cut", WithViewImage("v[x:I]", {}, {0x80, 0x81}), true},
      {"image with bytes after its rows", WithViewImage("v[x:I]", {}, {0x80, 0x80, 0x80}), true},
      {"negative rows", WithViewImage("v[x:I]", {}, Cat({Num(0), Num(-3)})), true},
      {"rows above the cap",
       WithViewImage("v[x:I]", {}, Cat({Num(0), Num(1L << 28), Num(0)})), true},
      {"string rows past the budget",
       WithViewImage("v[s:S]", {}, Cat({Num(0), Num(1L << 25), Num(0), Num(0)})), true},
      {"integer width that fits no size",
       WithViewImage("v[x:I]", Bytes(7, 1), Cat({Num(0), Num(10), Ref(7, 8)})), true},
      {"whole-byte items that do not fill the column",
       WithViewImage("v[x:I]", Bytes(9, 1), Cat({Num(0), Num(3), Ref(9, 8)})), true},
      {"long column of 6 bytes per row",
       WithViewImage("v[x:L]", Bytes(12, 1), Cat({Num(0), Num(2), Ref(12, 8)})), true},
      {"integer column outside the file",
       WithViewImage("v[x:I]", {}, Cat({Num(0), Num(2), Ref(1, 4000)})), true},
      {"bytes without sizes",
       WithViewImage("v[b:B]", Text("abc"), Cat({Num(0), Num(2), Ref(3, 8), Num(0), Num(0)})),
       true},
      {"sizes that do not add up",
       WithViewImage("v[b:B]", Cat({Text("abc"), {0x11}}),
                     Cat({Num(0), Num(2), Ref(3, 8), Ref(1, 11), Num(0)})), true},
      {"memo list naming a row past the end",
       WithViewImage("v[b:B]", Cat({Text("abc"), Num(5), Ref(3, 8)}),
                     Cat({Num(0), Num(2), Num(0), Ref(3, 11)})), true},
      {"memo list cut",
       WithViewImage("v[b:B]", Text("abc"), Cat({Num(0), Num(2), Num(0), Ref(3, 8)})), true},
      {"memo outside the file",
       WithViewImage("v[b:B]", Cat({Num(0), Ref(3, 900)}),
                     Cat({Num(0), Num(2), Num(0), Ref(4, 8)})), true},
      {"memo on a row with inline bytes",
       WithViewImage("v[b:B]", Cat({Text("ab"), {0x02}, Num(0), Ref(2, 8)}),
                     Cat({Num(0), Num(2), Ref(2, 8), Ref(1, 10), Ref(3, 11)})), true},
      {"damaged image one level down",
       WithViewImage("v[k[n:I]]", {0x80, 0x85}, Cat({Num(0), Num(1), Ref(2, 8)})), false},
  };
}

TEST(WalkDamaged, EveryCaseIsRefusedAndLeavesSafeSequences) {
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.name);
    Loaded loaded(NewLayoutImage(k.image.body, k.image.walk));
    bool prepared = loaded.PrepareFromTrailer();
    c7_HandlerSeq& root = loaded.Root();
    ASSERT_EQ(root.NumRows(), 1);
    std::string dump = DumpTree(root);
    EXPECT_FALSE(dump.empty());
    EXPECT_EQ(loaded.Failure(), kDamagedDatafile) << dump;
    if (!prepared || !k.viewEmpty)
      continue;
    ASSERT_GE(root.NumFields(), 1);
    EXPECT_EQ(root.SubEntry(0, 0).NumRows(), 0) << dump;
  }
}

// The same bytes with nothing wrong load without complaint, so that the
// cases above fail for the reason they name.
TEST(WalkDamaged, IntactCounterpartsLoad) {
  std::vector<Image> intact = {
      {{0x80, 0x80}, Walk("v[x:I]", Cat({Num(1), Ref(2, 8)}))},
      WithViewImage("v[x:I]", Bytes(5, 1), Cat({Num(0), Num(10), Ref(5, 8)})),
      WithViewImage("v[x:L]", Bytes(16, 1), Cat({Num(0), Num(2), Ref(16, 8)})),
      WithViewImage("v[b:B]", Cat({Text("abc"), {0x21}}),
                    Cat({Num(0), Num(2), Ref(3, 8), Ref(1, 11), Num(0)})),
      WithViewImage("v[b:B]", Cat({Text("abc"), Num(1), Ref(3, 8)}),
                    Cat({Num(0), Num(2), Num(0), Ref(3, 11)})),
      WithViewImage("v[k[n:I]]", {0x80, 0x80}, Cat({Num(0), Num(1), Ref(2, 8)})),
      WithViewImage("v[x:I]", {}, Cat({Num(0), Num(1L << 25), Num(0)})),
  };
  for (size_t i = 0; i < intact.size(); ++i) {
    SCOPED_TRACE(i);
    Loaded loaded(NewLayoutImage(intact[i].body, intact[i].walk));
    EXPECT_TRUE(loaded.PrepareFromTrailer());
    DumpTree(loaded.Root(), 16);
    EXPECT_EQ(loaded.Failure(), 0);
    EXPECT_GT(loaded.Root().SubEntry(0, 0).NumRows() + (i == 0), 0);
  }
}

TEST(WalkDamaged, RowsWithoutPerRowArraysNeedNoBytes) {
  Image image = WithViewImage("v[x:I,y:F]", {}, Cat({Num(0), Num(1L << 27), Num(0), Num(0)}));
  Loaded loaded(NewLayoutImage(image.body, image.walk));
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  c7_HandlerSeq& v = loaded.Root().SubEntry(0, 0);
  EXPECT_EQ(v.NumRows(), 1 << 27);
  c7_Bytes value;
  v.NthHandler(0).GetBytes((1 << 27) - 1, value);
  EXPECT_EQ(*(const int32_t*)value.Contents(), 0);
  EXPECT_EQ(loaded.Failure(), 0);
}

TEST(WalkDamaged, TooManyDistinctNamesAreRefused) {
  std::string text = "v[";
  for (int i = 0; i <= c7_HandlerSeq::kMaxStructureNames; ++i)
    text += (i > 0 ? ",n" : "n") + std::to_string(i) + ":I";
  text += "]";
  Loaded loaded(NewLayoutImage({0x80, 0x80}, Walk(text, Cat({Num(1), Ref(2, 8)}))));
  EXPECT_FALSE(loaded.PrepareFromTrailer());
  EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
  EXPECT_EQ(loaded.Root().NumFields(), 0) << "the structure was not taken";

  // Names that differ only in letter case count once.
  std::string repeated = "v[";
  for (int i = 0; i <= c7_HandlerSeq::kMaxStructureNames; ++i)
    repeated += std::string(i > 0 ? "," : "") + (i % 2 ? "A" : "a") + ":I";
  repeated += "]";
  c7_HandlerSeq* root = NewMemoryRoot("");
  EXPECT_TRUE(root->DefineStructure(repeated.c_str(), (int)repeated.size(), false));
  ReleaseRoot(root);
}

// A recursive structure lets data nest without end; a chain of subviews
// deeper than any structure may nest is cut there.
TEST(WalkDamaged, NestingBeyondTheStructureLimitIsCut) {
  const int depth = c7_Field::kMaxNesting + 10;
  c7_HandlerSeq* source = NewMemoryRoot("t[kids[^]]");
  c7_HandlerSeq* level = &source->SubEntry(0, 0);
  for (int d = 0; d < depth; ++d) {
    level->Resize(1);
    level = &level->SubEntry(0, 0);
  }
  Loaded loaded(SaveToBytes(*source));
  ReleaseRoot(source);
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  int reached = 0;
  c7_HandlerSeq* seq = &loaded.Root().SubEntry(0, 0);
  while (seq->NumRows() > 0 && reached < depth) {
    seq = &seq->SubEntry(0, 0);
    ++reached;
  }
  EXPECT_LT(reached, depth);
  EXPECT_GE(reached, c7_Field::kMaxNesting - 1);
  EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
}

// A rich image with a few bytes changed at random, loaded through the trailer
// and through the engine, must never crash or read out of bounds; whatever
// the reader notices is reported as damage.
TEST(WalkDamaged, RandomlyChangedImagesNeverCrash) {
  c7_HandlerSeq* source = NewMemoryRoot("v[i:I,l:L,s:S,b:B,k[n:I,t:S]],t[name:S,kids[^]]");
  c7_HandlerSeq& v = source->SubEntry(0, 0);
  v.Resize(40);
  for (int r = 0; r < 40; ++r) {
    v.NthHandler(0).Set(r, IntValue(r * r));
    v.NthHandler(1).Set(r, LongValue(-r));
    v.NthHandler(2).Set(r, TextValue(std::string(r % 7, 'a' + r % 26)));
    v.NthHandler(3).Set(r, BlobValue(std::string(r == 3 ? 10001 : r % 5, 'b')));
    if (r % 4 == 1) {
      c7_HandlerSeq& k = v.SubEntry(4, r);
      k.Resize(2);
      k.NthHandler(1).Set(1, TextValue("kid"));
    }
  }
  c7_HandlerSeq& t = source->SubEntry(1, 0);
  t.Resize(1);
  t.SubEntry(1, 0).Resize(2);
  Bytes image = SaveToBytes(*source);
  ReleaseRoot(source);

  // Most edits go to the last bytes: the images and the root walk, which the
  // save walk places after the columns they name.
  std::mt19937 gen(77);
  for (int round = 0; round < 1000; ++round) {
    Bytes changed = image;
    int edits = 1 + gen() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = gen() % 4 != 0 ? changed.size() - 1 - gen() % 600 : gen() % changed.size();
      changed[at] = gen() % 3 == 0 ? (uint8_t)(changed[at] ^ (1 << (gen() % 8))) : (uint8_t)gen();
    }
    if (gen() % 10 == 0)
      changed.resize(gen() % changed.size());
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Loaded loaded(changed);
      loaded.PrepareFromTrailer();
      DumpTree(loaded.Root(), 64);
      int failure = loaded.Failure();
      EXPECT_TRUE(failure == 0 || failure == kDamagedDatafile) << failure;
    }
    {
      Loaded loaded(changed, false);
      loaded.LoadAll();
      DumpTree(loaded.Root(), 64);
    }
  }
}

}  // namespace
