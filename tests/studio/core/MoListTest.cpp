/*
 * Pins down how elements derived from moBase compare, how moList grows and searches its slots, how
 * the sorted lists place equal keys, and what moError stores and prints. Tests create elements in
 * a Pool, hand the raw pointers to a list, then read back positions, cursor and capacity. Failures
 * come in two forms: comparisons and SetCompareFunction throw a plain int32_t, bounds and size
 * errors throw a moError. ThrownCode and ThrownMessage turn them into values. A Pool is declared
 * before its list, so the elements outlive it.
 */
#include "studio/core/MoList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// An element ordered by key; `tag` tells equal keys apart.
class Item : public moBase {
 public:
  Item(int key, int tag = 0) : key(key), tag(tag) {}
  int32_t Compare(const moBase* other) const override {
    const auto* item = dynamic_cast<const Item*>(other);
    // A target that is null or of another class counts as equal. That is why a Broken target
    // simply matches the first Item in LinearFindAndFindNext.
    if (!item) return 0;
    return key < item->key ? -1 : key > item->key ? 1 : 0;
  }
  int key;
  int tag;
};

// Compare returns a fixed value (a broken element).
class Broken : public moBase {
 public:
  explicit Broken(int32_t result) : result(result) {}
  int32_t Compare(const moBase*) const override { return result; }
  int32_t result;
};

// Owns the elements of a test, because the lists are given bare pointers. Growing the vector moves
// the unique_ptrs but not the elements, so pointers from earlier Make calls stay valid.
struct Pool {
  std::vector<std::unique_ptr<moBase>> items;
  template <typename T, typename... A>
  T* Make(A... a) {
    items.push_back(std::make_unique<T>(a...));
    return static_cast<T*>(items.back().get());
  }
};

// Catches int32_t alone, so a moError passes through and fails the test. A result of 0 means that
// fn returned normally.
int32_t ThrownCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (int32_t code) {
    return code;
  }
  return 0;
}

std::string ThrownMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const moError& e) {
    EXPECT_EQ(e.GetCode(), 0);
    return e.GetText();
  }
  return "";
}

TEST(MoBaseTest, SerialsCountUpAndCopiesKeepThem) {
  moBase a;
  moBase b;
  EXPECT_EQ(b.GetSerial(), a.GetSerial() + 1);
  moBase c(a);
  EXPECT_EQ(c.GetSerial(), a.GetSerial());
  moError e("x");
  EXPECT_EQ(e.GetSerial(), b.GetSerial() + 1);  // the copy took none
}

// The array fixes the address order. The lower address answers 1, the reverse of Item::Compare,
// where the smaller key answers -1.
TEST(MoBaseTest, DefaultCompareByAddress) {
  moBase pair[2];
  EXPECT_EQ(pair[0].Compare(&pair[1]), 1);  // lower address
  EXPECT_EQ(pair[1].Compare(&pair[0]), -1);
  EXPECT_EQ(pair[0].Compare(&pair[0]), 0);
}

TEST(MoBaseTest, CheckedCompareCodes) {
  // Each pair is a Compare result and the code thrown for it: -2 gives 2, 2 gives 3, other values
  // outside -1 to 1 give 4, and valid results throw nothing.
  const std::pair<int32_t, int32_t> cases[] = {{-2, 2}, {2, 3}, {7, 4}, {-9, 4}, {1, 0}, {-1, 0}};
  for (auto [result, code] : cases) {
    Broken a(result);
    Broken b(0);
    EXPECT_EQ(ThrownCode([&] { a.CompareChecked(&b); }), code) << result;
    EXPECT_EQ(a.CompareChecked(&a), 0);  // the same object never asks Compare
  }
}

TEST(MoListTest, GrowthInlineThenStepsOf256) {
  Pool pool;
  moList list;
  EXPECT_EQ(list.GetCapacity(), 0u);
  // Up to 16 elements the capacity equals the count and the slots lie inside the list. Element 17
  // moves them to a heap block of 256, and element 257 needs the next step, 512.
  for (int i = 0; i < 16; ++i) {
    list.Add(pool.Make<Item>(i));
    EXPECT_EQ(list.GetCapacity(), static_cast<uint32_t>(i + 1));
    EXPECT_TRUE(list.UsesInlineSlots());
  }
  list.Add(pool.Make<Item>(16));
  EXPECT_EQ(list.GetCapacity(), 256u);
  EXPECT_FALSE(list.UsesInlineSlots());
  while (list.GetCount() < 256) list.Add(pool.Make<Item>(0));
  EXPECT_EQ(list.GetCapacity(), 256u);
  list.Add(pool.Make<Item>(256));
  EXPECT_EQ(list.GetCapacity(), 512u);
  for (uint32_t i = 0; i <= 16; ++i) EXPECT_EQ(static_cast<Item*>(list.GetAt(i))->key, static_cast<int>(i));
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 512u);
}

