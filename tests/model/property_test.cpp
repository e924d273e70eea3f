// Tests of the property name registry: case-insensitive ids, counts, id reuse,
// cleanup, the limit on the number of ids and use from several threads.
#include "qv/property.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv/lock.h"

namespace {

// The number of live property values holding p's id.
int CountOf(const c7_Property& p) {
  // The lock is held while the count is read. Refs(0) leaves the count as it is, and p itself is
  // included, so the result is at least 1.
  c7_ThreadLock::Hold hold;
  return p.Refs(0);
}

// Starts a fresh registry; the caller holds no property values.
void FreshRegistry() { c7_Property::CleanupInternalData(); }

std::string RandomCase(const std::string& name, std::mt19937& rng) {
  std::string result = name;
  // Only letters change; digits and underscores stay, so the result still names the same property.
  for (char& c : result)
    c = (rng() & 1) ? (char)toupper((unsigned char)c) : (char)tolower((unsigned char)c);
  return result;
}

// The type belongs to each value and the id to the name. Name returns the spelling that was
// registered first, whatever the later values used.
TEST(PropertyTest, TypedClassesCarryTheirLetterAndShareOneId) {
  c7_IntProp i("Mixed_Letters");
  c7_LongProp l("MIXED_LETTERS");
  c7_FloatProp f("mixed_letters");
  c7_DoubleProp d("mIxEd_LeTtErS");
  c7_StringProp s("Mixed_letters");
  c7_BytesProp b("mixed_Letters");
  c7_ViewProp v("MIXED_letters");
  c7_Property other('Z', "mixed_LETTERS");
  struct Case {
    // A reference, so the table adds no property values and the count below stays at 8.
    const c7_Property& prop;
    char type;
  } cases[] = {{i, 'I'}, {l, 'L'}, {f, 'F'}, {d, 'D'}, {s, 'S'}, {b, 'B'}, {v, 'V'}, {other, 'Z'}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.prop.Type(), c.type);
    EXPECT_EQ(c.prop.GetId(), i.GetId());
    EXPECT_STREQ(c.prop.Name(), "Mixed_Letters");
  }
  EXPECT_EQ(CountOf(i), 8);
}

// Ignoring case must not simply mean ignoring bit 0x20. @ and ` are 0x40 and 0x60 and differ in
// that bit alone, as do [ and {, but they are not letters.
TEST(PropertyTest, NamesDifferingBeyondLetterCaseGetDistinctIds) {
  // Each pair agrees in its first character with bit 0x20 ignored.
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {{"@tag", "`tag"}, {"[br", "{br"}, {"ab", "abc"}, {"x1", "X2"}, {"", " "}};
  for (const Case& c : cases) {
    c7_StringProp a(c.a), b(c.b);
    EXPECT_NE(a.GetId(), b.GetId()) << c.a << " / " << c.b;
    EXPECT_STREQ(a.Name(), c.a);
    EXPECT_STREQ(b.Name(), c.b);
  }
}

// No other test here uses these two names, so both counts start at 1.
TEST(PropertyTest, CountsFollowCopiesAssignmentsAndDestruction) {
  c7_IntProp first("count_first");
  c7_StringProp second("count_second");
  EXPECT_EQ(CountOf(first), 1);
  {
    c7_IntProp copy(first);
    // Copying into the base class keeps the type letter of the source.
    c7_Property baseCopy(second);
    EXPECT_EQ(copy.GetId(), first.GetId());
    EXPECT_EQ(copy.Type(), 'I');
    EXPECT_EQ(baseCopy.Type(), 'S');
    EXPECT_EQ(CountOf(first), 2);
    EXPECT_EQ(CountOf(second), 2);

    // Assignment replaces id and type together: the count of first goes from 2 to 3 and that of
    // second from 2 to 1.
    baseCopy = first;
    EXPECT_EQ(baseCopy.GetId(), first.GetId());
    EXPECT_EQ(baseCopy.Type(), 'I');
    EXPECT_EQ(CountOf(first), 3);
    EXPECT_EQ(CountOf(second), 1);
  }
  // The end of the block released both copies, which takes first from 3 back to 1.
  EXPECT_EQ(CountOf(first), 1);
  EXPECT_EQ(CountOf(second), 1);
}

TEST(PropertyTest, SelfAssignmentKeepsTheCount) {
  c7_DoubleProp p("self_assigned");
  c7_DoubleProp copy(p);
  c7_DoubleProp& alias = p;
  p = alias;
  // The two are p and copy. An assignment that took the id without giving up the old one, or the
  // reverse, would leave 3 or 1.
  EXPECT_EQ(CountOf(p), 2);
  EXPECT_EQ(p.Type(), 'D');
  EXPECT_STREQ(p.Name(), "self_assigned");
}

// The empty name is a name like any other, shared by its users and distinct from a single blank.
TEST(PropertyTest, EmptyNameIsRegistered) {
  c7_StringProp empty("");
  c7_IntProp again("");
  EXPECT_EQ(empty.GetId(), again.GetId());
  EXPECT_STREQ(empty.Name(), "");
  EXPECT_EQ(CountOf(empty), 2);
  c7_StringProp blank(" ");
  EXPECT_NE(blank.GetId(), empty.GetId());
}

