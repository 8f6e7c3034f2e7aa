// Reference counting and interface lookup shared by the stand-in's objects.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"

// Hands out `p` as the interface asked for, with a reference.
template <typename T>
inline HRESULT GetInterface(T* p, void** out) {
  if (!out) return E_POINTER;
  *out = p;
  p->AddRef();
  return S_OK;
}

// The reference count and the non-delegating IUnknown of an object. Objects
// start with no references; the first QueryInterface or AddRef gives one.
// Derived classes list their interfaces (IUnknown included, as their first
// interface) in NonDelegatingQueryInterface and
// add DECLARE_IUNKNOWN to implement every base's IUnknown through it.
class CUnknown {
 public:
  CUnknown() = default;
  virtual ~CUnknown() = default;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object);
  virtual ULONG NonDelegatingAddRef() { return ++m_refs; }
  virtual ULONG NonDelegatingRelease();
  ULONG RefCount() const { return m_refs.load(); }

 private:
  std::atomic<ULONG> m_refs{0};
};

#define DECLARE_IUNKNOWN                                                                        \
  HRESULT QueryInterface(REFIID riid, void** object) override {                                 \
    return NonDelegatingQueryInterface(riid, object);                                           \
  }                                                                                             \
  ULONG AddRef() override { return NonDelegatingAddRef(); }                                     \
  ULONG Release() override { return NonDelegatingRelease(); }
