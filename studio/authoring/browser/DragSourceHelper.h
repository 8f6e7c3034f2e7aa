// CDragSourceHelper: the system's drag-image helper for a drag source. The
// desktop offers none here, so drags go without a drag image and
// InitializeFromWindow answers E_FAIL.
#pragma once

#include "platform/ui/OleDataTransfer.h"

class CDragSourceHelper {
 public:
  CDragSourceHelper();
  virtual ~CDragSourceHelper();
  CDragSourceHelper(const CDragSourceHelper&) = delete;
  CDragSourceHelper& operator=(const CDragSourceHelper&) = delete;

  HRESULT InitializeFromWindow(HWND window, POINT* point, IDataObject* data);

 private:
  IDragSourceHelper* helper_ = nullptr;
};
