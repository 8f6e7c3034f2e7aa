// Menus and accelerator tables: the menu model behind HMENU, menus from the
// pack, the Qt menu bar that shows a window's menu (rebuilt from the model
// each time a popup opens, after WM_INITMENUPOPUP), popup menus through the
// dialog service, and accelerator translation.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>
#include <set>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/WideChar.h"

namespace plvui {
namespace {

// One entry of a menu. A non-null sub makes it open a submenu, and searches by command id then
// pass over its own id. data is the caller's value, stored and handed back through the item-info
// calls.
struct MenuItem {
  UINT id = 0;
  UINT type = MFT_STRING;  // MFT_SEPARATOR, MFT_RADIOCHECK
  UINT state = 0;          // MFS_GRAYED, MFS_CHECKED, MFS_DEFAULT
  std::u16string text;
  HMENU sub = nullptr;
  ULONG_PTR data = 0;
};

// An HMENU is the address of one of these, valid while that address is in Menus().
struct MenuObject {
  std::vector<MenuItem> items;
  bool popup = false;
};

struct AccelObject {
  std::vector<ACCEL> entries;
};

// The registry of live menus, against which handles are checked. It is shared between threads and
// guarded by Mutex(); the set itself is not freed.
std::set<const void*>& Menus() {
  static auto* menus = new std::set<const void*>;
  return *menus;
}
std::set<const void*>& Accels() {
  static auto* accels = new std::set<const void*>;
  return *accels;
}

// Looks the handle up before casting it, so a destroyed or foreign handle gives null without being
// read. The pointer stays good only while the menu lives, so hold Mutex() for as long as it is
// used.
MenuObject* M(HMENU menu) {
  return menu && Menus().count(menu) ? reinterpret_cast<MenuObject*>(menu) : nullptr;
}

// Changes the registry without locking; CreateMenu and CreatePopupMenu hold Mutex() around the
// call.
HMENU NewMenu(bool popup) {
  auto* m = new MenuObject;
  m->popup = popup;
  Menus().insert(m);
  return reinterpret_cast<HMENU>(m);
}

// Finds an item by position or by command id (searching submenus).
bool Locate(HMENU menu, UINT item, UINT flags, HMENU* owner, size_t* index, int depth = 0) {
  MenuObject* m = M(menu);
  // The depth limit ends the search when a menu contains itself through its submenus.
  if (!m || depth > 16) return false;
  // A position refers to this menu alone; submenus are not searched. owner and index are written
  // only on success.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return false;
    *owner = menu;
    *index = item;
    return true;
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    // Separators are passed over because they usually carry id 0 and would answer a search for
    // command 0. The items of this menu are tried before those of its submenus, so the outer one
    // wins when ids repeat.
    if (!m->items[i].sub && !(m->items[i].type & MFT_SEPARATOR) && m->items[i].id == item) {
      *owner = menu;
      *index = i;
      return true;
    }
  }
  for (size_t i = 0; i < m->items.size(); ++i)
    if (m->items[i].sub && Locate(m->items[i].sub, item, flags, owner, index, depth + 1)) return true;
  // A popup item may be found by the handle of its submenu, as an id.
  for (size_t i = 0; i < m->items.size(); ++i)
    if (m->items[i].sub && reinterpret_cast<UINT_PTR>(m->items[i].sub) == item) {
      *owner = menu;
      *index = i;
      return true;
    }
  return false;
}

// Builds a fresh item from MF_* flags. idOrPopup is a submenu handle with MF_POPUP and a command
// id otherwise; a separator ignores both it and the text.
MenuItem ItemFromFlags(UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  MenuItem item;
  if (flags & MF_SEPARATOR) {
    item.type = MFT_SEPARATOR;
  } else {
    if (flags & MF_POPUP) item.sub = reinterpret_cast<HMENU>(idOrPopup);
    else item.id = static_cast<UINT>(idOrPopup);
    // A small integer in place of a string pointer is not text and must not be read as such.
    if (text && !IS_INTRESOURCE(text)) item.text = ToU16(text);
  }
  if (flags & MF_GRAYED) item.state |= MFS_GRAYED;
  // Disabled and grayed are kept as one state, so MF_DISABLED alone also reads back as MFS_GRAYED.
  if (flags & MF_DISABLED) item.state |= MFS_GRAYED;
  if (flags & MF_CHECKED) item.state |= MFS_CHECKED;
  if (flags & MF_DEFAULT) item.state |= MFS_DEFAULT;
  if (flags & MFT_RADIOCHECK) item.type |= MFT_RADIOCHECK;
  return item;
}

// True as well when root is the target itself. The depth limit guards against menus that contain
// each other.
bool Contains(HMENU root, HMENU target, int depth = 0) {
  if (root == target) return true;
  MenuObject* m = M(root);
  if (!m || depth > 16) return false;
  for (const MenuItem& i : m->items)
    if (i.sub && Contains(i.sub, target, depth + 1)) return true;
  return false;
}

// Windows whose menu bar shows `menu` rebuild their bar (later, so that a
// popup being shown keeps its Qt menu).
void MenuChanged(HMENU menu) {
  std::vector<HWND> affected;
  for (HWND h : AllWindows()) {
    Lock lock(Mutex());
    Window* w = Find(h);
    // Only a window that is not a child has a menu bar, so the menu field of a child window is
    // left out here.
    if (w && w->menu && !(w->style & WS_CHILD) && M(w->menu)) {
      MenuObject* top = M(w->menu);
      // A bar is rebuilt for a change to its own menu or to a popup directly under it. Deeper
      // popups need no rebuild, since each is filled again from the model when it opens.
      bool direct = w->menu == menu;
      if (!direct)
        for (const MenuItem& i : top->items)
          if (i.sub == menu) direct = true;
      if (direct) affected.push_back(h);
    }
  }
  // The windows are gathered first and updated here, after the lock has been released.
  if (!HaveGui()) return;
  for (HWND h : affected) {
    // The zero timer runs once control is back in the event loop. The window may be destroyed by
    // then, hence the second test.
    if (IsGuiThread()) QTimer::singleShot(0, [h] { if (IsWindow(h)) ApplyMenu(h); });
    else SyncWidget(h);
  }
}

QString ItemText(const MenuItem& item) { return ToQString(item.text); }

void Populate(QMenu* qmenu, HMENU menu, HWND owner);

void AddItems(QWidget* target, HMENU menu, HWND owner) {
  std::vector<MenuItem> items;
  {
    // The items are copied under the lock and the Qt objects built without it, so changes to the
    // model during the build do not disturb the loop.
    Lock lock(Mutex());
    MenuObject* m = M(menu);
    if (!m) return;
    items = m->items;
  }
  // Callers pass a QMenuBar or a QMenu, so exactly one of these two pointers is set.
  auto* bar = qobject_cast<QMenuBar*>(target);
  auto* popup = qobject_cast<QMenu*>(target);
  // Counts separators too, because the position sent with WM_INITMENUPOPUP is the index in the
  // model.
  int index = 0;
  for (const MenuItem& item : items) {
    const bool disabled = (item.state & MFS_GRAYED) != 0;
    if (item.type & MFT_SEPARATOR) {
      if (popup) popup->addSeparator();
    } else if (item.sub) {
      QMenu* sub = bar ? bar->addMenu(ItemText(item)) : popup->addMenu(ItemText(item));
      sub->setEnabled(!disabled);
      HMENU subMenu = item.sub;
      const int position = index;
      // The order matters: the owner first gets the chance to enable, check or add items, and
      // Populate then shows the updated model. WM_INITMENU goes out only for popups directly on a
      // bar, as bar is null for nested ones.
      QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, subMenu, owner, position, bar] {
        if (bar) SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(owner)), 0);
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(subMenu),
                     MAKELPARAM(static_cast<WORD>(position), FALSE));
        Populate(sub, subMenu, owner);
      });
      Populate(sub, subMenu, owner);
    } else {
      QAction* action = bar ? bar->addAction(ItemText(item)) : popup->addAction(ItemText(item));
      action->setEnabled(!disabled);
      if (item.state & MFS_CHECKED) {
        action->setCheckable(true);
        action->setChecked(true);
      }
      const UINT id = item.id;
      action->setData(static_cast<uint>(id));
      QObject::connect(action, &QAction::triggered, action, [owner, id] {
        // Posted, so that the command runs after Qt has finished with the menu. Menus made by
        // FillQtMenu have no owner and post nothing; their id can be read from the action's data.
        if (owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
      });
    }
    ++index;
  }
}

