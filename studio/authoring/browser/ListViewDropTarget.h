// CListViewDropTarget: the file list's drop target. It accepts CF_HDROP in a
// global block and hands the dropped file list to the list's drop operation.
//
// Lifecycle: as CIDropTarget; the file list outlives it (it revokes the
// target before it goes). UI thread.
#pragma once

#include "studio/authoring/browser/DropTarget.h"

// What a file list does with a dropped CF_HDROP block (still owned by the caller).
class FileListDrop {
 public:
  virtual void DropFiles(HGLOBAL files) = 0;

 protected:
  ~FileListDrop() = default;
};

class CListViewDropTarget : public CIDropTarget {
 public:
  CListViewDropTarget(HWND window, FileListDrop* list);

 protected:
  bool OnDrop(FORMATETC* format, STGMEDIUM* medium, DWORD* effect) override;

 private:
  FileListDrop* list_;
};
