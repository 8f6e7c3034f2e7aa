/*
 * Keeps a list of formats and a parallel list of media, where equal indexes belong together.
 * SetData appends a pair, either taking over the caller's medium or duplicating it, and GetData
 * hands out a duplicate of the first match, so the stored medium stays with the object. CopyMedium
 * does the duplicating in both directions. EnumFormatEtc gives a snapshot of the formats that
 * later SetData calls do not change.
 */
#include "studio/authoring/browser/DataObject.h"

#include <cstring>
#include <new>

#include "studio/authoring/browser/EnumFormatEtc.h"

CIDataObject::~CIDataObject() {
  for (STGMEDIUM* medium : media_) {
    // This frees what the medium holds; the STGMEDIUM structure itself was allocated in SetData
    // and is deleted separately.
    ReleaseStgMedium(medium);
    delete medium;
  }
  for (FORMATETC* format : formats_) delete format;
}

HRESULT CIDataObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDataObject) {
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CIDataObject::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CIDataObject::Release() {
  // The count is kept in a local because the member is gone once the object has deleted itself.
  const int32_t left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CIDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  for (size_t i = 0; i < formats_.size(); ++i) {
    const FORMATETC& stored = *formats_[i];
    // One shared medium bit is enough, but aspect and clipboard format must be equal. With two
    // matching entries the one set first wins.
    if ((stored.tymed & format->tymed) && stored.dwAspect == format->dwAspect &&
        stored.cfFormat == format->cfFormat) {
      return CopyMedium(medium, media_[i], &stored) ? S_OK : E_OUTOFMEMORY;
    }
  }
  return DV_E_FORMATETC;
}

HRESULT CIDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CIDataObject::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
  HRESULT result = DV_E_TYMED;
  for (const FORMATETC* stored : formats_) {
    if (stored->tymed & format->tymed) {
      if (stored->cfFormat == format->cfFormat) return S_OK;
      result = DV_E_CLIPFORMAT;
    } else {
      // Each mismatch overwrites the previous one: for an HGLOBAL request, a stored HGLOBAL of
      // another format followed by a stream ends as DV_E_TYMED.
      result = DV_E_TYMED;
    }
  }
  return result;
}

HRESULT CIDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
}

// Adds a pair without looking for an existing one of the same format. On failure both lists are
// unchanged, and the caller still owns its medium even if release was set.
HRESULT CIDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  auto* storedFormat = new (std::nothrow) FORMATETC(*format);
  auto* storedMedium = new (std::nothrow) STGMEDIUM{};
  if (!storedFormat || !storedMedium) {
    delete storedFormat;
    delete storedMedium;
    return E_OUTOFMEMORY;
  }
  // With release set, the structure is copied bit for bit and its handles now belong to this
  // object, so the caller must not release them after S_OK.
  if (release) {
    *storedMedium = *medium;
  } else if (!CopyMedium(storedMedium, medium, format)) {
    delete storedFormat;
    delete storedMedium;
    return E_OUTOFMEMORY;
  }
  try {
    // Room is made in both lists first, so neither push_back below can throw and leave the lists
    // with different lengths.
    formats_.reserve(formats_.size() + 1);
    media_.reserve(media_.size() + 1);
  } catch (const std::bad_alloc&) {
    // Only a duplicate made here is released; with release set the contents are still the
    // caller's.
    if (!release) ReleaseStgMedium(storedMedium);
    delete storedFormat;
    delete storedMedium;
    return E_OUTOFMEMORY;
  }
  formats_.push_back(storedFormat);
  media_.push_back(storedMedium);
  return S_OK;
}

HRESULT CIDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> records;
  try {
    records.reserve(formats_.size());
    for (const FORMATETC* format : formats_) records.push_back(*format);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* made = new (std::nothrow) CEnumFormatEtc(std::move(records));
  if (!made) return E_OUTOFMEMORY;
  // A new enumerator starts at a count of 0, so this is the reference the caller receives.
  made->AddRef();
  *out = made;
  return S_OK;
}

HRESULT CIDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT CIDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }

HRESULT CIDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

bool CIDataObject::CopyMedium(STGMEDIUM* destination, const STGMEDIUM* source, const FORMATETC* format) {
  if (!destination || !source || !format) return false;
  *destination = STGMEDIUM{};
  bool copied = true;
  switch (source->tymed) {
    case TYMED_HGLOBAL:
    case TYMED_GDI:
    case TYMED_MFPICT:
    case TYMED_ENHMF:
      // The handle kinds share one union in STGMEDIUM, so hGlobal stands for all four; the
      // clipboard format tells OleDuplicateData how to copy.
      destination->hGlobal = OleDuplicateData(source->hGlobal, format->cfFormat, 0);
      // A null source handle counts as copied; only a real handle that yields null is a failure.
      copied = !source->hGlobal || destination->hGlobal;
      break;
    case TYMED_FILE:
      if (source->lpszFileName) {
        size_t n = 0;
        while (source->lpszFileName[n]) ++n;
        // The name comes from the COM task allocator because ReleaseStgMedium frees it with that
        // allocator.
        auto* name = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
        if (name) std::memcpy(name, source->lpszFileName, (n + 1) * sizeof(WCHAR));
        destination->lpszFileName = name;
        copied = name != nullptr;
      }
      break;
    case TYMED_ISTREAM:
      destination->pstm = source->pstm;
      if (source->pstm) source->pstm->AddRef();
      break;
    case TYMED_ISTORAGE:
      destination->pstg = source->pstg;
      if (source->pstg) source->pstg->AddRef();
      break;
    default:
      break;
  }
  // On failure the destination still has a tymed of zero, so it describes no medium and needs no
  // release.
  if (!copied) return false;
  destination->tymed = source->tymed;
  destination->pUnkForRelease = source->pUnkForRelease;
  if (source->pUnkForRelease) source->pUnkForRelease->AddRef();
  return true;
}
