/*
 * Checks an owning linked list that carries its own cursor, mostly by filling it with one-letter
 * items, changing it and comparing the letters met on a walk. That walk resets and advances the
 * list's own cursor, so reading the names also leaves the cursor at the end. Items can report
 * their destruction to a counter, which shows whether the list or the caller owns them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "titleengine/graphics/CGList.h"

namespace {

// The serial starts at -1 and is filled in by the list, so a value of 0 or more shows that the
// item was inserted.
struct Item {
  explicit Item(char n, int* deaths = nullptr) : name(n), deaths(deaths) {}
  ~Item() {
    if (deaths) ++*deaths;
  }
  char name;
  int* deaths;
  int32_t serial = -1;
};

std::string Names(CGList<Item>& list) {
  std::string s;
  list.ResetCursor();
  Item* it = nullptr;
  while (list.Next(&it)) s.push_back(it->name);
  return s;
}

void Fill(CGList<Item>& list, const std::string& names, int* deaths = nullptr) {
  for (char c : names) list.Append(new Item(c, deaths), 0);
}

// Serials are not reused after a removal: "abc" takes 0 to 2, and 'd' gets 3 although only two
// items are left. Clear starts the numbering again at 0.
TEST(CGList, EmptyListAndSerials) {
  CGList<Item> list;
  EXPECT_EQ(list.Next(), 0);
  EXPECT_EQ(list.ItemAt(0), nullptr);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  EXPECT_EQ(list.Count(), 0);
  Fill(list, "abc");
  EXPECT_EQ(list.ItemAt(0)->serial, 0);
  EXPECT_EQ(list.ItemAt(2)->serial, 2);
  list.RemoveAt(1);
  list.Append(new Item('d'), 0);
  EXPECT_EQ(list.ItemAt(2)->serial, 3);
  list.Clear();
  list.Append(new Item('e'), 0);
  EXPECT_EQ(list.ItemAt(0)->serial, 0);
}

TEST(CGList, ItemAtAndTheCursor) {
  CGList<Item> list;
  Fill(list, "abc");
  list.ResetCursor();
  Item* it = nullptr;
  list.Next(&it);
  EXPECT_EQ(list.ItemAt(2)->name, 'c');  // the last item leaves the cursor alone
  list.Next(&it);
  EXPECT_EQ(it->name, 'b');
  EXPECT_EQ(list.ItemAt(1)->name, 'b');
  list.Next(&it);
  EXPECT_EQ(it->name, 'c');
  EXPECT_EQ(list.ItemAt(3), nullptr);
}

TEST(CGList, RemoveCurrentWhileWalking) {
  struct Case {
    char remove;
    std::string walked, left;
  };
  for (const Case& c : {Case{'c', "abcde", "abde"}, Case{'a', "abcde", "bcde"}, Case{'e', "abcde", "abcd"}}) {
    CGList<Item> list;
    int deaths = 0;
    Fill(list, "abcde", &deaths);
    std::string walked;
    list.ResetCursor();
    Item* it = nullptr;
    while (list.Next(&it)) {
      walked.push_back(it->name);
      // Removing the current item destroys it, so its name is read first and the pointer is not
      // used again until Next refills it. The cursor must still lead to the follower, or the walk
      // would skip a letter.
      if (it->name == c.remove) list.RemoveCurrent();
    }
    EXPECT_EQ(walked, c.walked) << c.remove;
    EXPECT_EQ(Names(list), c.left) << c.remove;
    EXPECT_EQ(deaths, 1);
  }
}

// The target is the index the item has afterwards: moving 0 to 3 in "abcd" gives "bcda". An index
// outside 0 to 3 changes nothing.
TEST(CGList, MoveKeepsTheOtherOrder) {
  struct Case {
    int from, to;
    const char* result;
  };
  for (const Case& c : {Case{1, 2, "acbd"}, Case{2, 0, "cabd"}, Case{0, 3, "bcda"}, Case{3, 0, "dabc"},
                        Case{1, 1, "abcd"}, Case{0, 4, "abcd"}, Case{-1, 2, "abcd"}}) {
    CGList<Item> list;
    Fill(list, "abcd");
    list.Move(c.from, c.to);
    EXPECT_EQ(Names(list), c.result) << c.from << " -> " << c.to;
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Last()->item->name, c.result[3]);
  }
}

// An insertion at an index equal to the count appends, as 'z' at 3 does. The total follows each
// change: 150 + 7 + 1 = 158, less 100 for 'a' is 58, less 1 for 'z' is 57.
TEST(CGList, WeightsInsertionAndRemoval) {
  CGList<Item> list;
  list.Prepend(new Item('b'), 50);
  list.Prepend(new Item('a'), 100);
  EXPECT_EQ(list.TotalWeight(), 150);
  list.InsertAt(new Item('x'), 7, 1);
  list.InsertAt(new Item('y'), 7, 9);  // past the end: nothing
  list.InsertAt(new Item('z'), 1, 3);
  EXPECT_EQ(Names(list), "axbz");
  EXPECT_EQ(list.TotalWeight(), 158);
  list.RemoveAt(0);
  EXPECT_EQ(list.TotalWeight(), 58);
  list.RemoveLast();
  EXPECT_EQ(list.TotalWeight(), 57);
  // The new last node ends the chain (no link to the removed one).
  int walked = 0;
  for (auto* node = list.First(); node; node = node->next) ++walked;
  EXPECT_EQ(walked, 2);
  EXPECT_EQ(list.Next(), 0);  // the cursor is left at the end
}

TEST(CGList, MoveCurrentToFrontAndDetach) {
  CGList<Item> list;
  Fill(list, "abc");
  list.ResetCursor();
  list.Next();
  list.MoveCurrentToFront();
  EXPECT_EQ(Names(list), "abc");
  list.ItemAt(2);
  list.ResetCursor();
  list.Next();
  list.Next();
  list.Next();
  list.MoveCurrentToFront();
  EXPECT_EQ(Names(list), "cab");
  EXPECT_EQ(list.Last()->item->name, 'b');
  int deaths = 0;
  // Detaching hands the item to the caller, who has to delete it.
  Item* detached = list.DetachAt(1);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(detached->name, 'a');
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(Names(list), "cb");
  delete detached;
}

TEST(CGList, PointingListsKeepTheirItems) {
  int deaths = 0;
  Item a('a', &deaths), b('b', &deaths);
  {
    CGList<Item> list;
    // The items live on the stack, so ownership is switched off before RemoveAt or the list's
    // destructor could delete them.
    list.SetOwnsItems(0);
    list.Append(&a, 3);
    list.Append(&b, 4);
    list.RemoveAt(0);
  }
  EXPECT_EQ(deaths, 0);
}

// The five kept positions are 0 to 4 and come back in reverse order. CursorIndex names the item
// that the following Next returns, so index 0 leads to 'a'.
TEST(CGList, CursorStackFiveDeepExtraPushesAndPopsIgnored) {
  CGList<Item> list;
  Fill(list, "abcdefg");
  list.ResetCursor();
  for (int i = 0; i < 7; ++i) {  // pushes at indices 0..6; the sixth and seventh are ignored
    list.PushCursor();
    list.Next();
  }
  for (int expected : {4, 3, 2, 1, 0}) {
    list.PopCursor();
    EXPECT_EQ(list.CursorIndex(), expected);
  }
  list.PopCursor();  // unpaired
  EXPECT_EQ(list.CursorIndex(), 0);
  Item* it = nullptr;
  list.Next(&it);
  EXPECT_EQ(it->name, 'a');
}

TEST(CGList, BackwardWalk) {
  CGList<Item> list;
  Fill(list, "abc");
  list.ResetCursorToEnd();
  std::string s;
  Item* it = nullptr;
  while (list.Prev(&it)) s.push_back(it->name);
  EXPECT_EQ(s, "cba");
}

}  // namespace
