/*
 * Wraps the COM drag-image helper, created once in the constructor and released in the destructor;
 * when creation fails the pointer stays null and calls answer E_FAIL.
 */
#include "studio/authoring/browser/DragSourceHelper.h"

CDragSourceHelper::CDragSourceHelper() {
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDragSourceHelper,
                              reinterpret_cast<void**>(&helper_))))
    helper_ = nullptr;
}

CDragSourceHelper::~CDragSourceHelper() { SafeRelease(helper_); }

HRESULT CDragSourceHelper::InitializeFromWindow(HWND window, POINT* point, IDataObject* data) {
  return helper_ ? helper_->InitializeFromWindow(window, point, data) : E_FAIL;
}