TEST(PropertyTest, NamePointerStaysValidWhileTheRegistryGrows) {
  c7_StringProp p("Stable_Pointer");
  const char* name = p.Name();
  std::vector<std::unique_ptr<c7_Property>> more;
  // The new properties are kept alive in the vector, so each name needs an id of its own and the
  // registry has to grow.
  for (int i = 0; i < 300; ++i)
    more.push_back(std::make_unique<c7_IntProp>(("grow_" + std::to_string(i)).c_str()));
  // Compares the addresses; the next line compares the text.
  EXPECT_EQ(p.Name(), name);
  EXPECT_STREQ(name, "Stable_Pointer");
}

// The inner blocks end before each cleanup, because no property value may be alive at that point.
TEST(PropertyRegistryTest, CleanupStartsAgainFromIdZero) {
  FreshRegistry();
  {
    c7_IntProp a("first_after_cleanup");
    c7_IntProp b("second_after_cleanup");
    EXPECT_EQ(a.GetId(), 0);
    EXPECT_EQ(b.GetId(), 1);
  }
  FreshRegistry();
  {
    c7_StringProp c("second_after_cleanup");
    // The name had id 1 before. Getting 0 now shows that the cleanup forgot it.
    EXPECT_EQ(c.GetId(), 0);
    EXPECT_STREQ(c.Name(), "second_after_cleanup");
    EXPECT_EQ(CountOf(c), 1);
  }
  FreshRegistry();
}

// The ids start out as a 0, Bee 1, c 2 and d 3; releasing b and c then frees 1 and 2 in the
// middle.
TEST(PropertyRegistryTest, FreedIdsKeepTheirNameUntilTaken) {
  FreshRegistry();
  {
    c7_IntProp a("a");
    auto b = std::make_unique<c7_IntProp>("Bee");
    auto c = std::make_unique<c7_IntProp>("c");
    c7_IntProp d("d");
    ASSERT_EQ(b->GetId(), 1);
    ASSERT_EQ(c->GetId(), 2);
    b.reset();
    c.reset();

    // A freed name comes back with its id and its first letter case.
    c7_StringProp bee("BEE");
    EXPECT_EQ(bee.GetId(), 1);
    EXPECT_STREQ(bee.Name(), "Bee");
    EXPECT_EQ(CountOf(bee), 1);

    // A new name takes the lowest free id, replacing the name there.
    c7_IntProp e("e");
    EXPECT_EQ(e.GetId(), 2);
    EXPECT_STREQ(e.Name(), "e");
    // The old id of c now belongs to e and none below 4 is free, so the name is registered anew
    // with its new spelling.
    c7_IntProp c2("C");
    EXPECT_EQ(c2.GetId(), 4);
    EXPECT_STREQ(c2.Name(), "C");
  }
  {
    // All four counts are 0 now: a new name takes id 0, an old one its own.
    c7_IntProp z("z");
    EXPECT_EQ(z.GetId(), 0);
    // Ids 1 and 2 are free as well, but a name still on record is looked up before a free id is
    // taken.
    c7_IntProp d("D");
    EXPECT_EQ(d.GetId(), 3);
    EXPECT_STREQ(d.Name(), "d");
  }
  FreshRegistry();
}

TEST(PropertyRegistryTest, AllIdsTakenRefusesNewNamesOnly) {
  FreshRegistry();
  {
    std::vector<c7_Property> live;
    live.reserve(c7_Property::kMaxIds);
    // Varied first characters keep the search short.
    auto nameOf = [](int i) { return std::string(1, (char)(1 + i % 255)) + "n" + std::to_string(i); };
    for (int i = 0; i < c7_Property::kMaxIds; ++i) {
      live.emplace_back('I', nameOf(i).c_str());
      // In a fresh registry with nothing released, ids are given out in order.
      ASSERT_EQ(live.back().GetId(), i);
    }
    EXPECT_THROW(c7_IntProp("one_too_many"), std::length_error);
    EXPECT_THROW(c7_StringProp("another"), std::length_error);

    // For 300 the first character is 1 + 45 = 46, a dot, so this asks for .N300 and must find
    // .n300 although no id is free.
    c7_StringProp existing((nameOf(300).substr(0, 1) + "N300").c_str());
    EXPECT_EQ(existing.GetId(), 300);
    EXPECT_EQ(existing.Name(), live[300].Name());
    EXPECT_EQ(nameOf(300), existing.Name());
    EXPECT_EQ(CountOf(existing), 2);

    // The only value with id 1000 now shares id 0, which frees 1000 for exactly one new name; the
    // next one is refused again.
    live[1000] = live[0];
    EXPECT_EQ(CountOf(live[0]), 2);
    c7_IntProp admitted("one_too_many");
    EXPECT_EQ(admitted.GetId(), 1000);
    EXPECT_STREQ(admitted.Name(), "one_too_many");
    EXPECT_EQ(CountOf(admitted), 1);
    EXPECT_THROW(c7_IntProp("another"), std::length_error);
  }
  FreshRegistry();
}

