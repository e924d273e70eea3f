// Tests of the structure description parser and its two printers.
#include "model/field.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A heap copy of exactly strlen + 1 bytes, so that the sanitizer build
// catches any read past the NUL.
std::vector<char> Exact(const std::string& text) { return std::vector<char>(text.begin(), text.end() + 1); }

// The field owns its whole tree; consumed is how far the constructor moved the text pointer it was
// given.
struct Parsed {
  std::unique_ptr<c7_Field> field;
  size_t consumed;
};

Parsed ParseField(const std::string& text) {
  // The copy dies when this function returns, so each test reads names and types after the text is
  // gone. A field that still pointed into the text would read freed memory.
  std::vector<char> buffer = Exact(text);
  const char* p = buffer.data();
  auto field = std::make_unique<c7_Field>(p, nullptr);
  return {std::move(field), (size_t)(p - buffer.data())};
}

// Several views, parsed as a root wrapped in brackets.
Parsed ParseRoot(const std::string& views) { return ParseField("[" + views + "]"); }

// Built from the length and not from a NUL, so a stray zero byte inside the result would make a
// comparison fail.
std::string Text(const c7_String& s) { return std::string(s.Data(), s.GetLength()); }

std::string Print(const c7_Field& f) { return Text(f.Description(false)); }

// Each text is printed in one normal form: type letters in upper case, M as B, a missing type as
// S, and only the first character after the colon counts, so x:ignored gives x:I. Brackets
// override a letter in front of them. The last check parses the printed form again and expects it
// unchanged.
TEST(FieldTest, PrintsParsedDescriptions) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"people[name,age:i]", "people[name:S,age:I]"},
      {"tree[name:S,kids[^]]", "tree[name:S,kids[^]]"},
      {"v[]", "v[]"},
      {"v[a:I,A:S]", "v[a:I]"},
      {"memo:M", "memo:B"},
      {"memo:m", "memo:B"},
      {"a:I[b:S]", "a[b:S]"},
      {"name", "name:S"},
      {"", ":S"},
      {"n:f", "n:F"},
      {"n:l", "n:L"},
      {"n:d", "n:D"},
      {"n:b", "n:B"},
      {"x:q", "x:Q"},
      {"x:ignored", "x:I"},
      {"x:i:s", "x:I"},
      {"flag:v", "flag[]"},
      {" a b :i", " a b :I"},
      {"v[a:I,b[c:L,d[e:D]],f:F]", "v[a:I,b[c:L,d[e:D]],f:F]"},
      {"v[,x]", "v[:S,x:S]"},
      {"v[x,X,y,Y,x]", "v[x:S,y:S]"},
  };
  for (const Case& c : cases) {
    Parsed parsed = ParseField(c.text);
    EXPECT_EQ(Print(*parsed.field), c.printed) << c.text;
    // The whole text must be used up, including the parts that leave no trace in the output, such
    // as the rest of a long type word or a dropped duplicate.
    EXPECT_EQ(parsed.consumed, strlen(c.text)) << c.text;
    Parsed again = ParseField(c.printed);
    EXPECT_EQ(Print(*again.field), c.printed) << c.text;
  }
}

// A field stops in front of the comma or bracket that ends it and leaves that character to its
// caller, but it does consume its own closing bracket. For v[x]]tail that is 4 characters, with
// the second ] as the next one to read.
TEST(FieldTest, OneFieldEndsAtASeparator) {
  struct Case {
    const char* text;
    const char* printed;
    size_t consumed;
  } cases[] = {
      {"a:I,b:S", "a:I", 3},
      {"a]rest", "a:S", 1},
      {"v[x]]tail", "v[x:S]", 4},
      {"v[x],y", "v[x:S]", 4},
      {",", ":S", 0},
  };
  for (const Case& c : cases) {
    Parsed parsed = ParseField(c.text);
    EXPECT_EQ(Print(*parsed.field), c.printed) << c.text;
    EXPECT_EQ(parsed.consumed, c.consumed) << c.text;
  }
}

