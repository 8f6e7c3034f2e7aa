/*
 * Collects menu records in an array that grows in steps of 16 and turns them into a popup menu.
 * Add grows the array through Reserve when it is full, and BuildMenu walks it with one index
 * shared by all nesting levels. Texts the list is to free must come from new[], as CopyText makes
 * them.
 */
#include "studio/prompter/MenuItemList.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/UserConstants.h"
#include "platform/ui/UserMenus.h"

namespace Quelbrook {

MenuItemList::~MenuItemList() {
  for (int32_t i = count_ - 1; i >= 0; --i)
    if (!(items_[i].flags & kTextNotOwned)) delete[] items_[i].text;
  delete[] items_;
}

void MenuItemList::Reserve(int32_t n) {
  if (n < capacity_) return;
  // Rounded up to a multiple of 16: the 17th record asks for 17 and gets 32.
  const int32_t capacity = std::max(16, (n + 15) / 16 * 16);
  auto* grown = new MenuItemRecord[static_cast<size_t>(capacity)]();
  if (count_ > 0) std::copy(items_, items_ + count_, grown);
  // Only the array goes; the copied records still point to the same texts.
  delete[] items_;
  items_ = grown;
  capacity_ = capacity;
}

void MenuItemList::Add(const MenuItemRecord& item) {
  if (count_ >= capacity_) Reserve(count_ + 1);
  items_[count_++] = item;
}

char16_t* MenuItemList::CopyText(const char16_t* text) {
  const size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
  auto* copy = new char16_t[n + 1];
  if (n) std::memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

UINT MenuItemList::BuildMenu(HMENU menu, UINT position, int32_t* index) const {
  while (*index < count_) {
    const MenuItemRecord& r = items_[*index];
    if (r.flags & kSubmenu) {
      HMENU sub = CreatePopupMenu();
      const UINT_PTR handle = reinterpret_cast<UINT_PTR>(sub);
      if (!InsertMenuW(menu, position, MF_POPUP | MF_STRING, handle, r.text)) AppendMenuW(menu, MF_POPUP | MF_STRING, handle, r.text);
      ++*index;
      // The nested call runs to the end of the list, so this level's loop ends after it.
      BuildMenu(sub, 0, index);
    } else {
      // Through uint32_t so that a negative command is not sign-extended to 64 bits.
      const UINT_PTR id = static_cast<UINT_PTR>(static_cast<uint32_t>(r.command));
      // Inserted by command number; a number no item has appends.
      if (!InsertMenuW(menu, position, MF_STRING, id, r.text)) AppendMenuW(menu, MF_STRING, id, r.text);
      ++*index;
    }
    ++position;
  }
  return position;
}

}  // namespace Quelbrook