void Populate(QMenu* qmenu, HMENU menu, HWND owner) {
  // The menu is filled again at each opening, so the former entries must go first or they would
  // appear twice.
  qmenu->clear();
  AddItems(qmenu, menu, owner);
}

}  // namespace

void BuildMenuBar(QMenuBar* bar, HMENU menu, HWND owner) {
  bar->clear();
  AddItems(bar, menu, owner);
}

// Fills a Qt menu from a popup menu (for the dialog service's popup menus).
void FillQtMenu(QMenu* qmenu, HMENU menu) {
  qmenu->clear();
  AddItems(qmenu, menu, nullptr);
}

namespace {
void AddTemplateItems(HMENU menu, const std::vector<MenuItemTemplate>& items) {
  for (const MenuItemTemplate& t : items) {
    if (t.flags & MF_SEPARATOR) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (t.flags & MF_POPUP) {
      // The submenu is created and filled before it is appended, because InsertMenuW refuses a
      // popup whose handle is not a live menu.
      HMENU sub = CreatePopupMenu();
      AddTemplateItems(sub, t.children);
      AppendMenuW(menu, MF_POPUP | (t.flags & ~MF_POPUP), reinterpret_cast<UINT_PTR>(sub), t.text.c_str());
    } else {
      AppendMenuW(menu, MF_STRING | t.flags, static_cast<UINT_PTR>(t.id), t.text.c_str());
    }
  }
}

// Finds and parses a text resource. On failure it returns false and leaves a message for the user
// in the last dialog error; what is the noun used in that message.
bool LoadScript(HINSTANCE instance, LPCWSTR name, LPCWSTR type, const char* what, ResourceScript* script) {
  HRSRC found = FindResourceW(instance, name, type);
  if (!found) {
    SetLastDialogError(ResourceMessage(what, name, " is not in the resource pack"));
    return false;
  }
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(instance, found)));
  std::string error;
  // The length comes from the resource itself, so the bytes need no terminator.
  if (!bytes || !ParseResourceScript(std::string_view(bytes, SizeofResource(instance, found)), script, &error)) {
    SetLastDialogError(std::string(what) + " in the resource pack is damaged: " + error);
    return false;
  }
  return true;
}
}  // namespace

