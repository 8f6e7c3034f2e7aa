// The per-property shared/exclusive lock taken with LockProperty.
#pragma once

#include "platform/com/Unknown.h"

struct IQBPropertySet;
struct QBProperty;

// {C791C11E-F080-467B-8A0A-C63308D2B26B}
inline constexpr IID IID_IQBPropertyLock = {0xC791C11E, 0xF080, 0x467B, {0x8A, 0x0A, 0xC6, 0x33, 0x08, 0xD2, 0xB2, 0x6B}};
// {AE1D1C08-5F99-4A16-AFAB-F68AA753F9E9}
inline constexpr CLSID CLSID_CQBPropertyLock = {0xAE1D1C08, 0x5F99, 0x4A16, {0xAF, 0xAB, 0xF6, 0x8A, 0xA7, 0x53, 0xF9, 0xE9}};

// Lock states reported by GetState.
constexpr int32_t QBLOCK_FREE = 0;
constexpr int32_t QBLOCK_SHARED = 1;
constexpr int32_t QBLOCK_EXCLUSIVE = 2;

// Every hold of the lock is one reference: Lock (and AddRef by a holder)
// takes one more hold of the same kind, Release gives one back.
struct IQBPropertyLock : IUnknown {
  virtual HRESULT GetEntryCount(uint32_t* count) = 0;
  virtual HRESULT GetEntry(int32_t* type, uint32_t index, void** data, uint32_t* length) = 0;
  virtual HRESULT GetState(int32_t* state) = 0;
  virtual HRESULT Init(IQBPropertySet* set, QBProperty* property, bool shared) = 0;
  virtual HRESULT Lock(uint32_t flags) = 0;

 protected:
  ~IQBPropertyLock() = default;
};
