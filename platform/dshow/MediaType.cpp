/*
 * Manages the memory and references owned by an AM_MEDIA_TYPE and wraps them in a value class. The
 * format block comes from CoTaskMemAlloc and pUnk is a counted reference, so copying duplicates
 * the first and adds to the second, and freeing undoes both. Copy construction, assignment and
 * destruction of the class go through the free functions.
 */
#include "platform/dshow/MediaType.h"

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// Overwrites the target without freeing it, so whatever it owned must be released before;
// operator= does this with FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  if (target == source) return S_OK;
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  // The struct assignment copied the bare pointer; FreeMediaType releases it once for each copy,
  // so this copy needs its own reference.
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID& major) {
  InitMediaType();
  majortype = major;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) {
  InitMediaType();
  CopyMediaType(this, &other);
}

CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  // Freeing first would destroy the source of a self-assignment.
  if (&other != this) {
    FreeMediaType(*this);
    CopyMediaType(this, &other);
  }
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

// Clears without freeing, so it suits only a struct that owns nothing.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
  }
  lSampleSize = size;
}

// The old block is freed before the copy, so data must not point into it; length 0 leaves no
// format and succeeds.
bool CMediaType::SetFormat(const void* data, ULONG length) {
  BYTE* block = AllocFormatBuffer(length);
  if (!block && length) return false;
  if (length) std::memcpy(block, data, length);
  return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, length);
  // The length is set only once the block exists, so a failed allocation leaves an empty format.
  cbFormat = length;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// A partial type with a major type and GUID_NULL elsewhere matches every subtype and format of
// that major type; its format bytes count only when its formattype is set.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype) return false;
    if (partial->cbFormat != cbFormat) return false;
    if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return false;
  }
  return true;
}

bool CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// Only Data1 may differ from the pattern, and its value is not checked, so 0 passes too.
bool IsFourCCGuid(REFGUID g, DWORD* fourcc) {
  const GUID pattern = FourCCGuid(0u);
  if (g.Data2 != pattern.Data2 || g.Data3 != pattern.Data3 ||
      std::memcmp(g.Data4, pattern.Data4, sizeof(g.Data4)) != 0)
    return false;
  if (fourcc) *fourcc = g.Data1;
  return true;
}