HMENU CreateMenuFromTemplate(const MenuTemplate& t) {
  HMENU menu = CreateMenu();
  AddTemplateItems(menu, t.items);
  return menu;
}

// An empty template gives null, since CreateAcceleratorTableW refuses a count of 0.
HACCEL CreateAcceleratorsFromTemplate(const AcceleratorTemplate& t) {
  return CreateAcceleratorTableW(t.entries.data(), static_cast<int>(t.entries.size()));
}

}  // namespace plvui

using namespace plvui;

HMENU CreateMenu() {
  Lock lock(Mutex());
  return NewMenu(false);
}

HMENU CreatePopupMenu() {
  Lock lock(Mutex());
  return NewMenu(true);
}

BOOL DestroyMenu(HMENU menu) {
  std::vector<HMENU> subs;
  {
    Lock lock(Mutex());
    MenuObject* m = M(menu);
    if (!m) return FALSE;
    // The submenu handles are saved before the object is deleted and destroyed afterwards by
    // recursion.
    for (const MenuItem& i : m->items)
      if (i.sub) subs.push_back(i.sub);
    // Unregistered before the recursion, so a submenu that leads back here finds an unknown handle
    // and the recursion ends.
    Menus().erase(m);
    delete m;
    // Windows that showed this menu drop their handle to it.
    for (HWND h : AllWindows())
      if (Window* w = Find(h); w && w->menu == menu) w->menu = nullptr;
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  ResourceScript script;
  // The resource must hold exactly one menu; none or several count as failure.
  if (!LoadScript(instance, name, RT_MENU, "menu", &script) || script.menus.size() != 1) return nullptr;
  return CreateMenuFromTemplate(script.menus[0]);
}

HMENU GetMenu(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || (w->style & WS_CHILD) || (menu && !M(menu))) return FALSE;
    w->menu = menu;
    // The bar takes height from the window, so the surface is resized once the new height is
    // stored. A null menu removes the bar and sets the height to 0.
    w->menuBarHeight = menu ? GetSystemMetrics(SM_CYMENU) : 0;
    ResizeSurface(w);
  }
  // Called after the lock is released, with the model already final.
  ApplyMenu(hwnd);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  ApplyMenu(hwnd);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Lock lock(Mutex());
  MenuObject* m = M(menu);
  // Null stands for an unknown menu and a bad position, as it does for an item without a submenu.
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return nullptr;
  return m->items[static_cast<size_t>(position)].sub;
}

