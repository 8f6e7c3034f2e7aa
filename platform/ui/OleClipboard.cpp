/*
 * Joins the clipboard functions and IDataObject in both directions, with OleDuplicateData making
 * the copy each time. Going in, the formats are enumerated, fetched and set in one stretch while
 * the clipboard stays open. Coming out, nothing is fetched until GetData, so a data object follows
 * later clipboard changes instead of keeping a snapshot, and a format confirmed by QueryGetData
 * may be gone when GetData asks for it.
 */
#include "platform/ui/OleClipboard.h"

#include <atomic>
#include <new>

#include "platform/win32/Clipboard.h"

namespace {

// Reads the clipboard at each request; only global-block formats.
class ClipboardData final : public IDataObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    const HRESULT ok = QueryGetData(format);
    if (ok != S_OK) return ok;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    // The handle from GetClipboardData still belongs to the clipboard, so it is duplicated before
    // the clipboard closes. The caller owns the duplicate.
    HANDLE copy = OleDuplicateData(GetClipboardData(format->cfFormat), format->cfFormat, GMEM_MOVEABLE);
    CloseClipboard();
    if (!copy) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    // A bit test: a request for 5 (TYMED_HGLOBAL | TYMED_ISTREAM) passes and is answered with a
    // block.
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    return IsClipboardFormatAvailable(format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  ~ClipboardData() = default;
  std::atomic<int32_t> refs_{1};
};

}  // namespace

HRESULT OleSetClipboard(IDataObject* data) {
  if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
  EmptyClipboard();
  HRESULT result = S_OK;
  IEnumFORMATETC* formats = nullptr;
  if (data && SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &formats)) && formats) {
    FORMATETC format{};
    ULONG fetched = 0;
    while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
      if (!(format.tymed & TYMED_HGLOBAL)) continue;
      // Narrowed to a block, so a source offering 5 (block or stream) is asked for 1 and has no
      // reason to answer with a stream.
      FORMATETC wanted = format;
      wanted.tymed = TYMED_HGLOBAL;
      STGMEDIUM medium{};
      if (data->GetData(&wanted, &medium) != S_OK) continue;
      if (medium.tymed == TYMED_HGLOBAL) {
        HANDLE copy = OleDuplicateData(medium.hGlobal, format.cfFormat, GMEM_MOVEABLE);
        // Once SetClipboardData succeeds the clipboard owns the copy; only a refused one is freed
        // here. A failure is remembered in the result, but the remaining formats are still tried.
        if (!copy || !SetClipboardData(format.cfFormat, copy)) {
          if (copy) GlobalFree(copy);
          result = E_OUTOFMEMORY;
        }
      }
      ReleaseStgMedium(&medium);
    }
    formats->Release();
  }
  CloseClipboard();
  return result;
}

HRESULT OleGetClipboard(IDataObject** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) ClipboardData;
  return *out ? S_OK : E_OUTOFMEMORY;
}
