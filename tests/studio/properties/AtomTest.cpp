/*
 * Tests the table that turns names into integer atoms with AtomFromName and back with
 * NameFromAtom. Names are folded to capitals, predefined names have small fixed ids, and names
 * registered while the program runs count up from 256. The table is shared by the whole process,
 * so what one test interns is still there in the next, and tests that need fresh ids must use
 * spellings of their own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "studio/properties/Atom.h"

namespace {

std::string Name(int32_t atom) {
  char buffer[QBATOM_NAME_BUFFER] = "untouched";
  return NameFromAtom(atom, buffer) == atom ? std::string(buffer) : std::string("<none>");
}

// KeyMap sits 72 ids after actualRate, so registering another name between them, or reordering
// them, breaks this test.
TEST(Atom, GlobalNamesHaveFixedIdsAfterStaticRegistration) {
  EXPECT_EQ(AtomFromName("actualRate"), 256);
  EXPECT_EQ(AtomFromName("alphaClip"), 257);
  EXPECT_EQ(AtomFromName("KeyMap"), 328);
}

TEST(Atom, PredefinedNames) {
  EXPECT_EQ(AtomFromName("boolean"), QBATOM_BOOLEAN);
  EXPECT_EQ(AtomFromName("true"), QBATOM_TRUE);
  EXPECT_EQ(AtomFromName("UNKNOWN"), 0);
  EXPECT_EQ(AtomFromName("PropertySet_Null"), 48);
  EXPECT_EQ(Name(QBATOM_RANGE_UNSIGNED), "RANGE_UNSIGNED");
}

TEST(Atom, CaseFoldsAndNamesComeBackInCapitals) {
  int32_t a = AtomFromName("actualRate");
  EXPECT_EQ(AtomFromName("ACTUALRATE"), a);
  EXPECT_EQ(AtomFromName("actualrate"), a);
  EXPECT_EQ(Name(a), "ACTUALRATE");
}

TEST(Atom, NewNamesGetConsecutiveIdsOnce) {
  int32_t first = AtomFromName("AtomTest.Fresh_1");
  int32_t second = AtomFromName("AtomTest.Fresh_2");
  EXPECT_GE(first, 256);
  EXPECT_EQ(second, first + 1);
  // The repeat in lower case finds the old entry and uses up no id, which is why Fresh_3 follows
  // Fresh_2 directly.
  EXPECT_EQ(AtomFromName("atomtest.fresh_1"), first);
  EXPECT_EQ(AtomFromName("AtomTest.Fresh_3"), second + 1);
}

TEST(Atom, InvalidNames) {
  std::string max(128, 'Q');
  std::string over(129, 'Q');
  std::string badEarly = over;
  // This name is both too long and malformed. The table below expects QBATOM_E_BADCHAR, so the bad
  // character takes precedence over the length.
  badEarly[100] = '-';
  struct Case {
    const char* name;
    int32_t expected;
  };
  const Case cases[] = {
      {nullptr, 0},           {"", 0},
      {"has-hyphen", QBATOM_E_BADCHAR}, {"has space", QBATOM_E_BADCHAR},
      {"\xC3\xA9t\xC3\xA9", QBATOM_E_BADCHAR}, {over.c_str(), QBATOM_E_TOOLONG},
      {badEarly.c_str(), QBATOM_E_BADCHAR},
  };
  for (const Case& c : cases) EXPECT_EQ(AtomFromName(c.name), c.expected) << (c.name ? c.name : "(null)");
  int32_t longest = AtomFromName(max.c_str());
  EXPECT_GE(longest, 256);
  EXPECT_EQ(Name(longest), max);
}

TEST(Atom, ShortNamesRoundTrip) {
  for (const char* n : {"q", "qr", "qrs", "qrst", "qrstu", "A.B_", "Z9"}) {
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Name(AtomFromName(n)), upper);
  }
}

TEST(Atom, NameFromAtomRefusesUnknownIds) {
  char buffer[QBATOM_NAME_BUFFER] = "untouched";
  // 49 is one past the last predefined id tested above (48), and 255 is just below the first
  // run-time id.
  for (int32_t id : {0, -1, 49, 100, 255, 1 << 30}) {
    EXPECT_EQ(NameFromAtom(id, buffer), 0) << id;
    EXPECT_STREQ(buffer, "untouched");
  }
  EXPECT_EQ(NameFromAtom(QBATOM_ATOM, nullptr), 0);
}

TEST(Atom, ManyLongNamesSpanChunksAndRoundTrip) {
  // 32-word names fill a 2,560-word chunk after 79 of them.
  std::vector<std::pair<int32_t, std::string>> made;
  // At 79 to a chunk, 400 long names need at least six chunks. The short names in between shift
  // where the long ones land.
  for (int i = 0; i < 400; ++i) {
    std::string name = "CHUNK" + std::to_string(i) + "_";
    name.append(128 - name.size(), 'X');
    made.emplace_back(AtomFromName(name.c_str()), name);
    std::string small(1, 'S');
    small += std::to_string(i);
    made.emplace_back(AtomFromName(small.c_str()), small);
  }
  // Reading back only after all insertions shows that later chunks leave earlier names intact.
  for (const auto& [atom, name] : made) {
    ASSERT_GT(atom, 0);
    EXPECT_EQ(Name(atom), name);
  }
}

TEST(Atom, ConcurrentInterningAgreesOnIds) {
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  std::vector<std::vector<int32_t>> ids(kThreads, std::vector<int32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kNames; ++i) {
        // 7 and 500 share no factor, so each thread visits each k once. The offset staggers them:
        // thread 1 starts with 13, 20, 27.
        int k = (i * 7 + t * 13) % kNames;
        ids[t][k] = AtomFromName(("RACE" + std::to_string(k)).c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> distinct;
  for (int i = 0; i < kNames; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t][i], ids[0][i]);
    distinct.insert(ids[0][i]);
  }
  // Agreement between threads would also hold if two names shared an id; the count rules that out.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
}

}  // namespace
