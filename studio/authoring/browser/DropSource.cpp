/*
 * Answers the drag loop's questions for the source: whether to go on, drop or cancel, and which
 * cursor to show. A drop is remembered in a flag that the owner can read afterwards.
 */
#include "studio/authoring/browser/DropSource.h"

#include "platform/ui/UserConstants.h"

HRESULT CIDropSource::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDropSource) {
    *object = static_cast<IDropSource*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDropSource::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CIDropSource::Release() {
  const int32_t left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CIDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed) return DRAGDROP_S_CANCEL;
  // The drag goes on while either button is down, so releasing one of two held buttons does not
  // drop.
  if (!(keyState & static_cast<DWORD>(MK_LBUTTON | MK_RBUTTON))) {
    dropped_ = true;
    return DRAGDROP_S_DROP;
  }
  return S_OK;
}

HRESULT CIDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }
