/*
 * Negotiates a drag over a window and passes the dropped data to a derived class. DragEnter looks
 * for the first supported format the data offers and remembers its index; DragOver and Drop rely
 * on that result, and leaving or dropping clears it. QueryDrop turns keys and allowed effects into
 * one effect at each step. The optional system helper is told of each event first.
 */
#include "studio/authoring/browser/DropTarget.h"

#include "platform/ui/UserConstants.h"

CIDropTarget::CIDropTarget(HWND window) : window_(window) {
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper,
                              reinterpret_cast<void**>(&helper_))))
    helper_ = nullptr;
}

CIDropTarget::~CIDropTarget() { SafeRelease(helper_); }

// The order of the calls is the order of preference, since DragEnter stops at the first match.
void CIDropTarget::AddSupportedFormat(const FORMATETC& format) { formats_.push_back(format); }

HRESULT CIDropTarget::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDropTarget) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDropTarget::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CIDropTarget::Release() {
  const int32_t left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

bool CIDropTarget::QueryDrop(DWORD keyState, DWORD* effect) {
  if (!effect) return false;
  // Without a matching format no effect is offered, whatever keys are held.
  if (!allowDrop_) {
    *effect = DROPEFFECT_NONE;
    return false;
  }
  const bool ctrl = (keyState & static_cast<DWORD>(MK_CONTROL)) != 0;
  const bool shift = (keyState & static_cast<DWORD>(MK_SHIFT)) != 0;
  DWORD wanted = DROPEFFECT_NONE;
  if (ctrl && shift) wanted = DROPEFFECT_LINK;
  else if (ctrl) wanted = DROPEFFECT_COPY;
  else if (shift) wanted = DROPEFFECT_MOVE;
  // On entry *effect holds the set of effects the source allows; it is read here before the single
  // chosen effect replaces it.
  const DWORD allowed = *effect;
  DWORD result = DROPEFFECT_NONE;
  if (wanted == DROPEFFECT_NONE) {
    for (const DWORD candidate : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
      if (allowed & candidate) {
        result = candidate;
        break;
      }
    }
  } else if (allowed & wanted) {
    // A key combination has no fallback: Shift held over a source allowing only copy and link
    // gives DROPEFFECT_NONE.
    result = wanted;
  }
  *effect = result;
  return result != DROPEFFECT_NONE;
}

HRESULT CIDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
  if (!data || !effect) return E_INVALIDARG;
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->DragEnter(window_, data, &p, *effect);
  }
  // The previous match is cleared first, so data with no supported format cannot inherit it.
  matched_ = -1;
  allowDrop_ = false;
  for (size_t i = 0; i < formats_.size(); ++i) {
    if (data->QueryGetData(&formats_[i]) == S_OK) {
      matched_ = static_cast<ptrdiff_t>(i);
      allowDrop_ = true;
      break;
    }
  }
  // The boolean is not needed here, as the answer to the source travels in *effect.
  QueryDrop(keyState, effect);
  return S_OK;
}

HRESULT CIDropTarget::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->DragOver(&p, *effect);
  }
  QueryDrop(keyState, effect);
  return S_OK;
}

HRESULT CIDropTarget::DragLeave() {
  if (helper_) helper_->DragLeave();
  matched_ = -1;
  allowDrop_ = false;
  return S_OK;
}

HRESULT CIDropTarget::Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
  if (!data || !effect) return E_INVALIDARG;
  if (helper_) {
    POINT p{point.x, point.y};
    helper_->Drop(data, &p, *effect);
  }
  // QueryDrop runs again because the keys may have changed since the last DragOver.
  if (QueryDrop(keyState, effect) && allowDrop_ && matched_ >= 0) {
    FORMATETC* format = &formats_[static_cast<size_t>(matched_)];
    STGMEDIUM medium{};
    if (data->GetData(format, &medium) == S_OK) {
      // When OnDrop returns false it has kept the medium, and releasing it here would free data
      // still in use.
      if (OnDrop(format, &medium, effect)) ReleaseStgMedium(&medium);
    }
  }
  allowDrop_ = false;
  matched_ = -1;
  *effect = DROPEFFECT_NONE;
  return S_OK;
}