TEST(MoListTest, SetCapacityMovesBetweenHeapAndInline) {
  Pool pool;
  moList list;
  for (int i = 0; i < 5; ++i) list.Add(pool.Make<Item>(i));
  list.SetCapacity(300);
  EXPECT_EQ(list.GetCapacity(), 512u);
  list.SetCapacity(8);
  EXPECT_TRUE(list.UsesInlineSlots());
  EXPECT_EQ(list.GetCapacity(), 8u);
  list.SetCapacity(2);  // never below the count
  EXPECT_EQ(list.GetCapacity(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<Item*>(list.GetAt(i))->key, i);
  list.RemoveAll();
  list.SetCapacity(0);
  EXPECT_EQ(list.GetCapacity(), 0u);
}

TEST(MoListTest, PositionsAndBounds) {
  Pool pool;
  moList list;
  Item* a = pool.Make<Item>(1);
  Item* b = pool.Make<Item>(2);
  Item* c = pool.Make<Item>(3);
  list.Insert(a, -1);
  list.Insert(c, 99);
  list.Insert(b, 1);
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(list.GetAt(1), b);
  EXPECT_EQ(ThrownMessage([&] { list.GetAt(3); }), "moListBase: position out of bounds");
  list.RemoveAt(3);
  EXPECT_EQ(list.GetCount(), 3u);
  list.RemoveAt(0);
  EXPECT_EQ(list.GetAt(0), b);
  // The list is b, c here. Setting slot 5 extends it to 6 entries and fills slots 2 to 4 with
  // null.
  list.SetAt(5, a);
  EXPECT_EQ(list.GetCount(), 6u);
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(4), nullptr);
  EXPECT_EQ(list.GetAt(5), a);
  // Null slots are safe to search and compare.
  EXPECT_EQ(list.Find(a), 5);
  // Item::Compare would call a null target equal and give 0. The answer 2 shows that a null target
  // matches null slots alone.
  EXPECT_EQ(list.Find(nullptr), 2);
  EXPECT_EQ(list.FindNext(), 3);
}

TEST(MoListTest, SetSizeLimit) {
  moList list;
  list.SetSize(1000000);
  EXPECT_EQ(list.GetCount(), 1000000u);
  EXPECT_EQ(list.GetAt(999999), nullptr);
  EXPECT_EQ(ThrownMessage([&] { list.SetSize(1000001); }),
            "moListBase: size too large (accepts a maximum of 1000000 entries; 1000001 was specified)");
  EXPECT_EQ(list.GetCount(), 1000000u);
  list.SetSize(3);
  EXPECT_EQ(list.GetCount(), 3u);
  // Slot 0xFFFFFFFF needs 4294967296 entries, which would wrap to 0 in 32 bits and pass the limit.
  // The sum therefore has to be made in a wider type.
  EXPECT_EQ(ThrownMessage([&] { list.SetAt(0xFFFFFFFFu, nullptr); }),
            "moListBase: size too large (accepts a maximum of 1000000 entries; 4294967296 was specified)");
}

TEST(MoListTest, LinearFindAndFindNext) {
  Pool pool;
  moList list;
  for (int k : {5, 3, 5, 1, 5}) list << pool.Make<Item>(k);
  Item five(5);
  EXPECT_EQ(list.Find(&five), 0);
  // FindNext takes no argument and goes on from the target and cursor of the last Find, so the 5s
  // at 0, 2 and 4 come in turn, then -1.
  EXPECT_EQ(list.FindNext(), 2);
  EXPECT_EQ(list.FindNext(), 4);
  EXPECT_EQ(list.FindNext(), -1);
  EXPECT_EQ(list.GetCursor(), -1);
  Item nine(9);
  EXPECT_EQ(list.Find(&nine), -1);
  Broken bad(2);
  EXPECT_EQ(ThrownCode([&] { list.Find(&bad); }), 0);  // the element is the object, not the target
  moList broken;
  broken.Add(pool.Make<Broken>(7));
  EXPECT_EQ(ThrownCode([&] { broken.Find(&five); }), 4);
}

