#include "platform/dshow/Unknown.h"

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  (void)riid;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingRelease() {
  const ULONG left = --m_refs;
  if (left == 0) {
    // Guards against a re-entrant Release from the destructor.
    m_refs = 1;
    delete this;
  }
  return left;
}