int GetMenuItemCount(HMENU menu) {
  Lock lock(Mutex());
  MenuObject* m = M(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Lock lock(Mutex());
  MenuObject* m = M(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return 0xFFFFFFFFu;
  const MenuItem& i = m->items[static_cast<size_t>(position)];
  // An item with a submenu has no command id and answers 0xFFFFFFFF, the same value as a bad
  // position.
  return i.sub ? 0xFFFFFFFFu : i.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Lock lock(Mutex());
  HMENU owner;
  size_t index;
  if (!Locate(menu, item, flags, &owner, &index)) return 0xFFFFFFFFu;
  const MenuItem& i = M(owner)->items[index];
  UINT state = i.state & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT);
  if (i.type & MFT_SEPARATOR) state |= MF_SEPARATOR;
  if (i.sub) {
    MenuObject* sub = M(i.sub);
    // The number of entries in the submenu is placed from bit 8 up: an enabled, unchecked item
    // with a popup of 3 entries adds 0x300 to MF_POPUP.
    state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return state;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR out, int count, UINT flags) {
  Lock lock(Mutex());
  HMENU owner;
  size_t index;
  if (!Locate(menu, item, flags, &owner, &index)) return 0;
  const std::u16string& text = M(owner)->items[index].text;
  // Without a buffer the full length is returned, not counting the terminator.
  if (!out || count <= 0) return static_cast<int>(text.size());
  // One unit is kept for the terminator: "Open" with count 3 copies "Op" and returns 2.
  const int n = std::min(static_cast<int>(text.size()), count - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
  return n;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  {
    Lock lock(Mutex());
    MenuObject* m = M(menu);
    // A popup handle is checked before anything changes, so this call does not add an item with a
    // dead submenu.
    if (!m || ((flags & MF_POPUP) && !M(reinterpret_cast<HMENU>(idOrPopup)))) return FALSE;
    MenuItem item = ItemFromFlags(flags, idOrPopup, text);
    if (position == 0xFFFFFFFFu) {
      m->items.push_back(item);
    } else {
      HMENU owner;
      size_t index;
      // By command id the place may lie in a submenu; the new item then goes in front of the one
      // found, in that submenu.
      if (!Locate(menu, position, flags & MF_BYPOSITION, &owner, &index)) {
        if (flags & MF_BYPOSITION) {
          m->items.push_back(item);  // past the end appends
        } else {
          return FALSE;
        }
      } else {
        auto& items = M(owner)->items;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), item);
      }
    }
  }
  MenuChanged(menu);
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  // 0xFFFFFFFF is the position InsertMenuW takes as an append, before any search.
  return InsertMenuW(menu, 0xFFFFFFFFu, flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  HMENU owner;
  {
    Lock lock(Mutex());
    size_t index;
    if (!Locate(menu, position, flags & MF_BYPOSITION, &owner, &index)) return FALSE;
    // The whole item is replaced: check marks, grayed state and item data are lost unless the
    // flags set them again.
    M(owner)->items[index] = ItemFromFlags(flags, idOrPopup, text);
  }
  MenuChanged(owner);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!info) return FALSE;
  MenuItem entry;
  // Keeps only the two type bits the model knows; other bits from the caller are dropped.
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) entry.type = info->fType & (MFT_SEPARATOR | MFT_RADIOCHECK);
  if (info->fMask & MIIM_STATE) entry.state = info->fState;
  if (info->fMask & MIIM_ID) entry.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) entry.sub = info->hSubMenu;
  if (info->fMask & MIIM_DATA) entry.data = info->dwItemData;
  if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData && !(entry.type & MFT_SEPARATOR))
    entry.text = ToU16(info->dwTypeData);
  {
    Lock lock(Mutex());
    MenuObject* m = M(menu);
    if (!m) return FALSE;
    HMENU owner = menu;
    size_t index = m->items.size();
    // A position at or past the end skips the search and appends, because index already equals the
    // size. An unknown command id fails instead.
    if (!(byPosition && item >= m->items.size()) && !Locate(menu, item, byPosition ? MF_BYPOSITION : 0, &owner, &index)) {
      if (!byPosition) return FALSE;
    }
    auto& items = M(owner)->items;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), entry);
  }
  MenuChanged(menu);
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  if (!info) return FALSE;
  Lock lock(Mutex());
  HMENU owner;
  size_t index;
  if (!Locate(menu, item, byPosition ? MF_BYPOSITION : 0, &owner, &index)) return FALSE;
  const MenuItem& i = M(owner)->items[index];
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = i.type;
  if (info->fMask & MIIM_STATE) info->fState = i.state;
  if (info->fMask & MIIM_ID) info->wID = i.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = i.sub;
  if (info->fMask & MIIM_DATA) info->dwItemData = i.data;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // cch is the buffer size on entry and the copied length on return: "Exit" with cch 3 gives
    // "Ex" and cch 2. Without a buffer it returns the full length, from which a caller can size
    // one.
    if (info->dwTypeData && info->cch > 0) {
      const UINT n = std::min<UINT>(static_cast<UINT>(i.text.size()), info->cch - 1);
      std::copy_n(i.text.data(), n, info->dwTypeData);
      info->dwTypeData[n] = 0;
      info->cch = n;
    } else {
      info->cch = static_cast<UINT>(i.text.size());
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!info) return FALSE;
  HMENU owner;
  {
    Lock lock(Mutex());
    size_t index;
    if (!Locate(menu, item, byPosition ? MF_BYPOSITION : 0, &owner, &index)) return FALSE;
    MenuItem& i = M(owner)->items[index];
    // Only the fields named in fMask change; the others keep their values, unlike ModifyMenuW,
    // which replaces the item.
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) i.type = info->fType & (MFT_SEPARATOR | MFT_RADIOCHECK);
    if (info->fMask & MIIM_STATE) i.state = info->fState;
    if (info->fMask & MIIM_ID) i.id = info->wID;
    if (info->fMask & MIIM_SUBMENU) i.sub = info->hSubMenu;
    if (info->fMask & MIIM_DATA) i.data = info->dwItemData;
    if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData) i.text = ToU16(info->dwTypeData);
  }
  MenuChanged(owner);
  return TRUE;
}

