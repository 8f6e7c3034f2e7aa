// Media-type helpers: copying and freeing AM_MEDIA_TYPE values and the
// CMediaType value class the filters use.
#pragma once

#include "platform/com/Stream.h"
#include "platform/dshow/DShowTypes.h"

// Frees the format block of `mt` (not `mt` itself) and clears it.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the CoTaskMemAlloc'ed type itself.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy; E_OUTOFMEMORY when the format block cannot be allocated (the
// target is then left without a format).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A CoTaskMemAlloc'ed deep copy, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID& major);
  CMediaType(const AM_MEDIA_TYPE& other);
  CMediaType(const CMediaType& other);
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  ~CMediaType();

  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  // False for a type with a null major type.
  bool IsValid() const { return majortype != GUID_NULL; }
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  void SetSampleSize(ULONG size);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of `data`.
  bool SetFormat(const void* data, ULONG length);
  // A zeroed format block of `length` bytes (the old one is freed); null
  // when it cannot be allocated.
  BYTE* AllocFormatBuffer(ULONG length);
  void ResetFormatBuffer();
  // Same major type, subtype and format type where `partial` names them
  // (null GUIDs match anything).
  bool MatchesPartial(const CMediaType* partial) const;
  bool IsPartiallySpecified() const;
  void InitMediaType();
};
