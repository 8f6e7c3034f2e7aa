/*
 * Reads file names and the drop point from a handle that is either a global memory block or a heap
 * struct made by CreateDropHandle. The readers try GlobalLock first and fall back to the struct's
 * own fields when it gives null. DragFinish ends both kinds, so the handle must not be used after
 * it.
 */
#include "platform/ui/ShellDrop.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/GlobalMemory.h"

struct HDROP__ {
  std::vector<std::u16string> files;
  POINT point{};
};

namespace {

// The names of a CF_HDROP global block; false for a handle that is no block.
bool BlockNames(HDROP drop, std::vector<std::u16string>* names) {
  auto* block = reinterpret_cast<HGLOBAL>(drop);
  const void* bytes = GlobalLock(block);
  if (!bytes) return false;
  plvui::ReadDropFilesBlock(bytes, GlobalSize(block), names);
  GlobalUnlock(block);
  return true;
}

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, WCHAR* buffer, UINT size) {
  if (!drop) return 0;
  std::vector<std::u16string> blockNames;
  // BlockNames runs before the reference binds, and neither list is copied.
  const std::vector<std::u16string>& files = BlockNames(drop, &blockNames) ? blockNames : drop->files;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(files.size());
  if (index >= files.size()) return 0;
  const std::u16string& name = files[index];
  if (!buffer) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  // One unit is kept for the terminator: size 4 with a 10-unit name copies 3 units and returns 3.
  const size_t n = std::min<size_t>(name.size(), size - 1);
  std::copy(name.begin(), name.begin() + static_cast<ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  if (!drop || !point) return FALSE;
  auto* block = reinterpret_cast<HGLOBAL>(drop);
  if (const void* bytes = GlobalLock(block)) {
    DROPFILES header{};
    const bool whole = GlobalSize(block) >= sizeof header;
    if (whole) std::memcpy(&header, bytes, sizeof header);
    GlobalUnlock(block);
    *point = header.pt;
    // A block too short for the header gives point 0,0 and FALSE; with fNC set the stored point is
    // still written, but the answer is FALSE.
    return whole && !header.fNC;
  }
  *point = drop->point;
  return drop->point.x >= 0 && drop->point.y >= 0;
}

void DragFinish(HDROP drop) {
  if (!drop) return;
  // GlobalFree returns null on success; otherwise the handle is taken for a CreateDropHandle
  // struct and deleted.
  if (GlobalFree(reinterpret_cast<HGLOBAL>(drop)) == nullptr) return;
  delete drop;
}

HDROP CreateDropHandle(const std::vector<std::u16string>& files, POINT point) {
  auto* drop = new HDROP__;
  drop->files = files;
  drop->point = point;
  return drop;
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  if (!plvui::IsGuiThread()) return;
  QWidget* w = plvui::WidgetFor(hwnd);
  if (!w) return;
  w->setAcceptDrops(accept != FALSE);
  // The client widget of a top-level window receives the drop.
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->property("plvHwnd") == w->property("plvHwnd")) child->setAcceptDrops(accept != FALSE);
}