namespace {
// Takes an item out of its menu; DeleteMenu also destroys its submenu.
BOOL TakeItem(HMENU menu, UINT position, UINT flags, bool destroySubmenu) {
  HMENU sub = nullptr;
  HMENU owner;
  {
    Lock lock(Mutex());
    size_t index;
    if (!Locate(menu, position, flags & MF_BYPOSITION, &owner, &index)) return FALSE;
    auto& items = M(owner)->items;
    // Read before the erase, which ends the life of the item.
    sub = items[index].sub;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // RemoveMenu leaves the submenu alive, and the caller can use its handle again or must destroy
  // it.
  if (sub && destroySubmenu) DestroyMenu(sub);
  MenuChanged(owner);
  return TRUE;
}
}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return TakeItem(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return TakeItem(menu, position, flags, false); }

namespace {
// Sets or clears state bits of an item; the bits it had before, or -1.
UINT ChangeItemState(HMENU menu, UINT item, UINT flags, UINT mask, UINT set) {
  HMENU owner;
  UINT old;
  {
    Lock lock(Mutex());
    size_t index;
    if (!Locate(menu, item, flags & MF_BYPOSITION, &owner, &index)) return 0xFFFFFFFFu;
    MenuItem& i = M(owner)->items[index];
    old = i.state & mask;
    // set is limited to mask, so state bits outside the mask are untouched.
    i.state = (i.state & ~mask) | (set & mask);
  }
  MenuChanged(owner);
  return old;
}
}  // namespace

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  // Flags with neither MF_GRAYED nor MF_DISABLED clear the grayed bits, which enables the item.
  // The result is the earlier grayed state, or 0xFFFFFFFF when no item was found.
  return ChangeItemState(menu, item, flags, MFS_GRAYED, flags & (MF_GRAYED | MF_DISABLED));
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  return ChangeItemState(menu, item, flags, MFS_CHECKED, flags & MF_CHECKED);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!M(menu)) return FALSE;
  if (owner && !(flags & TPM_NONOTIFY)) {
    // Sent before the menu is shown, so the owner can still update its items; TPM_NONOTIFY
    // suppresses it.
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  const UINT chosen = GetDialogService()->ChooseMenuItem(menu, owner, POINT{x, y});
  // With TPM_RETURNCMD the chosen id is the result and no WM_COMMAND is posted; 0 means nothing
  // was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
  ResourceScript script;
  if (!LoadScript(instance, name, RT_ACCELERATOR, "accelerator table", &script) || script.accelerators.size() != 1)
    return nullptr;
  return CreateAcceleratorsFromTemplate(script.accelerators[0]);
}

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (count <= 0 || !entries || count > 32767) return nullptr;
  Lock lock(Mutex());
  auto* table = new AccelObject;
  // The entries are copied, so the caller's array may go away after the call.
  table->entries.assign(entries, entries + count);
  Accels().insert(table);
  return reinterpret_cast<HACCEL>(table);
}