TEST(MoListTest, InsertListAndAddAllIncludingSelf) {
  Pool pool;
  moList a;
  moList b;
  for (int i = 0; i < 3; ++i) a.Add(pool.Make<Item>(i));
  for (int i = 10; i < 12; ++i) b.Add(pool.Make<Item>(i));
  a.InsertList(b, 1);
  std::vector<int> keys;
  for (moBase* e : a) keys.push_back(static_cast<Item*>(e)->key);
  EXPECT_EQ(keys, (std::vector<int>{0, 10, 11, 1, 2}));
  // The source count must be fixed before adding: 5 entries become 10, where a loop up to the
  // growing count would not end. Slots 4 and 9 then hold the same pointer.
  a.AddAll(a);
  EXPECT_EQ(a.GetCount(), 10u);
  EXPECT_EQ(a.GetAt(9), a.GetAt(4));
}

TEST(MoListTest, ListComparison) {
  Pool pool;
  moList a;
  moList b;
  for (int k : {1, 2, 3}) a.Add(pool.Make<Item>(k));
  for (int k : {1, 2}) b.Add(pool.Make<Item>(k));
  EXPECT_EQ(a.Compare(&a), 0);
  EXPECT_EQ(a.Compare(&b), 1);
  EXPECT_EQ(b.Compare(&a), -1);
  b.Add(pool.Make<Item>(3));
  EXPECT_EQ(a.Compare(&b), 0);
  b.SetAt(2, pool.Make<Item>(0));
  EXPECT_EQ(a.Compare(&b), 1);
}

class SortedListTest : public ::testing::TestWithParam<int> {};