TEST(PropertyRegistryTest, FirstConstructionsFromSeveralThreadsAtOnce) {
  FreshRegistry();
  const int kThreads = 8;
  // Works as a starting gate: each thread counts itself in and waits for the others, so that the
  // first constructions overlap.
  std::atomic<int> waiting{kThreads};
  std::vector<int> sharedIds(kThreads, -1), ownIds(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0)
        std::this_thread::yield();
      // Built before own and destroyed after it. The shared id is therefore in use whenever an own
      // name takes one, and stays the same even if some threads have already finished.
      c7_IntProp shared(t % 2 ? "SHARED" : "shared");
      c7_StringProp own(("own_" + std::to_string(t)).c_str());
      // Each thread writes only its own element, and the vectors are read after the joins, so no
      // lock is needed.
      sharedIds[t] = shared.GetId();
      ownIds[t] = own.GetId();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(sharedIds[t], sharedIds[0]);
    EXPECT_GE(ownIds[t], 0);
    // There are nine names in all, so ids run from 0 to 8. Own ids may repeat between threads,
    // because a finished thread frees its id.
    EXPECT_LE(ownIds[t], kThreads);
    EXPECT_NE(ownIds[t], sharedIds[0]);
  }
  FreshRegistry();
}

// Threads register, copy, assign and release properties of a shared set of
// names. Anchored names are held throughout, so their ids must never change;
// loose names come and go, so only ids of names held at the same time must
// agree. Afterwards every count is back where it was.
TEST(PropertyRegistryTest, ManyThreadsRegisterAndRelease) {
  const std::vector<std::string> anchoredNames = {"mt_alpha", "MT_Beta", "mt_gamma", "Mt_Delta"};
  const std::vector<std::string> looseNames = {"mt_loose_one", "MT_LOOSE_TWO", "mt_loose_three",
                                               "mt_Loose_Four", "mt_loose_five"};
  std::vector<c7_StringProp> anchors;
  std::vector<int> countsBefore;
  for (const std::string& name : anchoredNames) {
    anchors.emplace_back(name.c_str());
    countsBefore.push_back(CountOf(anchors.back()));
  }

  const int kThreads = 8;
  const int kSteps = 4000;
  const int kSlots = 12;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::vector<int>> seenIds(kThreads, std::vector<int>(anchoredNames.size(), -1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One generator per thread, since a shared one would be a data race.
      std::mt19937 rng(1234 + t);
      std::vector<std::optional<c7_Property>> slots(kSlots);
      for (int step = 0; step < kSteps; ++step) {
        std::optional<c7_Property>& slot = slots[rng() % kSlots];
        // This may be the same slot as the one above, and either may be empty.
        const std::optional<c7_Property>& other = slots[rng() % kSlots];
        switch (rng() % 5) {
          case 0: {
            size_t k = rng() % anchoredNames.size();
            c7_IntProp p(RandomCase(anchoredNames[k], rng).c_str());
            // The exact spelling is expected, because the anchor registered it first and has held
            // it since.
            if (p.GetId() != anchors[k].GetId() || strcmp(p.Name(), anchoredNames[k].c_str()) != 0)
              ++failures[t];
            seenIds[t][k] = p.GetId();
            slot = p;
            break;
          }
          case 1: {
            const std::string& name = looseNames[rng() % looseNames.size()];
            // Holding the first value keeps the id from being given to another name before the
            // second is built. The spelling may come from any thread, so it is compared without
            // case.
            c7_Property held('L', name.c_str());
            c7_Property again('D', RandomCase(name, rng).c_str());
            if (held.GetId() != again.GetId() || strcasecmp(again.Name(), name.c_str()) != 0)
              ++failures[t];
            slot.emplace(again);
            break;
          }
          case 2:
            // emplace destroys the old value first, so copying a slot into itself would read a
            // destroyed object.
            if (other && &other != &slot)
              slot.emplace(*other);
            break;
          case 3:
            // Both may be the same slot here; assignment has to cope with that.
            if (slot && other)
              *slot = *other;
            else if (slot)
              *slot = *slot;
            break;
          default:
            slot.reset();
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (size_t k = 0; k < anchoredNames.size(); ++k) {
      // An entry of -1 means this thread never drew that name.
      if (seenIds[t][k] >= 0) {
        EXPECT_EQ(seenIds[t][k], anchors[k].GetId());
      }
    }
  }
  // The slots were destroyed when each thread ended, so a lost or doubled count would show here.
  for (size_t k = 0; k < anchors.size(); ++k)
    EXPECT_EQ(CountOf(anchors[k]), countsBefore[k]) << anchoredNames[k];
  for (const std::string& name : looseNames) {
    c7_StringProp p(name.c_str());
    // No loose name is held any more, so the new value must be the only one.
    EXPECT_EQ(CountOf(p), 1) << name;
    EXPECT_EQ(strcasecmp(p.Name(), name.c_str()), 0);
  }
}

}  // namespace
