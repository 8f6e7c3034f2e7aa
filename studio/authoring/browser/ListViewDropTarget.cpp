/*
 * Takes one clipboard format and passes matching drops to the list; OnDrop returns true even when
 * a null or unsuitable argument skips the forwarding.
 */
#include "studio/authoring/browser/ListViewDropTarget.h"

CListViewDropTarget::CListViewDropTarget(HWND window, FileListDrop* list) : CIDropTarget(window), list_(list) {
  AddSupportedFormat(FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
}

bool CListViewDropTarget::OnDrop(FORMATETC* format, STGMEDIUM* medium, DWORD*) {
  if (list_ && format && medium && format->cfFormat == CF_HDROP && medium->tymed == TYMED_HGLOBAL)
    list_->DropFiles(medium->hGlobal);
  return true;
}