// Type folds M into B while OrigType still tells them apart. Brackets win over the written letter
// in both, so x:B[] is V and V. A type of V without brackets is repeating as well, just with no
// subfields.
TEST(FieldTest, TypeAccessors) {
  struct Case {
    const char* text;
    char type;
    char origType;
    bool repeating;
  } cases[] = {
      {"memo:M", 'B', 'M', false}, {"v[]", 'V', 'V', true}, {"x:B[]", 'V', 'V', true},
      {"n:i", 'I', 'I', false},    {"n", 'S', 'S', false},  {"n:v", 'V', 'V', true},
  };
  for (const Case& c : cases) {
    Parsed parsed = ParseField(c.text);
    EXPECT_EQ(parsed.field->Type(), c.type) << c.text;
    EXPECT_EQ(parsed.field->OrigType(), c.origType) << c.text;
    EXPECT_EQ(parsed.field->IsRepeating(), c.repeating) << c.text;
    EXPECT_EQ(parsed.field->NumSubFields(), 0) << c.text;
  }
}

TEST(FieldTest, NamesAreKeptExactly) {
  std::string longName(300, 'n');
  // The odd last character makes a name cut short anywhere before its 300th character compare
  // unequal.
  longName[299] = 'Z';
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {{" a b ", " a b "}, {"x.y-z/q", "x.y-z/q"}, {longName + ":I", longName}, {"^a", "^a"}};
  // Blanks, dots, dashes and slashes belong to the name. A caret does too when it does not
  // directly follow an opening bracket, as in ^a.
  for (const Case& c : cases) {
    Parsed parsed = ParseField(c.text);
    EXPECT_EQ(Text(parsed.field->Name()), c.name);
  }
  EXPECT_EQ(Print(*ParseField("v[" + longName + "]").field), "v[" + longName + ":S]");
}

// Empty text and empty brackets both give a nameless field, but the first is a string field and
// the second a view without subfields.
TEST(FieldTest, EmptyTextAndEmptyRoot) {
  Parsed empty = ParseField("");
  EXPECT_EQ(Text(empty.field->Name()), "");
  EXPECT_EQ(empty.field->Type(), 'S');
  EXPECT_EQ(empty.consumed, 0u);

  Parsed root = ParseField("[]");
  EXPECT_EQ(Text(root.field->Name()), "");
  EXPECT_EQ(root.field->Type(), 'V');
  EXPECT_EQ(root.field->NumSubFields(), 0);
  EXPECT_EQ(Print(*root.field), "[]");
  EXPECT_EQ(Text(root.field->DescribeSubFields(false)), "");
}

TEST(FieldTest, RootHoldsTheViews) {
  Parsed root = ParseRoot("people[name:S,age:I],memo:B,t[x[y:L]]");
  ASSERT_EQ(root.field->NumSubFields(), 3);
  EXPECT_EQ(Text(root.field->SubField(0).Name()), "people");
  EXPECT_EQ(root.field->SubField(0).NumSubFields(), 2);
  EXPECT_EQ(Text(root.field->SubField(0).SubField(1).Name()), "age");
  EXPECT_EQ(root.field->SubField(0).SubField(1).Type(), 'I');
  EXPECT_EQ(root.field->SubField(1).Type(), 'B');
  EXPECT_EQ(root.field->SubField(2).SubField(0).SubField(0).Type(), 'L');
  // DescribeSubFields leaves out the root's own brackets, so its result is again the list that
  // ParseRoot takes. Passing true does not hide the names of the subfields.
  EXPECT_EQ(Text(root.field->DescribeSubFields(true)), "people[name:S,age:I],memo:B,t[x[y:L]]");
}

