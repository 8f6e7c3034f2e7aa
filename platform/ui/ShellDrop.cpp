#include "platform/ui/ShellDrop.h"

#include <algorithm>

#include "platform/ui/UiCore.h"

struct HDROP__ {
  std::vector<std::u16string> files;
  POINT point{};
};

UINT DragQueryFileW(HDROP drop, UINT index, WCHAR* buffer, UINT size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::u16string& name = drop->files[index];
  if (!buffer) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(name.size(), size - 1);
  std::copy(name.begin(), name.begin() + static_cast<ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  if (!drop || !point) return FALSE;
  *point = drop->point;
  return drop->point.x >= 0 && drop->point.y >= 0;
}

void DragFinish(HDROP drop) { delete drop; }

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
