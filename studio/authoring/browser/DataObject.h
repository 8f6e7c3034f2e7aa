// CIDataObject: a data object that carries formats and their media, for
// drag and drop and the clipboard. Formats and media are stored in pairs, in
// the order they were set; a medium set with release owned by the object is
// released when the object goes.
//
// Lifecycle: the reference count starts at 0 (the creator calls AddRef);
// Release deletes the object at 0. UI thread.
#pragma once

#include <vector>

#include "platform/ui/OleDataTransfer.h"

class CIDataObject : public IDataObject {
 public:
  CIDataObject() = default;
  CIDataObject(const CIDataObject&) = delete;
  CIDataObject& operator=(const CIDataObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  // The last stored format decides a failure: DV_E_CLIPFORMAT when it shares
  // a medium bit with the request, DV_E_TYMED when it does not.
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT DUnadvise(DWORD connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

  // Fills `destination` from `source`: handle media are duplicated (a file
  // medium's name is copied), stream and storage media shared with a
  // reference, the release object shared with a reference. False when a
  // handle could not be duplicated.
  static bool CopyMedium(STGMEDIUM* destination, const STGMEDIUM* source, const FORMATETC* format);

 protected:
  virtual ~CIDataObject();

 private:
  int32_t refs_ = 0;
  std::vector<FORMATETC*> formats_;
  std::vector<STGMEDIUM*> media_;
};