// Runs of equal keys searched linearly (3 elements) and by bisection (4+).
TEST_P(SortedListTest, FindGivesFirstOfRunAndInsertsBehindIt) {
  const int n = GetParam();
  Pool pool;
  moSortedList list;
  // Keys: 0 ... with a run of three 7s in the middle.
  std::vector<int> keys;
  // Puts smaller keys before the run and larger ones behind it: n = 5 gives -1000 and 1001 besides
  // the three 7s, while n = 3 gives the run alone.
  for (int i = 0; i < n - 3; ++i) keys.push_back(i < (n - 3) / 2 ? i - 1000 : 1000 + i);
  for (int tag = 0; tag < 3; ++tag) keys.push_back(7);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(list.Add(pool.Make<Item>(keys[i], static_cast<int>(i))));
  ASSERT_EQ(list.GetCount(), static_cast<uint32_t>(n));
  for (uint32_t i = 1; i < list.GetCount(); ++i)
    EXPECT_LE(static_cast<Item*>(list.GetAt(i - 1))->key, static_cast<Item*>(list.GetAt(i))->key);

  Item seven(7);
  int32_t first = list.Find(&seven);
  ASSERT_GE(first, 0);
  EXPECT_EQ(list.GetCursor(), first);
  EXPECT_EQ(list.GetInsertionPoint(), first + 3);
  int previousTag = -1;
  for (int32_t i = first; i >= 0 && i < first + 3; i = list.FindNext()) {
    auto* item = static_cast<Item*>(list.GetAt(static_cast<uint32_t>(i)));
    EXPECT_EQ(item->key, 7);
    EXPECT_GT(item->tag, previousTag);  // insertion order kept
    previousTag = item->tag;
  }
  EXPECT_EQ(list.GetCursor(), -1);
  // Bisection can land in the middle of the run, so the slot before the result must hold a smaller
  // key.
  EXPECT_TRUE(first == 0 || static_cast<Item*>(list.GetAt(static_cast<uint32_t>(first - 1)))->key < 7);

  Item* late = pool.Make<Item>(7, 99);
  list.Add(late);
  EXPECT_EQ(list.GetAt(static_cast<uint32_t>(first + 3)), late);

  Item missing(8);
  EXPECT_EQ(list.Find(&missing), -1);
  EXPECT_EQ(list.GetCursor(), -1);
  // A failed search still leaves the place where the key belongs: 8 goes behind the run, which has
  // four 7s since late was added.
  EXPECT_EQ(list.GetInsertionPoint(), first + 4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SortedListTest, ::testing::Values(3, 4, 5, 17, 300));

TEST(MoSortedListTest, UniqueRefusesEqual) {
  Pool pool;
  moSortedListUnique list;
  for (int k : {4, 1, 3}) EXPECT_TRUE(list.Add(pool.Make<Item>(k)));
  EXPECT_FALSE(list.Add(pool.Make<Item>(3)));
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(list.GetInsertionPoint(), -1);
  EXPECT_TRUE(list.IsUnique());
  EXPECT_TRUE(list.IsSorted());
  Item three(3);
  EXPECT_EQ(list.Find(&three), 1);
  EXPECT_EQ(list.GetInsertionPoint(), 2);
}

int32_t Descending(const moBase* element, const moBase* target) {
  return -element->Compare(target);
}

TEST(MoSortedListTest, CompareFunction) {
  Pool pool;
  moSortedList list;
  list.SetCompareFunction(&Descending);
  for (int k : {1, 5, 3, 9, 7}) list.Add(pool.Make<Item>(k));
  std::vector<int> keys;
  for (moBase* e : list) keys.push_back(static_cast<Item*>(e)->key);
  EXPECT_EQ(keys, (std::vector<int>{9, 7, 5, 3, 1}));
  // A list that holds elements refuses a new function with code 2, because its order was built
  // with the old one. A single element is enough.
  EXPECT_EQ(ThrownCode([&] { list.SetCompareFunction(nullptr); }), 2);
  moSortedList one;
  one.Add(pool.Make<Item>(1));
  EXPECT_EQ(ThrownCode([&] { one.SetCompareFunction(&Descending); }), 2);
}

TEST(MoSortedListTest, BrokenComparisonsThrowAndChangeNothing) {
  const std::pair<int32_t, int32_t> cases[] = {{-2, 2}, {2, 3}, {7, 4}};
  for (int size : {2, 5}) {
    for (auto [result, code] : cases) {
      Pool pool;
      moSortedList list;
      for (int i = 0; i < size; ++i) list.Add(pool.Make<Item>(i));
      // The target is the argument: install a function that reports the broken result.
      Broken bad(result);
      moSortedList broken;
      // The cast is valid because the target is &bad in the one call that searches. The elements
      // go in through InsertAt at a given position; with Add, an Item would arrive here as the
      // target.
      broken.SetCompareFunction([](const moBase* e, const moBase* t) {
        return static_cast<const Broken*>(t)->result;
      });
      for (int i = 0; i < size; ++i) broken.InsertAt(pool.Make<Item>(i), -1);
      EXPECT_EQ(ThrownCode([&] { broken.Add(&bad); }), code) << result << " size " << size;
      EXPECT_EQ(broken.GetCount(), static_cast<uint32_t>(size));
      // An element whose Compare is broken, met by the search.
      list.InsertAt(pool.Make<Broken>(result), (size + 1) / 2);
      // The Item keys are below 100, so none of them ends the search as a match. The Broken
      // element sits at index 1 of 3 or index 3 of 6, where the search meets it.
      Item target(100);
      EXPECT_EQ(ThrownCode([&] { list.Find(&target); }), code);
    }
  }
}

TEST(MoErrorTest, MessageLimitAndCopies) {
  std::string longText(2000, 'x');
  moError e(7, "%s", longText.c_str());
  EXPECT_EQ(std::string(e.GetText()), std::string(1023, 'x'));
  EXPECT_EQ(e.GetCode(), 7);
  moError copy(e);
  EXPECT_STREQ(copy.GetText(), e.GetText());
  EXPECT_EQ(copy.GetCode(), 7);
}

TEST(MoErrorTest, DebugEnvironmentPrintsToStderr) {
  setenv("MODEBUG", "on", 1);
  testing::internal::CaptureStderr();
  // The line is printed on construction, with a full stop added. The copy prints nothing, so an
  // error that is copied while being thrown reports once.
  moError e("bad %d", 5);
  moError copy(e);
  std::string out = testing::internal::GetCapturedStderr();
  unsetenv("MODEBUG");
  EXPECT_EQ(out, "moError: bad 5.\n");
  testing::internal::CaptureStderr();
  moError quiet("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
