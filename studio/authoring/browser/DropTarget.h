// CIDropTarget: the base of the program's drop targets. It accepts the
// formats added to it (the first one the dragged data offers is used),
// chooses the effect from the keys and what the source allows, and hands a
// drop to the derived class's OnDrop. The source is always told
// DROPEFFECT_NONE after a drop.
//
// Lifecycle: the reference count starts at 0 (the creator calls AddRef);
// Release deletes it at 0. UI thread.
#pragma once

#include <vector>

#include "platform/ui/OleDataTransfer.h"

class CIDropTarget : public IDropTarget {
 public:
  explicit CIDropTarget(HWND window);
  CIDropTarget(const CIDropTarget&) = delete;
  CIDropTarget& operator=(const CIDropTarget&) = delete;

  void AddSupportedFormat(const FORMATETC& format);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

  // The effect for the keys (Ctrl+Shift link, Ctrl copy, Shift move; no key:
  // the first of copy, move, link the source allows in *effect); true when
  // it is not DROPEFFECT_NONE.
  bool QueryDrop(DWORD keyState, DWORD* effect);

 protected:
  virtual ~CIDropTarget();
  // True when the caller is to release the medium afterwards.
  virtual bool OnDrop(FORMATETC* format, STGMEDIUM* medium, DWORD* effect) = 0;

  HWND window_;

 private:
  int32_t refs_ = 0;
  bool allowDrop_ = false;
  IDropTargetHelper* helper_ = nullptr;
  std::vector<FORMATETC> formats_;
  ptrdiff_t matched_ = -1;
};