// A field written as [^] has no list of its own and answers with its parent's. Here size comes
// after kids in the text and kids still reports it, so a copy of the list made on reading the
// caret would be too short.
TEST(FieldTest, RecursiveFieldReportsItsParentsSubFields) {
  Parsed root = ParseRoot("tree[name:S,kids[^],size:I]");
  c7_Field& tree = root.field->SubField(0);
  ASSERT_EQ(tree.NumSubFields(), 3);
  c7_Field& kids = tree.SubField(1);
  EXPECT_EQ(kids.Type(), 'V');
  EXPECT_TRUE(kids.IsRepeating());
  ASSERT_EQ(kids.NumSubFields(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(&kids.SubField(i), &tree.SubField(i));
  // The parent's list contains kids itself, so code that walks down through SubField without
  // checking for this case never ends. Printing stops at the caret instead.
  EXPECT_EQ(&kids.SubField(1), &kids);
  EXPECT_EQ(Text(kids.DescribeSubFields(false)), "^");
  EXPECT_EQ(Print(kids), "kids[^]");
  EXPECT_EQ(Print(tree), "tree[name:S,kids[^],size:I]");
}

TEST(FieldTest, DestroyingARecursiveFieldLeavesTheParentsSubFields) {
  Parsed tree = ParseField("tree[name:S,age:I]");
  const char* text = "x[^]";
  // The parent is handed in directly, so x borrows the subfields of tree without being one of them
  // and can be destroyed first.
  auto x = std::make_unique<c7_Field>(text, tree.field.get());
  EXPECT_EQ(*text, 0);
  ASSERT_EQ(x->NumSubFields(), 2);
  EXPECT_EQ(&x->SubField(0), &tree.field->SubField(0));
  EXPECT_EQ(Text(x->DescribeSubFields(false)), "^");
  // Only x may go away here. If it deleted the borrowed subfields, the print below would read
  // freed memory and tree would delete them a second time.
  x.reset();
  ASSERT_EQ(tree.field->NumSubFields(), 2);
  EXPECT_EQ(Print(*tree.field), "tree[name:S,age:I]");
}

// Whatever follows the caret inside the same brackets is read and dropped, nested lists included.
// Its brackets still have to be matched, or z would end up in the wrong list.
TEST(FieldTest, FieldsAfterTheCaretAreIgnored) {
  Parsed root = ParseRoot("t[a:I,r[^,b:S,c[d,e[^]]],z:F]");
  c7_Field& t = root.field->SubField(0);
  EXPECT_EQ(Print(t), "t[a:I,r[^],z:F]");
  c7_Field& r = t.SubField(1);
  // The three are a, r and z of the parent t; b and c from r's own brackets are not among them.
  ASSERT_EQ(r.NumSubFields(), 3);
  EXPECT_EQ(&r.SubField(2), &t.SubField(2));
  EXPECT_EQ(root.consumed, strlen("[t[a:I,r[^,b:S,c[d,e[^]]],z:F]]"));
}

// A root has no parent to refer to, so its caret is skipped and the fields behind it are kept,
// unlike in a nested field.
TEST(FieldTest, CaretInARootHasNoEffect) {
  struct Case {
    const char* text;
    const char* subFields;
  } cases[] = {{"[^]", ""}, {"[^a:I]", "a:I"}, {"[^a:I,b[^]]", "a:I,b[^]"}};
  for (const Case& c : cases) {
    Parsed root = ParseField(c.text);
    EXPECT_EQ(root.field->Type(), 'V') << c.text;
    EXPECT_EQ(Text(root.field->DescribeSubFields(false)), c.subFields) << c.text;
    EXPECT_EQ(root.consumed, strlen(c.text)) << c.text;
  }
  Parsed root = ParseField("[^a:I,b[^]]");
  c7_Field& b = root.field->SubField(1);
  // The parent of b is the root, so b reports a and itself.
  ASSERT_EQ(b.NumSubFields(), 2);
  EXPECT_EQ(&b.SubField(0), &root.field->SubField(0));
}

// Names are compared without regard to case, and neither type nor subfields matter: NAME:S, AGE:D,
// X:L and name[y] are all dropped in favour of the earlier entries, which leaves 3 of 7.
TEST(FieldTest, DuplicateNamesKeepTheFirst) {
  Parsed parsed = ParseField("v[Name:I,age,NAME:S,x[a],AGE:D,X:L,name[y]]");
  c7_Field& v = *parsed.field;
  ASSERT_EQ(v.NumSubFields(), 3);
  EXPECT_EQ(Print(v), "v[Name:I,age:S,x[a:S]]");
  EXPECT_EQ(v.SubField(0).Type(), 'I');
}

TEST(FieldTest, LongListsKeepOrderAndDropDuplicates) {
  std::string text = "v[";
  std::string expected = "v[";
  const int kFields = 20000;
  for (int i = 0; i < kFields; ++i) {
    std::string name = "f" + std::to_string(i);
    text += name + ":I,";
    expected += (i ? "," : "") + name + ":I";
  }
  // Every seventh name is repeated in upper case and with another type, so a duplicate wrongly
  // kept shows in both the count and the text.
  for (int i = 0; i < kFields; i += 7)
    text += "F" + std::to_string(i) + ":S,";
  // The list so far ends in a comma, which would add a nameless :S field if the bracket followed
  // directly. One more duplicate fills that place.
  text += "f0]";
  expected += "]";
  Parsed parsed = ParseField(text);
  EXPECT_EQ(parsed.field->NumSubFields(), kFields);
  EXPECT_EQ(Print(*parsed.field), expected);
}

// The outermost name becomes a question mark, while the names below it and the types stay.
TEST(FieldTest, AnonymousDescriptionReplacesOnlyTheOutermostName) {
  struct Case {
    const char* text;
    const char* anonymous;
  } cases[] = {{"people[name:S]", "?[name:S]"},
               {"p[a[b:I],c]", "?[a[b:I],c:S]"},
               {"x:I", "?:I"},
               {"memo:M", "?:B"},
               {"t[k[^]]", "?[k[^]]"},
               {"[]", "?[]"}};
  for (const Case& c : cases)
    EXPECT_EQ(Text(ParseField(c.text).field->Description(true)), c.anonymous) << c.text;
  // Two views with different names but the same structure give equal anonymous descriptions, even
  // if one spells its types in lower case or leaves out S.
  EXPECT_EQ(Text(ParseField("one[a:I,b:S]").field->Description(true)),
            Text(ParseField("two[a:i,b]").field->Description(true)));
}

// The single bracket added at the end closes the innermost open list, and the end of the text
// closes the others. In a[b: that bracket is also read as the type of b, which is why it appears
// in the output.
TEST(FieldTest, UnclosedDescriptionsEndAtTheEndOfTheText) {
  struct Case {
    const char* views;
    const char* subFields;
  } cases[] = {
      {"a[b[c", "a[b[c:S]]"}, {"a[", "a[]"},  {"a[b", "a[b:S]"},   {"a[b,", "a[b:S,:S]"},
      {"a[^", "a[^]"},        {"a[^,b", "a[^]"}, {"[", "[]"},        {"[[", "[[]]"},
      {"a[]b", "a[]"},        {"a[b:", "a[b:]]"}, {"v[x:I],w[", "v[x:I],w[]"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("[") + c.views + "]";
    Parsed root = ParseField(text);
    EXPECT_EQ(Text(root.field->DescribeSubFields(false)), c.subFields) << c.views;
    EXPECT_LE(root.consumed, text.size()) << c.views;
  }
  // All 7 characters of [a[b[c] are consumed; b's list takes the only closing bracket, and the
  // lists of a and the root end at the NUL.
  EXPECT_EQ(ParseRoot("a[b[c").consumed, strlen("[a[b[c]"));
}

TEST(FieldTest, ColonAtTheEndTakesTheNextCharacter) {
  Parsed atEnd = ParseField("a:");
  EXPECT_EQ(Text(atEnd.field->Name()), "a");
  // The character after the colon is the NUL here. It becomes the type 0, is not stepped over, and
  // adds nothing to the printed form.
  EXPECT_EQ(atEnd.field->OrigType(), 0);
  EXPECT_EQ(atEnd.consumed, 2u);
  EXPECT_EQ(Print(*atEnd.field), "a:");
  EXPECT_EQ(Print(*ParseField(Print(*atEnd.field)).field), "a:");

  // The character after a colon is read as the type but stays in the text. So the comma still
  // separates a from b, the first ] still closes v, and 8 of the 9 characters are consumed.
  Parsed inList = ParseField("v[a:,b:]]");
  ASSERT_EQ(inList.field->NumSubFields(), 2);
  // Upper case is made by clearing bit 0x20, which turns the comma 0x2C into 0x0C. The bracket
  // 0x5D does not have that bit and stays as it is.
  EXPECT_EQ(inList.field->SubField(0).OrigType(), (char)(',' & ~0x20));
  EXPECT_EQ(inList.field->SubField(1).OrigType(), ']');
  EXPECT_EQ(inList.consumed, strlen("v[a:,b:]"));
}

// Every prefix of these texts is a truncated description; none may make the
// parser read past its NUL (checked by the sanitizer build on exact copies).
TEST(FieldTest, TruncatedTextsStayInBounds) {
  const char* texts[] = {"people[name:S,age:I,kids[^]],memo:M",
                         "a[b[c[d:I,e[^,f:S]],g:]],h:",
                         "[x:I[y[z]],^[^]]",
                         "q:[r:]:,s[^]"};
  for (const char* text : texts) {
    std::string whole(text);
    // Both ends are included: the empty prefix and the complete text.
    for (size_t n = 0; n <= whole.size(); ++n) {
      std::string prefix = whole.substr(0, n);
      Parsed field = ParseField(prefix);
      EXPECT_LE(field.consumed, n) << prefix;
      Parsed root = ParseRoot(prefix);
      // The two extra characters are the brackets that ParseRoot puts around the prefix.
      EXPECT_LE(root.consumed, n + 2) << prefix;
      std::string printed = Print(*root.field);
      // A root prints its own brackets even when it has no subfields, so the string is not empty
      // and front and back are valid.
      EXPECT_EQ(printed.front(), '[') << prefix;
      EXPECT_EQ(printed.back(), ']') << prefix;
    }
  }
}

// The root counts as a level, so kMaxNesting - 1 nested lists fit below it. One more and the
// innermost list comes out empty; its content is skipped with brackets matched, so the field after
// it is still found.
TEST(FieldTest, DeepNestingIsCutOffWithoutLosingWhatFollows) {
  struct Case {
    int depth;
    bool complete;
  } cases[] = {{c7_Field::kMaxNesting - 1, true}, {c7_Field::kMaxNesting, false}, {100000, false}};
  for (const Case& c : cases) {
    std::string nested;
    for (int i = 0; i < c.depth; ++i)
      nested += "f[";
    nested += "x:I" + std::string(c.depth, ']');
    Parsed root = ParseRoot(nested + ",after:L");
    ASSERT_EQ(root.field->NumSubFields(), 2) << c.depth;
    EXPECT_EQ(Print(root.field->SubField(1)), "after:L");
    EXPECT_EQ(root.consumed, nested.size() + strlen(",after:L") + 2);
    std::string printed = Text(root.field->SubField(0).Description(false));
    if (c.complete) {
      EXPECT_EQ(printed, nested);
    } else {
      // The loop wraps kMaxNesting - 1 times around the first f[], which gives kMaxNesting fields
      // named f, the innermost without its content. The result is the same for any greater depth.
      std::string cut = "f[]";
      for (int i = 1; i < c7_Field::kMaxNesting; ++i)
        cut = "f[" + cut + "]";
      EXPECT_EQ(printed, cut) << c.depth;
    }
  }
}

// Random descriptions built from a plain tree model: the model knows which
// duplicates are dropped and what the printed form is; the parsed tree must
// match it field by field, and printing must be stable under reparsing.
struct ModelField {
  std::string name;
  char type = 'S';
  // Set for [^]; subs then stays empty, because the parsed field shows its parent's list.
  bool recursive = false;
  // Holds only the subfields that survive, the first of each name, in text order.
  std::vector<ModelField> subs;
};

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}

// Writes the text in many spellings but keeps the model in normal form. The fixed seed makes a
// failing round come back on the next run.
class DescriptionGenerator {
 public:
  explicit DescriptionGenerator(unsigned seed) : _rng(seed) {}

  // Writes a random field into text and returns its model.
  ModelField Field(std::string& text, int depth, bool hasParent) {
    ModelField f;
    f.name = Name();
    text += f.name;
    // Kinds 7 to 9 are views. From depth 3 on only plain fields are drawn, which ends the
    // recursion.
    int kind = Pick(depth < 3 ? 10 : 7);
    if (kind < 7) {
      const char letters[] = "ILFDSBMQ";
      char letter = letters[Pick(8)];
      f.type = letter == 'M' ? 'B' : letter;
      // S may be left out, but not when the name is empty too: nothing would be written, and v[]
      // would parse as a view without subfields while the model has one.
      if (letter != 'S' || Pick(2) || f.name.empty())
        text += std::string(":") + (Pick(2) ? letter : (char)tolower(letter)) + (Pick(4) ? "" : "xyz");
      return f;
    }
    f.type = 'V';
    // A type letter in front of the brackets must not change the result, so the model stays V.
    if (Pick(3) == 0)
      text += Pick(2) ? ":v" : ":i";
    text += "[";
    // Without a parent the caret would have no effect, so the outermost field does not get one.
    if (hasParent && Pick(4) == 0) {
      f.recursive = true;
      text += "^";
      if (Pick(2)) {
        text += ",";
        // The returned model is thrown away, since the parser drops fields behind a caret.
        Field(text, depth + 1, true);
      }
    } else {
      int count = Pick(5);
      for (int i = 0; i < count; ++i) {
        if (i > 0)
          text += ",";
        // The text of a duplicate stays in the description; only the model leaves it out.
        ModelField sub = Field(text, depth + 1, true);
        bool duplicate = false;
        for (const ModelField& kept : f.subs)
          duplicate = duplicate || SameNoCase(kept.name, sub.name);
        if (!duplicate)
          f.subs.push_back(sub);
      }
    }
    text += "]";
    return f;
  }

 private:
  std::mt19937 _rng;

  int Pick(int n) { return (int)(_rng() % n); }

  std::string Name() {
    // Several names differ only in case, so duplicates are frequent. The number passed to Pick
    // must match the size of this list.
    const char* pool[] = {"a", "A", "b", "B", "name", "NAME", "x y", "", "k1", "K1", "_z"};
    return pool[Pick(11)];
  }
};

std::string ModelPrint(const ModelField& f) {
  if (f.type != 'V')
    return f.name + ":" + f.type;
  std::string result = f.name + "[";
  if (f.recursive) {
    result += "^";
  } else {
    for (size_t i = 0; i < f.subs.size(); ++i)
      result += (i ? "," : "") + ModelPrint(f.subs[i]);
  }
  return result + "]";
}

// The parent is the parsed one, not a model, because a recursive field must return the very same
// subfield objects. A failed ASSERT leaves only this call, not the test.
void ExpectSameTree(const c7_Field& field, const ModelField& model, const c7_Field* parent) {
  EXPECT_EQ(Text(field.Name()), model.name);
  EXPECT_EQ(field.Type(), model.type);
  if (model.recursive) {
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(field.NumSubFields(), parent->NumSubFields());
    for (int i = 0; i < field.NumSubFields(); ++i)
      EXPECT_EQ(&field.SubField(i), &parent->SubField(i));
    // Going further down would come back to this same field without end.
    return;
  }
  ASSERT_EQ(field.NumSubFields(), (int)model.subs.size());
  for (int i = 0; i < field.NumSubFields(); ++i)
    ExpectSameTree(field.SubField(i), model.subs[i], &field);
}

TEST(FieldTest, RandomDescriptionsMatchAPlainModel) {
  DescriptionGenerator generator(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    ModelField model = generator.Field(text, 0, false);
    Parsed parsed = ParseField(text);
    // Stops at the first bad text, since the later checks would only repeat the failure.
    ASSERT_EQ(parsed.consumed, text.size()) << text;
    std::string expected = ModelPrint(model);
    ASSERT_EQ(Print(*parsed.field), expected) << text;
    ExpectSameTree(*parsed.field, model, nullptr);
    EXPECT_EQ(Print(*ParseField(expected).field), expected) << text;
  }
}

}  // namespace
