/*
 * Walks a private list of format records with a cursor that Next and Skip advance and Reset
 * returns to the start. Because the list is held by value, the enumerator stays valid after the
 * object it came from has changed or gone.
 */
#include "studio/authoring/browser/EnumFormatEtc.h"

#include <new>

CEnumFormatEtc::CEnumFormatEtc(std::vector<FORMATETC> records, size_t cursor)
    : records_(std::move(records)), cursor_(cursor) {}

HRESULT CEnumFormatEtc::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumFORMATETC) {
    *object = static_cast<IEnumFORMATETC*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CEnumFormatEtc::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CEnumFormatEtc::Release() {
  const int32_t left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CEnumFormatEtc::Next(ULONG count, FORMATETC* records, ULONG* fetched) {
  if (fetched) *fetched = 0;
  // The caller may omit fetched only when asking for one record, since the result code then tells
  // whether it arrived.
  if (count == 0 || !records || cursor_ >= records_.size() || (!fetched && count != 1)) return S_FALSE;
  ULONG copied = 0;
  while (copied < count && cursor_ < records_.size()) records[copied++] = records_[cursor_++];
  if (fetched) *fetched = copied;
  // With one record left and a count of 2, that record is delivered, fetched is 1 and the result
  // is S_FALSE.
  return copied == count ? S_OK : S_FALSE;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
  if (cursor_ + count >= records_.size()) return S_FALSE;
  cursor_ += count;
  return S_OK;
}

HRESULT CEnumFormatEtc::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT CEnumFormatEtc::Clone(IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  CEnumFormatEtc* made = nullptr;
  try {
    // The clone starts at the current position and then moves independently.
    made = new CEnumFormatEtc(records_, cursor_);
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  made->AddRef();
  *out = made;
  return S_OK;
}
