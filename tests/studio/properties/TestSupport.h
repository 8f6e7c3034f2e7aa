// Helpers shared by the property-set tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/properties/PropertySet.h"

// Owns one reference to a set.
class SetRef {
 public:
  // EXPECT_EQ records a failed creation but does not stop the test, so set_ can still be null;
  // copying and destruction check for that.
  SetRef() { EXPECT_EQ(CreatePropertySet(&set_), S_OK); }
  // Takes over the caller's reference without AddRef, so the caller must not release it as well.
  explicit SetRef(IQBPropertySet* adopt) : set_(adopt) {}
  SetRef(const SetRef& other) : set_(other.set_) {
    if (set_) set_->AddRef();
  }
  SetRef& operator=(const SetRef&) = delete;
  ~SetRef() {
    if (set_) set_->Release();
  }
  IQBPropertySet* operator->() const { return set_; }
  IQBPropertySet* get() const { return set_; }

 private:
  IQBPropertySet* set_ = nullptr;
};

inline QBAtom A(const char* name) { return AtomFromName(name); }

inline HRESULT SetInt(IQBPropertySet* s, const char* name, int32_t v, uint32_t index = 0) {
  return s->SetProp(QBATOM_INT32, index, A(name), &v, 4);
}

// Returns -12345 if the read writes nothing. Pass hr to tell a failed read from a stored number.
inline int32_t GetInt(IQBPropertySet* s, const char* name, uint32_t index = 0, HRESULT* hr = nullptr) {
  int32_t type = 0;
  int32_t v = -12345;
  uint32_t len = 4;
  HRESULT r = s->GetProp(&type, index, A(name), &v, &len);
  if (hr) *hr = r;
  return v;
}

// The stored value is the pointer itself, so its address and the size of a pointer are passed.
inline HRESULT SetChild(IQBPropertySet* s, const char* name, IQBPropertySet* child, uint32_t index = 0) {
  return s->SetProp(QBATOM_PROPERTYSET, index, A(name), &child, sizeof(child));
}

// The child at (name, index) with a reference, or null.
inline IQBPropertySet* GetChild(IQBPropertySet* s, const char* name, uint32_t index = 0) {
  int32_t type = 0;
  IQBPropertySet* child = nullptr;
  uint32_t len = sizeof(child);
  if (s->GetProp(&type, index, A(name), &child, &len) != 0 || type != QBATOM_PROPERTYSET) return nullptr;
  return child;
}

// The reference count of an object (AddRef then Release).
inline ULONG RefCount(IUnknown* u) {
  // The count is what Release returns, so the pair leaves it as it was.
  u->AddRef();
  return u->Release();
}

// r starts at 99, so a Compare that succeeds without writing a result does not count as equal.
inline bool SetsEqual(IQBPropertySet* a, IQBPropertySet* b) {
  int32_t r = 99;
  return a->Compare(b, &r) == 0 && r == 0;
}