BOOL DestroyAcceleratorTable(HACCEL handle) {
  Lock lock(Mutex());
  if (!Accels().count(handle)) return FALSE;
  auto* table = reinterpret_cast<AccelObject*>(handle);
  Accels().erase(table);
  delete table;
  return TRUE;
}

int CopyAcceleratorTableW(HACCEL handle, ACCEL* out, int count) {
  Lock lock(Mutex());
  if (!Accels().count(handle)) return 0;
  auto* table = reinterpret_cast<AccelObject*>(handle);
  const int total = static_cast<int>(table->entries.size());
  // A null buffer asks for the number of entries; otherwise at most count of them are copied.
  if (!out) return total;
  const int n = std::min(total, count);
  std::copy_n(table->entries.begin(), n, out);
  return n;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL handle, MSG* msg) {
  if (!msg || !hwnd || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  std::vector<ACCEL> entries;
  {
    Lock lock(Mutex());
    if (!Accels().count(handle)) return 0;
    // Works on a copy because the handlers run by the messages below could destroy the table.
    entries = reinterpret_cast<AccelObject*>(handle)->entries;
  }
  BYTE mods = 0;
  if (GetKeyState(VK_SHIFT) < 0) mods |= FSHIFT;
  if (GetKeyState(VK_CONTROL) < 0) mods |= FCONTROL;
  // Bit 29 of lParam is the Alt flag of the key message itself, taken along with the current key
  // state.
  if (GetKeyState(VK_MENU) < 0 || (msg->lParam & (1 << 29))) mods |= FALT;
  for (const ACCEL& a : entries) {
    if (!(a.fVirt & FVIRTKEY) || a.key != msg->wParam) continue;
    // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
    if ((a.fVirt & (FSHIFT | FCONTROL | FALT)) != mods) continue;
    // The menu is brought up to date first; a disabled item's key does nothing more.
    HMENU bar = GetMenu(hwnd);
    HMENU owner = nullptr;
    size_t index = 0;
    bool found;
    {
      Lock lock(Mutex());
      // A command that is in no menu, or a window without a bar, skips the menu update and is sent
      // directly.
      found = bar && Locate(bar, a.cmd, MF_BYCOMMAND, &owner, &index);
    }
    if (found) {
      SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
      // The item lies in a popup, so that popup's owner is told as if it were opening. position is
      // the index on the bar of the top-level entry that leads to it, also when the popup is
      // nested deeper.
      if (owner != bar) {
        int position = 0;
        {
          Lock lock(Mutex());
          MenuObject* top = M(bar);
          for (size_t i = 0; top && i < top->items.size(); ++i)
            if (top->items[i].sub && Contains(top->items[i].sub, owner)) position = static_cast<int>(i);
        }
        SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(owner), MAKELPARAM(static_cast<WORD>(position), FALSE));
      }
      // The state is read after the messages, since their handlers may just have grayed the item.
      // Returning 1 still consumes the key.
      if (GetMenuState(bar, a.cmd, MF_BYCOMMAND) & MFS_GRAYED) return 1;
    }
    // The high word 1 marks the command as coming from an accelerator; the menu paths above send 0
    // there.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  // No entry matched, so the caller goes on with the normal handling of the key.
  return 0;
}
