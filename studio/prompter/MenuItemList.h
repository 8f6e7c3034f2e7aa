// MenuItemList: menu items a content contributes to its tile's context menu,
// a growable array of records turned into popup-menu items. A submenu record
// (flag 2) takes every record that follows it. The list frees the texts of
// the records without flag 4 when it goes.
#pragma once

#include <cstdint>

#include "platform/ui/UserTypes.h"

namespace Quelbrook {

struct MenuItemRecord {
  int32_t command = 0;  // -1 for a submenu
  char16_t* text = nullptr;
  int32_t value = 0;
  int32_t flags = 0;  // 2: opens a submenu; 4: the text is not the list's
};

class MenuItemList {
 public:
  static constexpr int32_t kSubmenu = 2;
  static constexpr int32_t kTextNotOwned = 4;

  MenuItemList() = default;
  ~MenuItemList();
  MenuItemList(const MenuItemList&) = delete;
  MenuItemList& operator=(const MenuItemList&) = delete;

  // Appends a copy of the record (the text pointer is taken as it is).
  void Add(const MenuItemRecord& item);
  // Grows the capacity to at least n (a multiple of 16).
  void Reserve(int32_t n);
  // A copy of `text` for a record the list owns.
  static char16_t* CopyText(const char16_t* text);
  // Inserts the records from *index on at `position`; returns the position
  // after the last item inserted at this level.
  UINT BuildMenu(HMENU menu, UINT position, int32_t* index) const;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  const MenuItemRecord& At(int32_t i) const { return items_[i]; }

 private:
  MenuItemRecord* items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace Quelbrook
