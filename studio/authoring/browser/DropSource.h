// CIDropSource: the source side of a drag: Escape cancels, releasing both
// mouse buttons drops (and marks the drop as done).
//
// Lifecycle: the reference count starts at 0 (the creator calls AddRef);
// Release deletes it at 0. UI thread.
#pragma once

#include "platform/ui/OleDataTransfer.h"

class CIDropSource : public IDropSource {
 public:
  CIDropSource() = default;
  CIDropSource(const CIDropSource&) = delete;
  CIDropSource& operator=(const CIDropSource&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT GiveFeedback(DWORD effect) override;

  bool Dropped() const { return dropped_; }

 protected:
  virtual ~CIDropSource() = default;

 private:
  int32_t refs_ = 0;
  bool dropped_ = false;
};
